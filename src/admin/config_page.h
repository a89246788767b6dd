// Option labels, help links, link escaping, the image check and the
// cross-reference matrix of the administrative pages, with the image
// directive of texts. Only the image check, the directive, the link escaping
// and the matrix exist in this build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;

// Whether generated pages may show images. False in this build: no pictures
// folder is prepared for pages yet, so pages carry no image tags.
bool images_are_enabled(thread_struct* ctx);
// The template directive "{IMAGE:name}" or "{IMAGE:name:width:height}":
// the image tag, or nothing while images are off.
void image_directive(thread_struct* ctx, std::string_view argument, std::string& replacement);

// A copy made safe for a generated link, in this order: blank as "%20", CR LF
// as "%0A", with escape_plus "+" as "%2B", backslash-quote as "%22", any
// other backslash as "%5c", "#" as "%23". Nothing else is escaped.
sstring url_escape_link_text(thread_struct* ctx, const sstring& text, bool escape_plus);

// The option editor of the profile, the preferences (preferences set) or
// the default profile (default_profile set), and the database information
// page. They come with the administrative interface; until then each
// raises "not available in this build".
void write_options_editor_page(thread_struct* ctx, bool preferences, bool default_profile);
void write_database_info_page(thread_struct* ctx, int32_t flag);

// The option editor's cross-reference matrix into the response: a row of
// check boxes per field but the last, the visitor-id field left out; nothing
// for one field or none.
void write_xref_checkbox_table(thread_struct* ctx);
