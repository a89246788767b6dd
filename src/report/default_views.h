// The default views of a profile: one view per database field, the special
// reports its fields allow, the session reports when sessions are tracked,
// and the "Single-page summary" view with a short table of every report.
// Used for profiles that have no views: new profiles, converted ones, and
// profiles written by hand without a view_info section.
#pragma once

struct thread_struct;

// Replaces the views of the context's profile with the default set. An error
// passes up at once; the views built so far stay.
void create_default_views(thread_struct* ctx);
// create_default_views when the profile has database fields but no views.
void create_default_views_if_none(thread_struct* ctx);
