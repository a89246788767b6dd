// The list editor of a profile's named objects (log fields, database fields,
// log filters and parsing filters, views with their subviews, log sources,
// scheduled actions): writes a list as a table of rows with image buttons,
// and applies the submitted form (fields, then the one button pressed),
// saving the profile or the schedule when the list changed. The option
// editor and the interview pages write it; the form dispatcher applies it.
#pragma once

#include <vector>

#include "core/sstring.h"

struct thread_struct;
class tree_object;

// The editor of the kind's list into the response. kind is one of
// "logfield", "dbfield", "logfilter", "logparsingfilter", "scheduledaction",
// "view", "logsource"; any other is an internal error.
void write_tree_editor(thread_struct* ctx, const char* kind);
// Applies the request's "treevar_" fields and list buttons to the kind's
// list; saves when the list changed. A request without either changes
// nothing.
void apply_tree_editor_action(thread_struct* ctx, const char* kind);
// Whether the request carries a button or a "treevar_" field of the kind;
// the dispatcher asks for the administrator before applying those.
bool has_tree_editor_input(thread_struct* ctx, const char* kind);
// A new object of the kind with its class's defaults; null with an error
// for an unknown kind.
tree_object* create_tree_object(thread_struct* ctx, const char* kind);
// The schedule belongs to the server's scheduler: its entries (in the main
// run, under the scheduler lock its page holds), a new entry with its
// defaults, and writing the schedule file reach the editor through these,
// registered at start-up.
struct schedule_list_hooks {
  std::vector<tree_object*>* (*entries)(thread_struct* ctx) = nullptr;
  tree_object* (*create_entry)(thread_struct* ctx) = nullptr;
  void (*write_schedule_file)(thread_struct* ctx) = nullptr;
};
void register_schedule_list_hooks(const schedule_list_hooks& hooks);

// Writes the profile being edited: the run's temporary profile while it has
// no name or log data is being added, else its file in "Configs".
void save_edited_profile(thread_struct* ctx);
