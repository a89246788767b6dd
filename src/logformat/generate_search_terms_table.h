// The search-engine list: which referrers come from a search engine's
// results, with the engine's name and the search phrase. The list is the
// file "SearchEngines" in the data directory, written there from the
// compiled-in default (data/lists/SearchEngines.txt) when missing, and read
// once per run on the first match asked of it. The derived log fields ask
// it once per distinct referrer with a "?" in each thread (derived_log_fields
// keeps the answers). Also the loading shared by the spider and worm lists.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/sstring.h"
#include "logformat/filter_regexp.h"

struct thread_struct;
struct globals_struct;
class thread_lock;

struct search_engine_definition {
  sstring name;
  sstring match_text;      // must occur in the referrer
  filter_regexp expression;  // must match the referrer; group 1 is the phrase
};

// Makes sure the list is loaded; errors of writing, reading or parsing the
// file pass up, and a later call tries again.
void load_search_engine_definitions(thread_struct* ctx);
// The handler of the list's entries {name, URL substring, regular
// expression} (source kind 13), registered with the option text interpreter
// at start-up; an expression that does not compile is reported.
void read_search_engine_entry(thread_struct* ctx, int32_t source_kind, const std::vector<sstring>& fields,
                              const char* description);

// True when a definition matches the referrer: its match text occurs in it
// and its expression matches it. engine is the definition's name (valid
// while the run's list lives), phrase the text of the expression's first
// group in the temporary pool. A referrer without "?" never matches, and the
// list is then not even loaded.
bool extract_search_phrase(thread_struct* ctx, const char* referrer, const char** engine, const char** phrase);

// The phrase %XX-decoded, without double quotes and apostrophes, lower-cased,
// with "+" as a blank, a blank before another blank dropped, and no blanks at
// either end; in the temporary pool.
const char* normalize_search_phrase(thread_struct* ctx, const char* phrase);

// The loading of one list: once per run, under its lock, from
// <data directory>/<file_name>, which is first written from the compiled-in
// data file when missing. clear_list empties the run's list before the file
// is read under source_kind (13, 14 or 15), whose entry handler appends.
struct definition_list {
  const char* file_name;
  const char* default_data_file;
  int32_t source_kind;
  std::atomic<bool> globals_struct::*loaded;
  thread_lock globals_struct::*lock;
  void (*clear_list)(globals_struct* run);
};
void load_definition_list(thread_struct* ctx, const definition_list& list);

// Which loaded list a thread's remembered answers are for: the list is known
// by its first definition, held so that its address cannot come back as
// another list's, and by its length.
template <typename Definition>
struct definition_list_mark {
  std::shared_ptr<Definition> first;
  size_t size = 0;

  // By the pointers: a copy of the first definition's holder (a count
  // raised and dropped) each line is not needed to compare them.
  bool marks(const std::vector<std::shared_ptr<Definition>>& list) const {
    return size == list.size() && first.get() == (list.empty() ? nullptr : list.front().get());
  }
  void mark(const std::vector<std::shared_ptr<Definition>>& list) {
    first = list.empty() ? nullptr : list.front();
    size = list.size();
  }
};
