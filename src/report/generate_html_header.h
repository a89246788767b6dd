// The start and the end of a report page, around the report body: the head
// with the scripts the report forms need and the body tag, then the closing
// tags. This build writes the program's own head and foot; the page frame
// command, the custom header and footer texts and the information bar come
// with the links between report pages.
#pragma once

struct thread_struct;
struct page_descriptor;

void generate_page_header(thread_struct* ctx);
void generate_info_bar(thread_struct* ctx, page_descriptor* descriptor);
// The script and style blocks of the page's head.
void write_report_page_scripts(thread_struct* ctx);
