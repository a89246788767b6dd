// Session hits: every counted page view of a build that tracks sessions
// leaves a record (time, visitor, page), collected per context and appended
// in batches, as stored gzip members, to the database's "RawSessionData"
// files, one file per date/time item. Adding hits marks them; consolidation
// forces the last flush; session reports, expiry and conversion read the
// files back.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
class log_entry;

// One session hit. key names the file (the date/time item at the first
// level the field's super-items report); 0 marks a record already written.
struct session_record {
  uint32_t key = 0;
  uint32_t date_time = 0;  // epoch seconds
  uint32_t visitor = 0;    // visitor id item, 0 without that field
  uint32_t page = 0;       // page item, 0 without a page field
};

// Bytes of one record in a file: date/time, visitor, page, each 32 bits
// little-endian.
constexpr uint32_t session_record_bytes = 12;
// A flush that is not forced waits for more than this many records.
constexpr size_t session_records_batch = 500;

// The entry's record, queued, when the database has both a date/time and a
// visitor id field (else nothing). page is the entry's page value and
// page_item its item in the page field (0 without a page field).
void mark_session_hit(thread_struct* ctx, log_entry* entry, const char* page, uint32_t page_item, uint32_t visitor);
// Appends one record to ctx's pending records, then flushes unforced.
void queue_session_record(thread_struct* ctx, uint32_t date_time, uint32_t visitor, uint32_t page, uint32_t key);
// The same for the session hit of a page value (mark_session_hit's record,
// its key found): with the debug letter "d" its console line too.
void queue_session_hit(thread_struct* ctx, uint32_t date_time, uint32_t visitor, const char* page, uint32_t page_item,
                       uint32_t key);
// Appends the pending records to their files, one gzip member per file and
// flush; unless forced, only when more than 500 are pending. A file that
// cannot be written gives "{ERROR_WRITE_FILE_MSG}" (its path, the cause); the
// records not yet written stay pending.
void flush_session_records(thread_struct* ctx, bool force);
// ctx's records not yet written.
std::vector<session_record>& pending_session_records(thread_struct* ctx);

// "RawSessionData/" in the database folder, and the file of a key.
sstring session_data_directory(thread_struct* ctx);
sstring session_file_path(thread_struct* ctx, uint32_t key);

// The records of one file, in order (key left 0). A file that ends inside a
// gzip member or a record (a write that never finished) gives the whole
// records before that point; a file that is not gzip data, or damaged
// data, gives "{ERROR_DATABASE_CORRUPT}" (PARAM1 the path).
void read_session_file(thread_struct* ctx, const sstring& path, std::vector<session_record>& records);

// ---- The journal of a build's appends.
//
// A build appends session records long before it commits its counts, so the
// sizes the files had before the build's first append to each are kept in
// "session_journal" in the database folder (written and synced before the
// append). A build that ends commits by removing the journal; the next build
// finds the journal of one that did not and cuts the files back.

sstring session_journal_path(thread_struct* ctx);
// Cuts every journaled file back to its size before (removing files that
// did not exist), then removes the journal; also forgets this build's
// journaled sizes. Nothing without a journal.
void roll_back_session_appends(thread_struct* ctx);
// The build's appends stand: removes the journal (synced).
void commit_session_appends(thread_struct* ctx);
