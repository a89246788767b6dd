// The command line and query as option text: the word list, the command-line
// layers, query words and prefixes, and form fields.
#include "server/command_line_config.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/profile_test_support.h"
#include "core/config_struct.h"
#include "program_run_support.h"

namespace {

struct argument_run : configured_run {
  explicit argument_run(std::vector<std::string> words) : storage(std::move(words)) {
    for (std::string& word : storage) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    run->argument_count = static_cast<int32_t>(storage.size());
    run->argument_values = pointers.data();
  }
  std::vector<std::string> words() {
    std::vector<std::string> result;
    for (const sstring& word : split_command_line_words(ctx.get())) result.push_back(word.str());
    return result;
  }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// A web request for the query in a data directory with an administrator
// password, through the built-in server.
struct query_run : argument_run {
  query_run(const data_directory& d, const std::string& query) : argument_run({"varnelt"}) {
    run->cgi_mode = true;
    run->server_relative_paths = true;
    run->info_directory_located = true;
    run->request_query_string = sstring(query);
    d.write("AdminPassword", "0123456789abcdef0123456789abcdef");
  }
  bool read() {
    read_command_line_config(ctx.get());
    return !has_error(ctx.get());
  }
};

}  // namespace

TEST(CommandLine, ArgumentsBecomeWords) {
  argument_run r({"/opt/varnelt", "a+b", "two words", "c:\\logs\\*", "it's", "x#y", "+"});
  EXPECT_EQ(r.words(), (std::vector<std::string>{"/opt/varnelt", "a", "b", "two%20words", "c:%5clogs*", "it%27s",
                                                 "x%23y", "", ""}));
  argument_run query({"varnelt"});
  query.run->request_query_string = "view+mysite";
  EXPECT_EQ(query.words(), (std::vector<std::string>{"varnelt", "view", "mysite"}));
}

TEST(CommandLine, TheCommandLineIsOptionTextAroundThePreferences) {
  data_directory d;
  environment_setting variable("VADUDERURIRINFODIR", d.folder.path.c_str());
  d.write("Configs/my site", "log_date_format y/m/d entry_name \"from profile\"\n");
  d.write("DefaultConfig", "web_server_port 8300 entry_name \"from preferences\"\n");
  argument_run r({"varnelt", "-cm", "update_database", "-rfcf", "my site", "-en", "it's \"quoted\""});
  read_command_line_config(r.ctx.get());
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(r.text_option("configuration_mode"), "update_database");
  EXPECT_EQ(r.text_option("log_date_format"), "y/m/d");
  EXPECT_EQ(r.text_option("entry_name"), "it's \"quoted\"");
  EXPECT_EQ(r.int_option("web_server_port"), 8300);
  EXPECT_EQ(r.config->configuration_mode, "update_database");
}

TEST(CommandLine, QueryPrefixesEditTheReportPageAndNeverReachTheOptions) {
  data_directory d;
  query_run r(d, "maxrows:50+cgionly_changesort:sort:3:1+cgionly_hideviewelement_graph+ntd+a%23b+addtoesp:/x/");
  ASSERT_TRUE(r.read()) << r.error_text();
  EXPECT_EQ(r.run->maximum_table_rows, 50);
  EXPECT_EQ(r.run->sort_change_name, "sort");
  EXPECT_EQ(r.run->sort_change_values[0], 3);
  EXPECT_EQ(r.run->sort_change_values[1], 1);
  EXPECT_EQ(r.run->view_element_to_hide, "graph");
  EXPECT_EQ(r.run->query_option_text, "ntd a#b ");
  EXPECT_EQ(r.text_option("number_thousands_divider"), "a#b");
  EXPECT_EQ(r.text_option("expanded_session_paths"), "/x/");
  EXPECT_TRUE(d.exists("DefaultConfig"));

  // A row count that is not a whole number from 1 to 2^31-1 keeps the
  // subviews' own limits.
  for (const char* rows : {"maxrows:-5", "maxrows:0", "maxrows:12x", "maxrows:2147483648", "maxrows:"}) {
    query_run odd(d, rows);
    ASSERT_TRUE(odd.read()) << rows << ": " << odd.error_text();
    EXPECT_EQ(odd.run->maximum_table_rows, 0) << rows;
  }

  query_run removal(d, "esp+%22/a/+/b/%22+removefromesp:/a/");
  ASSERT_TRUE(removal.read()) << removal.error_text();
  EXPECT_EQ(removal.text_option("expanded_session_paths"), " /b/");
}

TEST(CommandLine, QueryTextIsNeverTemplateExpanded) {
  data_directory d;
  for (const char* query : {"ntd+%257BCOMMAND_LINE_PASSWORD%257D", "ntd+%7Bcommand_line_password%7D",
                            "ntd+%25257Bcommand_line_password%25257D"}) {
    query_run r(d, query);
    ASSERT_TRUE(r.execute("clp secret-password", source_internal));
    ASSERT_TRUE(r.read()) << query << r.error_text();
    std::string value = r.text_option("number_thousands_divider");
    EXPECT_EQ(value.find("secret-password"), std::string::npos) << query;
    EXPECT_NE(value.find("{"), std::string::npos) << query << ": " << value;
  }
}

TEST(CommandLine, ViewAndStartPageWords) {
  data_directory d;
  d.write("Configs/mysite", "log_date_format y/m/d\n");
  query_run empty(d, "view+");
  EXPECT_FALSE(empty.read());
  EXPECT_EQ(empty.error_text(), "{ERROR_MUST_SPECIFY_CONFIG_ON_VIEW}");

  query_run view(d, "view+mysite+Overview");
  ASSERT_TRUE(view.read()) << view.error_text();
  EXPECT_EQ(view.config->configuration_mode, "vs");
  EXPECT_EQ(view.run->requested_item, "Overview");

  // Each start page ends the request once written.
  for (const char* query : {"", "user", "menu", "admin", "logout", "open", "browse"}) {
    query_run page(d, query);
    EXPECT_FALSE(page.read()) << query;
    EXPECT_TRUE(is_no_error_exit(page.ctx.get())) << query << ": " << page.error_text();
  }
  // A profile's menu is the administrator's: anyone else gets the login page.
  query_run open(d, "open+mysite");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(open.read());
  std::string login = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(is_no_error_exit(open.ctx.get())) << open.error_text();
  EXPECT_NE(login.find("name=\"cgionly_authentication_password\""), std::string::npos) << login;
  EXPECT_EQ(login.find("menuForm"), std::string::npos);
  query_run help(d, "ho+log_filters");
  EXPECT_FALSE(help.read());
  EXPECT_EQ(help.config->help_on, "log_filters");
}

TEST(CommandLine, FormFieldsBecomeStatementsAndPartsJoinInOrder) {
  configured_run r;
  thread_struct* ctx = r.ctx.get();
  for (const char* part : {"1", "2", "3"}) {
    convert_form_field_to_command(ctx, std::string("abc_") + part + "_of_3", part);
    ASSERT_FALSE(has_error(ctx)) << r.error_text();
  }
  convert_form_field_to_command(ctx, "lf-3", "a+b");
  convert_form_field_to_command(ctx, "ph", "it's #1 \"best\"");
  convert_form_field_to_command(ctx, "en", "");
  EXPECT_EQ(r.run->pending_option_text, "abc  1 2 3 lf 3 a b ph \"it's %231 %22best%22\" en \"\" ");

  configured_run early;
  convert_form_field_to_command(early.ctx.get(), "abc_2_of_3", "2");
  EXPECT_EQ(early.error_text(), "{ERROR_OUT_OF_SEQUENCE}");
  EXPECT_EQ(early.param(1), "abc_2_of_32");

  configured_run mixed;
  convert_form_field_to_command(mixed.ctx.get(), "abc_1_of_2", "1");
  convert_form_field_to_command(mixed.ctx.get(), "xyz_2_of_2", "2");
  EXPECT_EQ(mixed.error_text(), "{ERROR_UNEXPECTED_VALUE_CGI}");
}

TEST(CommandLine, TheProgramReadsTheProfileAndRefusesAnUnknownMode) {
  scratch_folder data;
  scratch_folder preferences;
  mkdir((data.path + "/Configs").c_str(), 0755);
  std::ofstream(data.path + "/Configs/demo") << "log_date_format dd/mmm/yyyy\n";
  std::string environment = "VADUDERURIRINFODIR=" + preferences.path;

  std::string output;
  EXPECT_EQ(run_program(environment, "-laid " + data.path + " -rfcf demo -cm nosuchmode", output), 255);
  EXPECT_NE(output.find("Unknown configuration mode: nosuchmode"), std::string::npos) << output;

  output.clear();
  EXPECT_EQ(run_program(environment, "-laid " + data.path + " -rfcf nosuch", output), 255);
  EXPECT_NE(output.find("Configuration file nosuch does not exist"), std::string::npos) << output;

  // A profile that sets a refused mode itself is read before the refusal.
  std::ofstream(data.path + "/Configs/demo") << "cm from_profile\n";
  output.clear();
  EXPECT_EQ(run_program(environment, "-laid " + data.path + " -rfcf demo", output), 255);
  EXPECT_NE(output.find("Unknown configuration mode: from_profile"), std::string::npos) << output;
}

// What comes from outside is shown as written, never expanded as a message
// key; a quote left open is reported where it opened.
TEST(CommandLine, MessagesShowOutsideTextAsWrittenAndTheLineOfAnOpenQuote) {
  scratch_folder data;
  std::string output;
  EXPECT_EQ(run_program("", "-laid " + data.path + " '-ab{c' x", output), 255);
  EXPECT_NE(output.find("Unknown configuration command \"-ab{c\""), std::string::npos) << output;
  output.clear();
  EXPECT_EQ(run_program("", "-laid " + data.path + " '-ab{PRODUCT_NAME}c' x", output), 255);
  EXPECT_NE(output.find("\"-ab{PRODUCT_NAME}c\""), std::string::npos) << output;

  mkdir((data.path + "/Configs").c_str(), 0755);
  std::ofstream(data.path + "/Configs/demo") << "config_name demo\nverbose egb\n"
                                                "log_source_url \"/var/log/access.log\n"
                                                "log_file_format \"Common Access Log Format\"\n"
                                                "config_name \"demo\"\n";
  output.clear();
  EXPECT_EQ(run_program("", "-laid " + data.path + " -rfcf demo", output), 255);
  EXPECT_NE(output.find("Unterminated quote in demo at line 3"), std::string::npos) << output;
}

// A data directory named on the command line is made when missing and gets
// the language modules written out, as every data directory does.
TEST(CommandLine, ANewDataDirectoryGetsItsLanguageModules) {
  scratch_folder parent;
  std::string fresh = parent.path + "/fresh";
  std::string output;
  EXPECT_EQ(run_program("", "-laid " + fresh + " -gh t", output), 0) << output;
  EXPECT_TRUE(std::filesystem::exists(fresh + "/Languages/English-Messages-v6.5.11")) << output;
  EXPECT_TRUE(std::filesystem::exists(fresh + "/IPC")) << output;
}

// Options of the command line act on their run only: the preferences that a
// first run in a new data directory writes hold the built-in values, so that
// a host trusted for one run is not trusted for ever, and a help request
// does not turn every later command into that help.
TEST(CommandLine, AFirstRunWritesThePreferencesFromTheBuiltInValues) {
  scratch_folder parent;
  auto preferences = [&](const std::string& name) {
    std::ifstream in(parent.path + "/" + name + "/DefaultConfig", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::string output;
  run_program("", "-laid " + parent.path + "/plain -cm nosuch", output);
  const std::string built_in = preferences("plain");
  ASSERT_NE(built_in.find("trusted_hosts"), std::string::npos) << built_in;

  output.clear();
  run_program("", "-laid " + parent.path + "/trusting -th 1.2.3.4 -wsp 12345 -cm nosuch", output);
  EXPECT_EQ(preferences("trusting"), built_in);
  EXPECT_EQ(preferences("trusting").find("1.2.3.4"), std::string::npos);

  output.clear();
  EXPECT_EQ(run_program("", "-laid " + parent.path + "/helped -ho wsp", output), 0) << output;
  EXPECT_EQ(preferences("helped"), built_in);
  output.clear();
  EXPECT_EQ(run_program("", "-laid " + parent.path + "/helped -rfcf nosuch", output), 255);
  EXPECT_NE(output.find("Configuration file nosuch does not exist"), std::string::npos) << output;
}

// A relative data directory is taken from the program's folder, wherever the
// command is typed: a profile that is not there is named with the full path
// where it was looked for.
TEST(CommandLine, AMissingProfileIsNamedWithThePathWhereItWasLookedFor) {
  installed_program program;
  scratch_folder elsewhere;
  std::string output;
  EXPECT_EQ(run_program_in(elsewhere.path, "", "-laid data -rfcf demo", output,
                           program.file(installed_program::program)),
            255);
  std::string looked = std::filesystem::canonical(program.folder.path).string() + "/build/data/Configs/demo";
  EXPECT_NE(output.find("Configuration file demo does not exist (looked for " + looked + ")"), std::string::npos)
      << output;
}

// Profiles may hold passwords: the folder the program makes for them lets
// only its owner list or read them, whatever the umask.
TEST(CommandLine, TheProfileFolderIsMadeForItsOwnerOnly) {
  scratch_folder parent;
  std::string fresh = parent.path + "/fresh";
  std::string output;
  EXPECT_EQ(run_program("", "-laid " + fresh + " -wtcf first", output), 0) << output;
  struct stat status {};
  ASSERT_EQ(::stat((fresh + "/Configs").c_str(), &status), 0) << output;
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((fresh + "/Configs/first").c_str(), &status), 0) << output;
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}
