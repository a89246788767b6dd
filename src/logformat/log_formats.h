// The log format catalog: the description files in "LogFormats" of the data
// directory (the compiled-in ones written there when missing), one entry per
// file with its compiled detection expression, and the two uses that the log
// reader and the setup interview make of it through select_log_format:
// detecting the formats of a log's first lines, and loading one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
struct log_format_detection_expression;
class syslog_tag_expression;

// One description file of the catalog. A copy shares the compiled
// expression, which is released (under regex_lock) with its last holder.
struct log_format_description {
  // The description's log_file_format, or the language text
  // LOG_FILE_FORMAT_<label> when the language defines one.
  sstring label;
  sstring file_name;  // full path
  // The program's own copy of a built-in description that could not be
  // written into "LogFormats": read in place of the file. Null otherwise.
  std::shared_ptr<const sstring> own_text;
  sstring log_data_type;
  std::shared_ptr<log_format_detection_expression> autodetect_regexp;
  // How many leading lines (numbered from 0, this one included) detection
  // tests against the expression.
  int32_t autodetect_lines = 0;
  // A format read behind a syslog header: where its lines' messages begin
  // (their tag) and the programs that share its log, as its options
  // log_format_syslog_tag_regular_expression and log_format_syslog_
  // neighbours_regular_expression name them; null when it names none.
  std::shared_ptr<const syslog_tag_expression> syslog_tag;
  std::shared_ptr<const syslog_tag_expression> syslog_neighbours;
  // The label holds "(Generic)": a format for any log of its kind.
  bool generic = false;
  // In a detection list: how many lines of the sample it matched, whether
  // the line that added it was a header line, its place in the order
  // found, and how many lines of the sample its tag and neighbours were
  // tried on.
  int32_t matched_lines = 0;
  bool detected_on_header = false;
  int32_t found_position = 0;
  int32_t tags_tried = 0;
};

// What detection noted of one line of the sample.
struct detected_line {
  // The text behind its syslog header; none without one.
  bool syslog = false;
  std::string message;
  // A format that is not generic matched it; a generic one matched it;
  // the tag or the neighbours of a format found make it that format's log.
  bool specific = false;
  bool generic = false;
  bool claimed = false;
};

// The catalog (in directory listing order) and the detection lists (ranked,
// as detect_log_format_line says) of a run state.
struct log_format_list {
  std::vector<std::unique_ptr<log_format_description>> entries;
  // Of detected_log_formats only: the sample's lines by number, the
  // generic formats that pruning took out (with their counts, for when a
  // later line finds them again), and whether the generic formats found on
  // data lines go first.
  std::vector<detected_line> lines;
  std::vector<std::unique_ptr<log_format_description>> set_aside;
  bool generic_first = true;
  // Of the catalog: what install_log_formats said it could not write.
  sstring install_notice;
};

// Installation of the compiled-in descriptions (data/log_formats/): creates
// "LogFormats" when missing, sets the shared snippets (data/
// log_format_snippets.txt and the family texts of data/log_format_families/,
// each a file of "@@ NAME" snippets) as language variables
// and writes every built-in description whose file is missing. An existing
// file is not overwritten, unless it is byte for byte a copy that an
// earlier version wrote of a description mended since (its digest is in
// data/log_format_replaced_copies.txt): an edited copy survives an upgrade,
// an untouched one gets the mend. (Earlier versions wrote a "[word]" of a
// description by the road; the digests are of their copies with the help
// links' program name left out.) A copy that its mended text cannot replace
// stays in use; a missing description that cannot be written is read from
// the program's own copy. Either way the notice names each with the cause
// ("{WARNING_LOG_FORMAT_COPIES_KEPT}", "{WARNING_LOG_FORMAT_OWN_COPIES_USED}"),
// and the console shows it once per process.
struct log_format_installation {
  sstring notice;  // empty when every write succeeded
  // The own copies of the descriptions that could not be written, by file name.
  std::vector<std::pair<std::string, std::shared_ptr<const sstring>>> unwritten;
};
log_format_installation install_log_formats(thread_struct* ctx);
log_format_installation write_builtin_log_formats(thread_struct* ctx);
// A description's text as it is written: a template given as lines without
// their line ends, ending in a null pointer, expanded (and %XX-decoded) with
// its square brackets as written, each line with its own line end, the same
// on every road. Leading lines "@@ NAME text" are
// parameters: while the rest is expanded, {NAME} stands for the text. A
// variant description of a family is its parameters and a reference to the
// family text (a snippet of data/log_format_families/).
sstring expand_log_format_lines(thread_struct* ctx, const char* const* lines);
// The data directory's "LogFormats/".
sstring log_formats_directory();

// Builds the run's catalog: installs the built-in descriptions, then reads
// every file of "LogFormats" (but subdirectories and names ending in "~",
// ".bak" or ".BAK"), and the own copy of each description that could not be
// written there, as option text of the catalog scan (kind 3) and makes an
// entry of it. Each file starts from a detection line count of 10 and no
// detection expression. Sets ctx->max_autodetect_lines. On an error the
// catalog is dropped, so that the next use builds it again and reports it.
// The caller restores the configuration afterwards.
void build_log_format_catalog(thread_struct* ctx);

// The order of the format boxes and the list: the labels compared with A-Z
// lowered, as unsigned bytes.
bool log_format_label_less(const log_format_description& a, const log_format_description& b);
// Whether the line matches the format's detection expression.
bool log_format_matches_line(thread_struct* ctx, const log_format_description& format, const char* line);

// The detection pass of select_log_format over the catalog for one line:
// each entry whose line count admits ctx->autodetect_line_number and whose
// expression matches is added (once per label) to detected_syslog_formats
// when its data type is "syslog", else to detected_log_formats, or counts
// one more matched line there. Then both lists are ranked. A header line
// (a "#" directive, or a line that describes the log's layout, such as
// "format=" or "#Fields:") names the log once however long the log is, so
// a format that one found keeps its place in the order found; the formats
// found on data lines between two such stand by the share of the lines
// each tested that it matched (descriptions test more or fewer lines; the
// share counts one line more matched and one not, so that a few lines tell
// less than many), and in the order found when the shares are equal. A
// format that a data line adds goes before the header line formats of its
// data type: a W3C log's "#Software:" line names the server, its data
// lines the service of it (web, FTP, SMTP) that wrote the log.
// A format read behind a syslog header that names its tag matches only a
// line whose message begins with it. The generic formats found on data
// lines (a syslog file's every message) go first when the log is mostly
// other programs' than those of the specific formats found: over the lines
// that the best specific format tests, lines that no specific format
// matched, nor begin with the tag or a neighbour's tag of one found, are
// at least twice as many as those that did. Otherwise they go after the
// specific formats.
void detect_log_format_line(thread_struct* ctx, const char* line);
// While detected_log_formats holds a format that is not generic, the
// generic ones (labels containing "(Generic)") are taken out of it, but
// for those found on data lines that rank first.
void prune_generic_log_formats(thread_struct* ctx);
// The catalog entry of that label (first in catalog order), or null.
const log_format_description* find_catalog_format(thread_struct* ctx, const sstring& label);
// Executes the entry's description file (or own copy) on top of the configuration: kind 4
// for a "syslog_required" format (its sections add to the syslog format's),
// else kind 5 (its sections replace the profile's).
void execute_log_format_description(thread_struct* ctx, const log_format_description& format);

// The two entries the rest of the program calls.
// Precondition: the detection lists exist (start_log_format_detection).
void autodetect_log_format_line(thread_struct* ctx, const char* line);
// Loads the format named by log_file_format; its option values stay in the
// option table (the caller copies them into the configuration record).
// An unknown label raises "Unknown log file format: " and the label in
// double quotes, leaving the configuration as it was.
void load_log_format(thread_struct* ctx);

// For the samplers of a log (setup interview, log reader): new empty
// detection lists, line number 0.
void start_log_format_detection(thread_struct* ctx);
// One line of the sample: hands it to detection while detected_log_formats
// exists, then advances the line number. False once the sample is complete
// (the line numbered max_autodetect_lines + 1 has been handed over), so the
// caller stops reading.
bool autodetect_sample_line(thread_struct* ctx, const char* line);
