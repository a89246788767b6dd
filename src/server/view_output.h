// A view of a profile produced as a page, a CSV export, a GIF image or an
// e-mail body. It comes with the report pages; until then producing a view
// raises "not available in this build".
#pragma once

struct thread_struct;
struct page_descriptor;

// The page of the descriptor (the caller's descriptor is not changed).
void output_view(thread_struct* ctx, page_descriptor* descriptor);
