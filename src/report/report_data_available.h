// What a report can show under its page's filters, said truly: its
// figures, that it is simply empty, that the filters select nothing the
// database holds, or why the database cannot count them. Hits are counted
// per cross-reference group, so a table (or the Overview's totals) can be
// counted only when one group holds its field together with every field
// the filters limit; the visitor id field is in no group, as visitors are
// kept as lists per entry, so a filter on it can narrow the session
// reports only. The table writers, the
// Overview, the view sidebar and the session reports ask here and write the
// note in place of the figures. The administrator's form on the
// cross-reference note comes back through the form dispatcher to
// verify_report_data_available, which adds the missing cross-references to
// the saved profile and rebuilds the database.
#pragma once

#include <cstdint>
#include <vector>

struct thread_struct;
struct page_descriptor;

enum class report_answer {
  countable,
  // A limit selects no item the database holds: a pattern that matched
  // nothing, or a text that no entry had. There is no data.
  nothing_selected,
  // No cross-reference group holds the field with every limited field; a
  // rebuild with them cross-referenced can count it.
  not_cross_referenced,
  // The visitor id field is limited; nothing can count hits per visitor.
  not_per_visitor,
};

// A restricting limit of the descriptor selects no item the database holds.
bool selects_nothing(thread_struct* ctx, page_descriptor* descriptor);

// What a table of field can show, or with field -1 the totals of the page.
report_answer report_answer_for(thread_struct* ctx, page_descriptor* descriptor, int32_t field);

// Some limit of the descriptor restricts its field: the page has filters.
bool any_field_restricted(thread_struct* ctx, page_descriptor* descriptor);

// A report that can be counted and has nothing to show: whether the
// page's filters select nothing (a limit selects no item the database
// holds, or the limits together select no entry; nothing_selected), or it
// is simply empty (countable), as is one of a view or subview with a
// filter of its own: an empty table is an answer, which an export writes.
report_answer empty_report_answer(thread_struct* ctx, page_descriptor* descriptor);

// The note of such a report in place of its figures, and its answer: the
// no-data note, which names the filters only where the page has some, or
// for filters that select nothing that note as the export's error.
report_answer write_empty_report_note(thread_struct* ctx, page_descriptor* descriptor);

// The note in place of figures that are not countable: the no-data note,
// or the reason with its title; for the cross-reference reason and an
// administrator on a live page (security_mode not browse_only) also the
// fields concerned and the form that makes the data available.
void write_report_answer_note(thread_struct* ctx, page_descriptor* descriptor, int32_t field, report_answer state);

// The note of a session report under filters that its sessions cannot
// follow (fields, from fields_not_narrowing_sessions), in a view whose
// filter bar lists them.
void write_sessions_not_narrowed_note(thread_struct* ctx, const std::vector<int32_t>& fields);

// A session report of a session view, whose bar leaves out the filters its
// sessions cannot follow (fields): kept for the export's word on the
// console, which has no bar to show it on.
void remember_session_filters_left_out(thread_struct* ctx, const std::vector<int32_t>& fields);

// The first note of the page that stands in place of figures, kept for a
// command line export, which has no page to show it on: raised as its
// error. False when the page had none.
bool raise_report_answer_note(thread_struct* ctx);

// For the administrator's ticked form only: the saved profile of
// config_name gets every field pair of the form cross-referenced (pairs
// naming no database field are ignored), and the run turns into a rebuild
// of the database (database_being_created set, configuration_mode
// create_database). Anyone else's request changes nothing.
void verify_report_data_available(thread_struct* ctx);
