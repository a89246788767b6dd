// Buffer files, consolidation and the end of a build. A build thread's buffer
// segment appends its counts as batches to a buffer file in the group's hits
// directory (flush_buffer, called by adding hits and by the final flush);
// consolidation merges a segment's completed buffer files into its segment
// file (consolidate, driven by the database writer's steps). A consolidation
// leaves a marker beside the segment while it deletes merged buffer files, so
// that a run stopped in between never merges them twice. The build driver
// calls begin_database_build, adds its entries (hits.h) and ends with
// finish_database_build; the writer also writes the database's indices.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"

struct globals_struct;
struct thread_struct;

// A buffer file of a segment: hits_directory + "/db" + segment + "_buf" and
// "_thrd" + the thread number in a threaded build, "_cmplt" otherwise. A
// flush of a "_thrd" file renames it to its name + "_cmplt_" + a number.
sstring buffer_file_path(const sstring& hits_directory, int32_t segment, bool threaded, uint32_t thread_number);

// The segment file path + "_merging": the generation the segment file gets
// and the buffer files (name and merged size) it takes in.
sstring consolidation_marker_path(const sstring& segment_path);

// When the segment file carries the generation its marker names, the
// consolidation was written: the listed buffer files left are deleted, then
// the marker. A marker of a consolidation that did not write its segment is
// removed with discard_stale (only the consolidating thread may). consumed
// receives the paths of the listed buffer files that are gone.
void finish_interrupted_consolidation(thread_struct* ctx, const sstring& segment_path, int32_t segment,
                                      bool discard_stale, std::vector<sstring>* consumed);

// Test stop points inside consolidate: after the merge with the marker
// written, after the segment file is written, after each deleted buffer file.
// A hook that returns true stops consolidate there with an error, leaving the
// files as a killed process would.
enum class consolidation_stop_point { merged, segment_written, buffer_file_deleted };
using consolidation_stop_hook = bool (*)(consolidation_stop_point point);
void set_consolidation_stop_hook(consolidation_stop_hook hook);

// ---- A build's writing.
//
// Durability: a build only appends to buffer files until its final
// consolidation, so a build stopped before then leaves the database as it
// was; the next build deletes its buffer files (their items were never
// written and their log data is read again). Before the first segment file
// is rewritten the database is marked incomplete (a build on the live
// database first keeps its files as they were); the mark goes only when
// everything of the build, the record of data already seen included, is
// written (commit_database_build). A marked database is put back by
// restore_database_before_build; an update of one still marked refuses, so
// that its counts are never added twice, and a create_database run
// rebuilds it.

// The mark: "build_incomplete" in the database folder.
sstring build_incomplete_marker_path(thread_struct* ctx);
bool database_build_incomplete(thread_struct* ctx);

// The start of a build that adds to the open database: an update of a
// database marked incomplete raises "{ERROR_DATABASE_INCOMPLETE}" (PARAM1
// the profile). Otherwise deletes what an unfinished build left in the hits
// directories (buffer files; in a create_database run also consolidation
// markers), resets the writer's state, ctx's modified flag and buffer bytes
// and the counter notice, makes the database segments for the current
// groups, sets the run's add_to_database flag and registers ctx as a build
// context.
void begin_database_build(thread_struct* ctx);
// The end of a build without threads: finish_database_writing (no
// compaction), then write_database_indices. The driver then writes the
// record of data already seen and calls mark_database_build_complete.
void finish_database_build(thread_struct* ctx);
// Removes the incomplete mark (synced); nothing when there is none. Then
// the database's files as they were before the build go.
void mark_database_build_complete(thread_struct* ctx);
// The end of a build whose files are all written, the record of data
// already seen included: the build's files stand from its first step on,
// then its session records, then the mark goes.
void commit_database_build(thread_struct* ctx);
// A build on the live database (an update with safe_updates off) keeps hard
// links to the files it replaces in "before_build" before it marks the
// database. Under the write lock and before the database is opened, this
// puts a marked database back as it was before that build (its new files,
// buffer files and session records gone), or, when the build had written
// everything, finishes its last steps; either way the next update counts
// every line once. True when it put the database back. A mark without
// "before_build" (left by an older version) stays.
bool restore_database_before_build(thread_struct* ctx);

// Adds ctx to the run's build contexts unless it is there; it leaves the
// list when it is destroyed.
void register_build_context(thread_struct* ctx);
// The bytes of the build's buffer files not yet consolidated, whichever
// context wrote them and whether or not it is still there.
double build_buffer_file_bytes(globals_struct* run);

// Writes every build context's buffer segments (ctx's too) to their buffer
// files and drops them; sets the database's buffers_flushed.
void flush_all_buffer_segments(thread_struct* ctx);
// Rebuilds each unclaimed segment's buffer_files and waiting bytes from the
// "_cmplt" files of the hits directories; in the final consolidation only
// the files (the bytes stay 0).
void collect_buffer_files(thread_struct* ctx);
// Perhaps consolidates one segment: during a build only when ctx's buffer
// files pass database_disk_write_buffer_size or database_freshness asks for
// it; in the final consolidation the next unclaimed segment, each exactly
// once. done is set when everything is written. Returns whether it did work.
bool consolidation_step(thread_struct* ctx, bool& done);
// Steps until done, an error, or (between idle steps, which wait up to the
// next look for work) a stop request to ctx.
void consolidate_until_done(thread_struct* ctx);
// When ctx or another build context added counts, or the run creates the
// database: flush everything, then consolidate every segment once (compact
// drops entries whose counters are all 0).
void finish_database_writing(thread_struct* ctx, bool compact);
// Under the sub-items lock and the database lock: every field's items file
// (when changed) and hierarchy file; then "config" and "info". Only when
// counts were added or the run creates the database.
void write_database_indices(thread_struct* ctx);

// The body of a database writer thread, started with start_thread by the
// threaded build, which makes the thread's context (argument), registers
// it, and after a stop request waits for its stopped flag before deleting
// it. Consolidates until done or asked to stop, sleeping between idle
// steps; an error goes to the run's build error message and the build's
// main context. The stopped flag is the thread's last touch of anything.
void database_writer_thread(void* argument);
