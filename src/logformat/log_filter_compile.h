// The keywords of the filter language and their codes: filter types (1-4),
// operand types (101-108, or a log field), operators (0, 2-15), statements
// (1-36) and the field codes of statement parameters. log_filter::compile
// (defined here) turns a filter's texts into these codes once, so that the
// runner dispatches on integers.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// 1 to 4 for a filter type keyword, else 0. Exact comparison.
int32_t filter_type_code(const sstring& text);
// 2 to 15 for an operator keyword ("matches" too), 0 for "none" and "",
// -1 for anything else.
int32_t filter_operator_code(const sstring& text);
// 101 to 108 for an operand type keyword ("" is "none"); any other text
// names a log field, created when the profile has none of that name:
// expression_log_field, with its number in field.
int32_t expression_type_code(thread_struct* ctx, const sstring& text, int32_t& field);
// 1 to 36; "accept" and "goto" are the short forms of 2 and 24. Any other
// text raises "{ERROR_UNKNOWN_FILTER_STATEMENT_TYPE}" (PARAM1 = the text).
int32_t statement_code(thread_struct* ctx, const sstring& text);
// -1 for "", -2 for "entire_line", else the log field of that name
// (created when missing).
int32_t statement_field_code(thread_struct* ctx, const sstring& text);
// "goto_next_filter", "reject", "accept_as_hit", "accept_as_page_view", or
// "goto " and the position for a position of 0 or more.
sstring filter_result_name(int32_t result);
