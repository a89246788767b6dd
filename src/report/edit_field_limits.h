// The field filter page: one database field's items as a tree of check
// boxes, opened level by level, and a text box for a wildcard pattern or a
// regular expression. Applying the page stores the field's new limit in the
// filters (and in the edited view's or subview's filter) and returns to the
// Edit Filters page. write_field_filter_page (report_services.h) is the
// entry of every filter editor request; the dispatcher calls it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// Check boxes of one level written at most; the rest are counted in a row
// that offers to show them all.
constexpr uint32_t maximum_filter_items_per_level = 1000;

// The open tree items of every database field, one flag per item number
// (index 0 unused), as the option expanded_edit_limits_items keeps them:
// per field in order the open numbers each followed by ",", then ";".
// Numbers and pieces without their separator, numbers beyond a field's
// items and pieces beyond the fields are ignored.
using expanded_items = std::vector<std::vector<uint8_t>>;
expanded_items read_expanded_items(thread_struct* ctx, const sstring& text);
sstring expanded_items_text(const expanded_items& expanded);
