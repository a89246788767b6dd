// Directories: creating and deleting folders and files with error reporting,
// deleting whole trees (temporary folders, old databases), the per-request
// image folders of a report, and a sorted listing of a folder's entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// Creates one folder (not its parents) and gives it the permission value
// (-1: the system default). An existing folder is success and is left as it
// is. True when the folder exists afterwards.
bool make_directory(thread_struct* ctx, const sstring& path, bool report_errors, int32_t permissions);
// The mode of one of the server's own files or folders in its web root
// (the built-in pictures) from the option's: the administrative pages show
// them, so only their owner may change them, whatever the option says
// (644 and 755 from the options as shipped). Without an option (-1) a file
// gets 644 and a folder 755.
inline int32_t own_web_permissions(int32_t permissions, bool folder) {
  if (permissions < 0) return folder ? 0755 : 0644;
  return permissions & ~022;
}
bool delete_file(thread_struct* ctx, const sstring& path, bool report_errors);
void remove_file(thread_struct* ctx, const sstring& path);
// Removes an empty folder.
bool delete_directory(thread_struct* ctx, const sstring& path, bool report_errors);
// Deletes the contents of path, and path itself when remove_self is set.
// Symbolic links are deleted, never followed. With refuse_subdirectories a
// folder holding a folder is left untouched and reported. A missing path is
// no error.
void delete_recursively(thread_struct* ctx, const sstring& path, bool remove_self, bool refuse_subdirectories);

// Makes the image folders of the current report once per run, for web
// requests, built-in server runs and e-mailed views (see globals_struct).
void prepare_image_directories(thread_struct* ctx);

// Called once at the start of program initialisation; nothing to do here.
void init_hook(thread_struct* ctx);

// The entries of a folder in byte order, without names that begin with ".".
class directory_listing {
 public:
  // Null when the folder cannot be listed.
  static std::unique_ptr<directory_listing> open(const sstring& path);

  // The next name (or the folder path and the name joined by one "/" when
  // full_path is set) in the temporary pool; null at the end.
  const char* next(thread_struct* ctx, bool full_path);

 private:
  directory_listing() = default;
  sstring path_;
  std::vector<std::string> names_;
  size_t position_ = 0;
};
