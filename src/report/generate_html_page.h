// The report page generator: everything of a report page between its head
// and its foot, for one view of the profile. Before writing it applies what
// the request asks to change (a date range, cleared filters, checked table
// items, a sort, a row limit, a view element shown or hidden) and saves it
// in the request's temporary profile; then it writes the page form, the
// filter bar, the view sidebar and title, and every shown subview of the
// view through generate_subview_body. The same generator serves live
// requests, exports to a file or as CSV, static HTML and e-mailed views:
// the run state's online flag tells them apart. Called by the view output.
#pragma once

struct thread_struct;
struct page_descriptor;

// The caller's descriptor is copied, never changed.
void generate_report_page(thread_struct* ctx, page_descriptor* descriptor);
// Sets the run's current view from active_statistics_view: a number, a
// view's name (case-insensitive), or "calendar", "initial" (the first view)
// and "overview" (the overview view). An unknown name fails with
// "{ERROR_UNKNOWN_VIEW}", a number outside the views with
// "{ERROR_INVALID_VIEW_NUMBER}"; -1 is the first view.
void resolve_requested_view(thread_struct* ctx);
// What a live request changed goes into its temporary profile, which the
// page's links and form name.
void save_temporary_profile(thread_struct* ctx);
// The body of the current subview, by its type.
void generate_subview_body(thread_struct* ctx, page_descriptor* descriptor);
