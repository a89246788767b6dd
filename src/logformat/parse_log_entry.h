// Parsing a line into field values, lazily: by the format's parsing regular
// expression, matched once per line, or by the index/subindex tokenizer,
// which stops as soon as the field asked for is set. The operations are
// log_entry's (take_field_from_line, parse_line_with_regexp, start_tokenizer,
// next_token); the log entry and the parsing pass call them.
#pragma once

struct thread_struct;

// True when lines are parsed by the format's parsing expression: it is
// neither empty nor ".*".
bool uses_log_format_regexp(thread_struct* ctx);
