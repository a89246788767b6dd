// Pie charts beside a report table, one per measure column (hits, page
// views, bytes, visitors, sessions): an ellipse of slices, optionally with a
// 3-D rim, written as a GIF into the request's image folder, with an image
// map whose areas narrow the page to a slice's item and a caption under it.
// Slice k has the colour the table shows in row k, so the table is the
// legend. The report table calls it through its page hooks.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"
#include "report/report_row.h"

struct thread_struct;
struct page_descriptor;

// image_name ("hpc-", "pvpc-", "bpc-", "vpc-" or "spc-", the subview number
// and ".gif") chooses the column; any other name counts hits. Writes the
// chart's table rows into the page, or nothing when images are off, the
// column sums to 0 or the run has no image folder. Takes the image lock and
// leaves it after the file is written; after a failure the caller releases
// it. Returns the larger of widest and the chart's width.
int32_t generate_pie_chart(thread_struct* ctx, page_descriptor* descriptor, int32_t field,
                           std::vector<report_row>& rows, const sstring& image_name, int32_t widest);
