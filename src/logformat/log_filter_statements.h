// The B (then) and C (else) statements of a filter: accepting, rejecting
// and jumping, replacing text in a field or the line, setting, copying and
// converting fields (patterns, conversion tables, rewrite rules),
// variables, case conversion and host-name look-up. The runner calls
// do_filter_statement; the collected-entry statements and the command and
// filter-server statements are dispatched to their own units.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/sstring.h"
#include "logformat/filter_regexp.h"

struct thread_struct;
class log_entry;
class log_filter;

// Runs the B part (then_part) or the C part; returns -96 to -99 or a
// position, -97 with the error standing on failure.
int32_t do_filter_statement(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part);
// Compiles the patterns the filter's expression and statements would
// compile on first use, so that the threads of a build that share the
// filter only read it. After log_filter::compile.
void compile_statement_patterns(thread_struct* ctx, log_filter* filter);

// The log field that parameter 3 (field1) of the part names. An empty
// parameter or "entire_line" raises "{ERROR_UNKNOWN_FILTER_FIELD_TYPE}"
// (PARAM1 = the parameter) and gives -1.
int32_t statement_field1_index(thread_struct* ctx, log_filter* filter, bool then_part);
// The same for parameter 4 (field2).
int32_t statement_field2_index(thread_struct* ctx, log_filter* filter, bool then_part);

// The filter debug line that field was set to value.
void set_field_debug_line(thread_struct* ctx, int32_t field, std::string_view value);

// The template with each "$" and digit d replaced by the text of group d
// of the match in subject (group 0 the whole match; a group that took no
// part, or beyond count, is empty). A "$" inside inserted text stays literal.
void substitute_match_groups(std::string_view template_text, const char* subject, const match_span* spans,
                             int32_t count, std::string& out);

// The rules "key->value" of a conversion table; a value ends at "|", else
// at a line feed, else at the end (one carriage return before its end is
// dropped). A later rule with the same key wins.
void parse_conversion_table(std::string_view text, std::map<sstring, sstring>& table);
