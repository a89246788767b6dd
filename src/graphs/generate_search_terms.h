// The search terms table: the search phrases under a page's filters split
// into single words, one row per word with the counts of every phrase that
// holds it. The report engine reaches it through its page hooks and sorts,
// cuts and writes the rows like any other table.
#pragma once

#include <vector>

#include "report/report_row.h"

struct thread_struct;
struct page_descriptor;

// Appends one row per word (item 0, the word as label), in byte order, and
// adds each word's counts to totals, so the totals sum over words, not
// phrases. Without a search phrase field it writes a note and adds nothing.
void collect_search_terms_rows(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                               row_values& totals);
