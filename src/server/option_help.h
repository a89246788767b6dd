// The documentation page of one option (the query "ho+<option>") and the
// documentation dispatcher. They come with the documentation pages; until
// then the page raises "not available in this build".
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The page of the option named by the record's help_on.
void write_option_help_page(thread_struct* ctx);
// The documentation of a topic (help_on).
void show_documentation(thread_struct* ctx, const sstring& topic);
// The documentation pages that hold the searched text.
void write_docs_search_results(thread_struct* ctx, const sstring& text);
