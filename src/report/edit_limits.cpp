/*
 * Handles the posts of the Edit Filters page, which lists the database fields with their filters,
 * and supplies the request reading, database opening and profile saving that the single-field page
 * shares. open_database_for_filter_page has to run first, because it loads the profile's views and
 * fields and builds the page descriptors that the request is checked against and applied to. A
 * change goes to the filters descriptor, from there to the filters option, and then into the
 * temporary profile. Applying or inheriting returns to the caller so that the report can follow,
 * while other requests end with the page and no_error_exit_text.
 */
#include "report/edit_limits.h"

#include <charconv>
#include <memory>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "config/resident_configs.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/load_database.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/date_normalize.h"
#include "net/cgi_output.h"
#include "report/default_views.h"
#include "report/generate_html_page.h"
#include "report/report_page_hooks.h"
#include "report/report_services.h"
#include "report/view.h"

namespace {

// The action may still have its short name here.
bool is_viewing_statistics(thread_struct* ctx) {
  const sstring& mode = ctx->config->configuration_mode;
  return mode == "view_statistics" || mode == "vs";
}

// The message names the value, the form field and the accepted range. The value and the field name
// go in as literal variables, since the value is whatever the request held.
void refuse_form_number(thread_struct* ctx, const char* name, const sstring& value, int64_t lowest, int64_t highest) {
  set_literal_language_variable(ctx, "PARAM1", value);
  set_literal_language_variable(ctx, "PARAM2", name);
  set_language_variable(ctx, "PARAM3", std::to_string(lowest));
  set_language_variable(ctx, "PARAM4", std::to_string(highest));
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, "{ERROR_INVALID_FILTER_EDITOR_VALUE}");
}

// Escapes the value but writes the name as it stands, so the name has to be a plain literal.
void add_hidden_field(std::string& text, const char* name, const sstring& value) {
  text += std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + escape_html(value.view()) + "\">\n";
}

page_descriptor& filters_descriptor(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (!config->filters_page_descriptor) RAISE_INTERNAL_ERROR(ctx);
  return *config->filters_page_descriptor;
}

// Gives each field a limit holding its root item, the state that counts as unfiltered here. It
// serves to clear the filters and to build the descriptor they are compared with. The descriptor
// takes ownership of the new limits.
void set_every_field_to_top_item(thread_struct* ctx, page_descriptor& descriptor) {
  for (int32_t field = 0; field < descriptor.limit_count; ++field) {
    int32_t top = root_item_number(ctx, field, false);
    CHECK_ERROR(ctx);
    descriptor.set_limit(field, std::make_unique<field_limit>(ctx, field, uint32_t(top)));
    CHECK_ERROR(ctx);
  }
}

void write_page_head(thread_struct* ctx) {
  add_text_to_cgi(ctx,
                  "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
                  "<html>\n<head>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<title>{EDIT_FILTERS_TITLE}</title>\n");
  CHECK_ERROR(ctx);
  // The scripts fill hidden fields that write_page_form_start creates, so form and field names
  // must agree in both places. removeFilters(5) posts a value in cgionly_removeFilters, 5 as
  // cgionly_setFilters_dbfieldnum and an empty filter text. editFilters posts the field as
  // cgionly_editFilters_dbfieldnum, which leads to the single-field page.
  add_text_to_cgi(ctx,
                  "<style type=\"text/css\">\n<!--\na{text-decoration:none}\n//-->\n</style>\n"
                  "<script type=\"text/javascript\">\n<!--\n"
                  "function editFilters(viewNum, subviewNum, dbfieldnum) {\n"
                  "  document.editAllFiltersForm.cgionly_editFilters.value = true;\n"
                  "  document.editAllFiltersForm.cgionly_editFilters_viewNum.value = viewNum;\n"
                  "  document.editAllFiltersForm.cgionly_editFilters_subviewNum.value = subviewNum;\n"
                  "  document.editAllFiltersForm.cgionly_editFilters_dbfieldnum.value = dbfieldnum;\n"
                  "  document.editAllFiltersForm.cgionly_scriptsubmit.value = true;\n"
                  "  document.editAllFiltersForm.submit();\n"
                  "}\n"
                  "function removeFilters(dbfieldnum) {\n"
                  "  document.editAllFiltersForm.cgionly_editFilters.value = true;\n"
                  "  document.editAllFiltersForm.cgionly_removeFilters.value = true;\n"
                  "  document.editAllFiltersForm.cgionly_setFilters_dbfieldnum.value = dbfieldnum;\n"
                  "  document.editAllFiltersForm.cgionly_setFilters_filters.value = '';\n"
                  "  document.editAllFiltersForm.cgionly_scriptsubmit.value = true;\n"
                  "  document.editAllFiltersForm.submit();\n"
                  "}\n"
                  "function clearAllFilters(filters) {\n"
                  "  document.editAllFiltersForm.cgionly_clearAllFilters.value = true;\n"
                  "  document.editAllFiltersForm.cgionly_scriptsubmit.value = true;\n"
                  "  document.editAllFiltersForm.submit();\n"
                  "}\n"
                  "function resetMenu() {\n"
                  "}\n"
                  "//-->\n</script>\n</head>\n"
                  "<body bgcolor=\"#ffffff\" onLoad=\"resetMenu()\">\n");
  CHECK_ERROR(ctx);
}

void write_page_form_start(thread_struct* ctx, const edit_filters_request& request) {
  std::string text = "<form name=\"editAllFiltersForm\" action=\"" + escape_html(program_link_name(ctx).view()) +
                     "\" method=\"POST\">\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
  write_form_token_field(ctx);
  CHECK_ERROR(ctx);
  text.clear();
  add_hidden_field(text, "rfcf", web_profile_name(ctx->run_state->temporary_profile_path));
  add_hidden_field(text, "cgionly_scriptsubmit", "");
  add_hidden_field(text, "cgionly_editFilters", "true");
  add_hidden_field(text, "cgionly_removeFilters", "");
  // The checked numbers, not the request's text, travel on.
  add_hidden_field(text, "cgionly_editFilters_viewNum", std::to_string(request.view_number));
  add_hidden_field(text, "cgionly_editFilters_subviewNum", std::to_string(request.subview_number));
  // Starts at -1 whatever field was edited before, so a plain submit is read as a request for
  // "all". The editFilters script puts a field number here.
  add_hidden_field(text, "cgionly_editFilters_dbfieldnum", "-1");
  // These stay empty unless a script fills them, and handle_filter_editor_request takes an empty
  // value as not asked for.
  add_hidden_field(text, "cgionly_setFilters_dbfieldnum", "");
  add_hidden_field(text, "cgionly_setFilters_filters", "");
  add_hidden_field(text, "cgionly_clearAllFilters", "");
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

// Written for an edited view or subview, whose filter can be inherited or added to the enclosing
// one. The box starts from the descriptor's incremental flag, and its posted value adds
// ",incremental" to the view's filter when the page is applied.
void write_view_choices(thread_struct* ctx, page_descriptor& filters) {
  add_expanded_text(ctx,
                    "<center>\n"
                    "<input type=\"submit\" value=\"{USE_ENCLOSING_PAGE_FILTER}\" name=\"cgionly_inheritfilters\">\n"
                    "</center>\n<center>\n");
  CHECK_ERROR(ctx);
  std::string box = std::string("<input type=\"checkbox\" ") + (filters.incremental ? " checked" : "") +
                    " name=\"cgionly_incremental\" value=\"t\">\n";
  add_text_to_cgi(ctx, box.c_str());
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{ADD_TO_FILTER}\n</center>\n<br><hr>\n");
  CHECK_ERROR(ctx);
}

void write_heading_row(thread_struct* ctx) {
  add_text_to_cgi(ctx, "<p>\n<table border=1 cellpadding=2 cellspacing=0 align=center>\n<tr>\n");
  CHECK_ERROR(ctx);
  struct heading {
    const char* start;
    const char* label;
  };
  // Three cells head four columns: the last spans the remove and edit links that write_field_row
  // puts in separate cells.
  for (const heading& cell : {heading{"<td align=left bgcolor=", "{EDIT_FILTERS_FIELD_LABEL}\n"},
                              heading{"<td align=left bgcolor=", "{EDIT_FILTERS_FILTERS_LABEL}\n"},
                              heading{"<td align=center colspan=2 bgcolor=", "{EDIT_FILTERS_EDIT_LABEL}\n"}}) {
    add_two_to_cgi(ctx, cell.start, "#d9d9fd>\n");
    CHECK_ERROR(ctx);
    add_in_report_font(ctx, report_text_filters_label, cell.label, true);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</td>\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</tr>\n");
  CHECK_ERROR(ctx);
}

// The fields the descriptor restricts, which a report of another field
// must find in one cross-reference group together with it.
std::vector<int32_t> restricted_fields(thread_struct* ctx, page_descriptor& filters) {
  std::vector<int32_t> fields;
  for (int32_t field = 0; field < filters.limit_count; ++field) {
    bool restricting = filters.limit(field)->is_restricting(true);
    CHECK_ERROR_RETURN(ctx, fields);
    if (restricting) fields.push_back(field);
  }
  return fields;
}

void write_field_row(thread_struct* ctx, page_descriptor& filters, int32_t field,
                     const std::vector<int32_t>& restricted, const edit_filters_request& request) {
  field_limit* limit = filters.limit(field);
  sstring name = database_field_name(ctx, field);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<tr>\n<td align=left>\n");
  CHECK_ERROR(ctx);
  // Field name and summary are escaped and passed with false, so braces in them are not expanded.
  // The link texts below hold language keys and are passed with true.
  add_in_report_font(ctx, report_text_filters_label, html_escape(name.view()) + "\n", false);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td>\n<td align=left>\n");
  CHECK_ERROR(ctx);
  sstring summary = limit->summarize();
  CHECK_ERROR(ctx);
  // Item texts come from the log: escaped whole.
  add_in_report_font(ctx, report_text_filters_text, html_escape(summary.view()), false);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td>\n");
  CHECK_ERROR(ctx);

  bool restricting = limit->is_restricting(false);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<td align=center>");
  CHECK_ERROR(ctx);
  // A field without a restriction gets the same words in grey and without a link, which keeps the
  // table's columns complete.
  if (restricting) {
    sstring link = "<a href=\"JavaScript:removeFilters(" + std::to_string(field) + ")\">\n{REMOVE_FILTER}</a>";
    add_in_report_font(ctx, report_text_filters_text, link, true);
  } else {
    add_in_report_font(ctx, report_text_filters_text, "<font color=\"#A0A0A0\">{REMOVE_FILTER}</font>", true);
  }
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td>");
  CHECK_ERROR(ctx);

  // A negative result means that no group holds this field together with the restricted ones, and
  // the edit link turns grey. Removing another field's filter can make it active again.
  int32_t group = find_xref_group_for_fields(ctx, restricted, field);
  CHECK_ERROR(ctx);
  if (group >= 0) {
    add_text_to_cgi(ctx, "<td align=center>\n");
    CHECK_ERROR(ctx);
    sstring link = "<a href=\"JavaScript:editFilters(" + std::to_string(request.view_number) + ", " +
                   std::to_string(request.subview_number) + ", " + std::to_string(field) +
                   ");\">{EDIT_FILTER_LABEL}</a>";
    add_in_report_font(ctx, report_text_filters_text, link, true);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</td>\n");
  } else {
    add_text_to_cgi(ctx, "<td align=center>");
    CHECK_ERROR(ctx);
    add_in_report_font(ctx, report_text_filters_text, "<font color=\"#A0A0A0\">{EDIT_FILTER_LABEL}</font>", true);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</td>");
  }
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</tr>\n");
  CHECK_ERROR(ctx);
}

void write_edit_filters_page(thread_struct* ctx, const edit_filters_request& request) {
  page_descriptor& filters = filters_descriptor(ctx);
  CHECK_ERROR(ctx);
  write_page_head(ctx);
  CHECK_ERROR(ctx);
  write_filter_editor_title_bar(ctx, "{EDIT_FILTERS_TITLE}");
  CHECK_ERROR(ctx);
  write_page_form_start(ctx, request);
  CHECK_ERROR(ctx);
  if (request.edited_view) {
    write_view_choices(ctx, filters);
    CHECK_ERROR(ctx);
  }
  write_heading_row(ctx);
  CHECK_ERROR(ctx);
  resolve_requested_view(ctx);
  CHECK_ERROR(ctx);

  std::vector<int32_t> restricted = restricted_fields(ctx, filters);
  CHECK_ERROR(ctx);
  // The visitor field gets no row. restricted_fields still looks at it, so a filter on it counts
  // when the other rows' edit links are decided.
  int32_t visitor_field = special_field(ctx, special_db_visitor_id);
  for (int32_t field = 0; field < filters.limit_count; ++field) {
    if (field == visitor_field) continue;
    write_field_row(ctx, filters, field, restricted, request);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</table>\n<p>\n");
  CHECK_ERROR(ctx);

  // A second descriptor with nothing filtered, built just for comparison. The link to remove all
  // filters is left out when the current filters equal it.
  page_descriptor unfiltered(ctx);
  CHECK_ERROR(ctx);
  set_every_field_to_top_item(ctx, unfiltered);
  CHECK_ERROR(ctx);
  if (!filters.equals(unfiltered)) {
    add_text_to_cgi(ctx, "<center>\n");
    CHECK_ERROR(ctx);
    add_in_report_font(ctx, report_text_filters_text,
                "<a href=\"JavaScript:clearAllFilters()\">\n{REMOVE_ALL_FILTERS}</a>", true);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</center>\n<p>\n");
    CHECK_ERROR(ctx);
  }
  add_expanded_text(ctx,
                    "<center>\n<input type=submit name=applylimits value=\"{APPLY_FILTERS_BUTTON}\"><p>\n</center>\n"
                    "</form>\n</body>\n</html>\n");
  CHECK_ERROR(ctx);
}

}  // namespace

// Writes nothing while statistics are viewed or when no hook is installed. Both filter pages call
// it, with different title keys.
void write_filter_editor_title_bar(thread_struct* ctx, const char* title_key) {
  if (is_viewing_statistics(ctx) || !page_hooks().write_admin_title_bar) return;
  // The title bar expands the key itself: an expanded title would be
  // expanded again, with the field name in it.
  page_hooks().write_admin_title_bar(ctx, title_key);
  CHECK_ERROR(ctx);
}

// The hook is optional, and without it the form has no such field. The call has to come after the
// form tag, or the field would not be posted with the form.
void write_form_token_field(thread_struct* ctx) {
  if (!page_hooks().form_token_field) return;
  add_string_to_cgi(ctx, page_hooks().form_token_field(ctx));
  CHECK_ERROR(ctx);
}

// Pass true for texts with language keys and false for finished text. Nothing is escaped here, so
// texts from the log or the profile have to be escaped by the caller.
void add_in_report_font(thread_struct* ctx, int32_t type, const sstring& text, bool expanded) {
  open_report_font(ctx, type);
  CHECK_ERROR(ctx);
  if (expanded) {
    add_expanded_string(ctx, text);
  } else {
    add_string_to_cgi(ctx, text);
  }
  CHECK_ERROR(ctx);
  close_report_font(ctx, type);
  CHECK_ERROR(ctx);
}

// absent_value comes back both for a missing field and after a refusal, so the caller has to check
// for an error before using the number. It is not held against the range itself.
int64_t read_form_number(thread_struct* ctx, const char* name, int64_t lowest, int64_t highest,
                         int64_t absent_value) {
  sstring value = form_field_value(ctx, name);
  if (value.empty()) return absent_value;
  int64_t number = 0;
  const char* first = value.c_str();
  const char* last = first + value.length();
  auto [end, error] = std::from_chars(first, last, number);
  // The whole value has to be a number: "12x", " 3" and "+3" are refused, as is one too large for
  // 64 bits. An inclusive range test follows.
  if (error != std::errc() || end != last || number < lowest || number > highest) {
    refuse_form_number(ctx, name, value, lowest, highest);
    return absent_value;
  }
  return number;
}

// Leaves the request as it came when cgionly_editFilters is empty. The view and subview pointers
// it fills in are borrowed from the profile and hold as long as its views are not replaced.
void read_edit_filters_request(thread_struct* ctx, edit_filters_request& request) {
  if (form_field_value(ctx, "cgionly_editFilters").empty()) return;
  std::vector<view*>& views = profile_views(ctx);
  // With 3 views, -1 to 2 are accepted. Without views the highest value is -1 too, so that no
  // index is possible.
  request.view_number =
      int32_t(read_form_number(ctx, "cgionly_editFilters_viewNum", -1, int64_t(views.size()) - 1, -1));
  CHECK_ERROR(ctx);
  if (request.view_number >= 0) request.edited_view = views[size_t(request.view_number)];
  // A subview needs its view: without one only -1 is accepted.
  int64_t subviews = request.edited_view ? int64_t(request.edited_view->subviews.size()) : 0;
  request.subview_number = int32_t(read_form_number(ctx, "cgionly_editFilters_subviewNum", -1, subviews - 1, -1));
  CHECK_ERROR(ctx);
  if (request.subview_number >= 0) {
    request.edited_subview = request.edited_view->subviews[size_t(request.subview_number)].get();
  }
  // Comes before the field number is read, so a removal is answered with the Edit Filters page
  // whatever field number was posted.
  if (!form_field_value(ctx, "cgionly_removeFilters").empty()) {
    request.field_name = "all";
    return;
  }
  int64_t fields = database_field_count(ctx->run_state);
  // Without a field the request asks for the Edit Filters page.
  int64_t field = read_form_number(ctx, "cgionly_editFilters_dbfieldnum", -1, fields - 1, -1);
  CHECK_ERROR(ctx);
  if (field == -1) {
    request.field_name = "all";
    return;
  }
  request.field = int32_t(field);
  request.field_name = database_field_name(ctx, request.field);
  CHECK_ERROR(ctx);
}

// The subview goes first because a request with a subview has its view set as well. Null means
// that the run's own filters are edited and no view has to be updated.
sstring* edited_filter(edit_filters_request& request) {
  if (request.edited_subview) return &request.edited_subview->filter;
  if (request.edited_view) return &request.edited_view->filter;
  return nullptr;
}

namespace {

// True tells the caller that the database was opened here and is its to close. False without an
// error means that no load was needed or there was no database description to load into.
bool load_filter_page_database(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  copy_options_to_config_struct(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  set_up_database_options(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  resolve_log_date_format(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  load_resident_config(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  // The form's profile was read after the run's set-up gave it views.
  create_default_views_if_none(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  database_info* database = run->database.get();
  // A resident description is loaded already; the run's own has at most
  // its fields prepared.
  if (!database || database->owner != run || database->config_file_time != 0) return false;
  if (database_field_count(run) == 0) {
    RAISE_ERROR(ctx, "{ERROR_NO_DATABASE_FIELDS}");
    return false;
  }
  // Checked before loading, so that a profile whose database was never built gets a message with
  // its name.
  if (!file_exists(database_path(ctx) + "config")) {
    set_literal_language_variable(ctx, "PARAM1", ctx->config->config_name);
    RAISE_ERROR(ctx, "{ERROR_NO_DATABASE_BUILT}");
    return false;
  }
  load_database(ctx);
  CHECK_ERROR_RETURN(ctx, true);
  return true;
}

}  // namespace

bool open_database_for_filter_page(thread_struct* ctx) {
  bool opened = load_filter_page_database(ctx);
  CHECK_ERROR_RETURN(ctx, opened);
  // The returned path is not used here. The hidden rfcf field of both pages takes its name from
  // the run's temporary_profile_path.
  temporary_config_file_pathname(ctx, ctx->config->config_name);
  CHECK_ERROR_RETURN(ctx, opened);
  build_filter_page_descriptors(ctx);
  CHECK_ERROR_RETURN(ctx, opened);
  return opened;
}

// The option and the config field get the path before the file is written. Other options a page
// changes must also be set before this call to be in the saved profile.
void save_filter_editor_profile(thread_struct* ctx) {
  config_struct* config = ctx->config;
  sstring path = temporary_config_file_pathname(ctx, config->config_name);
  CHECK_ERROR(ctx);
  set_option_string(ctx, "read_from_config_file", 0, path);
  CHECK_ERROR(ctx);
  config->read_from_config_file = path;
  write_config_file(ctx, path);
  CHECK_ERROR(ctx);
}

// Reads the request anew, so it works the same from the single-field page and from a plain post.
// Applying and inheriting are tested first and return without writing a page or saving the
// profile.
void handle_filter_editor_request(thread_struct* ctx) {
  config_struct* config = ctx->config;
  edit_filters_request request;
  read_edit_filters_request(ctx, request);
  CHECK_ERROR(ctx);
  temporary_config_file_pathname(ctx, config->config_name);
  CHECK_ERROR(ctx);
  sstring* view_filter = edited_filter(request);

  if (!form_field_value(ctx, "applylimits").empty()) {
    // Without an edited view nothing is left to do, since the filters option already holds the
    // changes.
    if (!view_filter) return;
    // Every change of the editor went into the option at once, so the
    // option is the descriptor's text; the database may be closed by now.
    *view_filter = config->filters + (form_field_value(ctx, "cgionly_incremental").empty() ? "" : ",incremental");
    return;
  }
  if (!form_field_value(ctx, "cgionly_inheritfilters").empty()) {
    if (!view_filter) return;
    *view_filter = "inherit";
    // The view remembers "inherit" while the run itself goes on unfiltered. start_from_view_filter
    // translates the word the same way when the view is opened again.
    set_option_string(ctx, "filters", 0, "nofilters");
    CHECK_ERROR(ctx);
    config->filters = "nofilters";
    return;
  }

  page_descriptor& filters = filters_descriptor(ctx);
  CHECK_ERROR(ctx);
  if (!form_field_value(ctx, "cgionly_setFilters_dbfieldnum").empty()) {
    // The lowest number is 0 because a filter can be set for a real field alone. The -1 for an
    // absent value cannot come back without an error, as the field was just found non-empty.
    int32_t field = int32_t(read_form_number(ctx, "cgionly_setFilters_dbfieldnum", 0, filters.limit_count - 1, -1));
    CHECK_ERROR(ctx);
    filters.set_limit_from_text(field, form_field_value(ctx, "cgionly_setFilters_filters"));
    CHECK_ERROR(ctx);
    // Carries the change from the descriptor into the option at once. The branch for applylimits
    // relies on this when it copies config->filters into the view.
    apply_filters_option(ctx);
    CHECK_ERROR(ctx);
  }
  if (!form_field_value(ctx, "cgionly_clearAllFilters").empty()) {
    set_every_field_to_top_item(ctx, filters);
    CHECK_ERROR(ctx);
    apply_filters_option(ctx);
    CHECK_ERROR(ctx);
  }
  // Saved before the page goes out, so the form's next post, which names the temporary profile,
  // finds the change.
  save_filter_editor_profile(ctx);
  CHECK_ERROR(ctx);

  send_html_header(ctx);
  CHECK_ERROR(ctx);
  write_edit_filters_page(ctx, request);
  CHECK_ERROR(ctx);
  page_end_hook(0);
  finish_response(ctx, false);
  CHECK_ERROR(ctx);
  // Ends the run through the error path although the page is complete, so no report is written
  // after it.
  RAISE_ERROR(ctx, no_error_exit_text);
}
