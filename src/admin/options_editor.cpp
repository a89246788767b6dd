/*
 * Builds and answers one display of the option editor. write_options_editor_page runs the set-up
 * steps and the administrator check, takes over a requested tab and saves the options; then it
 * either hands over to the main menu or collects the page in a temporary buffer and sends it. The
 * text comes from write_page_text, which writes the head, hidden fields and tabs and gets the rows
 * of the active category from write_options_editor_body. Steps of the top layer are reached
 * through one set of hooks shared by the whole process, so registration has to come before the
 * first request.
 */
#include "admin/options_editor.h"

#include <memory>
#include <string>

#include "admin/admin_page_parts.h"
#include "admin/config_page.h"
#include "admin/interview.h"
#include "admin/option_rows.h"
#include "admin/preferences.h"
#include "admin/tree_editor.h"
#include "config/config_types.h"
#include "config/name_tables.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "config/resident_configs.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/page_buffer.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/load_database.h"
#include "database/page_descriptor_text.h"
#include "graphs/statistics_fonts.h"
#include "logformat/date_normalize.h"
#include "logformat/derived_log_fields.h"
#include "logsource/log_source_info.h"
#include "net/cgi_output.h"

namespace {

// The static is built on the first call, so registration works whatever the order in which other
// files' globals are initialised. The reference gives register_options_editor_hooks and the
// readers the same object.
options_editor_hooks& hooks() {
  static options_editor_hooks registered;
  return registered;
}

// Adds text as it stands, without expanding {NAME} placeholders; text that holds placeholders goes
// through add_expanded_text instead.
void add(thread_struct* ctx, const std::string& text) { add_text_to_cgi(ctx, text.c_str()); }

// Start-up registers every hook: a missing one is an internal error.
void run_hook(thread_struct* ctx, void (*hook)(thread_struct*)) {
  if (!hook) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // CHECK_ERROR leaves only the function it stands in, so callers of run_hook have to check again
  // before their next step.
  hook(ctx);
  CHECK_ERROR(ctx);
}

// The set-up steps after the options were read, in the order the page
// needs them; some live in the top layer and come through the hooks.
void set_up_run(thread_struct* ctx) {
  // Each step leaves its results in the thread's config or run for the steps after it, so a
  // failure stops the sequence at once instead of letting a later step work on half-prepared data.
  const options_editor_hooks& top = hooks();
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  // None of the server's steps reads what the database set-up changes.
  run_hook(ctx, top.prepare_run);
  CHECK_ERROR(ctx);
  set_up_database_options(ctx);
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  build_filter_page_descriptors(ctx);
  CHECK_ERROR(ctx);
  apply_log_source_options(ctx);
  CHECK_ERROR(ctx);
  create_derived_log_fields(ctx);
  CHECK_ERROR(ctx);
  // The check stands after the set-up but before write_options_editor_page saves or writes
  // anything: a request that is answered with the login page leaves here with an error pending,
  // and the caller returns on it before it touches a file.
  run_hook(ctx, top.require_authentication);
  CHECK_ERROR(ctx);
  set_entry_and_visitor_names(ctx);
  CHECK_ERROR(ctx);
}


const char* const page_style[] = {"<style type=\"text/css\">", "<!--", "a{text-decoration:none}", ".totalAnchor {",
                                  "  width : 100%;",           "}",    "//-->",                  "</style>"};

// The functions find the hidden fields by name in optionsForm, so a field renamed in
// write_page_text must be renamed here too. A tab click fills its fields and submits the whole
// form, which is how typed values travel along with it. resetForm runs on load and puts the
// category and submit fields back to the values the server wrote, because a browser going back may
// restore what an earlier click left there. editViewFilters sends -1 as the subview number where
// editSubviewFilters sends a real one.
const char* const page_script[] = {
    "<script type=\"text/javascript\">",
    "<!--",
    "function categoryClick(category) {",
    "  document.optionsForm.cgionly_newcategory.value = category;",
    "  document.optionsForm.cgionly_scriptsubmit.value = 'true';",
    "  document.optionsForm.submit();",
    "}",
    "function docsLink(url) {",
    "  w = window.open(url, 'varnelt_docs');",
    "}",
    "function editViewFilters(view) {",
    "  document.optionsForm.cgionly_editFilters.value = true;",
    "  document.optionsForm.cgionly_editFilters_viewNum.value = view;",
    "  document.optionsForm.cgionly_editFilters_subviewNum.value = -1;",
    "  document.optionsForm.cgionly_editFilters_dbfieldnum.value = -1;",
    "  document.optionsForm.cgionly_scriptsubmit.value = true;",
    "  document.optionsForm.submit();",
    "}",
    "function editSubviewFilters(view, subview) {",
    "  document.optionsForm.cgionly_editFilters.value = true;",
    "  document.optionsForm.cgionly_editFilters_viewNum.value = view;",
    "  document.optionsForm.cgionly_editFilters_subviewNum.value = subview;",
    "  document.optionsForm.cgionly_editFilters_dbfieldnum.value = -1;",
    "  document.optionsForm.cgionly_scriptsubmit.value = true;",
    "  document.optionsForm.submit();",
    "}",
    "function changeLogSourceType(type) {",
    "  document.optionsForm.submit();",
    "}",
    "function resetForm() {",
    "  document.optionsForm.cgionly_newcategory.value = 'none';",
    "  document.optionsForm.cgionly_scriptsubmit.value = '';",
    "}",
    "//-->",
    "</script>",
    "</head>",
};

// Everything from the head to the end of the form, into the page buffer.
void write_page_text(thread_struct* ctx, bool preferences, bool default_profile, const sstring& file_path) {
  config_struct* config = ctx->config;
  // Preferences win when both flags are set; the label, the form kind and the tabs below follow
  // the same precedence.
  const char* title_key = preferences       ? "{PREFERENCES_TITLE}"
                          : default_profile ? "{DEFAULT_CONFIGURATION_PAGE_TITLE}"
                                            : "{CONFIGURATION_OPTIONS_TITLE}";
  const char* title = expand_and_decode_text(ctx, title_key);
  CHECK_ERROR(ctx);
  std::string html = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n<title>" +
                     std::string(title) + "</title>\n";
  for (const char* line : page_style) html += std::string(line) + "\n";
  for (const char* line : page_script) html += std::string(line) + "\n";
  html += "<body bgcolor=\"#ffffff\" link=\"#000000\" vlink=\"#000000\" alink=\"#000000\" onLoad=\"resetForm()\">\n";
  add(ctx, html);
  CHECK_ERROR(ctx);

  // This is 0 when the active category is none of the known words; the page then has its tabs but
  // no rows, as the body is written only from 1 upwards.
  int32_t category = option_category_number(config->active_category);
  write_admin_title_bar(ctx, preferences       ? "{PREFERENCES_LABEL}\n"
                             : default_profile ? "{DEFAULT_CONFIGURATION_PAGE_LABEL}\n"
                                               : "{CONFIGURATION_OPTIONS_LABEL}\n");
  CHECK_ERROR(ctx);

  add(ctx, "<form name=\"optionsForm\" action=\"" + escape_html(program_link_name(ctx).view()) +
               "#target\" method=\"POST\">\n");
  CHECK_ERROR(ctx);
  form_start_hook(ctx);
  CHECK_ERROR(ctx);
  const char* kind = preferences ? "preferences" : default_profile ? "defaultconfig" : "editoptions";
  // These hidden fields carry the page's state through the next post. The script fills the first
  // five and cgionly_newcategory, so they start empty or as "none"; the file path, the page kind
  // and the active category go out with their current values.
  html = hidden_field("cgionly_scriptsubmit", "") + hidden_field("cgionly_editFilters", "") +
         hidden_field("cgionly_editFilters_viewNum", "") + hidden_field("cgionly_editFilters_subviewNum", "") +
         hidden_field("cgionly_editFilters_dbfieldnum", "") + hidden_field("rfcf", file_path) +
         hidden_field("cgionly_newcategory", "none") + hidden_field("edit_limits", "none") + hidden_field("i", kind) +
         hidden_field("ip", kind) + hidden_field("ac", config->active_category);
  add(ctx, html);
  CHECK_ERROR(ctx);

  add(ctx, "<table align=\"center\" border=\"0\">\n<tr>\n");
  CHECK_ERROR(ctx);
  // The button's name tells the next request where to go: write_options_editor_page looks for
  // cgionly_mainmenu after it has saved. A profile's page goes back to its configuration menu
  // instead and sends cgionly_configpage.
  add_expanded_text(ctx, preferences || default_profile
                             ? "<td><input type=\"submit\" name=\"cgionly_mainmenu\" "
                               "value=\"{BACK_TO_ADMIN_MENU_BUTTON}\"></td>\n"
                             : "<td><input type=\"submit\" name=\"cgionly_configpage\" "
                               "value=\"{BACK_TO_CONFIG_MENU_BUTTON}\"></td>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<td>&nbsp;&nbsp;&nbsp;&nbsp;{CLICK_TAB_BUTTON_SAVE_NOTE}</td>\n");
  CHECK_ERROR(ctx);
  add(ctx, "</tr>\n</table>\n<hr>\n");
  CHECK_ERROR(ctx);

  write_category_tabs(ctx, preferences, default_profile);
  CHECK_ERROR(ctx);
  add(ctx, "<br>\n");
  CHECK_ERROR(ctx);
  // Categories 8 to 11 warn that the database must be rebuilt, but only when one exists already; a
  // profile without a database gets just the blank line.
  if (category >= 8 && category <= 11) {
    if (database_is_built(ctx)) {
      add_expanded_text(ctx, "<b>{MUST_REBUILD_DATABASE}</b><br>\n");
      CHECK_ERROR(ctx);
    }
    add(ctx, "<br>\n");
  } else if (category == 15) {
    add_expanded_text(ctx, "<p align=\"center\">\n");
    CHECK_ERROR(ctx);
    // The opening and closing tags come from separate calls, and both must name the same text type
    // so that the tags pair up around the note.
    sstring opening = statistics_font_opening(ctx, text_type_notes);
    CHECK_ERROR(ctx);
    add_string_to_cgi(ctx, opening);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{SIZES_ARE_IN_PIXELS}\n");
    CHECK_ERROR(ctx);
    sstring closing = statistics_font_closing(ctx, text_type_notes);
    CHECK_ERROR(ctx);
    add_string_to_cgi(ctx, closing);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "</p>\n");
    CHECK_ERROR(ctx);
    add(ctx, "<br>\n");
  } else {
    add(ctx, "<br>\n");
  }
  CHECK_ERROR(ctx);

  // The rows of this layer use no editor descriptor; none is built.
  if (category >= 1) {
    write_options_editor_body(ctx, nullptr, category);
    CHECK_ERROR(ctx);
  }
  add(ctx, "</form>\n</body></html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
}

// Writes the list of log sources, then two fixed hidden options and the buttons that go with the
// list. The caller has already opened the form, so the inputs here are posted with it.
void write_log_source_editor(thread_struct* ctx) {
  write_tree_editor(ctx, "logsource");
  CHECK_ERROR(ctx);
  // The obsolete options that would change how every source matches.
  add(ctx, "<input type=\"hidden\" value=\"false\" name=\"urefls\">\n"
           "<input type=\"hidden\" value=\"false\" name=\"plss\">\n");
  CHECK_ERROR(ctx);
  // With exactly one source the page offers a button that duplicates source number 0 as a way to
  // start using several; with none, or with two or more, it is left out. The tag is put together
  // from pieces because its name and its value both hold text that has to be expanded.
  if (ctx->config->log_sources.size() == 1) {
    add(ctx, "<input type=\"submit\"");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, " name=\"duplicate this {TREE_TYPE_LOG_SOURCE} (0)\"");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, " value=\"{USE_MULTIPLE_LOG_SOURCES}\"");
    CHECK_ERROR(ctx);
    add(ctx, ">\n");
    CHECK_ERROR(ctx);
  }
  add_expanded_text(ctx, "<input type=\"submit\" name=\"showmatches\" value=\"{SHOW_MATCHES}\">\n");
  CHECK_ERROR(ctx);
}

// Prepares the database before the list of views is written. The set-up comes first because
// database_is_built is asked right after it; without a built database the list is written without
// loading or connecting.
void write_view_editor(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  set_up_database_options(ctx);
  CHECK_ERROR(ctx);
  if (database_is_built(ctx)) {
    load_resident_config(ctx);
    CHECK_ERROR(ctx);
    // Connects only a database that belongs to this run and is not open yet. One owned by another
    // run is left alone, and an open one is not opened twice.
    if (run->database && run->database->owner == run && !run->database->open) {
      run_hook(ctx, hooks().connect_to_database);
      CHECK_ERROR(ctx);
    }
  }
  write_tree_editor(ctx, "view");
  CHECK_ERROR(ctx);
}

}  // namespace

// Replaces the whole set at once, so a hook left null in the argument is cleared even if it was
// registered before; using it then raises an internal error.
void register_options_editor_hooks(const options_editor_hooks& registered) { hooks() = registered; }

// Compares the word with entries 1 to option_category_count, so the names table needs one entry
// more than the count and its entry 0 is never matched. The result 0 is therefore free to mean "no
// category", which callers use to turn down words from a request.
int32_t option_category_number(const sstring& word) {
  for (int32_t number = 1; number <= option_category_count; ++number) {
    if (word == option_category_names[number]) return number;
  }
  return 0;
}

// Builds the placeholder from the word and lets the language module expand it: "logsource" with
// short_title set becomes {CATEGORY_NAME_SHORT_logsource}. The word becomes part of the text that
// is expanded, so it should come from the category table. On an error the result is an empty
// string and the error stays pending.
sstring category_title(thread_struct* ctx, const sstring& word, bool short_title) {
  sstring key = sstring(short_title ? "{CATEGORY_NAME_SHORT_" : "{CATEGORY_NAME_") + word + "}";
  const char* title = expand_and_decode_sstring(ctx, key);
  CHECK_ERROR_RETURN(ctx, sstring());
  return sstring(title);
}

// Writes one table cell per visible category, each a small nested table whose one-pixel cells draw
// the tab's border. The row is collected in a string and added at the end, so a title that fails
// to expand leaves no half-written row behind.
void write_category_tabs(thread_struct* ctx, bool preferences, bool default_profile) {
  std::string html = "<table width=\"100%\" border=0 cellspacing=0 cellpadding=0>\n<tr>\n";
  for (int32_t number = 1; number <= option_category_count; ++number) {
    // Numbers up to last_global_category belong to the preferences and the rest to profiles. The
    // two conditions must agree for a tab to stay: with preferences false, a number at or below
    // the limit gives false != true and is skipped.
    if (preferences != (number <= last_global_category)) continue;
    // These four get no tab in any mode.
    if (number == 23 || number == 24 || number == 25 || number == 6) continue;
    // The default profile also drops 4, 5, 8, 9 and 10, the categories for which
    // write_options_editor_body adds an editor below the rows, and 13.
    if (default_profile && (number == 5 || number == 4 || number == 9 || number == 10 || number == 8 || number == 13)) {
      continue;
    }
    const char* word = option_category_names[number];
    bool active = ctx->config->active_category == word;
    sstring title = category_title(ctx, word, true);
    CHECK_ERROR(ctx);
    html += "<td valign=bottom>\n<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\n";
    html += "<tr><td colspan=\"2\" bgcolor=\"#ffffff\" height=\"1\" width=\"2\"><spacer type=\"block\" height=\"1\" "
            "width=\"2\"></td><td colspan=\"1\" bgcolor=\"#000000\" height=\"1\"><spacer type=\"block\" "
            "height=\"1\"></td><td colspan=\"2\" bgcolor=\"#ffffff\" height=\"1\" width=\"2\"><spacer "
            "type=\"block\" height=\"1\" width=\"2\"></td></tr>";
    html += "<tr><td bgcolor=\"#ffffff\" width=\"1\"><spacer type=\"block\" width=\"1\"></td><td "
            "bgcolor=\"#000000\" width=\"1\"><spacer type=\"block\" width=\"1\"></td><td align=\"center\" bgcolor=\"";
    html += active ? "#ffffff" : "#e0e0e0";
    html += "\">\n<table border=\"0\" cellspacing=\"0\" cellpadding=\"1\"><tr><td align=\"center\">\n"
            "<font size=\"-2\" face=\"geneva,arial\">\n<a href=\"JavaScript:categoryClick('";
    // The word goes unescaped into a script string inside an attribute. That works because it
    // comes from the constant names table, so a new category word must hold no quotes; the title,
    // being language text, is escaped.
    html += word;
    html += "');\" class=\"totalAnchor\">" + escape_html(title.view()) + "</a></font>\n</td></tr></table>\n</td>\n";
    html += "<td bgcolor=\"#000000\" width=\"1\"><spacer type=\"block\" width=\"1\"></td><td bgcolor=\"#ffffff\" "
            "width=\"1\"><spacer type=\"block\" width=\"1\"></td></tr>";
    html += "<tr><td colspan=\"1\" bgcolor=\"#000000\" height=\"1\" width=\"1\"><spacer type=\"block\" "
            "height=\"1\" width=\"1\"></td>";
    // The active tab has a white bottom line to match its white background, so it seems to open
    // into the page below; the others are closed off with a black line.
    html += active ? "<td colspan=\"3\" bgcolor=\"#ffffff\" height=\"1\"><spacer type=\"block\" height=\"1\"></td>"
                   : "<td colspan=\"3\" bgcolor=\"#000000\" height=\"1\"><spacer type=\"block\" height=\"1\"></td>";
    html += "<td colspan=\"1\" bgcolor=\"#000000\" height=\"1\" width=\"1\"><spacer type=\"block\" height=\"1\" "
            "width=\"1\"></td></tr></table></td>\n";
  }
  html += "</tr>\n</table>\n";
  add(ctx, html);
  CHECK_ERROR(ctx);
}

// Writes the category's options in table order, sending three of them to editors of their own, and
// then adds the list editor that some categories have below their rows. A null editor_descriptor
// is what the option page passes.
void write_options_editor_body(thread_struct* ctx, page_descriptor* editor_descriptor, int32_t category) {
  config_struct* config = ctx->config;
  add(ctx, "<table border=\"0\">\n");
  CHECK_ERROR(ctx);
  ctx->run_state->option_table_state = 7;
  // A copy: loading a log format may add or replace options of the table.
  std::vector<std::shared_ptr<config_command>> table = config->option_table;
  // The copied shared pointers also keep each command alive while its rows are written, even if
  // the table drops it meanwhile.
  for (const std::shared_ptr<config_command>& command : table) {
    if (command->category != category || !command->saved) continue;
    const sstring name = command->short_name;
    // These three get no row. The form already carries rfcf as a hidden field, so a row for it
    // would post the name twice.
    if (name == "rfcf" || name == "wtcf" || name == "crg") continue;
    if (name == "vi") {
      write_view_editor(ctx);
    } else if (name == "sf") {
      write_statistics_fonts_form(ctx);
    } else if (name == "lsu") {
      write_log_source_editor(ctx);
    } else {
      write_option_rows(ctx, editor_descriptor, command.get());
      CHECK_ERROR(ctx);
      // What follows the format in its category describes a format of
      // one's own.
      if (name == "lff" && !(config->log_file_format == "Other")) break;
    }
    CHECK_ERROR(ctx);
  }
  // This runs even when the loop stopped early at the log format. set_option_table_state or
  // close_option_table comes before the editor in the cases that need the option table in another
  // state than the rows left it.
  switch (category) {
    case 9:
      set_option_table_state(ctx, 4);
      CHECK_ERROR(ctx);
      write_tree_editor(ctx, "dbfield");
      break;
    case 10:
      set_option_table_state(ctx, 4);
      CHECK_ERROR(ctx);
      write_xref_checkbox_table(ctx);
      break;
    case 5:
      set_option_table_state(ctx, 1);
      CHECK_ERROR(ctx);
      write_tree_editor(ctx, "logfield");
      break;
    case 4:
      write_log_source_matches(ctx);
      break;
    case 8:
      close_option_table(ctx);
      CHECK_ERROR(ctx);
      write_tree_editor(ctx, "logfilter");
      CHECK_ERROR(ctx);
      // Puts back the state the body began with, after the table was closed for the filter editor.
      ctx->run_state->option_table_state = 7;
      break;
    default:
      break;
  }
  CHECK_ERROR(ctx);
  add(ctx, "</table>\n");
  CHECK_ERROR(ctx);
}

// The order matters: set-up and administrator check, proof that the form was posted, tab switch,
// choice of the file, save, and only then the answer. Saving before the answer is what keeps the
// changes when the user clicks another tab or goes back to the menu.
void write_options_editor_page(thread_struct* ctx, bool preferences, bool default_profile) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  set_up_run(ctx);
  CHECK_ERROR(ctx);
  // The page saves the profile each time it is shown; the form's password
  // fields were taken with the rest of the form.
  require_posted_form(ctx);
  CHECK_ERROR(ctx);

  // A category word from the request is data: only one of the 25 words
  // switches the page.
  bool switching = option_category_number(run->pending_category) > 0;
  if (switching) {
    // The struct field decides which tab this display shows, while the option is what the saved
    // file keeps, so the new word has to go into both.
    config->active_category = run->pending_category;
    set_option_string(ctx, "active_category", 0, run->pending_category);
    CHECK_ERROR(ctx);
  }
  // An unnamed profile gets a name before the path is built; otherwise the path would end at the
  // "Configs/" directory itself.
  if (config->config_name.empty()) config->config_name = "untitled";

  sstring file_path;
  if (preferences || default_profile) {
    // The preferences and the default profile are two views of the same file; they differ in the
    // tabs they offer, not in where they save.
    file_path = default_config_path();
  } else {
    // The name may come from the request ("cn"); it names a file of "Configs".
    check_profile_name(ctx, config->config_name);
    CHECK_ERROR(ctx);
    file_path = info_directory_file("Configs/" + config->config_name.str());
  }
  ctx->current_config_file = file_path;
  config->read_from_config_file = file_path;
  // The saved file carries no interview, so that opening it later starts
  // no page; the rows below still see the copied interview.
  for (const char* option : {"interview", "interview_page", "show_configuration_status"}) {
    set_option_string(ctx, option, 0, sstring());
    CHECK_ERROR(ctx);
  }
  set_option_string(ctx, "read_from_config_file", 0, file_path);
  CHECK_ERROR(ctx);
  if (preferences || default_profile) {
    // Passing false marks a save the user asked for, so a file that cannot be written raises an
    // error instead of being passed over in silence.
    save_preferences(ctx, file_path, false);
  } else {
    write_config_file(ctx, config->config_name);
  }
  CHECK_ERROR(ctx);

  // The changes are saved by now, so leaving for the menu loses nothing. A tab switch in the same
  // request takes precedence over the menu button. The hook takes a second argument, so it cannot
  // go through run_hook and its null check is repeated here.
  if (!form_field_value(ctx, "cgionly_mainmenu").empty() && !switching) {
    if (!hooks().write_main_menu) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    hooks().write_main_menu(ctx, false);
    CHECK_ERROR(ctx);
    return;
  }
  if (config->active_category == "menu" || config->active_category == "overview") {
    // Neither word names a page of options here, so the display falls back to the log sources.
    // Only the struct changes, and only after the save, so the file keeps the word it was given.
    config->active_category = "logsource";
  }

  // The page is collected whole, so that a failure half-way sends none of it.
  std::unique_ptr<page_buffer> outer = std::move(run->page);
  run->page = std::make_unique<page_buffer>(ctx, 100);
  // No CHECK_ERROR may stand between taking the run's buffer and giving it back: an early return
  // would leave the run with the temporary buffer and destroy the outer one.
  if (!has_error(ctx)) write_page_text(ctx, preferences, default_profile, file_path);
  std::unique_ptr<page_buffer> page = std::move(run->page);
  run->page = std::move(outer);
  // The outer buffer is back in place, so returning is possible again; a page that failed is
  // dropped here, before the header goes out.
  CHECK_ERROR(ctx);
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, page->c_str());
  CHECK_ERROR(ctx);
  finish_response(ctx, false);
  CHECK_ERROR(ctx);
  // A finished page also ends in a pending error, whose text marks success, so that the callers'
  // checks unwind the request and nothing is added after the response.
  RAISE_ERROR(ctx, no_error_exit_text);
}
