/*
 * Checks how a log's format-describing line is turned into log fields, separators and date and
 * time formats, and how defining log fields brings database fields with it. A test builds a run,
 * often clears its log fields, then feeds it a header line or direct field definitions. Failures
 * are left in the run's context, so has_error is asserted before the results are compared. Results
 * are compared as plain snapshots: one list for the fields read from the line, one for the
 * database fields. Tests that expect new database fields work on the interview's structure page,
 * because outside it the database's field list stays as it was.
 */
#include "logformat/log_file_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/compute_subs.h"
#include "database/database.h"
#include "database/itemnums.h"
#include "log_format_test_support.h"
#include "logformat/date_normalize.h"

namespace {

// A plain copy of what places a field on the line, so a whole list can be compared with a braced
// one. index is the column, counted from 1, and 0 means the field has no column. subindex is 0
// when the field takes the whole column, otherwise its part within it: in "[DATE TIME]" the date
// is 1, 1 and the time 1, 2.
struct field_place {
  std::string name;
  std::string type;
  int32_t index;
  int32_t subindex;
};

// The fields read from the line (derived ones left out), in list order.
std::vector<field_place> line_fields(format_test_run& t) {
  std::vector<field_place> places;
  for (const log_field_info* field : t.config->log_fields) {
    // A derived_from of -1 marks a field that is not computed from another one. Fields of type
    // visitorid are dropped by their type, whatever their derived_from says.
    if (field->derived_from != -1 || field->type == "visitorid") continue;
    places.push_back({field->name.str(), field->type.str(), field->index, field->subindex});
  }
  return places;
}

// Used by EXPECT_EQ through the comparison of vectors, so order counts as well as content. It must
// stay in the same namespace as the struct to be found.
bool operator==(const field_place& a, const field_place& b) {
  return a.name == b.name && a.type == b.type && a.index == b.index && a.subindex == b.subindex;
}

// GoogleTest finds this by argument type and calls it when a comparison fails; without it the
// elements would show up as raw bytes.
void PrintTo(const field_place& p, std::ostream* out) {
  *out << "{" << p.name << ", " << p.type << ", " << p.index << ", " << p.subindex << "}";
}

// Checks nothing itself: an error stays in the context for the caller to look at. The kind is
// passed in and not detected from the line, which lets a test hand over a kind that does not
// exist.
void parse_header(format_test_run& t, const std::string& line, const char* kind) {
  parse_log_format_header_line(t.ctx.get(), line.c_str(), kind);
}

// Binary mode keeps line ends as they are on disk, so the comparison is exact. A file that cannot
// be opened gives an empty string, which then fails against the expected line.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The database counterpart of field_place: the name and the two suppress levels of a database
// field.
struct database_place {
  std::string name;
  int32_t suppress_top;
  int32_t suppress_bottom;
};

bool operator==(const database_place& a, const database_place& b) {
  return a.name == b.name && a.suppress_top == b.suppress_top && a.suppress_bottom == b.suppress_bottom;
}

void PrintTo(const database_place& p, std::ostream* out) {
  *out << "{" << p.name << ", " << p.suppress_top << ", " << p.suppress_bottom << "}";
}

// Copies the fields in the database's own order, which need not be the order of the columns. The
// copies stay valid when later calls change the database.
std::vector<database_place> database_places(format_test_run& t) {
  std::vector<database_place> places;
  for (const database_field_info* field : t.run->database->database_fields) {
    places.push_back({field->name.str(), field->suppressTop, field->suppressBottom});
  }
  return places;
}

// A run on the setup interview's structure page, with the database closed
// and no fields yet.
struct interview_run : format_test_run {
  interview_run() {
    // This option is what lets define_log_field and the header parser add database fields. The
    // same calls without it leave the database's field list alone.
    set_option_text("interview_page structure");
    close_database(run.get());
    clear_log_fields(ctx.get());
  }
};

}  // namespace

TEST(HeaderLine, W3cFieldsLineWithBlanks) {
  interview_run t;
  std::string line = "#Fields: date time c-ip cs-method cs-uri-stem sc-status";
  parse_header(t, line, "W3C");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text() << t.ctx->error_trace;
  // The snapshot is taken after the error check; the list is then cut to its first six entries,
  // one for each name in the header.
  std::vector<field_place> fields = line_fields(t);
  // The database fields of the screen information bring log fields of their own.
  fields.resize(6);
  EXPECT_EQ(fields, (std::vector<field_place>{{"date", "date", 1, 0},
                                              {"time", "time", 2, 0},
                                              {"c-ip", "host", 3, 0},
                                              {"cs-method", "flat", 4, 0},
                                              {"cs-uri-stem", "page", 5, 0},
                                              {"sc-status", "response", 6, 0}}));
  EXPECT_EQ(t.config->log_field_separator, "");
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_field_separator", 0), "");
  EXPECT_EQ(t.config->log_time_format_code, log_time_format_code_of("hh:mm:ss"));
  EXPECT_EQ(t.config->log_date_format_code, log_date_format_code_of("auto"));
  EXPECT_FALSE(t.config->treat_brackets_as_quotes);
  // The header is kept byte for byte, with no line end added.
  EXPECT_EQ(read_file(t.database_folder() + "/last_format_line.txt"), line);
  // Two columns, date and time, give a single date/time entry with day of week and hour of day.
  // The list does not follow the columns: sc-status is the sixth column but comes last, after the
  // screen fields and worm.
  EXPECT_EQ(database_places(t), (std::vector<database_place>{{"date/time", 0, 3},
                                                             {"day of week", 0, 2},
                                                             {"hour of day", 0, 2},
                                                             {"c-ip", 0, 2},
                                                             {"domain description", 0, 2},
                                                             {"location", 0, 2},
                                                             {"cs-method", 0, 2},
                                                             {"cs-uri-stem", 0, 9},
                                                             {"file type", 0, 2},
                                                             {"screen dimensions", 0, 2},
                                                             {"screen depth", 0, 2},
                                                             {"worm", 0, 2},
                                                             {"sc-status", 0, 2}}));
  // The data lines are read by the new fields.
  parsed_line parsed(t.ctx.get(), "2004-01-05 09:30:00 192.0.2.1 GET /index.html 200");
  EXPECT_EQ(parsed.value("c-ip"), "192.0.2.1");
  EXPECT_EQ(parsed.value("sc-status"), "200");
  // The two columns are joined and the date is rewritten: 2004-01-05 with 09:30:00 comes out as
  // 05/Jan/2004 09:30:00.
  EXPECT_EQ(parsed.date_time(), "05/Jan/2004 09:30:00");
}

TEST(HeaderLine, W3cSeparatorComesFromTheLinesBlanksAndTabs) {
  struct separator_case {
    std::string line;
    std::string separator;
  };
  // Counted over the whole line, the third row has two blanks and two tabs and still gives a tab.
  // The fourth has four blanks and one tab and gives a blank.
  const separator_case cases[] = {
      {"#Fields: date\ttime\tc-ip", "\t"},
      {"#Fields:\tdate\ttime\tc-ip", "\t"},
      {"#Fields: date\ttime\tc-ip x", "\t"},
      {"#Fields: date\ttime c-ip x y", " "},
  };
  for (const separator_case& c : cases) {
    // Each row gets a fresh run, because a separator set earlier affects the next parse, as the
    // tab case after the loop shows.
    format_test_run t;
    parse_header(t, c.line, "W3C");
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.config->log_field_separator, sstring(c.separator)) << c.line;
    EXPECT_EQ(get_option_string(t.ctx.get(), "log_field_separator", 0), sstring(c.separator)) << c.line;
  }
  // A tab separator stays; a bracket in the line asks for blanks and brackets.
  format_test_run t;
  // Must be set before the header is parsed, since the point is what the parser does with a
  // separator that is already there.
  t.set_option_text("log_field_separator \"\t\"");
  parse_header(t, "#Fields: a b c d [x]", "W3C");
  // Here the option and the config part ways: the option text keeps the tab, while the config in
  // use drops it and turns on bracket quoting.
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_field_separator", 0), "\t");
  EXPECT_EQ(t.config->log_field_separator, "");
  EXPECT_TRUE(t.config->treat_brackets_as_quotes);
}

TEST(HeaderLine, OlderW3cFormStartsAfterTheHash) {
  format_test_run t;
  clear_log_fields(t.ctx.get());
  parse_header(t, "# Date\tTime\tc-ip", "W3C");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // This form gives the time format h:m:s, where a "#Fields:" line gives hh:mm:ss.
  EXPECT_EQ(t.config->log_time_format_code, log_time_format_code_of("h:m:s"));
  // Names come out in lower case, so "Date" becomes date. A CSV header, by contrast, keeps
  // "Source" as written.
  EXPECT_EQ(line_fields(t),
            (std::vector<field_place>{{"date", "date", 1, 0}, {"time", "time", 2, 0}, {"c-ip", "host", 3, 0}}));
}

TEST(HeaderLine, NetscapeFormatLine) {
  format_test_run t;
  clear_log_fields(t.ctx.get());
  parse_header(t,
               "format=%Ses->client.ip% - %Req->vars.auth-user% [%SYSDATE%] \"%Req->reqpb.clf-request%\" "
               "%Req->srvhdrs.clf-status% %Req->srvhdrs.content-length%",
               "Netscape");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The lone "-" uses up column 2 without making a field, so the user is column 3. The bracketed
  // date is part 1 of column 4, and the quoted request splits into three parts of column 5. Dots
  // and most percent signs become underscores in the names.
  EXPECT_EQ(line_fields(t), (std::vector<field_place>{{"_Ses->client_ip_", "host", 1, 0},
                                                      {"Req->vars_auth-user", "flat", 3, 0},
                                                      {"date/time", "date/time", 4, 1},
                                                      {"operation", "flat", 5, 1},
                                                      {"page", "page", 5, 2},
                                                      {"protocol", "flat", 5, 3},
                                                      {"_Req->srvhdrs_clf-status_", "response", 6, 0},
                                                      {"_Req->srvhdrs_content-length_", "size", 7, 0}}));
  EXPECT_TRUE(t.config->treat_brackets_as_quotes);
  EXPECT_TRUE(t.config->common_log_format);
  // Bracket quoting keeps the date and its zone together as column 4, although there is a blank
  // between them; otherwise the later columns would shift.
  parsed_line parsed(t.ctx.get(), "192.0.2.8 - bob [10/Oct/2000:13:55:36 -0700] \"GET /a.html HTTP/1.0\" 200 2326");
  EXPECT_EQ(parsed.value("page"), "/a.html");
  EXPECT_EQ(parsed.value("Req->vars_auth-user"), "bob");
  // The time is the one written in the line; the -0700 is not applied to it.
  EXPECT_EQ(parsed.date_time(), "10/Oct/2000 13:55:36");
}

TEST(HeaderLine, ColumnNumbersOfSharedEmptyAndSkippedColumns) {
  format_test_run t;
  clear_log_fields(t.ctx.get());
  parse_header(t, "#Fields: [DATE TIME] c-ip - x-custom", "W3C");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The bracketed pair shares column 1, c-ip is column 2, and "-" occupies column 3 without a
  // field, which puts x-custom at 4.
  EXPECT_EQ(line_fields(t),
            (std::vector<field_place>{
                {"date", "date", 1, 1}, {"time", "time", 1, 2}, {"c-ip", "host", 2, 0}, {"x-custom", "flat", 4, 0}}));
  EXPECT_TRUE(t.config->treat_brackets_as_quotes);

  format_test_run csv;
  clear_log_fields(csv.ctx.get());
  parse_header(csv, "a,,b,", "CSV GENERIC");
  ASSERT_FALSE(has_error(csv.ctx.get())) << csv.error_text();
  // An empty name still counts as a column, so b is the third. The empty name after the last comma
  // makes no field.
  EXPECT_EQ(line_fields(csv), (std::vector<field_place>{{"a", "flat", 1, 0}, {"b", "flat", 3, 0}}));
}

TEST(HeaderLine, CsvHeaderOfQuotedNames) {
  format_test_run t;
  clear_log_fields(t.ctx.get());
  std::string line = "\"Date\",\"Time\",\"Source\"";
  // Quoted names with commas are recognized even with the CSV flag off; unquoted names need the
  // flag.
  EXPECT_STREQ(log_format_header_kind(line.c_str(), false), "CSV");
  parse_header(t, line, "CSV");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.config->log_field_separator, ",");
  EXPECT_EQ(t.config->log_date_format_code, log_date_format_code_of("auto"));
  EXPECT_EQ(t.config->log_time_format_code, log_time_format_code_of("auto"));
  std::vector<field_place> fields = line_fields(t);
  // An ASSERT, because the lines below index into the list and would read past the end of a
  // shorter one.
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].type, "date");
  EXPECT_EQ(fields[0].index, 1);
  EXPECT_EQ(fields[1].type, "time");
  EXPECT_EQ(fields[1].index, 2);
  EXPECT_EQ(fields[2], (field_place{"Source", "flat", 3, 0}));
}

TEST(HeaderLine, GlobalDateGivesADateFieldUntilAColumnHoldsIt) {
  format_test_run t;
  clear_log_fields(t.ctx.get());
  // Has to be set before the parse, which is when the missing date column is noticed.
  t.run->global_date = "2024-01-12";
  parse_header(t, "#Fields: time c-ip", "W3C");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  const log_field_info* date = t.log_field("date");
  ASSERT_NE(date, nullptr);
  // Index 0 means that no column of the line holds the date.
  EXPECT_EQ(date->index, 0);
  EXPECT_EQ(date->type, "date");
  parse_header(t, "#Fields: date time c-ip", "W3C");
  // The second header has a date column, so the date moves from index 0 to 1. The field is looked
  // up by name again, so the check holds whether it was changed or replaced.
  EXPECT_EQ(t.log_field("date")->index, 1);
}

TEST(HeaderLine, CommonLogFormatColumnDefinesItsFieldsAtFixedPlaces) {
  format_test_run t;
  clear_log_fields(t.ctx.get());
  parse_header(t, "format=COMMON_LOG_FORMAT", "Netscape");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // One name in the header expands to nine fields over seven columns: the date is part 1 of column
  // 4, and operation, page and protocol share column 5.
  EXPECT_EQ(line_fields(t), (std::vector<field_place>{{"hostname", "host", 1, 0},
                                                      {"server domain", "flat", 2, 0},
                                                      {"authenticated user", "flat", 3, 0},
                                                      {"date/time", "date/time", 4, 1},
                                                      {"operation", "flat", 5, 1},
                                                      {"page", "page", 5, 2},
                                                      {"protocol", "flat", 5, 3},
                                                      {"server response", "response", 6, 0},
                                                      {"size", "size", 7, 0}}));
  EXPECT_TRUE(get_option_bool(t.ctx.get(), "treat_brackets_as_quotes", 0));
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_date_format", 0), "dd/mmm/yyyy:hh:mm:ss");
  EXPECT_TRUE(t.config->common_log_format);
}

TEST(HeaderLine, WebstarFirewallAndExportLines) {
  format_test_run webstar;
  clear_log_fields(webstar.ctx.get());
  parse_header(webstar, "!!LOG_FORMAT", "WebSTAR");  // shorter than where the names start
  ASSERT_FALSE(has_error(webstar.ctx.get())) << webstar.error_text();
  EXPECT_TRUE(line_fields(webstar).empty());
  parse_header(webstar, "!!LOG_FORMAT date\ttime\tc-ip", "WebSTAR");
  // The first header left no fields, so these three all come from the second one, without clearing
  // in between.
  EXPECT_EQ(line_fields(webstar).size(), 3u);
  EXPECT_EQ(webstar.config->log_field_separator, "\t");

  format_test_run firewall;
  clear_log_fields(firewall.ctx.get());
  parse_header(firewall, "\"Number\" \"Date\" \"Time\" \"Interface\"", "FW1NG");
  ASSERT_FALSE(has_error(firewall.ctx.get())) << firewall.error_text();
  EXPECT_EQ(line_fields(firewall).size(), 4u);
  // The option and the config are checked separately because they can differ, as the bracket case
  // of the separator test shows.
  EXPECT_EQ(get_option_string(firewall.ctx.get(), "log_field_separator", 0), " ");
  EXPECT_EQ(firewall.config->log_field_separator, " ");

  format_test_run export_line;
  clear_log_fields(export_line.ctx.get());
  parse_header(export_line, "num;date;time;orig", "FW1");
  ASSERT_FALSE(has_error(export_line.ctx.get())) << export_line.error_text();
  EXPECT_EQ(export_line.config->log_field_separator, ";");
  EXPECT_EQ(line_fields(export_line).size(), 4u);
}

TEST(HeaderLine, UnknownKindIsAnInternalErrorAfterTheLineIsKept) {
  format_test_run t;
  parse_header(t, "#Fields: date", "Gopher");
  ASSERT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
  // The line is written to disk before the kind is looked at, so even a rejected kind leaves its
  // header behind.
  EXPECT_EQ(read_file(t.database_folder() + "/last_format_line.txt"), "#Fields: date");
}

TEST(HeaderLine, LineThatCannotBeKeptIsNotApplied) {
  format_test_run t;
  clear_log_fields(t.ctx.get());
  // A directory in the file's place makes the write fail whatever the access rights of the user
  // running the test.
  std::filesystem::create_directories(t.database_folder() + "/last_format_line.txt");
  parse_header(t, "#Fields: date time", "W3C");
  ASSERT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(t.error_text(), "{ERROR_FILE_IS_DIRECTORY}");
  // Means something only because the fields were cleared first: the parser stops at the failed
  // write and defines nothing.
  EXPECT_TRUE(line_fields(t).empty());
}

TEST(HeaderLine, KindsOfFormatDescribingLines) {
  struct kind_case {
    const char* line;
    bool csv_header;
    const char* kind;
  };
  // Quoted names are FW1NG with blanks between them and CSV with commas. "numbers" begins with num
  // but has no separator after it, so it is no header. The \xF2 literal is split because the d and
  // a of "date" are hex digits and would be taken into the escape.
  const kind_case cases[] = {
      {"!!LOG_FORMAT date time", false, "WebSTAR"},
      {"format=%Ses->client.ip%", false, "Netscape"},
      {"\"Number\" \"Date\" \"Time\" \"Action\"", false, "FW1NG"},
      {"#Fields: date time", false, "W3C"},
      {"# Date\tTime\tc-ip", false, "W3C"},
      {"num;date;time", false, "FW1"},
      {"num\xF2"
       "date",
       false, "FW1"},
      {"\"Event\",\"Date\",\"Time\"", false, "CSV"},
      {"Date,Time,Source", true, "CSV GENERIC"},
      {"Date,Time,Source", false, nullptr},
      {"#Software: Microsoft Internet Information Services 6.0", false, nullptr},
      {"numbers", false, nullptr},
  };
  for (const kind_case& c : cases) {
    const char* kind = log_format_header_kind(c.line, c.csv_header);
    // A null kind means that the line does not describe a format.
    if (!c.kind) {
      EXPECT_EQ(kind, nullptr) << c.line;
    } else {
      EXPECT_STREQ(kind, c.kind) << c.line;
    }
  }
}

TEST(FieldSetup, SecondHostOfAnotherNameBecomesFlatWithoutDatabaseFields) {
  interview_run t;
  // After the type come the column and the part within it, here 1 and 0, as the expected list
  // below shows.
  define_log_field(t.ctx.get(), "c-ip", "host", 1, 0, ".", false, false, false);
  // Asks for a host, but c-ip already has that type, so s-ip is made flat and brings no database
  // fields.
  define_log_field(t.ctx.get(), "s-ip", "host", 2, 0, ".", false, false, false);
  // The same name at the same place is no second host: c-ip keeps its type and is not listed
  // twice.
  define_log_field(t.ctx.get(), "c-ip", "host", 1, 0, ".", false, false, false);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(line_fields(t), (std::vector<field_place>{{"c-ip", "host", 1, 0}, {"s-ip", "flat", 2, 0}}));
  EXPECT_EQ(database_places(t),
            (std::vector<database_place>{{"c-ip", 0, 2}, {"domain description", 0, 2}, {"location", 0, 2}}));
}

TEST(FieldSetup, DateAndTimeShareOneSetOfDateDatabaseFields) {
  interview_run t;
  define_log_field(t.ctx.get(), "date", "date", 1, 0, "/", true, false, false);
  // The time finds the date fields already there and adds no second set, so three entries remain
  // instead of six.
  define_log_field(t.ctx.get(), "time", "time", 2, 0, ":", true, false, true);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(database_places(t),
            (std::vector<database_place>{{"date/time", 0, 3}, {"day of week", 0, 2}, {"hour of day", 0, 2}}));
}

TEST(FieldSetup, RowsOfTheDatabaseFieldTable) {
  interview_run t;
  define_log_field(t.ctx.get(), "cs(Referer)", "referrer", 3, 0, "/", true, false, false);
  define_log_field(t.ctx.get(), "cs(User-Agent)", "agent", 4, 0, "", false, false, false);
  define_log_field(t.ctx.get(), "cs-uri", "url", 5, 0, "/", true, false, false);
  define_log_field(t.ctx.get(), "x-page", "page", 6, 0, "/?", true, true, false);
  define_log_field(t.ctx.get(), "bytes", "size", 7, 0, "", false, false, true);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The referrer type is stored as url, yet the database list below still has the search and
  // description fields that belong to a referrer.
  EXPECT_EQ(t.log_field("cs(Referer)")->type, "url");
  // cs-uri, defined as url outright, brings only itself, while the referrer brings three more and
  // the agent gives three that do not include its own name. The url rows suppress 1 and 3, and
  // x-page 0 and 2, unlike the 0 and 9 of cs-uri-stem in the header test.
  EXPECT_EQ(database_places(t), (std::vector<database_place>{{"cs(Referer)", 1, 3},
                                                             {"search engine", 0, 2},
                                                             {"search phrase", 0, 2},
                                                             {"referrer description", 0, 2},
                                                             {"web browser", 0, 2},
                                                             {"operating system", 0, 2},
                                                             {"spider", 0, 2},
                                                             {"cs-uri", 1, 3},
                                                             {"x-page", 0, 2},
                                                             {"bytes", 0, 2}}));
}

TEST(FieldSetup, OmittedNamesGetNoDatabaseFields) {
  struct omit_case {
    const char* omitted;
    bool defined;
  };
  // The option is a comma-separated list of whole names, compared with case. c-ip matches first,
  // last, in the middle or alone, but not as a piece of c-ip2 or xc-ip, nor as C-IP.
  const omit_case cases[] = {
      {"c-ip", false},     {"a,c-ip,b", false}, {"c-ip,b", false}, {"a,c-ip", false},
      {"a,c-ip2,b", true}, {"C-IP", true},      {"xc-ip", true},
  };
  for (const omit_case& c : cases) {
    interview_run t;
    t.set_option_text(std::string("omit_database_fields \"") + c.omitted + "\"");
    define_log_field(t.ctx.get(), "c-ip", "host", 1, 0, ".", false, false, false);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    // Omitting c-ip also keeps out the domain description and location it would have brought, so
    // the list is wholly empty.
    EXPECT_EQ(t.run->database->database_fields.empty(), !c.defined) << c.omitted;
  }
}

TEST(FieldSetup, OutsideTheInterviewNoDatabaseFieldChanges) {
  format_test_run t;
  t.load("Common Access Log Format");
  // Only the count is compared, since the loaded format already has database fields of its own.
  size_t before = t.run->database->database_fields.size();
  define_log_field(t.ctx.get(), "c-ip", "host", 10, 0, ".", false, false, false);
  define_log_field(t.ctx.get(), "x-extra", "flat", 11, 0, "", false, false, false);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.run->database->database_fields.size(), before);
  // A field at the place of another takes it; the other leaves the line.
  define_log_field(t.ctx.get(), "new hostname", "flat", 1, 0, "", false, false, false);
  // The displaced field stays in the list and can still be found by name; just its index becomes
  // 0.
  EXPECT_EQ(t.log_field("hostname")->index, 0);
}

TEST(FieldSetup, TrackedSessionsGetAPageAndADateTimeField) {
  format_test_run t;
  clear_log_fields(t.ctx.get());
  t.set_option_text("track_session_information true");
  define_log_field(t.ctx.get(), "c-ip", "host", 1, 0, ".", false, false, false);
  // The page and date/time fields are expected after this step, since the only field defined above
  // is the host.
  finish_log_field_setup(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  const log_field_info* page = t.log_field("page");
  const log_field_info* date_time = t.log_field("date/time");
  ASSERT_NE(page, nullptr);
  ASSERT_NE(date_time, nullptr);
  // Both added fields get the same index, 99999, and not the 0 that marks a date taken from the
  // global date.
  EXPECT_EQ(page->index, 99999);
  EXPECT_EQ(page->type, "page");
  EXPECT_EQ(date_time->index, 99999);
  EXPECT_EQ(date_time->type, "date/time");
}

TEST(FieldSetup, FieldsAddedToAnOpenDatabaseTakeItems) {
  format_test_run t;
  thread_struct* ctx = t.ctx.get();
  t.load("Common Access Log Format");
  ASSERT_TRUE(t.run->database->open);
  int32_t host = find_database_field(ctx, "hostname");
  // A negative number means that the field was not found.
  ASSERT_GE(host, 0);
  // Remembered so that the end of the test can show that growing the database did not renumber
  // existing items.
  uint32_t kept = get_or_add_item_number(ctx, host, "10.0.0.1");
  int32_t fields_before = database_field_count(t.run.get());

  // An agent field defined on the interview's structure page brings three
  // database fields, appended to the open database.
  t.set_option_text("interview_page structure");
  define_log_field(ctx, "cs(User-Agent)", "agent", 12, 0, "", false, false, false);
  // Runs after the definition and before the new fields are used; the checks below expect their
  // tables to be ready by then.
  finish_log_field_setup(ctx);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  ASSERT_TRUE(t.run->database->open);
  EXPECT_EQ(database_field_count(t.run.get()), fields_before + 3);
  for (const char* name : {"web browser", "operating system", "spider"}) {
    SCOPED_TRACE(name);
    int32_t field = find_database_field(ctx, name);
    // Numbers from the old count upward prove that the fields were appended. Existing field
    // numbers, such as host, therefore stay valid.
    ASSERT_GE(field, fields_before);
    EXPECT_NE(field_subitems(ctx, field), nullptr);
    uint32_t item = get_or_add_item_number(ctx, field, "Lynx");
    ASSERT_FALSE(has_error(ctx)) << t.error_text();
    EXPECT_EQ(std::string(item_text(ctx, field, item)), "Lynx");
    // Asking for the same text again must find the stored item and not make a second one.
    EXPECT_EQ(get_or_add_item_number(ctx, field, "Lynx"), item);
  }
  // The fields that were there keep their tables and items.
  EXPECT_EQ(get_or_add_item_number(ctx, host, "10.0.0.1"), kept);
  EXPECT_FALSE(has_error(ctx)) << t.error_text();
}
