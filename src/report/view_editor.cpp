/*
 * Writes the HTML form in which a profile's views and subviews are edited, and takes the submitted
 * values back into them. view::write_editor_cell starts the output: a collapsed view gives its
 * name only, an expanded one goes through write_expanded_view to a row per subview, and an
 * expanded subview on to write_subview_options_editor. Input names carry a field name and a
 * position, and view::set_field accepts the same field names with the subview's index. The two
 * directions must agree on the texts too, since a type comes back as its menu label and not as a
 * key. Errors are kept in the context and checked after nearly every call, so that output stops at
 * the first failure.
 */
#include "report/view_editor.h"

#include <climits>
#include <string>
#include <string_view>

#include "config/name_tables.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/load_database.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "logformat/database_field_info.h"
#include "net/cgi_output.h"
#include "report/edit_limits.h"
#include "report/generate_html_image.h"
#include "report/generate_html_menus.h"
#include "report/report_page_hooks.h"
#include "report/view.h"
#include "report/view_instructions.h"

namespace {

// "<view>,<subview>", the suffix of a subview's field and button names.
std::string position_text(int32_t view_index, int32_t subview_index) {
  // View 2 and its first subview give "2,0", as both indexes count from zero.
  return std::to_string(view_index) + "," + std::to_string(subview_index);
}

// The button's name holds the action and the position, such as "lower this subview (2,0)". The
// check here leaves only this helper, so callers check the context again before they write more.
void write_image_button(thread_struct* ctx, const std::string& name, const char* picture) {
  add_text_to_cgi(ctx, image_button_html(ctx, name, picture).c_str());
  CHECK_ERROR(ctx);
}

// A blank image that holds the place of a button a row does not have, so that the remaining
// buttons stay in their columns.
void write_spacer(thread_struct* ctx) {
  write_image_tag(ctx, "blank.gif", 14, 12, false);
  CHECK_ERROR(ctx);
}

// A name input that gives the stored name back unchanged.
void write_name_input(thread_struct* ctx, const std::string& field_suffix, const sstring& name) {
  // The suffix is the view's number alone for a view's own name, such as "2", and "2,0" for the
  // name of its first subview. Escaping keeps a quote in the name from ending the value attribute
  // early.
  std::string text = "<input type=text size=60  name=treevar_view_name_" + field_suffix + " value=\"" +
                     escape_html(name.view()) + "\"><br>\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

// The label a special type has in the type menu.
sstring special_type_label(thread_struct* ctx, const char* type) {
  const char* label = expand_and_decode_sstring(ctx, sstring("{SUBVIEW_TYPE_") + type + "}");
  CHECK_ERROR_RETURN(ctx, sstring());
  return label;
}

// Writes one table row: delete, lower, duplicate and the expand or collapse arrow on the left, the
// subview itself on the right. The order of the buttons is also the column order that the spacers
// in write_all_subviews_row and in the create row of write_expanded_view count on.
void write_subview_row(thread_struct* ctx, subview& part, int32_t view_index, int32_t subview_index, bool last) {
  std::string position = position_text(view_index, subview_index);
  add_text_to_cgi(ctx, "<tr><td width=\"56\" valign=\"top\"\n>\n");
  CHECK_ERROR(ctx);
  write_image_button(ctx, "delete this subview (" + position + ")", "x.gif");
  CHECK_ERROR(ctx);
  // The last subview has nothing below it to change places with, so a spacer stands where the
  // lower button would be. A sole subview is also the last one.
  if (last) {
    write_spacer(ctx);
  } else {
    write_image_button(ctx, "lower this subview (" + position + ")", "lower.gif");
  }
  CHECK_ERROR(ctx);
  write_image_button(ctx, "duplicate this subview (" + position + ")", "duplicate.gif");
  CHECK_ERROR(ctx);
  // Both indexes must match, so at most one subview row of the editor gets the anchor that a link
  // to "target" scrolls to.
  if (ctx->tree_scroll_index == view_index && ctx->tree_scroll_sub_index == subview_index) {
    add_text_to_cgi(ctx, "<a name=\"target\">");
    CHECK_ERROR(ctx);
  }
  if (part.expanded) {
    write_image_button(ctx, "collapse this subview (" + position + ")", "down14.gif");
  } else {
    write_image_button(ctx, "expand this subview (" + position + ")", "right14.gif");
  }
  CHECK_ERROR(ctx);
  // Only an expanded subview writes input fields. A collapsed one shows its name as plain text, so
  // the submitted form holds no values from its row and its settings stay as they are.
  if (part.expanded) {
    add_text_to_cgi(ctx, "</td><td bgcolor=\"#e0e0e0\" width=\"100%\">\n");
    CHECK_ERROR(ctx);
    write_name_input(ctx, position, part.name);
    CHECK_ERROR(ctx);
    write_subview_options_editor(ctx, part, view_index, subview_index);
  } else {
    add_three_to_cgi(ctx, "</td><td><b>", escape_html(part.name.view()).c_str(), "</b>");
  }
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);
}

// The expand-all or collapse-all row of a view's subviews.
void write_all_subviews_row(thread_struct* ctx, int32_t view_index, bool expand) {
  add_text_to_cgi(ctx, "<tr><td valign=\"top\">\n");
  CHECK_ERROR(ctx);
  // Three spacers stand for the delete, lower and duplicate buttons, which puts the arrow under
  // the arrows of the subview rows.
  for (int32_t i = 0; i < 3; ++i) {
    write_spacer(ctx);
    CHECK_ERROR(ctx);
  }
  std::string name = std::string(expand ? "expand every subview (" : "collapse every subview (") +
                     std::to_string(view_index) + ")";
  write_image_button(ctx, name, expand ? "rright.gif" : "ddown.gif");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "\n</td><td width=\"100%\">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, expand ? "{TREE_EDITOR_EXPAND_ALL}" : "{TREE_EDITOR_COLLAPSE_ALL}");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);
}

// Writes the right-hand cell of an expanded view: its name, its filter, the expand-all and
// collapse-all rows, one row per subview and a last row that creates a subview. The caller has
// left a table cell open, which the first text closes.
void write_expanded_view(thread_struct* ctx, view& edited, int32_t view_index) {
  std::string number = std::to_string(view_index);
  add_text_to_cgi(ctx, "</td><td bgcolor=\"#f0f0f0\">\n");
  CHECK_ERROR(ctx);
  write_name_input(ctx, number, edited.name);
  CHECK_ERROR(ctx);

  add_text_to_cgi(ctx, "<table border=\"0\">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<tr><td>{VIEW_OPTIONS_FILTERS}:</td><td>");
  CHECK_ERROR(ctx);
  bool editable = write_view_filter_summary(ctx, edited.filter, false);
  CHECK_ERROR(ctx);
  // The edit link appears only when write_view_filter_summary reports that filters can be edited,
  // which needs a built database with fields.
  if (editable) {
    add_three_to_cgi(ctx, "<a href=\"JavaScript:editViewFilters('", number.c_str(), "');\">");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "&nbsp;&nbsp;&nbsp;&nbsp;{FILTER_EDIT}</a>");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</td></tr>\n</table>\n");
  CHECK_ERROR(ctx);

  add_text_to_cgi(ctx, "<table border=\"0\" width=\"100%\">\n");
  CHECK_ERROR(ctx);
  sstring subview_word = get_language_text(ctx, "TREE_TYPE_SUBVIEW");
  CHECK_ERROR(ctx);
  // Set before the two rows below are written, so that a language text of theirs that refers to
  // OBJECTNAME speaks of a subview.
  set_language_variable(ctx, "OBJECTNAME", subview_word);
  CHECK_ERROR(ctx);
  write_all_subviews_row(ctx, view_index, true);
  CHECK_ERROR(ctx);
  write_all_subviews_row(ctx, view_index, false);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<tr><td valign=\"top\"><br></td></tr>\n");
  CHECK_ERROR(ctx);

  int32_t count = static_cast<int32_t>(edited.subviews.size());
  for (int32_t index = 0; index < count; ++index) {
    subview& part = *edited.subviews[size_t(index)];
    // The menus follow the type; the settings stay as stored.
    part.compute_type_info(false, true);
    CHECK_ERROR(ctx);
    write_subview_row(ctx, part, view_index, index, index == count - 1);
    CHECK_ERROR(ctx);
  }

  add_text_to_cgi(ctx, "<tr><td valign=\"top\"><br>\n");
  CHECK_ERROR(ctx);
  // Two spacers stand for delete and lower and the one after the button for the arrow, so that the
  // button falls into the duplicate column.
  write_spacer(ctx);
  CHECK_ERROR(ctx);
  write_spacer(ctx);
  CHECK_ERROR(ctx);
  // Creating a subview uses the duplicate action on the last one: in view 2 with three subviews
  // the button names "2,2". With no subviews the index falls back to 0, so whatever handles "2,0"
  // has to expect a view whose list is empty.
  int32_t last = count > 0 ? count - 1 : 0;
  write_image_button(ctx, "duplicate this subview (" + position_text(view_index, last) + ")", "duplicate.gif");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "\n");
  CHECK_ERROR(ctx);
  write_spacer(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td><td><br>\n");
  CHECK_ERROR(ctx);
  set_language_variable(ctx, "OBJECTNAME", "{TREE_TYPE_SUBVIEW}");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{TREE_EDITOR_CREATE}");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr>\n</table>\n");
  CHECK_ERROR(ctx);
}

// The entry that keeps a type the menu does not list (a field the database
// lacks, the visitor id field), so that saving the form unchanged keeps it.
sstring unlisted_type_label(thread_struct* ctx, const subview& part) {
  // The 6 is the length of "field:", so "field:abc" looks up "abc". A field that the database has
  // gets its usual label, which set_field can match again because its search does not leave out
  // the visitor id field.
  if (part.field_type) {
    int32_t field = find_database_field(ctx, part.type.substr_from(6).c_str());
    if (field != -1 && subview_type_names_field(ctx, field, part.type)) {
      sstring label = subview_field_label(ctx, field);
      CHECK_ERROR_RETURN(ctx, sstring());
      return label;
    }
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  // The raw type text is shown for a field the database lacks. set_field finds no label equal to
  // it and then compares it with the stored type, which keeps that type.
  return part.type;
}

// Browsers send an entry's text with its blanks trimmed and runs of blanks
// made one, so labels are compared that way.
std::string option_text(std::string_view text) {
  // A blank is only remembered, and written once the next other character arrives. Leading blanks
  // are dropped because the result is still empty, trailing ones because nothing follows: "  by
  // page " becomes "by page".
  std::string result;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      blank = !result.empty();
      continue;
    }
    if (blank) result += ' ';
    blank = false;
    result += c;
  }
  return result;
}

// Both sides are reduced, since a label may itself hold double blanks that the browser has already
// removed from the submitted text. Apart from blanks the comparison is exact, case included.
bool same_option_text(const sstring& submitted, const sstring& label) {
  return option_text(submitted.view()) == option_text(label.view());
}

}  // namespace

// Reads the digits at the start of the value and ignores the rest: "12abc" gives 12, while "",
// "abc" and "-5" give 0. The result is therefore never negative.
int32_t leading_form_number(const sstring& value) {
  int64_t number = 0;
  for (char c : value.view()) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    // Checked after each digit, so the number is at most INT32_MAX before it is multiplied and the
    // 64-bit value cannot overflow however long the input is. "99999999999" gives INT32_MAX.
    if (number > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(number);
}

// Writes a filter as readable text and returns whether an edit link may follow it. The result is
// false only when there is no built database with fields. After a failure the returned value means
// nothing, so callers check the context before they use it.
bool write_view_filter_summary(thread_struct* ctx, const sstring& filter, bool of_subview) {
  // Filters name items of a built database with fields.
  if (database_field_count(ctx->run_state) == 0 || !database_is_built(ctx)) {
    add_expanded_text(ctx, "({VIEW_OPTIONS_FILTERS_NO_DATABASE})");
    CHECK_ERROR_RETURN(ctx, false);
    return false;
  }
  // "inherit" is answered before any parsing. For a subview it refers to the filter of the view
  // around it, for a view to that of the page, hence the two texts.
  if (filter == "inherit") {
    add_expanded_text(ctx, of_subview ? "({USE_ENCLOSING_VIEW_FILTER})" : "({USE_ENCLOSING_PAGE_FILTER})");
    CHECK_ERROR_RETURN(ctx, true);
    return true;
  }
  globals_struct* run = ctx->run_state;
  // The database items are set up before the filter text is parsed, because limits name items of
  // the database. Opening is put off until here, so that an inherited filter does not cause it.
  if (!run->database->open) {
    initialize_database_items(ctx);
    CHECK_ERROR_RETURN(ctx, true);
  }
  page_descriptor descriptor(ctx);
  CHECK_ERROR_RETURN(ctx, true);
  parse_page_descriptor(ctx, descriptor, filter);
  CHECK_ERROR_RETURN(ctx, true);
  std::string summary;
  int32_t count = static_cast<int32_t>(descriptor.limits.size());
  for (int32_t field = 0; field < count; ++field) {
    field_limit* limit = descriptor.limit(field);
    // The limits are indexed by database field number, and a field without a limit gives null.
    if (!limit) continue;
    bool restricting = limit->is_restricting(false);
    CHECK_ERROR_RETURN(ctx, true);
    // A limit can be present and still restrict nothing. Such limits are left out, so a filter
    // made only of them ends up as the "none" text below.
    if (!restricting) continue;
    sstring name = database_field_name(ctx, field);
    CHECK_ERROR_RETURN(ctx, true);
    sstring text = limit->summarize();
    CHECK_ERROR_RETURN(ctx, true);
    if (!summary.empty()) summary += "<b>;</b> ";
    // Field names are profile text and item texts come from the log.
    summary += escape_html(name.view()) + " " + escape_angle_brackets(ctx, text.c_str());
  }
  if (summary.empty()) {
    add_expanded_text(ctx, "{FILTER_NONE}");
  } else {
    add_text_to_cgi(ctx, summary.c_str());
  }
  CHECK_ERROR_RETURN(ctx, true);
  return true;
}

// Writes the settings table of one expanded subview. compute_type_info must have run on the
// subview first, as write_expanded_view does, because the type menu reads field_type and the
// show/hide menu reads available_elements, and both are derived from the type.
void write_subview_options_editor(thread_struct* ctx, subview& part, int32_t view_index, int32_t subview_index) {
  std::string position = position_text(view_index, subview_index);
  add_text_to_cgi(ctx, "<table border=0 cellpadding=0 cellspacing=0>\n");
  CHECK_ERROR(ctx);

  add_expanded_text(ctx, "<tr><td>{VIEW_OPTIONS_FILTERS}:</td><td>");
  CHECK_ERROR(ctx);
  bool editable = write_view_filter_summary(ctx, part.filter, true);
  CHECK_ERROR(ctx);
  if (editable) {
    std::string link = "<a href=\"JavaScript:editSubviewFilters(" + std::to_string(view_index) + ", " +
                       std::to_string(subview_index) + ");\">";
    add_text_to_cgi(ctx, link.c_str());
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "&nbsp;&nbsp;&nbsp;&nbsp;{FILTER_EDIT}</a>");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);

  add_expanded_text(ctx, "<tr><td>{VIEW_OPTIONS_TYPE}:</td><td>");
  CHECK_ERROR(ctx);
  write_subview_type_menu(ctx, part, view_index, subview_index);
  CHECK_ERROR(ctx);
  add_in_report_font(ctx, report_text_notes, "{FIELDS_LISTED_ARE_IN_BUILT_DATABASE}", true);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);

  add_expanded_text(ctx, "<tr><td>{VIEW_OPTIONS_SORT_BY}:</td><td>");
  CHECK_ERROR(ctx);
  write_sort_menu(ctx, part, nullptr, view_index, subview_index, part.sortBy);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);

  add_expanded_text(ctx, "<tr><td>{VIEW_OPTIONS_SHOW_HIDE}:</td><td>\n");
  CHECK_ERROR(ctx);
  write_view_element_toggle_menu(ctx, part, view_index, subview_index);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<br>\n");
  CHECK_ERROR(ctx);
  add_in_report_font(ctx, report_text_notes, "{OPTIONS_MENU_NOTE}", true);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);

  write_subview_number_row(ctx, view_index, subview_index, "{VIEW_OPTIONS_MAX_ROWS}", "maxTableRows",
                           part.maxTableRows);
  CHECK_ERROR(ctx);
  write_subview_number_row(ctx, view_index, subview_index, "{VIEW_OPTIONS_MAX_ROWS_OFFLINE}",
                           "maxTableRowsOffline", part.maxTableRowsOffline);
  CHECK_ERROR(ctx);
  write_subview_number_row(ctx, view_index, subview_index, "{VIEW_OPTIONS_MAX_DEPTH_OFFLINE}", "maxDepthOffline",
                           part.maxDepthOffline);
  CHECK_ERROR(ctx);
  write_subview_checkbox_row(ctx, view_index, subview_index, "{VIEW_OPTIONS_SHOW_SUBVIEW}", "show", part.show);
  CHECK_ERROR(ctx);
  write_subview_checkbox_row(ctx, view_index, subview_index, "{VIEW_OPTIONS_SHOW_SUBVIEW_OFFLINE}", "showOffline",
                             part.showOffline);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</table>\n");
  CHECK_ERROR(ctx);
}

// Lists the database fields first and then the special types. The options have no value attribute,
// so the browser submits the visible text and set_field has to find the type again by its label. A
// change submits the form at once, since the other menus depend on the type.
void write_subview_type_menu(thread_struct* ctx, subview& part, int32_t view_index, int32_t subview_index) {
  std::string head = "<select name=treevar_view_type_" + position_text(view_index, subview_index) +
                     " onChange=\"document.optionsForm.submit();\">\n";
  add_text_to_cgi(ctx, head.c_str());
  CHECK_ERROR(ctx);
  bool listed = false;
  globals_struct* run = ctx->run_state;
  int32_t visitor_id = run->database_field_indices[special_db_visitor_id];
  int32_t count = database_field_count(run);
  for (int32_t field = 0; field < count; ++field) {
    // The visitor id field is not offered. A subview that already has it as its type leaves listed
    // false and gets the extra entry at the end.
    if (field == visitor_id) continue;
    bool selected = subview_type_names_field(ctx, field, part.type);
    CHECK_ERROR(ctx);
    sstring label = subview_field_label(ctx, field);
    CHECK_ERROR(ctx);
    listed = listed || selected;
    // Labels hold field names; the browser sends the unescaped text back.
    add_four_to_cgi(ctx, "<option ", selected ? " selected" : "", ">",
                    (escape_html(label.view()) + "\n").c_str());
    CHECK_ERROR(ctx);
  }
  for (const char* type : subview_type_names) {
    bool selected = part.type == type;
    listed = listed || selected;
    sstring label = special_type_label(ctx, type);
    CHECK_ERROR(ctx);
    add_five_to_cgi(ctx, "<option name=", type, selected ? " selected" : "", ">",
                    (escape_html(label.view()) + "\n").c_str());
    CHECK_ERROR(ctx);
  }
  // Without this entry no option would be selected, and the browser would submit the first one,
  // changing the type whenever the form is sent for any other reason.
  if (!listed) {
    sstring label = unlisted_type_label(ctx, part);
    CHECK_ERROR(ctx);
    add_three_to_cgi(ctx, "<option selected>", escape_html(label.view()).c_str(), "\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</select><br>");
  CHECK_ERROR(ctx);
}

// Offers each element of the type for switching on or off. The menu starts with an empty option
// that stays selected unless the user picks an element, so a form sent for another reason submits
// an empty value, which set_field ignores. Unlike the type menu, the options submit internal names
// and not labels.
void write_view_element_toggle_menu(thread_struct* ctx, subview& part, int32_t view_index, int32_t subview_index) {
  std::string head = "<select name=treevar_view_toggleviewelement_" + position_text(view_index, subview_index) +
                     " onChange=\"document.optionsForm.submit();\">\n<option>\n";
  add_text_to_cgi(ctx, head.c_str());
  CHECK_ERROR(ctx);
  for (const sstring& element : part.available_elements) {
    add_three_to_cgi(ctx, "<option value=\"", element.c_str(), "\">\n");
    CHECK_ERROR(ctx);
    const char* label = expand_and_decode_sstring(ctx, "{VIEW_ELEMENTS_" + element + "}");
    CHECK_ERROR(ctx);
    // Parentheses mark an element that is hidden at present; choosing it shows it, and choosing
    // one without them hides it.
    std::string text = part.is_view_element_shown(element) ? std::string(label) : "(" + std::string(label) + ")";
    text += "\n";
    add_text_to_cgi(ctx, text.c_str());
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</select>");
  CHECK_ERROR(ctx);
}

// Writes a labelled number input. The field text must be one of the names that set_field knows,
// such as "maxTableRows", because it becomes part of the input's name. The size of 3 sets only the
// width of the box and does not limit the number.
void write_subview_number_row(thread_struct* ctx, int32_t view_index, int32_t subview_index, const char* label_key,
                              const char* field, int32_t value) {
  add_text_to_cgi(ctx, "<tr><td>");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, label_key);
  CHECK_ERROR(ctx);
  std::string text = ":</td><td>\n<input type=text size=3 name=treevar_view_" + std::string(field) + "_" +
                     position_text(view_index, subview_index) + " value=" + std::to_string(value) +
                     ">\n</td></tr>\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

void write_subview_checkbox_row(thread_struct* ctx, int32_t view_index, int32_t subview_index, const char* label_key,
                                const char* field, bool value) {
  // Browsers send nothing for an unchecked box, so a hidden input of the same name supplies
  // "false". A checked box sends "false" and then "true", so the hidden input has to come first:
  // when the values are applied in form order, "true" is the one that remains.
  std::string name = "treevar_view_" + std::string(field) + "_" + position_text(view_index, subview_index);
  std::string text = "<tr><td></td><td>\n<input type=\"hidden\" value=false name=" + name +
                     ">\n<input type=checkbox value=true name=" + name + " " + (value ? "checked" : "") + ">\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, label_key);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);
}

// Writes this view's cell in the list editor. The position is the view's index in the list and
// becomes the first number in the button and input names written below it; a wrong one would make
// them refer to another view.
void view::write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) {
  if (!expanded) {
    add_three_to_cgi(ctx, "</td><td><b>", escape_html(name.view()).c_str(), "</b>\n");
    CHECK_ERROR(ctx);
    return;
  }
  write_expanded_view(ctx, *this, position);
  CHECK_ERROR(ctx);
}

// Applies one submitted form value. A sub-index of -1 addresses the view itself, of which only the
// name can be set here; other values index its subviews. Field names that are not known are
// ignored without an error.
void view::set_field(thread_struct* ctx, const sstring& field_name, const sstring& value, int32_t sub_index) {
  if (sub_index == -1) {
    if (field_name == "name") name = value;
    return;
  }
  // Sub-indices come from the request: one that names no subview is ignored.
  if (sub_index < 0 || sub_index >= static_cast<int32_t>(subviews.size())) return;
  subview& part = *subviews[size_t(sub_index)];
  if (field_name == "name") {
    part.name = value;
  } else if (field_name == "show") {
    part.show = value == "true";
  } else if (field_name == "showOffline") {
    part.showOffline = value == "true";
  } else if (field_name == "sortBy") {
    // The submitted text may be a label of the sort menu, so it is stored first and then turned
    // into its key in place.
    part.sortBy = value;
    part.normalize_sort_key();
    CHECK_ERROR(ctx);
  } else if (field_name == "maxDepthOffline") {
    part.maxDepthOffline = leading_form_number(value);
  } else if (field_name == "maxTableRows") {
    part.maxTableRows = leading_form_number(value);
  } else if (field_name == "maxTableRowsOffline") {
    part.maxTableRowsOffline = leading_form_number(value);
  } else if (field_name == "toggleviewelement") {
    // The empty value is the menu's first option, which means that no element was chosen.
    if (value.empty()) return;
    // available_elements is derived and may not have been filled since the profile was read, so it
    // is computed before the test below relies on it. The settings are not reset.
    part.compute_type_info(false, false);
    CHECK_ERROR(ctx);
    // The menu lists only what the type offers; other request text is not
    // added to the shown list.
    if (!part.is_view_element_available(value)) return;
    // The request says which element to flip, not which state it should have, so sending the same
    // form twice brings back the first state.
    part.set_view_element_shown(value, !part.is_view_element_shown(value));
  } else if (field_name == "type") {
    // The type is cleared to serve as the "not found yet" mark of both searches, and its old text
    // is kept for the entry of an unlisted type. The first match wins, so a database field takes
    // precedence over a special type with the same label.
    sstring previous = part.type;
    part.type = sstring();
    int32_t count = database_field_count(ctx->run_state);
    for (int32_t field = 0; field < count && part.type.empty(); ++field) {
      sstring label = subview_field_label(ctx, field);
      CHECK_ERROR(ctx);
      if (same_option_text(value, label)) {
        sstring field_name_text = database_field_name(ctx, field);
        CHECK_ERROR(ctx);
        part.type = "field:" + field_name_text;
      }
    }
    for (const char* type : subview_type_names) {
      if (!part.type.empty()) break;
      sstring label = special_type_label(ctx, type);
      CHECK_ERROR(ctx);
      if (same_option_text(value, label)) part.type = type;
    }
    // The menu's entry for a type it does not list carries that type's text.
    if (part.type.empty() && same_option_text(value, previous)) part.type = previous;
    if (part.type.empty()) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    // The elements on offer and the field index belong to the old type until they are derived
    // again. Defaults are not applied, so the name, sort key, row limits and shown elements stay
    // as they were.
    part.compute_type_info(false, false);
    CHECK_ERROR(ctx);
  }
}
