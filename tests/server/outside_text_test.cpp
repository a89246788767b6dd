// Text from outside (a web request, a log's lines) reaches messages and
// pages as it was written: a "{name}" in it is never expanded as a message
// key or an option value. Each case runs the program as a user or a web
// server does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "database/program_build_support.h"
#include "program_run_support.h"

namespace {

// The value every expanded "{trusted_hosts}" would show.
const std::string trusted_hosts = ".leaked.example 10.9.8.7";

// A W3C log read with the fields its own header line names.
const char* const w3c_profile =
    "log_file_format \"W3C Log Format (Generic)\"\n"
    "log_date_format auto log_time_format auto\n"
    "log_field_info standard\n"
    "  date date 1 0 / true false false collapsed\n"
    "  time time 2 0 : true false true collapsed\n"
    "  cs-uri-stem page 3 0 /? true true false collapsed\n"
    "  field_end\n"
    "database_field_info standard\n"
    "  date/time 0 3 false collapsed\n"
    "  cs-uri-stem 0 9 false collapsed\n"
    "  field_end\n"
    "count_hits true count_page_views false count_bandwidth false count_visitors false\n";

struct outside_text_data {
  outside_text_data() {
    path = folder.path + "/data/";
    std::filesystem::create_directories(path + "Configs");
    std::filesystem::create_directories(path + "stats");
    write("AdminPassword", std::string(32, 'a'));
    write("DefaultConfig", "trusted_hosts \"" + trusted_hosts + "\"\nstatistics_server_directory \"" + path +
                               "stats\"\n");
    write("access.log",
          "# note {trusted_hosts}\n"
          "10.0.0.1 - - [10/Oct/2025:13:55:36 +0000] \"GET /index.html HTTP/1.1\" 200 2326 \"-\" \"a\"\n");
    write("w3c.log",
          "#Fields: date time cs-uri-stem x-{trusted_hosts}\n"
          "2025-10-10 13:55:36 /index.html v\n");
    write("Configs/demo", combined_demo_profile(path + "access.log"));
    write("Configs/w3c", "config_name w3c\nlog_source_url \"" + path + "w3c.log\"\n" + w3c_profile);
    std::string output;
    built = run_program_in(path, "", "-laid " + path + " -rfcf demo -cm create_database -v 0", output) == 0;
    build_output = output;
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path + name, std::ios::binary) << text;
  }

  scratch_folder folder;
  std::string path;
  bool built = false;
  std::string build_output;
};

}  // namespace

TEST(OutsideText, IsShownAsWrittenInMessagesAndPages) {
  outside_text_data data;
  ASSERT_TRUE(data.built) << data.build_output;
  const std::string cgi = "VADUDERURIRINFODIR=" + data.path + " REMOTE_ADDR=192.0.2.50 ";
  struct outside_case {
    const char* what;
    std::string environment;
    std::string arguments;
    std::string shown;
  };
  const outside_case cases[] = {
      {"a CGI request's CONTENT_LENGTH", cgi + "QUERY_STRING= CONTENT_LENGTH='{trusted_hosts}'", "",
       "CONTENT_LENGTH &quot;{trusted_hosts}&quot; is not a number"},
      {"a comment line of the log", "", "-laid " + data.path + " -rfcf demo -cm create_database -v egbl",
       "Skipping comment line: # note {trusted_hosts}"},
      // A name from the log's header keeps its text, less what would make a
      // template of it.
      {"a column of the log's header line", "", "-laid " + data.path + " -rfcf w3c -cm create_database -v egbp",
       "Setting log field x-trusted_hosts at index 4"},
      {"a profile named by the query", cgi + "QUERY_STRING='rfcf+{trusted_hosts}+cm+vs'", "",
       "Configuration file {trusted_hosts} does not exist"},
      {"a date of the query's filter", cgi + "QUERY_STRING='rfcf+demo+cm+vs+filters+%22daterange:{trusted_hosts}-x%22'",
       "", "Invalid date &quot;{trusted_hosts}&quot; in daterange filter"},
  };
  for (const outside_case& c : cases) {
    std::string output;
    run_program_in(data.path, c.environment, c.arguments, output);
    EXPECT_NE(output.find(c.shown), std::string::npos) << c.what << "\n" << output;
    EXPECT_EQ(output.find(".leaked.example"), std::string::npos) << c.what << "\n" << output;
  }
}
