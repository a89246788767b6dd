// Documentation pages and FAQ entries, which are language texts of the Docs
// and FAQ modules: their titles and texts. The pages around them, the frame
// and the search are written by server/option_help.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The expanded, decoded DOCS_PAGE_TITLE_<page> (title) or
// DOCS_PAGE_CONTENTS_<page>; the page name itself when that text is not
// defined. Empty with the error standing on failure.
sstring get_docs_page_text(thread_struct* ctx, const sstring& page, bool title);
// Title: the expanded, decoded FAQ_TITLE_<entry>. Page: FAQPAGENAME set to
// the entry, then the expanded, decoded FAQ_PAGE.
sstring get_faq_page_text(thread_struct* ctx, const sstring& entry, bool title);
