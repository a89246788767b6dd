// Text from outside (a web request, a log's lines, a file's name, the names
// in a profile) reaches messages and pages as it was written: a "{name}" in
// it is never expanded as a message key or an option value. Each case runs
// the program as a user or a web server does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "core/md5.h"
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

// The demo profile under another config_name, reading log.
std::string renamed_demo_profile(const std::string& name, const std::string& log) {
  std::string profile = combined_demo_profile(log);
  return "config_name \"" + name + "\"\n" + profile.substr(profile.find('\n') + 1);
}

struct outside_text_data {
  outside_text_data() {
    path = folder.path + "/data/";
    std::filesystem::create_directories(path + "Configs");
    std::filesystem::create_directories(path + "stats");
    write("AdminPassword", md5_hex_sstring(sstring("secret")).str());
    write("DefaultConfig", "trusted_hosts \"" + trusted_hosts + "\"\nstatistics_server_directory \"" + path +
                               "stats\"\n");
    write("access.log", "# note {trusted_hosts}\n" + log_line);
    write("w3c.log",
          "#Fields: date time cs-uri-stem x-{trusted_hosts}\n"
          "2025-10-10 13:55:36 /index.html v\n");
    write("Configs/demo", combined_demo_profile(path + "access.log"));
    write("Configs/w3c", "config_name w3c\nlog_source_url \"" + path + "w3c.log\"\n" + w3c_profile);
    // A log file's name, a profile's name and a filter's type as anyone may
    // write them.
    write("access[x]{trusted_hosts}.log", log_line);
    write("Configs/named", renamed_demo_profile("named", path + "access[x]{trusted_hosts}.log"));
    write("Configs/braced", renamed_demo_profile("{trusted_hosts}", path + "access.log"));
    std::string filtered = renamed_demo_profile("filtered", path + "access.log");
    filtered.replace(filtered.find("do_b none"), 4, "\"{trusted_hosts}\"");
    write("Configs/filtered", filtered);
    // The agent field under a name with braces, in the log and the database.
    std::string fields = renamed_demo_profile("fields", path + "access.log");
    fields.replace(fields.find("  agent agent"), 7, "  \"a{trusted_hosts}\"");
    fields.replace(fields.find("  field_end\ncross"), 0, "  \"a{trusted_hosts}\" 0 2 false collapsed\n");
    write("Configs/fields", fields);
    std::string output;
    built = run_program_in(path, "", "-laid " + path + " -rfcf demo -cm create_database -v 0", output) == 0 &&
            run_program_in(path, "", "-laid " + path + " -rfcf braced -cm create_database -v 0", output) == 0 &&
            run_program_in(path, "", "-laid " + path + " -rfcf fields -cm create_database -v 0", output) == 0;
    build_output = output;
    // As a build that was killed leaves it.
    write("Databases/{trusted_hosts}/build_incomplete", "");
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path + name, std::ios::binary) << text;
  }
  // The output of a CGI run that posts body as a form.
  std::string post(const std::string& environment, const std::string& body) const {
    write("form.txt", body);
    return command_output("cd " + path + " && VADUDERURIRINFODIR=" + path + " REMOTE_ADDR=127.0.0.1 " + environment +
                          " REQUEST_METHOD=POST CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=" +
                          std::to_string(body.size()) + " QUERY_STRING= " + VARNELT_BINARY + " < form.txt 2>&1");
  }

  const std::string log_line =
      "10.0.0.1 - - [10/Oct/2025:13:55:36 +0000] \"GET /index.html HTTP/1.1\" 200 2326 \"-\" \"a\"\n";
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
  // The administrator's login, for the rows that post a form.
  std::string login =
      data.post("", "cgionly_authentication_username=default_admin&cgionly_authentication_password=secret");
  std::smatch token, form_token;
  ASSERT_TRUE(std::regex_search(login, token, std::regex("authtoken=([0-9a-f]+)"))) << login;
  ASSERT_TRUE(std::regex_search(login, form_token, std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]+)\"")));
  const std::string administrator = "HTTP_COOKIE='authusername=default_admin; authtoken=" + token[1].str() + "'";
  const std::string form = "cgionly_form_token=" + form_token[1].str();
  struct outside_case {
    const char* what;
    std::string environment;
    std::string arguments;
    std::string shown;
    // Where it is shown: the run's output, or this file of the data directory.
    const char* file = nullptr;
    // A form posted by the administrator instead of the run above.
    std::string body = {};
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
      {"a log file's name", "", "-laid " + data.path + " -rfcf named -cm create_database -v l",
       "Reading log file: " + data.path + "access[x]{trusted_hosts}.log"},
      // The summary of the build in the TaskLog, where "[x]" was taken for a
      // link to the documentation.
      {"a log file's name in the TaskLog", "", "-laid " + data.path + " -rfcf named -cm create_database -v 0",
       "from Log file(s) at " + data.path + "access[x]", "TaskLog"},
      {"a field named for print_subitems", "", "-laid " + data.path + " -rfcf demo -ps true '{trusted_hosts}'",
       "Unknown database field \"{trusted_hosts}\" in print_subitems"},
      {"a filter's type in the profile", "", "-laid " + data.path + " -rfcf filtered -cm create_database",
       "Unknown filter type \"{trusted_hosts}\""},
      {"a profile's name in a refusal", cgi + "QUERY_STRING='rfcf+braced+cm+ud'", "",
       "You do not have permission to use the {trusted_hosts} configuration"},
      {"a profile's name in a database message", "", "-laid " + data.path + " -rfcf braced -cm update_database",
       "The database for the configuration {trusted_hosts} was left incomplete"},
      // The sixth database field; the title bar expanded the title a
      // second time.
      {"a field's name in the filter editor's title bar", administrator, "",
       "<b>Edit filters for the a{trusted_hosts} field</b>", nullptr,
       "rfcf=fields&cm=ud&" + form + "&cgionly_editFilters=true&cgionly_editFilters_dbfieldnum=5"},
  };
  for (const outside_case& c : cases) {
    std::string output;
    if (c.body.empty()) {
      run_program_in(data.path, c.environment, c.arguments, output);
    } else {
      output = data.post(c.environment, c.body);
    }
    if (c.file) {
      std::ifstream in(data.path + c.file, std::ios::binary);
      output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(output.find(c.shown), std::string::npos) << c.what << "\n" << output;
    EXPECT_EQ(output.find(".leaked.example"), std::string::npos) << c.what << "\n" << output;
  }
}
