// The start and the end of a report page, around the report body: the head
// with the scripts the report forms need, or the page frame (a whole page
// that the administrator's page_frame_command prints, into which the report
// goes at its "[[[STATISTICS]]]" marker); the custom header and footer
// texts and files; the InfoBar at the foot with the bookmark, profile,
// update and rebuild, menu and logout links; the closing tags. The view
// output calls them around the report page.
#pragma once

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;

void generate_page_header(thread_struct* ctx);
void generate_info_bar(thread_struct* ctx, page_descriptor* descriptor);
// The script and style blocks of the page's head.
void write_report_page_scripts(thread_struct* ctx);
// Runs page_frame_command (once per run) and keeps the frame's text before
// its head tag, from there to the marker, and after the marker.
void load_page_frame(thread_struct* ctx);
// An administrator's text (a page or subview header or footer): expanded
// when preprocess_headers_and_footers is on, else written byte for byte.
void write_custom_text(thread_struct* ctx, const sstring& text);
