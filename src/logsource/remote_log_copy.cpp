#include "logsource/remote_log_copy.h"

#include <bzlib.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/utilities.h"
#include "core/thread_struct.h"

namespace {

// Expanded in pieces of this size, so that damage costs at most one piece
// of the data before it.
constexpr size_t expand_piece_size = 65536;

bool has_suffix_ignore_case(const sstring& text, const char* suffix) {
  int32_t length = static_cast<int32_t>(std::strlen(suffix));
  return text.length() >= length && sstring_equals_ignore_case(text.substr_from(text.length() - length), suffix);
}

voidpf ZCALLBACK open_archive_file(voidpf opaque, const void* filename, int mode) {
  return std::fopen(static_cast<const char*>(filename), "rbe");
}

unzFile open_archive(const sstring& pathname) {
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = open_archive_file;
  return unzOpen2_64(pathname.c_str(), &functions);
}

}  // namespace

compression_kind compression_of_name(const sstring& name) {
  if (has_suffix_ignore_case(name, ".gz")) return compression_kind::gzip;
  if (has_suffix_ignore_case(name, ".bz") || has_suffix_ignore_case(name, ".bz2")) return compression_kind::bzip2;
  if (has_suffix_ignore_case(name, ".zip")) return compression_kind::zip;
  return compression_kind::none;
}

sstring local_copy_name(const sstring& remote_name, compression_kind kind) {
  int32_t start = 0;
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
    sstring parent = info_directory() + "TempLogs";
    // One folder per source, never shared with another build's copies.
    std::string pattern = parent.str() + "/" + std::to_string(std::time(nullptr)) + "-XXXXXX";
    if (make_directory(ctx, parent, false, ctx->config->temporary_config_file_permissions) &&
        mkdtemp(pattern.data())) {
      folder_ = sstring(pattern);
    }
  }
  if (!folder_.empty()) {
    path_ = folder_ + "/" + local_copy_name(remote_name, kind);
    write_handle_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (write_handle_ < 0) {
    path_ = sstring();
    RAISE_ERROR(ctx, "{ERROR_CREATING_TEMPORARY_LOG_FILE}");
    return;
  }
}

void remote_log_copy::write(const char* bytes, size_t count) {
  while (count > 0) {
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
  if (write_handle_ >= 0 && ::close(write_handle_) != 0) {
    write_handle_ = -1;
    RAISE_ERROR(ctx, "{ERROR_WRITING_GZIPPED_LOG_LOCAL}");
    return;
  }
  write_handle_ = -1;
  finished_ = false;
  pending_damage_.clear();
  bool opened = false;
  switch (kind_) {
    case compression_kind::gzip: {
      int descriptor = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      gzFile file = descriptor >= 0 ? gzdopen(descriptor, "rb") : nullptr;
      if (!file && descriptor >= 0) ::close(descriptor);
      gzip_file_ = file;
      opened = file != nullptr;
      break;
    }
    case compression_kind::bzip2:
      bzip2_stream_ = std::fopen(path_.c_str(), "rbe");
      bzip2_stream_ended_ = false;
      opened = bzip2_stream_ && reopen_bzip2_stream(nullptr, 0);
      break;
    case compression_kind::zip:
      zip_file_ = open_archive(path_);
      opened = zip_file_ && unzGoToFirstFile(zip_file_) == UNZ_OK;
      zip_first_pending_ = true;
      zip_next_member_pending_ = false;
      break;
    case compression_kind::none:
      break;
  }
  if (!opened) {
    close_reader();
    set_language_variable(ctx, "PARAM1", protocol);
    set_literal_language_variable(ctx, "PARAM2", remote_name_);
    RAISE_ERROR(ctx, "{ERROR_READING_LOCAL_COPY}");
    return;
  }
}

void remote_log_copy::close_reader() {
  if (gzip_file_) gzclose(static_cast<gzFile>(gzip_file_));
  gzip_file_ = nullptr;
  if (bzip2_file_) {
    int ignored;
    BZ2_bzReadClose(&ignored, bzip2_file_);
  }
  bzip2_file_ = nullptr;
  if (bzip2_stream_) std::fclose(bzip2_stream_);
  bzip2_stream_ = nullptr;
  if (zip_file_) {
    unzCloseCurrentFile(zip_file_);
    unzClose(zip_file_);
  }
  zip_file_ = nullptr;
}

void remote_log_copy::remove_copy() {
  close_reader();
  if (write_handle_ >= 0) ::close(write_handle_);
  write_handle_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_ = sstring();
  finished_ = false;
  pending_damage_.clear();
}

void remote_log_copy::remove_all() {
  remove_copy();
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  folder_ = sstring();
}

size_t remote_log_copy::read(log_file_state& file_state, char* buffer, size_t size) {
  if (!pending_damage_.empty()) {
    std::string detail = pending_damage_;
    return report_damage(0, detail);
  }
  if (finished_) return 0;
  switch (kind_) {
    case compression_kind::gzip: return read_gzip(buffer, size);
    case compression_kind::bzip2: return read_bzip2(buffer, size);
    case compression_kind::zip: return read_zip(file_state, buffer, size);
    case compression_kind::none: break;
  }
  RAISE_INTERNAL_ERROR(context);
  return 0;
}

size_t remote_log_copy::report_damage(size_t delivered, const std::string& detail) {
  if (delivered > 0) {
    pending_damage_ = detail;
    return delivered;
  }
  pending_damage_.clear();
  thread_struct* ctx = context;
  set_literal_language_variable(ctx, "PARAM1", remote_name_);
  set_literal_language_variable(ctx, "PARAM2", sstring(detail));
  RAISE_ERROR(ctx, "{ERROR_DAMAGED_COMPRESSED_LOG_FILE}");
  return 0;
}

size_t remote_log_copy::read_gzip(char* buffer, size_t size) {
  gzFile file = static_cast<gzFile>(gzip_file_);
  size_t done = 0;
  while (done < size) {
    unsigned piece = static_cast<unsigned>(std::min(size - done, expand_piece_size));
    int got = gzread(file, buffer + done, piece);
    if (got > 0) done += static_cast<size_t>(got);
    if (got < 0 || static_cast<unsigned>(got) < piece) {
      // A truncated file reads like a short one: only the error state tells.
      int code = Z_OK;
      const char* message = gzerror(file, &code);
      if (got < 0 || (code != Z_OK && code != Z_STREAM_END)) {
        return report_damage(done, message && *message ? message : "gzip read error");
      }
      finished_ = true;
      break;
    }
  }
  return done;
}

bool remote_log_copy::reopen_bzip2_stream(const char* unused, int unused_count) {
  // The library keeps no copy of the bytes left over from the last stream.
  std::vector<char> leftover(unused, unused + unused_count);
  if (bzip2_file_) {
    int ignored;
    BZ2_bzReadClose(&ignored, bzip2_file_);
    bzip2_file_ = nullptr;
  }
  int error = BZ_OK;
  bzip2_file_ = BZ2_bzReadOpen(&error, bzip2_stream_, 0, 0, leftover.data(), unused_count);
  if (error != BZ_OK) {
    if (bzip2_file_) BZ2_bzReadClose(&error, bzip2_file_);
    bzip2_file_ = nullptr;
    return false;
  }
  return true;
}

size_t remote_log_copy::read_bzip2(char* buffer, size_t size) {
  size_t done = 0;
  while (done < size && !finished_) {
    int piece = static_cast<int>(std::min(size - done, expand_piece_size));
    int error = BZ_OK;
    int got = BZ2_bzRead(&error, bzip2_file_, buffer + done, piece);
    if (error == BZ_OK || error == BZ_STREAM_END) done += static_cast<size_t>(got);
    if (error == BZ_OK) continue;
    if (error == BZ_STREAM_END) {
      bzip2_stream_ended_ = true;
      // Parallel compressors write several streams one after another.
      void* unused = nullptr;
      int unused_count = 0;
      BZ2_bzReadGetUnused(&error, bzip2_file_, &unused, &unused_count);
      if (unused_count == 0) {
        int next = std::fgetc(bzip2_stream_);
        if (next == EOF) {
          finished_ = true;
          break;
        }
        std::ungetc(next, bzip2_stream_);
      }
      if (!reopen_bzip2_stream(static_cast<const char*>(unused), unused_count)) {
        return report_damage(done, "bzip2 stream cannot be read");
      }
      continue;
    }
    // Bytes after the last stream that begin no stream are ignored, as the
    // bzip2 program does.
    if (error == BZ_DATA_ERROR_MAGIC && bzip2_stream_ended_) {
      finished_ = true;
      break;
    }
    return report_damage(done, error == BZ_UNEXPECTED_EOF ? "unexpected end of file" : "bzip2 data error");
  }
  return done;
}

size_t remote_log_copy::read_zip(log_file_state& file_state, char* buffer, size_t size) {
  unzFile archive = zip_file_;
  auto open_member = [this, archive]() {
    if (unzOpenCurrentFile(archive) != UNZ_OK) return false;
    char name[1024] = {};
    unz_file_info64 member;
    unzGetCurrentFileInfo64(archive, &member, name, sizeof name - 1, nullptr, 0, nullptr, 0);
    member_name_ = name;
    return true;
  };
  if (zip_first_pending_) {
    zip_first_pending_ = false;
    if (!open_member()) return report_damage(0, "first member cannot be opened");
  }
  size_t done = 0;
  while (done < size) {
    if (zip_next_member_pending_) {
      zip_next_member_pending_ = false;
      if (!open_member()) return report_damage(done, "a member cannot be opened");
      file_state.mark_boundary();
    }
    unsigned piece = static_cast<unsigned>(std::min(size - done, expand_piece_size));
    int got = unzReadCurrentFile(archive, buffer + done, piece);
    if (got < 0) return report_damage(done, "member " + member_name_.str() + " is damaged");
    if (got > 0) {
      done += static_cast<size_t>(got);
      continue;
    }
    if (unzCloseCurrentFile(archive) == UNZ_CRCERROR) {
      return report_damage(done, "member " + member_name_.str() + " is damaged (CRC error)");
    }
    if (unzGoToNextFile(archive) != UNZ_OK) {
      finished_ = true;
      break;
    }
    zip_next_member_pending_ = true;
    // Each member ends in a short read; the next one begins the next call.
    if (done > 0) break;
  }
  return done;
}
