// The page descriptor text: the small language of the options filters and
// apparent_statistics_root, of links between report pages, of view and
// subview filters and of expiry. A text is a list of tokens separated by
// ","; most set the limit of one database field, by name or by position.
// Called by the configuration set-up, the report pages and expiry.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;

// "recentdays:" and "recentminutes:" reach back no further than this (100
// years, one year of minutes): each step formats and looks up one item.
constexpr int64_t maximum_recent_days = 36600;
constexpr int64_t maximum_recent_minutes = 527040;

// Applies text to a constructed descriptor (the database open with its
// items). A non-incremental text first resets every field to its database
// root. Stops at the first error, which stands in ctx; the limits set before
// it stay.
void parse_page_descriptor(thread_struct* ctx, page_descriptor& descriptor, sstring text);

// Replaces the page descriptors of apparent_statistics_root and filters by
// ones parsed from the options (the database's items prepared first); a
// requested item limits every field that holds it, and filters is written
// back.
void build_filter_page_descriptors(thread_struct* ctx);
