// The data directory search: the folder beside the program, the
// environment variable, the locator files, the system-wide folder, and a
// new folder when nothing else is there.
#include "admin/info_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_test_support.h"
#include "config/profile_test_support.h"
#include "core/file_utilities.h"
#include "program_run_support.h"

namespace {

// A program folder (the current folder) and a system folder, with the
// process's data directory and preferences path restored afterwards, once
// the runs of the search have gone.
struct search_setting : kept_data_directory {
  // Members are built in the order they are declared, not in the order of this list: both scratch
  // folders first, then the saved copy of the global, then the variable and the working directory.
  // So program.path is ready when current uses it, and the old system folder is copied before the
  // body below overwrites it.
  search_setting()
      : saved_system_folder(system_info_folder), variable("VADUDERURIRINFODIR", nullptr), current(program.path) {
    // The global is given its trailing slash here, while scratch folder paths have none; the tests
    // add their own "/" when they build the expected paths.
    system_info_folder = sstring(system.path + "/");
  }
  // The body runs before any member is destroyed, so the global stops naming the scratch folder
  // while that folder still exists.
  ~search_setting() { system_info_folder = saved_system_folder; }
  // Runs the search in a fresh run; returns the data directory.
  std::string search(bool interactive = false) {
    // The old run is dropped first because assigning the new one directly would build it while the
    // old one was still alive, and two runs would overlap.
    run.reset();
    run = std::make_unique<configured_run>();
    // Both paths belong to the process and outlive a run. Without these resets a second search in
    // the same test could report what the first one found.
    set_info_directory("");
    set_default_config_path("");
    find_info_directory(run->ctx.get(), interactive);
    // The search reports through process-wide state, so its result is read back here. Tests read
    // its other effects afterwards from default_config_path() and from run, which stays alive
    // until the next search.
    return info_directory().str();
  }
  std::string in_program(const std::string& name) { return program.path + "/" + name; }

  // The order of these members matters: they are destroyed in reverse, so the run goes first, then
  // the working directory, and the scratch folders after both. Moving run or current above the
  // folders would break that.
  scratch_folder program;
  scratch_folder system;
  sstring saved_system_folder;
  environment_setting variable;
  working_directory current;
  // Holds the run of the latest search. Each call of search() replaces it, so a pointer or
  // reference into an earlier run must not be kept across calls.
  std::unique_ptr<configured_run> run;
};

}  // namespace

TEST(InfoDirectory, TheFolderBesideTheProgramComesFirst) {
  search_setting s;
  mkdir(s.in_program("VadUderurirInfo").c_str(), 0755);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the search reads it. The locator is there to lose: the folder itself must win over
  // the place it names.
  std::ofstream(s.in_program("VadUderurirInfoDirLoc")) << "/elsewhere\n";
  // Absolute, so that a process started elsewhere finds the same folder.
  EXPECT_EQ(s.search(), s.in_program("VadUderurirInfo/"));
  EXPECT_EQ(default_config_path(), s.in_program("VadUderurirInfo/DefaultConfig"));
  EXPECT_TRUE(s.run->run->info_directory_located);
  // Once located, the search does not run again in the run.
  setenv("VADUDERURIRINFODIR", s.system.path.c_str(), 1);
  // Called directly, since search() would start a new run and clear the directory, and with it the
  // state under test.
  find_info_directory(s.run->ctx.get(), false);
  EXPECT_EQ(info_directory(), s.in_program("VadUderurirInfo/"));
}

// The first search meets only the old name and renames the folder, so the old path is gone
// afterwards.
TEST(InfoDirectory, AnOldStyleFolderIsRenamedUnlessTheNewOneExists) {
  search_setting s;
  mkdir(s.in_program("VarneltInfo").c_str(), 0755);
  EXPECT_EQ(s.search(), s.in_program("VadUderurirInfo/"));
  EXPECT_FALSE(file_exists(s.in_program("VarneltInfo")));
  // The renamed folder is still in place, so the second search meets both names. It must use the
  // new one and leave the old one where it is.
  mkdir(s.in_program("VarneltInfo").c_str(), 0755);
  EXPECT_EQ(s.search(), s.in_program("VadUderurirInfo/"));
  EXPECT_TRUE(file_exists(s.in_program("VarneltInfo")));
}

TEST(InfoDirectory, TheEnvironmentVariableNamesTheCandidate) {
  search_setting s;
  scratch_folder named;
  setenv("VADUDERURIRINFODIR", named.path.c_str(), 1);
  // The variable is given without a trailing slash and the search adds one, so file names can be
  // appended to the result directly.
  EXPECT_EQ(s.search(), named.path + "/");
  EXPECT_EQ(default_config_path(), named.path + "/DefaultConfig");

  // A named folder that does not exist is passed over: with no locator, a
  // new folder beside the program is made and used, not marked as located.
  setenv("VADUDERURIRINFODIR", (named.path + "/missing").c_str(), 1);
  EXPECT_EQ(s.search(), s.in_program("VadUderurirInfo/"));
  EXPECT_TRUE(is_directory(s.in_program("VadUderurirInfo")));
  // Passing a missing folder over also means not creating it; the only folder made is the one
  // beside the program.
  EXPECT_FALSE(file_exists(named.path + "/missing"));
  EXPECT_FALSE(s.run->run->info_directory_located);
  EXPECT_EQ(default_config_path(), s.in_program("VadUderurirInfo/DefaultConfig"));
}

TEST(InfoDirectory, LocatorFilesHereThenInTheSystemFolder) {
  search_setting s;
  scratch_folder target;
  // The line end is not part of the path: both "\r" and "\n" are dropped and a slash is added, so
  // "<target>/system\r\n" becomes "<target>/system/". That folder does not exist yet, and the
  // search makes it.
  std::ofstream(s.system.path + "/VadUderurirInfoDirLoc") << target.path << "/system\r\n";
  EXPECT_EQ(s.search(), target.path + "/system/");
  EXPECT_TRUE(is_directory(target.path + "/system"));
  EXPECT_EQ(default_config_path(), target.path + "/system/DefaultConfig");

  // The system locator is still in place, so this search sees two locators and has to prefer the
  // one in the program folder. The two blanks before the line end are dropped as well.
  std::ofstream(s.in_program("VadUderurirInfoDirLoc")) << target.path << "/local  \n";
  EXPECT_EQ(s.search(), target.path + "/local/");
  EXPECT_TRUE(s.run->run->info_directory_located);
}

// A folder that already exists in the system folder is used where it is, and the search must not
// also leave a new, empty one beside the program.
TEST(InfoDirectory, TheSystemDataFolderBeforeANewOne) {
  search_setting s;
  mkdir((s.system.path + "/VadUderurirInfo").c_str(), 0755);
  EXPECT_EQ(s.search(), s.system.path + "/VadUderurirInfo/");
  EXPECT_FALSE(file_exists(s.in_program("VadUderurirInfo")));
}

TEST(InfoDirectory, WithoutAnyFolderTheInteractiveSearchAsksTheInterview) {
  search_setting s;
  // A file where the folder would be made: nothing can be created.
  std::ofstream(s.in_program("VadUderurirInfo")) << "not a folder";
  setenv("VADUDERURIRINFODIR", (s.program.path + "/missing").c_str(), 1);
  // The plain search raises no error even though it could not make the folder. It still returns
  // the path it tried, so a directory string alone does not prove that the folder exists.
  EXPECT_EQ(s.search(false), s.in_program("VadUderurirInfo/"));
  EXPECT_FALSE(has_error(s.run->ctx.get()));
  EXPECT_EQ(default_config_path(), "");
  // The return value is ignored because the interactive search answers through the run: it sets
  // the interview, writes the page and then stops.
  s.search(true);
  EXPECT_EQ(s.run->config->interview, "chooseinfodir");
  // Its page was written, and the run ends quietly.
  EXPECT_EQ(s.run->config->interview_page, "vaduderuririnfo");
  // The quiet end travels as an error whose text contains no_error_exit_text, so a caller must
  // look for that text before it treats the error as a failure.
  EXPECT_NE(s.run->error_text().find(no_error_exit_text), std::string::npos) << s.run->error_text();
}

// The first call makes the file readable and writable by its owner alone. The second call finds a
// file with other contents and must not touch them.
TEST(InfoDirectory, ThePreferencesFileIsCreatedWhenMissing) {
  data_directory d;
  configured_run r;
  create_default_config_file_if_missing(r.ctx.get());
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(d.mode("DefaultConfig"), 0600);
  d.write("DefaultConfig", "kept");
  create_default_config_file_if_missing(r.ctx.get());
  EXPECT_EQ(d.read("DefaultConfig"), "kept");
}

// Each block has its own run, so neither the quiet exit nor the interview set by one check reaches
// the next. With server_relative_paths set, the check returns without asking; otherwise it shows a
// page and ends the run.
TEST(InfoDirectory, TheServerDirectoryIsAskedForOnlyOutsideTheBuiltInServer) {
  data_directory d;
  {
    configured_run r;
    r.run->server_relative_paths = true;
    check_statistics_server_directory(r.ctx.get());
    EXPECT_FALSE(has_error(r.ctx.get())) << r.error_text();
  }
  {
    configured_run r;
    check_statistics_server_directory(r.ctx.get());
    EXPECT_EQ(r.config->interview, "chooseserverdir");
    EXPECT_EQ(r.config->interview_page, "sd");
    EXPECT_NE(r.error_text().find(no_error_exit_text), std::string::npos) << r.error_text();
  }
  {
    // The typed directory is made and saved in the preferences; the URL
    // reaches the option text only through the quoting encoder.
    configured_run r;
    // These fields repeat the interview and page names that the previous block found in the
    // configuration, so the post counts as an answer to that page.
    r.run->form_variables["i"] = "chooseserverdir";
    r.run->form_variables["ip"] = "sd";
    r.run->form_variables["ssd"] = d.file("Stats dir");
    // Written raw into option text, the first inner quote would end the value and the rest would
    // be read as a statement of its own. The require_password check below shows that this does not
    // happen.
    r.run->form_variables["ssu"] = "https://example.com/stats/\"rp\"true";
    check_statistics_server_directory(r.ctx.get());
    // The check page follows.
    EXPECT_EQ(r.config->interview_page, "checksd");
    EXPECT_NE(r.error_text().find(no_error_exit_text), std::string::npos) << r.error_text();
    EXPECT_TRUE(is_directory(d.file("Stats dir")));
    // The quiet exit left the run's error set, so it is cleared before the options are read.
    r.clear_error();
    // The typed path had no trailing slash; the stored option has one.
    EXPECT_EQ(r.text_option("statistics_server_directory"), d.file("Stats dir/"));
    EXPECT_EQ(r.text_option("statistics_server_url"), "https://example.com/stats/\"rp\"true");
    EXPECT_FALSE(get_option_bool(r.ctx.get(), "require_password", 0));
    EXPECT_NE(d.read("DefaultConfig").find("statistics_server_directory"), std::string::npos);
  }
}

TEST(InfoDirectory, TheTypedServerDirectoryIsTakenOnlyWhenSafe) {
  // One typed answer and the state it arrives in. The label appears just in failure messages;
  // refusal is the text key expected in the error, or null when the answer must be accepted.
  struct typed_case {
    const char* label;
    std::string directory;
    const char* url;
    bool administrator;
    bool admin_password;
    bool directory_set;
    const char* refusal;
  };
  data_directory d;
  const std::string good = d.file("stats");
  const char* const not_absolute = "{ERROR_SERVER_DIRECTORY_NOT_ABSOLUTE}";
  const char* const not_http = "{ERROR_SERVER_URL_NOT_HTTP}";
  const char* const not_administrator = "{ERROR_SERVER_DIRECTORY_ADMINISTRATOR_ONLY}";
  // The two reader rows set one condition each, so either a password file or a configured
  // directory is enough to demand an administrator. The last row has neither, which is why a first
  // run is accepted without one. In the rows with line ends, the text after the break could
  // otherwise become a statement in the preferences file.
  const typed_case cases[] = {
      {"relative directory", "stats", "http://h/", false, false, false, not_absolute},
      {"line end in directory", good + "\nlog_command x", "http://h/", false, false, false, not_absolute},
      {"URL of another scheme", good, "javascript:alert(1)", false, false, false, not_http},
      {"URL with a line end", good, "http://h/\r\nssd /", false, false, false, not_http},
      {"reader after the first password", good, "http://h/", false, true, false, not_administrator},
      {"reader once a directory is set", good, "http://h/", false, false, true, not_administrator},
      {"administrator", good, "http://h/", true, true, true, nullptr},
      {"first run", good, "http://h/", false, false, false, nullptr},
  };
  for (const typed_case& c : cases) {
    // The data directory is shared by the cases, so each one starts by removing what the last one
    // left. These calls accept a path that does not exist.
    std::filesystem::remove(d.file("AdminPassword"));
    std::filesystem::remove(d.file("DefaultConfig"));
    std::filesystem::remove_all(good);
    if (c.admin_password) d.write("AdminPassword", std::string(32, 'a'));
    if (c.directory_set) d.write("DefaultConfig", "ssd " + d.file("old") + "\n");
    configured_run r;
    // A located run does not search again, as the first test shows, so the data directory stays
    // the scratch one.
    r.run->info_directory_located = true;
    r.ctx->is_administrator = c.administrator;
    r.run->form_variables["i"] = "chooseserverdir";
    r.run->form_variables["ip"] = "sd";
    r.run->form_variables["ssd"] = c.directory;
    r.run->form_variables["ssu"] = c.url;
    check_statistics_server_directory(r.ctx.get());
    // A refusal must leave neither the folder nor its path in the preferences, so the checks have
    // to come before both steps. An accepted answer does both and then ends in the quiet exit.
    if (c.refusal) {
      EXPECT_NE(r.error_text().find(c.refusal), std::string::npos) << c.label << ": " << r.error_text();
      EXPECT_FALSE(std::filesystem::exists(good)) << c.label;
      EXPECT_EQ(d.read("DefaultConfig").find(good), std::string::npos) << c.label;
    } else {
      EXPECT_NE(r.error_text().find(no_error_exit_text), std::string::npos) << c.label << r.error_text();
      EXPECT_TRUE(is_directory(good)) << c.label;
      EXPECT_NE(d.read("DefaultConfig").find(good), std::string::npos) << c.label;
    }
  }
}

// The program copied into a fresh folder, as an installation is.
TEST(InfoDirectory, AFreshInstallationMakesItsFolderBesideTheProgram) {
  scratch_folder install;
  // The second half runs the program as nobody, who must be able to enter this folder and execute
  // the copy.
  std::filesystem::permissions(install.path, std::filesystem::perms(0755));
  std::filesystem::copy_file(VARNELT_BINARY, install.file("varnelt"));
  const std::string nowhere = install.path + "-nope";
  // Each command starts in the installation folder, because the search treats the current folder
  // as the program's. Error output is merged into the result for the failure messages, and input
  // comes from /dev/null so that nothing waits for an answer.
  auto run_installed = [&](const std::string& command) {
    return command_output("cd " + install.path + " && " + command + " 2>&1 </dev/null");
  };
  // An assignment before a command applies to that command alone, so the variable does not reach
  // the second run below.
  std::string output = run_installed("VADUDERURIRINFODIR=" + nowhere + " ./varnelt -rfcf x");
  EXPECT_TRUE(std::filesystem::exists(install.file("VadUderurirInfo/DefaultConfig"))) << output;
  EXPECT_FALSE(std::filesystem::exists(nowhere));

  // A folder the user cannot write to gives way to the one the locator names.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const std::string located = install.path + "-located";
  // Mode 0555 takes write permission from everyone, but root is not held back by it. That is why
  // the next run switches to another user.
  std::filesystem::permissions(install.file("VadUderurirInfo"), std::filesystem::perms(0555));
  std::ofstream(install.file("VadUderurirInfoDirLoc")) << located << "\n";
  output = run_installed("runuser -u nobody -- ./varnelt -rfcf x");
  EXPECT_TRUE(is_directory(located)) << output;
  // This folder is a sibling of the installation folder and not inside it, so it has to be removed
  // separately.
  std::filesystem::remove_all(located);
}
