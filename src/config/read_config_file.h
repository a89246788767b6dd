// The option text language: execute_config_text is the one entry for every
// option text (profiles, preferences, the command line, web queries, the
// defaults, internal statements, language modules, lists); the tokenizer
// splits it into tokens (quotes, comments, %XX and &NNN decoding) and hands
// them to the interpreter (reconfigure).
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// Nothing happens for an empty text; errors pass on with a trace line.
void execute_config_text(thread_struct* ctx, const sstring& text, const char* description, int32_t source_kind);
void execute_config_text_c(thread_struct* ctx, const char* text, const char* description, int32_t source_kind);
// Tokenizes up to the first NUL byte and interprets the tokens; an
// unterminated quote ("{ERROR_UNTERMINATED_QUOTE}") applies nothing.
void tokenize_config_text(thread_struct* ctx, const char* text, const char* description, int32_t source_kind);
// The tokenizer alone: the tokens of text, or the error with none.
void split_config_tokens(thread_struct* ctx, const char* text, const char* description, int32_t source_kind,
                         std::vector<sstring>& tokens);

// Reading profile files by name and checking profile names from the web
// belong to the profile file handling, which is not in this build: both
// raise a "not available" error.
void read_config_file(thread_struct* ctx, const sstring& name, int32_t source_kind);
void check_cgi_config_name(thread_struct* ctx, const sstring& name);
