// A profile's report views and their subviews. A view is one report page
// (a title in the view menu, a filter of its own, an ordered list of
// subviews); a subview is one report on it: the table of a database field or
// one of sixteen special reports, with the view elements it shows, its sort
// key and its row limits. The profile text (view_info), the default views,
// the report engine and the special reports all work on these records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/tree_object.h"
#include "core/sstring.h"

struct thread_struct;
struct globals_struct;
struct config_struct;

// The special subview types, numbered as in subview_type_names
// (config/name_tables.h), whose order the type menu and the default views
// follow.
enum subview_kind : int32_t {
  subview_date_graph,
  subview_days_of_week_computed,
  subview_average_days_of_week,
  subview_hours_of_day_computed,
  subview_average_hours_of_day,
  subview_search_terms_computed,
  subview_sessions_summary,
  subview_sessions,
  subview_session_paths,
  subview_session_page_paths,
  subview_entry_pages,
  subview_exit_pages,
  subview_time_per_page,
  subview_session_visitors,
  subview_overview,
  subview_calendar,
  subview_kind_count
};

// The database fields whose tables get rules of their own.
enum subview_special_field : int32_t {
  subview_page_field,
  subview_host_field,
  subview_referrer_field,
  subview_date_time_field,
  subview_day_of_week_field,
  subview_hour_of_day_field,
  subview_week_of_year_field,
  subview_web_browser_field,
  subview_operating_system_field,
  subview_domain_description_field,
  subview_referrer_description_field,
  subview_search_phrase_field,
  subview_special_field_count
};

// The labels of view elements ("{VIEW_ELEMENTS_<name>}" expanded), each
// expanded when first asked for: the names resolved through one, while the
// language stays, share them, as an expansion costs far more than the rest.
class view_element_labels {
 public:
  // The element's label, valid until the next call; null when it cannot be
  // expanded (the error is not the caller's).
  const sstring* label_of(thread_struct* ctx, const sstring& element);

 private:
  struct known_label {
    sstring element;
    bool expanded;
    sstring label;
  };
  std::vector<known_label> known_;
};

struct subview {
  // "Untitled", type "overview" with its defaults, filter "nofilters".
  explicit subview(thread_struct* ctx);
  // The type's defaults, filter "inherit". Like every call of
  // compute_type_info, a failing lookup leaves its error in ctx.
  subview(thread_struct* ctx, const sstring& type);
  // A deep copy, type information included.
  subview(const subview& other) = default;
  subview& operator=(const subview& other) = default;

  // Derives the type information and the available elements from the type
  // text and the profile's counting options. With set_defaults it also
  // resets the shown elements, row limits and offline depth to the type's
  // defaults and, unless keep_settings, the name, expanded state, filter,
  // show flags and sort key.
  void compute_type_info(bool set_defaults, bool keep_settings);

  // Elements are named by their internal name or by their label
  // ("{VIEW_ELEMENTS_<name>}" expanded); comparisons are exact.
  sstring resolve_view_element(const sstring& name) const;
  sstring resolve_view_element(const sstring& name, view_element_labels& labels) const;
  bool is_view_element_available(const sstring& name) const;
  // Available and shown: what the page writers ask before they draw.
  bool is_view_element_shown(const sstring& name) const;
  // Hiding removes every entry of the name; showing appends it once, even
  // when the type does not offer it.
  void set_view_element_shown(const sstring& name, bool shown);
  void set_view_element_shown(const sstring& name, bool shown, view_element_labels& labels);

  // maxTableRows on interactive pages, maxTableRowsOffline otherwise.
  int32_t max_table_rows() const;
  // The database field whose items the rows are, or -1.
  int32_t item_field_index() const;
  // A sort key given by its label ("by page views") becomes the key.
  void normalize_sort_key();
  bool offers_chronological_sort() const;
  bool offers_alphabetical_sort() const { return !offers_chronological_sort(); }

  bool is(subview_kind kind) const { return special_type[kind]; }
  bool names_field(subview_special_field field) const { return special_field[field]; }

  thread_struct* context;
  sstring name;
  // "field:" and a database field name, or a special type name.
  sstring type;
  bool expanded = false;
  // A page descriptor text; "inherit" adds no limits of its own.
  sstring filter;
  bool show = true;
  bool showOffline = true;
  sstring sortBy;
  int32_t maxTableRows = 0;
  int32_t maxTableRowsOffline = 0;
  int32_t maxDepthOffline = 0;
  // The elements switched on. Profile text may add names the type does not
  // offer, and repeat names; they are kept and written back.
  std::vector<sstring> shown_elements;
  // What the type offers; derived, never written.
  std::vector<sstring> available_elements;

  // Type information, derived from the type by compute_type_info.
  bool special_type[subview_kind_count] = {};
  bool session_type = false;
  bool field_type = false;
  // The database field of a field type while the database description is
  // ready; -1 otherwise.
  int32_t field_index = -1;
  bool has_remainder_rows = false;
  bool special_field[subview_special_field_count] = {};

  // Set while profile text is read, when "subview_end" stood for the name.
  bool end_marker = false;

 private:
  // Appends name to the shown list when the type offers it and it is not
  // shown yet.
  void show_element_if_available(const sstring& name);
  // The placeholder of current_subview: no context, no type information.
  subview() : context(nullptr), name("Untitled"), type("overview") {}
  friend subview* current_subview(thread_struct* ctx);
};

struct view : public tree_object {
  // Collapsed, no name, no subviews, filter "inherit".
  explicit view(thread_struct* ctx);
  // A deep copy of the subviews.
  view(const view& other);
  view& operator=(const view&) = delete;
  ~view() override = default;

  // The list editor's cell and form fields (report/view_editor.cpp).
  void write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) override;
  void set_field(thread_struct* ctx, const sstring& field_name, const sstring& value, int32_t sub_index) override;
  tree_object* clone() override;

  // At least one subview is generated for the current kind of output (its
  // show flag on interactive pages, showOffline otherwise).
  bool has_subview_shown() const;

  thread_struct* context;
  sstring name;
  std::vector<std::unique_ptr<subview>> subviews;
  sstring filter;
  // Set while profile text is read, when "view_end" stood for the name.
  bool end_marker = false;
};

// The profile's views are config_struct::views, in view menu order.
// reset_view_list deletes them and installs a new empty list; the current
// view and subview of the run are forgotten with them.
void reset_view_list(globals_struct* run);
// Frees the view list of a record; registered as a release of the record.
void release_views(config_struct* config);
// The list of the context's profile, created empty when missing.
std::vector<view*>& profile_views(thread_struct* ctx);

// The subview the report engine is generating. Outside page generation it
// raises "{ERROR_INTERNAL_MISC}" and returns a placeholder that is never
// used for output, so that callers never receive null.
subview* current_subview(thread_struct* ctx);
// The sort key that text is or labels ("by page views"); empty for none.
sstring sort_key_named(thread_struct* ctx, const sstring& text);

// type is "field:" and the name of database field number field; false for
// field -1.
bool subview_type_names_field(thread_struct* ctx, int32_t field, const sstring& type);

// Whether the pages may show bytes: the log's format gives a size, and the
// database does not say that no entry of it had one (a log whose lines may
// name a size, as amavis's "size:", but none did).
bool sizes_to_show(thread_struct* ctx);

// The totals a profile's pages show: those its options count, less the
// bytes when the log gives no size and the visitors when no database field
// rests on the visitor id, which the tables do not count either.
struct counted_totals {
  bool hits = false;
  bool page_views = false;
  bool bytes = false;
  bool visitors = false;
};
counted_totals totals_counted(thread_struct* ctx);
