// Links between report pages. Every link from one report page to another
// (a drill-down from an item, a sort link, a view menu entry, the InfoBar's
// bookmark) is built by make_page_link from the target's page descriptor
// and the view it is shown in: a query to the program itself on a live
// page, to the statistics URL in an e-mailed view. Every value a query
// carries (the profile, the filters, a session) goes through
// encode_query_value, so that no text from a log can add query words. Also
// the descent through single-child items of the row collector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
// words appended to the query, already encoded (may be empty). anchor: a
// fragment name, or empty. forced: a link even where the target would be
// redirected to the overview (a field that drills no further) or cut off
// by page_hits_link_cutoff. Pages that are not live link only from an
// e-mailed view with a statistics URL and in the static export, whose
// targets are files (static_link_target); sets zoom_limit_reached when the
// field's bottom level is reached.
page_link make_page_link(thread_struct* ctx, page_descriptor* to, int32_t view, const sstring& extra_words,
                         const sstring& anchor, bool forced);
// The link to the first shown single-subview view that shows field; without
// one, the label alone.
page_link make_field_link(thread_struct* ctx, page_descriptor* to, int32_t field, const sstring& extra_words,
                          bool forced);
// True while the page can carry links: a live request, or an e-mailed
// view with a statistics URL.
bool links_available(thread_struct* ctx);

// A value as one query word: in "%22" quotes, every byte but letters,
// digits and "._~/:*;,-" written so that it survives the query's %XX
// decoding and the two of option text ("%" becomes "%252525", a double
// quote "%252522", "+" "%25252B").
sstring encode_query_value(const sstring& value);

// Appends text with every byte that plain refuses as "%XX".
void append_percent_encoded(std::string& out, std::string_view text, bool (*plain)(unsigned char));

// A value percent-encoded once (for words the query reads without option
// text: "open", "logout"), in "%22" quotes when quoted.
sstring encode_url_text(const sstring& value, bool quoted);

// "<a href=" the link ">" label "</a>", the label expanded (the target's
// title when empty); nothing when the link has no target.
void write_page_link(thread_struct* ctx, page_descriptor* to, int32_t view, const sstring& extra_words,
                     const char* label);

// Narrows the descriptor's limit on field, level by level, to the only
// sub-item that has hits or bytes, for as long as exactly one has them.
// Never on the date/time field; without forced, only on a field the
// descriptor restricts.
void descend_single_child_items(thread_struct* ctx, page_descriptor* descriptor, int32_t field, bool forced,
                                int32_t depth);
