// The submitted form of a web request: its buttons and fields become
// internal option statements, stored changes (profiles deleted, renamed,
// written) and the pages they ask for. run calls dispatch_form_submission
// once per web request, after the user is identified; the interview driver
// calls create_profile_from_interview. Form text never becomes option text
// unquoted, and every change to stored files needs the administrator and
// the anti-forgery token of the login's forms.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// What the dispatcher needs of the server layer, registered at start-up.
// A page writer ends the request with "No error -- exit". One missing is an
// internal error.
struct form_submission_hooks {
  // Returns when the user is the administrator; otherwise writes the login
  // page and ends the request.
  void (*require_authentication)(thread_struct* ctx) = nullptr;
  void (*write_main_menu)(thread_struct* ctx, bool limited) = nullptr;
  void (*write_open_config_page)(thread_struct* ctx, bool browse) = nullptr;
  void (*write_logout_page)(thread_struct* ctx) = nullptr;
  void (*generate_scheduler_page)(thread_struct* ctx) = nullptr;
  void (*show_documentation)(thread_struct* ctx, const sstring& topic) = nullptr;
  void (*write_docs_search_results)(thread_struct* ctx, const sstring& text) = nullptr;
  void (*generate_bug_report_form)(thread_struct* ctx) = nullptr;
  void (*send_bug_report)(thread_struct* ctx) = nullptr;
  // The cancel button of a progress page, with its rights check.
  void (*answer_cancel_button)(thread_struct* ctx) = nullptr;
  // Appends the option statement of one form field to the pending option text.
  void (*convert_form_field_to_command)(thread_struct* ctx, const sstring& name, const sstring& value) = nullptr;
  void (*canonicalize_configuration_mode)(thread_struct* ctx) = nullptr;
  void (*record_last_operation)(thread_struct* ctx, const sstring& text) = nullptr;
};
// Registering empty hooks resets them.
void register_form_submission_hooks(const form_submission_hooks& hooks);

// The list editor of named objects, registered by it: whether the request
// carries a button or a field of the kind's list, and the applying of them.
// Until it registers, the list editors' fields change nothing.
struct tree_editor_hooks {
  bool (*has_editor_input)(thread_struct* ctx, const char* kind) = nullptr;
  void (*apply_tree_editor_action)(thread_struct* ctx, const char* kind) = nullptr;
};
void register_tree_editor_hooks(const tree_editor_hooks& hooks);

// The buttons and fields of the request's form, in their fixed order of
// steps. A page written by a step ends the request ("No error -- exit").
void dispatch_form_submission(thread_struct* ctx);

// One form variable: buttons that choose a database action or an option
// category, the field filter page's fields, the cross-reference boxes, the
// profile to read ("rfcf"), and any other field as an option statement of
// the pending option text, its value quoted so that it stays one value.
void apply_form_variable(thread_struct* ctx, const sstring& name, const sstring& value);

// The deletion of a profile asked for by a plain request ("deleteconfig"
// or "configdeleted" and the name in the query): the question that asks for
// the administrator password again (refused: with the notice that the
// password typed was wrong); once the profile is gone, the report that it
// was deleted ("configdeleted" with the proof the deletion gave) or that it
// does not exist.
void show_profile_deletion(thread_struct* ctx, const sstring& name, bool deleted, const sstring& proof,
                           bool refused);

// The end of the profile-creating interviews and of "save as": checks the
// name (config_name), writes the profile, resets its database at the
// default location, and builds it (quick start) or shows its menu.
void create_profile_from_interview(thread_struct* ctx);
