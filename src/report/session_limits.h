// Which filters of a report page the session reports follow. A build keeps
// each session hit as a visitor, a page and a time, so only the limits of
// the page, date/time and visitor id fields can narrow the sessions, and a
// limit on one item of another field whose text is also a visitor id (the
// host that a web profile takes for its visitor), which narrows them to that
// visitor. The session reports, the filter bar and the page generator ask.
#pragma once

#include <cstdint>
#include <vector>

struct thread_struct;
struct page_descriptor;

// The restricting limits of the descriptor that do not narrow its sessions,
// in field order.
std::vector<int32_t> fields_not_narrowing_sessions(thread_struct* ctx, page_descriptor* descriptor);

// The visitors whose sessions the descriptor keeps: one byte per visitor
// item (item number as index), set for each kept visitor; empty when it
// keeps every visitor.
std::vector<uint8_t> session_visitor_map(thread_struct* ctx, page_descriptor* descriptor);
