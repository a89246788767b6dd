// A view of a profile produced as a page: the HTML page of a web request, a
// CSV export of its table (into the statistics folder's "Exports", or to
// the file export_pathname names), a page written to a file. The report
// engine writes the page; this unit prepares its limits and its buffers and
// delivers the result. Called by the dispatcher's actions.
#pragma once

struct thread_struct;
struct page_descriptor;

// The page of the descriptor (the caller's descriptor is not changed). An
// "exportvisible" or "exportall" run also writes the table's CSV into
// "Exports" and makes the browser fetch it. The GIF image of a page and
// the e-mailed view are not available in this build.
void output_view(thread_struct* ctx, page_descriptor* descriptor);

// export_view_table: the view's page (or, with "exportvisible" or
// "exportall", its table's CSV) written to export_pathname, or to the
// console when that is empty. From the web only an administrator may name
// the file, and never with a ".." part.
void generate_page_to_file(thread_struct* ctx);
