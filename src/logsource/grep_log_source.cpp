#include "logsource/grep_log_source.h"

#include <bzlib.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

// Compressed data is expanded in pieces of this size, so that damage costs
// at most one piece of the data before it.
constexpr size_t expand_piece_size = 65536;

bool has_suffix_ignore_case(const sstring& text, const char* suffix) {
  int32_t length = static_cast<int32_t>(std::strlen(suffix));
  return text.length() >= length && sstring_equals_ignore_case(text.substr_from(text.length() - length), suffix);
}

bool is_gzip_name(const sstring& name) { return has_suffix_ignore_case(name, ".gz"); }
bool is_bzip2_name(const sstring& name) {
  return has_suffix_ignore_case(name, ".bz") || has_suffix_ignore_case(name, ".bz2");
}
bool is_zip_name(const sstring& name) { return has_suffix_ignore_case(name, ".zip"); }

// Archives are opened close-on-exec like every other file, so that commands
// started meanwhile do not inherit them.
voidpf ZCALLBACK open_archive_file(voidpf opaque, const void* filename, int mode) {
  return std::fopen(static_cast<const char*>(filename), "rbe");
}

unzFile open_archive(const sstring& pathname) {
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = open_archive_file;
  return unzOpen2_64(pathname.c_str(), &functions);
}

void raise_with_path(thread_struct* ctx, const char* key, const sstring& pathname) {
  set_language_variable(ctx, "PARAM1", pathname);
  RAISE_ERROR(ctx, key);
}

}  // namespace

grep_log_source::grep_log_source(thread_struct* ctx, const sstring& directory, const sstring& pattern, bool regexp,
                                 bool recurse, bool check_seen_data)
    : log_source(ctx), directory(directory), recurse(recurse) {
  state.check_seen_data = check_seen_data;
  if (regexp) {
    pattern_expression = pattern;
  } else if (pattern.includes_char('*') || pattern.includes_char('?')) {
    pattern_expression = wildcard_to_regular_expression(pattern, true);
  } else {
    literal_name = true;
    file_name = pattern;
    pattern_expression = ".*";
  }
  compiled_expression_ = pattern_expression;
  if (compiled_pattern_.compile(ctx, compiled_expression_, true)) return;
  compiled_expression_ = wildcard_to_regular_expression(pattern, true);
  if (compiled_pattern_.compile(ctx, compiled_expression_, true)) return;
  raise_with_path(ctx, "{ERROR_COMPILING_REGEXP_LOGSOURCE}", pattern_expression);
}

grep_log_source::~grep_log_source() {
  close_current();
  compiled_pattern_.release(context);
  exact_case_pattern_.release(context);
}

// ---- Listing ----

void grep_log_source::list_all(bool exact_case) {
  thread_struct* ctx = context;
  const compiled_pattern* pattern = &compiled_pattern_;
  if (exact_case) {
    if (!exact_case_pattern_.is_compiled() && !exact_case_pattern_.compile(ctx, compiled_expression_, false)) {
      raise_with_path(ctx, "{ERROR_COMPILING_REGEXP_LOGSOURCE}", compiled_expression_);
      return;
    }
    pattern = &exact_case_pattern_;
  }
  list_directory_files(directory, *pattern);
  CHECK_ERROR(ctx);
  if (size_unknown) listed_size = -1.0;
}

void grep_log_source::list_directory_files(const sstring& folder, const compiled_pattern& pattern) {
  thread_struct* ctx = context;
  sstring base = normalize_local_pathname(folder);
  if (literal_name) {
    sstring candidate = base + file_name;
    if (file_exists(candidate)) add_listed_file(candidate);
    return;
  }
  std::vector<std::string> names;
  if (!list_directory(folder.str(), names)) {
    raise_with_path(ctx, "{ERROR_READ_DIR_CONTENTS}", folder);
    return;
  }
  if (!base.has_suffix_char('/')) base += '/';
  for (const std::string& name : names) {
    sstring pathname = base + sstring(name);
    struct stat link_status;
    if (lstat(pathname.c_str(), &link_status) != 0) continue;  // gone since the listing
    if (S_ISLNK(link_status.st_mode)) {
      // A link to a directory is never followed (a link loop would never end).
      struct stat target_status;
      if (stat(pathname.c_str(), &target_status) == 0 && S_ISDIR(target_status.st_mode)) continue;
    } else if (S_ISDIR(link_status.st_mode)) {
      if (recurse) {
        list_directory_files(pathname, pattern);
        CHECK_ERROR(ctx);
      }
      continue;
    }
    if (!pattern.matches(ctx, name.c_str())) continue;
    add_listed_file(pathname);
    CHECK_ERROR(ctx);
  }
}

void grep_log_source::add_listed_file(const sstring& pathname) {
  thread_struct* ctx = context;
  file_list.push_back(pathname);
  struct stat status;
  bool known = stat(pathname.c_str(), &status) == 0;
  if (is_gzip_name(pathname) || is_bzip2_name(pathname)) size_unknown = true;
  if (is_zip_name(pathname)) {
    unzFile archive = open_archive(pathname);
    if (!archive || unzGoToFirstFile(archive) != UNZ_OK) {
      if (archive) unzClose(archive);
      raise_with_path(ctx, "{ERROR_READ_FILE}", pathname);
      return;
    }
    do {
      unz_file_info64 member;
      if (unzGetCurrentFileInfo64(archive, &member, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK) {
        listed_size += static_cast<double>(member.uncompressed_size);
      }
    } while (unzGoToNextFile(archive) == UNZ_OK);
    unzClose(archive);
  } else if (known) {
    listed_size += static_cast<double>(status.st_size);
  }
  if (known) {
    uint32_t modified = static_cast<uint32_t>(std::clamp<int64_t>(status.st_mtime, 0, UINT32_MAX));
    if (modified > newest_time) {
      newest_time = modified;
      newest_file = pathname;
    }
  }
}

void grep_log_source::list_files() {
  list_all(false);
  CHECK_ERROR(context);
}

uint32_t grep_log_source::latest_modification_time() {
  file_list.clear();
  list_all(true);
  CHECK_ERROR_RETURN(context, 0);
  return newest_time;
}

double grep_log_source::total_size() {
  if (listed_size == 0) {
    list_all(false);
    CHECK_ERROR_RETURN(context, 0);
  }
  return listed_size;
}

// ---- Opening and closing ----

void grep_log_source::open() {
  thread_struct* ctx = context;
  closed = false;
  close_current();
  file_list.clear();
  listed_size = 0;
  list_all(false);
  CHECK_ERROR(ctx);
  if (literal_name && file_list.empty()) {
    set_language_variable(ctx, "PARAM1", "{QUOTE:" + directory + file_name + "}");
    RAISE_ERROR(ctx, "{ERROR_LOG_FILE_DOES_NOT_EXIST}");
    return;
  }
  current_index = -1;
}

void grep_log_source::close() {
  if (closed) return;
  close_current();
  closed = true;
}

void grep_log_source::close_current() {
  if (plain_file_ >= 0) ::close(plain_file_);
  plain_file_ = -1;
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
  kind_ = file_kind::none;
  current_finished_ = false;
  pending_damage_.clear();
}

bool grep_log_source::open_current(file_kind kind) {
  const char* path = current_pathname.c_str();
  kind_ = kind;
  current_finished_ = false;
  switch (kind) {
    case file_kind::gzip: {
      int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
      if (descriptor < 0) break;
      gzFile file = gzdopen(descriptor, "rb");
      if (!file) {
        ::close(descriptor);
        break;
      }
      gzbuffer(file, 256 * 1024);
      gzip_file_ = file;
      return true;
    }
    case file_kind::bzip2:
      bzip2_stream_ = std::fopen(path, "rbe");
      if (!bzip2_stream_) break;
      bzip2_finished_ = false;
      bzip2_stream_ended_ = false;
      if (reopen_bzip2_stream(nullptr, 0)) return true;
      break;
    case file_kind::zip:
      zip_file_ = open_archive(current_pathname);
      if (!zip_file_) break;
      zip_first_pending_ = true;
      zip_next_member_pending_ = false;
      zip_finished_ = false;
      return true;
    default:
      plain_file_ = ::open(path, O_RDONLY | O_CLOEXEC);
      if (plain_file_ >= 0) return true;
      break;
  }
  close_current();
  return false;
}

bool grep_log_source::open_next_file(log_file_state& file_state) {
  thread_struct* ctx = context;
  config_struct* config = ctx->config;
  bool debug = log_reading_debug_enabled(ctx);
  while (true) {
    ++current_index;
    if (current_index >= static_cast<int64_t>(file_list.size())) {
      at_end = true;
      return false;
    }
    current_pathname = file_list[current_index];
    if (config->skip_processed_filenames_on_update && file_state.check_seen_data &&
        file_already_processed(ctx, current_pathname)) {
      continue;
    }
    if (config->skip_most_recent_file && current_pathname == newest_file) {
      if (debug) log_reading_debug(ctx, "Skipping most recent file: " + current_pathname);
      continue;
    }
    note_processed_file(ctx, current_pathname);
    if (is_directory(current_pathname)) {
      raise_with_path(ctx, "{ERROR_LOG_FILE_IS_DIRECTORY}", current_pathname);
      return false;
    }
    if (debug || progress_display_active(ctx)) {
      sstring label = progress_text();
      CHECK_ERROR_RETURN(ctx, false);
      ctx->run_state->progress_label = label;
      if (debug) log_reading_debug(ctx, label);
    }
    if (has_suffix_ignore_case(current_pathname, ".csv")) ctx->csv_log_file = true;

    file_kind kind = file_kind::plain;
    if (is_gzip_name(current_pathname)) {
      kind = file_kind::gzip;
      if (debug) log_reading_debug(ctx, "Opening gzip file" + current_pathname + " for reading");
    } else if (is_bzip2_name(current_pathname)) {
      kind = file_kind::bzip2;
      if (debug) log_reading_debug(ctx, "Opening bzip file" + current_pathname + " for reading");
    } else if (is_zip_name(current_pathname)) {
      kind = file_kind::zip;
    } else if (debug) {
      log_reading_debug(ctx, "Opening file" + current_pathname + " for reading");
    }
    if (kind != file_kind::plain) size_unknown = true;
    if (!open_current(kind)) {
      if (config->allow_empty_log_source) continue;
      raise_with_path(ctx, "{ERROR_READ_FILE}", current_pathname);
      return false;
    }
    take_global_date_from_pathname(ctx, current_pathname);
    CHECK_ERROR_RETURN(ctx, false);
    file_state.begin_file();
    return true;
  }
}

// ---- Reading ----

size_t grep_log_source::raw_read(log_file_state& file_state, char* buffer, size_t size) {
  thread_struct* ctx = context;
  while (true) {
    if (!pending_damage_.empty()) {
      // A copy: report_damage clears the member it would read.
      std::string detail = pending_damage_;
      report_damage(0, detail);
      return 0;
    }
    if (current_finished_ || kind_ == file_kind::none) {
      if (skipping) return 0;
      close_current();
      if (!open_next_file(file_state)) return 0;
    }
    size_t count = 0;
    switch (kind_) {
      case file_kind::plain:
        count = read_plain(buffer, size);
        break;
      case file_kind::gzip:
        count = read_gzip(buffer, size);
        break;
      case file_kind::bzip2:
        count = read_bzip2(buffer, size);
        break;
      case file_kind::zip:
        count = read_zip(file_state, buffer, size);
        break;
      case file_kind::none:
        RAISE_INTERNAL_ERROR(ctx);
        return 0;
    }
    CHECK_ERROR_RETURN(ctx, 0);
    if (count > 0) {
      // The end of the last file is the end of the data: the block reading
      // can then hold back an unfinished last line at once.
      if (current_finished_ && pending_damage_.empty() && count < size &&
          current_index + 1 >= static_cast<int64_t>(file_list.size())) {
        at_end = true;
      }
      return count;
    }
    current_finished_ = true;
  }
}

size_t grep_log_source::report_damage(size_t delivered, const std::string& detail) {
  if (delivered > 0) {
    pending_damage_ = detail;
    return delivered;
  }
  pending_damage_.clear();
  thread_struct* ctx = context;
  set_language_variable(ctx, "PARAM1", current_pathname);
  set_language_variable(ctx, "PARAM2", sstring(detail));
  RAISE_ERROR(ctx, "{ERROR_DAMAGED_COMPRESSED_LOG_FILE}");
  return 0;
}

size_t grep_log_source::read_plain(char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(plain_file_, buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // A failing disk is an error, not the end of the file.
      if (done > 0) break;
      raise_with_path(context, "{ERROR_READ_FILE}", current_pathname);
      return 0;
    }
    if (got == 0) {
      current_finished_ = true;
      break;
    }
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t grep_log_source::read_gzip(char* buffer, size_t size) {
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
      current_finished_ = true;
      break;
    }
  }
  return done;
}

bool grep_log_source::reopen_bzip2_stream(const char* unused, int unused_count) {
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

size_t grep_log_source::read_bzip2(char* buffer, size_t size) {
  size_t done = 0;
  while (done < size && !bzip2_finished_) {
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
          bzip2_finished_ = true;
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
      bzip2_finished_ = true;
      break;
    }
    return report_damage(done, error == BZ_UNEXPECTED_EOF ? "unexpected end of file" : "bzip2 data error");
  }
  if (bzip2_finished_) current_finished_ = true;
  return done;
}

size_t grep_log_source::read_zip(log_file_state& file_state, char* buffer, size_t size) {
  thread_struct* ctx = context;
  unzFile archive = zip_file_;
  auto fetch_member_name = [this, archive]() {
    char name[1024] = {};
    unz_file_info64 member;
    unzGetCurrentFileInfo64(archive, &member, name, sizeof name - 1, nullptr, 0, nullptr, 0);
    member_name_ = name;
  };
  if (zip_first_pending_) {
    if (unzGoToFirstFile(archive) != UNZ_OK || unzOpenCurrentFile(archive) != UNZ_OK) {
      raise_with_path(ctx, "{ERROR_INVALID_GZIP_DATA_IN_LOG_SOURCE}", current_pathname);
      return 0;
    }
    zip_first_pending_ = false;
    fetch_member_name();
  }
  size_t done = 0;
  while (done < size) {
    if (zip_next_member_pending_) {
      zip_next_member_pending_ = false;
      if (unzOpenCurrentFile(archive) != UNZ_OK) {
        set_language_variable(ctx, "PARAM1", location_text(__FILE__, __LINE__));
        RAISE_ERROR(ctx, "{ERROR_INTERNAL_MISC}The file " + current_pathname.str() +
                             " does not seem to be valid ZIP file-- it is probably corrupted or not a ZIP file");
        return 0;
      }
      fetch_member_name();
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
      zip_finished_ = true;
      current_finished_ = true;
      break;
    }
    zip_next_member_pending_ = true;
    // Each member ends in a short read; the next one begins the next call.
    if (done > 0) break;
  }
  return done;
}

// ---- Texts ----

sstring grep_log_source::reading_message() {
  thread_struct* ctx = context;
  if (literal_name) {
    set_language_variable(ctx, "PARAM1", directory + file_name);
    set_language_variable(ctx, "PARAM2", file_name);
    return expanded_message("{MSG_READING_LOG_FILE}");
  }
  set_language_variable(ctx, "PARAM1", directory);
  set_language_variable(ctx, "PARAM2", pattern_expression);
  return expanded_message("{MSG_READING_LOG_REGEXP}");
}

sstring grep_log_source::progress_text() {
  thread_struct* ctx = context;
  set_language_variable(ctx, "PARAM1", current_pathname);
  return expanded_message("{PROGRESS_BAR_READING_LOG_FILE}");
}
