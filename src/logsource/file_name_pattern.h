// The file-name pattern of a directory or FTP source description: a regular
// expression, a wildcard (it has "*" or "?"), or else a plain name, which is
// compared whole.
#pragma once

#include "core/sstring.h"
#include "logsource/compiled_pattern.h"

struct thread_struct;

// pattern itself when regexp, an anchored wildcard when it has "*" or "?",
// and empty for a plain name.
sstring file_pattern_expression(const sstring& pattern, bool regexp);
// Compiles expression, or else pattern as a wildcard (a regular expression
// that does not compile); expression is left as the last one tried. False
// when neither compiles (nothing is raised).
bool compile_file_pattern(thread_struct* ctx, compiled_pattern& compiled, sstring& expression, const sstring& pattern,
                          bool ignore_case);
