// The first two layers of configuration: the option table with its declared
// initial values (build_option_table, from one declaration table) and the
// built-in default option text (apply_default_config, from
// data/default_option_text.txt). init runs both for every new run.
#pragma once

#include <cstdint>
#include <memory>

#include "core/sstring.h"

struct thread_struct;
class config_command;

// A new table of the 254 declared options in the context's config_struct,
// replacing any earlier one.
void build_option_table(thread_struct* ctx);
// Appends an owned command to the end of the context's option table.
void add_config_command(thread_struct* ctx, std::unique_ptr<config_command> command);
// Executes the built-in default option text as "(default config)", kind 8.
void apply_default_config(thread_struct* ctx);
// The value the built-in default option text gives the option of that long
// name, without its quotes; empty when the text does not set it. The mail
// addresses there are placeholders that are nobody's.
sstring built_in_option_value(const char* long_name);

// The number of declared options.
constexpr int32_t declared_option_count = 256;
