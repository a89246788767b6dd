/*
 * Turns configuration options into HTML form rows and handles the password fields that come back
 * with the form. write_option_rows is the entry for one option: it looks at the number and class
 * of the command's values, makes sure a fitting table is open, and hands over to the row writer
 * for that kind. Which table is open is kept in option_table_state on the run state, so successive
 * calls share a table and the calls have to come in page order. The log format chooser builds its
 * menus from the detection results held there too, and most steps stop at the first error raised
 * on the context.
 */
#include "admin/option_rows.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "admin/config_page.h"
#include "config/config_types.h"
#include "config/get_from_config.h"
#include "config/post_config_copy.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "logformat/log_file_format.h"
#include "logformat/log_formats.h"
#include "logsource/log_source.h"
#include "logsource/log_source_info.h"
#include "net/cgi_output.h"
#include "report/view.h"

namespace {

// Values of option_table_state for the tables opened here. Plain rows fit into any of the three,
// while a triple row needs its own state, because the state also tells which column heads, colour
// or axis, were written last.
constexpr int32_t plain_table = 0;
constexpr int32_t colour_table = 5;
constexpr int32_t vector_table = 6;
// Put before an option's short name to form the field name, as in "cgionly_newpassword_cvsp". The
// input writer and the two functions that read the request share these constants, so both sides
// change together.
constexpr const char* new_password_prefix = "cgionly_newpassword_";
constexpr const char* clear_password_prefix = "cgionly_clearpassword_";

void add(thread_struct* ctx, const std::string& text) { add_text_to_cgi(ctx, text.c_str()); }

std::string decimal(int64_t value) { return std::to_string(value); }

// The label with its help link, as the option table names it.
void write_label(thread_struct* ctx, const sstring& name) {
  sstring label = get_option_label(ctx, name.c_str());
  CHECK_ERROR(ctx);
  write_label_with_help_link(ctx, name.c_str(), label.c_str());
  CHECK_ERROR(ctx);
}

// Report pages run without an interview; only the editor and the interview
// pages show these rows.
bool rows_shown(thread_struct* ctx) { return !ctx->config->interview.empty(); }

// Keeps an open colour or vector table and leaves its state alone. A run of colour, plain and
// colour rows therefore stays under one header row, because the state is still 5 when the second
// colour row comes.
void ensure_plain_option_table(thread_struct* ctx) {
  int32_t& state = ctx->run_state->option_table_state;
  // Plain rows may follow triple rows in the same table.
  if (state == plain_table || state == colour_table || state == vector_table) return;
  close_option_table(ctx);
  CHECK_ERROR(ctx);
  write_option_table_start(ctx, false, false, true);
  CHECK_ERROR(ctx);
  state = plain_table;
}

// Makes the wanted column heads current before a triple row. The state changes last, so after an
// error it still describes the table from before.
void ensure_triple_option_table(thread_struct* ctx, int32_t wanted) {
  int32_t& state = ctx->run_state->option_table_state;
  if (state == wanted) return;
  // A table that is already open gets just another header row. Going from colours (5) to a vector
  // (6) writes X, Y and Z heads inside the same table.
  if (state == plain_table || state == colour_table || state == vector_table) {
    write_option_table_start(ctx, true, wanted == colour_table, false);
  } else {
    close_option_table(ctx);
    CHECK_ERROR(ctx);
    write_option_table_start(ctx, true, wanted == colour_table, true);
  }
  CHECK_ERROR(ctx);
  state = wanted;
}

// Reads one part of a multi-value command and marks it as used. A part that is not an integer
// gives 0 and stays unmarked. The index is not checked here; callers test the number of values
// first.
int32_t triple_value(config_command* command, size_t index) {
  auto* value = dynamic_cast<config_integer_value*>(command->values[index].get());
  if (!value) return 0;
  value->is_used = true;
  return value->value;
}

// Writes a menu of the views with the stored one selected. The options carry no value attribute,
// so the browser sends the view's name: a stored number comes back as a name once the form is
// saved. The view list must not be null, which write_option_row checks.
void write_text_select_of_views(thread_struct* ctx, const sstring& name, const sstring& value) {
  const std::vector<view*>& views = *ctx->config->views;
  std::string html = "<select name=\"" + escape_html(name.view()) + "\">";
  // The view the value names: by its name, or by its number in the list
  // (report links store the number).
  const view* chosen = nullptr;
  // Names go before numbers: a value of "2" picks a view named "2" if there is one, and otherwise
  // the third view in the list. Among views of the same name the first is chosen.
  for (const view* each : views) {
    if (!chosen && each->name == value) chosen = each;
  }
  std::string_view digits = value.view();
  // At most nine digits are accepted, so the number is no larger than 999999999 and std::stoul
  // cannot overflow and throw. Signs, spaces and an empty value fail the test and leave no view
  // chosen.
  if (!chosen && !digits.empty() && digits.size() < 10 &&
      digits.find_first_not_of("0123456789") == std::string_view::npos) {
    size_t number = std::stoul(std::string(digits));
    if (number < views.size()) chosen = views[number];
  }
  // A stored value that names no view (a view kind) is offered as it is,
  // so that saving the form keeps it.
  if (!chosen) html += "<option selected>" + escape_html(value.view()) + "\n";
  for (const view* each : views) {
    html += "<option";
    if (each == chosen) html += " selected";
    html += ">" + escape_html(each->name.view()) + "\n";
  }
  html += "</select>\n";
  add(ctx, html);
  CHECK_ERROR(ctx);
}

void write_password_input(thread_struct* ctx, const sstring& name, const sstring& value, int32_t max_length) {
  // The stored secret never reaches the page; an empty box keeps it. The
  // page says only whether there is one.
  std::string html = "<input name=" + std::string(new_password_prefix) + name.str();
  // From 60 characters up the box is 60 wide and has no maxlength, which is how the 2147483647
  // passed by write_option_rows comes out as no limit. A limit of 20 gives a box 20 wide that
  // takes 20 characters.
  html += max_length >= 60 ? " size=60" : " size=" + decimal(max_length) + " maxlength=" + decimal(max_length);
  html += " type=password autocomplete=\"new-password\" value=\"\">\n";
  add(ctx, html);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{PASSWORD_UNCHANGED_NOTE}\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, value.empty() ? "<br><b>{PASSWORD_NOT_SET_NOTE}</b>\n" : "<br><b>{PASSWORD_SET_NOTE}</b>\n");
  CHECK_ERROR(ctx);
  // Readers are refused a profile that requires a password it lacks.
  if (name == "cvsp" && value.empty() && get_option_bool(ctx, "require_password", 0)) {
    add_expanded_text(ctx, "<br><font color=\"#c00000\"><b>{REQUIRED_PASSWORD_NOT_SET_WARNING}</b></font>\n");
    CHECK_ERROR(ctx);
  }
  add(ctx, "<br><input type=checkbox name=" + std::string(clear_password_prefix) + name.str() + " value=t> ");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{CLEAR_PASSWORD_LABEL}\n");
  CHECK_ERROR(ctx);
}

// The opening of a row with the option's label; false when rows are not
// shown or the writing failed (the error stands).
bool start_labelled_row(thread_struct* ctx, const sstring& name) {
  if (!rows_shown(ctx)) return false;
  add(ctx, "<tr><td align=right>");
  CHECK_ERROR_RETURN(ctx, false);
  write_label(ctx, name);
  CHECK_ERROR_RETURN(ctx, false);
  return true;
}

}  // namespace

// Opens a table, adds a header row, or both, depending on the flags. The header has an empty cell
// above the labels, three heads above the inputs and an empty closing cell, matching the columns
// of a triple row.
void write_option_table_start(thread_struct* ctx, bool header, bool colour, bool new_table) {
  std::string html;
  if (new_table) html += "<table border=0>\n";
  if (header) {
    html += "<tr><td></td>";
    const char* labels[3] = {"{RED_LABEL}", "{GREEN_LABEL}", "{BLUE_LABEL}"};
    const char* axes[3] = {"{X_LABEL}", "{Y_LABEL}", "{Z_LABEL}"};
    for (int k = 0; k < 3; ++k) {
      const char* label = expand_and_decode_text(ctx, colour ? labels[k] : axes[k]);
      CHECK_ERROR(ctx);
      html += std::string("<td align=left><b>") + label + "</b></td>";
    }
    html += "<td></td></tr>\n";
  }
  add(ctx, html);
  CHECK_ERROR(ctx);
}

void write_option_table_end(thread_struct* ctx) {
  add_text_to_cgi(ctx, "</table>\n");
  CHECK_ERROR(ctx);
}

// Writes the end tag for the states listed and nothing for others. Since the state is not reset, a
// second call would write the end tag again; callers set the new state right after closing.
void close_option_table(thread_struct* ctx) {
  switch (ctx->run_state->option_table_state) {
    case 0:
    case 5:
    case 6:
    case 7:
      write_option_table_end(ctx);
      CHECK_ERROR(ctx);
      return;
    default:
      return;
  }
}

// Closes the old table but opens none: the caller writes the table that belongs to the new state.
// With an unchanged state nothing is written, so a list can continue in its table.
void set_option_table_state(thread_struct* ctx, int32_t state) {
  if (ctx->run_state->option_table_state == state) return;
  close_option_table(ctx);
  CHECK_ERROR(ctx);
  ctx->run_state->option_table_state = state;
}

void write_checkbox_option_row(thread_struct* ctx, const sstring& name, bool value) {
  // The hidden "f" makes an unticked box arrive; a ticked one sends "f"
  // then "t" under the same name, and the later one counts.
  std::string html = "<tr><td></td><td colspan=3>\n<input name=\"" + escape_html(name.view()) +
                     "\" type=\"hidden\" value=\"f\">\n<input name=\"" + escape_html(name.view()) +
                     "\" type=\"checkbox\" " + (value ? "checked " : "") + " value=\"t\"> ";
  add(ctx, html);
  CHECK_ERROR(ctx);
  write_label(ctx, name);
  CHECK_ERROR(ctx);
  add(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);
}

void write_integer_option_row(thread_struct* ctx, const sstring& name, int32_t value) {
  if (!start_labelled_row(ctx, name)) return;
  add(ctx, ": </td><td colspan=\"3\"><input name=\"" + escape_html(name.view()) + "\" type=\"text\" value=\"" +
               decimal(value) + "\"></td></tr>\n");
  CHECK_ERROR(ctx);
}

void write_size_option_row(thread_struct* ctx, const sstring& name, double value) {
  if (!start_labelled_row(ctx, name)) return;
  // The unit words of the option text ("20 Meg"), exact so that saving the
  // form unchanged keeps the value: a rounded "1 Meg" for 1500000 bytes
  // would store another size.
  sstring text = format_option_byte_size(value, false);
  add(ctx, ": </td><td colspan=3><input name=" + escape_html(name.view()) + " type=text value=\"" +
               escape_html(text.view()) + "\"></td></tr>\n");
  CHECK_ERROR(ctx);
}

void write_permissions_option_row(thread_struct* ctx, const sstring& name, int32_t value) {
  if (!start_labelled_row(ctx, name)) return;
  char octal[16];
  // Permissions are shown in octal, padded to three digits: 420 appears as 644 and 0 as 000. The
  // longest 32-bit value has 11 octal digits, so the buffer has room to spare.
  std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(value));
  add(ctx, ": </td><td><input size=\"4\" maxlength=\"4\" name=\"" + escape_html(name.view()) +
               "\" type=\"text\" value=\"" + octal + "\" /></td><td></td><td></td></tr>\n");
  CHECK_ERROR(ctx);
}

// Writes one label and three integer inputs. A number other than 0 tells apart several rows of the
// same option, by going into both the label and the field names.
void write_triple_option_row(thread_struct* ctx, const sstring& name, int32_t number, int32_t first, int32_t second,
                             int32_t third) {
  if (!rows_shown(ctx)) return;
  sstring label = get_option_label(ctx, name.c_str());
  CHECK_ERROR(ctx);
  std::string text = label.str();
  if (number != 0) {
    // Both spellings of the placeholder are eight characters long, which is the length replaced
    // below. A label without either is shown unchanged.
    size_t at = text.find("(number)");
    if (at == std::string::npos) at = text.find("(NUMBER)");
    if (at != std::string::npos) text.replace(at, 8, decimal(number));
  }
  add(ctx, "<tr><td align=right>");
  CHECK_ERROR(ctx);
  write_label_with_help_link(ctx, name.c_str(), text.c_str());
  CHECK_ERROR(ctx);
  std::string html = "\n : </td>";
  // Option "pcsc" with number 3 gives the fields "pcsc-3_1_of_3" to "pcsc-3_3_of_3"; "ldv" with
  // number 0 gives "ldv_1_of_3" and so on. The reader of the form depends on this pattern to put
  // the three parts together again.
  std::string base = escape_html(name.view()) + (number != 0 ? "-" + decimal(number) : std::string());
  const int32_t values[3] = {first, second, third};
  for (int k = 0; k < 3; ++k) {
    html += "<td align=\"left\"><input name=\"" + base + "_" + decimal(k + 1) +
            "_of_3\" type=\"text\" size=\"3\" value=\"" + decimal(values[k]) + "\"></td>";
  }
  html += "</tr>\n";
  add(ctx, html);
  CHECK_ERROR(ctx);
}

bool is_password_option(const sstring& short_name) { return short_name == "lsfp" || short_name == "cvsp"; }

// Writes the row of a text option, choosing the input by short name: a menu for the two view
// options, the masked input for passwords, a text box for the rest. A pathname also gets a browse
// button in a further cell, whose field name carries the option's short name.
void write_option_row(thread_struct* ctx, const sstring& name, const sstring& value, int32_t max_length,
                      bool is_pathname) {
  if (!rows_shown(ctx)) return;
  add(ctx, "<tr><td align=\"right\">");
  CHECK_ERROR(ctx);
  write_label(ctx, name);
  CHECK_ERROR(ctx);
  add(ctx, ":\n </td><td colspan=\"3\">\n");
  CHECK_ERROR(ctx);
  const std::vector<view*>* views = ctx->config->views;
  // Without any views there is nothing to offer in a menu, so these options fall through to the
  // plain text box and their value can still be edited.
  if ((name == "vtsbe" || name == "asv") && views && !views->empty()) {
    write_text_select_of_views(ctx, name, value);
    CHECK_ERROR(ctx);
  } else if (is_password_option(name)) {
    write_password_input(ctx, name, value, max_length);
    CHECK_ERROR(ctx);
  } else {
    std::string html = "<input name=" + escape_html(name.view());
    html += max_length >= 60 ? " size=60" : " size=" + decimal(max_length) + " maxlength=" + decimal(max_length);
    html += " type=text value=";
    // The stored text as it is: decoding it here would change a value
    // holding "%xx" each time the form is saved.
    sstring shown = value;
    // When the file browser was opened for this option, its selection replaces the stored text in
    // the box. It is only displayed here; the stored value is not touched by this function.
    if (is_pathname && ctx->run_state->path_browser_target == name) {
      shown = normalize_local_pathname(form_field_value(ctx, "cgionly_browse_fileselected"));
    }
    html += "\"" + escape_html(shown.view()) + "\">";
    if (is_pathname) {
      add(ctx, html);
      CHECK_ERROR(ctx);
      add_expanded_text(ctx, "</td><td><input type=submit value=\"{BROWSE_BUTTON}\" name=browsefor_");
      CHECK_ERROR(ctx);
      add(ctx, escape_html(name.view()) + ">\n");
    } else {
      add(ctx, html + "\n");
    }
    CHECK_ERROR(ctx);
  }
  add(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);
}

// Looks for content in any of the four password fields. An empty password box counts as no input,
// so a form that merely shows the fields gives false.
bool has_password_field_input(thread_struct* ctx) {
  for (const char* name : {"lsfp", "cvsp"}) {
    for (const char* prefix : {new_password_prefix, clear_password_prefix}) {
      if (!form_field_value(ctx, (std::string(prefix) + name).c_str()).empty()) return true;
    }
  }
  return false;
}

void apply_password_fields(thread_struct* ctx) {
  for (const char* name : {"lsfp", "cvsp"}) {
    config_command* command = find_command_by_short_name(ctx, name);
    CHECK_ERROR(ctx);
    sstring entered = form_field_value(ctx, (std::string(new_password_prefix) + name).c_str());
    // The clear box wins over a typed password: with both filled in, the stored password is
    // emptied. With neither, no option is set and the stored password stays.
    if (form_field_value(ctx, (std::string(clear_password_prefix) + name).c_str()) == "t") {
      set_option_string(ctx, command->long_name, 0, sstring());
    } else if (!entered.empty()) {
      set_option_string(ctx, command->long_name, 0, entered);
    }
    CHECK_ERROR(ctx);
  }
}

// Chooses the rows by short name for the log format, by value class for options with one value,
// and by name and number of values for the rest. An option that ends up without a row of its own
// is either passed over on purpose or reported on the page.
void write_option_rows(thread_struct* ctx, page_descriptor* editor_descriptor, config_command* command) {
  const sstring name = command->short_name;
  if (name == "lff") {
    // State 7 is set before the chooser runs, so that an open option table is closed first and the
    // chooser's own table does not end up nested in it.
    set_option_table_state(ctx, 7);
    CHECK_ERROR(ctx);
    write_log_format_chooser(ctx, editor_descriptor);
    CHECK_ERROR(ctx);
    return;
  }
  if (command->values.size() == 1) {
    config_value* value = command->values[0].get();
    ensure_plain_option_table(ctx);
    CHECK_ERROR(ctx);
    // Derived classes first: a pathname is a string value too.
    if (auto* pathname = dynamic_cast<config_pathname_value*>(value)) {
      write_option_row(ctx, name, pathname->text, 2147483647, true);
    } else if (auto* text = dynamic_cast<config_string_value*>(value)) {
      write_option_row(ctx, name, text->text, 2147483647, false);
    } else if (auto* boolean = dynamic_cast<config_boolean_value*>(value)) {
      write_checkbox_option_row(ctx, name, boolean->value);
    } else if (auto* integer = dynamic_cast<config_integer_value*>(value)) {
      write_integer_option_row(ctx, name, integer->value);
    } else if (auto* size = dynamic_cast<config_byte_size_value*>(value)) {
      write_size_option_row(ctx, name, size->value);
    } else if (auto* permissions = dynamic_cast<config_permissions_value*>(value)) {
      write_permissions_option_row(ctx, name, permissions->value);
    } else {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    CHECK_ERROR(ctx);
    return;
  }
  // This test comes after the single-value branch, so it applies to a command of this name whose
  // number of values is not one.
  if (name == "lfi") return;
  bool three = command->values.size() == 3;
  if (name == "ldv" && three) {
    ensure_triple_option_table(ctx, vector_table);
    CHECK_ERROR(ctx);
    write_triple_option_row(ctx, name, 0, triple_value(command, 0), triple_value(command, 1),
                            triple_value(command, 2));
    CHECK_ERROR(ctx);
    return;
  }
  if (name == "pcsc" && command->values.size() == 4) {
    int32_t slice = triple_value(command, 0);
    // Slice colours beyond the configured maximum get no row: with a maximum of 6, a command for
    // slice 7 is skipped. Returning before the table call avoids a header row with nothing under
    // it.
    if (slice > ctx->config->max_pie_chart_slices) return;
    ensure_triple_option_table(ctx, colour_table);
    CHECK_ERROR(ctx);
    write_triple_option_row(ctx, name, slice, triple_value(command, 1), triple_value(command, 2),
                            triple_value(command, 3));
    CHECK_ERROR(ctx);
    return;
  }
  // Colour options are recognised by the ending of their long name, so a new option with three
  // values named that way gets a colour row without a change here.
  if (sstring(command->long_name).has_suffix("_color") && three) {
    ensure_triple_option_table(ctx, colour_table);
    CHECK_ERROR(ctx);
    write_triple_option_row(ctx, name, 0, triple_value(command, 0), triple_value(command, 1),
                            triple_value(command, 2));
    CHECK_ERROR(ctx);
    return;
  }
  // These options have no row here and are skipped without a message. Any other command that
  // reaches this point puts the internal error text on the page, but raises no error, so the rows
  // after it are still written.
  if (name == "dfi" || name == "crg" || name == "lf" || name == "lpf") return;
  add_expanded_text(ctx, "<b>{INTERNAL_ERROR} {INTERNAL_CONTACT}</b><br>\n");
  CHECK_ERROR(ctx);
}

namespace {

// The options of a format menu after detection: the formats that matched,
// best fit first, then every other format of the catalog (syslog header
// formats, or the rest), so that one the detection missed can be chosen
// too. Each group is labelled once there are matches.
std::string format_options(thread_struct* ctx, const std::vector<const log_format_description*>& matches,
                           bool syslog, const sstring& chosen) {
  // The option has no value attribute, so the label itself is what the form sends. Labels
  // therefore have to match exactly, both for the selected mark here and for the duplicate test
  // below.
  auto option = [&](const log_format_description& format) {
    return std::string("<option") + (format.label == chosen ? " selected" : "") + ">" +
           escape_html(format.label.view()) + "</option>\n";
  };
  std::string html;
  // With matches the menu has two groups, and the second is left open until the catalog has been
  // listed. Without matches the catalog stands alone, ungrouped.
  if (!matches.empty()) {
    const char* group = expand_and_decode_text(ctx, "<optgroup label=\"{LOG_FORMATS_MATCHING}\">\n");
    CHECK_ERROR_RETURN(ctx, std::string());
    html += group;
    for (const log_format_description* format : matches) html += option(*format);
    group = expand_and_decode_text(ctx, "</optgroup>\n<optgroup label=\"{LOG_FORMATS_OTHER}\">\n");
    CHECK_ERROR_RETURN(ctx, std::string());
    html += group;
  }
  std::vector<const log_format_description*> catalog = log_formats_by_label(ctx, syslog);
  CHECK_ERROR_RETURN(ctx, std::string());
  for (const log_format_description* format : catalog) {
    // Matches and catalog entries are compared by label, not by address, so a format held as a
    // separate object in the detection result is still listed just once.
    bool matched = std::any_of(matches.begin(), matches.end(),
                               [&](const log_format_description* match) { return match->label == format->label; });
    if (!matched) html += option(*format);
  }
  if (!matches.empty()) html += "</optgroup>\n";
  return html;
}

// The header menu of a format that comes inside syslog lines: the headers
// that matched the sample first, the best of them chosen, or "no header"
// chosen when none did, so that a browser never sends merely the first of
// the list; a line under the menu says what it is for.
std::string syslog_header_rows(thread_struct* ctx) {
  std::vector<const log_format_description*> matches;
  // Detection may have left no syslog list at all; that is treated like an empty one, and "no
  // header" becomes the choice.
  if (const log_format_list* detected = ctx->run_state->detected_syslog_formats.get()) {
    for (const auto& format : detected->entries) matches.push_back(format.get());
  }
  sstring chosen = matches.empty() ? sstring() : matches.front()->label;
  const char* head =
      expand_and_decode_text(ctx, "{SYSLOG_FORMAT_LABEL}:&nbsp;</td><td><select name=\"cgionly_syslog\">\n");
  CHECK_ERROR_RETURN(ctx, std::string());
  std::string rows = std::string("<tr><td align=\"right\">\n") + head;
  const char* none = expand_and_decode_text(ctx, "{SYSLOG_NO_HEADER}");
  CHECK_ERROR_RETURN(ctx, std::string());
  // The explicit empty value matters: without it the browser would send the visible text of this
  // entry as if it were a format label.
  rows += std::string("<option value=\"\"") + (chosen.empty() ? " selected" : "") + ">" + none + "</option>\n";
  rows += format_options(ctx, matches, true, chosen);
  CHECK_ERROR_RETURN(ctx, std::string());
  const char* note = expand_and_decode_text(ctx, "<tr><td></td><td><small>{SYSLOG_FORMAT_NOTE}</small></td></tr>\n");
  CHECK_ERROR_RETURN(ctx, std::string());
  rows += std::string("</select>\n</td></tr>\n") + note;
  return rows;
}

// "Other" is a format of one's own, described by the options after the
// format's row; there is no description to load.
bool has_format_to_load(thread_struct* ctx) {
  const sstring& format = ctx->config->log_file_format;
  return !format.empty() && !(format == "Other");
}

}  // namespace

// Writes the format menu and, for a format that needs it, the syslog header menu, in a table of
// its own. It does more than display: it may store a first choice and it loads the chosen format's
// options into the configuration, so it belongs before anything that reads those.
void write_log_format_chooser(thread_struct* ctx, page_descriptor*) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  add(ctx, "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n");
  CHECK_ERROR(ctx);
  if (run->detected_log_formats) {
    const auto& candidates = run->detected_log_formats->entries;
    add(ctx, "<tr><td align=\"right\">\n");
    CHECK_ERROR(ctx);
    write_label(ctx, "lff");
    CHECK_ERROR(ctx);
    // Detection has already left out the generic formats that a more exact
    // one makes needless: a syslog file mostly of other programs' lines
    // keeps its generic format, first.
    std::vector<const log_format_description*> matches;
    for (const auto& candidate : candidates) matches.push_back(candidate.get());
    // Nothing chosen yet: the first offered match is taken, and shown as chosen.
    if (config->log_file_format.empty() && !matches.empty()) {
      // The choice goes into the option and into the struct field. The menu's selected mark and
      // has_format_to_load both read the field, so it has to be set before they run.
      set_option_string(ctx, "log_file_format", 0, matches.front()->label);
      CHECK_ERROR(ctx);
      config->log_file_format = matches.front()->label;
    }
    // Changing the menu submits the form at once, so that the page is built again for the newly
    // chosen format.
    std::string html = ":&nbsp;</td><td><select name=\"lff\" onChange=\"document.mainform.submit();\">\n";
    html += format_options(ctx, matches, false, config->log_file_format);
    CHECK_ERROR(ctx);
    html += "</select>\n</td></tr>\n";
    add(ctx, html);
    CHECK_ERROR(ctx);
    if (has_format_to_load(ctx)) {
      select_log_format(ctx, nullptr, false, false, false);
      CHECK_ERROR(ctx);
      // The loaded options are copied to the struct before log_data_type is tested below, since
      // that test decides from the struct whether the header menu is needed.
      copy_options_to_config_struct(ctx);
      CHECK_ERROR(ctx);
    }
    if (config->log_data_type == "syslog_required") {
      std::string rows = syslog_header_rows(ctx);
      CHECK_ERROR(ctx);
      add(ctx, rows);
      CHECK_ERROR(ctx);
    }
  } else {
    // Without a detection result select_log_format is called with its third argument true first.
    // The format is then loaded as in the other branch, if one is named by that time.
    select_log_format(ctx, nullptr, true, false, false);
    CHECK_ERROR(ctx);
    if (has_format_to_load(ctx)) {
      select_log_format(ctx, nullptr, false, false, false);
      CHECK_ERROR(ctx);
      copy_options_to_config_struct(ctx);
      CHECK_ERROR(ctx);
    }
    if (config->log_data_type == "syslog_required") {
      std::string rows = syslog_header_rows(ctx);
      CHECK_ERROR(ctx);
      add(ctx, rows);
      CHECK_ERROR(ctx);
    }
  }
  add(ctx, "</table>\n");
  CHECK_ERROR(ctx);
}

// Lists the files that the log sources currently match, escaped for the page, or a note when there
// are none. The source options are applied before the source is created, so the list follows them.
void write_log_source_matches(thread_struct* ctx) {
  if (form_field_value(ctx, "showmatches").empty()) return;
  add(ctx, "<br>");
  CHECK_ERROR(ctx);
  apply_log_source_options(ctx);
  CHECK_ERROR(ctx);
  std::unique_ptr<log_source> source(create_log_source(ctx, false, sstring()));
  CHECK_ERROR(ctx);
  if (!source) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  source->open();
  // Handled by hand so that the source is closed before leaving; the error stands and this place
  // is added to its trace.
  if (has_error(ctx)) {
    source->close();
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  // The list is copied before the source is closed, and the rest of the function works from the
  // copy.
  std::vector<sstring> files = source->file_list;
  source->close();
  CHECK_ERROR(ctx);
  if (files.empty()) {
    add_expanded_text(ctx, "<br><b>{NO_MATCHING_FILES}</b><br>");
    CHECK_ERROR(ctx);
    return;
  }
  add_expanded_text(ctx, "<br><b>{MATCHING_FILES}</b>:<br><ul>");
  CHECK_ERROR(ctx);
  std::string html;
  for (const sstring& file : files) html += escape_html(file.view()) + "<br>";
  html += "</ul>\n";
  add(ctx, html);
  CHECK_ERROR(ctx);
}
