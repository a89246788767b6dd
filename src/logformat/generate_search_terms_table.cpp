/*
 * Loads definition lists from the data directory and uses the search-engine list to take the
 * engine name and search phrase out of a referrer. extract_search_phrase makes sure the list is
 * loaded, with read_search_engine_entry appending the entries to the run, then tries the
 * definitions in file order. The loader serves other lists too: what differs, such as the run's
 * flag and lock, comes in a definition_list. A list's flag is set after its entries are in, and
 * from then on threads read it without the lock.
 */
#include "logformat/generate_search_terms_table.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/data_files.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/temp_string.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"

void read_search_engine_entry(thread_struct* ctx, int32_t source_kind, const std::vector<sstring>& fields,
                              const char* description) {
  auto definition = std::make_shared<search_engine_definition>();
  definition->name = fields[0];
  definition->match_text = fields[1];
  definition->expression.compile(ctx, fields[2].c_str(), fields[2].c_str());
  if (has_error(ctx)) {
    // The general compile error gives way to one that names the engine as well; returning here
    // keeps the entry out of the list.
    clear_error_state(ctx);
    set_literal_language_variable(ctx, "PARAM1", fields[0]);
    set_literal_language_variable(ctx, "PARAM2", fields[2]);
    RAISE_ERROR(ctx, "{ERROR_COMPILING_SEARCH_ENGINE_REGEXP}");
    return;
  }
  ctx->run_state->search_engine_definitions.push_back(std::move(definition));
}

namespace {

void clear_search_engines(globals_struct* run) { run->search_engine_definitions.clear(); }

const definition_list search_engine_list = {
    "SearchEngines", "lists/SearchEngines.txt", source_search_engines,
    &globals_struct::search_engines_loaded, &globals_struct::search_engines_lock, clear_search_engines,
};

// The compiled-in file as one text, its lines ended by "\n".
std::string default_list_text(const char* data_file_name) {
  std::string text;
  const data_file* file = find_data_file(data_file_name);
  if (!file) return text;
  for (unsigned long i = 0; i < file->line_count; ++i) {
    text += file->lines[i];
    text += '\n';
  }
  return text;
}

}  // namespace

namespace {

// The list's loading under its lock; out of line, so that the look that
// finds it loaded (each line) saves no registers and can be inlined.
[[gnu::noinline]] void load_definition_list_locked(thread_struct* ctx, const definition_list& list) {
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, run->*list.lock);
  // Another thread may have loaded the list while this one waited for the lock; going on would
  // clear definitions that are already in use.
  if ((run->*list.loaded).load(std::memory_order_acquire)) return;

  sstring path = info_directory_file(list.file_name);
  if (!file_exists(path)) {
    write_text_file(ctx, path, default_list_text(list.default_data_file).c_str());
    if (has_error(ctx)) {
      clear_error_state(ctx);
      set_literal_language_variable(ctx, "PARAM1", path);
      RAISE_ERROR(ctx, "{ERROR_READ_FILE}");
      return;
    }
  }
  // A failed earlier attempt may have left some entries, which a retry would otherwise append a
  // second time.
  list.clear_list(run);
  read_config_file_path(ctx, path, list.source_kind);
  CHECK_ERROR(ctx);
  (run->*list.loaded).store(true, std::memory_order_release);
}

}  // namespace

void load_definition_list(thread_struct* ctx, const definition_list& list) {
  // Pairs with the release store at the end of loading: a thread that sees true also sees the
  // finished list.
  if ((ctx->run_state->*list.loaded).load(std::memory_order_acquire)) return;
  load_definition_list_locked(ctx, list);
}

void load_search_engine_definitions(thread_struct* ctx) {
  load_definition_list(ctx, search_engine_list);
  CHECK_ERROR(ctx);
}

bool extract_search_phrase(thread_struct* ctx, const char* referrer, const char** engine, const char** phrase) {
  if (!std::strchr(referrer, '?')) return false;
  load_search_engine_definitions(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  for (const auto& definition : ctx->run_state->search_engine_definitions) {
    if (!std::strstr(referrer, definition->match_text.c_str())) continue;
    match_span spans[2];
    bool matched = definition->expression.search_groups(ctx, referrer, spans, 2);
    // Comes before matched is read, because a match the library gave up on answers false too.
    CHECK_ERROR_RETURN(ctx, false);
    if (!matched) continue;
    *engine = definition->name.c_str();
    if (spans[1].start < 0) {
      *phrase = temp_empty_string;
    } else {
      *phrase = temp_copy_bytes(ctx, referrer + spans[1].start, spans[1].end - spans[1].start);
      CHECK_ERROR_RETURN(ctx, false);
    }
    return true;
  }
  return false;
}

const char* normalize_search_phrase(thread_struct* ctx, const char* phrase) {
  size_t length = std::strlen(phrase);
  char* decoded = temp_alloc_aligned(ctx, static_cast<uint32_t>(length));
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  std::memcpy(decoded, phrase, length + 1);
  // Decoding comes first so that quotes and blanks written as %22 and %20 are treated like plain
  // ones below.
  if (std::memchr(decoded, '%', length)) url_decode_in_place(decoded);

  // In place: the output never runs ahead of the input. The blank test looks
  // at the input, so "a +b" keeps two blanks.
  char* out = decoded;
  // For the decoded text "Big  Cat"+ the loop drops both quotes and the first of the two blanks
  // and turns the "+" into a blank; the trimming after it then leaves big cat.
  for (const char* in = decoded; *in; ++in) {
    char c = *in;
    if (c == ' ' && in[1] == ' ') continue;
    if (c == '"' || c == '\'') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '+') c = ' ';
    *out++ = c;
  }
  while (out > decoded && out[-1] == ' ') --out;
  *out = '\0';
  const char* start = decoded;
  while (*start == ' ') ++start;
  return start;
}
