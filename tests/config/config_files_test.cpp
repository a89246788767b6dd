// Profiles by name: where a name is looked up, reading whole files, writing
// the option table and reading it back, names from the web, the upgrade of
// older log field names, and the page of an expired temporary profile.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/read_config_file.h"
#include "config_test_support.h"
#include "core/config_struct.h"
#include "logformat/log_field_info.h"
#include "profile_test_support.h"
#include "server/command_line_config.h"

namespace {

// A configured run that also knows the log field info section, which is registered before a test
// reads or executes any lfi text.
struct profile_run : configured_run {
  profile_run() { register_log_field_info_section(); }
  // The result is the context's error state after the read, and the error stays set for the caller
  // to inspect. Tests use a new run for each file instead of clearing it.
  bool read(const std::string& name, int32_t kind = source_profile) {
    read_config_file(ctx.get(), sstring(name), kind);
    return !has_error(ctx.get());
  }
  std::string compact_text() { return write_config_text(ctx.get(), false, false, true, false, false).str(); }
};

}  // namespace

TEST(ConfigFiles, NamesAreLookedUpInConfigsThenBookmarks) {
  data_directory d;
  d.write("Configs/mysite", "log_date_format d/m/y\n");
  d.write("Bookmarks/mysite", "log_date_format m/d/y\n");
  d.write("Bookmarks/mark", "log_date_format y/m/d\n");
  d.write("Configs/my site", "log_date_format mm/dd\n");
  d.write("elsewhere", "log_date_format mmdd\n");
  struct lookup_case {
    std::string name;
    const char* date_format;
  };
  // Each file sets a different date format, so the value read tells which file was found. "mysite"
  // is in both folders and must give d/m/y, the one from Configs; "my%20site" is decoded before
  // the lookup; a full path is used as it is.
  const lookup_case cases[] = {
      {"mysite", "d/m/y"},
      {"mark", "y/m/d"},
      {"my%20site", "mm/dd"},
      {d.file("elsewhere"), "mmdd"},
  };
  for (const lookup_case& c : cases) {
    profile_run r;
    ASSERT_TRUE(r.read(c.name)) << c.name << ": " << r.error_text();
    EXPECT_EQ(r.text_option("log_date_format"), c.date_format) << c.name;
  }
  // Neither an empty name nor "ccstartup" has a file here, yet both must read without an error.
  profile_run nothing;
  EXPECT_TRUE(nothing.read(""));
  EXPECT_TRUE(nothing.read("ccstartup"));
}

TEST(ConfigFiles, MissingAndMisplacedFilesAreReported) {
  data_directory d;
  mkdir(d.file("Configs/folder").c_str(), 0755);
  struct failure_case {
    const char* name;
    int32_t kind;
    const char* error;
    std::string param;
  };
  // The kind passed to the read picks the error: a missing language module is reported differently
  // from a missing profile. The parameter carries the decoded name, so "no%20such" is reported as
  // "no such", while the directory case reports the full path.
  const failure_case cases[] = {
      {"nosuch", source_profile, "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}", "nosuch"},
      {"no%20such", source_profile, "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}", "no such"},
      {"English-Nothing", source_language_module, "{ERROR_LANGUAGE_MODULE_DOES_NOT_EXIST}", "English-Nothing"},
      {"folder", source_profile, "{ERROR_CONFIG_FILE_IS_DIRECTORY}", d.file("Configs/folder")},
  };
  for (const failure_case& c : cases) {
    profile_run r;
    EXPECT_FALSE(r.read(c.name, c.kind)) << c.name;
    EXPECT_EQ(r.error_text(), c.error) << c.name;
    EXPECT_EQ(r.param(1), c.param) << c.name;
  }
  // A temporary profile that has gone means the session expired: its page,
  // which ends the request.
  profile_run expired;
  // Flushing on both sides of the capture keeps earlier buffered output out of the page and makes
  // sure that all of the page is in it.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(expired.read(d.file("TempConfigs/123/client/profile")));
  std::fflush(stdout);
  std::string page = testing::internal::GetCapturedStdout();
  // Ending the request travels through the error state under this special text, which is why the
  // read returns false although a page was produced.
  EXPECT_EQ(expired.error_text(), "No error -- exit");
  EXPECT_NE(page.find("<b>Session timed out</b>"), std::string::npos) << page;
}

TEST(ConfigFiles, ALargeProfileIsReadWholeUpToItsFirstNulByte) {
  data_directory d;
  // The padding line is 34 bytes long, so the loop stops after 35295 lines at 1200030 bytes. The
  // only option comes after all of them, so a read that stopped short would miss it.
  std::string text;
  while (text.size() < 1200000) text += "# padding line of a large profile\n";
  d.write("Configs/large", text + "log_date_format d/mmm/yyyy\n");
  profile_run large;
  ASSERT_TRUE(large.read("large")) << large.error_text();
  EXPECT_EQ(large.text_option("log_date_format"), "d/mmm/yyyy");

  // The explicit length keeps the bytes behind the NUL, where a plain literal would end: 21 for
  // the first line, 1 for the NUL and 20 for the second statement without its newline. If reading
  // went past the NUL, the format would be hhmm.
  d.write("Configs/nul", std::string("log_time_format h:mm\n\0log_time_format hhmm\n", 42));
  profile_run nul;
  ASSERT_TRUE(nul.read("nul")) << nul.error_text();
  EXPECT_EQ(nul.text_option("log_time_format"), "h:mm");
}

TEST(ConfigFiles, AWrittenProfileReadsBackWithEqualValues) {
  data_directory d;
  profile_run writer;
  thread_struct* ctx = writer.ctx.get();
  // Values that break if the writer and the reader disagree on quoting: blanks, quotes and a hash,
  // an empty text, a lone tab, and "100%41", which would come back as "100A" if its percent sign
  // were not escaped.
  const char* const values[][2] = {
      {"page_header", "two words and \"quotes\" # and a hash"},
      {"page_footer", ""},
      {"entry_name", "it's 100%41 sure"},
      {"number_thousands_divider", "\t"},
  };
  for (const auto& value : values) set_option_string(ctx, value[0], 0, value[1]);
  ASSERT_TRUE(writer.execute("lfi standard host host 1 0 . t f f collapsed field_end", source_profile));
  // The line break tests the comment that carries the name. Written out raw, the rest would become
  // a statement of its own and switch require_password on in the reader below.
  set_option_string(ctx, "config_name", 0, "web1\nrequire_password true");
  write_config_file(ctx, sstring(d.file("Configs/web1")));
  ASSERT_FALSE(has_error(ctx)) << writer.error_text();
  // Only the owner may read or write the finished profile.
  EXPECT_EQ(d.mode("Configs/web1"), 0600);

  std::string file = d.read("Configs/web1");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(file.rfind("# Varnelt 6.5.11 auto-generated configuration file\n", 0), 0u) << file.substr(0, 200);
  // The profile's name stays inside its comment line.
  EXPECT_NE(file.find("# Configuration name: web1 require_password true\n"), std::string::npos);
  EXPECT_NE(file.find("##\n## CATEGORY: Log Source Options\n##\n"), std::string::npos);
  EXPECT_EQ(file.find("web_server_port"), std::string::npos);

  profile_run reader;
  ASSERT_TRUE(reader.read("web1")) << reader.error_text();
  for (const auto& value : values) EXPECT_EQ(reader.text_option(value[0]), value[1]) << value[0];
  EXPECT_FALSE(get_option_bool(reader.ctx.get(), "require_password", 0));
  // Compares everything the compact form writes, including the log field added above and options
  // not listed in values.
  EXPECT_EQ(reader.compact_text(), writer.compact_text());
}

TEST(ConfigFiles, WritingRefusesANameEndingInABlankAndKeepsTheOldFile) {
  data_directory d;
  profile_run r;
  write_config_file(r.ctx.get(), sstring(d.file("Configs/site ")));
  EXPECT_EQ(r.error_text(), "{ERROR_CONFIG_NAME_ENDS_IN_SPACE}");
  EXPECT_FALSE(d.exists("Configs/site "));
  r.clear_error();

  d.write("Configs/kept", "old text");
  mkdir(d.file("Configs/kept.d").c_str(), 0755);
  // The folder Missing is not there and is not made for a full path, so creating the file fails.
  write_config_file(r.ctx.get(), sstring(d.file("Missing/kept")));
  EXPECT_EQ(r.error_text(), "{ERROR_CREATE_FILE}");
  EXPECT_EQ(d.read("Configs/kept"), "old text");
}

TEST(ConfigFiles, WebRunsWritePlainNamesIntoConfigsOnly) {
  data_directory d;
  profile_run r;
  // The rules below depend on this flag; the tests above write to full paths without it.
  r.run->cgi_mode = true;
  // With Configs removed, the write has to make the folder again before it can create the file.
  rmdir(d.file("Configs").c_str());
  write_config_file(r.ctx.get(), "fresh");
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_TRUE(d.exists("Configs/fresh"));
  // The last name is "../fresh" once decoded, so a check on the raw text alone would let it
  // through.
  for (const char* name : {"../fresh", "/tmp/fresh", "%2E%2E%2Ffresh"}) {
    write_config_file(r.ctx.get(), name);
    EXPECT_EQ(r.error_text(), "{ERROR_DIR_DIVIDER_IN_CGI}") << name;
    r.clear_error();
  }
}

TEST(ConfigFiles, OptionTextWriterForms) {
  profile_run r;
  thread_struct* ctx = r.ctx.get();
  // A quote and a hash are written as %22 and %23, so this value needs no quotes around it. An
  // empty value does need a visible form: "" after the long name, {empty} after the short one.
  set_option_string(ctx, "page_header", 0, "a\"b#c");
  EXPECT_EQ(find_command_by_name(ctx, "page_header")->to_text(ctx, false).str(), "page_header a%22b%23c ");
  set_option_string(ctx, "page_header", 0, "");
  EXPECT_EQ(find_command_by_name(ctx, "page_header")->to_text(ctx, false).str(), "page_header \"\" ");
  EXPECT_EQ(find_command_by_name(ctx, "page_header")->to_text(ctx, true).str(), "ph {empty} ");
  ASSERT_TRUE(r.execute("v egb", source_internal));
  EXPECT_EQ(find_command_by_name(ctx, "verbose")->to_text(ctx, false).str(), "verbose egb ");

  std::string compact = r.compact_text();
  EXPECT_NE(compact.find("\ncm "), std::string::npos);
  // Searching with a line break in front and a blank behind matches a whole short name at the
  // start of a line, not a part of a longer one.
  for (const char* absent : {"\nwsp ", "\nrfcf ", "\nws ", "\nlfi ", "\nf "}) {
    EXPECT_EQ(compact.find(absent), std::string::npos) << absent;
  }
  // Only the second flag differs from compact_text. It brings in web_server_port, absent above, as
  // the very first line.
  std::string preferences = write_config_text(ctx, false, true, true, false, false).str();
  EXPECT_EQ(preferences.find("wsp 8987 \n"), 0u);

  // One comment block for the repeated pie slice colours; descriptions of
  // several lines stay comment.
  set_language_variable(ctx, "OPTION_SHORT_DESCRIPTION_pcsc", "first line\nsecond line");
  std::string readable = write_config_text(ctx, true, false, true, false, false).str();
  // The two description lines take 13 and 14 bytes, so the Format line starts at block + 27.
  // Searching again from block + 30 begins inside that line and can find only a second comment
  // block.
  size_t block = readable.find("# first line\n# second line\n# Format: pcsc  {integer");
  ASSERT_NE(block, std::string::npos);
  EXPECT_EQ(readable.find("# Format: pcsc", block + 30), std::string::npos);
  EXPECT_NE(readable.find("pie_chart_slice_color 20 51 204 204 \n"), std::string::npos);
}

TEST(CgiConfigName, NamesThatLeaveTheProfileFoldersAreRefused) {
  data_directory d;
  std::string directory = d.folder.path + "/";
  struct name_case {
    std::string name;
    bool accepted;
  };
  // Two dots are refused as a path component, not as text, so "..secret" passes. A full path is
  // accepted only for certain places: Configs, TempConfigs and DefaultConfig pass, Bookmarks does
  // not, and a path through ".." fails even when it would end at DefaultConfig. The name with a
  // NUL has an explicit length of 7, so that the "/../b" behind the NUL is part of what gets
  // checked.
  const name_case cases[] = {
      {"..\\secret", false},
      {"../secret", false},
      {"c:secret", false},
      {"/etc/passwd", false},
      {"sub/secret", false},
      {"..", false},
      {directory + "Configs/../DefaultConfig", false},
      {directory + "Bookmarks/mark", false},
      {std::string("a\0/../b", 7), false},
      // A page names a temporary profile from the data directory.
      {"TempConfigs/../secret", false},
      {"TempConfigs/1/..\\..\\secret", false},
      {"TempConfigs/1/%2E%2E%2F%2E%2E%2Fsecret", false},
      {"TempConfigs/..", false},
      {"mysite", true},
      {"my site", true},
      {"..secret", true},
      {directory + "Configs/mysite", true},
      {directory + "TempConfigs/1/client/profile", true},
      {"TempConfigs/1/client/profile", true},
      {directory + "DefaultConfig", true},
  };
  for (const name_case& c : cases) {
    // This test writes no profiles, so acceptance rests on the name and not on a file being there.
    test_run t;
    check_cgi_config_name(t.ctx.get(), sstring(c.name));
    EXPECT_EQ(t.error_text(), c.accepted ? "" : "{ERROR_DIR_DIVIDER_IN_CGI}") << c.name;
  }
}

namespace {

// A web request for the query, answered as far as this build goes.
struct web_request : profile_run {
  // The run must be filled in before read_command_line_config, which takes the query from it. The
  // argument members below are initialised before this body runs, so pointing at them is fine. The
  // run then holds pointers into this object, which must therefore not be copied or moved.
  web_request(const data_directory& d, const std::string& query) {
    run->cgi_mode = true;
    run->server_relative_paths = true;
    run->info_directory_located = true;
    run->request_query_string = sstring(query);
    run->argument_count = 1;
    run->argument_values = arguments;
    d.write("AdminPassword", "0123456789abcdef0123456789abcdef");
    read_command_line_config(ctx.get());
  }
  char program[8] = "varnelt";
  // Ends in a null pointer as argv does; argument_count leaves that entry out.
  char* arguments[2] = {program, nullptr};
};

}  // namespace

TEST(CgiConfigName, QueriesAreDecodedOnceAndCheckedOnTheNameThatIsRead) {
  data_directory d;
  d.write("secret", "entry_name secret_was_read\n");
  d.write("Configs/mysite", "log_date_format y/m/d\n");
  // The link's own name is plain, so only a check on where it leads can refuse it. Without the
  // link the query would just fail as a missing file, hence the ASSERT.
  ASSERT_EQ(symlink(d.file("secret").c_str(), d.file("Configs/link").c_str()), 0);
  std::filesystem::create_directories(d.file("TempConfigs/1/client"));
  d.write("TempConfigs/1/client/report", "log_date_format d/m/y\n");
  ASSERT_EQ(symlink(d.file("secret").c_str(), d.file("TempConfigs/1/link").c_str()), 0);
  // Some names are encoded more than once, because a profile name may be decoded again after the
  // query: "..%25255Csecret" becomes "..%255Csecret", then "..%5Csecret", then "..\secret". Each
  // stage has to be refused, for view, open and rfcf, and inside quotes as well.
  const char* const refused[] = {
      "view+..%5Csecret",     "view+..%255Csecret",        "view+..%25255Csecret", "view+%2Fetc%2Fpasswd",
      "open+..%252Fsecret",   "rfcf+..%255Csecret",        "rfcf+..%252Fsecret",   "view+link",
      "rfcf+%22..%5Csecret%22",
      "rfcf+TempConfigs%2F..%2Fsecret", "rfcf+TempConfigs%2F1%2F..%252F..%252Fsecret", "rfcf+TempConfigs%2F1%2Flink",
  };
  for (const char* query : refused) {
    web_request r(d, query);
    EXPECT_EQ(r.error_text(), "{ERROR_DIR_DIVIDER_IN_CGI}") << query;
    r.clear_error();
    // The error alone is not enough: the file must not have been read before it was raised.
    EXPECT_NE(r.text_option("entry_name"), "secret_was_read") << query;
  }
  // The word after view names the profile and the next one the requested item; view also sets the
  // configuration mode.
  web_request view(d, "view+mysite+Overview");
  EXPECT_EQ(view.error_text(), "");
  EXPECT_EQ(view.text_option("log_date_format"), "y/m/d");
  EXPECT_EQ(view.text_option("configuration_mode"), "vs");
  EXPECT_EQ(view.run->requested_item, "Overview");

  web_request query(d, "rfcf+mysite");
  EXPECT_EQ(query.error_text(), "");
  EXPECT_EQ(query.text_option("log_date_format"), "y/m/d");

  // A temporary profile as a page names it.
  web_request temporary(d, "rfcf+%22TempConfigs%2F1%2Fclient%2Freport%22");
  EXPECT_EQ(temporary.error_text(), "");
  EXPECT_EQ(temporary.text_option("log_date_format"), "d/m/y");
}

TEST(FieldUpgrade, OlderW3CFieldNamesAreRenamedAndTheProfileWrittenBack) {
  data_directory d;
  // The filter names "size" as its left value (a field) and as its first
  // then-parameter (a plain value): only the field is renamed.
  const std::string filters =
      "log_filters standard\n"
      "  if_a_then_b_else_c field size greater_than value 100 set_field size \"\" \"\" \"\" "
      "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
      "  filter_end\n";
  const std::string fields =
      "log_field_info standard\n"
      "  hostname host 1 0 . t f f collapsed\n"
      "  size size 2 0 \"\" t f f collapsed\n"
      "  field_end\n";
  // Both profiles hold the same fields and filters and differ only in the log format, which alone
  // decides whether the names are upgraded.
  d.write("Configs/w3c", "log_file_format \"Netscape Log Format\"\n" + fields + filters);
  d.write("Configs/apache", "log_file_format \"Apache Log Format\"\n" + fields + filters);

  profile_run r;
  ASSERT_TRUE(r.read("w3c")) << r.error_text();
  thread_struct* ctx = r.ctx.get();
  // find_log_field gives an index, or -1 when there is no such field, so 0 is a valid hit.
  EXPECT_GE(find_log_field(ctx, "client IP"), 0);
  EXPECT_GE(find_log_field(ctx, "server-to-client bytes"), 0);
  EXPECT_EQ(find_log_field(ctx, "hostname"), -1);
  // Nothing here asks for a write; reading the profile has already replaced the file.
  std::string written = d.read("Configs/w3c");
  EXPECT_EQ(written.find("\"hostname\" \"host\""), std::string::npos);
  EXPECT_NE(written.find("\"client IP\" \"host\" 1 0"), std::string::npos);
  // Both halves in one search: the field being compared is renamed, while the "size" after
  // set_field stays.
  EXPECT_NE(written.find("field \"server-to-client bytes\" greater_than value 100 set_field size "),
            std::string::npos);

  // The upgraded file must itself be a readable profile that keeps the new names.
  profile_run again;
  ASSERT_TRUE(again.read("w3c")) << again.error_text();
  EXPECT_GE(find_log_field(again.ctx.get(), "client IP"), 0);

  // Taken before the read, so the comparison at the end shows that a profile needing no upgrade is
  // left as it was, byte for byte.
  std::string before = d.read("Configs/apache");
  profile_run other;
  ASSERT_TRUE(other.read("apache")) << other.error_text();
  EXPECT_GE(find_log_field(other.ctx.get(), "hostname"), 0);
  EXPECT_EQ(d.read("Configs/apache"), before);
}
