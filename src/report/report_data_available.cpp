/*
 * Decides whether a report's figures can be given under the page's filters, writes the note that
 * stands in for them, and turns the administrator's ticked form into a database rebuild. A table
 * asks report_answer_for and hands the answer to write_report_answer_note, which writes the note
 * and keeps the page's first one in the run state, where raise_report_answer_note finds it. The
 * rebuild form carries its field pairs in the names of hidden inputs, which
 * verify_report_data_available reads back on the next request. Errors travel in ctx, so a value
 * returned together with an error is only a filler.
 */
#include "report/report_data_available.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "database/tally.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "net/cgi_output.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// Shared by the form's writer and its reader, mark_requested_pairs, so both change together.
// Fields 3 and 12 give the names cgionly_xrefneeded_3_12 and cgionly_xrefneeded_12_3.
constexpr std::string_view xref_needed_prefix = "cgionly_xrefneeded_";

// Governs whether the form is shown. verify_report_data_available tests the administrator and
// browse_only conditions for itself when the form comes back, so a change to either belongs in
// both places.
bool may_rebuild(thread_struct* ctx) {
  return ctx->is_administrator && ctx->run_state->online && !(ctx->config->security_mode == "browse_only");
}

// A field number of a form name: decimal digits only, naming a field of
// the database; -1 otherwise.
int32_t field_number(std::string_view text, int32_t field_count) {
  // Nine digits reach at most 999999999, which fits int32_t, so the loop below cannot overflow.
  // Empty text, as in the second half of "3_", would otherwise pass as field 0.
  if (text.empty() || text.size() > 9) return -1;
  int32_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number < field_count ? number : -1;
}

// The fields of the note: those the descriptor restricts, in field order,
// then the table's field when it is not among them.
std::vector<int32_t> needed_fields(thread_struct* ctx, page_descriptor* descriptor, int32_t field) {
  std::vector<int32_t> fields;
  page_xref_group(ctx, descriptor, fields);
  CHECK_ERROR_RETURN(ctx, fields);
  bool listed = false;
  for (int32_t each : fields) listed = listed || each == field;
  // Field -1 stands for the page's totals and adds nothing to the list.
  if (!listed && field >= 0) fields.push_back(field);
  return fields;
}

// Joins the names with ", " as plain text. Whoever puts the result into a page escapes it first;
// the remembered notes keep it unescaped.
sstring field_names(thread_struct* ctx, const std::vector<int32_t>& fields) {
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    sstring name = database_field_name(ctx, fields[i]);
    CHECK_ERROR_RETURN(ctx, sstring());
    if (i > 0) text += ", ";
    text += name.str();
  }
  return sstring(std::move(text));
}

// Only the page's first such note is kept: an export raises one error.
void remember_note(thread_struct* ctx, const char* error_key, const sstring& parameter) {
  globals_struct* run = ctx->run_state;
  // The error key doubles as the mark that a note is kept, so key and parameter are set together
  // and come from the same note.
  if (!run->report_note_error.empty()) return;
  run->report_note_error = error_key;
  run->report_note_parameter = parameter;
}

// Writes the field names between two texts, then the hidden pairs, the tick box and the button.
// The pairs are sent whether or not the box is ticked; it is the box's value "t" that
// verify_report_data_available acts on.
void write_rebuild_form(thread_struct* ctx, page_descriptor* descriptor, int32_t field) {
  std::vector<int32_t> fields = needed_fields(ctx, descriptor, field);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{DATA_NOT_AVAILABLE_TEXT_ADMIN1}\n");
  CHECK_ERROR(ctx);
  sstring names = field_names(ctx, fields);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, html_escape(names.view()).c_str());
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{DATA_NOT_AVAILABLE_TEXT_ADMIN2}\n");
  CHECK_ERROR(ctx);

  std::string text;
  for (int32_t outer : fields) {
    // Each pair is written in both orders: fields 2, 5 and 9 give six inputs. A single field gives
    // none.
    for (int32_t inner : fields) {
      if (outer == inner) continue;
      text += "<input type=\"hidden\" name=\"" + std::string(xref_needed_prefix) + std::to_string(outer) + "_" +
              std::to_string(inner) + "\" value=\"t\">\n";
    }
  }
  // The note stands in the page's form, which carries the login's token.
  text += "<p align=\"center\">\n<input type=\"checkbox\" name=\"cgionly_verifymakedataavailable\" value=\"t\">\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
  // The button pressed without the box: the box's text in bold red.
  bool unticked = !form_field_value(ctx, "cgionly_makedataavailable").empty();
  add_expanded_text(ctx, unticked ? "<font color=\"#ff0000\"><b>{MAKE_DATA_AVAILABLE_CHECKBOX}</b></font><br>\n"
                                  : "{MAKE_DATA_AVAILABLE_CHECKBOX}<br>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx,
                    "</p>\n<p align=\"center\">\n"
                    "<input type=\"submit\" name=\"cgionly_makedataavailable\" value=\"{MAKE_DATA_AVAILABLE}\">\n"
                    "</p>\n");
  CHECK_ERROR(ctx);
}

// The boxed note of a reason: its title in red, its text, and with a
// descriptor the administrator's rebuild form.
void write_reason_note(thread_struct* ctx, const char* title, const char* text, page_descriptor* rebuild_form,
                       int32_t field) {
  // The table opened here is closed at the end of the function, and each font is closed before its
  // cell ends, so the rebuild form lies inside the second cell and the text font.
  add_text_to_cgi(ctx,
                  "<br><hr width=\"400\">\n<table border=\"0\" width=\"400\" align=\"center\">\n"
                  "<tr><td align=\"center\">\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_label);
  CHECK_ERROR(ctx);
  // Title and text are template references that are expanded here, so a caller that supplies
  // PARAM1 must set it before the call.
  add_expanded_text(ctx, (std::string("<font size=\"+2\" color=\"#ff0000\">") + title + "</font>\n").c_str());
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_label);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr><tr><td>\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_text);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, (std::string("<br>\n") + text + "<p>\n").c_str());
  CHECK_ERROR(ctx);
  if (rebuild_form) {
    write_rebuild_form(ctx, rebuild_form, field);
    CHECK_ERROR(ctx);
  }
  close_report_font(ctx, report_text_text);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr></table>\n<hr width=\"400\"><br><br>\n");
  CHECK_ERROR(ctx);
}

// Every pair of the form whose two numbers name different database fields;
// other names and numbers are ignored, so that no request grows the
// relation beyond the fields.
void mark_requested_pairs(thread_struct* ctx) {
  int32_t field_count = database_field_count(ctx->run_state);
  for (const auto& [name, value] : ctx->run_state->form_variables) {
    std::string_view text = name.view();
    if (value.empty() || !text.starts_with(xref_needed_prefix)) continue;
    text.remove_prefix(xref_needed_prefix.size());
    // Splits at the first underscore: "3_12" gives 3 and 12. From "3_12_5" the second part is
    // "12_5", which field_number refuses because of its underscore.
    size_t divider = text.find('_');
    if (divider == std::string_view::npos) continue;
    int32_t first = field_number(text.substr(0, divider), field_count);
    int32_t second = field_number(text.substr(divider + 1), field_count);
    if (first < 0 || second < 0 || first == second) continue;
    set_fields_cross_referenced(ctx, first, second, 1);
    CHECK_ERROR(ctx);
  }
}

}  // namespace

// Limits on different fields must hold together, so one restricting limit without a stored item
// settles the answer, while within a limit a single stored item is enough. With items 40 and 41 of
// which only 41 is stored, the limit passes and the next field is tried.
bool selects_nothing(thread_struct* ctx, page_descriptor* descriptor) {
  for (int32_t field = 0; field < descriptor->limit_count; ++field) {
    field_limit* limit = descriptor->limit(field);
    bool restricting = limit->is_restricting(true);
    CHECK_ERROR_RETURN(ctx, false);
    if (!restricting) continue;
    // Starts false, so a restricting limit with an empty item list counts as selecting nothing.
    bool stored = false;
    for (uint32_t item : limit->items()) {
      stored = item_is_stored(ctx, field, item);
      CHECK_ERROR_RETURN(ctx, false);
      if (stored) break;
    }
    if (!stored) return true;
  }
  return false;
}

// Uses the same is_restricting(true) test as selects_nothing, so both agree on which fields count
// as filtered.
bool any_field_restricted(thread_struct* ctx, page_descriptor* descriptor) {
  for (int32_t field = 0; field < descriptor->limit_count; ++field) {
    bool restricting = descriptor->limit(field)->is_restricting(true);
    CHECK_ERROR_RETURN(ctx, false);
    if (restricting) return true;
  }
  return false;
}

// Looks in turn at the filters of the view and subview, at each page limit alone, and last at the
// limits together by tallying their hits. Only the second and last steps can answer
// nothing_selected; every other way out, errors included, is countable.
report_answer empty_report_answer(thread_struct* ctx, page_descriptor* descriptor) {
  // A view or subview with a filter of its own reports what that filter
  // selects (Broken links: the pages of 404 responses), and is simply empty
  // when that is nothing; the page's filters are judged alone, where that
  // filter adds to them rather than replace them.
  const globals_struct* run = ctx->run_state;
  bool own = false;
  for (const sstring* filter : {run->current_view ? &run->current_view->filter : nullptr,
                                run->current_subview ? &run->current_subview->filter : nullptr}) {
    if (!filter || *filter == "inherit") continue;
    // The word counts only with a comma beside it: "incremental,x" and "x,incremental" add to the
    // page's filters. Any other filter replaces them, so the page's filters cannot be the cause of
    // the empty report.
    if (!filter->includes("incremental,") && !filter->includes(",incremental")) return report_answer::countable;
    own = true;
  }
  std::unique_ptr<page_descriptor> page_filters;
  // The descriptor is pointed at this object, so its owner is declared outside the block and lives
  // until the function returns.
  if (own) {
    page_filters = std::make_unique<page_descriptor>(ctx);
    CHECK_ERROR_RETURN(ctx, report_answer::countable);
    parse_page_descriptor(ctx, *page_filters, run->saved_page_filters);
    CHECK_ERROR_RETURN(ctx, report_answer::countable);
    descriptor = page_filters.get();
  }
  bool nothing = selects_nothing(ctx, descriptor);
  CHECK_ERROR_RETURN(ctx, report_answer::countable);
  if (nothing) return report_answer::nothing_selected;
  bool filtered = any_field_restricted(ctx, descriptor);
  CHECK_ERROR_RETURN(ctx, report_answer::countable);
  // Without filters the emptiness comes from the data itself, and no tally is needed.
  if (!filtered) return report_answer::countable;
  // Filters whose items each have entries may have none together. Where no
  // group holds them together that cannot be told, and the report is taken
  // as simply empty.
  report_answer totals = report_answer_for(ctx, descriptor, -1);
  CHECK_ERROR_RETURN(ctx, report_answer::countable);
  if (totals != report_answer::countable) return report_answer::countable;
  hit_totals selected = tally_page_hits(ctx, descriptor);
  CHECK_ERROR_RETURN(ctx, report_answer::countable);
  // All four figures must be zero; a selection with bytes but no hits still holds data.
  bool none = selected.hits == 0 && selected.page_views == 0 && selected.bytes == 0 && selected.visitors == 0;
  return none ? report_answer::nothing_selected : report_answer::countable;
}

// Filters that select nothing go through write_report_answer_note, which also remembers the note
// as an export's error. A simply empty report gets its note on the page and leaves no error
// behind.
report_answer write_empty_report_note(thread_struct* ctx, page_descriptor* descriptor) {
  report_answer state = empty_report_answer(ctx, descriptor);
  CHECK_ERROR_RETURN(ctx, state);
  if (state == report_answer::nothing_selected) {
    write_report_answer_note(ctx, descriptor, -1, state);
    CHECK_ERROR_RETURN(ctx, state);
    return state;
  }
  bool filtered = any_field_restricted(ctx, descriptor);
  CHECK_ERROR_RETURN(ctx, state);
  write_report_note(ctx, filtered ? "{NO_DATA_IN_SUBVIEW}" : "{NO_DATA_IN_REPORT}");
  CHECK_ERROR_RETURN(ctx, state);
  return state;
}

// An unmatched limit is looked for first, so that a filter selecting nothing is reported as no
// data even when it limits the visitor field or fields without a common group.
report_answer report_answer_for(thread_struct* ctx, page_descriptor* descriptor, int32_t field) {
  bool nothing = selects_nothing(ctx, descriptor);
  CHECK_ERROR_RETURN(ctx, report_answer::countable);
  if (nothing) return report_answer::nothing_selected;
  std::vector<int32_t> restricted;
  page_xref_group(ctx, descriptor, restricted);
  CHECK_ERROR_RETURN(ctx, report_answer::countable);
  int32_t visitor_field = special_field(ctx, special_db_visitor_id);
  // Must come before the group search: the visitor field is in no group, so the search would
  // answer not_cross_referenced and offer a rebuild that cannot help.
  for (int32_t each : restricted) {
    if (each == visitor_field) return report_answer::not_per_visitor;
  }
  // One group has to hold everything. With filters on fields 2 and 5 and a table of field 9, a
  // group of 2, 5, 9 and 11 will do, but separate groups of 2, 5 and of 5, 9 will not.
  int32_t group = find_xref_group_for_fields(ctx, restricted, field);
  CHECK_ERROR_RETURN(ctx, report_answer::countable);
  return group >= 0 ? report_answer::countable : report_answer::not_cross_referenced;
}

// A countable answer writes nothing. Each other answer is remembered before its note is written.
void write_report_answer_note(thread_struct* ctx, page_descriptor* descriptor, int32_t field, report_answer state) {
  if (state == report_answer::countable) return;
  if (state == report_answer::nothing_selected) {
    remember_note(ctx, "{ERROR_REPORT_NO_DATA}", sstring());
    CHECK_ERROR(ctx);
    write_report_note(ctx, "{NO_DATA_IN_SUBVIEW}");
    CHECK_ERROR(ctx);
    return;
  }
  if (state == report_answer::not_per_visitor) {
    remember_note(ctx, "{ERROR_REPORT_NOT_PER_VISITOR}", sstring());
    CHECK_ERROR(ctx);
    write_reason_note(ctx, "{VISITOR_NOT_COUNTED_TITLE}", "{VISITOR_NOT_COUNTED_TEXT}", nullptr, field);
    CHECK_ERROR(ctx);
    return;
  }
  std::vector<int32_t> fields = needed_fields(ctx, descriptor, field);
  CHECK_ERROR(ctx);
  sstring names = field_names(ctx, fields);
  CHECK_ERROR(ctx);
  remember_note(ctx, "{ERROR_REPORT_NOT_CROSS_REFERENCED}", names);
  CHECK_ERROR(ctx);
  // Escaped for the page, whereas the remembered copy above stays plain for the console.
  set_literal_language_variable(ctx, "PARAM1", html_escape(names.view()));
  CHECK_ERROR(ctx);
  bool rebuild = may_rebuild(ctx);
  // The user's text is written for administrators too; the descriptor adds the form after it, and
  // a null one leaves the form out.
  write_reason_note(ctx, rebuild ? "{DATA_NOT_AVAILABLE_TITLE_ADMIN}" : "{DATA_NOT_AVAILABLE_TITLE}",
                    "{DATA_NOT_AVAILABLE_TEXT_USER}", rebuild ? descriptor : nullptr, field);
  CHECK_ERROR(ctx);
}

void write_sessions_not_narrowed_note(thread_struct* ctx, const std::vector<int32_t>& fields) {
  sstring names = field_names(ctx, fields);
  CHECK_ERROR(ctx);
  remember_note(ctx, "{ERROR_REPORT_SESSIONS_NOT_NARROWED}", names);
  CHECK_ERROR(ctx);
  set_literal_language_variable(ctx, "PARAM1", html_escape(names.view()));
  CHECK_ERROR(ctx);
  // No form is offered here, so the field is unused and -1 is passed.
  write_reason_note(ctx, "{SESSIONS_NOT_NARROWED_TITLE}", "{SESSIONS_NOT_NARROWED_TEXT}", nullptr, -1);
  CHECK_ERROR(ctx);
}

void remember_session_filters_left_out(thread_struct* ctx, const std::vector<int32_t>& fields) {
  globals_struct* run = ctx->run_state;
  // The first non-empty list is kept; later calls change nothing.
  if (!run->session_filters_left_out.empty() || fields.empty()) return;
  run->session_filters_left_out = field_names(ctx, fields);
  CHECK_ERROR(ctx);
}

bool raise_report_answer_note(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  if (run->report_note_error.empty()) return false;
  // Set unescaped, unlike in the page notes, and before the error that may need it is raised.
  set_literal_language_variable(ctx, "PARAM1", run->report_note_parameter);
  RAISE_ERROR(ctx, run->report_note_error.view());
  return true;
}

// Reloads the saved profile over the request's options, adds the pairs, saves it, puts the
// request's view and filters back and then starts the rebuild. The order of these steps decides
// what ends up in the saved profile.
void verify_report_data_available(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // Runs first because is_administrator is read right after it. The hook may be unregistered.
  if (page_hooks().authenticate_request) {
    page_hooks().authenticate_request(ctx);
    CHECK_ERROR(ctx);
  }
  if (!ctx->is_administrator || config->security_mode == "browse_only") return;
  if (!(form_field_value(ctx, "cgionly_verifymakedataavailable") == "t")) return;

  // The changes go into the saved profile, not into the request's
  // temporary copy, whose options the request may have changed.
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  // The page that follows is the one the button was pressed on: its view
  // and filters are the request's, not the saved profile's.
  const char* const page_options[] = {"active_statistics_view", "filters"};
  sstring page_values[2];
  for (int i = 0; i < 2; ++i) {
    page_values[i] = get_option_string(ctx, page_options[i], 0);
    CHECK_ERROR(ctx);
  }
  sstring name = config->config_name;
  if (ctx->run_state->cgi_mode) {
    read_web_config_file(ctx, name, source_profile);
  } else {
    read_config_file(ctx, name, source_profile);
  }
  CHECK_ERROR(ctx);
  // Brings the config struct in line with the profile just read, before the groups are formed and
  // the profile is written.
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);

  // The groups are formed anew from the relation, which keeps every pair
  // the profile's groups hold.
  clear_xref_groups(ctx);
  CHECK_ERROR(ctx);
  // The pairs must be in the relation before build_xref_groups forms groups from it, and the
  // special fields are located in the groups so formed.
  mark_requested_pairs(ctx);
  CHECK_ERROR(ctx);
  build_xref_groups(ctx);
  CHECK_ERROR(ctx);
  locate_group_special_fields(ctx);
  CHECK_ERROR(ctx);
  // Written before the request's view and filters are restored below; the other way round they
  // would be saved into the profile.
  write_config_file(ctx, config->config_name);
  CHECK_ERROR(ctx);
  for (int i = 0; i < 2; ++i) {
    set_option_string(ctx, page_options[i], 0, page_values[i]);
    CHECK_ERROR(ctx);
  }

  ctx->run_state->database_being_created = true;
  execute_config_text(ctx, "i \"\" ip \"\" cm createdatabase", "(internal handling rebuilddb)", source_internal);
  CHECK_ERROR(ctx);
  // The restored view and filters, and whatever the command text set, reach the config struct
  // through this last copy.
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
}
