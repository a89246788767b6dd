// The two path reports of visitor sessions. Paths through the site: a tree
// from the entry pages down, one level per call, each node with the number
// and share of sessions and an arrow that expands or collapses it (the
// query words "addtoesp:" and "removefromesp:" edit expanded_session_paths).
// Paths through a page: the pages visited just before and just after one
// page. The report engine reaches both through its page hooks and writes
// the more/fewer-rows links from the row counters they leave.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;

// One level of the tree under the node path (page items from the entry
// page down; empty for the top), and the expanded nodes below it.
void generate_session_paths(thread_struct* ctx, page_descriptor* descriptor, std::vector<uint32_t>& path);
// The whole tree.
void generate_session_paths(thread_struct* ctx, page_descriptor* descriptor);
void generate_session_page_paths(thread_struct* ctx, page_descriptor* descriptor);

// The key of the node below path at page: ";", each path item and "-",
// page, ";". Closed by ";" on both sides, so that a key never matches
// inside another in expanded_session_paths.
sstring session_path_key(const std::vector<uint32_t>& path, uint32_t page);

// The cells of the tree's table rows. connector draws the line down the
// left; short_line ends it halfway (the first row of a level).
void write_path_spacer_cells(thread_struct* ctx, bool connector, bool short_line);
void begin_path_row(thread_struct* ctx, bool connector, bool short_line);
void begin_path_cell(thread_struct* ctx, bool last, int32_t colspan);
void end_path_cell(thread_struct* ctx);
void end_path_row(thread_struct* ctx, bool spacer);
