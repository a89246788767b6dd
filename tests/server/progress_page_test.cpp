/*
 * Checks how a running task shows its progress and how it is cancelled, on a fixture with a fixed
 * clock and task 42. Some tests build the page or the console line directly, while others go
 * through the files in the IPC folder by which processes talk about a task: Result holds the page,
 * ConfigUpdate a changed switch, Cancel a request to stop, Exists the sign of a running task and
 * User its owner. The publishing tests write such a file, let one function act on it, and look at
 * what is left. The order of the steps matters, because pages and records reflect the context as
 * it is at the time of the call.
 */
#include "server/progress_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "config/post_config_copy.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/progress.h"
#include "core/thread_struct.h"
#include "logformat/database_field_info.h"
#include "server/background_action.h"
#include "server/handler_process.h"
#include "server_test_support.h"

namespace {

// Both helpers pass 1010 as the current time against a start of 1000, so 10 seconds have elapsed
// on each page and line, and estimates can be compared as exact text. The fraction they take is a
// position within progress_range, not a percentage: 50 of 200 is 25 %.
struct progress_run : server_run {
  progress_run() {
    copy_options_to_config_struct(ctx.get());
    config->config_name = "demo";
    config->configuration_mode = "update_database";
    ctx->task_id = 42;
    run->program_link_base = "varnelt";
    run->progress_label = "Reading log file";
    run->progress_range = 200;
    run->start_time = 1000;
    run->phase_start_time = 1000;
  }
  // A task that only a test's files stand for never stops: the cancel
  // button does not wait for it.
  ~progress_run() { cancel_stop_wait_milliseconds = saved_cancel_wait; }
  // The initializer runs before the constructor's body: it keeps the process-wide wait and sets it
  // to 0 in one step. The destructor puts the kept value back, so two of these objects must end in
  // the reverse order of their creation, or the wrong value is restored.
  int32_t saved_cancel_wait = std::exchange(cancel_stop_wait_milliseconds, 0);
  std::string page(double fraction) { return progress_page_text(ctx.get(), run.get(), fraction, 1010); }
  std::string console(double fraction) { return progress_console_line(ctx.get(), run.get(), fraction, 1010); }
  std::string ipc_file(const std::string& name) { return read_whole_file(data.file("IPC/" + name)); }
  bool ipc_exists(const std::string& name) { return std::filesystem::exists(data.file("IPC/" + name)); }
};

// The expected pauses fit worked * (100 - percent) / percent seconds, given in milliseconds: 1 s
// of work at 25 % gives 1 * 75 / 25 = 3 s, that is 3000.
TEST(ProgressThrottle, PauseKeepsTheTaskToItsShare) {
  struct case_t {
    uint32_t worked;
    int32_t percent;
    uint32_t pause;
  } cases[] = {
      {2, 50, 2000},   // half the time: as long a pause as the work
      {1, 25, 3000},   //
      {5, 100, 0},     // the default: no pause
      {0, 50, 0},      // nothing worked yet
      {1, 0, 0},       // 0 or below sets no limit, never a division by 0
      {1, -5, 0},      //
  };
  for (const auto& c : cases) {
    EXPECT_EQ(throttle_milliseconds(c.worked, c.percent), c.pause) << c.worked << " s at " << c.percent << " %";
  }
}

TEST(ProgressPage, ShowsTheBarTheCancelButtonAndTheReload) {
  progress_run r;
  // Position 50 of 200 is 25 %, so the 400 pixels of the bar split into 100 done and 300 left.
  std::string page = r.page(50);
  EXPECT_NE(page.find("<title>Progress of demo: 25%</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("width=100 height=10><spacer type=block width=100 height=10>"), std::string::npos);
  EXPECT_NE(page.find("width=300 height=10><spacer type=block width=300 height=10>"), std::string::npos);
  EXPECT_NE(page.find("name=\"cancel_id_42\""), std::string::npos);
  // Once in the head and once after the body, as the page always had it.
  EXPECT_EQ(count_occurrences(page, "<meta http-equiv=\"Refresh\" content=\"5; URL=varnelt?scs+__ipc_42\">"), 2);
  EXPECT_NE(page.find("Updating the database"), std::string::npos);
  // The step names the files read, on the administrator's task alone: a
  // reader's task shows how far it is.
  EXPECT_EQ(page.find("Reading log file"), std::string::npos);
  // The flag is set before record_task_controls, so that the task is recorded while its user is
  // the administrator. Only the page built after both steps is expected to name the step.
  r.ctx->is_administrator = true;
  record_task_controls(r.ctx.get(), 42);
  EXPECT_NE(r.page(50).find("Reading log file"), std::string::npos);
}

TEST(ProgressPage, PositionAboveTheMaximumShowsAFullBar) {
  progress_run r;
  // 350 of 200 would be 175 %. The position is capped at the range, which keeps the second part of
  // the bar at 0 instead of a negative width.
  std::string page = r.page(350);
  EXPECT_NE(page.find(": 100%</title>"), std::string::npos);
  EXPECT_NE(page.find("width=400 height=10><spacer"), std::string::npos);
  EXPECT_NE(page.find("width=0 height=10><spacer"), std::string::npos);
  std::string line = r.console(350);
  EXPECT_EQ(line.substr(0, 23), "R[####################]");
  EXPECT_NE(line.find("100% "), std::string::npos);
}

TEST(ProgressPage, PhaseWithoutAnEndHasNoBarAndNoEstimate) {
  progress_run r;
  // A range of 0 means that the end is unknown, so no percentage can be worked out from the
  // position. The title then leaves it out and the console puts question marks for the percentage
  // and the remaining time. The elapsed time needs only the start and stays.
  r.run->progress_range = 0;
  // With the details on, a page with a known range does show the estimate, so its absence below
  // comes from the range alone.
  r.config->show_advanced_progress_info = true;
  std::string page = r.page(1234);
  EXPECT_EQ(page.find("#404040"), std::string::npos);
  EXPECT_NE(page.find("<title>Progress of demo</title>"), std::string::npos);
  EXPECT_NE(page.find("Time elapsed"), std::string::npos);
  EXPECT_EQ(page.find("Estimated time remaining"), std::string::npos);
  std::string line = r.console(1234);
  EXPECT_NE(line.find("]??% "), std::string::npos) << line;
  EXPECT_NE(line.find(" R??:??:?? "), std::string::npos) << line;
}

TEST(ProgressPage, ConsoleLineFillsItsBarAndItsWidth) {
  progress_run r;
  r.run->entries_processed = 1234;
  std::string line = r.console(115);  // 57.5 %: 11 whole marks, and half of the next
  EXPECT_EQ(line.size(), 79u);
  EXPECT_EQ(line.substr(0, 23), "R[###########-        ]");
  // The percentage is cut, not rounded: 57.5 becomes 57. The remaining time follows from the pace
  // so far: 10 s for 115 units leaves 10 * 85 / 115 = 7.39 s for the other 85, shown as 7.
  EXPECT_NE(line.find("]57% 1234e E00:00:10 R00:00:07 "), std::string::npos) << line;
  line = r.console(10);  // 5 %: one digit, one leading blank
  EXPECT_NE(line.find("] 5% "), std::string::npos) << line;
  EXPECT_EQ(line.substr(0, 23), "R[#                   ]");
}

TEST(ProgressPage, ProfileNameIsTextEverywhere) {
  progress_run r;
  // The name closes an attribute and opens a tag, so it would break out of the title, a link or
  // the reload address wherever it was written unescaped.
  r.config->config_name = "x\"><script>alert(1)</script>";
  r.config->show_advanced_progress_info = true;
  std::string pinned = r.page(10);
  EXPECT_EQ(pinned.find("<script>"), std::string::npos) << pinned;
  EXPECT_NE(pinned.find("Progress of x&quot;&gt;&lt;script&gt;"), std::string::npos) << pinned;
  // From here the page reloads at once to the profile's report, no longer to the task. The name
  // now stands in a URL, where it needs percent escapes instead of HTML entities: the outer %22
  // pair quotes the option, and the %22 after x is the name's own quote.
  r.run->set_pinned(false);
  std::string idle = r.page(10);
  EXPECT_EQ(idle.find("<script>"), std::string::npos) << idle;
  EXPECT_NE(idle.find("content=\"0; URL=varnelt?rfcf+%22x%22%3E%3Cscript%3Ealert%281%29%3C%2Fscript%3E%22\">"),
            std::string::npos)
      << idle;
  // The two positions agree when the first task URL in the page is the one of the details switch.
  // A reload to the task in the head would come earlier and make them differ.
  EXPECT_EQ(idle.find("scs+__ipc_"), idle.find("scs+__ipc_42+sapi"));  // the details link only
}

// The link carries the state to switch to, not the present one: +t while the details are closed,
// +f while they are open. generate_status_page turns this value into the ConfigUpdate file that
// publish_progress_page reads.
TEST(ProgressPage, DetailsSwitchLinksToTheOtherState) {
  progress_run r;
  std::string closed = r.page(50);
  EXPECT_NE(closed.find("href=\"varnelt?scs+__ipc_42+sapi+t\""), std::string::npos);
  EXPECT_EQ(closed.find("Log entries processed"), std::string::npos);
  r.config->show_advanced_progress_info = true;
  std::string open = r.page(50);
  EXPECT_NE(open.find("href=\"varnelt?scs+__ipc_42+sapi+f\""), std::string::npos);
  EXPECT_NE(open.find("<tr><td>Profile: </td><td>demo</td></tr>"), std::string::npos) << open;
  EXPECT_NE(open.find("Log entries processed"), std::string::npos);
  EXPECT_NE(open.find("Estimated time remaining"), std::string::npos);
}

TEST(ProgressPage, DetailsShowTheLookUpCountsAndTheMemoryOfEachDatabaseField) {
  progress_run r;
  r.config->show_advanced_progress_info = true;
  // The second name holds a character that HTML must escape, so its row is expected with a&lt;b.
  for (const char* name : {"page", "a<b"}) {
    auto* field = new database_field_info(r.run.get(), r.config.get());
    field->name = name;
    r.run->database->database_fields.push_back(field);
  }
  globals_struct::dns_lookup_counters& counts = r.run->dns_lookups;
  // The counts add up: 3 from the network, 1200 from the cache, 2 failed and 2 timed out make
  // 1207. Each kind has its own row, and the larger numbers get a thousands separator.
  counts.attempted = 1207;
  counts.from_network = 3;
  counts.from_cache = 1200;
  counts.failed = 2;
  counts.timed_out = 2;
  r.run->integer_list_bytes = 2048;
  // The counts are already set here, so it is the look_up_ip_numbers option, not a count of zero,
  // that keeps the rows away.
  EXPECT_EQ(r.page(50).find("DNS look-ups"), std::string::npos);  // not looking up

  r.config->look_up_ip_numbers = true;
  std::string page = r.page(50);
  // The first entry is five literals joined into one string, so the DNS rows must follow each
  // other in exactly this order. The rows of the fields stop before the size, which is left open.
  const char* const rows[] = {
      "<tr><td>DNS look-ups attempted: </td><td>1,207</td></tr>\n"
      "<tr><td>DNS look-ups answered by the DNS server: </td><td>3</td></tr>\n"
      "<tr><td>DNS look-ups answered from the cache: </td><td>1,200</td></tr>\n"
      "<tr><td>DNS look-ups failed: </td><td>2</td></tr>\n"
      "<tr><td>DNS look-ups timed out: </td><td>2</td></tr>\n",
      "<tr><td>Memory used by the visitor lists:</td><td>2.00k</td></tr>\n",
      "<tr><td>Memory used by the items of the page field:</td><td>",
      "<tr><td>Memory used by the items of the a&lt;b field:</td><td>",
  };
  for (const char* row : rows) EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;

  // A scan of the log has no memory rows and names itself as the task.
  r.config->configuration_mode = "";
  r.config->internal_scratch_option = "scanlog";
  r.run->scanning_log = true;
  std::string scan = r.page(50);
  EXPECT_EQ(count_occurrences(scan, "Scanning the log data"), 2) << scan;
  EXPECT_EQ(scan.find("Memory used by"), std::string::npos);
}

TEST(ProgressPublish, ConfigUpdateSwitchesTheDetailsOnAndIsGone) {
  progress_run r;
  r.run->cgi_mode = true;
  // The update must be applied before the page is built: the same call that removes this file
  // already writes a Result with the details in it.
  write_ipc_file(r.ctx.get(), "Task-42-ConfigUpdate", "sapi t", false, false);
  publish_progress_page(r.ctx.get(), r.run.get(), 50);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_FALSE(r.ipc_exists("Task-42-ConfigUpdate"));
  EXPECT_TRUE(r.config->show_advanced_progress_info);
  std::string result = r.ipc_file("Task-42-Result");
  EXPECT_NE(result.find("Log entries processed"), std::string::npos) << result;
  EXPECT_TRUE(r.run->progress_page_published);
  // The page the run ends with is still to be published.
  EXPECT_FALSE(r.run->task_result_published.load());
}

TEST(ProgressPublish, OnlyTheDetailsSwitchIsTakenFromTheUpdateFile) {
  progress_run r;
  r.run->cgi_mode = true;
  // One option beyond the switch makes the whole update void: even the valid "sapi t" at its start
  // has no effect. The file is removed all the same and no error is raised, so the task goes on
  // and does not meet the update again.
  write_ipc_file(r.ctx.get(), "Task-42-ConfigUpdate", "sapi t lfc \"/tmp/x\"", false, false);
  publish_progress_page(r.ctx.get(), r.run.get(), 50);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_FALSE(r.config->show_advanced_progress_info);
  EXPECT_FALSE(r.ipc_exists("Task-42-ConfigUpdate"));
}

TEST(ProgressPublish, ConsoleRunWithoutProgressBarPublishesNothing) {
  progress_run r;
  // cgi_mode is not set here, so the run counts as a console run, and neither the output nor the
  // IPC folder may receive anything.
  r.config->use_progress_bar = false;
  std::string output = captured_stdout([&] { publish_progress_page(r.ctx.get(), r.run.get(), 50); });
  EXPECT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(output, "");
  EXPECT_FALSE(r.ipc_exists("Task-42-Result"));
}

// A posted form whose task shows a progress page (a deletion that erases a
// large database, a reader's rebuild) is answered with the task's progress
// URL: a login follows it by its name, a viewer, whose name is everyone's,
// by the cookie that the answer brings. A plain request keeps the page as
// its answer.
TEST(ProgressPublish, AFormsFirstProgressPageIsAnsweredWithTheProgressUrl) {
  struct case_t {
    const char* method;
    bool administrator;
    const char* user;
    bool redirected;
  } cases[] = {
      {"POST", true, "", true},
      {"POST", false, "bob", true},
      {"POST", false, "default_viewer", true},
      {"GET", true, "", false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.user);
    // Each case gets its own run, since a published flag or a User file from the case before would
    // change the result.
    progress_run r;
    r.run->cgi_mode = true;
    r.run->request_method = c.method;
    r.ctx->is_administrator = c.administrator;
    r.ctx->authenticated = true;
    r.ctx->user_name = c.user;
    publish_progress_page(r.ctx.get(), r.run.get(), 50);
    ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
    // The page is written to the Result file in every case. The redirect only changes what the
    // form's own request is answered with, and the progress URL then has a page to show.
    EXPECT_NE(r.ipc_file("Task-42-Result").find("cancel_id_42"), std::string::npos);
    EXPECT_EQ(task_answered_with_progress_url(r.ctx.get(), 42), c.redirected);
    // The progress URL is the login's own; a viewer's name ties it to no one.
    if (c.redirected && !c.administrator) {
      if (std::string(c.user) == "default_viewer") {
        EXPECT_FALSE(r.ipc_exists("Task-42-User"));
      } else {
        EXPECT_EQ(r.ipc_file("Task-42-User"), std::string(c.user) + "\n");
      }
    }
  }
}

TEST(CancelTask, MarksOnlyARunningTask) {
  progress_run r;
  // The Exists file is what marks task 77 as running. Task 78 has none, so its cancel ends
  // normally too but leaves no Cancel file behind.
  write_ipc_file(r.ctx.get(), "Task-77-Exists", "EXISTS", false, false);
  std::string page = captured_stdout([&] { cancel_task(r.ctx.get(), 77); });
  EXPECT_TRUE(is_no_error_exit(r.ctx.get())) << r.error_text();
  EXPECT_NE(page.find("Operation Cancelled"), std::string::npos) << page;
  EXPECT_EQ(r.ipc_file("Task-77-Cancel"), "CANCEL\n");

  // cancel_task ends by setting the no-error exit on the context. It has to be cleared, or the
  // check after the second call could pass on what the first one left.
  r.clear_error();
  captured_stdout([&] { cancel_task(r.ctx.get(), 78); });
  EXPECT_TRUE(is_no_error_exit(r.ctx.get()));
  EXPECT_FALSE(r.ipc_exists("Task-78-Cancel"));
}

// The page after a cancel leads back to the task's profile: its menu for
// the administrator, its statistics for anyone else.
TEST(CancelTask, LinksBackToTheProfileOfTheTask) {
  progress_run r;
  r.config->config_name = "my <site>";
  r.run->cgi_mode = true;
  record_task_controls(r.ctx.get(), 77);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  // In the menu link the blank is %20 and "<" is %3C. In the statistics link each "%" becomes
  // %2525, which gives %252520 and %25253C. The visible text of both links uses HTML entities
  // instead.
  struct case_t {
    bool administrator;
    std::string link;
  } cases[] = {
      {true, "<a href=\"varnelt?open+%22my%20%3Csite%3E%22\">Back to the menu of the configuration my &lt;site&gt;</a>"},
      // A query value goes through option text as well: "%" travels as "%2525".
      {false,
       "<a href=\"varnelt?rfcf+%22my%252520%25253Csite%25253E%22+cm+vs\">Back to the statistics of my &lt;site&gt;</a>"},
  };
  for (const case_t& c : cases) {
    r.clear_error();
    r.ctx->is_administrator = c.administrator;
    write_ipc_file(r.ctx.get(), "Task-77-Exists", "EXISTS", false, false);
    std::string page = captured_stdout([&] { cancel_task(r.ctx.get(), 77); });
    EXPECT_TRUE(is_no_error_exit(r.ctx.get())) << r.error_text();
    EXPECT_NE(page.find(c.link), std::string::npos) << page;
    EXPECT_EQ(page.find("Back button"), std::string::npos) << page;
  }
}

// A long-lived process runs one task after another: what the first one's
// cancel and its published page left must not stop or silence the next.
TEST(CancelTask, TheNextRunInTheProcessStartsClean) {
  {
    // The Cancel file makes report_task_progress raise an error, which unwinds the task.
    // finish_cancelled_task then recognizes the cancel, writes the closing page and marks the
    // result as published. The block ends this run before the next one starts with the same task
    // number.
    progress_run first;
    write_ipc_file(first.ctx.get(), "Task-42-Cancel", "CANCEL", false, false);
    report_task_progress(first.ctx.get(), first.run.get(), 50, false);
    ASSERT_TRUE(has_error(first.ctx.get()));
    captured_stdout([&] { finish_cancelled_task(first.ctx.get()); });
    EXPECT_NE(first.ipc_file("Task-42-Result").find("Task cancelled"), std::string::npos);
    EXPECT_TRUE(first.run->task_result_published.load());
  }
  progress_run second;
  report_task_progress(second.ctx.get(), second.run.get(), 50, false);
  EXPECT_FALSE(has_error(second.ctx.get())) << second.error_text();
  EXPECT_FALSE(second.run->task_result_published.load());
  // An error of its own stays its error, not a cancel.
  RAISE_ERROR(second.ctx.get(), "{ERROR_OUT_OF_MEMORY2}");
  // Called without a cancel before it, the function must leave the error standing and write no
  // page, so that a real failure is not shown as a cancelled task.
  captured_stdout([&] { finish_cancelled_task(second.ctx.get()); });
  EXPECT_TRUE(has_error(second.ctx.get()));
  EXPECT_FALSE(second.ipc_exists("Task-42-Result"));
  second.clear_error();
}

// The cases build on each other: a record for bob smith, whose name has a blank that must survive
// being stored, then another login, then the right name without a login, which gives no right. The
// administrator flag decides by itself, even with authenticated still false.
TEST(CancelTask, RightsBelongToTheAdministratorAndTheTaskOwner) {
  progress_run r;
  EXPECT_TRUE(may_control_task(r.ctx.get(), 9));  // the command line
  r.run->cgi_mode = true;
  r.ctx->authenticated = true;
  r.ctx->user_name = "bob smith";
  record_task_controls(r.ctx.get(), 9);
  EXPECT_TRUE(may_control_task(r.ctx.get(), 9));
  EXPECT_FALSE(may_control_task(r.ctx.get(), 10));  // nobody recorded
  r.ctx->user_name = "eve";
  EXPECT_FALSE(may_control_task(r.ctx.get(), 9));
  r.ctx->authenticated = false;
  r.ctx->user_name = "bob smith";
  EXPECT_FALSE(may_control_task(r.ctx.get(), 9));
  r.ctx->is_administrator = true;
  EXPECT_TRUE(may_control_task(r.ctx.get(), 9));
}

TEST(StatusPage, RelaysTheTaskResultAndItsDetailsSwitch) {
  struct case_t {
    const char* value;
    const char* update;  // the ConfigUpdate written, "" for none
  } cases[] = {{"t", "sapi t\n"}, {"f", "sapi f\n"}, {"t%20lfc", ""}};
  for (const auto& c : cases) {
    progress_run r;
    // Task 7 is the request that asks and task 42 the one it watches. Different numbers show that
    // the page is read from one Result file and passed on through the other.
    r.ctx->task_id = 7;
    write_ipc_file(r.ctx.get(), "Task-42-Result", "Content-length: 4\r\n\r\npage", false, false);
    r.config->show_configuration_status = "__ipc_42";
    r.run->words = {"varnelt", "scs", "__ipc_42", "sapi", c.value};
    generate_status_page(r.ctx.get());
    EXPECT_TRUE(is_no_error_exit(r.ctx.get())) << r.error_text();
    EXPECT_EQ(r.ipc_file("Task-7-Result"), "Content-length: 4\r\n\r\npage\n");
    // A missing file is compared as empty text, so one check covers both outcomes. The value
    // "t%20lfc" is neither t nor f: no update is written, yet the page is still relayed.
    EXPECT_EQ(r.ipc_exists("Task-42-ConfigUpdate") ? r.ipc_file("Task-42-ConfigUpdate") : "", c.update) << c.value;
  }
}

TEST(StatusPage, ATaskWhoseFilesAreGoneSaysSoAndLeadsToTheMenu) {
  progress_run r;
  r.ctx->task_id = 7;
  r.config->show_configuration_status = "__ipc_42";
  r.run->words = {"varnelt", "scs", "__ipc_42"};
  generate_status_page(r.ctx.get());
  EXPECT_TRUE(is_no_error_exit(r.ctx.get())) << r.error_text();
  std::string page = r.ipc_file("Task-7-Result");
  EXPECT_NE(page.find("<title>Progress Page Not Found</title>"), std::string::npos) << page;
  EXPECT_NE(page.find("<a href=\"varnelt?admin\">Administrative Menu</a>"), std::string::npos) << page;
}

TEST(StatusPage, RefusesATaskNumberThatIsNotOne) {
  // In turn: no digits, zero, a trailing letter, a sign, and a number too large for 32 bits.
  for (const char* value : {"__ipc_", "__ipc_0", "__ipc_12x", "__ipc_-3", "__ipc_99999999999"}) {
    progress_run r;
    r.config->show_configuration_status = value;
    generate_status_page(r.ctx.get());
    EXPECT_TRUE(has_error(r.ctx.get())) << value;
    // A status page that was answered ends with the no-error exit, even for a task whose files are
    // gone. A malformed number must be a real error, so both checks are needed.
    EXPECT_FALSE(is_no_error_exit(r.ctx.get())) << value;
  }
}

}  // namespace
