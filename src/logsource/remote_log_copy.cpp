/*
 * Keeps one downloaded file at a time in a private folder and reads it back expanded. The calls
 * run in order: create, write until the download is complete, open_reader, then read. The write
 * handle, the path and the folder record what exists on disk, and the clean-up acts on just those
 * that are set, so it can run after a failure at any stage.
 */
#include "logsource/remote_log_copy.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/thread_struct.h"

sstring local_copy_name(const sstring& remote_name, compression_kind kind) {
  int32_t start = 0;
  // Both kinds of slash count: "logs\web/a.gz" gives "a.gz", while "logs/" leaves an empty part
  // and takes a made-up name. A name with a NUL does too, since the C path would end there.
  for (int32_t i = 0; i < remote_name.length(); ++i) {
    char c = remote_name.char_at(i);
    if (c == '/' || c == '\\') start = i + 1;
  }
  sstring name = remote_name.substr_from(start);
  if (!name.empty() && name != "." && name != ".." && !name.includes_char('\0')) return name;
  switch (kind) {
    case compression_kind::gzip: return "log.gz";
    case compression_kind::bzip2: return "log.bz2";
    case compression_kind::zip: return "log.zip";
    default: return "log";
  }
}

remote_log_copy::~remote_log_copy() { remove_all(); }

void remote_log_copy::create(const sstring& remote_name, compression_kind kind) {
  thread_struct* ctx = context;
  remove_copy();
  remote_name_ = remote_name;
  kind_ = kind;
  if (folder_.empty()) {
    sstring parent = info_directory_file("TempLogs");
    // One folder per source, never shared with another build's copies.
    std::string pattern = parent.str() + "/" + std::to_string(std::time(nullptr)) + "-XXXXXX";
    // mkdtemp replaces the X's in pattern itself. A failure here leaves folder_ empty and ends in
    // the error below, as no handle was opened.
    if (make_directory(ctx, parent, false, ctx->config->temporary_config_file_permissions) &&
        mkdtemp(pattern.data())) {
      folder_ = sstring(pattern);
    }
  }
  if (!folder_.empty()) {
    path_ = folder_ + "/" + local_copy_name(remote_name, kind);
    // O_EXCL refuses a file that already exists and O_NOFOLLOW a symbolic link, so the bytes go
    // into a new file, which just its owner can read.
    write_handle_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (write_handle_ < 0) {
    // Forgotten so that remove_copy() does not delete a file that this object failed to create.
    path_ = sstring();
    RAISE_ERROR(ctx, "{ERROR_CREATING_TEMPORARY_LOG_FILE}");
    return;
  }
}

void remote_log_copy::write(const char* bytes, size_t count) {
  while (count > 0) {
    // A write may take fewer bytes than asked for, so the loop goes on with the rest.
    ssize_t written = write_handle_ >= 0 ? ::write(write_handle_, bytes, count) : -1;
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      RAISE_ERROR(context, "{ERROR_WRITING_GZIPPED_LOG_LOCAL}");
      return;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

void remote_log_copy::open_reader(const char* protocol) {
  thread_struct* ctx = context;
  // Closing can report a write error that came late. The handle is dropped even then, because
  // closing the same number again could hit another file.
  if (write_handle_ >= 0 && ::close(write_handle_) != 0) {
    write_handle_ = -1;
    RAISE_ERROR(ctx, "{ERROR_WRITING_GZIPPED_LOG_LOCAL}");
    return;
  }
  write_handle_ = -1;
  if (!reader_.open(path_, kind_)) {
    set_language_variable(ctx, "PARAM1", protocol);
    set_literal_language_variable(ctx, "PARAM2", remote_name_);
    RAISE_ERROR(ctx, "{ERROR_READING_LOCAL_COPY}");
    return;
  }
}

void remote_log_copy::remove_copy() {
  reader_.close();
  if (write_handle_ >= 0) ::close(write_handle_);
  write_handle_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_ = sstring();
}

void remote_log_copy::remove_all() {
  remove_copy();
  // rmdir removes just an empty folder, so the copy has to be deleted first.
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  folder_ = sstring();
}

size_t remote_log_copy::read(log_file_state& file_state, char* buffer, size_t size) {
  size_t count = reader_.read(file_state, buffer, size);
  if (reader_.failed() == compressed_file_reader::failure::none) return count;
  thread_struct* ctx = context;
  set_literal_language_variable(ctx, "PARAM1", remote_name_);
  set_literal_language_variable(ctx, "PARAM2", sstring(reader_.detail()));
  RAISE_ERROR(ctx, "{ERROR_DAMAGED_COMPRESSED_LOG_FILE}");
  return 0;
}
