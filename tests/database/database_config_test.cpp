/*
 * Checks how a database's own "config" and "info" files are written and read back, and how the
 * hits directory of a group is named. Each test starts a fresh database_test_run, whose context,
 * config and run hold the state that the readers and writers share. A test puts a file in the
 * database folder or has the writer make it, runs the reader, then compares the settings, fields
 * and groups that result. Failures are recorded in the context, so has_error is checked before
 * results are relied on.
 */
#include "database/database_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/post_config_copy.h"
#include "core/file_utilities.h"
#include "database_test_support.h"

namespace {

// Reads in binary so that the line ends compared are the bytes on disk. A file that cannot be
// opened gives an empty string, not an error.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(DbConfig, ConfigKeepsTheStructureAndReappliesIt) {
  database_test_run t;
  t.profile("count_visitors false crg page hostname xref_group_end xref_groups_end");
  write_database_config(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string written = file_text(t.path("config"));
  // The leading newline anchors the match to a whole line, so "cv" inside another word cannot
  // satisfy it.
  EXPECT_NE(written.find("\ncv f \n"), std::string::npos) << written;
  EXPECT_NE(written.find("lfi\n  standard\n"), std::string::npos) << written;
  EXPECT_NE(written.find("dfi\n  standard\n"), std::string::npos) << written;
  EXPECT_NE(written.find("crg\n  page hostname xref_group_end\n"), std::string::npos) << written;
  // A missing "dfi" would give npos, the largest value, and fail here; the presence of "crg" was
  // settled by the check above.
  EXPECT_LT(written.find("dfi\n"), written.find("crg\n"));
  EXPECT_EQ(written.find("page_frame_command"), std::string::npos);
  EXPECT_EQ(written.find("lfi\n", written.find("lfi\n") + 1), std::string::npos);  // one log field section

  // The profile says otherwise now; opening the database restores its own.
  t.profile("count_visitors true dfi standard page 0 0 f collapsed field_end");
  // Proves the profile really switched the option on, so the false expected after the read can
  // come only from the file.
  ASSERT_TRUE(t.config->count_visitors);
  read_database_config(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_FALSE(t.config->count_visitors);
  EXPECT_EQ(database_field_count(t.run.get()), int32_t(test_field_count));
  EXPECT_EQ(t.run->database->xref_groups[0]->fields, (std::vector<int32_t>{f_page, f_host}));
  EXPECT_NE(t.run->database->config_file_time, 0u);
}

TEST(DbConfig, OnlyStructuralOptionsAreTakenFromConfig) {
  database_test_run t;
  std::ostringstream* console = t.capture_console();
  // The names of the refused options are looked for in the console output below, so warnings have
  // to be printed there.
  t.config->verbose |= console_warnings;
  write_text_file(t.ctx.get(), t.path("config").c_str(),
                  "page_frame_command \"rm -rf /\"\n"
                  "ch false\n"
                  "view_info standard view_end\n"
                  "dfi standard page 0 0 f collapsed hostname 0 0 f collapsed field_end\n"
                  "database_directory /elsewhere\n"
                  "cb false\n");
  // The value is taken before the read, so the test does not depend on what the default is.
  std::string frame_before = get_option_string(t.ctx.get(), "page_frame_command", 0).str();
  read_database_config(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(get_option_string(t.ctx.get(), "page_frame_command", 0).str(), frame_before);
  EXPECT_NE(get_option_string(t.ctx.get(), "database_directory", 0).str(), "/elsewhere");
  EXPECT_FALSE(t.config->count_hits);
  // "cb false" is the last statement, after the refused ones: it takes effect only if the reader
  // steps over their values and goes on.
  EXPECT_FALSE(t.config->count_bandwidth);
  EXPECT_EQ(database_field_count(t.run.get()), 2);
  std::string warnings = database_test_run::console_text(console);
  EXPECT_NE(warnings.find("\"page_frame_command\""), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("\"database_directory\""), std::string::npos) << warnings;

  // An unknown statement ends the reading: its tokens cannot be told apart.
  write_text_file(t.ctx.get(), t.path("config").c_str(), "ch true\nno_such_option 1\ncb true\n");
  read_database_config(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_TRUE(t.config->count_hits);
  // Still false from the first read: "ch true" before the unknown statement was applied, "cb true"
  // after it was not.
  EXPECT_FALSE(t.config->count_bandwidth);
}

TEST(DbConfig, Version5ConfigurationIsConvertedAsItsProfileWouldBe) {
  database_test_run t;
  t.profile("lfi standard field_end dfi standard field_end");
  // The numbers in this form start at 1 and decide the order, not the lines: "dfi 2 page" comes
  // first, yet hostname becomes field 0 and page field 1, and "crg 1,2" becomes the group {0, 1}.
  write_text_file(t.ctx.get(), t.path("config").c_str(),
                  "cv t\n"
                  "lfi 1 hostname host x 1 0 . false false x x collapsed x\n"
                  "lfi 2 page page x 2 0 /? true true x x collapsed x\n"
                  "dfi 2 page extended2 0 9 t false\n"
                  "dfi 1 hostname extended2 0 2 t false\n"
                  "crg 1,2\n");
  read_database_config(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  ASSERT_EQ(database_field_count(t.run.get()), 2);
  EXPECT_EQ(database_field_name(t.ctx.get(), 0).str(), "hostname");
  EXPECT_EQ(t.run->database_field_indices[special_db_host], 0);
  EXPECT_EQ(t.run->database_field_indices[special_db_page], 1);
  EXPECT_EQ(t.run->database->xref_groups[0]->fields, (std::vector<int32_t>{0, 1}));
  // The "cv t" of the file does not carry over.
  EXPECT_FALSE(t.config->count_visitors);
  EXPECT_FALSE(t.config->format_conversion_pending);
  // The items are set up with the host's compact form.
  ASSERT_TRUE(t.run->database->open);
  EXPECT_TRUE(t.table(0).stored_form);
  // Adding returns the item's number, and reading the text by that number must give back the
  // address although the table keeps a stored form.
  EXPECT_EQ(t.text(0, t.add(0, "10.1.2.3")), "10.1.2.3");
}

TEST(DbConfig, InfoKeepsTheProcessedFileNames) {
  database_test_run t;
  write_database_info(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // An empty list still writes its statement, with an empty quoted value.
  EXPECT_EQ(file_text(t.path("info")), "processed_filenames \"\"\n");

  // Quotes, spaces and percent signs must survive the round trip; "%41" is there because undoing
  // percent escapes on unescaped text would turn it into "A".
  const char* names = "/logs/a \"quoted\" 100%41 & 5% #1&123";
  t.run->database->processed_filenames = names;
  write_database_info(t.ctx.get());
  // Cleared in memory, so the names compared below must come from the file.
  t.run->database->processed_filenames = "";
  read_database_info(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text() << file_text(t.path("info"));
  EXPECT_EQ(t.run->database->processed_filenames.str(), names);
}

TEST(DbConfig, MissingFilesAreNoError) {
  database_test_run t;
  read_database_config(t.ctx.get());
  read_database_info(t.ctx.get());
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // With the folder gone the file cannot be created, so the write fails with error 2, which the
  // second parameter reports as number and text.
  std::filesystem::remove_all(t.path(""));
  write_database_info(t.ctx.get());
  EXPECT_EQ(t.error_text(), "{ERROR_WRITE_FILE_MSG}");
  EXPECT_EQ(t.param(2), "2 (No such file or directory)");
}

TEST(DbConfig, HitsDirectoriesKeepTheLayoutTheDatabaseHas) {
  {
    database_test_run t;
    EXPECT_EQ(std::string(xref_group_hits_directory(t.ctx.get(), 1)), t.path("hits_xrefgroup1"));
    // The directory appears only after the first call, and the names stay as they were: the layout
    // is settled once per run, not looked up at each call.
    std::filesystem::create_directory(t.folder.path + "/db/hits_by_date_time");
    EXPECT_EQ(std::string(xref_group_hits_directory(t.ctx.get(), 0)), t.path("hits_xrefgroup0"));
  }
  database_test_run t;
  // Here the directory exists before the first call, which selects the other naming: group 0 has
  // no suffix, group 1 ends in "_grp_1".
  std::filesystem::create_directory(t.folder.path + "/db/hits_by_date_time");
  EXPECT_EQ(std::string(xref_group_hits_directory(t.ctx.get(), 0)), t.path("hits_by_date_time"));
  EXPECT_EQ(std::string(xref_group_hits_directory(t.ctx.get(), 1)), t.path("hits_by_date_time_grp_1"));
}

// A database's group N counts in its hits directory N: every line of its
// own configuration is a group, a repeated line too (databases of earlier
// releases were written so), while a profile drops a repeated line.
TEST(DbConfig, EveryGroupLineOfTheDatabaseKeepsItsNumber) {
  database_test_run t;
  const std::string group_lines =
      "  date/time hostname xref_group_end\n"
      "  date/time page xref_group_end\n"
      "  date/time hostname xref_group_end\n"
      "  date/time \"server response\" xref_group_end\n";
  const std::string lines = "crg\n" + group_lines + "xref_groups_end\n";
  write_text_file(t.ctx.get(), t.path("config").c_str(), lines.c_str());
  read_database_config(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<std::vector<int32_t>> expected = {
      {f_date_time, f_host}, {f_date_time, f_page}, {f_date_time, f_host}, {f_date_time, f_response}};
  const auto& groups = t.run->database->xref_groups;
  // More groups than the four listed are accepted, but fewer would make the indexing below run
  // past the end.
  ASSERT_GE(groups.size(), expected.size());
  for (size_t g = 0; g < expected.size(); ++g) EXPECT_EQ(groups[g]->fields, expected[g]) << g;
  write_database_config(t.ctx.get());
  // Writing must keep the repeated line and the order too, or the groups after it would change
  // number at the next read.
  EXPECT_NE(file_text(t.path("config")).find("crg\n" + group_lines), std::string::npos) << file_text(t.path("config"));

  t.profile(lines);
  // The same lines as a profile: the second "date/time hostname" is dropped, so "server response"
  // moves from group 3 to group 2.
  EXPECT_EQ(t.run->database->xref_groups[2]->fields, (std::vector<int32_t>{f_date_time, f_response}));
}
