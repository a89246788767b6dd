// Opening a profile's database for a run.
#include "server/do_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "config/post_config_copy.h"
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
