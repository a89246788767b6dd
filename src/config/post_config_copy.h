// The flat copy: copy_options_to_config_struct refreshes the members of the
// context's config_struct from the option table after every layer of option
// text, and before any code trusts the members. Also the process-wide switch
// that lock_databases_when_in_use sets, the server paths derived from the
// options and the threads switch of use_multithreading.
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

// Directories and URLs of the statistics server, the data, CGI and database
// directories, the server root and the built-in image folder (created when
// the run is online: "{ERROR_CREATE_DIRECTORY}" on failure).
void derive_server_paths(thread_struct* ctx);
// use_multithreading false clears threads_enabled for the rest of the process.
void apply_multithreading_setting(thread_struct* ctx);
