#include "logformat/log_formats.h"

#include <boost/regex.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/data_files.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/md5.h"
#include "core/template_expander.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "logformat/log_file_format.h"
#include "logformat/syslog_tags.h"

struct log_format_detection_expression {
  regex_tA compiled{};
  bool compiled_ok = false;

  ~log_format_detection_expression() {
    if (!compiled_ok) return;
    thread_lock_guard guard(nullptr, regex_lock());
    regfreeA(&compiled);
  }
};

void log_format_list_deleter::operator()(log_format_list* list) const { delete list; }

namespace {

constexpr std::string_view builtin_prefix = "log_formats/";
constexpr const char* snippet_file = "log_format_snippets.txt";
// Snippet files of description families: the text that several built-in
// descriptions share, with parameters where they differ.
constexpr std::string_view family_prefix = "log_format_families/";
// A line of the snippet file that starts a snippet: the marker and its name.
constexpr std::string_view snippet_marker = "@@ ";
constexpr const char* generic_label_mark = "(Generic)";
// The digests of the copies that earlier versions wrote of descriptions
// mended since: "<file name> <md5 in hex>" lines.
constexpr const char* replaced_copies_file = "log_format_replaced_copies.txt";

// Sets every snippet of one compiled-in snippet file as a language variable.
void set_snippets_of_file(thread_struct* ctx, const data_file& file) {
  std::string name;
  std::string text;
  auto flush = [&]() {
    if (name.empty()) return;
    set_language_variable(ctx, sstring(name), sstring(text));
  };
  for (unsigned long i = 0; i < file.line_count; ++i) {
    std::string_view line = file.lines[i];
    if (line.starts_with(snippet_marker)) {
      flush();
      CHECK_ERROR(ctx);
      name = std::string(line.substr(snippet_marker.size()));
      text.clear();
      continue;
    }
    if (name.empty()) continue;  // the file's own header
    // Lines end inside the snippet; its reference's own line ends the last.
    if (!text.empty()) text += '\n';
    text.append(line);
  }
  flush();
  CHECK_ERROR(ctx);
}

// The shared snippets, then the family texts (data/log_format_families/),
// whose files are written the same way.
void set_log_format_snippets(thread_struct* ctx) {
  const data_file* file = find_data_file(snippet_file);
  if (!file) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  set_snippets_of_file(ctx, *file);
  CHECK_ERROR(ctx);
  for (unsigned long i = 0; i < embedded_data_file_count; ++i) {
    if (!std::string_view(embedded_data_files[i].name).starts_with(family_prefix)) continue;
    set_snippets_of_file(ctx, embedded_data_files[i]);
    CHECK_ERROR(ctx);
  }
}

// The remembered digests by file name.
std::unordered_map<std::string, std::vector<std::string>> replaced_copy_digests() {
  std::unordered_map<std::string, std::vector<std::string>> digests;
  const data_file* file = find_data_file(replaced_copies_file);
  if (!file) return digests;
  for (unsigned long i = 0; i < file->line_count; ++i) {
    std::string_view line = file->lines[i];
    size_t blank = line.find(' ');
    if (line.empty() || line.front() == '#' || blank == std::string_view::npos) continue;
    digests[std::string(line.substr(0, blank))].emplace_back(line.substr(blank + 1));
  }
  return digests;
}

// Whether the file is, byte for byte, a copy an earlier version wrote: an
// administrator's edit makes it differ, and then it stays. Earlier versions
// turned a "[word]" of a description into a help link on the web server,
// whose address begins with the program's own link (its file or CGI script
// name); the digests are of the copies with that part left out, so that
// one digest stands for every name.
bool is_earlier_copy(thread_struct* ctx, const sstring& path, const std::vector<std::string>& digests) {
  sstring text;
  read_file_text(ctx, path, text);
  if (has_error(ctx)) {
    clear_error_state(ctx);
    return false;
  }
  std::string_view copy = text.view();
  std::string canonical;
  size_t link = copy.find(documentation_link_start);
  if (link != std::string_view::npos) {
    canonical = copy;
    for (; link != std::string::npos; link = canonical.find(documentation_link_start, link + 1)) {
      size_t program = link + documentation_link_start.size();
      size_t end = canonical.find('"', program);
      size_t topic = canonical.rfind("?ho+", end);
      if (end == std::string::npos || topic == std::string::npos || topic < program) continue;
      canonical.erase(program, topic - program);
    }
    copy = canonical;
  }
  std::string digest = md5_hex(copy.data(), copy.size()).str();
  return std::find(digests.begin(), digests.end(), digest) != digests.end();
}

bool is_backup_name(std::string_view name) {
  return name.ends_with("~") || name.ends_with(".bak") || name.ends_with(".BAK");
}

log_format_list* new_list() { return new log_format_list; }

// How many lines of the sample the format tested: its line count admits
// the lines numbered 0 to the count.
int64_t tested_lines(const log_format_description& format, int32_t line_number) {
  return std::min(format.autodetect_lines, line_number) + 1;
}

bool generic_on_data_lines(const log_format_description& format) {
  return format.generic && !format.detected_on_header;
}

// Whether the lines that the best specific format tested are mostly other
// programs' than those the specific formats read: at least twice as many
// lines that none of them matched, nor claimed by the tag or the
// neighbours of one, as lines that did.
bool other_programs_lines_prevail(const log_format_list& list, const log_format_description& best,
                                  int32_t line_number) {
  size_t last = static_cast<size_t>(std::min(best.autodetect_lines, line_number));
  int64_t claimed = 0;
  int64_t others = 0;
  for (size_t number = 0; number < list.lines.size() && number <= last; ++number) {
    const detected_line& line = list.lines[number];
    if (line.specific || line.claimed) {
      ++claimed;
    } else if (line.generic) {
      ++others;
    }
  }
  return others >= 2 * claimed;
}

// A format's tag and neighbours claim the lines of the sample that begin
// with them, those noted before it was found too; each line is tried once.
void claim_lines_of_found_formats(thread_struct* ctx, log_format_list& list) {
  for (const auto& format : list.entries) {
    if (format->generic || (!format->syslog_tag && !format->syslog_neighbours)) continue;
    for (; static_cast<size_t>(format->tags_tried) < list.lines.size(); ++format->tags_tried) {
      detected_line& line = list.lines[static_cast<size_t>(format->tags_tried)];
      if (!line.syslog || line.claimed) continue;
      for (const auto* expression : {format->syslog_tag.get(), format->syslog_neighbours.get()}) {
        if (!expression || line.claimed) continue;
        line.claimed = expression->matches_message(ctx, line.message.c_str());
        CHECK_ERROR(ctx);
      }
    }
  }
}

// The order found, then each run of formats found on data lines between
// two header line formats by the share of the lines each tested that it
// matched; the generic formats of data lines first or last in their run,
// as other_programs_lines_prevail decides.
void rank_detected_formats(log_format_list& list, int32_t line_number) {
  auto& entries = list.entries;
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a->found_position < b->found_position; });
  // Descriptions test more or fewer lines: a count of lines matched would
  // favour the one that reads furthest. The share counts one line more
  // matched and one not, so that all of eleven lines tell less than all
  // but one of five hundred.
  auto larger_share = [&](const auto& a, const auto& b) {
    return (a->matched_lines + 1) * (tested_lines(*b, line_number) + 2) >
           (b->matched_lines + 1) * (tested_lines(*a, line_number) + 2);
  };
  auto header_format = [](const auto& format) { return format->detected_on_header; };
  for (auto run = entries.begin(); run != entries.end();) {
    auto end = std::find_if(run, entries.end(), header_format);
    std::stable_sort(run, end, larger_share);
    run = end == entries.end() ? end : end + 1;
  }
  if (std::none_of(entries.begin(), entries.end(), [](const auto& format) { return generic_on_data_lines(*format); })) {
    return;
  }
  auto best = std::find_if(entries.begin(), entries.end(),
                           [](const auto& format) { return !format->generic && !format->detected_on_header; });
  list.generic_first = best == entries.end() || other_programs_lines_prevail(list, **best, line_number);
  for (auto run = entries.begin(); run != entries.end();) {
    auto end = std::find_if(run, entries.end(), header_format);
    std::stable_partition(run, end, [&](const auto& format) {
      return generic_on_data_lines(*format) == list.generic_first;
    });
    run = end == entries.end() ? end : end + 1;
  }
}

// Reads one description file, or the program's own copy of one that could
// not be written there, and appends its entry to the catalog.
void add_catalog_entry(thread_struct* ctx, const sstring& path, const std::shared_ptr<const sstring>& own_text) {
  // Each description starts from the default line count and no expressions:
  // a file that sets none must not take its neighbour's.
  execute_config_text_c(ctx,
                        "log_format_autodetect_lines 10 log_format_autodetect_regular_expression \"\" "
                        "log_format_syslog_tag_regular_expression \"\" "
                        "log_format_syslog_neighbours_regular_expression \"\"",
                        "(internal config resetting log format detection)", source_internal);
  CHECK_ERROR(ctx);
  sstring text;
  if (own_text) {
    text = *own_text;
  } else {
    read_file_text(ctx, path, text);
    CHECK_ERROR(ctx);
  }
  execute_config_text(ctx, text, path.c_str(), source_format_detection);
  CHECK_ERROR(ctx);
  // Only these values are read here: copying every option into the
  // configuration record for each of some five hundred files would cost
  // more than all the rest of the build. The caller restores the record.
  sstring label = get_option_string(ctx, "log_file_format", 0);
  CHECK_ERROR(ctx);
  sstring data_type = get_option_string(ctx, "log_data_type", 0);
  CHECK_ERROR(ctx);
  sstring expression = get_option_string(ctx, "log_format_autodetect_regular_expression", 0);
  CHECK_ERROR(ctx);
  int32_t lines = get_option_int(ctx, "log_format_autodetect_lines", 0);
  CHECK_ERROR(ctx);
  sstring tag = get_option_string(ctx, "log_format_syslog_tag_regular_expression", 0);
  CHECK_ERROR(ctx);
  sstring neighbours = get_option_string(ctx, "log_format_syslog_neighbours_regular_expression", 0);
  CHECK_ERROR(ctx);

  auto entry = std::make_unique<log_format_description>();
  entry->file_name = path;
  entry->own_text = own_text;
  entry->label = label;
  sstring translated_name = "LOG_FILE_FORMAT_" + entry->label;
  bool translated = language_variable_defined(ctx, translated_name);
  CHECK_ERROR(ctx);
  if (translated) {
    entry->label = get_language_text(ctx, translated_name);
    CHECK_ERROR(ctx);
  }
  entry->log_data_type = data_type;
  entry->autodetect_lines = lines;
  entry->generic = entry->label.includes(generic_label_mark);
  ctx->max_autodetect_lines = std::max(ctx->max_autodetect_lines, entry->autodetect_lines);

  if (expression.empty()) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_NO_AUTODETECT_FORMAT_FOUND}");
    return;
  }
  auto compiled = std::make_unique<log_format_detection_expression>();
  int result;
  {
    thread_lock_guard guard(ctx, regex_lock());
    // Ranges by byte value: the program runs in the C locale, where that is
    // what collation gives too, without its cost at every range.
    result = regcompA(&compiled->compiled, expression.c_str(), REG_EXTENDED | REG_NOCOLLATE);
  }
  compiled->compiled_ok = result == 0;
  if (result != 0) {
    set_language_variable(ctx, "PARAM1", expression);
    RAISE_ERROR(ctx, "{ERROR_COMPILING_REGEXP}");
    return;
  }
  entry->autodetect_regexp = std::shared_ptr<log_format_detection_expression>(compiled.release());
  for (auto [text, expression] :
       {std::pair{&tag, &entry->syslog_tag}, std::pair{&neighbours, &entry->syslog_neighbours}}) {
    if (text->empty()) continue;
    auto compiled_tag = std::make_shared<syslog_tag_expression>();
    compiled_tag->compile(ctx, *text);
    CHECK_ERROR(ctx);
    *expression = compiled_tag;
  }
  ctx->run_state->log_format_catalog->entries.push_back(std::move(entry));
}

}  // namespace

sstring log_formats_directory() { return info_directory_file("LogFormats/"); }

namespace {

// Writes the text as the file of that name in "LogFormats": a replaced copy
// is written beside it (hidden from the catalog) and renamed over it, so
// that a failure leaves the old one whole. 0, or the errno of the failure.
int write_log_format_file(const char* file_name, const char* text, bool replace) {
  sstring path = log_formats_directory() + file_name;
  sstring written_path = replace ? log_formats_directory() + "." + file_name + ".new" : path;
  std::FILE* file = std::fopen(written_path.c_str(), "w");
  if (!file) return errno;
  size_t length = std::char_traits<char>::length(text);
  int error = std::fwrite(text, 1, length, file) == length ? 0 : errno ? errno : EIO;
  if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
  if (error == 0 && replace && std::rename(written_path.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0 && replace) std::remove(written_path.c_str());
  return error;
}

// What the installation could not write ("<file name> (<cause>)", comma-
// separated), said in the message of that key once per process on the
// console, and kept for the format pages.
sstring installation_notice(thread_struct* ctx, const char* message, const std::string& files) {
  set_error_parameters(ctx, {log_formats_directory(), sstring(files)});
  const char* text = expand_and_decode_text(ctx, message);
  CHECK_ERROR_RETURN(ctx, sstring());
  static std::mutex said_lock;
  static std::set<std::string> said;
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(said_lock);
    first = said.insert(text).second;
  }
  if (first) console_print(ctx, console_errors, std::string(text) + "\n");
  return sstring(text);
}

}  // namespace

// Parameters are language variables while the rest is expanded, gone
// afterwards, so that a family text never takes a value meant for another
// description.
sstring expand_log_format_lines(thread_struct* ctx, const char* const* lines) {
  std::vector<sstring> parameters;
  const char* const* line = lines;
  for (; *line && std::string_view(*line).starts_with(snippet_marker); ++line) {
    std::string_view parameter = std::string_view(*line).substr(snippet_marker.size());
    size_t blank = parameter.find(' ');
    sstring name(parameter.substr(0, blank));
    sstring value(blank == std::string_view::npos ? std::string_view() : parameter.substr(blank + 1));
    parameters.push_back(name);
    set_language_variable(ctx, name, value);
    if (has_error(ctx)) break;
  }
  sstring expanded;
  if (!has_error(ctx)) {
    std::string text;
    for (; *line; ++line) {
      text += *line;
      text += '\n';
    }
    expanded = expand_and_decode_text_keeping_brackets(ctx, text.c_str());
  }
  for (const sstring& name : parameters) unset_local_language_variable(ctx, name);
  CHECK_ERROR_RETURN(ctx, sstring());
  return expanded;
}

log_format_installation write_builtin_log_formats(thread_struct* ctx) {
  // Every run that builds the catalog comes here: one listing of the folder
  // tells which files are there, instead of a look-up per description, and
  // the snippets are set only when a description is to be written. A link
  // whose target is gone counts as absent, so that writing it is tried and
  // its failure reported.
  std::unordered_set<std::string> present;
  std::error_code failure;
  std::filesystem::directory_iterator listing(log_formats_directory().str(), failure);
  for (; !failure && listing != std::filesystem::directory_iterator(); listing.increment(failure)) {
    std::error_code type_failure;
    if (listing->exists(type_failure)) present.insert(listing->path().filename().string());
  }
  // A copy that an earlier version wrote of a description mended since is
  // replaced, so that the mend reaches an existing data directory. Where
  // that cannot be written (a folder another account owns) the copy there
  // still serves; a description that cannot be written at all is read from
  // the program's own copy. The notice says which and why.
  auto replaced = replaced_copy_digests();
  bool snippets_set = false;
  log_format_installation installation;
  std::string kept_copies;
  std::string own_copies;
  for (unsigned long i = 0; i < embedded_data_file_count; ++i) {
    const data_file& file = embedded_data_files[i];
    std::string_view name = file.name;
    if (!name.starts_with(builtin_prefix)) continue;
    std::string file_name(name.substr(builtin_prefix.size()));
    bool replace = false;
    if (present.contains(file_name)) {
      auto digests = replaced.find(file_name);
      if (digests == replaced.end()) continue;
      replace = is_earlier_copy(ctx, log_formats_directory() + file_name.c_str(), digests->second);
      if (!replace) continue;
    }
    if (!snippets_set) {
      set_log_format_snippets(ctx);
      CHECK_ERROR_RETURN(ctx, log_format_installation());
      snippets_set = true;
    }
    sstring expanded = expand_log_format_lines(ctx, file.lines);
    CHECK_ERROR_RETURN(ctx, log_format_installation());
    int error = write_log_format_file(file_name.c_str(), expanded.c_str(), replace);
    if (error == 0) continue;
    std::string& failed = replace ? kept_copies : own_copies;
    if (!failed.empty()) failed += ", ";
    failed += file_name + " (" + std::strerror(error) + ")";
    if (!replace) installation.unwritten.emplace_back(file_name, std::make_shared<const sstring>(expanded));
  }
  for (auto [files, message] : {std::pair{&kept_copies, "{WARNING_LOG_FORMAT_COPIES_KEPT}"},
                                std::pair{&own_copies, "{WARNING_LOG_FORMAT_OWN_COPIES_USED}"}}) {
    if (files->empty()) continue;
    sstring notice = installation_notice(ctx, message, *files);
    CHECK_ERROR_RETURN(ctx, log_format_installation());
    if (!installation.notice.empty()) installation.notice += " ";
    installation.notice += notice;
  }
  return installation;
}

log_format_installation install_log_formats(thread_struct* ctx) {
  sstring directory = log_formats_directory();
  if (!is_directory(directory)) {
    make_directory(ctx, directory, true, ctx->config->configuration_directory_permissions);
    CHECK_ERROR_RETURN(ctx, log_format_installation());
  }
  log_format_installation installation = write_builtin_log_formats(ctx);
  CHECK_ERROR_RETURN(ctx, log_format_installation());
  return installation;
}

void build_log_format_catalog(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  log_format_installation installation = install_log_formats(ctx);
  CHECK_ERROR(ctx);
  run->log_format_catalog.reset(new_list());
  run->log_format_catalog->install_notice = installation.notice;
  ctx->max_autodetect_lines = 0;
  sstring directory = log_formats_directory();
  // The files in the order of their names, without hidden ones; the
  // listing's own record of each entry's type spares a look-up per file.
  // A description that could not be written is read from the program's own
  // copy, whatever stands under its name (a link to nowhere).
  std::map<std::string, std::shared_ptr<const sstring>> files(installation.unwritten.begin(),
                                                              installation.unwritten.end());
  std::error_code failure;
  std::filesystem::directory_iterator listing(directory.str(), failure);
  for (; !failure && listing != std::filesystem::directory_iterator(); listing.increment(failure)) {
    std::string name = listing->path().filename().string();
    std::error_code type_failure;
    if (name.starts_with(".") || listing->is_directory(type_failure) || is_backup_name(name)) continue;
    files.emplace(name, nullptr);
  }
  if (failure) {
    run->log_format_catalog.reset();
    set_literal_language_variable(ctx, "PARAM1", directory);
    RAISE_ERROR(ctx, "{ERROR_READ_DIR_CONTENTS}");
    return;
  }
  for (const auto& [name, own_text] : files) {
    add_catalog_entry(ctx, directory + name.c_str(), own_text);
    if (has_error(ctx)) {
      run->log_format_catalog.reset();
      append_error_trace(ctx, __FILE__, __LINE__);
      return;
    }
  }
}

bool log_format_label_less(const log_format_description& a, const log_format_description& b) {
  auto lowered = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  std::string_view x = a.label.view();
  std::string_view y = b.label.view();
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [&](char p, char q) {
    return lowered(static_cast<unsigned char>(p)) < lowered(static_cast<unsigned char>(q));
  });
}

bool log_format_matches_line(thread_struct* ctx, const log_format_description& format, const char* line) {
  if (!format.autodetect_regexp) return false;
  thread_lock_guard guard(ctx, regex_lock());
  return regexecA(&format.autodetect_regexp->compiled, line, 0, nullptr, 0) == 0;
}

namespace {

// The record of the line under test in the list of the non-syslog formats;
// message is the text behind its syslog header, or null.
detected_line* note_sample_line(thread_struct* ctx, log_format_list& list, const char* message) {
  int32_t number = ctx->autodetect_line_number;
  if (number < 0) return nullptr;
  if (list.lines.size() <= static_cast<size_t>(number)) list.lines.resize(static_cast<size_t>(number) + 1);
  detected_line& noted = list.lines[static_cast<size_t>(number)];
  noted.syslog = message != nullptr;
  noted.message = message ? message : "";
  return &noted;
}

}  // namespace

void detect_log_format_line(thread_struct* ctx, const char* line) {
  globals_struct* run = ctx->run_state;
  if (!run->log_format_catalog) return;
  bool header = line[0] == '#' || log_format_header_kind(line, false);
  const char* message = syslog_message(line, std::char_traits<char>::length(line));
  detected_line* noted = nullptr;
  if (run->detected_log_formats) noted = note_sample_line(ctx, *run->detected_log_formats, message);
  // A label that two descriptions share counts the line once.
  std::vector<const log_format_description*> counted;
  for (const auto& entry : run->log_format_catalog->entries) {
    if (ctx->autodetect_line_number > entry->autodetect_lines) continue;
    if (!log_format_matches_line(ctx, *entry, line)) continue;
    // A format that names its tag finds its lines only there: the same
    // words later in another program's message are not its lines.
    if (entry->syslog_tag) {
      bool tagged = message && entry->syslog_tag->matches_message(ctx, message);
      CHECK_ERROR(ctx);
      if (!tagged) continue;
    }
    bool syslog = entry->log_data_type == "syslog";
    log_format_list* list = syslog ? run->detected_syslog_formats.get() : run->detected_log_formats.get();
    if (!list) continue;
    if (noted && !syslog) {
      if (!entry->generic) noted->specific = true;
      if (entry->generic && !header) noted->generic = true;
    }
    auto same_label = [&](const auto& format) { return format->label == entry->label; };
    auto held = std::find_if(list->entries.begin(), list->entries.end(), same_label);
    if (held != list->entries.end()) {
      if (std::find(counted.begin(), counted.end(), held->get()) == counted.end()) {
        ++(*held)->matched_lines;
        counted.push_back(held->get());
      }
      continue;
    }
    // A generic format that pruning took out comes back with its counts.
    std::unique_ptr<log_format_description> found;
    auto aside = std::find_if(list->set_aside.begin(), list->set_aside.end(), same_label);
    if (aside != list->set_aside.end()) {
      found = std::move(*aside);
      list->set_aside.erase(aside);
      ++found->matched_lines;
    } else {
      found = std::make_unique<log_format_description>(*entry);
      found->matched_lines = 1;
      found->detected_on_header = header;
    }
    // Its place in the order found: last, or for a data line before the
    // first header line format of its data type.
    int32_t position = 0;
    for (const auto& format : list->entries) position = std::max(position, format->found_position + 1);
    if (!found->detected_on_header) {
      for (const auto& format : list->entries) {
        if (format->detected_on_header && format->log_data_type == found->log_data_type) {
          position = std::min(position, format->found_position);
        }
      }
    }
    for (const auto& format : list->entries) {
      if (format->found_position >= position) ++format->found_position;
    }
    found->found_position = position;
    counted.push_back(found.get());
    list->entries.push_back(std::move(found));
  }
  if (run->detected_log_formats) {
    claim_lines_of_found_formats(ctx, *run->detected_log_formats);
    CHECK_ERROR(ctx);
  }
  for (log_format_list* list : {run->detected_log_formats.get(), run->detected_syslog_formats.get()}) {
    if (list) rank_detected_formats(*list, ctx->autodetect_line_number);
  }
}

void prune_generic_log_formats(thread_struct* ctx) {
  log_format_list* list = ctx->run_state->detected_log_formats.get();
  if (!list) return;
  // Only generic formats found: keep them, so that such a log still gets a
  // format to choose from.
  if (std::all_of(list->entries.begin(), list->entries.end(), [](const auto& entry) { return entry->generic; })) {
    return;
  }
  // A header line that a specific format knows names the log; a syslog
  // file's lines may still be mostly other programs'.
  auto pruned = [&](const std::unique_ptr<log_format_description>& entry) {
    return entry->generic && !(generic_on_data_lines(*entry) && list->generic_first);
  };
  for (auto& entry : list->entries) {
    if (pruned(entry)) list->set_aside.push_back(std::move(entry));
  }
  std::erase_if(list->entries, [](const auto& entry) { return !entry; });
}

const log_format_description* find_catalog_format(thread_struct* ctx, const sstring& label) {
  const log_format_list* catalog = ctx->run_state->log_format_catalog.get();
  if (!catalog) return nullptr;
  for (const auto& entry : catalog->entries) {
    if (entry->label == label) return entry.get();
  }
  return nullptr;
}

void execute_log_format_description(thread_struct* ctx, const log_format_description& format) {
  sstring text;
  if (format.own_text) {
    text = *format.own_text;
  } else {
    read_file_text(ctx, format.file_name, text);
    CHECK_ERROR(ctx);
  }
  // The tag of a format loaded before must not pick this one's lines.
  execute_config_text_c(ctx, "log_format_syslog_tag_regular_expression \"\"",
                        "(internal config resetting the syslog tag)", source_internal);
  CHECK_ERROR(ctx);
  int32_t kind = format.log_data_type == "syslog_required" ? source_syslog_format : source_log_format;
  execute_config_text(ctx, text, format.file_name.c_str(), kind);
  CHECK_ERROR(ctx);
}

void autodetect_log_format_line(thread_struct* ctx, const char* line) {
  select_log_format(ctx, line, false, false, false);
  CHECK_ERROR(ctx);
}

void load_log_format(thread_struct* ctx) {
  select_log_format(ctx, nullptr, false, false, false);
  CHECK_ERROR(ctx);
}

void start_log_format_detection(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  run->detected_log_formats.reset(new_list());
  run->detected_syslog_formats.reset(new_list());
  ctx->autodetect_line_number = 0;
}

bool autodetect_sample_line(thread_struct* ctx, const char* line) {
  if (ctx->run_state->detected_log_formats) {
    autodetect_log_format_line(ctx, line);
    CHECK_ERROR_RETURN(ctx, false);
  }
  bool finished = ctx->autodetect_line_number > ctx->max_autodetect_lines;
  ++ctx->autodetect_line_number;
  return !finished;
}
