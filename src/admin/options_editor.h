// The option editor: one page per option category with a row of tabs, for
// a profile, the preferences or the default profile. Each display first
// saves the options the form sent, so clicking a tab or showing the page
// again keeps the changes. The dispatcher's page step calls
// write_options_editor_page.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;

// What the page needs of the top layer, registered at start-up: the run's
// set-up steps that live there, the administrator check (writes the login
// page and ends the request otherwise), opening the profile's database and
// the main menu. Without them the page fails with "not available".
struct options_editor_hooks {
  // The run's set-up steps that belong to the server (the same step as the
  // configuration menu's): the interview options, the pie chart colours,
  // the platform hook and the output stream.
  void (*prepare_run)(thread_struct* ctx) = nullptr;
  void (*require_authentication)(thread_struct* ctx) = nullptr;
  void (*connect_to_database)(thread_struct* ctx) = nullptr;
  void (*write_main_menu)(thread_struct* ctx, bool limited) = nullptr;
};
// Registering empty hooks resets them.
void register_options_editor_hooks(const options_editor_hooks& hooks);

// The whole page; ends the request with "No error -- exit".
void write_options_editor_page(thread_struct* ctx, bool preferences, bool default_profile);
void write_category_tabs(thread_struct* ctx, bool preferences, bool default_profile);
// The category's long or short title, expanded.
sstring category_title(thread_struct* ctx, const sstring& word, bool short_title);
// The rows of one category (1 to 25) with its list editors.
void write_options_editor_body(thread_struct* ctx, page_descriptor* editor_descriptor, int32_t category);
// 1 to 25 for a category word, 0 for any other text.
int32_t option_category_number(const sstring& word);
