// The scheduler page and the list editor's cells of the schedule's entries.
// The select lists submit the visible text of the chosen option, so the
// fields are read back by comparing with the same language texts.
#include <cstdlib>
#include <string>

#include "admin/admin_page_parts.h"
#include "admin/config_choice.h"
#include "admin/interview.h"
#include "admin/tree_editor.h"
#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "server/passwords.h"
#include "server/scheduling.h"
#include "server/start_pages.h"

namespace {

// Ties the action stored in an entry to the text its option shows. The expanded cell builds its
// list from these rows and set_field reads the choice back through them, so a new row serves both;
// the collapsed cell also needs a SCHEDULER_OPERATION_ text that ends in the action.
struct action_label {
  const char* action;
  const char* label;
};

// In the order of the what-to-do list.
constexpr action_label action_labels[] = {
    {"update_database", "{SCHEDULER_UPDATE_DATABASE}"},
    {"create_database", "{SCHEDULER_BUILD_DATABASE}"},
    {"expire_database", "{SCHEDULER_EXPIRE_DATABASE}"},
    {"send_view_by_email", "{SCHEDULER_SEND_VIEW_BY_EMAIL}"},
    {"generate_html_files", "{SCHEDULER_GENERATE_HTML_FILES}"},
    {"export_view_table", "{SCHEDULER_EXPORT_VIEW_TABLE}"},
    {"convert_61_database", "{SCHEDULER_CONVERT_61_DATABASE}"},
};

// Language variables such as UNIT_NAME and PARAM1 have to be set before the call when the text
// uses them.
std::string expanded(thread_struct* ctx, const std::string& text) { return expand_and_decode_text(ctx, text.c_str()); }

// Browsers submit an option's text without the white space around it.
std::string without_white_space_around(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  // Text of white space alone becomes empty; past this point the search from the end is sure to
  // find something.
  if (first == std::string_view::npos) return std::string();
  size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Trims both sides, because a language text may itself carry outer white space. The key is
// expanded with the variables of the moment, so a caller sets the same ones that were in place
// when the option was written.
bool same_text(thread_struct* ctx, const sstring& value, const std::string& key) {
  return without_white_space_around(value.view()) == without_white_space_around(expanded(ctx, key));
}

// Must run before {ANY_UNIT_NAME} is expanded, for example with SCHED_UNIT_NAME_month. It does not
// check for errors itself; the callers do that after their next expansion.
void set_unit_name(thread_struct* ctx, const char* unit) {
  set_language_variable(ctx, "UNIT_NAME", get_language_text(ctx, sstring("SCHED_UNIT_NAME_") + unit));
}

// The text of one value of a unit.
std::string unit_value_text(thread_struct* ctx, const std::string& unit, int32_t number, bool numeric) {
  // 7 becomes "07" and 30 stays "30"; set_field reads "07" back as decimal 7.
  if (numeric) return (number < 10 ? "0" : "") + std::to_string(number);
  if (unit == "month") return expanded(ctx, "{MONTH_" + std::to_string(number) + "}");
  // set_field sets PARAM1 to the same number before it compares, which is how the submitted text
  // finds its value again.
  set_language_variable(ctx, "PARAM1", sstring(std::to_string(number)));
  return expanded(ctx, unit == "weekday" ? "{EVERY_WEEKDAY}" : "{DAY_N_OF_THE_MONTH}");
}

// One time unit of a cell: a select list when expanded, the summary text
// when collapsed. Hours and minutes (24 and 60 values) are numeric.
void write_schedule_unit(const scheduled_action& entry, thread_struct* ctx, const char* unit, int32_t value,
                         int32_t count, const char* kind, int32_t index) {
  bool numeric = count == 24 || count == 60;
  bool open = entry.expanded;
  std::string html;
  if (open) {
    html += std::string("<select name=\"treevar_") + kind + "_" + unit + "_" + std::to_string(index) + "\">\n";
    // -1 means any value and has the first option to itself.
    html += std::string("<option") + (value == -1 ? " selected" : "") + ">";
  }
  if (numeric) {
    // A collapsed hour or minute of -1 still shows "*", while a collapsed month or day of -1 shows
    // nothing.
    if (open || value == -1) html += "*\n";
  } else if (open) {
    set_unit_name(ctx, unit);
    CHECK_ERROR(ctx);
    html += expanded(ctx, "{ANY_UNIT_NAME}") + "\n";
    CHECK_ERROR(ctx);
  }
  if (open) html += "</option>\n";
  // Hours run from 0 to 23 and minutes from 0 to 59, but months from 1 to 12 and days from 1.
  int32_t first = numeric ? 0 : 1;
  for (int32_t number = first; number < first + count; ++number) {
    if (open) html += std::string("<option") + (number == value ? " selected" : "") + ">\n";
    // When collapsed, the loop only searches for the one value to show; -1 matches no number and
    // writes nothing.
    if (open || number == value) {
      html += unit_value_text(ctx, unit, number, numeric);
      CHECK_ERROR(ctx);
    }
    if (open) html += "</option>\n";
  }
  if (open) html += "</select>\n";
  // The separator follows a named unit only if something was shown, so units left at any value
  // leave no stray "; ".
  if (!numeric) {
    if (open) {
      html += "<br>\n";
    } else if (value != -1) {
      html += "; ";
    }
  }
  // Written in one go at the end, so a failed expansion above puts no half-finished list on the
  // page.
  add_text_to_cgi(ctx, html.c_str());
  CHECK_ERROR(ctx);
}

// Gives names such as treevar_scheduledaction_configmode_2. write_schedule_unit builds the same
// pattern by hand, so the two must change together.
std::string field_name(const char* kind, const char* field, int32_t index) {
  return std::string("treevar_") + kind + "_" + field + "_" + std::to_string(index);
}

// Month, weekday, day of the month, then before_hour, hour ":" minute.
void write_schedule_time(const scheduled_action& entry, thread_struct* ctx, const char* kind, int32_t index,
                         const char* before_hour) {
  write_schedule_unit(entry, ctx, "month", entry.month, 12, kind, index);
  CHECK_ERROR(ctx);
  write_schedule_unit(entry, ctx, "weekday", entry.weekday, 7, kind, index);
  CHECK_ERROR(ctx);
  write_schedule_unit(entry, ctx, "monthday", entry.monthday, 31, kind, index);
  CHECK_ERROR(ctx);
  // The expanded cell passes an empty string and the collapsed one " at ".
  if (*before_hour) {
    add_text_to_cgi(ctx, before_hour);
    CHECK_ERROR(ctx);
  }
  write_schedule_unit(entry, ctx, "hour", entry.hour, 24, kind, index);
  CHECK_ERROR(ctx);
  // Written whatever the two values are: hour 7 with any minute reads "07:*" when collapsed.
  add_text_to_cgi(ctx, ":");
  CHECK_ERROR(ctx);
  write_schedule_unit(entry, ctx, "minute", entry.minute, 60, kind, index);
  CHECK_ERROR(ctx);
}

void write_expanded_cell(scheduled_action& entry, thread_struct* ctx, const char* kind, int32_t index) {
  // Closes a table cell that the caller has opened and leaves the new one open for the caller to
  // close.
  add_text_to_cgi(ctx, "</td><td bgcolor=\"#f0f0f0\">\n<table border=0>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx,
                    "<tr><td align=\"right\" valign=\"center\"><b>{SCHEDULER_WHEN_LABEL}</b></td><td>\n");
  CHECK_ERROR(ctx);
  write_schedule_time(entry, ctx, kind, index, "");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);

  add_expanded_text(ctx,
                    "<tr><td align=\"right\" valign=\"center\"><b>{SCHEDULER_CONFIGURATION_LABEL}</b></td><td>\n");
  CHECK_ERROR(ctx);
  // An entry's configuration is "*" for all, "pattern:" followed by a pattern, or a plain name.
  // The list goes by visible text, so "*" is translated first.
  sstring selected = entry.configuration;
  if (entry.configuration == "*") selected = sstring(expanded(ctx, "{ALL_CONFIGURATIONS}"));
  CHECK_ERROR(ctx);
  write_config_select(ctx, sstring(field_name(kind, "configname", index)), selected, sstring(), true, true, true,
                      false, false);
  CHECK_ERROR(ctx);
  std::string pattern = "\n<input type=\"text\" name=\"" + field_name(kind, "configpattern", index) + "\"";
  // Skips the 8 characters of "pattern:", so "pattern:web*" shows "web*". For other entries the
  // field stays empty, which set_field takes as no change.
  if (entry.configuration.has_prefix("pattern:")) {
    pattern += " value=\"" + escape_html(entry.configuration.substr_from(8).view()) + "\"";
  }
  pattern += ">\n</td></tr>\n";
  add_text_to_cgi(ctx, pattern.c_str());
  CHECK_ERROR(ctx);

  add_expanded_text(ctx,
                    "<tr><td align=\"right\" valign=\"center\"><b>{SCHEDULER_WHAT_TO_DO_LABEL}</b></td><td>\n");
  CHECK_ERROR(ctx);
  std::string actions = "<select name=\"" + field_name(kind, "configmode", index) + "\">\n";
  for (const action_label& choice : action_labels) {
    // The stored action decides the selection, but the option submits its label, which set_field
    // maps back to the action.
    actions += std::string("<option") + (entry.action == choice.action ? " selected" : "") + ">" +
               escape_html(expanded(ctx, choice.label)) + "</option>\n";
    CHECK_ERROR(ctx);
  }
  actions += "</select>\n</td></tr>\n";
  add_text_to_cgi(ctx, actions.c_str());
  CHECK_ERROR(ctx);

  add_expanded_text(ctx,
                    "<tr><td align=\"right\" valign=\"center\"><b>{SCHEDULER_EXTRA_OPTIONS_LABEL}</b></td><td>\n");
  CHECK_ERROR(ctx);
  // Escaped in the page only; the entry keeps its text.
  std::string extra = "<input type=\"text\" size=\"60\" value=\"" + escape_html(entry.extra_options.view()) +
                      "\" name=\"" + field_name(kind, "extraoptions", index) + "\" />\n</td></tr>\n</table>\n";
  add_text_to_cgi(ctx, extra.c_str());
  CHECK_ERROR(ctx);
}

// Shows the entry as plain text without input fields. PARAM1 and PARAM2 are filled first and the
// operation's sentence is expanded last, so that it can draw on both.
void write_collapsed_cell(scheduled_action& entry, thread_struct* ctx, const char* kind, int32_t index) {
  add_text_to_cgi(ctx, "</td><td>\n");
  CHECK_ERROR(ctx);
  write_schedule_time(entry, ctx, kind, index, " at ");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<br>");
  CHECK_ERROR(ctx);
  // The names are escaped before they go into the sentence.
  if (entry.configuration == "*") {
    set_language_variable(ctx, "PARAM2", get_language_text(ctx, "SCHEDULER_ALL_CONFIGURATIONS"));
  } else if (entry.configuration.has_prefix("pattern:")) {
    set_literal_language_variable(ctx, "PARAM1", sstring(escape_html(entry.configuration.substr_from(8).view())));
    set_language_variable(ctx, "PARAM2", get_language_text(ctx, "SCHEDULER_SOME_CONFIGURATIONS"));
  } else {
    set_literal_language_variable(ctx, "PARAM1", sstring(escape_html(entry.configuration.view())));
    set_language_variable(ctx, "PARAM2", get_language_text(ctx, "SCHEDULER_CONFIGURATION"));
  }
  CHECK_ERROR(ctx);
  // The action names a language key; one the page does not know shows as is.
  bool known = false;
  for (const action_label& choice : action_labels) known = known || entry.action == choice.action;
  // An update_database entry uses the text {SCHEDULER_OPERATION_update_database}.
  std::string sentence = known ? expanded(ctx, "{SCHEDULER_OPERATION_" + entry.action.str() + "}")
                               : escape_html(entry.action.view());
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, (sentence + "\n").c_str());
  CHECK_ERROR(ctx);
}

// Writes the whole page in output order: the HTTP header, the title bar, one form around the list
// editor, then the closing note. The response is finished only after the last text has been added.
void write_scheduler_page_body(thread_struct* ctx) {
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<title>{SCHEDULER_TITLE}</title>\n</head>\n<body bgcolor=\"#ffffff\">\n");
  CHECK_ERROR(ctx);
  write_admin_title_bar(ctx, "{SCHEDULER_TITLE}");
  CHECK_ERROR(ctx);
  std::string form = "<form method=\"POST\" action=\"" + escape_html(program_link_name(ctx).view()) + "\">\n";
  add_text_to_cgi(ctx, form.c_str());
  CHECK_ERROR(ctx);
  // Called right after the form tag, so that any field it writes is submitted with the form.
  form_start_hook(ctx);
  CHECK_ERROR(ctx);
  // A hidden field goes along with every submission, whichever button was pressed.
  add_text_to_cgi(ctx, "<input type=\"hidden\" value=\"using_scheduler\" name=\"using_scheduler\">\n"
                       "<table align=center border=0>\n<tr>\n");
  CHECK_ERROR(ctx);
  // generate_scheduler_page looks for this button's name to tell leaving from redrawing the page.
  add_expanded_text(ctx,
                    "<td><input type=\"submit\" name=\"cgionly_schedmainmenu\" value=\"{BACK_TO_ADMIN_MENU_BUTTON}\">"
                    "</td>\n<td>&nbsp;&nbsp;&nbsp;&nbsp;{CLICK_BUTTON_SAVE_NOTE}</td>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</tr>\n</table>\n<hr><br>\n");
  CHECK_ERROR(ctx);
  // The kind has to be the one apply_scheduler_form passes, since it becomes part of the field
  // names.
  write_tree_editor(ctx, "scheduledaction");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</form>");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<p><center>{SCHEDULING_NOTE}</center><p>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</body>\n</html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
  finish_response(ctx);
  CHECK_ERROR(ctx);
}

// The administrator's way back, or the list editor's fields and buttons
// applied (the editor saves the schedule when the list changed).
void apply_scheduler_form(thread_struct* ctx) {
  if (!form_field_value(ctx, "cgionly_admin").empty()) {
    write_main_menu(ctx, false);
    CHECK_ERROR(ctx);
    return;
  }
  apply_tree_editor_action(ctx, "scheduledaction");
  CHECK_ERROR(ctx);
}

}  // namespace

// The entry's own expanded flag picks the form of the cell, and position becomes the number at the
// end of its field names.
void scheduled_action::write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) {
  if (expanded) {
    write_expanded_cell(*this, ctx, kind, position);
  } else {
    write_collapsed_cell(*this, ctx, kind, position);
  }
  CHECK_ERROR(ctx);
}

// Turns one submitted text back into the entry's value, the reverse of write_expanded_cell. A
// month or weekday that matches no text becomes -1, while an unmatched day of the month, an hour
// or minute out of range and an unknown action keep their old value. Unknown field names change
// nothing.
void scheduled_action::set_field(thread_struct* ctx, const sstring& field, const sstring& value, int32_t) {
  if (field == "month" || field == "weekday") {
    bool is_month = field == "month";
    set_unit_name(ctx, is_month ? "month" : "weekday");
    int32_t found = -1;
    if (!same_text(ctx, value, "{ANY_UNIT_NAME}")) {
      // A month has a language key of its own, but all weekdays share one text that differs only
      // by PARAM1, so PARAM1 is set anew on each pass.
      for (int32_t n = 1; n <= (is_month ? 12 : 7) && found == -1; ++n) {
        if (!is_month) set_language_variable(ctx, "PARAM1", sstring(std::to_string(n)));
        if (same_text(ctx, value, is_month ? "{MONTH_" + std::to_string(n) + "}" : "{EVERY_WEEKDAY}")) found = n;
      }
    }
    // Checked before the assignment, so a failed expansion leaves the entry as it was.
    CHECK_ERROR(ctx);
    (is_month ? month : weekday) = found;
  } else if (field == "monthday") {
    set_unit_name(ctx, "monthday");
    // Relies on the UNIT_NAME set just above; with another unit's name the texts would not match.
    if (same_text(ctx, value, "{ANY_UNIT_NAME}")) {
      monthday = -1;
    } else {
      for (int32_t n = 1; n <= 31; ++n) {
        set_language_variable(ctx, "PARAM1", sstring(std::to_string(n)));
        if (same_text(ctx, value, "{DAY_N_OF_THE_MONTH}")) {
          monthday = n;
          break;
        }
      }
    }
    CHECK_ERROR(ctx);
  } else if (field == "hour" || field == "minute") {
    std::string text = without_white_space_around(value.view());
    int32_t& target = field == "hour" ? hour : minute;
    if (text == "*") {
      target = -1;
    } else {
      long number = std::atol(text.c_str());
      // Hours accept 0 to 23 and minutes 0 to 59: "24" as an hour leaves the previous value in
      // place.
      if (number >= 0 && number < (field == "hour" ? 24 : 60)) target = static_cast<int32_t>(number);
    }
  } else if (field == "configname") {
    // Turns the visible text back into the stored "*", whatever the page's language.
    if (same_text(ctx, value, "{ALL_CONFIGURATIONS}")) {
      configuration = "*";
    } else if (!same_text(ctx, value, "{SOME_CONFIGURATIONS}")) {
      configuration = value;
    }
    CHECK_ERROR(ctx);
  } else if (field == "configpattern") {
    // Adds the prefix that the expanded cell strips off. An empty field must not touch the
    // configuration, or it would wipe out a name chosen in the list.
    if (!value.empty()) configuration = sstring("pattern:") + value;
  } else if (field == "configmode") {
    for (const action_label& choice : action_labels) {
      if (same_text(ctx, value, choice.label)) {
        action = choice.action;
        break;
      }
    }
    CHECK_ERROR(ctx);
  } else if (field == "extraoptions") {
    // Taken even when empty, so clearing the field clears the options.
    extra_options = value;
  }
}

// Handles both showing the page and submitting it: the login is checked first, then the schedule
// is read, the form applied to it and the result written back, all under the lock.
void generate_scheduler_page(thread_struct* ctx) {
  require_authentication(ctx);
  CHECK_ERROR(ctx);
  // The schedule is the process's; the periodic check may run meanwhile.
  thread_struct* main = main_context.load();
  // Uses the main context's lock so that all runs in the process share one; a run without a main
  // context falls back on its own.
  globals_struct* home = main && main->run_state ? main->run_state : ctx->run_state;
  // Held until the function returns, so no other holder can change the schedule between the read
  // and the write.
  thread_lock_guard hold(ctx, home->scheduler_lock);
  // Comes before the form is applied, so the edits work on the entries as the file holds them now.
  read_schedule_file(ctx);
  CHECK_ERROR(ctx);
  apply_scheduler_form(ctx);
  CHECK_ERROR(ctx);
  // Edits submitted along with this button are already applied, so they are saved before the menu
  // replaces the page.
  if (!form_field_value(ctx, "cgionly_schedmainmenu").empty()) {
    write_schedule_file(ctx);
    CHECK_ERROR(ctx);
    execute_config_text_c(ctx, "i \"\" ip \"\"", "(internal handling mainmenu)", source_internal);
    CHECK_ERROR(ctx);
    write_main_menu(ctx, false);
    CHECK_ERROR(ctx);
    return;
  }
  write_scheduler_page_body(ctx);
  CHECK_ERROR(ctx);
  // The expand and collapse states just shown are kept.
  write_schedule_file(ctx);
  CHECK_ERROR(ctx);
  // The page is complete and nothing has failed; raising this text makes the callers' error checks
  // stop the run here.
  RAISE_ERROR(ctx, no_error_exit_text);
}
