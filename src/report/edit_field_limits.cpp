/*
 * Shows one database field's items as a tree of check boxes and turns the posted form into that
 * field's limit. The entry opens the database, reads the request, stores the ticked items or the
 * pattern in the filters descriptor, and then either goes on to the Edit Filters page or writes
 * the tree again by recursion over the sub-items. Between two posts the state lives in the filters
 * and expanded_edit_limits_items options and in hidden form fields. The options are brought up to
 * date before the temporary profile is saved, and the profile is saved before the page is written.
 */
#include "report/edit_field_limits.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>

#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/compute_subs.h"
#include "database/database.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "logformat/database_field_info.h"
#include "net/cgi_output.h"
#include "report/edit_limits.h"
#include "report/generate_html_image.h"
#include "report/report_page_hooks.h"
#include "report/report_services.h"

namespace {

// What the rows of one page share.
struct filter_tree {
  int32_t field = 0;
  uint32_t top_item = 1;
  const field_limit* limit = nullptr;  // the field's limit in the filters
  // Borrowed from a local variable of write_field_page, which outlives the recursion.
  // apply_tree_requests changes the flags through it before the first row is written.
  expanded_items* expanded = nullptr;
  // This and uncheck_all change how the boxes are drawn in one response. The stored limit follows
  // when the form is posted again with those ticks.
  bool check_all = false;
  bool uncheck_all = false;
  bool show_all = false;
  bool images = false;
  bool date_field = false;
};

bool is_open(const filter_tree& tree, uint32_t item) {
  const std::vector<uint8_t>& flags = (*tree.expanded)[size_t(tree.field)];
  return item < flags.size() && flags[item] != 0;
}

// The tree request names an item of the field, or the request is refused.
bool check_tree_item(thread_struct* ctx, const char* name, int64_t item, uint32_t count) {
  // -1 stands for no request. Item 0 is refused because flag 0 is unused. With 40 items, 1 to 40
  // pass and 41 is refused, which keeps the later write inside the flags.
  if (item == -1 || (item >= 1 && item <= int64_t(count))) return true;
  set_literal_language_variable(ctx, "PARAM1", std::to_string(item));
  set_literal_language_variable(ctx, "PARAM2", name);
  set_language_variable(ctx, "PARAM3", "1");
  set_language_variable(ctx, "PARAM4", std::to_string(count));
  CHECK_ERROR_RETURN(ctx, false);
  RAISE_ERROR(ctx, "{ERROR_INVALID_FILTER_EDITOR_VALUE}");
  return false;
}

// Applies the open and close buttons to the field's flags; true when
// anything changed.
bool apply_tree_requests(thread_struct* ctx, filter_tree& tree) {
  globals_struct* run = ctx->run_state;
  std::vector<uint8_t>& flags = (*tree.expanded)[size_t(tree.field)];
  // read_expanded_items gives a field one flag more than it has items, so the size is at least 1
  // and the subtraction cannot wrap: 40 items make 41 flags.
  uint32_t count = uint32_t(flags.size() - 1);
  // Both numbers are checked before a flag changes, so a refused request leaves the tree as it
  // was.
  bool valid = check_tree_item(ctx, "expandfieldlimit", run->expand_item_request, count) &&
               check_tree_item(ctx, "collapsefieldlimit", run->collapse_item_request, count);
  CHECK_ERROR_RETURN(ctx, false);
  if (!valid) return false;
  bool changed = false;
  // The four requests are applied in a fixed order and the later one wins: an item named in both
  // single requests ends closed, and collapsing all clears what expanding all has just set.
  if (run->expand_item_request != -1) {
    flags[size_t(run->expand_item_request)] = 1;
    changed = true;
  }
  if (run->collapse_item_request != -1) {
    flags[size_t(run->collapse_item_request)] = 0;
    changed = true;
  }
  if (run->expand_all_request) {
    for (uint32_t item = 1; item <= count; ++item) {
      uint32_t children = subitem_count(ctx, tree.field, item);
      CHECK_ERROR_RETURN(ctx, false);
      if (children > 0) flags[item] = 1;
    }
    changed = true;
  }
  if (run->collapse_all_request) {
    std::fill(flags.begin(), flags.end(), uint8_t(0));
    changed = true;
  }
  return changed;
}

// The two buttons override the limit for the whole field, unchecking first. Checking all leaves
// item 1 unticked. Otherwise the limit's item list is searched once per row.
bool is_checked(const filter_tree& tree, uint32_t item) {
  if (tree.uncheck_all) return false;
  if (tree.check_all) return item != 1;
  const std::vector<uint32_t>& listed = tree.limit->items();
  return std::find(listed.begin(), listed.end(), item) != listed.end();
}

// The open/close button of an item with sub-items, or the blank that keeps
// the labels in line.
void write_tree_button(thread_struct* ctx, const filter_tree& tree, uint32_t item, bool has_children) {
  std::string number = std::to_string(item);
  if (!has_children) {
    if (tree.images) {
      write_image_tag(ctx, "blank.gif", 14, 12, false);
    } else {
      add_text_to_cgi(ctx, "&nbsp;&nbsp;&nbsp;");
    }
    CHECK_ERROR(ctx);
    return;
  }
  bool open = is_open(tree, item);
  // The item number is part of the name: item 12 posts collapsefieldlimit12 while open and
  // expandfieldlimit12 while closed. HTML posts an image button as name.x and name.y, so the name
  // is the part both kinds of button carry.
  std::string name = (open ? "collapsefieldlimit" : "expandfieldlimit") + number;
  std::string text;
  if (tree.images) {
    sstring picture = open ? "down14.gif" : "right14.gif";
    sstring source = image_source(ctx, ctx->run_state->image_url_prefix, picture);
    text = "<input type=\"image\" name=\"" + name + "\" border=\"0\" width=\"14\" height=\"12\" src=\"" +
           escape_html(source.view()) + "\">\n";
  } else {
    text = "<input type=\"submit\" name=\"" + name + "\" value=\"" + (open ? "-" : "+") + "\">\n";
  }
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

// Upper-case a to z, then byte by byte.
bool item_text_less(const std::string& a, const std::string& b) {
  // The unsigned char parameter keeps bytes above 127 positive, so they sort after the ASCII
  // letters whether or not char is signed. A lower-case b becomes 66 and sorts after A, which is
  // 65.
  auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return upper(x) < upper(y); });
}

struct tree_child {
  uint32_t item;
  std::string text;
  epoch_seconds start = 0;
};

// Writes one item's row and then calls itself for the shown sub-items with depth + 1, so a
// sub-item's whole subtree stands before its next sibling. The row about omitted items closes the
// level.
void write_filter_item_row(thread_struct* ctx, const filter_tree& tree, uint32_t item, int32_t depth) {
  field_limit single(ctx, tree.field, item);
  CHECK_ERROR(ctx);
  std::string number = std::to_string(item);
  std::string text = "<tr><td><input type=\"checkbox\" name=\"singlefilter_" + number + "\" value=\"" + number +
                     "\"" + (is_checked(tree, item) ? " checked" : "") + ">\n</td>\n<td>";
  for (int32_t level = 0; level < depth; ++level) text += "&nbsp;&nbsp;&nbsp;&nbsp;\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
  uint32_t children = single.expansion_count(0);
  CHECK_ERROR(ctx);
  write_tree_button(ctx, tree, item, item != tree.top_item && children > 0);
  CHECK_ERROR(ctx);
  // The top row's label is a language key and needs expansion. Item labels are passed with false,
  // so braces in a log text are not taken for a key.
  if (item == tree.top_item) {
    add_in_report_font(ctx, report_text_filters_text, " {NO_FILTER}\n", true);
  } else {
    const char* stored = item_text(ctx, tree.field, item);
    CHECK_ERROR(ctx);
    sstring label = item_display_label(ctx, tree.field, stored);
    CHECK_ERROR(ctx);
    // Item texts come from the log.
    add_in_report_font(ctx, report_text_filters_text, sstring(" ") + html_escape(label.view()) + "\n", false);
  }
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr>");
  CHECK_ERROR(ctx);

  // Item 1 always shows its sub-items; others only when open.
  if (children == 0 || (item != 1 && !is_open(tree, item))) return;
  // Collected before recursing: the children's own rows reuse the depth-0
  // sub-items buffer of this iteration.
  std::vector<tree_child> shown;
  // The walk goes on past the limit to get an exact count: 1200 sub-items give 1000 rows and 200
  // omitted. The cut comes before the sort, so the rows are the first 1000 in walking order, then
  // sorted.
  uint32_t omitted = 0;
  for (uint32_t child = single.first_item(0); child != 0; child = single.next_item()) {
    if (!tree.show_all && shown.size() >= maximum_filter_items_per_level) {
      ++omitted;
      continue;
    }
    const char* child_text = item_text(ctx, tree.field, child);
    CHECK_ERROR(ctx);
    shown.push_back({child, child_text});
  }
  // Catches an error from first_item or next_item, which the loop itself does not check.
  CHECK_ERROR(ctx);
  if (tree.date_field) {
    // Converted once per sub-item before sorting, because an error raised inside the comparison
    // could not be passed up from there.
    for (tree_child& child : shown) child.start = date_time_to_epoch_seconds(ctx, child.text);
    CHECK_ERROR(ctx);
    std::stable_sort(shown.begin(), shown.end(),
                     [](const tree_child& a, const tree_child& b) { return a.start < b.start; });
  } else {
    std::stable_sort(shown.begin(), shown.end(),
                     [](const tree_child& a, const tree_child& b) { return item_text_less(a.text, b.text); });
  }
  for (const tree_child& child : shown) {
    write_filter_item_row(ctx, tree, child.item, depth + 1);
    CHECK_ERROR(ctx);
  }
  if (omitted == 0) return;
  add_text_to_cgi(ctx, "<tr>\n<td></td>\n<td>\n");
  CHECK_ERROR(ctx);
  // Set after the recursion, since the omitted rows of deeper levels use the same variable for
  // their own counts.
  set_language_variable(ctx, "PARAM1", std::to_string(omitted));
  CHECK_ERROR(ctx);
  add_expanded_text(ctx,
                    "{FILTER_ITEMS_OMITTED}<br>\n"
                    "<input type=\"submit\" name=\"cgionly_showallfilteritems\" value=\"{SHOW_ALL_FILTER_ITEMS}\">\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td>\n</tr>\n");
  CHECK_ERROR(ctx);
}

// Leaves the form and the right-hand table open for the pattern row and the item rows.
// write_field_page closes them at its end, so the tags of both have to be changed together.
void write_page_top(thread_struct* ctx, const edit_filters_request& request, uint32_t item_count) {
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n");
  CHECK_ERROR(ctx);
  set_literal_language_variable(ctx, "FIELDNAME", request.field_name);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<title>{EDIT_FILTER_TITLE}</title>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx,
                  "<style type=\"text/css\">\n<!--\na{text-decoration:none}\n//-->\n</style>\n</head>\n"
                  "<body bgcolor=\"#ffffff\">\n");
  CHECK_ERROR(ctx);
  write_filter_editor_title_bar(ctx, "{EDIT_FILTER_TITLE}");
  CHECK_ERROR(ctx);
  std::string text = "<form action=\"" + escape_html(program_link_name(ctx).view()) + "\" method=\"POST\">\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
  write_form_token_field(ctx);
  CHECK_ERROR(ctx);
  // read_edit_filters_request ignores the numbers below unless cgionly_editFilters has a value. A
  // value in cgionly_removeFilters would turn the next post into a request for "all" and lose the
  // field.
  text = "<input type=\"hidden\" name=\"rfcf\" value=\"" + escape_html(web_profile_name(ctx->run_state->temporary_profile_path).view()) +
         "\">\n<input type=\"hidden\" name=\"cgionly_editFilters\" value=\"true\">\n"
         "<input type=\"hidden\" name=\"cgionly_removeFilters\" value=\"\">\n";
  // The checked numbers, not the request's text, travel on.
  for (auto [name, value] : {std::pair{"cgionly_editFilters_viewNum", request.view_number},
                             std::pair{"cgionly_editFilters_subviewNum", request.subview_number},
                             std::pair{"cgionly_editFilters_dbfieldnum", request.field}}) {
    // A page opened without a view sends -1 for view and subview, which read_form_number accepts
    // again.
    text += std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + std::to_string(value) + "\">\n";
  }
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);

  add_text_to_cgi(ctx,
                  "<center>\n<table border=\"0\" cellpadding=\"5\"><tr>\n"
                  "<td bgcolor=\"#e0e0e0\" valign=\"top\" width=\"30%\">\n<center>\n");
  CHECK_ERROR(ctx);
  add_in_report_font(ctx, report_text_instructions, "{EDIT_FILTER_INSTRUCTIONS}<p>\n", true);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx,
                    "<input type=\"submit\" name=\"applylimit\" value=\"{APPLY_FILTER_BUTTON}\"><p>\n"
                    "</center>\n<br><hr><br>\n<center>\n"
                    "<input type=\"submit\" name=\"expandalllimits\" value=\"{EXPAND_ALL}\">\n");
  CHECK_ERROR(ctx);
  if (item_count > 500) {
    set_language_variable(ctx, "PARAM1", std::to_string(item_count));
    CHECK_ERROR(ctx);
    add_in_report_font(ctx, report_text_notes, "<br>{EXPAND_ALL_WARNING}<br>\n", true);
    CHECK_ERROR(ctx);
  }
  add_expanded_text(ctx,
                    "<br>\n<input type=\"submit\" name=\"collapsealllimits\" value=\"{COLLAPSE_ALL}\">\n<br>\n"
                    "<input type=\"submit\" name=\"cgionly_checkalllimits\" value=\"{CHECK_ALL}\">\n<br>\n"
                    "<input type=\"submit\" name=\"cgionly_uncheckalllimits\" value=\"{UNCHECK_ALL}\">\n<br>\n"
                    "</center>\n<p><hr><p>\n");
  CHECK_ERROR(ctx);
  add_in_report_font(ctx, report_text_text, "{EDIT_FILTER_NOTES}<p>\n", true);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td><td valign=\"top\">\n<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n");
  CHECK_ERROR(ctx);
}

void write_pattern_row(thread_struct* ctx, const field_limit& limit) {
  add_expanded_text(ctx,
                    "<tr><td></td><td><table border=\"0\" cellpadding=\"0\" cellspacing=\"0\">\n<tr>\n"
                    "<td>{EDIT_FILTERS_MATCHES_LABEL}:&nbsp;</td>\n");
  CHECK_ERROR(ctx);
  std::string text = "<td><input type=\"text\" size=\"50\" name=\"cgionly_filtermatches\"";
  // One text box serves both kinds of pattern. The box below is ticked for a regular expression,
  // so posting the page unchanged gives the text its "regexp:" prefix again.
  if (!limit.matches_pattern().empty()) {
    text += " value=\"" + escape_html(limit.matches_pattern().view()) + "\"";
  } else if (!limit.regexp().empty()) {
    text += " value=\"" + escape_html(limit.regexp().view()) + "\"";
  }
  text += "></td>\n</tr>\n<tr>\n<td></td>\n<td><input type=\"checkbox\" size=\"50\" name=\"cgionly_filtermatches_regexp\"";
  if (!limit.regexp().empty()) text += " checked";
  text += "> ";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
  add_expanded_text(ctx,
                    "{EDIT_FILTERS_REGEXP_CHECKBOX}</td>\n</tr>\n</table>\n</td></tr>"
                    "<tr><td colspan=\"2\"><hr></td></tr>");
  CHECK_ERROR(ctx);
}

void write_field_page(thread_struct* ctx, const edit_filters_request& request) {
  config_struct* config = ctx->config;
  page_descriptor& filters = *config->filters_page_descriptor;
  uint32_t item_count = field_item_count(ctx, request.field);
  CHECK_ERROR(ctx);

  expanded_items expanded = read_expanded_items(ctx, config->expanded_edit_limits_items);
  CHECK_ERROR(ctx);
  filter_tree tree;
  tree.field = request.field;
  tree.top_item = uint32_t(root_item_number(ctx, request.field, false));
  CHECK_ERROR(ctx);
  // Borrowed from the descriptor after write_field_filter_page has stored the posted limit, so the
  // ticks show the new state. The field's limit must not be replaced while the page is written.
  tree.limit = filters.limit(request.field);
  tree.expanded = &expanded;
  // HTML posts a submit button's name just when that button was pressed, so a value here tells
  // which button sent the form.
  tree.check_all = !form_field_value(ctx, "cgionly_checkalllimits").empty();
  tree.uncheck_all = !form_field_value(ctx, "cgionly_uncheckalllimits").empty();
  tree.show_all = !form_field_value(ctx, "cgionly_showallfilteritems").empty();
  tree.images = images_are_enabled(ctx);
  CHECK_ERROR(ctx);
  tree.date_field = request.field == date_time_field(ctx);
  bool changed = apply_tree_requests(ctx, tree);
  CHECK_ERROR(ctx);
  // The option and the config field get the same text, and both before the profile is saved.
  // Otherwise the next request would find the tree as it was before this click.
  if (changed) {
    sstring text = expanded_items_text(expanded);
    set_option_string(ctx, "expanded_edit_limits_items", 0, text);
    CHECK_ERROR(ctx);
    config->expanded_edit_limits_items = text;
  }
  save_filter_editor_profile(ctx);
  CHECK_ERROR(ctx);
  if (tree.images) {
    // The buttons name their pictures directly: make sure the files exist.
    for (const char* picture : {"down14.gif", "right14.gif"}) {
      build_image_tag(ctx, picture, 14, 12, false);
      CHECK_ERROR(ctx);
    }
  }

  write_page_top(ctx, request, item_count);
  CHECK_ERROR(ctx);
  write_pattern_row(ctx, *tree.limit);
  CHECK_ERROR(ctx);
  write_filter_item_row(ctx, tree, tree.top_item, 0);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</table>\n</td>\n</tr></table>\n</center>\n</form>\n</body>\n</html>\n");
  CHECK_ERROR(ctx);
}

// The page starts from the edited view's own filter when the view editor
// opened it.
void start_from_view_filter(thread_struct* ctx, edit_filters_request& request) {
  sstring* filter = edited_filter(request);
  // Neither filter page posts edit_limits itself, so their later posts pass by here and keep the
  // filters collected so far.
  if (!filter || form_field_value(ctx, "edit_limits").empty()) return;
  // "inherit" names no items to start from, so the tree begins unfiltered. The view's own text is
  // not changed here.
  sstring text = *filter == "inherit" ? sstring("nofilters") : *filter;
  parse_page_descriptor(ctx, *ctx->config->filters_page_descriptor, text);
  CHECK_ERROR(ctx);
  apply_filters_option(ctx);
  CHECK_ERROR(ctx);
}

}  // namespace

// Pieces are matched to fields by position. With two fields, ";3,7,;" opens nothing in field 0 and
// items 3 and 7 in field 1. If field 1 has 5 items, its 6 flags have no place for 7, which is
// dropped. An empty text leaves everything closed.
expanded_items read_expanded_items(thread_struct* ctx, const sstring& text) {
  int32_t fields = database_field_count(ctx->run_state);
  expanded_items expanded(size_t(std::max(fields, 0)));
  for (int32_t field = 0; field < fields; ++field) {
    uint32_t count = field_item_count(ctx, field);
    CHECK_ERROR_RETURN(ctx, expanded);
    expanded[size_t(field)].assign(size_t(count) + 1, 0);
  }
  std::string_view rest = text.view();
  for (int32_t field = 0; field < fields; ++field) {
    size_t end = rest.find(';');
    if (end == std::string_view::npos) break;
    std::string_view piece = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    std::vector<uint8_t>& flags = expanded[size_t(field)];
    for (size_t comma = piece.find(','); comma != std::string_view::npos; comma = piece.find(',')) {
      std::string_view digits = piece.substr(0, comma);
      piece.remove_prefix(comma + 1);
      uint32_t item = 0;
      auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), item);
      // A piece has to be a number to its last character: "12x" stops at the x and is skipped, as
      // is a number too large for 32 bits. The loop goes on because the piece was already removed.
      if (error != std::errc() || last != digits.data() + digits.size()) continue;
      if (item >= 1 && item < flags.size()) flags[item] = 1;
    }
  }
  return expanded;
}

sstring expanded_items_text(const expanded_items& expanded) {
  std::string text;
  for (const std::vector<uint8_t>& flags : expanded) {
    for (size_t item = 1; item < flags.size(); ++item) {
      if (flags[item]) text += std::to_string(item) + ",";
    }
    // Written for a field without open items too, as the reader finds a field by counting
    // semicolons.
    text += ";";
  }
  return sstring(std::move(text));
}

// Returns normally when the report is to follow. After a page has been sent it leaves through
// no_error_exit_text instead.
void write_field_filter_page(thread_struct* ctx) {
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  bool opened_here = open_database_for_filter_page(ctx);
  CHECK_ERROR(ctx);
  edit_filters_request request;
  read_edit_filters_request(ctx, request);
  CHECK_ERROR(ctx);
  start_from_view_filter(ctx, request);
  CHECK_ERROR(ctx);
  if (request.field_name == "all") {
    handle_filter_editor_request(ctx);
    CHECK_ERROR(ctx);
    // No page: the report follows and opens the database on its own.
    if (opened_here) close_database(run);
    return;
  }
  if (request.field < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }

  page_descriptor& filters = *config->filters_page_descriptor;
  sstring pattern = form_field_value(ctx, "cgionly_filtermatches");
  // A pattern replaces the ticked boxes: "*.gif" becomes "matches:*.gif", or "regexp:*.gif" with
  // the check box ticked.
  if (!pattern.empty()) {
    bool regexp = !form_field_value(ctx, "cgionly_filtermatches_regexp").empty();
    run->filter_items_text = sstring(regexp ? "regexp:" : "matches:") + pattern;
  }
  // Nothing ticked and no pattern keeps the field's filter.
  if (!run->filter_items_text.empty()) {
    filters.set_limit_from_text(request.field, run->filter_items_text);
    CHECK_ERROR(ctx);
  }
  // applylimit is this page's button, applylimits that of the Edit Filters page.
  // handle_filter_editor_request tests for the second name, so here it goes on to write the Edit
  // Filters page with the new limit.
  if (!form_field_value(ctx, "applylimit").empty()) {
    apply_filters_option(ctx);
    CHECK_ERROR(ctx);
    if (sstring* filter = edited_filter(request)) {
      *filter = filters.to_text();
      CHECK_ERROR(ctx);
    }
    handle_filter_editor_request(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  // The ticked boxes travel with every button: the filters keep them.
  apply_filters_option(ctx);
  CHECK_ERROR(ctx);
  write_field_page(ctx, request);
  CHECK_ERROR(ctx);
  page_end_hook(0);
  finish_response(ctx, false);
  CHECK_ERROR(ctx);
  // Travels up through the CHECK_ERROR calls like an error, which keeps the callers from writing a
  // report after the finished page.
  RAISE_ERROR(ctx, no_error_exit_text);
}
