// Buffer files and consolidation. A build thread's buffer segment appends its
// counts as batches to a buffer file in the group's hits directory
// (flush_buffer, called by adding hits and by the final flush); consolidation
// merges a segment's completed buffer files into its segment file
// (consolidate, called by the database writer). A consolidation leaves a
// marker beside the segment while it deletes merged buffer files, so that a
// run stopped in between never merges them twice.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"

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
