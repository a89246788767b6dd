// The label cell of a report table row: for a table of a database field the
// item's display text as a drill-down link, flanked by the "go" link to the
// item itself on the analysed site, a page or folder icon, and annotations
// (the weekday of a day, the kind of a domain, the name of a server
// response); for the special tables the row's own label with the links that
// fit the report. Every text from the log is written escaped; in a CSV
// export only the label's text reaches the cell. Also the wrapping of long
// labels, the names of server responses, item icons and the default title
// of page links. The row writer calls it for every row.
#pragma once

#include <cstdint>

#include "core/sstring.h"
#include "report/report_row.h"

struct thread_struct;
struct page_descriptor;
struct table_layout;

// The whole cell; in CSV only its text.
void write_row_label_cell(thread_struct* ctx, const table_layout& layout, page_descriptor* descriptor,
                          page_descriptor* row_descriptor, int32_t field, const report_row& row);

// The label cut into pieces of max_table_item_length characters, at most
// max_table_item_rows of them, each followed by separator, "..." when text
// is left; the separator after the last piece is dropped. wrapped tells
// whether the label was cut at all.
sstring wrap_label_text(thread_struct* ctx, const sstring& label, const char* separator, bool& wrapped);

// The language's name of a server response code ("Not Found"), or its text
// for an unknown response.
sstring server_response_name(thread_struct* ctx, const sstring& code);
// "dir.gif" for a page item ending in "/", else "file.gif".
const char* item_icon_name(thread_struct* ctx, int32_t field, const sstring& label);
// The default label of a page link: the weekday or hour table title for a
// table name starting "__weekday" or "__hour", else the page title.
sstring report_table_title(thread_struct* ctx, const char* table_name);

// An icon of the item cells (14 by 12), when this build has its picture.
void write_item_icon(thread_struct* ctx, const char* name);
// A URL of the analysed site for an href: http or https only, with every
// byte that could leave the attribute percent-encoded; empty otherwise.
sstring safe_site_url(const sstring& url);
