// The server and task administration page: the server line only for the
// built-in server, and one row per recent background task read from its
// task files, greyed when complete or stalled, linked to its progress page.
#include "admin/admin_page.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>

#include "config/config_test_support.h"
#include "config/profile_test_support.h"
#include "core/globals_struct.h"
#include "core/page_buffer.h"

namespace {

namespace fs = std::filesystem;

struct admin_page_data {
  data_directory data;
};

struct admin_page_run : admin_page_data, configured_run {
  admin_page_run() {
    fs::create_directories(data.file("IPC"));
    ensure_language_loaded(ctx.get());
    EXPECT_TRUE(execute("ppi 10", source_internal));
    copy_options_to_config_struct(ctx.get());
  }
  // The task files of task n; result_age -1: no progress page yet.
  void task(int n, const std::string& profile, const std::string& status, int result_age,
            const std::string& result = "<html>progress</html>", bool complete = false) {
    std::string prefix = "IPC/Task-" + std::to_string(n) + "-";
    data.write(prefix + "Exists", "EXISTS\n");
    data.write(prefix + "Config", profile + "\n");
    data.write(prefix + "Status", status + "\n");
    if (complete) data.write(prefix + "Complete", "yes\n");
    if (result_age < 0) return;
    data.write(prefix + "Result", result);
    // Counted from the clock the page reads (the coarse one of time(),
    // which may be a second behind the precise clock's whole seconds), so
    // that the page, which runs later, finds the page at least this old.
    timespec times[2] = {{std::time(nullptr) - result_age, 0}, {std::time(nullptr) - result_age, 0}};
    ::utimensat(AT_FDCWD, data.file(prefix + "Result").c_str(), times, 0);
  }
  std::string page() {
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
    interview_page_adminpage(ctx.get());
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return run->page->c_str();
  }
  // The row of the table that names the profile.
  std::string row(const std::string& page, const std::string& profile) {
    size_t at = page.find(profile);
    if (at == std::string::npos) return "";
    size_t start = page.rfind("<tr>", at);
    return page.substr(start, page.find("</tr>", at) - start);
  }
};

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

}  // namespace

TEST(AdminPage, ServerLineAndKillButtonOnlyForTheBuiltInServer) {
  admin_page_run t;
  t.data.write("IPC/ServerPort", "8987\n");
  t.data.write("IPC/ServerHostname", "stats.example\n");
  std::string cgi = t.page();
  EXPECT_FALSE(contains(cgi, "name=\"kill\"")) << cgi;
  EXPECT_FALSE(contains(cgi, "8987"));
  EXPECT_TRUE(contains(cgi, "name=\"cgionly_adminmenu\""));
  EXPECT_TRUE(contains(cgi, "</form>\n</body>\n</html>\n"));

  t.run->web_server_mode = true;
  // A server of an older version wrote only the host of its URL.
  std::string served = t.page();
  EXPECT_TRUE(contains(served, "port 8987 of stats.example.")) << served;
  EXPECT_TRUE(contains(served, "<input type=\"submit\" name=\"kill\" value=\"Stop the Web Server\">"));

  // The page names the address listened on, not the URL's host.
  t.data.write("IPC/ServerAddress", "10.1.2.3\n");
  EXPECT_TRUE(contains(t.page(), "port 8987 of 10.1.2.3.")) << t.page();
  t.data.write("IPC/ServerAddress", "0.0.0.0\n");
  EXPECT_TRUE(contains(t.page(), "port 8987 of every address of this machine (0.0.0.0).")) << t.page();
}

TEST(AdminPage, RowsFollowTheTaskFiles) {
  admin_page_run t;
  t.task(101, "running <site>", "Reading the log", 0);
  t.task(102, "no page yet", "Starting", -1);
  t.task(103, "short page", "Starting", 1, "ab");
  t.task(104, "finished", "Still reading", 500, "<html>done</html>", true);
  // Ages that a page drawn seconds later, on a busy machine, still puts on
  // the same side of their limits.
  t.task(105, "late", "Reading", 21);
  t.task(106, "on time", "Reading", 10);
  t.task(107, "long gone", "Reading", 600);
  // A task without a status file is not shown.
  t.data.write("IPC/Task-108-Exists", "EXISTS\n");
  t.data.write("IPC/Task-108-Config", "half written\n");
  std::string page = t.page();

  std::string running = t.row(page, "running &lt;site&gt;");
  ASSERT_FALSE(running.empty()) << page;
  std::smatch age;
  ASSERT_TRUE(std::regex_search(running, age, std::regex("\\?scs\\+__ipc_101\">([0-9]+) seconds?</a>"))) << running;
  EXPECT_LT(std::stoi(age[1].str()), 10) << running;
  EXPECT_TRUE(contains(running, "Reading the log"));
  EXPECT_FALSE(contains(running, "#808080"));

  EXPECT_TRUE(contains(t.row(page, "no page yet"), "<td></td>")) << page;
  std::string short_page = t.row(page, "short page");
  EXPECT_FALSE(contains(short_page, "<a href")) << short_page;
  EXPECT_TRUE(contains(short_page, "second")) << short_page;

  std::string finished = t.row(page, "finished");
  EXPECT_TRUE(contains(finished, "Complete")) << finished;
  EXPECT_FALSE(contains(finished, "Still reading"));
  EXPECT_TRUE(contains(finished, "#808080"));
  EXPECT_FALSE(contains(finished, "stalled"));

  // Over twice the progress page interval (10 s) is stalled.
  std::string late = t.row(page, "late");
  EXPECT_TRUE(contains(late, "(stalled or failed)")) << late;
  EXPECT_TRUE(contains(late, "#808080"));
  std::string on_time = t.row(page, "on time");
  EXPECT_FALSE(contains(on_time, "stalled")) << on_time;
  EXPECT_FALSE(contains(on_time, "#808080"));

  EXPECT_FALSE(contains(page, "long gone"));
  EXPECT_FALSE(contains(page, "half written"));
}

// A task removes its Exists file when it ends; its Complete file keeps it on
// the list, in grey, until its last page is ten minutes old.
TEST(AdminPage, FinishedTasksStayListedInGreyForTenMinutes) {
  admin_page_run t;
  t.task(201, "just finished", "Writing the database", 5, "<html>menu</html>", true);
  t.task(202, "finished long ago", "Writing the database", 600, "<html>menu</html>", true);
  t.task(203, "still running", "Reading the log", 1);
  // Half of all task numbers have ten digits.
  t.task(2147483000, "ten digits", "Reading the log", 1);
  for (int n : {201, 202}) fs::remove(t.data.file("IPC/Task-" + std::to_string(n) + "-Exists"));
  std::string page = t.page();

  std::string finished = t.row(page, "just finished");
  ASSERT_FALSE(finished.empty()) << page;
  EXPECT_TRUE(contains(finished, "Complete")) << finished;
  EXPECT_TRUE(contains(finished, "#808080"));
  EXPECT_TRUE(contains(finished, "?scs+__ipc_201\">"));
  EXPECT_FALSE(contains(page, "finished long ago"));
  // One row per task, whichever of its files named it.
  std::string running = t.row(page, "still running");
  EXPECT_FALSE(running.empty()) << page;
  EXPECT_EQ(page.find("still running"), page.rfind("still running"));
  EXPECT_FALSE(t.row(page, "ten digits").empty()) << page;
}
