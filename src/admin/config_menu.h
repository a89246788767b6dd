// The menu of one profile (view its statistics, edit it, build or update its
// database, ...) and its database information page. run writes them when
// interview_page is "configpage" or "databaseinfo"; the form dispatcher, the
// command line and a finished background action show the menu too. Both
// pages are the administrator's only.
#pragma once

#include "core/sstring.h"

struct thread_struct;
struct log_scan_summary;

// What the pages need of the server layer, registered at start-up; one
// missing is an internal error.
struct config_menu_hooks {
  // Returns when the user is the administrator; otherwise writes the login
  // page and ends the request.
  void (*require_authentication)(thread_struct* ctx) = nullptr;
  void (*write_main_menu)(thread_struct* ctx, bool limited) = nullptr;
  // The run's set-up steps that belong to the server: the interview
  // options, the pie chart colours, the platform hook and the output stream.
  void (*prepare_run)(thread_struct* ctx) = nullptr;
  // Hands a background task's finished page to the waiting server process.
  void (*deliver_task_result)(thread_struct* ctx, const sstring& text) = nullptr;
};
// Registering empty hooks resets them.
void register_config_menu_hooks(const config_menu_hooks& hooks);

// The menu page. Ends with "No error -- exit", unless the caller set up a
// page buffer as the output: the page is then left in it.
void handle_config_menu_page(thread_struct* ctx);
// The icon table of the profile's entries, by the state of its database.
void write_config_menu_items(thread_struct* ctx);

// The information page; summary is the run's log scan (null when the scan
// button was not pressed). Ends as the menu page.
void write_database_info_page(thread_struct* ctx, log_scan_summary* summary);
void write_database_info_table(thread_struct* ctx, log_scan_summary* summary);
// One row: the label expanded, the value as given (callers escape it).
void write_info_row(thread_struct* ctx, const sstring& label, const sstring& value);
