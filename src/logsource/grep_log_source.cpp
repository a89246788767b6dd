/*
 * Reads the matching files of a local folder, plain or compressed, as one run of bytes. open()
 * lists them, open_next_file() steps through file_list, and raw_read() takes blocks from the
 * current file through read_plain() or read_compressed(). Listing also gathers listed_size,
 * newest_time and newest_file, on which total_size(), latest_modification_time() and the skipping
 * of the newest file rest. file_open_ and current_finished_ decide whether the next raw_read()
 * stays in its file or moves on. Errors stand in the thread context; a returned 0 alone does not
 * tell one from the end of the data.
 */
#include "logsource/grep_log_source.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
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
#include "logsource/file_name_pattern.h"

namespace {

// How long a plain file must have been left alone for its end to be its
// end. A writer puts a line out in one write, so an unfinished last line of
// a file written to moments ago is most likely being written as the build
// reads it; one that has stood for seconds is the last line of a finished
// file. Held back wrongly, a line waits for the next update; counted
// wrongly, it would be cut in two.
constexpr std::chrono::seconds settle_time(5);

// Asked when the end of a plain file was read, before it is closed.
bool plain_file_may_grow(int file) {
  struct stat status;
  // A failed query counts as still growing, the cautious answer: it only makes a last line wait.
  if (::fstat(file, &status) != 0) return true;
  // A pipe or a device ends when its writer is done.
  if (!S_ISREG(status.st_mode)) return false;
  // A size other than the reading position means that the file changed after the last read, for
  // example by a line appended since.
  if (::lseek(file, 0, SEEK_CUR) != status.st_size) return true;
  auto modified = std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  // Modified 3 seconds ago gives true, 8 seconds ago false. A time in the future gives a negative
  // age and so also true.
  return std::chrono::system_clock::now().time_since_epoch() - modified < settle_time;
}

void raise_with_path(thread_struct* ctx, const char* key, const sstring& pathname) {
  set_literal_language_variable(ctx, "PARAM1", pathname);
  RAISE_ERROR(ctx, key);
}

}  // namespace

grep_log_source::grep_log_source(thread_struct* ctx, const sstring& directory, const sstring& pattern, bool regexp,
                                 bool recurse, bool check_seen_data)
    : log_source(ctx), directory(directory), recurse(recurse) {
  state.check_seen_data = check_seen_data;
  pattern_expression = file_pattern_expression(pattern, regexp);
  literal_name = pattern_expression.empty();
  if (literal_name) {
    file_name = pattern;
    // For a plain name list_directory_files() looks at that one path only, so this expression is
    // there to be compiled and selects nothing.
    pattern_expression = ".*";
  }
  // Compiling works on a copy, because compile_file_pattern() may replace it with the wildcard
  // form; pattern_expression keeps the first form for the messages.
  compiled_expression_ = pattern_expression;
  if (compile_file_pattern(ctx, compiled_pattern_, compiled_expression_, pattern, true)) return;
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
    // Compiled at the first exact-case listing and kept. compiled_expression_ already holds the
    // form that compiled in the constructor, so no wildcard fallback is needed here.
    if (!exact_case_pattern_.is_compiled() && !exact_case_pattern_.compile(ctx, compiled_expression_, false)) {
      raise_with_path(ctx, "{ERROR_COMPILING_REGEXP_LOGSOURCE}", compiled_expression_);
      return;
    }
    pattern = &exact_case_pattern_;
  }
  list_directory_files(directory, *pattern);
  CHECK_ERROR(ctx);
  // One gzip or bzip2 file is enough to give up the sum, as its expanded size is not known before
  // it is read. Being different from 0, the mark also keeps total_size() from listing again.
  if (size_unknown) listed_size = -1.0;
}

void grep_log_source::list_directory_files(const sstring& folder, const compiled_pattern& pattern) {
  thread_struct* ctx = context;
  sstring base = normalize_local_pathname(folder);
  if (literal_name) {
    sstring candidate = base + file_name;
    // A missing file raises nothing here; open() reports it when the list stays empty.
    if (file_exists(candidate)) add_listed_file(candidate);
    return;
  }
  std::vector<std::string> names;
  // This also holds for a subfolder: its error ends the whole listing through the check after the
  // recursive call.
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
      // A link to a file, or one whose target is missing, goes on to the pattern test under its
      // own name.
      if (stat(pathname.c_str(), &target_status) == 0 && S_ISDIR(target_status.st_mode)) continue;
    } else if (S_ISDIR(link_status.st_mode)) {
      // Folders are handled before the pattern test, so a subfolder is entered even when its own
      // name does not match.
      if (recurse) {
        list_directory_files(pathname, pattern);
        CHECK_ERROR(ctx);
      }
      continue;
    }
    // Only the name is matched, not the path, so an anchored pattern works the same at each depth.
    if (!pattern.matches(ctx, name.c_str())) continue;
    add_listed_file(pathname);
    CHECK_ERROR(ctx);
  }
}

void grep_log_source::add_listed_file(const sstring& pathname) {
  thread_struct* ctx = context;
  // Listed even when stat() fails below; such a file adds no size or time, and its trouble shows
  // when it is opened.
  file_list.push_back(pathname);
  struct stat status;
  bool known = stat(pathname.c_str(), &status) == 0;
  compression_kind kind = compression_of_name(pathname);
  if (kind == compression_kind::gzip || kind == compression_kind::bzip2) size_unknown = true;
  if (kind == compression_kind::zip) {
    unzFile archive = open_zip_archive(pathname);
    // An archive that does not open, or has no first member to go to, ends the listing with an
    // error. The handle is closed first, since nothing else owns it.
    if (!archive || unzGoToFirstFile(archive) != UNZ_OK) {
      if (archive) unzClose(archive);
      raise_with_path(ctx, "{ERROR_READ_FILE}", pathname);
      return;
    }
    do {
      unz_file_info64 member;
      if (unzGetCurrentFileInfo64(archive, &member, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK) {
        // The archive's directory gives expanded sizes without unpacking: members of 3000 and 5000
        // bytes add 8000, whatever the archive's own size.
        listed_size += static_cast<double>(member.uncompressed_size);
      }
    } while (unzGoToNextFile(archive) == UNZ_OK);
    unzClose(archive);
  } else if (known) {
    listed_size += static_cast<double>(status.st_size);
  }
  if (known) {
    // Clamped before narrowing: a time before 1970 becomes 0, and one too large for 32 bits stays
    // at the maximum instead of wrapping round to a small value.
    uint32_t modified = static_cast<uint32_t>(std::clamp<int64_t>(status.st_mtime, 0, UINT32_MAX));
    // With equal times the file listed first stays the newest.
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
  // The list is rebuilt with exact case, while open() lists ignoring case; the two can therefore
  // hold different files, and open() replaces this one before reading.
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
  // Only a plain name has to exist. A pattern without matches leaves an empty list, and the first
  // raw_read() then reports the end.
  if (literal_name && file_list.empty()) {
    // Encoded as a whole, as a "{QUOTE:...}" would, without the path ever being read as a template.
    set_language_variable(ctx, "PARAM1", percent_encode_all(ctx, (directory + file_name).c_str()));
    RAISE_ERROR(ctx, "{ERROR_LOG_FILE_DOES_NOT_EXIST}");
    return;
  }
  // open_next_file() steps forward first, so the first file it takes is entry 0.
  current_index = -1;
}

void grep_log_source::close() {
  if (closed) return;
  close_current();
  closed = true;
}

void grep_log_source::close_current() {
  if (plain_file_ >= 0) ::close(plain_file_);
  // Back to -1, so that a repeated call does not close a descriptor number that may by then belong
  // to another file.
  plain_file_ = -1;
  reader_.close();
  file_open_ = false;
  current_finished_ = false;
}

bool grep_log_source::open_current(compression_kind kind) {
  compressed_ = kind != compression_kind::none;
  current_finished_ = false;
  if (compressed_) {
    file_open_ = reader_.open(current_pathname, kind);
  } else {
    // O_CLOEXEC keeps commands started meanwhile from inheriting the descriptor.
    plain_file_ = ::open(current_pathname.c_str(), O_RDONLY | O_CLOEXEC);
    file_open_ = plain_file_ >= 0;
  }
  return file_open_;
}

bool grep_log_source::open_next_file(log_file_state& file_state) {
  thread_struct* ctx = context;
  config_struct* config = ctx->config;
  bool debug = log_reading_debug_enabled(ctx);
  // Goes on until a file is open. False means either that the list is used up, with at_end set, or
  // that an error stands in the context.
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
    // The newest file was settled by the listing in open(), so one that becomes newer during the
    // reading is not skipped.
    if (config->skip_most_recent_file && current_pathname == newest_file) {
      if (debug) log_reading_debug(ctx, "Skipping most recent file: " + current_pathname);
      continue;
    }
    note_processed_file(ctx, current_pathname);
    // A pattern listing leaves folders out, but a plain name may be one. On POSIX systems opening
    // a folder for reading can succeed and only the read fail, so it is tested first to give a
    // clear message.
    if (is_directory(current_pathname)) {
      raise_with_path(ctx, "{ERROR_LOG_FILE_IS_DIRECTORY}", current_pathname);
      return false;
    }
    if (debug || progress_display_active(ctx)) {
      sstring label = progress_text();
      CHECK_ERROR_RETURN(ctx, false);
      set_progress_label(ctx, label);
      if (debug) log_reading_debug(ctx, label);
    }
    // The ending is tested on the whole name: "Report.CSV" sets the flag, "report.csv.gz" does
    // not.
    if (has_suffix_ignore_case(current_pathname, ".csv")) ctx->csv_log_file = true;

    compression_kind kind = compression_of_name(current_pathname);
    if (debug) {
      if (kind == compression_kind::gzip) {
        log_reading_debug(ctx, "Opening gzip file" + current_pathname + " for reading");
      } else if (kind == compression_kind::bzip2) {
        log_reading_debug(ctx, "Opening bzip file" + current_pathname + " for reading");
      } else if (kind == compression_kind::none) {
        log_reading_debug(ctx, "Opening file" + current_pathname + " for reading");
      }
    }
    if (kind != compression_kind::none) size_unknown = true;
    if (!open_current(kind)) {
      if (config->allow_empty_log_source) continue;
      raise_with_path(ctx, "{ERROR_READ_FILE}", current_pathname);
      return false;
    }
    take_global_date_from_pathname(ctx, current_pathname);
    CHECK_ERROR_RETURN(ctx, false);
    // Describes the file now being opened. Only read_plain() sets it, at the end of a plain file,
    // so it stays false for compressed ones.
    last_file_may_grow_ = false;
    file_state.begin_file();
    return true;
  }
}

// ---- Reading ----

size_t grep_log_source::raw_read(log_file_state& file_state, char* buffer, size_t size) {
  thread_struct* ctx = context;
  while (true) {
    if (current_finished_ || !file_open_) {
      // While seen data is skipped, the end of the current file ends the read too, so that bytes
      // of the next file are not taken for seen ones.
      if (skipping) return 0;
      close_current();
      if (!open_next_file(file_state)) return 0;
    }
    size_t count = compressed_ ? read_compressed(file_state, buffer, size) : read_plain(buffer, size);
    CHECK_ERROR_RETURN(ctx, 0);
    if (count > 0) {
      // The end of the last file is the end of the data: the block reading
      // can then hold back an unfinished last line at once.
      if (current_finished_ && count < size && current_index + 1 >= static_cast<int64_t>(file_list.size())) {
        // With a 4096-byte buffer, a last block of 1000 bytes sets this here. A block of exactly
        // 4096 leaves the end to the next call, where open_next_file() finds the list used up.
        at_end = true;
      }
      return count;
    }
    // An empty file, or one whose end fell on a block boundary, comes here; the loop closes it and
    // opens the next.
    current_finished_ = true;
  }
}

void grep_log_source::skip_seen_data(log_file_state& file_state, uint64_t count) {
  // Only an open plain file that has not reached its end can be skipped by seeking; otherwise the
  // base class gets the whole count.
  if (file_open_ && !compressed_ && plain_file_ >= 0 && !current_finished_ && count > 0) {
    // A byte held back from the last block was read already: it is the
    // first of the skipped ones.
    uint64_t remaining = count;
    if (holding_byte) {
      holding_byte = false;
      note_skipped_byte(held_byte);
      // With a count of 100 and a held byte, 99 bytes are left to skip in the file.
      --remaining;
    }
    struct stat status;
    // A pipe cannot seek and gives -1 here, which leaves the remaining bytes to the base class.
    off_t here = ::lseek(plain_file_, 0, SEEK_CUR);
    if (here >= 0 && ::fstat(plain_file_, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= here) {
      // Never past the end: a shorter file reads what is left as before.
      uint64_t step = std::min<uint64_t>(remaining, uint64_t(status.st_size - here));
      if (::lseek(plain_file_, here + off_t(step), SEEK_SET) >= 0) {
        remaining -= step;
        char last = 0;
        // pread() does not move the position, so the next read still starts right behind the
        // skipped bytes. The last of them is noted just as a held byte is.
        if (step > 0 && ::pread(plain_file_, &last, 1, here + off_t(step) - 1) == 1) note_skipped_byte(last);
      }
    }
    count = remaining;
  }
  if (count > 0) log_source::skip_seen_data(file_state, count);
}

size_t grep_log_source::read_plain(char* buffer, size_t size) {
  size_t done = 0;
  // One read() may give fewer bytes than asked, so the loop goes on until the buffer is full, the
  // file ends or a read fails.
  while (done < size) {
    ssize_t got = ::read(plain_file_, buffer + done, size - done);
    // A signal came before any data was read; the same read is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // A failing disk is an error, not the end of the file.
      if (done > 0) break;
      raise_with_path(context, "{ERROR_READ_FILE}", current_pathname);
      return 0;
    }
    if (got == 0) {
      current_finished_ = true;
      last_file_may_grow_ = plain_file_may_grow(plain_file_);
      break;
    }
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t grep_log_source::read_compressed(log_file_state& file_state, char* buffer, size_t size) {
  thread_struct* ctx = context;
  size_t count = reader_.read(file_state, buffer, size);
  // The reader delivers the data before a failure first and tells of it at the next call, so
  // returning 0 in the failure cases loses no bytes.
  switch (reader_.failed()) {
    case compressed_file_reader::failure::none:
      // The last bytes and the end can come together, so the count is returned along with the
      // flag.
      if (reader_.finished()) current_finished_ = true;
      return count;
    case compressed_file_reader::failure::damaged:
      set_literal_language_variable(ctx, "PARAM1", current_pathname);
      set_literal_language_variable(ctx, "PARAM2", sstring(reader_.detail()));
      RAISE_ERROR(ctx, "{ERROR_DAMAGED_COMPRESSED_LOG_FILE}");
      return 0;
    case compressed_file_reader::failure::first_member_unopened:
      raise_with_path(ctx, "{ERROR_INVALID_GZIP_DATA_IN_LOG_SOURCE}", current_pathname);
      return 0;
    case compressed_file_reader::failure::member_unopened:
      set_language_variable(ctx, "PARAM1", location_text(__FILE__, __LINE__));
      // The error text is expanded as a template, so the path is made literal: braces in a file
      // name must not be read as a variable.
      RAISE_ERROR(ctx, "{ERROR_INTERNAL_MISC}The file " + literal_template_text(current_pathname).str() +
                           " does not seem to be valid ZIP file-- it is probably corrupted or not a ZIP file");
      return 0;
  }
  return 0;
}

// ---- Texts ----

sstring grep_log_source::reading_message() {
  thread_struct* ctx = context;
  if (literal_name) {
    set_literal_language_variable(ctx, "PARAM1", directory + file_name);
    set_literal_language_variable(ctx, "PARAM2", file_name);
    return expanded_message("{MSG_READING_LOG_FILE}");
  }
  set_literal_language_variable(ctx, "PARAM1", directory);
  // The expression is shown, not the pattern as given, so a wildcard appears here in its regular
  // expression form.
  set_literal_language_variable(ctx, "PARAM2", pattern_expression);
  return expanded_message("{MSG_READING_LOG_REGEXP}");
}

sstring grep_log_source::progress_text() {
  thread_struct* ctx = context;
  // PARAM1 is shared with the error texts, so this must not be called between setting an error's
  // parameters and raising it.
  set_literal_language_variable(ctx, "PARAM1", current_pathname);
  return expanded_message("{PROGRESS_BAR_READING_LOG_FILE}");
}
