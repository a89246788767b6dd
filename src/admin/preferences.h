// The preferences: the process-wide option values (server, security,
// language, data and statistics directories) kept as option text in
// "DefaultConfig" of the data directory. Read as the third layer of options
// by init and again after the command line; written by the setup interview
// and the preferences editor. Older preferences files are taken over.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Locates the data directory (interactively), takes over an older
// preferences file, reads the preferences (a first start writes them from
// the built-in values), then clears configuration_mode, interview and
// interview_page: the preferences never choose an action.
void load_preferences(thread_struct* ctx);
// Writes the option table as the preferences file at path, with
// default_configuration_file_permissions. A path that cannot be created is
// skipped silently when automatic (the first start); otherwise, as when the
// administrator saves, it is "{ERROR_WRITE_FILE}" with PARAM1 = the path.
void save_preferences(thread_struct* ctx, const sstring& path, bool automatic);
// Writes the preferences file at path from the built-in values alone (the
// option table's and the built-in default option text's), whatever the run
// has set: what a first start writes holds for every later run. A path that
// cannot be created is skipped silently.
void save_built_in_preferences(thread_struct* ctx, const sstring& path);
// Takes over a line-based preferences file of an older version: line 1 the
// data directory, line 3 the statistics directory, line 4 its URL.
void convert_old_preferences(thread_struct* ctx, const sstring& path);
