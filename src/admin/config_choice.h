// The profiles of the data directory as the web interface lists them, the
// select list of them, and the page on which the user picks one profile for
// an action (view, open, delete, rename). The start pages and the form
// dispatcher call them. Who may see which profile is decided by the rights
// of the server, which registers them at start-up.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

struct config_list_entry {
  sstring name;  // the file name in "Configs"
  bool require_password = false;
  bool hide_in_user_menu = false;
};

// The rights of web users. Without them a web request lists profiles only
// for an administrator and the choice page asks for nothing.
struct profile_access_hooks {
  bool (*may_access_profile)(thread_struct* ctx, const sstring& name) = nullptr;
  // Returns when the user is the administrator; otherwise writes the login
  // page and ends the request.
  void (*require_authentication)(thread_struct* ctx) = nullptr;
  // The hidden anti-forgery field of the request's login, for the forms
  // of the administrator.
  sstring (*form_token_field)(thread_struct* ctx) = nullptr;
};
// Registering empty hooks resets them.
void register_profile_access_hooks(const profile_access_hooks& hooks);

// The profiles of "Configs" (made when missing), in folder order, without
// the files that are no profiles. Unless names_only each profile is read
// for its two flags, and a profile that fails to read is left out; the
// run's options are as before afterwards, with the profile name emptied.
std::vector<config_list_entry> load_config_list(thread_struct* ctx, bool names_only);

// The number of listed profiles the user may see: password-protected ones
// only with include_protected, only name_filter when not empty, hidden ones
// not with skip_hidden, and under the query "user" + word only names that
// begin with the word. last_name gets the last of them.
int32_t list_visible_configs(thread_struct* ctx, const std::vector<config_list_entry>& list, sstring& last_name,
                             bool include_protected, const sstring& name_filter, bool skip_hidden);

// A select list of the visible profiles, sorted by name without case, at
// most 20 lines high; a double click submits the form "configsform".
void write_config_select(thread_struct* ctx, const sstring& field_name, const sstring& selected,
                         const sstring& name_filter, bool with_all_and_pattern, bool without_size,
                         bool include_protected, bool with_blank, bool skip_hidden);

// Links to the reports ("?view+" name) of the visible profiles, under the
// label of the view button; nothing when none is visible.
void write_profile_report_links(thread_struct* ctx, bool include_protected, bool skip_hidden);

// The whole page for picking one profile, submitted under button_name (a
// "cgionly_" field) as "rfcf"; viewer: a user who is not the administrator
// choosing a profile to view. Ends the request with "No error -- exit".
void write_config_choice_page(thread_struct* ctx, const char* button_name, const char* label,
                              const char* button_text, bool viewer);
