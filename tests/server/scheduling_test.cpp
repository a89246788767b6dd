// The schedule: its file read back exactly (quotes and all), reloaded when
// edited by hand, the argv words of a task, the list editor's cells and
// fields; and the "-scheduler" run of the real program launching due tasks
// one profile after another.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/page_buffer.h"
#include "program_run_support.h"
#include "report/report_test_support.h"
#include "server/scheduling.h"
#include "server_test_support.h"

namespace {

// load fills the schedule of the server_run context and entries lists it, so a test loads first.
// The pointers are borrowed from that schedule. A load that finds the file changed may build new
// entries, which is why the tests call entries again after it. The cast relies on the schedule
// holding nothing but scheduled_action objects.
struct schedule_run : server_run {
  std::vector<scheduled_action*> entries() {
    std::vector<scheduled_action*> list;
    for (tree_object* entry : *schedule_entries(ctx.get())) list.push_back(static_cast<scheduled_action*>(entry));
    return list;
  }
  bool load() {
    read_schedule_file(ctx.get());
    return !has_error(ctx.get());
  }
  // Each call puts a fresh page buffer in place, so the text returned is that of one cell, copied
  // before a later call replaces the buffer. index becomes the end of the form field names, as in
  // treevar_scheduledaction_hour_3.
  std::string cell(scheduled_action& entry, int32_t index = 0) {
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
    entry.write_editor_cell(ctx.get(), "scheduledaction", index);
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return run->page->c_str();
  }
};

// The five stars are month, weekday, day of the month, hour and minute, in that order; each is
// held as -1 once read. The blank before the line end is part of the format, because this text is
// compared character by character with what schedule_file_line gives.
const char* const demo_line = "scheduled \"demo\" \"update_database\" * * * * * \"collapsed\" \"\" \n";

}  // namespace

TEST(ScheduleFile, EntriesSurviveAWriteAndReadWithQuotesAndBlanks) {
  schedule_run t;
  // The numbers of the second entry all differ, so two fields read in the wrong order would show.
  // Inside the quoted options a quote is written as %22, since a plain one would end the text.
  t.data.write("schedule", std::string(demo_line) +
                               "scheduled \"pattern:web*\" \"expire_database\" 12 1 31 23 59 \"expanded\" "
                               "\"-ves %22weekly report%22 -x 1\" \n");
  ASSERT_TRUE(t.load()) << t.error_text();
  std::vector<scheduled_action*> list = t.entries();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->configuration, "demo");
  EXPECT_EQ(list[0]->hour, -1);
  EXPECT_FALSE(list[0]->expanded);
  EXPECT_EQ(list[1]->configuration, "pattern:web*");
  EXPECT_EQ(list[1]->action, "expire_database");
  EXPECT_EQ(list[1]->month, 12);
  EXPECT_EQ(list[1]->weekday, 1);
  EXPECT_EQ(list[1]->monthday, 31);
  EXPECT_EQ(list[1]->hour, 23);
  EXPECT_EQ(list[1]->minute, 59);
  EXPECT_TRUE(list[1]->expanded);
  EXPECT_EQ(list[1]->extra_options, "-ves \"weekly report\" -x 1");
  EXPECT_EQ(schedule_file_line(*list[0]), demo_line);

  // Quotes, "#" and "%" in every text come back as they were.
  list[0]->configuration = "odd \"name\" #1";
  list[0]->action = "update\"database";
  list[0]->extra_options = "-ves \"a b\" 100%";
  // Month, weekday and day of the month keep the -1 they were read with, so the line looked for
  // below has three stars and then 7 5, without leading zeros.
  list[0]->hour = 7;
  list[0]->minute = 5;
  write_schedule_file(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_NE(t.data.read("schedule").find(" * * * 7 5 \"collapsed\" "), std::string::npos) << t.data.read("schedule");
  // Written by hand a moment later: the next load reads the file again.
  std::string text = t.data.read("schedule");
  // The appended line makes a third entry. A load that kept the list in memory would still have
  // two.
  t.data.write("schedule", text + demo_line);
  ASSERT_TRUE(t.load()) << t.error_text();
  list = t.entries();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->configuration, "odd \"name\" #1");
  EXPECT_EQ(list[0]->action, "update\"database");
  EXPECT_EQ(list[0]->extra_options, "-ves \"a b\" 100%");
  EXPECT_EQ(list[1]->extra_options, "-ves \"weekly report\" -x 1");
  // An unchanged file is not read again: the same entries stay.
  ASSERT_TRUE(t.load());
  // Compares addresses, not contents: equal contents would not tell a kept entry from one read
  // again.
  EXPECT_EQ(t.entries()[0], list[0]);
}

TEST(ScheduleFile, AShortLineStopsTheReadingAndKeepsTheEntriesBefore) {
  schedule_run t;
  // The second line ends after month and weekday, with three numbers and two texts still to come.
  t.data.write("schedule", std::string(demo_line) + "scheduled \"x\" \"update_database\" * *\n");
  EXPECT_FALSE(t.load());
  EXPECT_EQ(t.error_text(), "{ERROR_UNEXPECTED_SCHEDULE_FILE_END}");
  EXPECT_EQ(t.entries().size(), 1u);
}

TEST(ScheduleFile, AMissingFileIsAnEmptyScheduleAndANewEntryRunsDailyUpdates) {
  schedule_run t;
  ASSERT_TRUE(t.load());
  EXPECT_TRUE(t.entries().empty());
  // The caller owns the new entry, here through the unique_ptr. The hour and minute of 0 0 in the
  // expected line mean midnight, and the first star takes in every profile.
  std::unique_ptr<tree_object> entry(create_scheduled_action(t.ctx.get()));
  EXPECT_EQ(schedule_file_line(*static_cast<scheduled_action*>(entry.get())),
            "scheduled \"*\" \"update_database\" * * * 0 0 \"collapsed\" \"\" \n");
}

TEST(ScheduledTask, EveryNameAndExtraOptionIsOneArgumentWordReadBackExactly) {
  schedule_run t;
  scheduled_action entry;
  // The outer quotes hold a word with a blank together and are dropped, while %22 inside them
  // becomes a quote of the word. A plus sign and a backslash come out as %2B and %5C, and %25
  // stays as it is, so that decoding a word gives the text that was meant.
  entry.extra_options = "-ves \"weekly %22report%22\" -x a+b -y 50%25 -z c:\\dir";
  // The profile name is passed apart from the entry, because one entry can stand for many
  // profiles. Its quotes stay and its plus sign becomes %2B.
  std::vector<std::string> argv = scheduled_task_arguments(t.ctx.get(), entry, "my \"site\"+1");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<std::string> expected = {"-laid", t.data.folder.path + "/", "-rfcf", "my \"site\"%2B1",
                                       "-cm",   "update_database",      "-v",    "0",
                                       "-upb",  "f",                    "-iso",  "scheduled",
                                       "-ves",  "weekly \"report\"",     "-x",    "a%2Bb",
                                       "-y",    "50%25",                "-z",    "c:%5Cdir"};
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), expected);

  entry.extra_options = "-ves \"open";
  scheduled_task_arguments(t.ctx.get(), entry, "demo");
  EXPECT_TRUE(has_error(t.ctx.get()));
}

TEST(SchedulerCell, ACollapsedEntrySummarisesItsTimeAndAction) {
  schedule_run t;
  scheduled_action entry;
  entry.hour = 7;
  entry.minute = 5;
  entry.configuration = "demo";
  std::string html = t.cell(entry);
  EXPECT_NE(html.find(" at 07:05<br>Update database for configuration demo\n"), std::string::npos) << html;

  // Without an hour the minute still counts: it is 5 from the first part, and the cell shows a
  // star and then :05.
  entry.hour = -1;
  entry.weekday = 1;
  entry.configuration = "pattern:<b>web*";
  html = t.cell(entry);
  EXPECT_NE(html.find("every Sunday;  at *\n:05<br>"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;b&gt;web*"), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>web"), std::string::npos) << html;
}

TEST(SchedulerCell, AnExpandedEntryEscapesItsTextsAndItsFieldsReadBackTheChoices) {
  schedule_run t;
  scheduled_action entry;
  entry.expanded = true;
  // This text closes an attribute and its tag, so written as it is it would leave the input field
  // and become markup of the page.
  entry.configuration = "pattern:\"><script>x</script>";
  entry.extra_options = "-ves \"a b\"";
  entry.action = "expire_database";
  std::string html = t.cell(entry, 3);
  EXPECT_EQ(html.find("<script>"), std::string::npos) << html;
  EXPECT_NE(html.find("name=\"treevar_scheduledaction_configpattern_3\" value=\"&quot;&gt;&lt;script&gt;"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("value=\"-ves &quot;a b&quot;\" name=\"treevar_scheduledaction_extraoptions_3\""),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<option selected>Expire old database data</option>"), std::string::npos) << html;
  EXPECT_NE(html.find("<select name=\"treevar_scheduledaction_hour_3\">"), std::string::npos) << html;
  EXPECT_NE(html.find("any month"), std::string::npos) << html;
  EXPECT_NE(html.find(">\nday 31 of the month"), std::string::npos) << html;

  // The texts the lists submit, as a browser sends them.
  struct field_case {
    const char* field;
    const char* value;
  };
  const field_case cases[] = {
      {"month", "March"},  {"weekday", "every Sunday"},  {"monthday", "day 12 of the month"},
      {"hour", "07"},      {"minute", "*"},              {"configname", "All configurations"},
      {"configmode", "Send a view by e-mail"}, {"extraoptions", "-x \"y\""},
  };
  // set_field takes the text of the list item, not a number: "March" gives 3, "every Sunday" gives
  // 1 and "day 12 of the month" gives 12. The hour "07" is read as 7 and a star as -1.
  for (const field_case& c : cases) entry.set_field(t.ctx.get(), c.field, c.value, -1);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(entry.month, 3);
  EXPECT_EQ(entry.weekday, 1);
  EXPECT_EQ(entry.monthday, 12);
  EXPECT_EQ(entry.hour, 7);
  EXPECT_EQ(entry.minute, -1);
  EXPECT_EQ(entry.configuration, "*");
  EXPECT_EQ(entry.action, "send_view_by_email");
  EXPECT_EQ(entry.extra_options, "-x \"y\"");

  // Values that match nothing: the rules of each field.
  const field_case odd[] = {{"month", "any month"}, {"hour", "24"},          {"minute", "75"},
                            {"monthday", "day 40"}, {"configmode", "reboot"}, {"configpattern", ""},
                            {"configname", "Configurations matching a pattern"}};
  // Goes on with the entry as the cases above left it. "any month" is a proper choice and turns
  // month from 3 to -1. The hour 24, the day 40 and the action "reboot" fit nothing and leave 7,
  // 12 and send_view_by_email in place. An empty pattern, and the item that merely announces a
  // pattern, leave the star.
  for (const field_case& c : odd) entry.set_field(t.ctx.get(), c.field, c.value, -1);
  EXPECT_EQ(entry.month, -1);
  EXPECT_EQ(entry.hour, 7);
  EXPECT_EQ(entry.minute, -1);
  EXPECT_EQ(entry.monthday, 12);
  EXPECT_EQ(entry.action, "send_view_by_email");
  EXPECT_EQ(entry.configuration, "*");
  entry.set_field(t.ctx.get(), "configpattern", "web*", -1);
  EXPECT_EQ(entry.configuration, "pattern:web*");
  entry.set_field(t.ctx.get(), "configname", "demo", -1);
  EXPECT_EQ(entry.configuration, "demo");
}

namespace {

// A data directory with small Combined Log Format profiles of these names.
struct scheduler_data {
  // Gives each name its own log and profile, all inside one folder, where DefaultConfig also puts
  // the statistics pages. The streams are temporaries that close at the end of their statement, so
  // the files are complete before the program starts.
  explicit scheduler_data(const std::vector<std::string>& names) {
    std::filesystem::create_directories(folder.path + "/Configs");
    for (const std::string& name : names) {
      std::string log = folder.file(name + ".log");
      std::ofstream(log) << "10.0.0.1 - - [01/Jan/2024:00:00:01 +0000] \"GET /a.html HTTP/1.1\" 200 100 \"-\" \"x\"\n";
      std::string profile = report_profile_text(log);
      // 18 is the length of "config_name report". The common profile text must contain it: a
      // failed find gives npos, and replace then throws.
      profile.replace(profile.find("config_name report"), 18, "config_name " + name);
      std::ofstream(folder.file("Configs/" + name)) << profile;
    }
    std::ofstream(folder.file("DefaultConfig")) << "statistics_server_directory \"" << folder.path << "/stats\"\n";
  }
  int run_scheduler(const std::string& schedule, std::string& output) {
    std::ofstream(folder.file("schedule")) << schedule;
    return run_program_in(folder.path, "VADUDERURIRINFODIR=" + folder.path, "-scheduler", output);
  }
  // The event, action and profile of each task log line.
  std::vector<std::string> events() {
    std::vector<std::string> lines;
    std::istringstream in(read_whole_file(folder.file("TaskLog")));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      size_t start = 0;
      // A field is taken when the tab that ends it is found, so text after the last tab is left
      // out: a, tab, b, tab, c gives a and b.
      for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
      }
      // Counted from 0, fields 2 to 4 are the event, the action and the profile. The size check
      // keeps these indexes valid and drops shorter lines.
      if (fields.size() >= 5) lines.push_back(fields[2] + " " + fields[3] + " " + fields[4]);
    }
    return lines;
  }
  scratch_folder folder;
};

}  // namespace

TEST(SchedulerRun, DueEntriesRunOneProfileAfterAnother) {
  scheduler_data data({"demo", "second", "web1", "aweb"});
  std::string output;
  ASSERT_EQ(data.run_scheduler(demo_line, output), 0) << output;
  std::vector<std::string> events = data.events();
  ASSERT_GE(events.size(), 3u) << output << read_whole_file(data.folder.file("TaskLog"));
  EXPECT_EQ(events[0], "RUN_SCHEDULED_TASK update_database demo");
  EXPECT_EQ(events[1], "BEGIN_TASK update_database demo");
  // An update without a database builds it, and ends under the name it
  // began with: one task, one name.
  EXPECT_EQ(events.back(), "END_TASK update_database demo");
  EXPECT_TRUE(std::filesystem::exists(data.folder.file("Databases/demo")));

  // Today's weekday (1 is Sunday) is due, the other days are not; a pattern
  // is anchored, so "aweb" is no "web*"; "*" takes the profiles in order,
  // each begun after the one before has ended.
  std::filesystem::remove(data.folder.file("TaskLog"));
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_wday counts from 0 for Sunday and the schedule from 1, so Saturday is 7.
  int today = local.tm_wday + 1;
  // today % 7 + 1 is tomorrow's number: 3 gives 4, and 7 wraps round to 1. The middle entry is
  // therefore not due and must leave no event in the sequence.
  std::string schedule =
      "scheduled \"pattern:web*\" \"create_database\" * " + std::to_string(today) + " * * * \"collapsed\" \"\" \n" +
      "scheduled \"*\" \"update_database\" * " + std::to_string(today % 7 + 1) + " * * * \"collapsed\" \"\" \n" +
      "scheduled \"*\" \"create_database\" * " + std::to_string(today) + " * * * \"collapsed\" \"\" \n";
  ASSERT_EQ(data.run_scheduler(schedule, output), 0) << output;
  std::vector<std::string> sequence;
  for (const std::string& event : data.events()) {
    if (event.rfind("RUN_SCHEDULED_TASK", 0) == 0 || event.rfind("BEGIN_TASK", 0) == 0 ||
        event.rfind("END_TASK", 0) == 0) {
      sequence.push_back(event);
    }
  }
  std::vector<std::string> wanted = {"RUN_SCHEDULED_TASK create_database pattern:web*",
                                     "BEGIN_TASK create_database web1",
                                     "END_TASK create_database web1",
                                     "RUN_SCHEDULED_TASK create_database *"};
  // The profiles come in alphabetical order, not in the order they were created in. web1 appears a
  // second time, because the star takes it again after the pattern did.
  for (const char* name : {"aweb", "demo", "second", "web1"}) {
    wanted.push_back(std::string("BEGIN_TASK create_database ") + name);
    wanted.push_back(std::string("END_TASK create_database ") + name);
  }
  EXPECT_EQ(sequence, wanted) << read_whole_file(data.folder.file("TaskLog"));
}

TEST(SchedulerRun, ExtraOptionsReachTheTaskAsOptions) {
  scheduler_data data({"demo"});
  std::string output;
  // A database folder of its own, given as an extra option with a blank.
  std::string schedule = "scheduled \"demo\" \"create_database\" * * * * * \"collapsed\" \"-dd %22" +
                         data.folder.path + "/other place%22\" \n";
  // The %22 on both sides of the path keeps its blank inside one word; split there, -dd would get
  // a path that ends in /other.
  ASSERT_EQ(data.run_scheduler(schedule, output), 0) << output;
  EXPECT_TRUE(std::filesystem::exists(data.folder.path + "/other place")) << read_whole_file(data.folder.file("TaskLog"));
  EXPECT_FALSE(std::filesystem::exists(data.folder.file("Databases/demo")));
}
