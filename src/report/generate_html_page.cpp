/*
 * Writes the body of a report page: filter bar, sidebar, view menu and the subviews of one view,
 * inside a single HTML form. generate_report_page first applies what the request asks for (date
 * range, cleared filters, checked rows, shown or hidden elements), and resolve_requested_view
 * picks the view. generate_subviews then puts each subview's filter in force, and
 * generate_subview_body hands it to the table, graph or special report for its type. Filters live
 * in two descriptors, the profile's own and a working copy for this page, and a change to the
 * profile's is copied into the working one. The current view, subview and subview number are kept
 * in the run state, so they must be set before the helpers that read them.
 */
#include "report/generate_html_page.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/page_buffer.h"
#include "core/progress.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "net/cgi_output.h"
#include "report/collect_rows.h"
#include "report/edit_limits.h"
#include "report/generate_html_header.h"
#include "report/generate_html_menus.h"
#include "report/page_links.h"
#include "report/report_data_available.h"
#include "report/report_page_hooks.h"
#include "report/report_page_parts.h"
#include "report/session_limits.h"
#include "report/table_subview.h"
#include "report/view_menu.h"
#include "report/view.h"
#include "report/view_instructions.h"

namespace {

bool is_mode(thread_struct* ctx, const char* mode) { return ctx->config->configuration_mode == mode; }

// Exports and e-mailed views show every subview, shown or not.
bool generates_hidden_subviews(thread_struct* ctx) {
  // Tested both when a view is looked up by name and when its subviews are written, so a hidden
  // view can be exported by its name.
  return is_mode(ctx, "export_view_table") || is_mode(ctx, "send_view_by_email");
}

// The descriptor is built on first use. The reference is to the profile's own object, so a change
// made through it must be followed by apply_filters_option to reach the option.
page_descriptor& profile_filters(thread_struct* ctx) {
  if (!ctx->config->filters_page_descriptor) build_filter_page_descriptors(ctx);
  return *ctx->config->filters_page_descriptor;
}

// The profile's filters changed: written back into the option, and the
// page continues from them.
void adopt_profile_filters(thread_struct* ctx, std::unique_ptr<page_descriptor>& working) {
  apply_filters_option(ctx);
  CHECK_ERROR(ctx);
  // A fresh copy, so later parsing of a subview's filter into the working descriptor leaves the
  // profile's one alone.
  working = std::make_unique<page_descriptor>(profile_filters(ctx));
  CHECK_ERROR(ctx);
}

// "5", "Jan", "2024" as a date text of the day's first second, or with
// last_second of its last one (so that the end day's hours are in the
// range); empty when the form's parts are no date.
sstring date_range_end(thread_struct* ctx, const char* day_name, const char* month_name, const char* year_name,
                       bool last_second) {
  sstring day = form_field_value(ctx, day_name);
  sstring month = form_field_value(ctx, month_name);
  sstring year = form_field_value(ctx, year_name);
  // An empty text fails as well, so a missing form field is treated like a malformed one.
  auto digits = [](const sstring& text) {
    for (char c : text.view()) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return !text.empty();
  };
  // The parts come from the request and end up inside a filter text, so nothing but one or two
  // digits, a known month name and a four-digit year passes.
  if (!digits(day) || day.length() > 2 || !digits(year) || year.length() != 4 || month_number(month.view()) == 0) {
    return sstring();
  }
  // The parts "5", "Jan" and "2024" give "5/Jan/2024 __:__:__" for the start of a range, and the
  // same day with " 23:59:59" for its end.
  sstring text = day + "/" + month + "/" + year + (last_second ? " 23:59:59" : " __:__:__");
  // A slash at index 1 means a one-digit day; "5/Jan/2024" is padded to "05/Jan/2024".
  if (text.char_at(1) == '/') text = "0" + text;
  return text;
}

void apply_date_range_request(thread_struct* ctx, std::unique_ptr<page_descriptor>& working) {
  int32_t field = ctx->run_state->database_field_indices[special_db_date_time];
  sstring from = date_range_end(ctx, "cgionly_daterange_day_from", "cgionly_daterange_month_from",
                                "cgionly_daterange_year_from", false);
  sstring to = date_range_end(ctx, "cgionly_daterange_day_to", "cgionly_daterange_month_to",
                              "cgionly_daterange_year_to", true);
  // A range the form cannot have sent, or a database without dates, is
  // ignored.
  if (field < 0 || from.empty() || to.empty()) return;
  // From 5 to 7 January 2024 the limit text is "daterange:05/Jan/2024 __:__:__-07/Jan/2024
  // 23:59:59".
  profile_filters(ctx).set_limit_from_text(field, "daterange:" + from + "-" + to);
  CHECK_ERROR(ctx);
  adopt_profile_filters(ctx, working);
  CHECK_ERROR(ctx);
}

void clear_all_filters(thread_struct* ctx, std::unique_ptr<page_descriptor>& working) {
  page_descriptor& filters = profile_filters(ctx);
  CHECK_ERROR(ctx);
  // Each field gets a new limit at its root item in place of the one it had. The profile's
  // descriptor is changed first and the page's copy is taken from it afterwards.
  for (int32_t field = 0; field < filters.limit_count; ++field) {
    int32_t root = root_item_number(ctx, field, true);
    CHECK_ERROR(ctx);
    filters.set_limit(field, std::make_unique<field_limit>(ctx, field, uint32_t(root)));
    CHECK_ERROR(ctx);
  }
  adopt_profile_filters(ctx, working);
  CHECK_ERROR(ctx);
}

// The rows a reader checked in a table become the filter of its field.
void apply_checked_items(thread_struct* ctx, std::unique_ptr<page_descriptor>& working) {
  std::string items;
  for (const auto& [name, value] : ctx->run_state->form_variables) {
    if (!name.has_prefix("cgionly_checkedlimititem_")) continue;
    // 25 is the length of the prefix "cgionly_checkedlimititem_", so what is left is the item
    // number. The two must be changed together.
    sstring number = name.substr_from(25);
    // The number becomes part of a filter text; a name with anything but digits after the prefix
    // is skipped.
    if (number.empty() || number.view().find_first_not_of("0123456789") != std::string_view::npos) continue;
    // Checked items 12 and 40 collect as "*12;*40;", and the last semicolon is dropped before the
    // text is parsed.
    items += "*" + number.str() + ";";
  }
  // Leaving here when nothing is checked keeps the present filters, and also guards the pop_back
  // below against an empty string.
  if (items.empty()) return;
  sstring field_text = form_field_value(ctx, "cgionly_table_dbfieldnum");
  int32_t field = std::atoi(field_text.c_str());
  page_descriptor& filters = profile_filters(ctx);
  CHECK_ERROR(ctx);
  // The field number is taken from the form, so it is checked against the descriptor before it is
  // used as an index.
  if (field < 0 || field >= filters.limit_count) return;
  items.pop_back();
  filters.set_limit_from_text(field, items);
  CHECK_ERROR(ctx);
  adopt_profile_filters(ctx, working);
  CHECK_ERROR(ctx);
  // Saved so that a later request that reads the temporary profile finds the new filter in it.
  save_temporary_profile(ctx);
  CHECK_ERROR(ctx);
}

// Opens the form and writes its hidden fields; generate_report_page writes the closing tag after
// the menus, so the page's controls lie inside it.
void write_page_form(thread_struct* ctx) {
  // A button of the form (the date range) asks for its own action alone,
  // whatever a script set before the page was left and brought back.
  std::string text = "<form name=\"pageForm\" action=\"" + html_escape(program_link_name(ctx).view()).str() +
                     "\" method=\"POST\" onsubmit=\"clearPageActions()\">\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
  // The login's token: without it the administrator's posts (date range,
  // filters, sorting) run with a reader's rights.
  write_form_token_field(ctx);
  CHECK_ERROR(ctx);
  text = "<input type=\"hidden\" name=\"rfcf\" value=\"" + html_escape(web_profile_name(ctx->config->read_from_config_file).view()).str() +
         "\">\n";
  // These fields start without a request: the numbers at -1 and the others empty.
  // generate_report_page takes a non-empty clear field as the order to clear.
  for (const char* field : {"cgionly_editFilters", "cgionly_editFilters_viewNum", "cgionly_editFilters_subviewNum",
                            "cgionly_editFilters_dbfieldnum", "cgionly_editSessionFilters",
                            "cgionly_clearAllFilters", "cgionly_clearAllSessionFilters", "cgionly_scriptsubmit"}) {
    // The search for "Num" is case-sensitive and misses "cgionly_editFilters_dbfieldnum", hence
    // the second test.
    bool number = std::string_view(field).find("Num") != std::string_view::npos ||
                  std::string_view(field).ends_with("dbfieldnum");
    text += std::string("<input type=\"hidden\" name=\"") + field + "\" value=\"" + (number ? "-1" : "") + "\">\n";
  }
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

// The reader's summary of the filters of the page.
void set_filters_description(thread_struct* ctx, page_descriptor& descriptor) {
  sstring description;
  for (int32_t field = 0; field < descriptor.limit_count; ++field) {
    // Fields without a restriction are left out, so the summary lists just what narrows the page,
    // separated by commas.
    bool restricting = descriptor.limit(field)->is_restricting(true);
    CHECK_ERROR(ctx);
    if (!restricting) continue;
    sstring summary = descriptor.limit(field)->summarize();
    CHECK_ERROR(ctx);
    if (!description.empty()) description += ", ";
    description += summary;
  }
  if (description.empty()) {
    // With no restricting field the text says that all log data is shown. It is expanded with a
    // leading space, which is removed below.
    const char* all = expand_and_decode_text(ctx, " {LIMITS_ALL_LOG_DATA}");
    CHECK_ERROR(ctx);
    description = all;
  }
  std::string text = description.str();
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  // One space of a pair is erased and the search resumes at the same place, so longer runs shrink
  // too: three spaces become two, then one.
  for (size_t at = text.find("  "); at != std::string::npos; at = text.find("  ", at)) text.erase(at, 1);
  // Item texts come from the log: the text is kept as it is, never expanded.
  set_literal_language_variable(ctx, "FILTERS_DESCRIPTION", sstring(std::move(text)));
  CHECK_ERROR(ctx);
}

// The view that shows this subview alone: the first single-subview view of
// the same name, else the last one of the same type; -1 when none.
int32_t more_information_view(thread_struct* ctx, const subview& part) {
  std::vector<view*>& views = profile_views(ctx);
  int32_t by_type = -1;
  for (size_t index = 0; index < views.size(); ++index) {
    // A view with several subviews would not show this one alone, so it is passed over.
    if (views[index]->subviews.size() != 1) continue;
    const subview& only = *views[index]->subviews.front();
    if (only.name == part.name) return int32_t(index);
    if (only.type == part.type) by_type = int32_t(index);
  }
  return by_type;
}

// The grey title bar of a view or a subview, the name shown as text; its
// cell is left open for what follows the name.
void open_title_bar(thread_struct* ctx, std::string_view name) {
  // Whoever calls this must close the cell, row and table; both callers do so with
  // "</td></tr></table>".
  add_text_to_cgi(ctx, "<table border=\"0\" width=\"100%\"><tr><td bgcolor=\"#e0e0e0\" align=\"center\">\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_subview_name);
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, html_escape(name));
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_subview_name);
  CHECK_ERROR(ctx);
}

// Writes the subview's title bar and, where a link can work, a "more information" link to the view
// that more_information_view finds for it.
void write_subview_heading(thread_struct* ctx, subview& part, page_descriptor* working) {
  config_struct* config = ctx->config;
  // The stored name may contain language variables, so it is expanded first and escaped afterwards
  // by open_title_bar.
  const char* name = expand_and_decode_sstring(ctx, part.name);
  CHECK_ERROR(ctx);
  open_title_bar(ctx, name);
  CHECK_ERROR(ctx);
  // A mailed view can link back just when the address of the running statistics is configured.
  // Pages generated as files get no such link at all.
  bool mailed_without_links = is_mode(ctx, "send_view_by_email") && config->running_statistics_url.empty();
  if (!mailed_without_links && !is_mode(ctx, "generate_html_files")) {
    int32_t target_view = more_information_view(ctx, part);
    if (target_view >= 0) {
      page_link link = make_page_link(ctx, working, target_view, sstring(), sstring(), false);
      CHECK_ERROR(ctx);
      // An empty target means that there is no link to offer, and the heading then stays plain.
      if (!link.target.empty()) {
        add_three_to_cgi(ctx, " (<a href=", link.target.c_str(), ">");
        CHECK_ERROR(ctx);
        add_expanded_text(ctx, "{MORE_INFO}</a>)");
        CHECK_ERROR(ctx);
      }
    }
  }
  add_text_to_cgi(ctx, "</td></tr></table>\n");
  CHECK_ERROR(ctx);
}

// The menus under the last subview of a live page.
void write_last_subview_menus(thread_struct* ctx, subview& part, page_descriptor* descriptor) {
  // Each of the three controls needs a live page and its own view element; the centred block
  // around them is written in any case.
  globals_struct* run = ctx->run_state;
  add_text_to_cgi(ctx, "<p>\n<center>\n");
  CHECK_ERROR(ctx);
  if (run->online && part.is_view_element_shown("ShowHideMenus")) {
    write_view_options_menu(ctx, part, descriptor);
    CHECK_ERROR(ctx);
  }
  if (run->online && part.is_view_element_shown("SortMenu")) {
    add_text_to_cgi(ctx, "&nbsp;&nbsp;&nbsp;\n");
    CHECK_ERROR(ctx);
    write_report_sort_menu(ctx, part, descriptor);
    CHECK_ERROR(ctx);
  }
  if (run->online && part.is_view_element_shown("ShowHideScopeCheckbox")) {
    bool all_views = ctx->config->show_hide_menus_affect_all_views;
    // The link carries the opposite of the present setting: "shmaav+f" while the option is on,
    // "shmaav+t" while it is off.
    page_link link = make_page_link(ctx, descriptor, run->current_view_number,
                                    all_views ? "shmaav+f" : "shmaav+t", sstring(), true);
    CHECK_ERROR(ctx);
    std::string target = link.target.str();
    // The target arrives in double quotes, but here it sits in a single-quoted script string
    // within a double-quoted attribute, so the outer quotes are cut off. The size test keeps an
    // empty target from being cut.
    if (target.size() >= 2) target = target.substr(1, target.size() - 2);
    add_text_to_cgi(ctx, "<br>\n");
    CHECK_ERROR(ctx);
    open_report_font(ctx, report_text_value);
    CHECK_ERROR(ctx);
    std::string box = std::string("<input name=\"shmaav\" type=\"checkbox\" ") + (all_views ? "checked " : "") +
                      " onClick=\"location='" + target + "';\"  value=t> ";
    add_text_to_cgi(ctx, box.c_str());
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{OPTION_LABEL_shmaav}");
    CHECK_ERROR(ctx);
    close_report_font(ctx, report_text_value);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</center><p>\n");
  CHECK_ERROR(ctx);
}

// A copy of the profile in "Bookmarks" that shows this page again. Only a
// reader who logged in may make one, and a profile has a bounded number.
constexpr int32_t maximum_bookmarks_per_profile = 100;

void write_bookmark(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // Switched off in the option and in the struct before anything is written, so the bookmark copy
  // does not ask for another bookmark. It also stops the loop in generate_subviews from making one
  // for each further subview.
  execute_config_text(ctx, "gb f", "(internal config turning off gb)", source_internal);
  CHECK_ERROR(ctx);
  config->generate_bookmark = false;
  // The user name "default_viewer" does not count as a login.
  bool logged_in = ctx->is_administrator || (!ctx->user_name.empty() && !(ctx->user_name == "default_viewer"));
  if (!logged_in || !ctx->run_state->online) return;
  sstring folder = info_directory_file("Bookmarks/");
  make_directory(ctx, folder, true, config->server_directory_permissions);
  CHECK_ERROR(ctx);
  sstring name;
  // Takes the first free number: for a profile "sales" it tries "sales-0", then "sales-1", and so
  // on up to "sales-99". The name stays empty when they are all taken, which raises the error
  // below.
  for (int32_t number = 0; number < maximum_bookmarks_per_profile && name.empty(); ++number) {
    sstring candidate = config->config_name + "-" + std::to_string(number);
    if (!file_exists(folder + candidate)) name = candidate;
  }
  if (name.empty()) {
    set_literal_language_variable(ctx, "PARAM1", config->config_name);
    RAISE_ERROR(ctx, "{ERROR_TOO_MANY_BOOKMARKS}");
    return;
  }
  write_config_file(ctx, folder + name);
  CHECK_ERROR(ctx);
  save_temporary_profile(ctx);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx,
                    "<table border=\"0\" width=\"100%\"><tr>\n<td align=\"center\" bgcolor=\"#e0e0e0\">\n"
                    "<font size=\"-1\">{BOOKMARK_CREATED}:<br>\n");
  CHECK_ERROR(ctx);
  // The link comes HTML-escaped, a link to the bookmark's address.
  sstring link = full_program_link(ctx, "?view+" + encode_url_text(name, true));
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, link);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</font></td></tr></table>\n");
  CHECK_ERROR(ctx);
}

// The most specific filter wins. A subview with its own filter uses that; one set to "inherit"
// takes the view's, and when that is "inherit" too, the filters the page started with.
sstring subview_filter_text(const view& current, const subview& part, const sstring& saved_page_filters) {
  if (!(part.filter == "inherit")) return part.filter;
  if (!(current.filter == "inherit")) return current.filter;
  return saved_page_filters;
}

// Stores a reader's new sort key in the subview the request names, which need not be the one being
// written.
void apply_sort_change(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  std::vector<view*>& views = profile_views(ctx);
  // The view is counted from 0 and the subview from 1, matching the numbers write_sort_menu_option
  // puts into its links.
  int32_t view_number = run->sort_change_values[0];
  int32_t subview_number = run->sort_change_values[1];
  // A change naming no subview of the profile is ignored.
  if (view_number < 0 || size_t(view_number) >= views.size()) return;
  auto& parts = views[size_t(view_number)]->subviews;
  if (subview_number < 1 || size_t(subview_number) > parts.size()) return;
  // Only a key the program knows is stored: the profile keeps it as text.
  bool known = is_known_sort_key(ctx, run->sort_change_name);
  CHECK_ERROR(ctx);
  if (!known) return;
  subview& part = *parts[size_t(subview_number - 1)];
  part.sortBy = run->sort_change_name;
  // is_known_sort_key accepts a label as well as a key, so the text is normalized before
  // keep_view_choice writes it out.
  part.normalize_sort_key();
  CHECK_ERROR(ctx);
  keep_view_choice(ctx);
  CHECK_ERROR(ctx);
}

// Writes the view's subviews in order. For each one its own filter is put in force, the heading,
// body and custom texts are written, and the page's filters are restored in the working
// descriptor.
void generate_subviews(thread_struct* ctx, view& current, std::unique_ptr<page_descriptor>& working,
                       const sstring& saved_page_filters) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  int32_t count = int32_t(current.subviews.size());
  // A single subview has no steps to count, and generating files runs without this progress phase.
  bool progress = count >= 2 && !is_mode(ctx, "generate_html_files");
  if (progress) {
    const char* label = expand_and_decode_text(ctx, "{GENERATING_SUBVIEWS}");
    CHECK_ERROR(ctx);
    start_progress_phase(ctx, label, count);
  }
  for (int32_t number = 1; number <= count; ++number) {
    subview& part = *current.subviews[size_t(number - 1)];
    // Counted from 1. The sort menu copies this number into its links, so it must be set before
    // the menus are written.
    run->subview_number = number;
    set_literal_language_variable(ctx, "SUBVIEWNAME", part.name);
    set_language_variable(ctx, "SUBVIEWNUM", std::to_string(number));
    set_language_variable(ctx, "NUMSUBVIEWS", std::to_string(count));
    CHECK_ERROR(ctx);
    if (progress && progress_display_active(ctx)) {
      const char* label = expand_and_decode_text(ctx, "{GENERATING_SUBVIEW}");
      CHECK_ERROR(ctx);
      set_progress_label(ctx, label);
      update_progress(ctx, number);
    }
    // Set before the subview's parts are written, since generate_subview_body receives no subview
    // and asks current_subview for it.
    run->current_subview = &part;
    part.normalize_sort_key();
    CHECK_ERROR(ctx);
    // Live pages and generated ones have separate switches, so a subview can appear in one and not
    // in the other.
    bool shown = run->online ? part.show : part.showOffline;
    if (!shown && !generates_hidden_subviews(ctx)) continue;

    // Done at the first subview that is written, before its table is built, so a new key already
    // orders this page. Clearing the name makes it happen once per request.
    if (!run->sort_change_name.empty()) {
      apply_sort_change(ctx);
      CHECK_ERROR(ctx);
      run->sort_change_name = sstring();
    }
    // A row count from the request replaces that of each subview written on this page; zero means
    // that none was asked for.
    if (run->maximum_table_rows != 0) {
      part.maxTableRows = run->maximum_table_rows;
      save_temporary_profile(ctx);
      CHECK_ERROR(ctx);
    }

    part.compute_type_info(false, false);
    CHECK_ERROR(ctx);
    sstring filter_text = subview_filter_text(current, part, saved_page_filters);
    // The filter text goes into the page's working descriptor and into the profile's, and from
    // there into the option, so that code reading any of them sees the same rows selected.
    parse_page_descriptor(ctx, *working, filter_text);
    CHECK_ERROR(ctx);
    parse_page_descriptor(ctx, profile_filters(ctx), filter_text);
    CHECK_ERROR(ctx);
    apply_filters_option(ctx);
    CHECK_ERROR(ctx);

    // A lone subview needs no heading of its own.
    if (count >= 2) {
      write_subview_heading(ctx, part, working.get());
      CHECK_ERROR(ctx);
    }
    if (config->generate_bookmark) {
      write_bookmark(ctx);
      CHECK_ERROR(ctx);
    }
    // The page's filter bar shows the view's filters, so a subview with a filter of its own gets a
    // second bar for it.
    if (!(part.filter == "inherit")) {
      write_filter_bar(ctx, working.get(), true, false);
      CHECK_ERROR(ctx);
    }
    add_text_to_cgi(ctx,
                    "<br>\n<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" align=\"center\">\n"
                    "<tr><td width=\"10\"><spacer type=\"block\" width=\"10\" height=\"1\"></td><td>\n");
    CHECK_ERROR(ctx);
    write_custom_text(ctx, config->sub_view_header);
    CHECK_ERROR(ctx);
    generate_subview_body(ctx, working.get());
    CHECK_ERROR(ctx);
    write_custom_text(ctx, config->sub_view_footer);
    CHECK_ERROR(ctx);
    // Puts the page's filters back into the working descriptor before the menus are written, so
    // their links are made from those and not from this subview's own filter.
    parse_page_descriptor(ctx, *working, saved_page_filters);
    CHECK_ERROR(ctx);
    apply_filters_option(ctx);
    CHECK_ERROR(ctx);

    if (number == count) {
      write_last_subview_menus(ctx, part, working.get());
      CHECK_ERROR(ctx);
    }
    // One hundred underscores in white take up room in the cell without showing on a white page.
    std::string spacer = "<font color=\"#ffffff\">\n";
    for (int32_t i = 0; i < 100; ++i) spacer += " _";
    spacer += "</font>\n</td></tr></table><p>\n";
    add_text_to_cgi(ctx, spacer.c_str());
    CHECK_ERROR(ctx);
  }
  if (progress) finish_progress(ctx);
}

// Explains under a session report the limits that shaped its sessions. A setting of zero gets no
// note.
void write_session_notes(thread_struct* ctx, const subview& part) {
  config_struct* config = ctx->config;
  add_text_to_cgi(ctx, "<p align=\"center\">\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_notes);
  CHECK_ERROR(ctx);
  if (config->session_timeout != 0) {
    set_language_variable(ctx, "PARAM1", format_duration(ctx, uint32_t(config->session_timeout), true));
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{SESSION_TIMEOUT_NOTE}\n");
    CHECK_ERROR(ctx);
  }
  if (config->max_session_duration != 0) {
    // PARAM1 is used by both notes, so each text has to be expanded before the next value is set.
    set_language_variable(ctx, "PARAM1", format_duration(ctx, uint32_t(config->max_session_duration), true));
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "<br>\n{MAX_SESSION_DURATION_NOTE}\n");
    CHECK_ERROR(ctx);
  }
  // The path segment note belongs to generated pages alone.
  if (!ctx->run_state->online && part.is(subview_session_paths)) {
    add_expanded_text(ctx, "<br>\n{MAX_PATH_SEGMENT_NOTE}\n");
    CHECK_ERROR(ctx);
  }
  close_report_font(ctx, report_text_notes);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</p>\n");
  CHECK_ERROR(ctx);
}

// A special report of the current subview, or the note that this build
// has none.
void generate_special_report(thread_struct* ctx, const subview& part, page_descriptor* descriptor,
                             void (*report)(thread_struct*, page_descriptor*)) {
  // A null hook is the normal sign that the report is absent. The note then names the report by
  // the language text of its type.
  if (report) {
    report(ctx, descriptor);
    CHECK_ERROR(ctx);
    return;
  }
  const char* what = expand_and_decode_sstring(ctx, "{SUBVIEW_TYPE_" + part.type + "}");
  CHECK_ERROR(ctx);
  write_not_available_note(ctx, what);
  CHECK_ERROR(ctx);
}

// A session report in a view whose filter bar lists filters that its
// sessions cannot follow: the note in its place, and whether it was
// written. A session view's own bar leaves them out and says so; an export
// of it says so on the console.
bool write_unfollowed_filters_note(thread_struct* ctx, const subview& part, page_descriptor* descriptor) {
  const view* current = ctx->run_state->current_view;
  // True when the subview has a filter bar of its own or when the view's first subview is a
  // session type. The report is then still written, and the left-out fields are just remembered.
  bool bar_leaves_them_out = !(part.filter == "inherit") || (current && !current->subviews.empty() &&
                                                               current->subviews.front()->session_type);
  std::vector<int32_t> fields = fields_not_narrowing_sessions(ctx, descriptor);
  CHECK_ERROR_RETURN(ctx, false);
  // With every filter usable for sessions there is nothing to explain, and the caller goes on to
  // the report.
  if (fields.empty()) return false;
  if (bar_leaves_them_out) {
    remember_session_filters_left_out(ctx, fields);
    return false;
  }
  // When the filters select nothing at all, that answer takes the place of the note about
  // sessions.
  bool nothing = selects_nothing(ctx, descriptor);
  CHECK_ERROR_RETURN(ctx, false);
  if (nothing) {
    write_report_answer_note(ctx, descriptor, -1, report_answer::nothing_selected);
  } else {
    write_sessions_not_narrowed_note(ctx, fields);
  }
  CHECK_ERROR_RETURN(ctx, false);
  add_text_to_cgi(ctx, "<p>\n");
  CHECK_ERROR_RETURN(ctx, false);
  return true;
}

// The statistics that a build from the browser ends on say what it
// rejected, as the command line does at its end.
void write_rejected_lines_note(thread_struct* ctx) {
  const sstring& note = ctx->run_state->rejected_lines_note;
  // Without rejected lines not even the empty paragraph is written.
  if (note.empty()) return;
  add_text_to_cgi(ctx, "<p>");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_notes);
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, html_escape(note.view()));
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_notes);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</p>\n");
  CHECK_ERROR(ctx);
}

}  // namespace

void save_temporary_profile(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  // Offline, or without a temporary path, this does nothing, so callers need not test for it
  // themselves.
  if (!run->online || run->temporary_profile_path.empty()) return;
  write_config_file(ctx, run->temporary_profile_path);
  CHECK_ERROR(ctx);
}

// Turns the requested view, a number or a name, into current_view_number and current_view. On an
// unknown name or a number out of range it raises an error and leaves both as they were.
void resolve_requested_view(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  std::vector<view*>& views = profile_views(ctx);
  for (view* each : views) {
    for (auto& part : each->subviews) {
      part->compute_type_info(false, false);
      CHECK_ERROR(ctx);
    }
  }
  sstring checks = form_field_value(ctx, "cgionly_doChecksOptionNum");
  // The value joins two requests in one: with "limit_to_checked_and_switch_to_view_3" the view
  // becomes "3", while the checked rows are read later by apply_checked_items.
  const char* switch_prefix = "limit_to_checked_and_switch_to_view_";
  if (checks.has_prefix(switch_prefix)) {
    set_option_string(ctx, "active_statistics_view", 0, checks.substr_from(int32_t(std::strlen(switch_prefix))));
    CHECK_ERROR(ctx);
    config->active_statistics_view = checks.substr_from(int32_t(std::strlen(switch_prefix)));
  }

  const sstring& requested = config->active_statistics_view;
  // strtol returns 0 for a text that does not start with a number, so a zero is ambiguous: "Pages"
  // is looked up by name, while "0" and "NsNu" are taken as view 0.
  int64_t number = std::strtol(requested.c_str(), nullptr, 10);
  if (number == 0 && !(requested == "0") && !(requested == "NsNu")) {
    bool every_view = generates_hidden_subviews(ctx);
    bool found = false;
    for (size_t index = 0; index < views.size() && !found; ++index) {
      // A view with no subview shown cannot be requested by name, except by an export or a mailed
      // view.
      if (!every_view && !views[index]->has_subview_shown()) continue;
      if (!sstring_equals_ignore_case(views[index]->name, requested.c_str())) continue;
      number = int64_t(index);
      found = true;
    }
    if (!found) {
      const char* overview_label = expand_and_decode_text(ctx, "{OVERVIEW_LABEL}");
      CHECK_ERROR(ctx);
      // These names are accepted even when no view is called so: the first two stand for view 0.
      if (requested == "calendar" || requested == "initial") {
        number = 0;
      } else if (requested == "Overview" || requested == "overview" || requested == overview_label) {
        // An overview request goes to the first view that holds an overview and nothing else, and
        // to view 0 when there is none.
        number = 0;
        for (size_t index = 0; index < views.size(); ++index) {
          if (views[index]->subviews.size() == 1 && views[index]->subviews.front()->is(subview_overview)) {
            number = int64_t(index);
            break;
          }
        }
      } else {
        set_literal_language_variable(ctx, "PARAM1", requested);
        RAISE_ERROR(ctx, "{ERROR_UNKNOWN_VIEW}");
        return;
      }
    }
  }
  // A request for -1 is taken as the first view; other negative numbers fail the range check
  // below.
  if (number == -1) number = 0;
  if (number < 0 || number >= int64_t(views.size())) {
    set_language_variable(ctx, "PARAM1", std::to_string(number));
    set_language_variable(ctx, "PARAM2", std::to_string(views.size()));
    RAISE_ERROR(ctx, "{ERROR_INVALID_VIEW_NUMBER}");
    return;
  }
  run->current_view_number = int32_t(number);
  run->current_view = views[size_t(number)];
}

// Writes one whole page. The order matters: changes from the request come first, then the choice
// of view, then the output, so that links and filter texts on the page already reflect the
// changes.
void generate_report_page(thread_struct* ctx, page_descriptor* descriptor) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;

  // Left from an earlier page, these would put old table headings into an empty export and skip
  // the image directories.
  run->empty_table_headings = sstring();
  run->image_directories_prepared = false;
  prepare_image_directories(ctx);
  CHECK_ERROR(ctx);
  // The request's changes are made on a copy; the caller's descriptor is updated in one step after
  // they have succeeded.
  auto working = std::make_unique<page_descriptor>(*descriptor);
  CHECK_ERROR(ctx);
  set_entry_and_visitor_names(ctx);
  CHECK_ERROR(ctx);

  if (!form_field_value(ctx, "cgionly_daterange_submit").empty()) {
    apply_date_range_request(ctx, working);
    CHECK_ERROR(ctx);
  }
  if (!form_field_value(ctx, "cgionly_clearAllFilters").empty()) {
    clear_all_filters(ctx, working);
    CHECK_ERROR(ctx);
  }
  if (!form_field_value(ctx, "cgionly_clearAllSessionFilters").empty()) {
    execute_config_text(ctx, "sif nofilters", "(internal config clearing session filters)", source_internal);
    CHECK_ERROR(ctx);
    config->session_information_filters = "nofilters";
  }
  // From here on the profile names its temporary file as its source, so the form's "rfcf" field
  // and the saved copy refer to this reader's version.
  if (run->online) {
    sstring path = temporary_config_file_pathname(ctx, config->config_name);
    CHECK_ERROR(ctx);
    set_option_string(ctx, "read_from_config_file", 0, path);
    CHECK_ERROR(ctx);
    config->read_from_config_file = path;
    // Reset before the save below, so the temporary profile holds "view_statistics" and not the
    // mode of the request that started the build.
    if (run->database_being_created) {
      execute_config_text(ctx, "cm vs", "(internal config resetting cm vs)", source_internal);
      CHECK_ERROR(ctx);
      config->configuration_mode = "view_statistics";
    }
    save_temporary_profile(ctx);
    CHECK_ERROR(ctx);
  }

  resolve_requested_view(ctx);
  CHECK_ERROR(ctx);
  // Follows the choice of view, so the profile saved here already names the view the reader
  // switched to.
  apply_checked_items(ctx, working);
  CHECK_ERROR(ctx);
  // The caller's descriptor is this page's: the InfoBar's bookmark links to
  // it after the page is written.
  descriptor->assign(*working);
  CHECK_ERROR(ctx);

  view& current = *run->current_view;
  set_literal_language_variable(ctx, "VIEWNAME", current.name);
  set_language_variable(ctx, "VIEWNUM", std::to_string(run->current_view_number));
  CHECK_ERROR(ctx);

  bool sidebar = false;
  // A view without subviews has no first subview to take settings from, so it gets no filter bar,
  // sidebar or title, just the view menu.
  if (!current.subviews.empty()) {
    subview& first = *current.subviews.front();
    run->current_subview = &first;
    run->subview_number = 1;
    // Applied before anything of the page is written, so this page already follows the change. If
    // both requests name the same element, hiding comes last and wins.
    if (!run->view_element_to_show.empty()) {
      apply_view_element_visibility(ctx, true, run->view_element_to_show);
      CHECK_ERROR(ctx);
    }
    if (!run->view_element_to_hide.empty()) {
      apply_view_element_visibility(ctx, false, run->view_element_to_hide);
      CHECK_ERROR(ctx);
    }

    write_page_form(ctx);
    CHECK_ERROR(ctx);

    bool calendar_first = first.is(subview_calendar);
    // A calendar in first place ignores filters; otherwise the view's own filter is used, or the
    // profile's when the view inherits.
    sstring view_text = calendar_first                     ? sstring("nofilters")
                        : current.filter == "inherit" ? config->filters
                                                          : current.filter;
    parse_page_descriptor(ctx, *working, view_text);
    CHECK_ERROR(ctx);
    set_filters_description(ctx, *working);
    CHECK_ERROR(ctx);
    write_filter_bar(ctx, working.get(), false, !calendar_first && current.filter == "inherit");
    CHECK_ERROR(ctx);

    // Remembered until the end of the page, where the table opened for the sidebar has to be
    // closed.
    sidebar = first.is_view_element_shown("ViewSidebar") &&
              !(is_mode(ctx, "send_view_by_email") && config->running_statistics_url.empty());
    if (sidebar) {
      add_text_to_cgi(ctx, "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" width=\"100%\">\n<tr>\n");
      CHECK_ERROR(ctx);
      bool restricted = any_field_restricted(ctx, working.get());
      CHECK_ERROR(ctx);
      // When some field is restricted, a narrow dark grey column is written to the left of the
      // sidebar.
      if (restricted) {
        add_text_to_cgi(ctx,
                        "<td valign=\"top\" bgcolor=\"#505050\">\n"
                        "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" height=\"100%\">\n<tr>\n"
                        "<td valign=\"top\" bgcolor=\"#505050\">\n&nbsp;&nbsp;&nbsp;&nbsp;\n</td>\n</tr>\n"
                        "</table>\n</td>\n");
        CHECK_ERROR(ctx);
      }
      add_text_to_cgi(ctx, "<td valign=\"top\" bgcolor=\"#ffffff\">\n");
      CHECK_ERROR(ctx);
      generate_view_sidebar(ctx, working.get());
      CHECK_ERROR(ctx);
      // This second cell stays open and receives the rest of the page; it is closed after the
      // subviews and a bottom view menu.
      add_text_to_cgi(ctx, "</td>\n<td valign=\"top\">\n");
      CHECK_ERROR(ctx);
    }
    if (first.is_view_element_shown("ViewTitle")) {
      open_title_bar(ctx, current.name.view());
      CHECK_ERROR(ctx);
      add_text_to_cgi(ctx, "</td></tr></table>\n");
      CHECK_ERROR(ctx);
    }
    write_rejected_lines_note(ctx);
    CHECK_ERROR(ctx);
    if (config->place_view_menu_at_top) {
      generate_view_menu(ctx, working.get());
      CHECK_ERROR(ctx);
    }
    // Copied before the subviews are written, because generate_subviews rewrites the filters
    // option for each of them and needs the original to go back to.
    sstring saved_page_filters = config->filters;
    run->saved_page_filters = saved_page_filters;
    generate_view_instructions(ctx, working.get());
    CHECK_ERROR(ctx);

    generate_subviews(ctx, current, working, saved_page_filters);
    CHECK_ERROR(ctx);
  }

  // The setting that put the menu above the subviews is tested again, so it appears once, at the
  // top or here.
  if (!config->place_view_menu_at_top) {
    generate_view_menu(ctx, working.get());
    CHECK_ERROR(ctx);
  }
  if (sidebar) {
    add_text_to_cgi(ctx, "</td></tr></table>\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</form><p>\n<p>\n");
  CHECK_ERROR(ctx);
  // An export that no table filled, and that no note of the page stands
  // for, holds the headings of its empty tables: an empty table is an
  // answer.
  page_buffer* export_text = ctx->export_buffer;
  // The buffer is null when the page is not an export.
  if (export_text && export_text->length() == 0 && run->report_note_error.empty()) {
    export_text->append_string(run->empty_table_headings);
    CHECK_ERROR(ctx);
  }
}

// Picks the writer by the subview's type. The tests follow one another without else, and a type
// that matches none of them yields just the closing paragraph and, for sessions, the notes.
void generate_subview_body(thread_struct* ctx, page_descriptor* descriptor) {
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  // Checked before any report is written, because the note stands in its place; the session notes
  // at the end are then skipped too.
  if (part->session_type) {
    bool noted = write_unfollowed_filters_note(ctx, *part, descriptor);
    CHECK_ERROR(ctx);
    if (noted) return;
  }
  const report_page_hooks& hooks = page_hooks();
  if (part->field_type && part->field_index >= 0) {
    generate_field_table_subview(ctx, descriptor, part->field_index);
    CHECK_ERROR(ctx);
  }
  if (part->is(subview_overview)) {
    generate_special_report(ctx, *part, descriptor, hooks.generate_overview_page);
    CHECK_ERROR(ctx);
  }
  if (part->is(subview_date_graph)) {
    generate_date_graph_subview(ctx, descriptor);
    CHECK_ERROR(ctx);
  }
  if (is_special_table(*part)) {
    // The -1 in place of a field index marks a table that is not built on a database field.
    generate_field_table_subview(ctx, descriptor, -1);
    CHECK_ERROR(ctx);
  }
  if (part->is(subview_sessions_summary)) {
    generate_special_report(ctx, *part, descriptor, hooks.generate_sessions_summary);
    CHECK_ERROR(ctx);
  }
  if (part->is(subview_calendar)) {
    generate_special_report(ctx, *part, descriptor, hooks.generate_calendar_page);
    CHECK_ERROR(ctx);
  }
  bool paths = part->is(subview_session_paths);
  bool page_paths = part->is(subview_session_page_paths);
  if (paths || page_paths) {
    // Both path reports share the steps below and differ just in the hook and in the flags for the
    // row limit links.
    auto report = paths ? hooks.generate_session_paths : hooks.generate_session_page_paths;
    if (report) {
      report(ctx, descriptor);
      CHECK_ERROR(ctx);
      add_text_to_cgi(ctx, "<p>\n");
      CHECK_ERROR(ctx);
      if (part->is_view_element_shown("MoreFewerAllLinks")) {
        // Session paths pass false and true, session page paths true and false, so exactly one of
        // the two flags is set.
        write_row_limit_links(ctx, descriptor, !paths, paths);
        CHECK_ERROR(ctx);
      }
    } else {
      // The null report makes generate_special_report write its note that the report is not
      // available.
      generate_special_report(ctx, *part, descriptor, nullptr);
      CHECK_ERROR(ctx);
    }
  }
  add_text_to_cgi(ctx, "<p>\n");
  CHECK_ERROR(ctx);
  if (part->session_type) {
    write_session_notes(ctx, *part);
    CHECK_ERROR(ctx);
  }
}
