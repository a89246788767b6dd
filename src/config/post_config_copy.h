// The flat copy: copy_options_to_config_struct refreshes the members of the
// context's config_struct from the option table after every layer of option
// text, and before any code trusts the members. Also the process-wide switch
// that lock_databases_when_in_use sets.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// Sets flat_copy_current when every step completed; on an error (an unknown
// verbose letter) it stays clear and later members keep their values.
void copy_options_to_config_struct(thread_struct* ctx);

// The console categories of a verbose text: letters, or one digit 0 to 7
// standing for a preset. Raises "Unknown verbose option: ..." for any other
// character and returns 0.
uint32_t parse_verbose_letters(thread_struct* ctx, const sstring& text);

