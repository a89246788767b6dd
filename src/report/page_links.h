// Links between report pages. Every link from one report page to another
// (a drill-down from an item, a sort link, a view menu entry) is built by
// make_page_link from the target's page descriptor and the view it is
// shown in. This build makes the links of live pages, as queries to the
// program itself with every part percent-encoded; the static HTML export's
// file links, the e-mailed views' links, the redirection of links that
// cannot drill further to the overview and the hit cut-off come with the
// item labels. Also the descent through single-child items of the row
// collector.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;

struct page_link {
  // The description of the target's limit on the field the target view
  // shows; empty when it shows no single field.
  sstring label;
  // Written right after "<a href=": a double-quoted URL, or empty when no
  // link is to be written.
  sstring target;
};

// view: the target view's index, or -1 for none. extra_words: option-text
// words appended to the query (may be empty). anchor: a fragment name, or
// empty.
page_link make_page_link(thread_struct* ctx, page_descriptor* to, int32_t view, const sstring& extra_words,
                         const sstring& anchor, bool forced);
// True while the page can carry links: a live request, or an e-mailed
// view with a statistics URL.
bool links_available(thread_struct* ctx);
// A URL part as links carry it: every byte but letters, digits and
// "-_.~/:,;*" as %XX ("+", "%", quotes and blanks included).
sstring encode_url_part(const sstring& text);

// Narrows the descriptor's limit on field, level by level, to the only
// sub-item that has hits or bytes, for as long as exactly one has them.
// Never on the date/time field; without forced, only on a field the
// descriptor restricts.
void descend_single_child_items(thread_struct* ctx, page_descriptor* descriptor, int32_t field, bool forced,
                                int32_t depth);
