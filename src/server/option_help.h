// The documentation the program serves about itself: the pages and FAQ
// entries of the Docs and FAQ language modules, one page per option, the
// option tables of each category, the documentation search, and the short
// help of one option on the command line ("-ho name"). The dispatcher calls
// show_documentation when help_on is set; the query "?ho+<topic>" and the
// form dispatcher (search box, documentation button) reach it too.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The documentation of the record's help_on (the query "?ho+<topic>").
void write_option_help_page(thread_struct* ctx);
// Topics: "faq-<entry>", "docs-<page>" ("docs-all": everything on one page),
// "cat-<category>" ("cat-all": every category's table), or an option's long
// or short name. A finished web page ends the request with "No error --
// exit"; on the command line an option's help goes to the console and the
// run ends the same way. A topic that names nothing raises
// "{ERROR_UNKNOWN_COMMAND}".
void show_documentation(thread_struct* ctx, const sstring& topic);
// The search page: one row for every documentation page, FAQ entry, option
// page and category table whose text holds the phrase, ignoring case. Sent
// as the whole response; ends with "No error -- exit".
void write_docs_search_results(thread_struct* ctx, const sstring& phrase);
