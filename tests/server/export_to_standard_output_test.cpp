// A view exported without -ep, on the program as `make run` leaves it (no
// -laid, the data directory beside it): standard output holds the export
// alone, byte for byte the file that -ep writes, for a script that pipes
// it; the banner and every message go to standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "program_run_support.h"
#include "report/report_test_support.h"

namespace {

const char* const two_day_log =
    "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n"
    "10.0.0.2 - - [03/Jan/2024:10:00:00 +0000] \"GET /b.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n";

// A run's exit code and its two streams, apart.
struct separate_output {
  int code = -1;
  std::string out;
  std::string err;
};

separate_output run_apart(const installed_program& installed, const std::string& arguments) {
  separate_output result;
  const std::string err_path = installed.file("stderr.txt");
  std::string command = "cd " + installed.folder.path + " && " + installed.program + " " + arguments + " 2>" +
                        err_path + " </dev/null; echo \"exit $?\"";
  std::string output = command_output(command);
  size_t status = output.rfind("exit ");
  result.code = std::stoi(output.substr(status + 5));
  result.out = output.substr(0, status);
  result.err = report_file_text(err_path);
  return result;
}

}  // namespace

TEST(ExportToStandardOutput, StandardOutputHoldsTheExportAloneAndMessagesGoToStandardError) {
  installed_program installed;
  const std::string data = installed.data_directory();
  std::filesystem::create_directories(data + "Configs");
  std::ofstream(data + "access.log") << two_day_log;
  std::ofstream(data + "Configs/p") << std::regex_replace(report_profile_text(data + "access.log"),
                                                          std::regex("^config_name report"), "config_name p");
  std::string output;
  ASSERT_EQ(installed.run("", "-rfcf p -cm create_database -v 0", output), 0) << output;

  struct case_t {
    const char* what;
    const char* arguments;
  } cases[] = {
      {"the CSV", "-rfcf p -cm export_view_table -asv Overview -iso exportall"},
      {"the CSV through the action's alias", "-rfcf p -cm evt -asv Pages/directories -iso exportall"},
      {"the page", "-rfcf p -cm export_view_table -asv Overview"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = installed.file("export.out");
    std::filesystem::remove(file);
    ASSERT_EQ(installed.run("", std::string(c.arguments) + " -ep " + file, output), 0) << output;
    separate_output piped = run_apart(installed, c.arguments);
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, report_file_text(file));
    EXPECT_NE(piped.err.find("Varnelt 6.5.11"), std::string::npos) << piped.err;
  }

  // A failed export says why on standard error, and standard output stays empty.
  separate_output failed = run_apart(installed, "-rfcf p -cm export_view_table -asv NoSuchView -iso exportall");
  EXPECT_NE(failed.code, 0);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("NoSuchView"), std::string::npos) << failed.err;
}

// Every other action too: its messages, the banner, and every error with
// its call trace go to standard error, also those of the command line
// itself and of a profile that is not there; standard output holds what
// the action prints, or nothing. Exit codes are as they were.
TEST(ExportToStandardOutput, EveryActionWritesItsMessagesAndTracesToStandardErrorAndOnlyItsOutputToStandardOutput) {
  installed_program installed;
  const std::string data = installed.data_directory();
  std::filesystem::create_directories(data + "Configs");
  std::ofstream(data + "access.log") << two_day_log;
  const std::string profile = report_profile_text(data + "access.log");
  std::ofstream(data + "Configs/p") << std::regex_replace(profile, std::regex("^config_name report"), "config_name p");
  std::ofstream(data + "Configs/gone") << std::regex_replace(
      std::regex_replace(profile, std::regex("^config_name report"), "config_name gone"), std::regex("access\\.log"),
      "missing.log");
  std::string output;
  ASSERT_EQ(installed.run("", "-rfcf p -cm create_database -v 0", output), 0) << output;

  const std::string trace = "\n    called from: ";
  const std::string no_filter = "(no filter)";
  struct case_t {
    const char* arguments;
    int code;
    std::string out_begins;  // empty: nothing on standard output
    std::vector<std::string> err_has;
  } cases[] = {
      {"-rfcf nosuch -cm export_view_table -asv 0 -iso exportall", 255, "",
       {"Configuration file nosuch does not exist (looked for " + data + "Configs/nosuch)", trace}},
      {"-zzz", 255, "", {"Unknown configuration command \"-zzz\" in \"command line\".", trace}},
      {"-rfcf gone -cm create_database", 255, "", {"Varnelt 6.5.11\n", "missing.log", trace}},
      {"-rfcf p -cm update_database -v egbl", 0, "", {"Varnelt 6.5.11\n", "previously seen"}},
      {"-rfcf p -cm expire_database -edd nonsense", 255, "", {"Expiry needs the date/time field", trace}},
      {"-ws t -sh ::1", 3, "", {"IPv6"}},
      {"-rfcf p -gh t", 0, "[" + no_filter + ", " + no_filter + ", " + no_filter + ", " + no_filter + ", " + no_filter +
                               ", " + no_filter + "]\nHits: 2\nBytes: 20\n",
       {"Varnelt 6.5.11\n"}},
      {"-ho lf", 0, "Command:  log_filters\nShortcut: lf\n", {"Varnelt 6.5.11\n"}},
      {"--help", 0, "Varnelt 6.5.11: server log analysis.\n", {}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.arguments);
    separate_output run = run_apart(installed, c.arguments);
    EXPECT_EQ(run.code, c.code) << run.err;
    if (c.out_begins.empty()) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.out.rfind(c.out_begins, 0), 0u) << run.out;
      EXPECT_EQ(run.out.find("Varnelt 6.5.11\n"), std::string::npos) << run.out;
    }
    for (const std::string& text : c.err_has) EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
  }

  // The help names the options that the README teaches.
  separate_output help = run_apart(installed, "--help");
  EXPECT_EQ(help.err, "");
  for (const char* option : {"\n  -ho NAME ", "\n  -ws t ", "\n  -wsp PORT ", "\n  -sh ADDRESS ", "\n  -gh t "}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
  }
}
