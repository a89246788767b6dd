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
// A kind with no handler raises a "not available in this build" error.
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
