#include "database/read_log_data.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/build_threads.h"
#include "database/database.h"
#include "database/dns_lookup.h"
#include "database/entry_stage.h"
#include "database/read_log.h"
#include "database/write_database.h"
#include "logformat/collected_entries.h"
#include "logformat/log_entry.h"
#include "logformat/log_file_format.h"
#include "logformat/log_formats.h"
#include "logformat/repeated_syslog_message.h"
#include "logformat/yearless_dates.h"
#include "logsource/log_source.h"

namespace {

// A console message of a category: the template expanded with PARAM1 to
// PARAM3, then, when given, the line itself.
void line_message(thread_struct* ctx, uint32_t category, const char* key, const sstring& param1, const sstring& param2,
                  const char* line) {
  if (!debug_stream(ctx, category)) return;
  set_literal_language_variable(ctx, "PARAM1", param1);
  set_literal_language_variable(ctx, "PARAM2", param2);
  set_language_variable(ctx, "PARAM3", "");
  const char* text = expand_and_decode_text(ctx, key);
  CHECK_ERROR(ctx);
  console_print(ctx, category, std::string(text) + (line ? line : "") + "\n");
}

// count characters of the line from position start, as far as the line goes.
sstring clamped_part(const char* line, int32_t length, int32_t start, int32_t count) {
  if (start >= length) return sstring();
  return sstring(std::string_view(line + start, size_t(std::min(count, length - start))));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The date of a "--- <date> ---" line: the 8 characters after the first
// blank at or after position 8.
bool dashed_date_line(const char* line, int32_t length, sstring& date) {
  std::string_view text(line, size_t(length));
  if (length < 23 || !text.starts_with("--- ") || !text.ends_with(" ---")) return false;
  for (int32_t i = 4; i <= 9; ++i) {
    if (!is_digit(line[i])) return false;
  }
  size_t blank = text.find(' ', 8);
  if (blank == std::string_view::npos) return false;
  date = clamped_part(line, length, int32_t(blank) + 1, 8);
  return true;
}

// A format or date line changes how the entries after it are read; in a
// threaded build the stages still hold entries of the lines before it, which
// must be finished first.
void finish_earlier_entries(thread_struct* ctx) {
  if (!ctx->run_state->threaded_build) return;
  wait_for_entry_pool(ctx);
  CHECK_ERROR(ctx);
}

// A threaded build's progress thread reports instead.
void show_progress(thread_struct* ctx, bool log_scan) {
  if (log_scan || ctx->run_state->threaded_build || !progress_display_active(ctx)) return;
  update_progress(ctx, ctx->run_state->bytes_read * 0.001);
}

#if defined(__SSE2__)
// 16 bytes: the bits of those that are a CR, LF or NUL. No such byte is
// above 13, so most steps are answered by one unsigned compare.
inline int line_break_bits(__m128i bytes) {
  if (!_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(13)), bytes))) return 0;
  __m128i breaks = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
  return _mm_movemask_epi8(_mm_or_si128(breaks, _mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}
#endif

// The first CR, LF or NUL of the bytes, or null: one pass over the line
// rather than one for each of the three.
const char* first_line_break(const char* bytes, size_t count) {
  const char* at = bytes;
  const char* end = bytes + count;
#if defined(__SSE2__)
  if (count >= 16) {
    for (; end - at >= 32; at += 32) {
      __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
      __m128i thirteen = _mm_set1_epi8(13);
      __m128i small = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(low, thirteen), low),
                                   _mm_cmpeq_epi8(_mm_min_epu8(high, thirteen), high));
      if (!_mm_movemask_epi8(small)) continue;
      if (int bits = line_break_bits(low)) return at + __builtin_ctz(unsigned(bits));
      if (int bits = line_break_bits(high)) return at + 16 + __builtin_ctz(unsigned(bits));
    }
    if (end - at >= 16) {
      if (int bits = line_break_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)))) {
        return at + __builtin_ctz(unsigned(bits));
      }
      at += 16;
    }
    // The last bytes in one step that overlaps bytes already passed.
    if (at == end) return nullptr;
    int bits = line_break_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)));
    return bits ? end - 16 + __builtin_ctz(unsigned(bits)) : nullptr;
  }
#endif
  for (; at < end; ++at) {
    if (*at == '\n' || *at == '\r' || *at == '\0') return at;
  }
  return nullptr;
}

// Lines of the log source cut in place in one buffer: a line ends at CR,
// LF (CR LF is one break), or where the source says new data begins.
class line_splitter {
 public:
  line_splitter(thread_struct* ctx, log_source* source, std::vector<char>& buffer, bool log_scan)
      : ctx_(ctx), source_(source), buffer_(buffer), log_scan_(log_scan) {
    block_ = buffer.size() - 1;
    limit_ = block_ * size_t(max_line_blocks);
    quotes_hold_lines_ = ctx->config->allow_newlines_inside_quotes;
  }

  // The first block; false when the source has no data at all.
  bool start() {
    size_t count = source_->read(buffer_.data(), block_);
    CHECK_ERROR_RETURN(ctx_, false);
    take_block(0, count);
    return count > 0;
  }

  // The next line, NUL-terminated in the buffer; false at the end of the
  // data (or after an error). Call finish_line after handling it.
  bool next_line(char*& text, int32_t& length) {
    for (;;) {
      bool terminated = false;
      bool found = scan(terminated);
      CHECK_ERROR_RETURN(ctx_, false);
      size_t end = position_;
      if (skipping_) {
        // The rest of an over-long line. It counts once it has ended: one
        // that the source left for a later build is counted by that build.
        skipping_ = !found;
        if (found || source_->held_line_length() == 0) count_long_line();
        if (found) {
          position_ = after_break(end, terminated);
          line_start_ = position_;
          in_quotes_ = false;
          continue;
        }
        return false;
      }
      if (!found) {
        // The end of the data: the source may leave an unfinished last line
        // for a later build, however many blocks ago it began.
        uint64_t held = source_->held_line_length();
        end = end - line_start_ > held ? end - size_t(held) : line_start_;
      }
      size_t next = found ? after_break(end, terminated) : end;
      restore_at_ = -1;
      if (found && !terminated) {
        // The line ends where new data begins; that byte is put back later.
        restore_at_ = int64_t(end);
        restore_byte_ = buffer_[end];
      }
      buffer_[end] = '\0';
      size_t line_end = end;
      while (line_end > line_start_ && (buffer_[line_end - 1] == '\r' || buffer_[line_end - 1] == '\n')) {
        buffer_[--line_end] = '\0';
      }
      size_t first = line_start_;
      while (buffer_[first] == '\n' && first + 1 < line_end) ++first;

      if (terminated && join_line(line_end, next)) {
        CHECK_ERROR_RETURN(ctx_, false);
        continue;
      }
      CHECK_ERROR_RETURN(ctx_, false);
      joined_ = 0;
      // An empty line at the end of the data ends the reading.
      if (!found && line_end == first) return false;
      next_line_start_ = next;
      text = buffer_.data() + first;
      length = int32_t(line_end - first);
      at_end_ = !found;
      return true;
    }
  }

  void finish_line() {
    if (restore_at_ >= 0) buffer_[size_t(restore_at_)] = restore_byte_;
    restore_at_ = -1;
    line_start_ = position_ = next_line_start_;
    in_quotes_ = false;
  }

  bool at_end() const { return at_end_; }
  // How many times new data (a file, say) began at the start of a line.
  int64_t new_data_parts() const { return new_data_parts_; }

 private:
  // Moves position_ to the end of the current line: true when a break (or
  // the start of new data) ends it, false at the end of all data.
  bool scan(bool& terminated) {
    for (;;) {
      while (position_ < data_end_) {
        if (boundary_ >= 0 && size_t(boundary_) == position_) {
          if (position_ > line_start_ || skipping_) return true;
          boundary_ = -1;
          after_cr_ = false;
          ++new_data_parts_;
        }
        if (!quotes_hold_lines_ && !after_cr_) {
          // Quotes cannot hold a line: the break is the first CR, LF or NUL.
          size_t limit = data_end_;
          if (boundary_ >= 0 && size_t(boundary_) > position_ && size_t(boundary_) < limit) limit = size_t(boundary_);
          const char* stop = first_line_break(buffer_.data() + position_, limit - position_);
          if (stop) {
            position_ = size_t(stop - buffer_.data());
            terminated = true;
            return true;
          }
          position_ = limit;
          continue;
        }
        char c = buffer_[position_];
        if (after_cr_) {
          after_cr_ = false;
          if (c == '\n') {
            // The LF of a CR LF break that arrived with the next block.
            if (position_ == line_start_)
              ++line_start_;
            else
              buffer_[position_] = '$';
            ++position_;
            continue;
          }
        }
        if (c == '"') {
          in_quotes_ = !in_quotes_;
        } else if (c == '\r' || c == '\n') {
          if (!(quotes_hold_lines_ && in_quotes_) || skipping_) {
            terminated = true;
            return true;
          }
        } else if (c == '\0') {
          terminated = true;
          return true;
        }
        ++position_;
      }
      if (source_done_) return false;
      refill();
      CHECK_ERROR_RETURN(ctx_, false);
    }
  }

  // The unfinished line goes to the start of the buffer and the next block
  // is read behind it.
  void refill() {
    if (line_start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + line_start_, data_end_ - line_start_);
      position_ -= line_start_;
      data_end_ -= line_start_;
      line_start_ = 0;
    }
    boundary_ = -1;
    if (data_end_ >= buffer_.size() - 1) {
      if (buffer_.size() - 1 < limit_) {
        buffer_.resize(std::min((buffer_.size() - 1) * 2, limit_) + 1);
      } else {
        if (!skipping_ && debug_stream(ctx_, console_log_lines)) {
          set_language_variable(ctx_, "PARAM1", sstring(std::to_string(limit_)));
          const char* text = expand_and_decode_text(ctx_, "{MSG_SKIPPING_LONG_LINE}");
          CHECK_ERROR(ctx_);
          console_print(ctx_, console_log_lines, std::string(text) + "\n");
        }
        skipping_ = true;
        data_end_ = position_ = line_start_ = 0;
        in_quotes_ = false;
      }
    }
    // A slow source must not keep the lines read so far from the stages.
    if (ctx_->run_state->threaded_build && !log_scan_) flush_build_batches(ctx_);
    size_t room = buffer_.size() - 1 - data_end_;
    size_t count = source_->read(buffer_.data() + data_end_, room);
    CHECK_ERROR(ctx_);
    take_block(data_end_, count);
    show_progress(ctx_, log_scan_);
  }

  void take_block(size_t at, size_t count) {
    if (count == 0) {
      source_done_ = true;
      return;
    }
    int64_t offset = source_->new_file_offset();
    boundary_ = offset >= 0 ? int64_t(at) + offset : -1;
    data_end_ = at + count;
    // The progress thread of a threaded build reads it meanwhile.
    std::atomic_ref<double> bytes(ctx_->run_state->bytes_read);
    bytes.store(bytes.load(std::memory_order_relaxed) + double(count), std::memory_order_relaxed);
    // The build's stages and its duration read the global time.
    refresh_current_time();
  }

  void count_long_line() {
    if (log_scan_) return;
    // Counted as a line read, so that the build's line count and its report
    // of skipped lines agree with the log; the stage threads count lines
    // meanwhile.
    ++ctx_->run_state->long_lines_skipped;
    count_processed_line(ctx_);
  }

  // Where the next line starts after a break at end.
  size_t after_break(size_t end, bool terminated) {
    if (!terminated) return end;
    size_t next = end + 1;
    if (buffer_[end] == '\r') {
      if (next < data_end_) {
        if (buffer_[next] == '\n') ++next;
      } else {
        after_cr_ = true;
      }
    }
    return next;
  }

  // ignore_newlines_after_log_line_regexp: a line whose last part matches
  // goes on after its break, which becomes "$" characters.
  bool join_line(size_t line_end, size_t next) {
    const sstring& expression = ctx_->config->ignore_newlines_after_log_line_regexp;
    if (expression.empty()) return false;
    log_build_state& state = build_state(ctx_);
    if (!state.line_join_compiled) {
      if (!state.line_join_expression.compile(ctx_, expression, false)) {
        set_literal_language_variable(ctx_, "PARAM1", expression);
        RAISE_ERROR(ctx_, "{ERROR_COMPILING_REGEXP}");
        return false;
      }
      state.line_join_compiled = true;
    }
    if (!state.line_join_expression.matches(ctx_, buffer_.data() + line_start_ + joined_)) return false;
    for (size_t i = line_end; i < next; ++i) buffer_[i] = '$';
    joined_ = next - line_start_;
    position_ = next;
    return true;
  }

  thread_struct* ctx_;
  log_source* source_;
  std::vector<char>& buffer_;
  bool log_scan_;
  bool quotes_hold_lines_ = false;
  size_t block_ = 0;
  size_t limit_ = 0;
  size_t data_end_ = 0;
  size_t line_start_ = 0;
  size_t position_ = 0;
  size_t next_line_start_ = 0;
  size_t joined_ = 0;
  int64_t boundary_ = -1;
  int64_t restore_at_ = -1;
  char restore_byte_ = 0;
  bool in_quotes_ = false;
  bool after_cr_ = false;
  bool skipping_ = false;
  bool source_done_ = false;
  bool at_end_ = false;
  int64_t new_data_parts_ = 0;
};

void handle_saved_format_line(thread_struct* ctx) {
  sstring path = database_path(ctx) + "last_format_line.txt";
  if (!file_exists(path)) return;
  sstring text;
  read_file_text(ctx, path, text);
  CHECK_ERROR(ctx);
  std::string line = text.str();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  process_log_line(ctx, line.data(), false, 0, int32_t(line.size()));
  CHECK_ERROR(ctx);
}

// A log scan samples the lines for format detection until the detection
// has seen the lines it wants; false when the scan has ended.
bool scan_line(thread_struct* ctx, const char* line, int32_t length) {
  log_build_state& state = build_state(ctx);
  const log_scan_summary* sample = ctx->run_state->scan_summary.get();
  if (sample && sample->sample_lines > 0 && state.scan_lines >= sample->sample_lines) state.scan_stopped = true;
  if (state.scan_stopped) return false;
  if (ctx->run_state->detected_log_formats) {
    std::string unwrapped;
    int32_t repeats = 1;
    bool wrapped = unwrap_repeated_syslog_message(std::string_view(line, size_t(length)), unwrapped, repeats);
    state.scan_stopped = !autodetect_sample_line(ctx, wrapped ? unwrapped.c_str() : line);
    CHECK_ERROR_RETURN(ctx, false);
  }
  ++state.scan_lines;
  config_struct* config = ctx->config;
  if (config->log_field_separator == " " && std::memchr(line, '\t', size_t(length))) {
    set_option_string(ctx, "log_field_separator", 0, "\t");
    CHECK_ERROR_RETURN(ctx, false);
    config->log_field_separator = "\t";
  }
  return !state.scan_stopped;
}

// The first line of a Generic CSV log names its columns: a scan takes it
// from any log file named ".csv"; a build of a profile in that format takes
// it, and never counts it as an entry.
bool is_csv_column_header(thread_struct* ctx, std::string_view text, bool log_scan, int64_t line_number) {
  if (log_scan) return ctx->csv_log_file && line_number == 2;
  if (!(ctx->config->log_data_type == "csv_generic")) return false;
  // The header an earlier build read, replayed before an update's data.
  if (line_number == 0) return true;
  if (!ctx->csv_log_file) return false;
  const log_build_state& state = build_state(ctx);
  if (state.csv_header.empty()) return state.csv_header_at_start && line_number == 2;
  return text == state.csv_header;
}

// The date that a part of the log (a file) begins its chain of yearless
// dates with: the survey's, an update's start, or none (its first date
// takes the year that puts it in time). The entries of the part before
// are counted first: their dates follow their own part.
void start_yearless_chain(thread_struct* ctx, int64_t part) {
  globals_struct* run = ctx->run_state;
  if (!run->yearless_dates_chained) return;
  finish_earlier_entries(ctx);
  CHECK_ERROR(ctx);
  int32_t start = run->yearless_continued;
  if (auto found = run->yearless_part_starts.find(part); found != run->yearless_part_starts.end()) {
    start = found->second;
  }
  run->yearless_reference.store(start, std::memory_order_relaxed);
}

}  // namespace

void survey_yearless_dates(thread_struct* ctx, log_source* source, std::vector<char>& buffer) {
  globals_struct* run = ctx->run_state;
  const int32_t code = ctx->config->log_date_format_code;
  source->open();
  CHECK_ERROR(ctx);
  line_splitter lines(ctx, source, buffer, true);
  bool has_data = lines.start();
  CHECK_ERROR(ctx);
  std::map<int64_t, yearless_file_survey> parts;
  while (has_data) {
    char* line = nullptr;
    int32_t length = 0;
    bool more = lines.next_line(line, length);
    CHECK_ERROR(ctx);
    if (!more) break;
    int32_t month = 0;
    int32_t day = 0;
    if (leading_yearless_date(std::string_view(line, size_t(length)), code, month, day)) {
      parts[lines.new_data_parts()].add(month, day);
    }
    lines.finish_line();
    if (lines.at_end()) break;
  }
  source->close();
  CHECK_ERROR(ctx);
  for (const auto& [part, survey] : parts) {
    if (!survey.empty()) run->yearless_part_starts[part] = first_date_in_time(ctx, survey);
  }
}

void read_log_data(thread_struct* ctx, log_source* source, std::vector<char>& buffer, bool log_scan, bool update_run) {
  globals_struct* run = ctx->run_state;
  // The progress thread of a threaded build is already reading these.
  std::atomic_ref<int64_t>(run->lines_read).store(0, std::memory_order_relaxed);
  std::atomic_ref<double>(run->bytes_read).store(0, std::memory_order_relaxed);
  if (!log_scan) {
    if (debug_stream(ctx, console_log_lines)) {
      console_print(ctx, console_log_lines, run->log_source_description.str() + "\n");
    }
    if (progress_display_active(ctx)) {
      sstring label = source->progress_text();
      CHECK_ERROR(ctx);
      // A threaded build's progress thread reports under this lock.
      std::unique_lock<std::mutex> guard(build_state(ctx).pipeline.progress_lock, std::defer_lock);
      if (run->threaded_build) guard.lock();
      start_progress_phase(ctx, label, source->total_size() * 0.001);
      update_progress(ctx, 0);
    }
  }
  build_state(ctx).csv_header_at_start = !log_scan && !update_run;
  build_state(ctx).csv_header.clear();
  if (update_run) {
    handle_saved_format_line(ctx);
    CHECK_ERROR(ctx);
  }

  source->open();
  CHECK_ERROR(ctx);
  line_splitter lines(ctx, source, buffer, log_scan);
  bool has_data = lines.start();
  CHECK_ERROR(ctx);
  if (!has_data && !update_run && !ctx->config->allow_empty_log_source) {
    RAISE_ERROR(ctx, "{ERROR_NO_DATA_IN_LOG_SOURCE}");
    return;
  }

  bool threaded = run->threaded_build;
  // A threaded build's writer threads consolidate, its DNS thread looks up.
  bool consolidating = !log_scan && run->add_to_database && !threaded;
  bool looking_up = !log_scan && !threaded && ctx->config->look_up_ip_numbers;
  int64_t line_number = 1;
  int64_t data_part = 0;
  start_yearless_chain(ctx, data_part);
  CHECK_ERROR(ctx);
  std::vector<std::string>& first_lines = build_state(ctx).first_lines;
  for (;;) {
    if (looking_up) {
      drive_dns_lookups(ctx);
      CHECK_ERROR(ctx);
    }
    if (consolidating) {
      bool done = false;
      consolidation_step(ctx, done);
      CHECK_ERROR(ctx);
    }
    ++line_number;
    char* line = nullptr;
    int32_t length = 0;
    bool more = lines.next_line(line, length);
    CHECK_ERROR(ctx);
    if (!more) break;
    show_progress(ctx, log_scan);
    if (log_scan && !scan_line(ctx, line, length)) {
      CHECK_ERROR(ctx);
      // A sample's entries still collecting are finished below.
      if (!run->scan_summary) return;
      break;
    }
    if (!log_scan && first_lines.size() < first_lines_kept) first_lines.emplace_back(line, size_t(length));
    if (lines.new_data_parts() != data_part) {
      // A repeat line follows its message in the same file: the files of a
      // source are not read in the order they were written.
      data_part = lines.new_data_parts();
      build_state(ctx).last_syslog_messages.clear();
      build_state(ctx).repeats_allowed.start_file();
      start_yearless_chain(ctx, data_part);
      CHECK_ERROR(ctx);
    }
    check_collected_entries(ctx);
    CHECK_ERROR(ctx);
    process_log_line(ctx, line, log_scan, line_number, length, true);
    CHECK_ERROR(ctx);
    lines.finish_line();
    if (lines.at_end()) break;
  }
  if (uint64_t held = source->held_line_length(); held > 0 && !log_scan) {
    // Reported at the end of the build; its bytes are read again by the
    // update that counts the line.
    run->unfinished_line_file = source->name();
    std::atomic_ref<double> bytes(run->bytes_read);
    bytes.store(bytes.load(std::memory_order_relaxed) - double(held), std::memory_order_relaxed);
  }
  finish_collection(ctx);
  CHECK_ERROR(ctx);
  while (looking_up && dns_lookups_pending(ctx)) {
    refresh_current_time();
    drive_dns_lookups(ctx);
    CHECK_ERROR(ctx);
    reset_temp_strings(ctx);
    if (dns_lookups_pending(ctx)) sleep_milliseconds(1);
  }
}

void process_log_line(thread_struct* ctx, char* line, bool log_scan, int64_t line_number, int32_t length,
                      bool without_nul) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  std::string_view text(line, size_t(length));
  // The marked lines below all begin with '!' or '#'.
  char first = length > 0 ? line[0] : '\0';

  if (first == '!' && text.starts_with("!!")) {
    if (!config->ignore_format_lines && text.starts_with("!!LOG_FORMAT")) {
      finish_earlier_entries(ctx);
      CHECK_ERROR(ctx);
      parse_log_format_header_line(ctx, line, "WebSTAR");
      CHECK_ERROR(ctx);
      return;
    }
    line_message(ctx, console_log_lines, "{MSG_SKIPPING_WEBSTAR_HEADER_LINE}", "", "", line);
    CHECK_ERROR(ctx);
    return;
  }
  if (first == '#' && text.starts_with("#Software:")) {
    // The text after the prefix and its blanks; nothing for a bare prefix.
    size_t start = text.find_first_not_of(" \t", 10);
    ctx->log_software_name = start == std::string_view::npos ? sstring() : sstring(text.substr(start));
    return;
  }
  const char* kind = log_format_header_kind(line, false);
  if (!kind && is_csv_column_header(ctx, text, log_scan, line_number)) {
    kind = "CSV GENERIC";
    if (!log_scan) build_state(ctx).csv_header = text;
  }
  if (kind) {
    if (config->ignore_format_lines) return;
    finish_earlier_entries(ctx);
    CHECK_ERROR(ctx);
    parse_log_format_header_line(ctx, line, kind);
    CHECK_ERROR(ctx);
    return;
  }
  if (!config->ignore_format_lines) {
    if (first == '#' && text.starts_with("#Date: ")) {
      finish_earlier_entries(ctx);
      CHECK_ERROR(ctx);
      run->global_date = clamped_part(line, length, 7, 10);
      return;
    }
    if (first == '#' && text.starts_with("#Start-Date:\t")) {
      finish_earlier_entries(ctx);
      CHECK_ERROR(ctx);
      run->global_date = clamped_part(line, length, 13, 10);
      return;
    }
  }
  sstring dashed;
  if (dashed_date_line(line, length, dashed)) {
    finish_earlier_entries(ctx);
    CHECK_ERROR(ctx);
    run->global_date = dashed;
    return;
  }
  if (match_global_date(ctx, line)) return;
  CHECK_ERROR(ctx);
  if (first == '#' && text.starts_with("#")) {
    if (debug_stream(ctx, console_log_lines)) {
      line_message(ctx, console_log_lines, "{MSG_SKIPPING_COMMENT_LINE}", sstring(text), "", nullptr);
      CHECK_ERROR(ctx);
    }
    return;
  }
  if (log_scan && !run->scan_summary) return;

  int32_t skip = config->skip_log_entries;
  if (!config->filter_before_skipping && skip != 0 && line_number % (int64_t(skip) + 1) != 0) {
    line_message(ctx, console_filenames, "{MSG_SKIPPING_SLE_LINE}", sstring(std::to_string(line_number)),
                 sstring(std::to_string(skip)), line);
    CHECK_ERROR(ctx);
    return;
  }
  if (line_number <= config->skip_first_log_entries) {
    line_message(ctx, console_filenames, "{MSG_SKIPPING_SLFE_LINE}", sstring(std::to_string(line_number)),
                 sstring(std::to_string(config->skip_first_log_entries)), line);
    CHECK_ERROR(ctx);
    return;
  }

  if (debug_stream(ctx, console_progress)) {
    const char* message = expand_and_decode_text(ctx, "{MSG_PROCESSING_LINE}");
    CHECK_ERROR(ctx);
    console_print(ctx, console_progress, std::string(message) + line + "\n");
  }
  log_build_state& state = build_state(ctx);
  log_source* source = state.source;
  const char* source_name = source ? source->name() : nullptr;
  std::string unwrapped;
  int32_t repeats = 1;
  std::string_view host;
  size_t message_start = syslog_message_start(text, host);
  if (message_start != std::string_view::npos) {
    int32_t further = 0;
    if (is_last_message_repeated(text.substr(message_start), further)) {
      const std::string* previous = state.last_syslog_messages.recall(host);
      // Nothing of the host came before it in this file, or the file's
      // repeat lines have added all they may.
      repeats = previous ? state.repeats_allowed.take(further) : 0;
      if (repeats == 0) {
        count_processed_line(ctx);
        return;
      }
      text = *previous;
      message_start = syslog_message_start(text, host);
    } else {
      // The unwrapped message keeps the line's header and tag: its message
      // starts where the line's did.
      if (unwrap_repeated_syslog_message(text, message_start, unwrapped, repeats)) {
        text = unwrapped;
        repeats = 1 + state.repeats_allowed.take(repeats - 1);
      } else {
        state.repeats_allowed.message_read();
      }
      state.last_syslog_messages.remember(host, text);
    }
  }
  // A format read behind a syslog header takes its program's lines only:
  // what another program logs (a client's user name, say) may hold its words.
  if (state.syslog_tag.is_compiled()) {
    const char* message = message_start == std::string_view::npos ? nullptr : text.data() + message_start;
    bool own = state.syslog_tag.reads_message(ctx, message);
    CHECK_ERROR(ctx);
    if (!own) {
      count_processed_line(ctx);
      return;
    }
  }
  // A recalled or unwrapped message is not a part of the line.
  bool part_of_line = text.data() >= line && text.data() + text.size() <= line + length;
  // Each message goes through the filters on its own, rather than one entry
  // counting for all: a format that collects a message's fields across lines
  // under a key counts what its filters make of every message.
  for (int32_t repeat = 0; repeat < repeats; ++repeat) {
    if (queue_ordered_line(ctx, text, source_name, repeat > 0)) continue;
    if (run->threaded_build) {
      bool handed_on = push_parsed_queue(ctx, text, source_name, repeat > 0, without_nul && part_of_line);
      CHECK_ERROR(ctx);
      if (!handed_on) return;
      continue;
    }
    log_entry* entry = acquire_log_entry(ctx);
    CHECK_ERROR(ctx);
    if (!entry) return;
    entry->repeat_copy = repeat > 0;
    entry->assign_line(ctx, text, source_name, without_nul && part_of_line);
    CHECK_ERROR(ctx);
    process_log_entry(ctx, entry);
    CHECK_ERROR(ctx);
  }
}

bool match_global_date(thread_struct* ctx, const char* line) {
  log_build_state& state = build_state(ctx);
  if (!state.global_date_expression.is_compiled()) return false;
  sstring date;
  if (!state.global_date_expression.match_first_group(ctx, line, date)) return false;
  // A match whose first group took no part leaves the date as it was.
  if (date.empty()) return true;
  finish_earlier_entries(ctx);
  CHECK_ERROR_RETURN(ctx, true);
  ctx->run_state->global_date = date;
  if (debug_stream(ctx, console_progress)) {
    set_literal_language_variable(ctx, "PARAM1", date);
    const char* text = expand_and_decode_text(ctx, "{MSG_GLOBAL_DATE_FOUND}");
    CHECK_ERROR_RETURN(ctx, true);
    console_print(ctx, console_progress, std::string(text) + "\n");
  }
  invalidate_collected_entry_dates(ctx);
  CHECK_ERROR_RETURN(ctx, true);
  return true;
}
