// The reading loop of a database build: the log source's data is read block
// by block into one buffer, cut in place into lines, and each line is
// classified: format header lines go to the log format code, date header
// lines set the log's date, comments and sampled-out lines are skipped, and
// every other line is loaded into an entry of the pool and handed to the
// entry stage. Called by read_log.
#pragma once

#include <cstdint>
#include <vector>

struct thread_struct;
class log_source;

// The longest line is this many times log_block_size; a longer one is
// skipped with a warning (verbose letter "l").
constexpr int32_t max_line_blocks = 16;

// Opens the source and handles every line of its data. buffer holds
// log_block_size + 1 bytes and grows for long lines. A source without any
// data gives "{ERROR_NO_DATA_IN_LOG_SOURCE}", unless the run skips data
// already seen or allow_empty_log_source is on. Sets the run's lines and
// bytes counters.
void read_log_data(thread_struct* ctx, log_source* source, std::vector<char>& buffer, bool log_scan, bool update_run);

// A survey before a build whose dates have no year: opens the source, reads
// every line as the build will, and notes in the run state the first date
// of each part of the log (yearless_part_starts), in the year that ends
// the part in time. The source is read to its end and closed.
void survey_yearless_dates(thread_struct* ctx, log_source* source, std::vector<char>& buffer);

// Classifies and handles one NUL-terminated line of length bytes. The first
// line read has the number 2; the saved format line of an update, 0.
// without_nul: the caller knows that the length bytes hold no NUL (the line
// splitter ends a line at its first one).
void process_log_line(thread_struct* ctx, char* line, bool log_scan, int64_t line_number, int32_t length,
                      bool without_nul = false);

// When the compiled global_date_regular_expression matches the line, the
// text of its first group becomes the run's log date; true on a match.
bool match_global_date(thread_struct* ctx, const char* line);
