// Parsing a log line into field values, lazily: by the log format's parsing
// regular expression (log_file_format_regular_expression), matched once per
// line, or by the index/subindex tokenizer, which cuts the line into tokens
// with quotes, brackets and separators and stops as soon as the field asked
// for is set. The operations are log_entry's (take_field_from_line,
// parse_line_with_regexp, start_tokenizer, next_token); the log entry calls
// them when a field is first read, the parsing pass calls the expression.
#pragma once

struct thread_struct;

// True when lines are parsed by the format's parsing expression: it is
// neither empty nor ".*".
bool uses_log_format_regexp(thread_struct* ctx);
