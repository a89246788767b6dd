// Language texts: the run's local language variables (PARAM1 to PARAM5 and
// the like, set before an error is raised) and the texts of the loaded
// language modules, looked up by upper-case name.
#pragma once

#include "core/sstring.h"

struct thread_struct;

void set_language_variable(thread_struct* ctx, const sstring& name, const sstring& value);
// The local variable, else the language text, else the name itself.
sstring get_language_text(thread_struct* ctx, const sstring& name);
// The text with its "{NAME}" references expanded and %XX-decoded, in the
// temporary pool; the shared empty text with the error standing on failure.
const char* expand_and_decode_text(thread_struct* ctx, const char* text);
