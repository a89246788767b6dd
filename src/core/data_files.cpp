/*
 * Looks up a compiled-in file by exact name with a binary search, so the table must stay sorted in
 * the byte order string_view compares by.
 */
#include "core/data_files.h"

#include <algorithm>

const data_file* find_data_file(std::string_view name) {
  // The generator emits the table sorted by name.
  const data_file* begin = embedded_data_files;
  // One past the last entry; lower_bound returns it when each name sorts before the key, hence the
  // test against end before found is read.
  const data_file* end = embedded_data_files + embedded_data_file_count;
  const data_file* found = std::lower_bound(begin, end, name, [](const data_file& file, std::string_view key) {
    return std::string_view(file.name) < key;
  });
  if (found != end && std::string_view(found->name) == name) return found;
  return nullptr;
}
