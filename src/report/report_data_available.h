// Report data that the database does not hold: a table can be filled only
// when one cross-reference group holds its field together with every field
// the page's filters limit. The table writers and the view sidebar ask
// is_report_data_available; the table writer writes the note in place of
// the table. The administrator's form on the note comes back through the
// form dispatcher to verify_report_data_available, which adds the missing
// cross-references to the saved profile and rebuilds the database.
#pragma once

#include <cstdint>

struct thread_struct;
struct page_descriptor;

bool is_report_data_available(thread_struct* ctx, page_descriptor* descriptor, int32_t field);

// The title and the reader's text; for an administrator on a live page
// (security_mode not browse_only) also the fields concerned and the form
// that makes the data available.
void write_data_not_available_note(thread_struct* ctx, page_descriptor* descriptor, int32_t field);

// For the administrator's ticked form only: the saved profile of
// config_name gets every field pair of the form cross-referenced (pairs
// naming no database field are ignored), and the run turns into a rebuild
// of the database (database_being_created set, configuration_mode
// create_database). Anyone else's request changes nothing.
void verify_report_data_available(thread_struct* ctx);
