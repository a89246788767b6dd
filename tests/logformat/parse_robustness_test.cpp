// Mutated log lines through every way of parsing: nothing may crash or read
// past the end of a line or a date text. The target
// parse_robustness_sanitized runs the same test under AddressSanitizer and
// UndefinedBehaviorSanitizer, where such a read is a failure.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "logformat/date_normalize.h"
#include "logformat/parse_log_entry.h"
#include "log_test_support.h"

namespace {

const char* const base_lines[] = {
    "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326 "
    "\"http://example.com/start.html\" \"Mozilla/4.08 [en] (Win98; I ;Nav)\"",
    "2004-01-05,09:30:00,\"host, with comma\",/page?x=%41,,\"\",200",
    "Jan  5 09:30:00 gateway kernel: IN=eth0 OUT= SRC=10.0.0.1 LEN=60",
    "h - a b c [01/Jan/2004:00:00:00] \"unbalanced 'quote [bracket\" ]] \"\"",
    "\"\"\"\"''''[[[[]]]]%%%%%41%4%",
};

const char* const profiles[] = {
    // Common Log Format with brackets and the user field.
    "treat_brackets_as_quotes true common_log_format true",
    // Comma-separated with quotes.
    "log_field_separator ,",
    // A two-character separator, brackets as quotes.
    "log_field_separator \"||\" treat_brackets_as_quotes true",
    // Quotes as ordinary characters.
    "ignore_quotes true",
    // The parsing expression, with optional groups.
    "log_file_format_regular_expression \"^([^ ]*) ?([^ ]*)? ?([[][^]]*[]])? ?(.*)$\"",
};

// Fields on indexes 1 to 9 with subindexes on 4 and 5, and a date/time field.
const char* const fields =
    "log_field_info standard host host 1 0 . f f f collapsed b flat 2 0 \"\" t t f collapsed "
    "user flat 3 0 \"\" t t f collapsed date/time date/time 4 1 \"\" t t f collapsed "
    "zone flat 4 2 \"\" t t f collapsed op flat 5 1 \"\" t t f collapsed page page 5 2 /? t t f collapsed "
    "proto flat 5 3 \"\" t t f collapsed status response 6 0 \"\" t t f collapsed size size 7 0 \"\" t t f collapsed "
    "referrer url 8 0 / t t f collapsed agent flat 9 0 \"\" t t f collapsed "
    "\"URL query\" flat 10 0 \"\" t t f collapsed field_end\n";

const int32_t date_codes[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                              19, 20, 21, 22, 23, 33, 34, 35, 36, 37, 38, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50};
const int32_t time_codes[] = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 37, 45, 46, 47, 48, 49, 50};

std::string mutate(std::mt19937& random, std::string line) {
  static const char inserts[] = {'"', '\'', '[', ']', ',', '|', ' ', '\t', '\0', '%', '/', ':', '\n', '\xff'};
  int edits = std::uniform_int_distribution<int>(1, 6)(random);
  for (int i = 0; i < edits; ++i) {
    size_t at = line.empty() ? 0 : std::uniform_int_distribution<size_t>(0, line.size())(random);
    switch (std::uniform_int_distribution<int>(0, 5)(random)) {
      case 0:  // cut short
        line.resize(at);
        break;
      case 1:  // a special character
        line.insert(at, 1, inserts[std::uniform_int_distribution<size_t>(0, sizeof inserts - 1)(random)]);
        break;
      case 2:  // drop a few characters
        line.erase(at, std::uniform_int_distribution<size_t>(0, 8)(random));
        break;
      case 3:  // grow long
        if (line.size() < 200000) line.insert(at, line.substr(0, at) + line.substr(0, at));
        break;
      case 4:  // a random byte
        line.insert(at, 1, static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random)));
        break;
      default:  // a run of one character
        line.insert(at, std::uniform_int_distribution<size_t>(1, 300)(random),
                    inserts[std::uniform_int_distribution<size_t>(0, sizeof inserts - 1)(random)]);
        break;
    }
  }
  return line;
}

// Reads everything an entry offers; errors are allowed, crashes are not.
void read_every_field(log_test_run& t, log_entry& entry, std::string_view line) {
  thread_struct* ctx = t.ctx.get();
  // The line in a block of exactly its length.
  std::unique_ptr<char[]> exact(new char[line.size() + 1]);
  std::memcpy(exact.get(), line.data(), line.size());
  entry.assign_line(ctx, std::string_view(exact.get(), line.size()));
  entry.parse_line_with_regexp(ctx);
  clear_error_state(ctx);
  entry.extract_screen_info(ctx);
  clear_error_state(ctx);
  int32_t count = log_field_count(ctx);
  for (int32_t field = count - 1; field >= -1; --field) {
    const char* value = entry.field_value(ctx, field);
    ASSERT_NE(value, nullptr);
    EXPECT_LT(std::strlen(value), line.size() + 64);
    clear_error_state(ctx);
  }
  entry.date_time_seconds(ctx);
  clear_error_state(ctx);
  std::vector<int32_t> all;
  for (int32_t field = 0; field < count; ++field) all.push_back(field);
  entry.prepare_database_values(ctx, all.data(), count);
  clear_error_state(ctx);
}

}  // namespace

TEST(ParseRobustness, MutatedLinesNeverCrashOrOverread) {
  std::mt19937 random(20040105);
  int lines = 0;
  for (const char* options : profiles) {
    log_test_run t;
    t.profile(std::string(options) + "\n" + fields);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    t.run->global_date = "2004-01-05";
    log_entry entry(t.ctx.get(), "");
    for (int i = 0; i < 1000; ++i) {
      t.config->log_date_format_code = date_codes[random() % std::size(date_codes)];
      t.config->log_time_format_code = time_codes[random() % std::size(time_codes)];
      t.config->date_offset_seconds = (i % 7 == 0) ? -18000 : 0;
      const char* base = base_lines[random() % std::size(base_lines)];
      read_every_field(t, entry, mutate(random, base));
      ++lines;
    }
    if (uses_log_format_regexp(t.ctx.get())) {
      EXPECT_NE(t.run->log_format_regexp, nullptr);
    }
    // Extremes: empty, one character, only separators, only quotes.
    for (const std::string& line : {std::string(), std::string("\""), std::string(5000, ','),
                                    std::string(5000, '"'), std::string(5000, '['), std::string("\0\0\0", 3)}) {
      read_every_field(t, entry, line);
    }
  }
  EXPECT_EQ(lines, 5000);
}

TEST(ParseRobustness, DateTextsOfEveryLengthAndForm) {
  log_test_run t;
  t.run->default_log_year = "2004";
  std::mt19937 random(1073260800);
  const char alphabet[] = "0123456789/:- ,.TAPMJanOctDecx[]+";
  log_entry entry(t.ctx.get(), "");
  for (int i = 0; i < 4000; ++i) {
    size_t length = random() % 40;
    std::unique_ptr<char[]> text(new char[length ? length : 1]);
    for (size_t j = 0; j < length; ++j) text[j] = alphabet[random() % (sizeof alphabet - 1)];
    std::string_view view(text.get(), length);
    for (int32_t code : date_codes) {
      const char* date = normalize_date_with_code(t.ctx.get(), &entry, view, code);
      EXPECT_LT(std::strlen(date), sizeof t.ctx->date_buffer);
    }
    for (int32_t code : time_codes) {
      const char* time = normalize_time_with_code(t.ctx.get(), &entry, view, code);
      EXPECT_LE(std::strlen(time), 9u);
    }
  }
  EXPECT_FALSE(has_error(t.ctx.get()));
}
