#include "server/scheduling.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "admin/config_choice.h"
#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/text_encoding.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "core/wildcard_match.h"
#include "server/error_report.h"
#include "server/task_log.h"

namespace {

// The process-wide schedule. Callers hold the main run's scheduler lock,
// except the "-scheduler" run, which has no other thread.
struct schedule_state {
  sstring directory;  // the data directory the list was loaded from
  bool loaded = false;
  int64_t file_stamp = 0;  // nanoseconds of the file's last change, 0 when missing
  std::vector<tree_object*> entries;
  // Year, month, day of the month, hour and minute of the last check.
  int32_t last_checked_minute[5] = {-1, -1, -1, -1, -1};
};

schedule_state& schedule() {
  static schedule_state state;
  return state;
}

void discard_entries(schedule_state& state) {
  for (tree_object* entry : state.entries) delete entry;
  state.entries.clear();
}

// Nanoseconds rather than seconds, so that two saves within one second are
// still seen as a change.
int64_t schedule_file_stamp(const sstring& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return 0;
  return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

sstring schedule_file_path() { return info_directory_file("schedule"); }

// A text between double quotes that the tokenizer reads back exactly: the
// option writer's encoding ("%22" for a quote), always enclosed.
std::string quoted_field(const sstring& value) {
  std::string text = quote_config_value(value).str();
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text;
  return "\"" + text + "\"";
}

std::string time_field(int32_t value) { return value == -1 ? "* " : std::to_string(value) + " "; }

int32_t read_time_field(const sstring& text) {
  if (text == "*") return -1;
  return static_cast<int32_t>(std::atol(text.c_str()));
}

// The child reads its arguments back as option text: its words are split at
// "+" and %XX-decoded, so these bytes are encoded for the word to arrive as
// it is. Backslashes too, since the child turns a backslash-quote into a
// quote.
std::string child_word(const sstring& word) {
  std::string text;
  for (char c : word.view()) {
    switch (c) {
      case '%':
        text += "%25";
        break;
      case '+':
        text += "%2B";
        break;
      case '\\':
        text += "%5C";
        break;
      case '\t':
        text += "%09";
        break;
      case '\r':
        text += "%0D";
        break;
      case '\n':
        text += "%0A";
        break;
      default:
        text += c;
    }
  }
  return text;
}

std::string command_line_text(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& word : argv) text += (text.empty() ? "" : " ") + word;
  return text;
}

// What a launcher needs of its entry: a copy, so that the list may change
// while it runs, and the entry's running flag.
struct scheduled_job {
  scheduled_action entry;
  thread_struct* checker = nullptr;
};

// The profiles an entry applies to, in the order of the "Configs" listing.
std::vector<sstring> scheduled_profiles(thread_struct* ctx, const scheduled_action& entry) {
  std::vector<sstring> profiles;
  bool all = entry.configuration == "*";
  if (!all && !entry.configuration.has_prefix("pattern:")) {
    profiles.push_back(entry.configuration);
    return profiles;
  }
  sstring pattern = entry.configuration.substr_from(8);
  std::vector<config_list_entry> list = load_config_list(ctx, true);
  CHECK_ERROR_RETURN(ctx, profiles);
  for (const config_list_entry& listed : list) {
    if (all || wildcard_matches(pattern.view(), listed.name.view(), true)) profiles.push_back(listed.name);
  }
  return profiles;
}

// The launcher: one task process per profile, each waited for before the
// next starts. A failure leaves the entry marked running, so that it is not
// started again until the schedule is loaded anew.
void run_scheduled_task(thread_struct* ctx, const scheduled_action& entry) {
  std::vector<sstring> profiles = scheduled_profiles(ctx, entry);
  CHECK_ERROR(ctx);
  for (const sstring& profile : profiles) {
    std::vector<std::string> argv = scheduled_task_arguments(ctx, entry, profile);
    CHECK_ERROR(ctx);
    int64_t process = start_session_process(argv);
    if (process < 0) {
      set_literal_language_variable(ctx, "PARAM1", sstring(command_line_text(argv)));
      RAISE_ERROR(ctx, "{ERROR_CREATE_SCHEDULED_TASK_PROCESS}");
      return;
    }
    wait_for_process(process);
  }
  entry.running->store(false);
}

// The launcher's thread: a context of its own over the checker's run, so
// that its errors and lists are its own; its failure is reported here.
void scheduled_task_thread(void* argument) {
  std::unique_ptr<scheduled_job> job(static_cast<scheduled_job*>(argument));
  thread_struct launcher(job->checker->run_state, job->checker->config);
  run_scheduled_task(&launcher, job->entry);
  if (has_error(&launcher)) report_error(&launcher);
}

void launch_scheduled_task(thread_struct* ctx, const scheduled_action& entry) {
  // Without threads the launcher runs here, as for "-scheduler": a due
  // entry marked running whose task never starts would block it for good.
  if (ctx->run_scheduled_inline || !threads_enabled.load()) {
    run_scheduled_task(ctx, entry);
    CHECK_ERROR(ctx);
    return;
  }
  auto* job = new scheduled_job{};
  job->entry.configuration = entry.configuration;
  job->entry.action = entry.action;
  job->entry.extra_options = entry.extra_options;
  job->entry.running = entry.running;
  job->checker = ctx;
  if (start_thread(ctx, scheduled_task_thread, 0, job) != 0) return;
  delete job;
  CHECK_ERROR(ctx);
  // Threads were switched off meanwhile.
  run_scheduled_task(ctx, entry);
  CHECK_ERROR(ctx);
}

bool is_due(const scheduled_action& entry, const std::tm& now) {
  auto matches = [](int32_t field, int32_t value) { return field == -1 || field == value; };
  return matches(entry.month, now.tm_mon + 1) && matches(entry.monthday, now.tm_mday) &&
         matches(entry.weekday, now.tm_wday + 1) && matches(entry.hour, now.tm_hour) &&
         matches(entry.minute, now.tm_min);
}

}  // namespace

tree_object* scheduled_action::clone() {
  auto* copy = new scheduled_action();
  copy->expanded = expanded;
  copy->month = month;
  copy->weekday = weekday;
  copy->monthday = monthday;
  copy->hour = hour;
  copy->minute = minute;
  copy->configuration = configuration;
  copy->action = action;
  copy->extra_options = extra_options;
  return copy;
}

void read_schedule_file(thread_struct* ctx) {
  schedule_state& state = schedule();
  sstring path = schedule_file_path();
  if (!(state.directory == info_directory())) {
    discard_entries(state);
    state.loaded = false;
    state.file_stamp = 0;
    for (int32_t& part : state.last_checked_minute) part = -1;
    state.directory = info_directory();
  }
  int64_t stamp = schedule_file_stamp(path);
  if (stamp != state.file_stamp) {
    // Launchers of the discarded entries hold their own copies.
    discard_entries(state);
    state.loaded = false;
    state.file_stamp = stamp;
  }
  if (state.loaded) return;
  state.loaded = true;
  if (!file_exists(path)) return;
  read_config_file_path(ctx, path, source_schedule);
  CHECK_ERROR(ctx);
}

void read_schedule_entry(thread_struct*, int32_t, const std::vector<sstring>& fields, const char*) {
  auto* entry = new scheduled_action();
  entry->configuration = fields[1];
  entry->action = fields[2];
  entry->month = read_time_field(fields[3]);
  entry->weekday = read_time_field(fields[4]);
  entry->monthday = read_time_field(fields[5]);
  entry->hour = read_time_field(fields[6]);
  entry->minute = read_time_field(fields[7]);
  entry->expanded = fields[8] == "expanded";
  if (fields.size() > 9) entry->extra_options = fields[9];
  schedule().entries.push_back(entry);
}

sstring schedule_file_line(const scheduled_action& entry) {
  std::string line = "scheduled " + quoted_field(entry.configuration) + " " + quoted_field(entry.action) + " ";
  line += time_field(entry.month) + time_field(entry.weekday) + time_field(entry.monthday) +
          time_field(entry.hour) + time_field(entry.minute);
  line += entry.expanded ? "\"expanded\" " : "\"collapsed\" ";
  line += quote_config_value(entry.extra_options).str() + " \n";
  return sstring(std::move(line));
}

void write_schedule_file(thread_struct* ctx) {
  schedule_state& state = schedule();
  sstring path = schedule_file_path();
  std::string text;
  for (tree_object* object : state.entries) text += schedule_file_line(*static_cast<scheduled_action*>(object)).str();
  replacement_file file;
  if (!file.open(path, ctx->config->default_permissions) || !file.write(text.data(), text.size()) ||
      !file.commit(false)) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return;
  }
  // The list in memory is what the file now holds: no reload for our own
  // write, so that running entries keep their mark.
  state.directory = info_directory();
  state.loaded = true;
  state.file_stamp = schedule_file_stamp(path);
}

std::vector<std::string> scheduled_task_arguments(thread_struct* ctx, const scheduled_action& entry,
                                                  const sstring& profile) {
  std::vector<std::string> argv = {executable_path(), "-laid",  info_directory().str(),
                                   "-rfcf",           child_word(profile),
                                   "-cm",             child_word(entry.action),
                                   "-v",              "0",
                                   "-upb",            "f",
                                   "-iso",            "scheduled"};
  if (entry.extra_options.empty()) return argv;
  std::vector<sstring> words;
  split_config_tokens(ctx, entry.extra_options.c_str(), "(scheduled task options)", source_command_line, words);
  CHECK_ERROR_RETURN(ctx, argv);
  for (const sstring& word : words) argv.push_back(child_word(word));
  return argv;
}

void check_schedule(thread_struct* ctx) {
  read_schedule_file(ctx);
  CHECK_ERROR(ctx);
  schedule_state& state = schedule();
  std::time_t now = static_cast<std::time_t>(current_time());
  std::tm local{};
  localtime_r(&now, &local);
  const int32_t minute[5] = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
  if (std::equal(minute, minute + 5, state.last_checked_minute)) return;

  // An inline launcher may take minutes; the list is walked by index, and
  // the entries stay put meanwhile (only this thread changes them).
  for (size_t i = 0; i < state.entries.size(); ++i) {
    auto* entry = static_cast<scheduled_action*>(state.entries[i]);
    if (entry->running->load()) continue;
    if (is_due(*entry, local)) {
      write_task_log_line(ctx, "RUN_SCHEDULED_TASK", entry->action, entry->configuration, "", "", "", "");
      CHECK_ERROR(ctx);
      entry->running->store(true);
      launch_scheduled_task(ctx, *entry);
      CHECK_ERROR(ctx);
    }
    std::copy(minute, minute + 5, state.last_checked_minute);
  }
}

std::vector<tree_object*>* schedule_entries(thread_struct*) { return &schedule().entries; }

tree_object* create_scheduled_action(thread_struct*) { return new scheduled_action(); }
