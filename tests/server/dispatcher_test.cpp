// The program from the command line: the help text, a refused action
// reported on the console, in the task log and in the IPC error log, the
// files every run keeps in the data directory, a database update whose
// log is missing, which fails cleanly under the database write lock, and
// runs that name their data directory and use no other.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform.h"
#include "server/actions.h"
#include "server_test_support.h"
#include "web_server_harness.h"

namespace {

// A data directory of its own for the program, named both by the
// environment and by "-laid", and a profile "demo" in it.
struct program_data {
  program_data() {
    std::filesystem::create_directories(folder.path + "/Configs");
    std::ofstream(folder.path + "/Configs/demo")
        << "config_name demo\nlog_date_format dd/mmm/yyyy\nlog_source_url \"" << folder.path << "/missing.log\"\n"
           "log_field_info standard page page 1 0 / true true false collapsed field_end\n"
           "database_field_info standard page 0 0 false collapsed field_end\n";
  }
  std::string environment() const { return "VADUDERURIRINFODIR=" + folder.path; }
  std::string laid() const { return "-laid " + folder.path + " "; }
  std::string file(const std::string& relative) const { return folder.path + "/" + relative; }
  std::string read(const std::string& relative) const { return read_whole_file(file(relative)); }
  std::vector<std::string> task_log() const {
    std::vector<std::string> lines;
    std::istringstream in(read("TaskLog"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  scratch_folder folder;
};

int run_in(const program_data& data, const std::string& arguments, std::string& output) {
  return run_program(data.environment(), data.laid() + arguments, output);
}

bool has_line(const std::vector<std::string>& lines, const std::string& pattern) {
  std::regex expression(pattern);
  for (const std::string& line : lines) {
    if (std::regex_search(line, expression)) return true;
  }
  return false;
}

}  // namespace

TEST(Dispatcher, HelpWordsPrintTheExpandedCommandLineHelp) {
  for (const char* word : {"--help", "-help", "--usage", "-usage", "-?", "/?"}) {
    program_data data;
    std::string output;
    EXPECT_EQ(run_program(data.environment(), std::string("'") + word + "'", output), 0) << word;
    EXPECT_EQ(output.rfind("Varnelt 6.5.11: server log analysis.\n", 0), 0u) << word << ": " << output;
    EXPECT_EQ(output.find('{'), std::string::npos) << output;
    // Escapes are decoded exactly once on the way to the console.
    EXPECT_NE(output.find("[options]"), std::string::npos) << output;
    EXPECT_NE(output.find("(a + inside one is written %2B)"), std::string::npos) << output;
  }
  // Beside a named data directory too, which it neither makes nor needs.
  program_data data;
  const std::string missing = data.folder.path + "/not-made";
  std::string output;
  EXPECT_EQ(run_program(data.environment(), "-laid '" + missing + "' --help", output), 0) << output;
  EXPECT_EQ(output.rfind("Varnelt 6.5.11: server log analysis.\n", 0), 0u) << output;
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// A run that names its data directory (-laid, here relative and without a
// final "/", or the environment) reads and writes nothing in another: not
// in the folder beside the program, whose preferences fail any run that
// reads them, nor in the current folder. The help text makes no folder.
TEST(Dispatcher, ARunThatNamesItsDataDirectoryUsesNoOther) {
  installed_program p;
  std::string output;
  EXPECT_EQ(p.run("", "--help", output), 0) << output;
  EXPECT_EQ(p.listing(), (std::vector<std::string>{"build", "build/varnelt"}));

  std::filesystem::create_directories(p.data_directory());
  std::ofstream(p.data_directory() + "DefaultConfig") << "not_an_option_anywhere 1\n";
  const std::vector<std::string> beside = p.listing("build");
  output.clear();
  // Relative to the program's folder, where the program works.
  EXPECT_EQ(p.run("", "-laid ../named -gh t", output), 0) << output;
  EXPECT_TRUE(std::filesystem::exists(p.file("named/DefaultConfig"))) << output;
  EXPECT_TRUE(std::filesystem::exists(p.file("named/Languages"))) << output;
  std::filesystem::create_directories(p.file("by-environment"));
  output.clear();
  EXPECT_EQ(p.run("VADUDERURIRINFODIR=" + p.file("by-environment"), "-gh t", output), 0) << output;
  EXPECT_TRUE(std::filesystem::exists(p.file("by-environment/DefaultConfig"))) << output;
  EXPECT_EQ(p.listing("build"), beside);

  // The server and the handler processes it starts.
  web_server_harness server(p.file(installed_program::program));
  ASSERT_TRUE(server.start()) << server.log();
  http_reply first = server.get("/");
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("password1"), std::string::npos) << first.body;
  server.stop();
  EXPECT_EQ(p.listing("build"), beside);
  std::vector<std::string> top;
  for (const std::string& path : p.listing()) {
    if (path.find('/') == std::string::npos) top.push_back(path);
  }
  EXPECT_EQ(top, (std::vector<std::string>{"build", "by-environment", "named"}));
}

TEST(Dispatcher, AnUnknownActionIsReportedOnTheConsoleInTheTaskLogAndInTheErrorsFile) {
  program_data data;
  std::string output;
  EXPECT_EQ(run_in(data, "-cm nosuchmode", output), 255);
  EXPECT_NE(output.find("Unknown configuration mode: nosuchmode -- the actions are create_database (cd), "), std::string::npos) << output;
  EXPECT_NE(output.find("    called from: src/server/dispatcher.cpp:"), std::string::npos) << output;
  std::vector<std::string> lines = data.task_log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(has_line(lines, "\tERROR\tnosuchmode\t")) << lines[0];
  std::string first = data.read("IPC/Errors");
  EXPECT_EQ(first.rfind("Unknown configuration mode: nosuchmode -- ", 0), 0u) << first;
  EXPECT_NE(first.find("called from: src/server/main.cpp:"), std::string::npos);

  output.clear();
  EXPECT_EQ(run_in(data, "-cm nosuchmode", output), 255);
  EXPECT_EQ(data.task_log().size(), 2u);
  EXPECT_EQ(data.read("IPC/Errors"), first + std::string(61, '-') + "\n\n\n" + first.substr(0, first.size()));

  // What every run keeps in the data directory, written before the action
  // was refused.
  EXPECT_EQ(data.read("EmergencySpace"), std::string(10000, '#'));
  EXPECT_EQ(data.read("IPC/Version"), "6.5.11\n\n");
  EXPECT_NE(data.read("IPC/CloseWindowMessage").find("close this window"), std::string::npos);
  EXPECT_EQ(data.read("IPC/CloseWindowTitle"), "Varnelt\n\n");
}

TEST(Dispatcher, RefusedSettingsOfTheCommandLine) {
  struct refusal {
    const char* arguments;
    const char* message;
  };
  const refusal cases[] = {
      {"-rfcf nosuch -cm ud", "Configuration file nosuch does not exist"},
      {"-v egbX", "Unknown verbose option: X valid options are egbwfpidDslamnNto"},
  };
  for (const refusal& c : cases) {
    program_data data;
    std::string output;
    EXPECT_EQ(run_in(data, c.arguments, output), 255) << c.arguments;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
}

TEST(Dispatcher, AnUpdateWhoseLogIsMissingFailsCleanlyUnderTheLock) {
  program_data data;
  std::string output;
  EXPECT_EQ(run_in(data, "-rfcf demo -cm ud", output), 255);
  EXPECT_NE(output.find("The log file " + data.file("missing.log") + " does not exist."), std::string::npos)
      << output;

  // Begun as an update; a profile without a database is created instead,
  // and the failure ends the task.
  std::vector<std::string> lines = data.task_log();
  ASSERT_EQ(lines.size(), 2u) << data.read("TaskLog");
  EXPECT_TRUE(has_line({lines[0]}, "\tBEGIN_TASK\tupdate_database\tdemo\t")) << lines[0];
  EXPECT_TRUE(has_line({lines[1]}, "\tERROR\tcreate_database\tdemo\t.*does not exist")) << lines[1];

  // The lock file was taken and is free again.
  int lock = open_lock_file(data.file("IPC/demo.wlock"));
  ASSERT_GE(lock, 0);
  EXPECT_TRUE(try_lock_file_byte(lock));
  close_lock_file(lock);
  // No database file was written.
  EXPECT_FALSE(std::filesystem::exists(data.file("Databases/demo/config")));
  EXPECT_FALSE(std::filesystem::exists(data.file("Databases/demo/seendata")));
}

TEST(Dispatcher, RunsOnOneProfileTakeTurnsUnderTheDatabaseLock) {
  program_data data;
  // Two runs started together, each holding the lock a while once it has it.
  auto hold_the_lock = [&] {
    setenv("VADUDERURIRINFODIR", data.folder.path.c_str(), 1);
    test_lock_hold_milliseconds = 700;
  };
  const std::vector<std::string> arguments = {"-laid", data.folder.path, "-rfcf", "demo", "-cm", "ud", "-v", "ei"};
  std::string log = data.file("both.txt");
  pid_t first = start_program_in_child(arguments, hold_the_lock, log);
  pid_t second = start_program_in_child(arguments, hold_the_lock, log);
  EXPECT_EQ(wait_for_child(first), 255);
  EXPECT_EQ(wait_for_child(second), 255);

  // Each run announces the lock when it has it, then connects and reports
  // its failure before it lets go: the spans never overlap.
  std::string sequence;
  std::istringstream in(read_whole_file(log));
  for (std::string line; std::getline(in, line);) {
    if (line.find("holding the database lock") != std::string::npos) sequence += 'L';
    if (line.find("Connecting to database:") != std::string::npos) sequence += 'C';
    if (line.find("does not exist.") != std::string::npos) sequence += 'E';
  }
  EXPECT_EQ(sequence, "LCELCE") << read_whole_file(log);
  std::vector<std::string> lines = data.task_log();
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_FALSE(has_line(lines, "\tEND_TASK\t"));
}

TEST(Dispatcher, HandlerWithoutItsRequestFailsAndBadCgiCallsGetAnErrorPage) {
  struct mode_case {
    const char* environment;
    const char* arguments;
    int exit_code;
    const char* message;
  };
  const mode_case cases[] = {
      // A handler without its request file.
      {"", "-handleHTTPRequest 12 -laid DATA", 255, "Unable to read file"},
      // A CGI call always answers with a page.
      {"QUERY_STRING=cm+nosuchmode HTTP_HOST=localhost.test", "", 0, "\r\n\r\n<!DOCTYPE HTML"},
      {"QUERY_STRING=cm+vs CONTENT_LENGTH=-1 REQUEST_METHOD=POST", "", 0, "CONTENT_LENGTH &quot;-1&quot;"},
  };
  for (const mode_case& c : cases) {
    program_data data;
    std::string arguments = std::regex_replace(std::string(c.arguments), std::regex("DATA"), data.folder.path);
    std::string output;
    EXPECT_EQ(run_program(data.environment() + " " + c.environment, arguments, output), c.exit_code) << arguments;
    EXPECT_NE(output.find(c.message), std::string::npos) << c.environment << " " << arguments << ": " << output;
  }
}
