// The scheduler page through the real server: the administrator's form
// rewrites the schedule file, a form without the login's token changes
// nothing, and the server's periodic check starts the task of a due entry.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "report/browser_form.h"
#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

// The two zeros are the hour and the minute, in that order. Quotes inside the options are written
// as %22, since a plain quote ends the field. The tests compare the file byte for byte, so the
// space before the line feed counts too.
const char* const schedule_text =
    "scheduled \"demo\" \"update_database\" * * * 0 0 \"collapsed\" \"-ves %22a b%22\" \n";

// Reads the file from disk at each call, so a comparison sees what the server has saved by then.
std::string schedule_of(const web_server_harness& server) {
  return web_server_harness::read_file(server.data_directory() + "schedule");
}

}  // namespace

TEST(SchedulerPage, TheFormRewritesTheScheduleAndKeepsQuotedOptions) {
  web_server_harness server;
  server.write_file("schedule", schedule_text);
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();

  http_reply page = server.post_logged_in(login, "cgionly_adminmenuoption=scheduling", "/");
  EXPECT_EQ(page.status, 200) << page.head;
  EXPECT_NE(page.body.find("<title>Scheduler</title>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find(" at 00:00<br>Update database for configuration demo"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("name=\"cgionly_form_token\""), std::string::npos);
  EXPECT_NE(page.body.find("name=\"using_scheduler\""), std::string::npos);
  // Showing the page must not write the schedule.
  EXPECT_EQ(schedule_of(server), schedule_text);

  // A forged form (no token) is no administrator's: nothing changes.
  server.post_form("/", "using_scheduler=using_scheduler&treevar_scheduledaction_hour_0=09&cgionly_schedmainmenu=1",
                   login.cookies);
  EXPECT_EQ(schedule_of(server), schedule_text);

  // Only the hour, the minute and the options of entry 0 are sent. The fields left out, such as
  // the profile and the action, keep their values from the file.
  http_reply menu = server.post_logged_in(login,
                                          "treevar_scheduledaction_hour_0=07"
                                          "&treevar_scheduledaction_minute_0=05"
                                          "&treevar_scheduledaction_extraoptions_0=-ves+%22x+%23y%22"
                                          "&cgionly_schedmainmenu=1",
                                          "/");
  EXPECT_EQ(menu.status, 200);
  EXPECT_NE(menu.body.find("Administrative Menu"), std::string::npos) << menu.body;
  // The form's "07" and "05" are saved as the numbers 7 and 5. The options arrive as -ves "x #y"
  // once the form is decoded, and the quotes and the "#" are escaped again on saving, while the
  // space stays plain.
  EXPECT_EQ(schedule_of(server),
            "scheduled \"demo\" \"update_database\" * * * 7 5 \"collapsed\" \"-ves %22x %23y%22\" \n");

  // Shown expanded, the options are escaped in the page and kept in the file.
  server.write_file("schedule", "scheduled \"demo\" \"update_database\" * * * 7 5 \"expanded\" \"-ves %22x %23y%22\" \n");
  // The file was replaced while the server was running, so the page can show the new options only
  // by reading the schedule again.
  page = server.post_logged_in(login, "cgionly_adminmenuoption=scheduling", "/");
  EXPECT_NE(page.body.find("value=\"-ves &quot;x #y&quot;\""), std::string::npos) << page.body;
  EXPECT_EQ(schedule_of(server), "scheduled \"demo\" \"update_database\" * * * 7 5 \"expanded\" \"-ves %22x %23y%22\" \n");
}

// Every list of an open entry submits a visible text: posted back as a
// browser posts it, the page leaves the schedule as it was.
TEST(SchedulerPage, APageSubmittedUnchangedKeepsEveryField) {
  web_server_harness server;
  // Between them the entries put both a star and a number in each of the five time fields, and
  // name a profile, a pattern and "*". A list that submitted the wrong text for its choice would
  // change the file.
  const std::string schedule =
      "scheduled \"demo\" \"update_database\" * 2 * 7 5 \"expanded\" \"\" \n"
      "scheduled \"pattern:web*\" \"send_view_by_email\" 3 * 15 * 30 \"expanded\" \"-vea a@example.test -x %22q%22\" \n"
      "scheduled \"*\" \"convert_61_database\" 12 7 31 23 59 \"expanded\" \"\" \n";
  server.write_file("schedule", schedule);
  server.write_file("Configs/demo", "config_name demo\n");
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  http_reply page = server.post_logged_in(login, "cgionly_adminmenuoption=scheduling", "/");
  ASSERT_EQ(page.status, 200);
  std::vector<std::pair<std::string, std::string>> fields = browser_form(page.body);
  // A form with no fields would also leave the schedule as it was, so the page has to yield a good
  // number of them before the comparison means anything.
  ASSERT_GT(fields.size(), 20u) << page.body;
  // A browser sends a button's name only when it is pressed, so the pressed button is added by
  // hand.
  fields.emplace_back("cgionly_schedmainmenu", "1");
  server.post_form("/", browser_form_body(fields), login.cookies);
  EXPECT_EQ(schedule_of(server), schedule);
}

// No one logs in and no page is requested here: the server has to find the due entry by itself.
TEST(SchedulerPage, TheServerLaunchesADueEntryWithinTheMinute) {
  web_server_harness server;
  std::string log = server.data_directory() + "demo.log";
  std::ofstream(log) << "10.0.0.1 - - [01/Jan/2024:00:00:01 +0000] \"GET /a.html HTTP/1.1\" 200 100 \"-\" \"x\"\n";
  std::string profile = report_profile_text(log);
  // 18 is the length of "config_name report". The profile takes the name demo to match its file
  // and the schedule entry.
  profile.replace(profile.find("config_name report"), 18, "config_name demo");
  server.write_file("Configs/demo", profile);
  // With a star in all five time fields the entry is due at any minute, so the test need not wait
  // for a certain time.
  server.write_file("schedule", "scheduled \"demo\" \"create_database\" * * * * * \"collapsed\" \"\" \n");
  ASSERT_TRUE(server.start()) << server.log();
  std::string task_log;
  // Looks up to 300 times, 100 ms apart, and so waits about 30 seconds at most, leaving as soon as
  // the task has begun.
  for (int waited = 0; waited < 30000; waited += 100) {
    task_log = web_server_harness::read_file(server.data_directory() + "TaskLog");
    if (task_log.find("BEGIN_TASK\tcreate_database\tdemo") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // This checks the same copy of the log that ended the wait, so the scheduler's own line must be
  // there by the time the task's first line is seen.
  EXPECT_NE(task_log.find("RUN_SCHEDULED_TASK\tcreate_database\tdemo"), std::string::npos) << task_log;
  // The launcher's thread started the task process.
  EXPECT_NE(task_log.find("BEGIN_TASK\tcreate_database\tdemo"), std::string::npos) << task_log << server.log();
}
