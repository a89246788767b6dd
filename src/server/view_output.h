// A view of a profile produced as a page: the HTML page of a web request, a
// CSV export of its table (into the statistics folder's "Exports", or to
// the file export_pathname names), a page written to a file, its date graph
// as a GIF, or a mailed view. The report engine writes the page; this unit
// prepares its limits and its buffers and delivers the result. Called by
// the dispatcher's actions.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;

// What every view needs of the profile before it is made: the pie colours,
// the log's date format and the filters' page descriptors.
void prepare_view(thread_struct* ctx);

// The page of the descriptor (the caller's descriptor is not changed). An
// "exportvisible" or "exportall" run also writes the table's CSV into
// "Exports" and makes the browser fetch it. With generate_image the answer
// is the page's date graph as a GIF instead of the page; in the action
// send_view_by_email the page is mailed with its pictures.
void output_view(thread_struct* ctx, page_descriptor* descriptor);

// export_view_table: the view's page (or, with "exportvisible" or
// "exportall", its table's CSV) written to export_pathname, or to the
// console when that is empty. From the web only an administrator may name
// the file, and never with a ".." part.
void generate_page_to_file(thread_struct* ctx);

// Before a view is made for somewhere other than the web server (a file, a
// message): the run goes offline and the database's options are set up.
// Gives whether the run was online, for the caller to put back; after a
// failure (the error stands) it is back already.
bool begin_offline_view(thread_struct* ctx);

// An export is fetched by the browser at once, and whoever knows its link
// can fetch it, whatever the profile's rights: it goes once it is this old.
constexpr int64_t export_lifespan_seconds = 120;
// Deletes the exports in folder older than export_lifespan_seconds; other
// files stay, and nothing is reported.
void remove_stale_exports(const sstring& folder);
