// Opening a profile's database for a run.
#include "server/do_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "config/post_config_copy.h"
#include "database/program_build_support.h"
#include "server_test_support.h"

namespace {

struct database_run : server_run {
  explicit database_run(const std::string& options) {
    EXPECT_TRUE(execute(options, source_internal)) << error_text();
    copy_options_to_config_struct(ctx.get());
  }
};

}  // namespace

TEST(DatabaseOpen, AProfileWithoutDatabaseFieldsIsRefusedBeforeAnythingIsCreated) {
  for (const char* action : {"create_database", "update_database"}) {
    database_run r(std::string("cn demo v e cm ") + action);
    connect_to_database(r.ctx.get());
    EXPECT_EQ(r.error_text(), "{ERROR_NO_DATABASE_FIELDS}");
    EXPECT_FALSE(r.data.exists("Databases")) << action;
  }
}

TEST(DatabaseOpen, TheConnectingLineFollowsVerboseLetterI) {
  struct verbose_case {
    const char* letters;
    const char* line;  // a regular expression; empty: nothing is written
  };
  const verbose_case cases[] = {
      {"e", ""},
      {"ei", "Connecting to database: .*/Databases/demo/\n"},
      {"eio", R"(\[\d\d/[A-Z][a-z]{2}/\d{4} \d\d:\d\d:\d\d\]: Connecting to database: .*/Databases/demo/\n)"},
  };
  for (const verbose_case& c : cases) {
    database_run r(std::string("cn demo cm create_database v ") + c.letters);
    std::string output = captured_stdout([&] { connect_to_database(r.ctx.get()); });
    EXPECT_TRUE(std::regex_match(output, std::regex(c.line))) << c.letters << ": " << output;
  }
}

TEST(DatabaseOpen, AProfileThatNamesNoDatabaseIsRefused) {
  database_run r("cn \"\" cm create_database");
  connect_to_database(r.ctx.get());
  EXPECT_EQ(r.error_text(), "{ERROR_NO_DATABASE_DIRECTORY}");
  EXPECT_FALSE(r.data.exists("Databases"));
}

// Through the program: what cannot open a database is refused before the
// database's folders are made, and a profile whose database was never built
// says so, whatever the action that would read it.
TEST(DatabaseOpenProgram, RefusalsComeBeforeAnyFolderIsMade) {
  build_data data;
  std::ofstream(data.log()) << generated_log(50, 0, 50);
  std::ofstream(data.file("Configs/bare")) << "config_name bare\nlog_source_url \"" + data.log() + "\"\n";
  std::string output;
  for (const char* action : {"create_database", "update_database"}) {
    EXPECT_EQ(data.run(std::string("-rfcf bare -cm ") + action, &output), 255) << output;
    EXPECT_NE(output.find("The configuration has no database fields"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(data.file("Databases"))) << action;
  }

  // Nothing built: every reading action answers so and makes nothing; a
  // "config" alone, which an older run left by opening it, is no database.
  for (bool config_alone : {false, true}) {
    if (config_alone) {
      std::filesystem::create_directories(data.database());
      std::ofstream(data.database() + "/config") << "ch true\n";
    }
    for (const char* arguments : {"-gh t", "-cm export_view_table", "-cm generate_html_files", "-cm svbe"}) {
      EXPECT_EQ(data.run(std::string("-rfcf demo ") + arguments, &output), 255) << arguments;
      EXPECT_NE(output.find("The configuration demo has no database yet; build it with the action create_database"),
                std::string::npos)
          << arguments << "\n"
          << output;
      EXPECT_EQ(std::filesystem::exists(data.file("Databases")), config_alone) << arguments;
    }
  }

  // A plain file where the database goes is named, and stays as it was.
  std::filesystem::remove_all(data.file("Databases"));
  std::filesystem::create_directories(data.file("Databases"));
  std::ofstream(data.database()) << "not a database";
  const std::string shown = data.database() + "/ is a file, not a directory";
  struct file_case {
    const char* arguments;
    std::string message;
  } cases[] = {
      {"-cm create_database", "Unable to create the database: " + shown + ".  Move or delete the file and try again."},
      {"-cm update_database", "Unable to create the database: " + shown},
      {"-gh t", "Unable to open the database: " + shown},
  };
  for (const file_case& c : cases) {
    EXPECT_EQ(data.run(std::string("-rfcf demo ") + c.arguments, &output), 255) << c.arguments;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.arguments << "\n" << output;
    EXPECT_EQ(read_whole_file(data.database()), "not a database") << c.arguments;
  }
}


// Viewing a profile whose database was never built builds it first, as a
// view from the browser does; a view whose build fails leaves no database
// folder and names only what the user made.
TEST(DatabaseOpenProgram, AViewBuildsTheDatabaseItFindsMissing) {
  build_data data;
  std::string output;
  EXPECT_EQ(data.run("-rfcf demo -cm vs", &output), 255) << output;
  EXPECT_NE(output.find("The log file " + data.log() + " does not exist"), std::string::npos) << output;
  EXPECT_EQ(output.find("__su"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(data.database())) << output;

  std::ofstream(data.log()) << generated_log(50, 0, 50);
  EXPECT_EQ(data.run("-rfcf demo -cm vs", &output), 0) << output;
  EXPECT_EQ(output.find("__su"), std::string::npos) << output;
  ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
  EXPECT_EQ(reported(output, "Hits"), 50u) << output;
}
