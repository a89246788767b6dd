// Fixtures of the log source tests: compressed files made with the same
// libraries the sources read them with, a run with the log source section
// registered, and a reader that drives a source the way a build does.
#pragma once

#include <bzlib.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "../core/file_test_helpers.h"
#include "core/thread_struct.h"
#include "logsource/log_source.h"
#include "logsource/log_source_info.h"
#include "test_support.h"

inline void write_gzip(const std::string& path, const std::string& content) {
  gzFile file = gzopen(path.c_str(), "wb");
  gzwrite(file, content.data(), static_cast<unsigned>(content.size()));
  gzclose(file);
}

inline void write_bzip2(const std::string& path, const std::string& content) {
  // Blocks of 100 kB, so that a damaged file still holds whole blocks.
  BZFILE* file = BZ2_bzopen(path.c_str(), "wb1");
  BZ2_bzwrite(file, const_cast<char*>(content.data()), static_cast<int>(content.size()));
  BZ2_bzclose(file);
}

inline void write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
  zipFile archive = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, content] : members) {
    zip_fileinfo info = {};
    zipOpenNewFileInZip64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                          Z_DEFAULT_COMPRESSION, 0);
    zipWriteInFileInZip(archive, content.data(), static_cast<unsigned>(content.size()));
    zipCloseFileInZip(archive);
  }
  zipClose(archive, nullptr);
}

// The offset of a member's compressed data in its archive.
inline uint64_t zip_member_data_offset(const std::string& path, const std::string& member) {
  unzFile archive = unzOpen64(path.c_str());
  unzLocateFile(archive, member.c_str(), 1);
  unzOpenCurrentFile(archive);
  uint64_t offset = unzGetCurrentFileZStreamPos64(archive);
  unzCloseCurrentFile(archive);
  unzClose(archive);
  return offset;
}

// Numbered lines "<prefix> line <n>\n" up to about size bytes.
inline std::string numbered_lines(const std::string& prefix, size_t size) {
  std::string text;
  for (int n = 1; text.size() < size; ++n) text += prefix + " line " + std::to_string(n) + "\n";
  return text;
}

struct log_source_run : test_run {
  log_source_run() { register_log_source_section(); }
};

struct read_result {
  std::string data;  // without an unfinished last line left for later
  std::vector<std::string> blocks;
  std::vector<int64_t> offsets;  // new_file_offset after each block
  uint64_t held = 0;             // that line's length
};

// Opens, reads every block of block_size bytes, closes (close runs also
// after an error, as a build stops).
inline read_result read_through(log_source* source, size_t block_size) {
  read_result result;
  std::vector<char> buffer(block_size + 1);
  source->open();
  if (!has_error(source->context)) {
    while (true) {
      size_t count = source->read(buffer.data(), block_size);
      if (count == 0) break;
      result.blocks.emplace_back(buffer.data(), count);
      result.offsets.push_back(source->new_file_offset());
      result.data += result.blocks.back();
    }
    // As a build's reading drops it.
    result.held = source->held_line_length();
    result.data.resize(result.data.size() - std::min<size_t>(result.held, result.data.size()));
  }
  source->close();
  return result;
}
