// Files: existence tests, path clean-up, whole-file reads and writes that
// report failures through the error convention, file and tree copies, and the
// path of the temporary profile a web request works on. Files that replace
// stored data are written beside their target and renamed into place, so a
// reader sees the old file or the new one, never a part of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;

// Path tests; one final "/" is ignored (the root "/" stays itself).
bool file_exists(const sstring& path);
bool is_directory(const sstring& path);

sstring to_forward_slashes(const sstring& path);
// "\" becomes "/", trailing blanks, tabs and line ends go, and an existing
// directory gets a final "/".
sstring normalize_local_pathname(const sstring& path);
// The text after the last "/"; the whole path when it has none.
sstring file_name_part(const sstring& path);
// "\", ":" and "/" become "_", for file names made from field names.
sstring to_file_name_safe(const sstring& name);
// Renames after removing one final "/" from each name; 0 on success, else -1
// with errno set. Raises nothing.
int rename_path(const sstring& from, const sstring& to);
// Renames unless to exists; 0 on success, else -1 with errno set (EEXIST
// when to is taken). Raises nothing.
int rename_without_replacing(const sstring& from, const sstring& to);

// The permission bits that the next file or directory this thread creates is
// given: a permission option's value, or -1 for the profile's
// default_permissions.
void set_creation_permissions(thread_struct* ctx, int32_t permissions);
// What set_creation_permissions stands for now: -1 when no profile says.
int32_t effective_creation_permissions(thread_struct* ctx);

// A new file written beside its target and renamed over it once complete;
// an uncommitted file is removed when the object goes. Failures leave errno.
// Small writes are gathered and reach the file together, by commit at the
// latest, which then reports a failure of theirs.
class replacement_file {
 public:
  replacement_file() = default;
  ~replacement_file();
  replacement_file(const replacement_file&) = delete;
  replacement_file& operator=(const replacement_file&) = delete;

  // permissions: mode bits for the new file, or -1 for the system default.
  bool open(const sstring& target, int32_t permissions);
  bool write(const void* bytes, uint64_t count);
  // Renames the file into place; sync first pushes its content to the disk.
  bool commit(bool sync);
  // Removes the new file; the target is untouched.
  void abandon();

 private:
  bool write_gathered();

  std::string target_;
  std::string temporary_;
  std::string gathered_;
  int descriptor_ = -1;
};

// The path with one "/" at its end; an empty path stays empty.
sstring with_final_slash(const sstring& path);
// The profile's statistics folder and URL end in "/" (the local form and the
// option's text of each); empty ones stay empty.
void ensure_directory_separators(thread_struct* ctx);

// The data directory that the run names (-laid) becomes the process's, with
// its preferences file, and counts as found. With make_when_missing the
// directory is made (errors reported), and the language texts are read
// again from the directory when it is new or another than before.
void use_named_info_directory(thread_struct* ctx, const sstring& path, bool make_when_missing);

// Seconds since 1970 of the file's last change; 0 when it cannot be examined.
uint32_t modification_time(const sstring& path);

// A ".." component of a path, with either divider.
bool has_parent_step(std::string_view path);

// The system's error number with its text, "28 (No space left on device)",
// as messages show an error code; "0" for none.
sstring error_code_text(int error);

// Sets PARAM1, PARAM2, ... to the values in order, before an error is raised;
// the values are shown as written, never expanded.
void set_error_parameters(thread_struct* ctx, std::initializer_list<sstring> values);
// "{ERROR_WRITE_FILE_MSG}": the path and the system's cause, as in
// "(Error code: 28 (No space left on device))".
void raise_write_error(thread_struct* ctx, const sstring& path, int error);
// The same with a cause that is no system error, such as zlib's own.
void raise_write_error(thread_struct* ctx, const sstring& path, const sstring& cause);

// Writes the non-null pieces in order as the whole new content of the file.
void write_text_file_pieces(thread_struct* ctx, const sstring& path, std::initializer_list<const char*> pieces);
void write_text_file(thread_struct* ctx, const sstring& path, const char* text);
// The whole content (bytes as they are). A busy file is retried 10 times,
// read_retry_delay_milliseconds apart.
void read_file_text(thread_struct* ctx, const sstring& path, sstring& out);
extern uint32_t read_retry_delay_milliseconds;
// quiet silences the open and short-write failures, not a directory at path.
void write_string_to_file(thread_struct* ctx, const sstring& text, const sstring& path, bool quiet);
void write_file_text(thread_struct* ctx, const sstring& text, const sstring& path);

void read_exactly(thread_struct* ctx, void* buffer, uint64_t count, FILE* file, const sstring& file_name);
void write_exactly(thread_struct* ctx, const void* buffer, uint64_t count, FILE* file, const sstring& file_name);

// Nothing happens unless from exists or force is set.
void copy_file(thread_struct* ctx, const sstring& from, const sstring& to, bool force);
void copy_file_via_stream(thread_struct* ctx, const sstring& from, const sstring& to, bool force);
// Copies every entry of from (names starting with "." excepted) into to,
// making to and its subfolders with the permission value. Without
// sync_files the copies are not pushed to the disk one by one: for a caller
// that syncs the whole tree at once.
void copy_directory_tree(thread_struct* ctx, const sstring& from, const sstring& to, int32_t permissions,
                         bool sync_files = true);

// A client address as a folder name: only A-Z, a-z, 0-9, "_" and "-" stay,
// every other byte becomes "_", and at most 220 bytes are kept.
sstring client_folder_name(const sstring& address);

// The run's temporary profile file: data directory, "TempConfigs/", the
// current time (to the minute when temporary_files_lifespan is ten minutes
// or more), "/", the client folder name (with ".login" for a logged-in
// user), "/", a digest of the request and login, "/", file_name. Computed
// once per run; the run holds the folder until it ends, so that no other
// run removes it. Empty with the error standing when a folder cannot be
// made.
sstring temporary_config_file_pathname(thread_struct* ctx, const sstring& file_name);
// What the request folders of "TempConfigs" may hold: per client folder,
// and in all, for anonymous and logged-in clients apart. A new folder past
// a limit removes the oldest ones first.
constexpr int32_t temporary_profiles_per_client = 100;
constexpr int64_t temporary_profile_bytes_per_client = 4 << 20;
constexpr int32_t temporary_profiles_in_all = 2000;
constexpr int64_t temporary_profile_bytes_in_all = 64 << 20;
