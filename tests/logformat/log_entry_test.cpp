/*
 * Checks how one log line becomes field values: unquoting and percent-decoding, building the
 * date/time with its offset and fallbacks, preparing values for the database, and following fields
 * or roles that change. Each test loads a profile into a log_test_run, builds a log_entry on that
 * run's context and reads fields by the index that t.field gives for a name. An entry keeps what a
 * read has worked out, so the tests read twice, set fields between reads or call assign_line to
 * see what is kept and what is dropped. Errors are left in the shared context, not returned, and a
 * test that provokes one has to clear it before it can go on.
 */
#include "logformat/log_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "core/language_module.h"
#include "log_test_support.h"

namespace {

// host, page, date/time, a free field and a query, blank-separated.
const char* const web_fields =
    "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n"
    "log_field_info standard host host 1 0 . f f f collapsed page page 2 0 /? t t f collapsed "
    "date/time date/time 3 0 \"\" t t f collapsed extra flat 4 0 \"\" t t f collapsed "
    "\"URL query\" flat 5 0 \"\" t t f collapsed field_end\n";

}  // namespace

// Three kinds of absence answer differently. A known field for which the line has no text reads
// "(empty)", index -1, which a failed lookup gives, reads "unknown" without an error, and an index
// past the list reads as an empty text and raises an internal error.
TEST(LogEntry, UnsetAndUnknownFields) {
  log_test_run t;
  t.profile(web_fields);
  log_entry entry(t.ctx.get(), "h");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("extra")), "(empty)");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), -1), "unknown");
  // Checked before the read of 999: an error stays in the context, so a later check could not tell
  // which read raised it.
  EXPECT_FALSE(has_error(t.ctx.get()));
  EXPECT_STREQ(entry.field_value(t.ctx.get(), 999), "");
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
}

// The raw text follows "h,,," and so lands in position 4, "extra". An escape needs two hex digits
// after the '%', which is why "100%" and "50%4" stay as they are. "%2541" becomes "%41" and must
// stop there; a second decoding would make it "A".
TEST(LogEntry, ValuesAreUnquotedAndDecodedOnce) {
  log_test_run t;
  t.profile(std::string("log_field_separator ,\n") + web_fields);
  const std::pair<const char*, const char*> cases[] = {
      {"%22quoted value%22", "quoted value"},  // quotes that only decoding reveals stay
      {"a%41b", "aAb"},
      {"100%", "100%"},
      {"50%4", "50%4"},
      {"%2541", "%41"},
  };
  for (const auto& [raw, expected] : cases) {
    log_entry entry(t.ctx.get(), std::string("h,,,") + raw);
    std::string value = entry.field_value(t.ctx.get(), t.field("extra"));
    // The table gives this row without quotes, so it is checked apart. Quotes are taken off before
    // the escapes are decoded, and those that come out of %22 are therefore part of the value.
    if (std::string(raw) == "%22quoted value%22") {
      EXPECT_EQ(value, "\"quoted value\"");
    } else {
      EXPECT_EQ(value, expected) << raw;
    }
    // Read again: not decoded a second time.
    EXPECT_EQ(std::string(entry.field_value(t.ctx.get(), t.field("extra"))), value) << raw;
  }
  // A value set by code is unquoted like one read from the line. A lone quote leaves nothing
  // behind, which reads as "(empty)".
  log_entry entry(t.ctx.get(), "");
  entry.set_field_value(t.ctx.get(), t.field("extra"), "\"wrapped\"");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("extra")), "wrapped");
  entry.assign_line(t.ctx.get(), "");
  entry.set_field_value(t.ctx.get(), t.field("extra"), "\"");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("extra")), "(empty)");
}

// Short values are copied and looked at for a '%' a word at a time: an
// escape is decoded wherever it stands, at every length around the words'.
TEST(LogEntry, AnEscapeIsDecodedAtEveryPlaceOfValuesOfEveryLength) {
  // The empty text keeps the blank-separated reading, where the value follows "h p d "; with
  // commas it follows "h,,,". Both put it in position 4, so the two ways of splitting a line are
  // covered.
  for (const char* separator : {"", "log_field_separator ,\n"}) {
    log_test_run t;
    t.profile(std::string(separator) + web_fields);
    std::string before = *separator ? "h,,," : "h p d ";
    // The slots' buffers are made by the first line, and kept.
    log_entry entry(t.ctx.get(), before + std::string(40, 'z'));
    EXPECT_EQ(std::string(entry.field_value(t.ctx.get(), t.field("extra"))), std::string(40, 'z'));
    // Length 3 is the shortest that holds a whole escape, and 20 goes past 8 and 16 bytes. With
    // length 5 and at 1, the raw text is "x%41x" and the expected value "xAx".
    for (size_t length = 3; length <= 20; ++length) {
      for (size_t at = 0; at + 3 <= length; ++at) {
        for (bool quoted : {false, true}) {
          std::string raw(length, 'x');
          raw.replace(at, 3, "%41");
          std::string expected = raw.substr(0, at) + "A" + raw.substr(at + 3);
          // Quoted only after expected was taken, since the quotes must be gone from the value.
          // They also move the escape one place further on.
          if (quoted) raw = "\"" + raw + "\"";
          entry.assign_line(t.ctx.get(), before + raw);
          EXPECT_EQ(std::string(entry.field_value(t.ctx.get(), t.field("extra"))), expected) << raw;
          // A plain value of the same length follows on the same entry, so that anything left over
          // from the decoded value would show.
          std::string plain(length, 'y');
          entry.assign_line(t.ctx.get(), before + plain);
          EXPECT_EQ(std::string(entry.field_value(t.ctx.get(), t.field("extra"))), plain);
        }
      }
    }
    EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  }
}

// A short value copied from the line, or set in its buffer, is done at once
// only without quotes around it and without a '%'; the others go on to lose
// their quotes and escapes.
TEST(LogEntry, ShortValuesFromTheLineLoseTheQuotesAroundThem) {
  log_test_run t;
  // The line's quotes are the value's own.
  t.profile(std::string("log_field_separator ,\nignore_quotes true\n") + web_fields);
  // Quotes go only as a pair around the whole value: "a" in quotes loses both, while a quote at
  // just one end of other text stays. An empty pair and a lone quote both read "(empty)". Quoted
  // "%41" loses its quotes and is then decoded to "A".
  const std::pair<const char*, const char*> cases[] = {
      {"\"ab\"", "ab"}, {"\"a\"", "a"}, {"\"\"", "(empty)"}, {"\"", "(empty)"}, {"a\"", "a\""},
      {"\"a", "\"a"},   {"x", "x"},      {"\"%41\"", "A"},   {"%41", "A"},     {"\"abcdefghijklmn\"", "abcdefghijklmn"},
  };
  log_entry entry(t.ctx.get(), "h,,," + std::string(40, 'z'));
  EXPECT_EQ(std::string(entry.field_value(t.ctx.get(), t.field("extra"))), std::string(40, 'z'));
  for (const auto& [raw, expected] : cases) {
    // The ",q" fills the next field, which is read below to show that shortening this value does
    // not disturb its neighbour.
    entry.assign_line(t.ctx.get(), std::string("h,,,") + raw + ",q");
    // field_text is asked first, so field_value has to hand out the finished value and not strip
    // or decode it once more.
    EXPECT_EQ(std::string(entry.field_text(t.ctx.get(), t.field("extra"))), expected) << raw;
    EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("extra")), expected) << raw;
    EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("URL query")), "q") << raw;
    // Set by a filter: in its buffer already, post-processed alike.
    entry.assign_line(t.ctx.get(), "h,,,");
    entry.set_field_value(t.ctx.get(), t.field("extra"), raw);
    EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("extra")), expected) << raw;
  }
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
}

// The offset counts hours and may have a fraction: 1.5 turns 03:00:00 into 04:30:00, and -5
// carries 02/Jan 03:00:00 back to 01/Jan 22:00:00. A shift that would land before the start of
// 1970 is not made: 04:00:00 less five hours would be 23:00:00 of the day before, so the time
// stays, whereas 05:00:01 still becomes 00:00:01.
TEST(LogEntry, DateOffsetShiftsTheDateTime) {
  struct offset_case {
    const char* offset;
    const char* line;
    const char* expected;
  };
  const offset_case cases[] = {
      {"-5", "h / 02/Jan/2004:03:00:00", "01/Jan/2004 22:00:00"},
      {"1.5", "h / 02/Jan/2004:03:00:00", "02/Jan/2004 04:30:00"},
      {"0", "h / 02/Jan/2004:03:00:00", "02/Jan/2004 03:00:00"},
      {"-5", "h / 01/Jan/1970:04:00:00", "01/Jan/1970 04:00:00"},  // would reach 1970-01-01 00:00:00
      {"-5", "h / 01/Jan/1970:05:00:01", "01/Jan/1970 00:00:01"},
      {"-5", "h / garbage", "{corrupt}"},
  };
  for (const offset_case& c : cases) {
    log_test_run t;
    t.profile(std::string("date_offset ") + c.offset + "\n" + web_fields);
    log_entry entry(t.ctx.get(), c.line);
    EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("date/time")), c.expected) << c.offset << " " << c.line;
    // An unreadable date shows in the value as "{corrupt}"; it is not an error of the run, so the
    // garbage row must pass here too.
    EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  }
}

// prepare_database_values changes the listed fields in place, and later reads give the prepared
// text. A host loses one trailing dot, so "a.b.." becomes "a.b.". A page that ends in one of its
// dividers, '/' or '?', gets "{default}" behind it, while "/dir/file" already names an item and
// stays.
TEST(LogEntry, DatabaseValuesOfHierarchiesAndHosts) {
  log_test_run t;
  t.profile(web_fields);
  thread_struct* ctx = t.ctx.get();
  // The 2 passed along with this array is its length and has to follow it.
  const int32_t counted[] = {t.field("host"), t.field("page")};
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"a.b. /dir/", {"a.b", "/dir/{default}"}},
      {"a.b.. /dir/file", {"a.b.", "/dir/file"}},
      {"a.b /dir?", {"a.b", "/dir?{default}"}},
      {"a. /", {"a", "/{default}"}},
      // Past the short copy of a read, as the line's view and as a copy.
      {"host.of.a.long.name.example /dir/", {"host.of.a.long.name.example", "/dir/{default}"}},
      {"host.of.a.long.name.example. /d", {"host.of.a.long.name.example", "/d"}},
  };
  for (const auto& [line, expected] : cases) {
    log_entry entry(ctx, line);
    entry.prepare_database_values(ctx, counted, 2);
    ASSERT_FALSE(has_error(ctx)) << t.error_text();
    EXPECT_EQ(std::string(entry.field_value(ctx, t.field("host"))), expected[0]) << line;
    EXPECT_EQ(std::string(entry.field_value(ctx, t.field("page"))), expected[1]) << line;
  }
  // A host read before is prepared as the value it was handed out.
  for (const char* line : {"a.b. /d", "host.of.a.long.name.example. /d", "a.b /d"}) {
    log_entry entry(ctx, line);
    // Copied into a string, since the text behind the returned pointer may change when the entry
    // is prepared.
    std::string read = entry.field_value(ctx, t.field("host"));
    entry.prepare_database_values(ctx, counted, 2);
    ASSERT_FALSE(has_error(ctx)) << t.error_text();
    // At most one dot is taken off, as in the table above. The lines all have a host, so back()
    // has a character to look at.
    if (read.back() == '.') read.pop_back();
    EXPECT_EQ(std::string(entry.field_value(ctx, t.field("host"))), read) << line;
  }
  // A hierarchy read from right to left is counted as it was read.
  log_field_at(ctx, t.field("page"))->leftToRightHierarchy = false;
  // Built after the flag was changed. The same "/dir/" that got "{default}" in the table now stays
  // as it is.
  log_entry entry(ctx, "a /dir/");
  entry.prepare_database_values(ctx, counted, 2);
  EXPECT_STREQ(entry.field_value(ctx, t.field("page")), "/dir/");
}

// A request for the screen information image has its page replaced by the SCREEN_INFO language
// text and its parameters moved to screen_info. They are taken from behind the page's '?' or, when
// it has none, from the URL query field, as "w=800" shows. Another page keeps its parameters and
// leaves screen_info empty.
TEST(LogEntry, ScreenInformationRequests) {
  log_test_run t;
  t.profile(web_fields);
  thread_struct* ctx = t.ctx.get();
  set_language_variable(ctx, "SCREEN_INFO", "(screen info)");
  const struct {
    const char* line;
    const char* page;
    const char* info;
  } cases[] = {
      {"h /log_analysis_screen_info.gif?width=1024&height=768 d x q", "(screen info)", "width=1024&height=768"},
      {"h /log_analysis_screen_info.gif d x w=800", "(screen info)", "w=800"},
      {"h /index.html?width=1 d x q", "/index.html?width=1", ""},
  };
  for (const auto& c : cases) {
    log_entry entry(ctx, c.line);
    entry.extract_screen_info(ctx);
    EXPECT_STREQ(entry.field_value(ctx, t.field("page")), c.page) << c.line;
    EXPECT_STREQ(entry.screen_info, c.info) << c.line;
  }
  // Without a URL query field a page without '?' stays.
  log_test_run plain;
  plain.profile("log_field_info standard page page 1 0 /? t t f collapsed field_end");
  log_entry entry(plain.ctx.get(), "/log_analysis_screen_info.gif");
  entry.extract_screen_info(plain.ctx.get());
  EXPECT_STREQ(entry.field_value(plain.ctx.get(), plain.field("page")), "/log_analysis_screen_info.gif");
  EXPECT_STREQ(entry.screen_info, "");
  // At most 99 characters are kept.
  entry.assign_line(plain.ctx.get(), "/log_analysis_screen_info.gif?" + std::string(300, 'w'));
  entry.extract_screen_info(plain.ctx.get());
  EXPECT_EQ(std::string(entry.screen_info), std::string(99, 'w'));
}

// The format lists no date/time, so the field is derived from date and time and written in one
// fixed form whatever the log's formats are. The seconds count from 1970 in UTC: 1073295000 is
// 2004-01-05 09:30:00.
TEST(LogEntry, DateAndTimeFieldsMakeTheDerivedDateTime) {
  log_test_run t;
  t.profile(
      "log_date_format yyyy-mm-dd log_time_format hh:mm:ss\n"
      "log_field_info standard date date 1 0 \"\" t t f collapsed time time 2 0 \"\" t t f collapsed field_end");
  thread_struct* ctx = t.ctx.get();
  int32_t date_time = t.field("date/time");
  log_entry entry(ctx, "2004-01-05 09:30:00");
  EXPECT_STREQ(entry.field_value(ctx, date_time), "05/Jan/2004 09:30:00");
  EXPECT_EQ(entry.date_time_seconds(ctx), 1073295000u);
  // A filter sets the date: the date/time is derived again.
  entry.set_field_checked(ctx, t.field("date"), "2004-02-29");
  EXPECT_STREQ(entry.field_value(ctx, date_time), "29/Feb/2004 09:30:00");
  // Only the time is replaced, and it cannot be read, so the whole date/time turns to "{corrupt}"
  // and the flag is set. The flag belongs to the line and must not outlive it, or the good line
  // below would count as corrupt.
  entry.set_field_checked(ctx, t.field("time"), "25:61");
  EXPECT_STREQ(entry.field_value(ctx, date_time), "{corrupt}");
  EXPECT_TRUE(entry.date_time_corrupt);
  // A new line forgets all of it.
  entry.assign_line(ctx, "2004-03-01 00:00:01");
  EXPECT_FALSE(entry.date_time_corrupt);
  EXPECT_STREQ(entry.field_value(ctx, date_time), "01/Mar/2004 00:00:01");
}

// With no date in the line, the date/time is the first second of the default year, which does not
// count as corrupt. A global date given to the run goes before the default year, but it has to
// supply both the date and the time.
TEST(LogEntry, WithoutDateFieldsTheGlobalDateOrTheDefaultYear) {
  log_test_run t;
  t.profile("default_log_date_year 2003 log_date_format yyyy-mm-dd\n"
            "log_field_info standard message flat 1 0 \"\" t t f collapsed field_end");
  thread_struct* ctx = t.ctx.get();
  int32_t date_time = t.field("date/time");
  // The reads below all use this index; -1 would make them answer "unknown".
  ASSERT_GE(date_time, 0);
  log_entry entry(ctx, "hello");
  EXPECT_STREQ(entry.field_value(ctx, date_time), "01/Jan/2003 00:00:00");
  EXPECT_FALSE(entry.date_time_corrupt);

  t.run->global_date = "2004-06-07";
  // Profile text is applied on top of what is already set: this changes the time format and leaves
  // the field list, and with it date_time, in place.
  t.profile("log_time_format auto");
  entry.assign_line(ctx, "hello");
  // The global date has no time: the date/time is unreadable.
  EXPECT_STREQ(entry.field_value(ctx, date_time), "{corrupt}");
  t.run->global_date = "2004/06/07 08:09:10";
  // Both formats are the same whole pattern, which lets one global text supply the date and the
  // time.
  t.profile("log_date_format \"yyyy/mm/dd hh:mm:ss\" log_time_format \"yyyy/mm/dd hh:mm:ss\"");
  entry.assign_line(ctx, "hello");
  EXPECT_STREQ(entry.field_value(ctx, date_time), "07/Jun/2004 08:09:10");
}

// "()" counts as an empty date and lets the global date stand in, while the time still comes from
// the line. "-" is taken as a date text, and as it cannot be read the result is corrupt in spite
// of the global date.
TEST(LogEntry, GlobalDateStandsInForAnEmptyDateField) {
  log_test_run t;
  t.profile(
      "log_date_format yyyy-mm-dd\n"
      "log_field_info standard date date 1 0 \"\" t t f collapsed time time 2 0 \"\" t t f collapsed field_end");
  t.run->global_date = "2004-06-07";
  log_entry entry(t.ctx.get(), "- 10:00:00");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("date/time")), "{corrupt}");
  entry.assign_line(t.ctx.get(), "() 10:00:00");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("date/time")), "07/Jun/2004 10:00:00");
}

// The field is added after the entry was built, so the entry has to make room for an index it did
// not know. Until it is set it reads "(empty)", and a value of 200 characters is kept whole.
TEST(LogEntry, FieldsAddedLaterGetSlotsAndFiltersSetOnlyLogFields) {
  log_test_run t;
  t.profile(web_fields);
  thread_struct* ctx = t.ctx.get();
  log_entry entry(ctx, "h /p");
  int32_t added = find_or_add_log_field(ctx, "from a filter");
  EXPECT_STREQ(entry.field_value(ctx, added), "(empty)");
  entry.set_field_checked(ctx, added, std::string(200, 'v'));
  EXPECT_EQ(std::string(entry.field_value(ctx, added)), std::string(200, 'v'));
  // Two indexes before the list and the one just past its end. Reading -1 is allowed and gives
  // "unknown", but setting it is an error.
  for (int32_t field : {-2, -1, log_field_count(ctx)}) {
    entry.set_field_checked(ctx, field, "x");
    EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}") << field;
    // Without this the error of one index would still be there for the next.
    clear_error_state(ctx);
  }
}

namespace {

// A web profile whose "log filename" field takes the file-name role.
int32_t with_log_file_name_role(log_test_run& t) {
  t.profile(web_fields);
  int32_t file_name = find_or_add_log_field(t.ctx.get(), "log filename");
  // A role is an entry in the run's table that holds a field's index. Pointing it at this field
  // makes the source's name its value.
  t.run->log_field_indices[special_log_filename] = file_name;
  return file_name;
}

}  // namespace

// The two lines have the same text and differ only in the source named with them, so a value kept
// from the first line would show in the second read.
TEST(LogEntry, LogFileNameComesFromTheLineItsSourceGave) {
  log_test_run t;
  int32_t file_name = with_log_file_name_role(t);
  thread_struct* ctx = t.ctx.get();
  log_entry entry(ctx, "");
  entry.assign_line(ctx, "h /", "access_log.1");
  EXPECT_STREQ(entry.field_value(ctx, file_name), "access_log.1");
  entry.assign_line(ctx, "h /", "access_log.2");
  EXPECT_STREQ(entry.field_value(ctx, file_name), "access_log.2");
}

// An entry remembers what each field's roles make of it, and looks at the
// run's roles again at each line: a role given to another field between two
// lines moves with it.
TEST(LogEntry, ARoleMovedBetweenLinesIsFollowedAtTheNextLine) {
  log_test_run t;
  int32_t file_name = with_log_file_name_role(t);
  thread_struct* ctx = t.ctx.get();
  log_entry entry(ctx, "");
  entry.assign_line(ctx, "h / d x", "access_log");
  EXPECT_STREQ(entry.field_value(ctx, t.field("extra")), "x");
  EXPECT_STREQ(entry.field_value(ctx, file_name), "access_log");
  // From the next assign_line on, "extra" takes the source's name although the line has "y" in its
  // place. Once the role is handed back, it must read its own place again, "z".
  t.run->log_field_indices[special_log_filename] = t.field("extra");
  entry.assign_line(ctx, "h / d y", "access_log");
  EXPECT_STREQ(entry.field_value(ctx, t.field("extra")), "access_log");
  t.run->log_field_indices[special_log_filename] = file_name;
  entry.assign_line(ctx, "h / d z", "access_log");
  EXPECT_STREQ(entry.field_value(ctx, t.field("extra")), "z");
}

// One entry is built on the first line, read in full and then given the second line's sources by
// hand; another is built on the second line directly. Each derived field that can be read must be
// the same in both.
TEST(LogEntry, AFieldSetAfterItsDerivedFieldsWereReadDerivesThemAgain) {
  log_test_run t;
  thread_struct* ctx = t.ctx.get();
  const char* first = "a.example.com - - [05/Jan/2004:09:30:00 +0000] \"GET /x.gif HTTP/1.0\" 200 1234 "
                      "\"http://www.google.com/search?q=one\" \"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\"";
  const char* second = "10.0.0.1 - - [06/Feb/2005:17:45:10 +0000] \"GET /dir/y.png HTTP/1.1\" 404 99999 "
                       "\"http://search.yahoo.com/search?p=two\" \"Googlebot/2.1 (+http://www.google.com/bot.html)\"";
  // The second line's sources, as the line holds them.
  const std::pair<const char*, const char*> sources[] = {
      {"hostname", "10.0.0.1"},   {"date/time", "06/Feb/2005:17:45:10"},
      {"page", "/dir/y.png"},     {"size", "99999"},
      {"referrer", "http://search.yahoo.com/search?p=two"},
      {"agent", "Googlebot/2.1 (+http://www.google.com/bot.html)"},
  };
  // The second profile's fields replace the first's: what is derived from
  // what is listed again.
  for (const std::string& profile : {std::string(common_access_profile()), combined_access_profile()}) {
    t.profile(profile);
    ASSERT_FALSE(has_error(ctx)) << t.error_text();
    log_entry entry(ctx, first);
    log_entry expected(ctx, second);
    int32_t count = log_field_count(ctx);
    // The location fields need a location database the tests have not.
    std::vector<bool> readable(static_cast<size_t>(count));
    // Without this read nothing derived would be kept yet, and a missing reset would go unnoticed.
    // Fields whose read raises an error are marked and left out below.
    for (int32_t j = 0; j < count; ++j) {
      entry.field_value(ctx, j);
      readable[static_cast<size_t>(j)] = !has_error(ctx);
      clear_error_state(ctx);
    }
    for (const auto& [name, value] : sources) {
      int32_t source = t.field(name);
      // A format need not have all of these fields. t.field then gives -1, which set_field_checked
      // would answer with an error.
      if (source >= 0) entry.set_field_checked(ctx, source, value);
      ASSERT_FALSE(has_error(ctx)) << t.error_text();
    }
    int32_t changed = 0;
    for (int32_t j = 0; j < count; ++j) {
      const log_field_info* info = log_field_at(ctx, j);
      // Leaves out fields with no source, a field that names itself as its source, and those that
      // could not be read.
      if (info->derived_from < 0 || info->derived_from == j || !readable[static_cast<size_t>(j)]) continue;
      std::string want = expected.field_value(ctx, j);
      EXPECT_EQ(std::string(entry.field_value(ctx, j)), want) << profile.size() << " " << info->name.c_str();
      // A fresh entry gives the first line's value. Where both lines give the same, a stale value
      // would pass too, so at least six fields have to differ for the comparison to mean
      // something.
      log_entry before(ctx, first);
      changed += want != before.field_value(ctx, j);
      ASSERT_FALSE(has_error(ctx)) << info->name.c_str();
    }
    EXPECT_GE(changed, 6) << profile.size();
  }
}
