// Option labels with their help links, the documentation and profile links,
// link escaping, the on/off link of a report page's display option and the
// cross-reference matrix of the administrative pages, with the image
// directive of texts. Option rows, editor pages, report pages (through the
// page hooks) and the template expander call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/sstring.h"
#include "report/generate_html_image.h"

struct thread_struct;
struct page_descriptor;

// "OPTION_LABEL_<short name>" when the language defines it, else that key;
// "" with the lookup's error for an unknown option.
sstring get_option_label(thread_struct* ctx, const char* short_name);
// The label, expanded, with its help icon linking to the documentation
// entry "name", and for a protected option outside the editor pages a lock
// linking to the security help. A "faq-" entry (report pages, empty label)
// shows only where the current subview shows its Hints, and a static page
// without a running statistics URL shows nothing.
void write_label_with_help_link(thread_struct* ctx, const char* name, const char* label);
// The opening tag of a documentation link (opened by the page's docsLink
// script) or of a link that loads the current profile and applies query.
void write_link_start(thread_struct* ctx, const char* query, bool documentation);
void write_link_end(thread_struct* ctx);
// The icon and label links of a Boolean display option on a live report
// page, each setting the option to the opposite of value; nothing on a
// static page. An empty label takes the option's own.
void write_option_toggle_link(thread_struct* ctx, page_descriptor* page, bool check_box_icons, const sstring& name,
                              bool value, const sstring& extra, const char* label);
// The template directive "{IMAGE:name}" or "{IMAGE:name:width:height}":
// the image tag, or nothing while images are off.
void image_directive(thread_struct* ctx, std::string_view argument, std::string& replacement);

// A copy made safe for a generated link, in this order: blank as "%20", CR LF
// as "%0A", with escape_plus "+" as "%2B", backslash-quote as "%22", any
// other backslash as "%5c", "#" as "%23". Nothing else is escaped.
sstring url_escape_link_text(thread_struct* ctx, const sstring& text, bool escape_plus);

// The option editor's cross-reference matrix into the response: a row of
// check boxes per field but the last, the visitor-id field left out; nothing
// for one field or none.
void write_xref_checkbox_table(thread_struct* ctx);
