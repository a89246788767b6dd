// The parts of a report page around its tables: the filter and date-range
// bar and the view's instructions.
// The page generator and the table writer call them. This build writes the
// short form each comment names; the navigation and filter pages make them
// whole.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;
struct subview;

// The filters that narrow the page, escaped, with the session filters of a
// session report. An editable bar (the view's own, on a live page) offers
// the edit and remove links and the date-range form, whose years span the
// database's dated data.
void write_filter_bar(thread_struct* ctx, page_descriptor* descriptor, bool subview_bar, bool editable);
