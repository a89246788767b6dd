// The option text interpreter: gives every token of an option text its
// meaning by source kind: option statements, the "$if" ... "$endif" and
// "$notsupported" directives, "rfcf" and "laid" acting at once, and the
// entries of language modules, database information files, the schedule,
// the search-engine, spider and worm lists and rewrite rules. Called by the
// tokenizer (read_config_file).
#pragma once

#include <cstdint>
#include <vector>

#include "config/config_types.h"
#include "core/sstring.h"

struct thread_struct;

// Stops at the first error; the statements before it stay applied.
void interpret_config_tokens(thread_struct* ctx, const std::vector<sstring>& tokens, const char* description,
                             int32_t source_kind);

// The subsystems that own the entries of the list-like source kinds plug in
// here at start-up. The interpreter reads an entry's tokens and reports the
// missing ones, then hands them over:
//   10 language module: {name, text}
//   12 schedule: {entry word, profile, action, month, weekday, day of month,
//      hour, minute, display flag[, extra options]}; each time field is "*"
//      or a decimal number, as written
//   13 search engines: {name, URL substring, regular expression}; the handler
//      compiles the expression and reports "{ERROR_COMPILING_SEARCH_ENGINE_REGEXP}"
//   14 spiders, 15 worms: {name, substring}
// A kind with no handler is an internal error: start-up registers them all.
using config_entry_handler = void (*)(thread_struct* ctx, int32_t source_kind, const std::vector<sstring>& fields,
                                      const char* description);
void register_config_entry_handler(int32_t source_kind, config_entry_handler handler);

// Rewrite rules (kind 16): the reader parses one directive from position and
// leaves position on its last token.
using config_directive_reader = void (*)(thread_struct* ctx, token_position& position, token_position end,
                                         const char* description);
void register_config_directive_reader(int32_t source_kind, config_directive_reader reader);
// Forgets every entry handler and directive reader.
void reset_config_entry_handlers();

// A profile of the older version 5 form (a section in the numbered form set
// format_conversion_pending) is converted at the end of its text. The steps
// belong to the log field, database and view code, which register them at
// start-up; a missing step is an internal error.
struct version_5_conversion_steps {
  void (*create_derived_log_fields)(thread_struct* ctx) = nullptr;
  void (*build_log_field_index_map)(thread_struct* ctx) = nullptr;
  void (*find_special_database_fields)(thread_struct* ctx) = nullptr;
  void (*initialize_database_items)(thread_struct* ctx) = nullptr;
  void (*create_default_views)(thread_struct* ctx) = nullptr;
};
void register_version_5_conversion(const version_5_conversion_steps& steps);

// Creates the derived log fields, builds the index map, sets up the items of
// the run's database unless it is open already, finds the special database
// fields and makes the default views; then sets the options version 5 did
// not have ("cv f", and the Apache extended date and time formats). Stops at
// the first failing step. The interpreter calls it; so does the reading of a
// database's own configuration, which does not go through the interpreter.
void convert_version_5_profile(thread_struct* ctx);
