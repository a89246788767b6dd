// The default views of a profile: one view per database field, the special
// reports its fields allow, the session reports when sessions are tracked,
// and the "Single-page summary" view with a short table of every report.
// Used for profiles that have no views: new profiles, converted ones, and
// profiles written by hand without a view_info section.
#pragma once

#include <cstdint>

struct thread_struct;

// add_default_view's field codes of the three views that are not one field's
// table.
constexpr int32_t top_pages_view_code = -98765;
constexpr int32_t top_days_view_code = -98766;
constexpr int32_t broken_links_view_code = -98764;

// Replaces the views of the context's profile with the default set. An error
// passes up at once; the views built so far stay.
void create_default_views(thread_struct* ctx);
// Appends one view holding one subview: of the special type kind when field
// is -1, else of the database field number field or of one of the codes
// above. The broken links view is added only when the page and response
// fields are cross-referenced.
void add_default_view(thread_struct* ctx, int32_t kind, int32_t field);
// create_default_views when the profile has database fields but no views.
void create_default_views_if_none(thread_struct* ctx);
