/*
 * Works out what a subview can show from its type text, the profile's counting options and the
 * database fields, and keeps the profile's list of views. compute_type_info turns the type into
 * flags, then into the elements on offer, and on request into default settings; the element
 * methods later answer from those lists. An element counts as shown only when it is both available
 * and switched on. Elements and sort keys may also be given by their expanded labels, which are
 * resolved back to the fixed names. Views own their subviews, and the profile's list owns its
 * views through plain pointers that must be released here.
 */
#include "report/view.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "config/config_types.h"
#include "config/name_tables.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"

namespace {

// The run's database field of each special field of a subview, in the
// order of subview_special_field.
const special_database_field special_field_roles[subview_special_field_count] = {
    special_db_page,          special_db_host,
    special_db_referrer,      special_db_date_time,
    special_db_day_of_week,   special_db_hour_of_day,
    special_db_week_of_year,  special_db_web_browser,
    special_db_operating_system, special_db_domain_description,
    special_db_referrer_description, special_db_search_phrase,
};

// The log field types whose tables can leave out the upper levels: page,
// url, date/time, host and hierarchical.
bool is_hierarchical_type_code(int32_t code) {
  return code == 1 || code == 2 || code == 3 || code == 6 || code == 12;
}

bool contains(const std::vector<sstring>& names, const sstring& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The profile's counting options and what they can count.
struct counting_conditions {
  bool hits = false;
  bool page_views = false;
  bool bytes = false;     // count_bandwidth and a size the log gives
  bool visitors = false;  // count_visitors and a database field on the visitor id
  // The option alone, without the field that visitors also needs. The default sort key is chosen
  // by this one, the visitor columns by the other.
  bool count_visitors = false;
};

// The visitor id field is looked up only when visitors are counted. On an error the conditions are
// incomplete, so callers must test for it before using them.
counting_conditions read_counting_conditions(thread_struct* ctx) {
  counting_conditions counting;
  counting.hits = get_option_bool(ctx, "count_hits", 0);
  counting.page_views = get_option_bool(ctx, "count_page_views", 0);
  bool bandwidth = get_option_bool(ctx, "count_bandwidth", 0);
  counting.count_visitors = get_option_bool(ctx, "count_visitors", 0);
  CHECK_ERROR_RETURN(ctx, counting);
  counting.bytes = bandwidth && sizes_to_show(ctx);
  if (counting.count_visitors) {
    counting.visitors = has_visitor_id_database_field(ctx);
    CHECK_ERROR_RETURN(ctx, counting);
  }
  return counting;
}

// The key is the text kept in sortBy; the label is a template whose expansion is accepted in its
// place.
struct sort_key {
  const char* key;
  const char* label;
};

// The keys in the order normalize_sort_key tries their labels.
const sort_key sort_keys[] = {
    {"entries", "{SORT_BY_ENTRIES}"},
    {"bandwidth", "{SORT_BY_BANDWIDTH}"},
    {"page_views", "{SORT_BY_PAGE_VIEWS}"},
    {"visitors", "{SORT_BY_VISITORS}"},
    {"chronologically", "{SORT_BY_CHRONOLOGICALLY}"},
    {"alphabetically", "{SORT_BY_ALPHABETICALLY}"},
    {"reverse_alphabetically", "{SORT_BY_REVERSE_ALPHABETICALLY}"},
    {"numerically_descending", "{SORT_BY_NUMERICALLY_DESCENDING}"},
    {"numerically_ascending", "{SORT_BY_NUMERICALLY_ASCENDING}"},
    {"reverse_chronologically", "{SORT_BY_REVERSE_CHRONOLOGICALLY}"},
    {"visitor_id", "{SORT_BY_VISITOR_ID}"},
    {"duration", "{SORT_BY_DURATION}"},
    {"total_time_spent", "{SORT_BY_TOTAL_TIME_SPENT}"},
    {"average_time_spent", "{SORT_BY_AVERAGE_TIME_SPENT}"},
    {"sessions", "{SORT_BY_SESSIONS}"},
};

}  // namespace

// Without a database the log alone decides. With one, its no_entry_sizes flag rules sizes out even
// if the log gives them.
bool sizes_to_show(thread_struct* ctx) {
  const database_info* database = ctx->run_state->database.get();
  return log_gives_sizes(ctx) && !(database && database->no_entry_sizes);
}

// Applies the same conditions as read_counting_conditions, but reads the configuration's members
// directly. A change to what makes sizes or visitors countable has to be made in both, or totals
// and columns would disagree.
counted_totals totals_counted(thread_struct* ctx) {
  const config_struct* config = ctx->config;
  counted_totals counted;
  counted.hits = config->count_hits;
  counted.page_views = config->count_page_views;
  counted.bytes = config->count_bandwidth && sizes_to_show(ctx);
  if (config->count_visitors) {
    counted.visitors = has_visitor_id_database_field(ctx);
    CHECK_ERROR_RETURN(ctx, counted);
  }
  return counted;
}

// ---- subviews

subview::subview(thread_struct* ctx) : context(ctx), name("Untitled"), type("overview") {
  compute_type_info(true, false);
}

subview::subview(thread_struct* ctx, const sstring& type) : context(ctx), type(type) {
  compute_type_info(true, false);
  // Set after compute_type_info, which writes "nofilters" as the default; in the other order
  // "inherit" would be lost.
  filter = "inherit";
}

// An element the type does not offer is silently dropped and one already shown is not added twice.
// The defaults can therefore name elements freely: "BytesBarGraph" has no effect on a graph when
// bytes are not counted.
void subview::show_element_if_available(const sstring& name) {
  if (contains(available_elements, name) && !contains(shown_elements, name)) shown_elements.push_back(name);
}

// Flags and available elements are worked out anew on each call. With set_defaults the shown
// elements and row limits are reset too, and unless keep_settings is given also the name, filter,
// visibility and sort key. The flags must come first, because everything after them is decided
// from them. Call it again after type changes, or the lists still describe the old type.
void subview::compute_type_info(bool set_defaults, bool keep_settings) {
  thread_struct* ctx = context;
  globals_struct* run = ctx->run_state;

  for (int32_t kind = 0; kind < subview_kind_count; ++kind) special_type[kind] = type == subview_type_names[kind];
  session_type = is(subview_sessions_summary) || is(subview_session_paths) || is(subview_session_page_paths) ||
                 is(subview_entry_pages) || is(subview_exit_pages) || is(subview_time_per_page) ||
                 is(subview_session_visitors) || is(subview_sessions);
  field_type = type.has_prefix("field:");
  has_remainder_rows = !(is(subview_sessions_summary) || is(subview_session_paths) ||
                         is(subview_session_page_paths) || is(subview_date_graph) || is(subview_overview) ||
                         is(subview_calendar));

  // Stays -1 for a type that names no field and while no database is open. The prefix "field:" has
  // six characters, so "field:page" looks up "page".
  field_index = -1;
  if (field_type && run->database && run->database->open) {
    field_index = find_database_field(ctx, type.substr_from(6).c_str());
  }
  // Marks which special roles the type's field plays. A role without a database field has index -1
  // and is never matched.
  for (int32_t field = 0; field < subview_special_field_count; ++field) {
    special_field[field] = subview_type_names_field(ctx, run->database_field_indices[special_field_roles[field]], type);
    CHECK_ERROR(ctx);
  }

  counting_conditions counting = read_counting_conditions(ctx);
  CHECK_ERROR(ctx);
  bool graph = is(subview_date_graph);
  bool overview = is(subview_overview);
  bool calendar = is(subview_calendar);
  bool paths = is(subview_session_paths) || is(subview_session_page_paths);
  auto offer = [this](std::initializer_list<const char*> names) {
    for (const char* element : names) available_elements.emplace_back(element);
  };

  // Emptied first, since offer only appends and a second call would list the elements twice.
  available_elements.clear();
  if (!graph && !overview && !calendar && !session_type) {
    if (counting.hits) offer({"HitsColumn", "HitsPercentColumn", "HitsBarColumn", "HitsPieChart"});
    if (counting.page_views) {
      offer({"PageViewsColumn", "PageViewsPercentColumn", "PageViewsBarColumn", "PageViewsPieChart"});
    }
  }
  // These session tables get the page view elements whether or not count_page_views is set. The
  // block above leaves out session types, so nothing is offered twice.
  if (is(subview_sessions) || is(subview_time_per_page) || is(subview_session_visitors)) {
    offer({"PageViewsColumn", "PageViewsPercentColumn", "PageViewsBarColumn", "PageViewsPieChart"});
  }
  if (counting.bytes && !graph && !session_type && !overview && !calendar) {
    offer({"BytesColumn", "BytesPercentColumn", "BytesBarColumn", "BytesPieChart"});
  }
  if (is(subview_entry_pages) || is(subview_exit_pages) || is(subview_session_visitors) ||
      is(subview_time_per_page)) {
    offer({"SessionsColumn", "SessionsPercentColumn", "SessionsBarColumn", "SessionsPieChart"});
  }
  if (counting.visitors && !graph && !overview && !session_type && !calendar && !is(subview_search_terms_computed)) {
    offer({"VisitorsColumn", "VisitorsPercentColumn", "VisitorsBarColumn", "VisitorsPieChart"});
  }
  if (graph) {
    offer({"OnlyBottomLevelItems"});
    if (counting.hits) offer({"HitsBarGraph", "HitsCumulativeGraph", "HitsEquation"});
    if (counting.page_views) offer({"PageViewsBarGraph", "PageViewsCumulativeGraph"});
    if (counting.bytes) offer({"95thPercentileInfo", "BytesBarGraph", "BytesCumulativeGraph"});
    if (counting.visitors) offer({"VisitorsBarGraph"});
  }
  if (is(subview_time_per_page)) offer({"TotalTimeColumn", "AverageTimeColumn"});
  if (is(subview_session_visitors)) offer({"DurationColumn"});
  if (is(subview_sessions)) offer({"DurationColumn", "StartTimeColumn", "EndTimeColumn", "VisitorIDColumn"});
  if (!graph && !paths && !overview && !calendar) offer({"RowNumbers"});
  if (field_type) offer({"FilterCheckboxes", "ParenthesizedItems"});
  if (!graph && !is(subview_average_days_of_week) && !is(subview_average_hours_of_day) &&
      !is(subview_sessions_summary) && !paths && !overview && !calendar) {
    offer({"AveragesRow"});
    // Leaving out upper levels makes sense only for a hierarchical field, so the type of the log
    // field behind the database field is looked up.
    if (field_index != -1) {
      database_field_info* field = database_field_at(ctx, field_index);
      log_field_info* log_field = field ? field->log_field(ctx) : nullptr;
      CHECK_ERROR(ctx);
      // With no log field the code is 0, which is not among the hierarchical codes, so the element
      // is not offered.
      int32_t code = log_field ? log_field->type_code(ctx) : 0;
      CHECK_ERROR(ctx);
      if (is_hierarchical_type_code(code)) offer({"OnlyBottomLevelItems"});
    }
  }
  if (has_remainder_rows) offer({"RemainderRow", "TotalsRow"});
  if (names_field(subview_date_time_field)) offer({"Weekdays"});
  if (names_field(subview_host_field)) offer({"DomainDescriptions"});
  offer({"Instructions", "Hints", "FieldLimits", "ViewMenu", "ViewSidebar", "ViewTitle", "ShowHideMenus",
         "ShowHideScopeCheckbox", "InfoBar"});
  if (overview) {
    offer({"AllOverviewData"});
  } else {
    if (!paths && !calendar) offer({"SortMenu"});
    if (!calendar && !is(subview_sessions_summary) && !graph) offer({"MoreFewerAllLinks"});
  }

  // Without set_defaults the shown elements keep names that the type may no longer offer. That
  // does no harm to the answer of is_view_element_shown, which tests both lists.
  if (!set_defaults) return;

  bool weekday_table = names_field(subview_day_of_week_field) || is(subview_days_of_week_computed) ||
                       is(subview_average_days_of_week);
  bool hour_table = names_field(subview_hour_of_day_field) || is(subview_hours_of_day_computed) ||
                    is(subview_average_hours_of_day);
  bool week_table = names_field(subview_week_of_year_field);
  // Only these settings are spared by keep_settings; the shown elements and row limits below are
  // replaced either way.
  if (!keep_settings) {
    name = "Untitled";
    expanded = false;
    filter = "nofilters";
    show = true;
    showOffline = !is(subview_session_page_paths) && !calendar;
    if (is(subview_time_per_page)) {
      sortBy = "total_time_spent";
    } else if (is(subview_entry_pages) || is(subview_exit_pages)) {
      // Their rows count only sessions: any other key leaves them unordered.
      sortBy = "sessions";
    } else if (weekday_table || hour_table || week_table || graph) {
      sortBy = "chronologically";
    } else if ((names_field(subview_web_browser_field) || names_field(subview_operating_system_field)) &&
               counting.count_visitors) {
      sortBy = "visitors";
    } else if (counting.page_views) {
      sortBy = "page_views";
    } else {
      sortBy = "entries";
    }
  }

  bool entry_or_exit = is(subview_entry_pages) || is(subview_exit_pages);
  bool time_per_page = is(subview_time_per_page);
  auto show_each = [this](std::initializer_list<const char*> names) {
    for (const char* element : names) show_element_if_available(element);
  };
  // Built up from nothing by show_each, which takes only what was offered above. A new default
  // element must therefore also be offered, or it never appears.
  shown_elements.clear();
  show_each({"ViewSidebar"});
  if (!graph && !time_per_page && !overview && !entry_or_exit && !paths) {
    // Only one of the two sets is switched on, page views before hits. With both counted, the hits
    // columns stay available but hidden.
    if (counting.page_views) {
      show_each({"PageViewsColumn", "PageViewsBarColumn", "PageViewsPieChart"});
    } else if (counting.hits) {
      show_each({"HitsColumn", "HitsBarColumn", "HitsPieChart"});
    }
  }
  if (counting.bytes && !graph && !time_per_page && !overview && !entry_or_exit) {
    show_each({"BytesColumn", "BytesPieChart"});
  }
  // Entry and exit pages are not offered PageViewsColumn, so for them only SessionsColumn takes
  // effect; the time-per-page table gets both.
  if (entry_or_exit || time_per_page) show_each({"SessionsColumn", "PageViewsColumn"});
  if (counting.visitors && !graph && !overview && !is(subview_sessions_summary) && !paths && !calendar) {
    show_each({"VisitorsColumn"});
  }
  if (graph) {
    // Hits go before page views here, the reverse of the table columns: a graph with both counted
    // starts with the hits graphs.
    if (counting.hits) {
      show_each({"HitsBarGraph", "HitsCumulativeGraph", "HitsEquation"});
    } else if (counting.page_views) {
      show_each({"PageViewsBarGraph", "PageViewsCumulativeGraph"});
    }
    show_each({"BytesBarGraph", "VisitorsBarGraph"});
  }
  if (time_per_page) show_each({"TotalTimeColumn", "AverageTimeColumn"});
  // VisitorIDColumn is offered to the sessions table only, so session visitors get just
  // DurationColumn from this line.
  if (is(subview_sessions) || is(subview_session_visitors)) show_each({"VisitorIDColumn", "DurationColumn"});
  if (is(subview_session_visitors)) show_each({"SessionsColumn"});
  if (graph) {
    show_each({"OnlyBottomLevelItems"});
  } else {
    if (!paths && !overview) show_each({"RowNumbers"});
    bool time_field = names_field(subview_day_of_week_field) || names_field(subview_hour_of_day_field) ||
                      week_table || names_field(subview_date_time_field);
    if (time_field && !is(subview_average_days_of_week) && !is(subview_average_hours_of_day) &&
        !is(subview_sessions_summary) && !paths) {
      show_each({"AveragesRow"});
    }
  }
  if (names_field(subview_date_time_field)) show_each({"Weekdays"});
  if (names_field(subview_host_field)) show_each({"DomainDescriptions"});
  if (has_remainder_rows) show_each({"RemainderRow", "TotalsRow", "MoreFewerAllLinks"});
  show_each({"Instructions", "Hints", "FieldLimits", "ShowHideMenus", "InfoBar"});
  // The calendar passes this test but is not offered SortMenu, so it gets none.
  if (!overview && !paths) show_each({"SortMenu"});
  if (paths) show_each({"MoreFewerAllLinks"});

  struct row_limits {
    int32_t online;
    int32_t offline;
  };
  // The first matching case wins, and a type that matches none keeps 10 rows online and 20
  // offline. Hour and weekday tables get 24 and 7 rows in both, enough for every hour or day,
  // while a search phrase table shows 10 online and 50 offline.
  row_limits limits{10, 20};
  if (hour_table) {
    limits = {24, 24};
  } else if (week_table) {
    limits = {52, 52};
  } else if (weekday_table) {
    limits = {7, 7};
  } else if (names_field(subview_page_field)) {
    limits = {10, 10};
  } else if (names_field(subview_host_field) || names_field(subview_referrer_field)) {
    limits = {10, 30};
  } else if (names_field(subview_web_browser_field) || names_field(subview_operating_system_field)) {
    limits = {10, 10};
  } else if (names_field(subview_search_phrase_field) || is(subview_search_terms_computed) ||
             names_field(subview_domain_description_field) || names_field(subview_referrer_description_field)) {
    limits = {10, 50};
  } else if (paths) {
    limits = {10, 10};
  }
  maxTableRows = limits.online;
  maxTableRowsOffline = limits.offline;
  // The static export makes no link to a page that lies beyond this depth; the calendar is allowed
  // one level more than the other types.
  maxDepthOffline = calendar ? 1 : 0;
}

// Expands each element's label once and remembers the result, a failure included, for which it
// returns null. Use the returned pointer before the next call, which can add to the cache it
// points into.
const sstring* view_element_labels::label_of(thread_struct* ctx, const sstring& element) {
  for (const known_label& known : known_) {
    if (known.element == element) return known.expanded ? &known.label : nullptr;
  }
  // A label that does not expand is an answer here and not an error: the failure is cleared and
  // the state from before the call is put back, so the caller sees no change.
  saved_error_state saved(ctx);
  const char* label = expand_and_decode_sstring(ctx, "{VIEW_ELEMENTS_" + element + "}");
  bool expanded = !has_error(ctx);
  clear_error_state(ctx);
  saved.restore(ctx);
  known_.push_back({element, expanded, expanded ? sstring(label) : sstring()});
  return expanded ? &known_.back().label : nullptr;
}

// The labels expanded here are thrown away on return. To resolve many elements, pass one
// view_element_labels to the other overload, so that each label is expanded once.
sstring subview::resolve_view_element(const sstring& element) const {
  view_element_labels labels;
  return resolve_view_element(element, labels);
}

// Names are tried before labels, so a plain name costs no expansion. Text equal to the expansion
// of {VIEW_ELEMENTS_RowNumbers} gives "RowNumbers"; text that matches nothing comes back
// unchanged, and the callers then find it unavailable.
sstring subview::resolve_view_element(const sstring& element, view_element_labels& labels) const {
  if (contains(available_elements, element)) return element;
  for (const sstring& available : available_elements) {
    // A label that cannot be expanded matches nothing.
    const sstring* label = labels.label_of(context, available);
    if (label && element == *label) return available;
  }
  return element;
}

bool subview::is_view_element_available(const sstring& element) const {
  return contains(available_elements, resolve_view_element(element));
}

// Both lists are tested because shown_elements can hold names that the type does not offer, for
// instance after set_view_element_shown.
bool subview::is_view_element_shown(const sstring& element) const {
  sstring resolved = resolve_view_element(element);
  return contains(available_elements, resolved) && contains(shown_elements, resolved);
}

void subview::set_view_element_shown(const sstring& element, bool shown) {
  view_element_labels labels;
  set_view_element_shown(element, shown, labels);
}

// Availability is not checked: an element switched on while it is not offered is remembered, and
// counts as shown once compute_type_info offers it. Switching on twice adds one entry, and
// switching off removes every entry of that name.
void subview::set_view_element_shown(const sstring& element, bool shown, view_element_labels& labels) {
  sstring resolved = resolve_view_element(element, labels);
  if (!shown) {
    std::erase(shown_elements, resolved);
  } else if (!contains(shown_elements, resolved)) {
    shown_elements.push_back(resolved);
  }
}

int32_t subview::max_table_rows() const { return context->run_state->online ? maxTableRows : maxTableRowsOffline; }

// The field whose data the rows come from: the subview's own, else the referrer for computed
// search terms and the date/time field for the computed weekday and hour tables and the graph. The
// result is -1 for other types, and also where the database lacks that field.
int32_t subview::item_field_index() const {
  if (field_index != -1) return field_index;
  const int32_t* fields = context->run_state->database_field_indices;
  if (is(subview_search_terms_computed)) return fields[special_db_referrer];
  if (is(subview_days_of_week_computed) || is(subview_average_days_of_week) || is(subview_hours_of_day_computed) ||
      is(subview_average_hours_of_day) || is(subview_date_graph)) {
    return fields[special_db_date_time];
  }
  return -1;
}

// Replaces a label in sortBy by its key. Text that is neither stays as it is, so code that
// compares sortBy must expect unknown values.
void subview::normalize_sort_key() {
  sstring key = sort_key_named(context, sortBy);
  CHECK_ERROR(context);
  if (!key.empty()) sortBy = key;
}

// Covers the tables computed from the date/time field as well as those of the database's own date
// and time fields.
bool subview::offers_chronological_sort() const {
  return is(subview_days_of_week_computed) || is(subview_average_days_of_week) ||
         is(subview_hours_of_day_computed) || is(subview_average_hours_of_day) || is(subview_date_graph) ||
         names_field(subview_day_of_week_field) || names_field(subview_hour_of_day_field) ||
         names_field(subview_week_of_year_field) || names_field(subview_date_time_field);
}

// Each entry is tested by key and then by label, so where two labels expand to the same text the
// earlier entry wins. Labels are expanded on the way: "sessions", the last key, is reached after
// 14 expansions, and a failure in one of them ends the search with an empty result and the error
// standing. Without an error, empty means no match.
sstring sort_key_named(thread_struct* ctx, const sstring& text) {
  for (const sort_key& key : sort_keys) {
    if (text == key.key) return key.key;
    const char* label = expand_and_decode_text(ctx, key.label);
    CHECK_ERROR_RETURN(ctx, sstring());
    if (text == label) return key.key;
  }
  return sstring();
}

// ---- views

view::view(thread_struct* ctx) : context(ctx), filter("inherit") {}

// Copies every subview into a new object, since the originals belong to the other view. Changes to
// the copy's subviews do not reach the original, but both use the same context.
view::view(const view& other)
    : tree_object(other), context(other.context), name(other.name), filter(other.filter) {
  subviews.reserve(other.subviews.size());
  for (const auto& part : other.subviews) subviews.push_back(std::make_unique<subview>(*part));
}

tree_object* view::clone() { return new view(*this); }

// A view without subviews counts as not shown. Which flag is asked depends on the run: show
// online, showOffline otherwise.
bool view::has_subview_shown() const {
  bool online = context->run_state->online;
  for (const auto& part : subviews) {
    if (online ? part->show : part->showOffline) return true;
  }
  return false;
}

// The list holds plain pointers, so the views are deleted one by one before the list. Setting it
// to null makes a second call harmless and lets profile_views start a new list.
void release_views(config_struct* config) {
  if (!config->views) return;
  for (view* each : *config->views) delete each;
  delete config->views;
  config->views = nullptr;
}

// The current view and subview are cleared first, as they may point into the views about to be
// deleted.
void reset_view_list(globals_struct* run) {
  run->current_view = nullptr;
  run->current_subview = nullptr;
  release_views(run->configuration);
  run->configuration->views = new std::vector<view*>();
}

// Creates the list on first use, so the result can be used at once. The reference ends when
// release_views or reset_view_list deletes the list.
std::vector<view*>& profile_views(thread_struct* ctx) {
  if (!ctx->config->views) ctx->config->views = new std::vector<view*>();
  return *ctx->config->views;
}

// Never returns null. Without a current subview an error is raised and a placeholder returned, so
// test the error before using the result.
subview* current_subview(thread_struct* ctx) {
  if (ctx->run_state->current_subview) return ctx->run_state->current_subview;
  RAISE_INTERNAL_ERROR(ctx);
  // Built without type information: the caller stops at the error and never
  // draws with it.
  static subview placeholder;
  return &placeholder;
}

// True when type is "field:" followed by the name of that database field. An index of -1 means
// there is no such field, and must be caught before its name is asked for.
bool subview_type_names_field(thread_struct* ctx, int32_t field, const sstring& type) {
  if (field == -1) return false;
  sstring name = database_field_name(ctx, field);
  CHECK_ERROR_RETURN(ctx, false);
  return type == "field:" + name;
}
