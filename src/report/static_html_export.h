// The static HTML export (generate_html_files): a profile's report pages
// written as files that a browser opens without the program. One page file
// per pair of page descriptor and view, grouped in one folder per date/time
// key, with the pictures, an entry page "index.html" and the bookkeeping
// that lets the next run keep the folders whose totals did not change.
// The links of the pages name files (make_page_link asks
// static_link_target), and every page a link names is queued and written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;

// One page to write: its own copy of the descriptor, the view's index in the
// profile's view list, and the number of links from the first page.
struct static_page {
  std::unique_ptr<page_descriptor> descriptor;
  int32_t view_index = -1;
  int32_t depth = 0;
};

// The state of a running export; the run state points at it while pages are
// written, and the queues are used as stacks.
struct static_export_state {
  // The output folder, with its final "/".
  sstring output_directory;
  std::vector<std::unique_ptr<static_page>> pending_pages;
  std::vector<std::unique_ptr<static_page>> done_pages;
  // The page being written: its record, its 20-character name and depth.
  const static_page* current_page = nullptr;
  sstring page_name;
  int32_t page_depth = 0;
};

// The 20 hexadecimal characters that name the page of descriptor in view:
// the start of the MD5 of its text form, "/" and the view index.
sstring static_page_name(thread_struct* ctx, page_descriptor* descriptor, int32_t view_index);
// The page's file relative to the output folder: date/time key "/" name
// ".html". Empty with the error standing after a failure.
sstring static_page_file(thread_struct* ctx, page_descriptor* descriptor, int32_t view_index);

// For a link of a page being written: the double-quoted target
// "../<key>/<name>.html", queueing the page when it is new; empty when the
// page lies beyond the current subview's maxDepthOffline and is neither
// written nor queued.
sstring static_link_target(thread_struct* ctx, page_descriptor* to, int32_t view_index);

// The whole action, with the database open and the profile's options set
// up. The output folder is generate_html_to_directory, or "Offline/<profile>"
// in the data folder when that is empty. From the web only the
// administrator may run it, and never into a path with a ".." part.
void generate_html_files(thread_struct* ctx);
