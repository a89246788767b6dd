/*
 * Fills a profile's view list with the standard reports that its database fields and options can
 * support. create_default_views first runs the set-up calls that the field lookups depend on, then
 * appends views in display order: calendar and overview, those of each database field, the session
 * reports, and last a summary view that gathers many tables. add_default_view makes a view with
 * one subview, while add_summary_view puts many subviews into one view through
 * append_summary_subview. Both hand the finished objects to the list that profile_views returns.
 */
#include "report/default_views.h"

#include <memory>

#include "config/config_types.h"
#include "config/name_tables.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/date_normalize.h"
#include "logformat/log_field_info.h"
#include "report/view.h"
#include "report/view_instructions.h"

namespace {

// broken_links_filter looks for this type code to find the log field that its filter names.
constexpr int32_t response_type_code = 8;

// add_default_view's field codes of the three views that are not one field's
// table.
constexpr int32_t top_pages_view_code = -98765;
// The codes lie below -1, so they cannot be mistaken for a field number or for the -1 that asks
// for a special type.
constexpr int32_t top_days_view_code = -98766;
constexpr int32_t broken_links_view_code = -98764;

bool form_variable_is(thread_struct* ctx, const char* name, const char* value) {
  const auto& form = ctx->run_state->form_variables;
  // A variable that was not sent equals no value, so callers get false for it.
  auto found = form.find(name);
  return found != form.end() && found->second == value;
}

sstring expanded(thread_struct* ctx, const char* text) {
  const char* result = expand_and_decode_text(ctx, text);
  // On failure the result is an empty string and the error stands, so a caller has to check the
  // error and not the text.
  CHECK_ERROR_RETURN(ctx, sstring());
  return result;
}

// The page field's 404 entries: its items under responses 404.
sstring broken_links_filter(thread_struct* ctx) {
  int32_t count = log_field_count(ctx);
  for (int32_t field = 0; field < count; ++field) {
    int32_t code = log_field_at(ctx, field)->type_code(ctx);
    CHECK_ERROR_RETURN(ctx, sstring());
    // The first field with the code is used: one named "status" gives
    // "incremental,singlefilter:status:404". If there is none, the filter below leaves the name
    // between the colons empty.
    if (code == response_type_code) return "incremental,singlefilter:" + log_field_name(ctx, field) + ":404";
  }
  return "incremental,singlefilter::404";
}

bool broken_links_possible(thread_struct* ctx) {
  int32_t page = special_field(ctx, special_db_page);
  int32_t response = special_field(ctx, special_db_response);
  // Both fields must exist before they are passed on as field numbers to the cross-reference test.
  if (page == -1 || response == -1) return false;
  bool linked = are_fields_cross_referenced(ctx, page, response);
  CHECK_ERROR_RETURN(ctx, false);
  return linked;
}

bool sessions_possible(thread_struct* ctx) {
  bool tracked = get_option_bool(ctx, "track_session_information", 0);
  CHECK_ERROR_RETURN(ctx, false);
  // The form can switch sessions off with tsi=f even when the option is on. The date/time and
  // visitor fields must both exist as well.
  return tracked && !form_variable_is(ctx, "tsi", "f") && special_field(ctx, special_db_date_time) != -1 &&
         special_field(ctx, special_db_visitor_id) != -1;
}

bool session_pages_possible(thread_struct* ctx) {
  const auto& unsupported = ctx->run_state->not_supported_set;
  auto found = unsupported.find("sessionpages");
  // Session pages count as supported unless the set holds "true" for them; a missing entry or
  // another value leaves them on.
  return found == unsupported.end() || !(found->second == "true");
}

sstring field_type(thread_struct* ctx, int32_t field) {
  // A field named "page" gives the type "field:page". The name is checked before it is joined, so
  // an error never yields a bare "field:".
  sstring name = database_field_name(ctx, field);
  CHECK_ERROR_RETURN(ctx, sstring());
  return "field:" + name;
}

void show_only_bottom_level_items(subview& part) { part.set_view_element_shown("OnlyBottomLevelItems", true); }

void make_broken_links(thread_struct* ctx, subview& part) {
  show_only_bottom_level_items(part);
  part.set_view_element_shown("FieldLimits", true);
  // Building the filter can fail; the callers check for the error after this function returns.
  part.filter = broken_links_filter(ctx);
}

// The summary view's tables are short and plain.
void append_summary_subview(thread_struct* ctx, view& summary, const sstring& type, const sstring& name,
                            void (*adjust)(thread_struct* ctx, subview& part), view_element_labels& labels) {
  auto part = std::make_unique<subview>(ctx, type);
  // The name argument may come from an expansion that failed. This check also catches that error,
  // before anything is added to the summary.
  CHECK_ERROR(ctx);
  part->name = name;
  // adjust is optional, and the settings below are applied after it, so they win where both touch
  // the same element.
  if (adjust) adjust(ctx, *part);
  CHECK_ERROR(ctx);
  for (const char* hidden : {"HitsPieChart", "PageViewsPieChart", "BytesPieChart", "MoreFewerAllLinks", "RemainderRow",
                             "TotalsRow", "Instructions", "ViewMenu", "SortMenu", "HitsEquation"}) {
    part->set_view_element_shown(hidden, false, labels);
  }
  part->set_view_element_shown("FieldLimits", true, labels);
  // These two fields keep the row limit they were constructed with. Ten rows would cut off most of
  // a day's 24 hours.
  if (!part->names_field(subview_hour_of_day_field) && !part->names_field(subview_week_of_year_field)) {
    part->maxTableRows = 10;
  }
  // Until this point the unique_ptr owns the subview, so an early return above destroys it and
  // leaves the summary as it was.
  summary.subviews.push_back(std::move(part));
}

void add_summary_view(thread_struct* ctx, bool broken_links, bool sessions, bool session_pages) {
  auto summary = std::make_unique<view>(ctx);
  summary->name = get_language_text(ctx, "TOP_TEN_LISTS_VIEW_NAME");
  CHECK_ERROR(ctx);
  // The reference is taken before release gives the pointer up. The view itself does not move when
  // the list takes it over, so added stays valid for the appends below.
  view& added = *summary;
  profile_views(ctx).push_back(summary.release());

  int32_t date_time = special_field(ctx, special_db_date_time);
  int32_t page = special_field(ctx, special_db_page);
  int32_t visitor_id = special_field(ctx, special_db_visitor_id);
  // It captures nothing, so it converts to the plain function pointer that adjust requires.
  auto bottom_level = [](thread_struct*, subview& part) { show_only_bottom_level_items(part); };
  // Every part hides the same elements: their labels are expanded once.
  view_element_labels labels;

  if (date_time != -1) {
    append_summary_subview(ctx, added, "date_graph", get_language_text(ctx, "SUBVIEW_TYPE_date_graph"), nullptr,
                           labels);
    CHECK_ERROR(ctx);
  }
  int32_t count = database_field_count(ctx->run_state);
  for (int32_t field = 0; field < count; ++field) {
    // The visitor field gets no table here, just as it gets no view of its own in
    // create_default_views.
    if (field == visitor_id) continue;
    sstring type = field_type(ctx, field);
    CHECK_ERROR(ctx);
    if (field == date_time) {
      append_summary_subview(ctx, added, type, get_language_text(ctx, "TOP_DAYS_HEADING"), bottom_level, labels);
    } else if (field == page) {
      // The page field gives several tables of the same type: one limited to bottom-level items,
      // one without that limit and, when possible, one for broken links.
      append_summary_subview(ctx, added, type, expanded(ctx, "{TOP_PAGES_HEADING}"), bottom_level, labels);
      CHECK_ERROR(ctx);
      append_summary_subview(ctx, added, type, expanded(ctx, "{VIEW_LABEL_FOR_FIELD_page}"), nullptr, labels);
      CHECK_ERROR(ctx);
      if (broken_links) {
        append_summary_subview(ctx, added, type, get_language_text(ctx, "BROKEN_LINKS_HEADING"), make_broken_links,
                               labels);
      }
    } else {
      sstring label = subview_field_label(ctx, field);
      CHECK_ERROR(ctx);
      append_summary_subview(ctx, added, type, label, nullptr, labels);
    }
    CHECK_ERROR(ctx);
  }
  struct session_report {
    const char* type;
    const char* heading;
    bool wanted;
  };
  const session_report session_reports[] = {
      {"entry_pages", "ENTRY_PAGES_HEADING", sessions && session_pages},
      {"exit_pages", "EXIT_PAGES_HEADING", sessions && session_pages},
      {"time_per_page", "TIME_PER_PAGE_HEADING", sessions && session_pages},
      {"session_visitors", "SESSION_VISITORS_HEADING", sessions},
      {"sessions", "SESSIONS_HEADING", sessions},
  };
  // Keeps the order of the array; reports that the session settings rule out are skipped without
  // an error.
  for (const session_report& report : session_reports) {
    if (!report.wanted) continue;
    append_summary_subview(ctx, added, report.type, get_language_text(ctx, report.heading), nullptr, labels);
    CHECK_ERROR(ctx);
  }
}

// Appends one view holding one subview: of the special type kind when field
// is -1, else of the database field number field or of one of the codes
// above. The broken links view is added only when the page and response
// fields are cross-referenced.
void add_default_view(thread_struct* ctx, int32_t kind, int32_t field) {
  // The caller asks for this view without testing first. Being impossible is not an error: nothing
  // is added and the function returns normally.
  if (field == broken_links_view_code) {
    bool possible = broken_links_possible(ctx);
    CHECK_ERROR(ctx);
    if (!possible) return;
  }
  sstring name;
  sstring type;
  int32_t page = special_field(ctx, special_db_page);
  if (field == top_pages_view_code || field == broken_links_view_code) {
    name = field == top_pages_view_code ? expanded(ctx, "{TOP_PAGES_HEADING}")
                                        : get_language_text(ctx, "BROKEN_LINKS_HEADING");
    CHECK_ERROR(ctx);
    type = field_type(ctx, page);
  } else if (field == top_days_view_code) {
    name = get_language_text(ctx, "TOP_DAYS_HEADING");
    CHECK_ERROR(ctx);
    type = field_type(ctx, special_field(ctx, special_db_date_time));
  } else if (field == -1) {
    // This branch must come before the field == page test: page is itself -1 when the database has
    // no such field, and a special view would then be taken for the page table. The range test
    // protects the index into subview_type_names.
    if (kind < 0 || kind >= subview_kind_count) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    type = subview_type_names[kind];
    // The heading comes from the type's name: date_graph gives "{SUBVIEW_TYPE_date_graph}".
    name = expanded(ctx, ("{SUBVIEW_TYPE_" + type + "}").c_str());
  } else if (field == page) {
    name = expanded(ctx, "{VIEW_LABEL_FOR_FIELD_page}");
    CHECK_ERROR(ctx);
    type = field_type(ctx, field);
  } else {
    name = subview_field_label(ctx, field);
    CHECK_ERROR(ctx);
    type = field_type(ctx, field);
  }
  // Catches errors from the type or name set last in each branch, before an object is built from
  // them.
  CHECK_ERROR(ctx);

  auto added = std::make_unique<view>(ctx);
  added->name = name;
  auto part = std::make_unique<subview>(ctx, type);
  CHECK_ERROR(ctx);
  part->name = name;
  if (field == top_pages_view_code || field == top_days_view_code) show_only_bottom_level_items(*part);
  if (field == broken_links_view_code) make_broken_links(ctx, *part);
  CHECK_ERROR(ctx);
  // View and subview are joined and listed only after the last check, so a failure above leaves no
  // half-built view in the list.
  added->subviews.push_back(std::move(part));
  profile_views(ctx).push_back(added.release());
}

void add_special_view(thread_struct* ctx, subview_kind kind) { add_default_view(ctx, kind, -1); }

}  // namespace

void create_default_views(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  reset_view_list(run);
  set_entry_and_visitor_names(ctx);
  CHECK_ERROR(ctx);
  set_up_database_options(ctx);
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  // Must run before the checks below, which decide by special_field what can be shown.
  find_special_database_fields(ctx);
  CHECK_ERROR(ctx);

  bool broken_links = broken_links_possible(ctx);
  CHECK_ERROR(ctx);
  bool sessions = sessions_possible(ctx);
  CHECK_ERROR(ctx);
  bool session_pages = session_pages_possible(ctx);

  int32_t date_time = special_field(ctx, special_db_date_time);
  int32_t page = special_field(ctx, special_db_page);
  int32_t visitor_id = special_field(ctx, special_db_visitor_id);
  // The calendar needs a date/time field and also the form's explicit "t"; without that variable
  // the list starts with the overview.
  if (date_time != -1 && form_variable_is(ctx, "cgionly_xref_datetime", "t")) {
    add_special_view(ctx, subview_calendar);
    CHECK_ERROR(ctx);
  }
  add_special_view(ctx, subview_overview);
  CHECK_ERROR(ctx);
  // The variable has to be set before the loop, because headings are expanded at the moment a view
  // is added. Without a page field in the log it is left alone.
  int32_t page_log_field = run->log_field_indices[special_page];
  if (page_log_field != -1) {
    // The page headings below name the pages as this profile does.
    set_literal_language_variable(ctx, "FIELD_NAME_page", log_field_name(ctx, page_log_field));
    CHECK_ERROR(ctx);
  }

  int32_t count = database_field_count(run);
  for (int32_t field = 0; field < count; ++field) {
    if (field == visitor_id) continue;
    if (field == page) {
      add_default_view(ctx, -1, top_pages_view_code);
      CHECK_ERROR(ctx);
      add_default_view(ctx, -1, field);
      CHECK_ERROR(ctx);
      add_default_view(ctx, -1, broken_links_view_code);
    } else if (field == date_time) {
      add_special_view(ctx, subview_date_graph);
      CHECK_ERROR(ctx);
      add_default_view(ctx, -1, top_days_view_code);
      CHECK_ERROR(ctx);
      add_default_view(ctx, -1, field);
    } else {
      add_default_view(ctx, -1, field);
    }
    CHECK_ERROR(ctx);
    // field is never negative here, so a missing search phrase field, reported as -1, matches
    // nothing. The search terms view follows directly after the phrase's own table.
    if (field == special_field(ctx, special_db_search_phrase)) {
      add_special_view(ctx, subview_search_terms_computed);
      CHECK_ERROR(ctx);
    }
    if (field == date_time) {
      // Weekday views need more than 2 levels and hour views more than 3; 0 passes both tests. A
      // value of 3 adds the weekday views but not the hour views, 4 adds both, and 2 adds neither.
      int32_t kept_levels = database_field_at(ctx, field)->suppressBottom;
      if (kept_levels == 0 || kept_levels > 2) {
        add_special_view(ctx, subview_days_of_week_computed);
        CHECK_ERROR(ctx);
        add_special_view(ctx, subview_average_days_of_week);
        CHECK_ERROR(ctx);
      }
      if (kept_levels == 0 || kept_levels > 3) {
        add_special_view(ctx, subview_hours_of_day_computed);
        CHECK_ERROR(ctx);
        add_special_view(ctx, subview_average_hours_of_day);
        CHECK_ERROR(ctx);
      }
    }
  }

  if (sessions) {
    add_special_view(ctx, subview_sessions_summary);
    CHECK_ERROR(ctx);
    if (session_pages) {
      // These four views are added only when the database has a page field.
      if (page != -1) {
        for (subview_kind kind : {subview_session_paths, subview_session_page_paths, subview_entry_pages,
                                  subview_exit_pages}) {
          add_special_view(ctx, kind);
          CHECK_ERROR(ctx);
        }
      }
      add_special_view(ctx, subview_time_per_page);
      CHECK_ERROR(ctx);
    }
    add_special_view(ctx, subview_session_visitors);
    CHECK_ERROR(ctx);
    add_special_view(ctx, subview_sessions);
    CHECK_ERROR(ctx);
  }

  // Comes last so that the summary stands at the end of the list. It reuses the answers found
  // above instead of testing again.
  add_summary_view(ctx, broken_links, sessions, session_pages);
  CHECK_ERROR(ctx);
}

void create_default_views_if_none(thread_struct* ctx) {
  // Without database fields there is nothing to build tables from. A profile that already has a
  // view is left untouched, while a null list counts as having none.
  if (database_field_count(ctx->run_state) == 0) return;
  if (ctx->config->views && !ctx->config->views->empty()) return;
  create_default_views(ctx);
}
