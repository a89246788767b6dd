// The scheduler: the schedule file of actions to run at set times, the
// once-a-minute check that launches what is due, and the scheduler page
// with the list editor's cells of its entries. The periodic thread and the
// "-scheduler" command line run the check; the dispatcher and the form
// dispatcher show the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "config/tree_object.h"
#include "core/sstring.h"

struct thread_struct;

// One entry of the schedule. A time field of -1 matches any value; weekday
// 1 is Sunday.
class scheduled_action : public tree_object {
 public:
  scheduled_action() = default;
  void write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) override;
  void set_field(thread_struct* ctx, const sstring& field_name, const sstring& value, int32_t sub_index) override;
  // Every member but running, which the copy starts without.
  tree_object* clone() override;

  int32_t month = -1;
  int32_t weekday = -1;
  int32_t monthday = -1;
  int32_t hour = 0;
  int32_t minute = 0;
  // "*", "pattern:" + wildcard pattern, or one profile name.
  sstring configuration = "*";
  // The configuration_mode of the task.
  sstring action = "update_database";
  // Option text added to the task's command line.
  sstring extra_options;
  // Set while the entry's launcher runs. Shared with the launcher, so that
  // a list discarded on reload or edited meanwhile never frees what the
  // launcher still uses.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};

// One check of the schedule; with the context's run_scheduled_inline set
// (the "-scheduler" command line) due tasks run in the calling thread.
void check_schedule(thread_struct* ctx);
// Loads the schedule file when it changed since the last load (or the data
// directory changed); a missing file is an empty schedule.
void read_schedule_file(thread_struct* ctx);
// The entry handler of option text of source kind 12: appends one entry
// from its fields to the schedule (registered at start-up).
void read_schedule_entry(thread_struct* ctx, int32_t source_kind, const std::vector<sstring>& fields,
                         const char* description);
// The schedule file's line of an entry, line feed included.
sstring schedule_file_line(const scheduled_action& entry);
// The command line of an entry's task for one profile, as argv words: the
// profile name and each word of the extra options stay one word each.
std::vector<std::string> scheduled_task_arguments(thread_struct* ctx, const scheduled_action& entry,
                                                  const sstring& profile);

// The scheduler page; ends the request with "No error -- exit".
void generate_scheduler_page(thread_struct* ctx);

// The schedule's entries, for the list editor: the process-wide list, a new
// entry, and writing the schedule file.
std::vector<tree_object*>* schedule_entries(thread_struct* ctx);
tree_object* create_scheduled_action(thread_struct* ctx);
void write_schedule_file(thread_struct* ctx);
