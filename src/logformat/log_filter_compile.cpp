/*
 * Turns the keywords of a log filter into integer codes by position in the shared name tables, and
 * turns codes of filter results back into words. A text that is no operand keyword is taken as a
 * log field name, so compiling can add fields to the profile. log_filter::compile runs the lookups
 * in sequence, stops at the first error standing in the thread state, and marks the filter
 * compiled only at the end.
 */
#include "logformat/log_filter_compile.h"

#include <cstring>
#include <string>

#include "config/name_tables.h"
#include "core/language_module.h"
#include "core/thread_struct.h"
#include "logformat/log_field_info.h"
#include "logformat/log_filter.h"

namespace {

constexpr int32_t log_field_type_date_time = 3;
constexpr int32_t log_field_type_response = 8;
constexpr int32_t log_field_type_integer = 11;

// The log field type code of an operand, or 0 when the operand is no field.
int32_t operand_field_type(thread_struct* ctx, int32_t code, int32_t field) {
  // Keyword operands and fields that cannot be found count as type 0, which selects neither
  // numeric nor date comparison.
  if (code != expression_log_field) return 0;
  log_field_info* info = log_field_at(ctx, field);
  if (!info) return 0;
  int32_t type = info->type_code(ctx);
  CHECK_ERROR_RETURN(ctx, 0);
  return type;
}

}  // namespace

int32_t filter_type_code(const sstring& text) {
  for (int32_t i = 0; i < filter_type_count; ++i) {
    if (text == filter_type_names[i]) return i + 1;
  }
  return 0;
}

// The table position plus 2 is the code, so the first operator yields 2 and 1 is never returned.
// Unknown text gives -1 rather than 0, because 0 already stands for no operator.
int32_t filter_operator_code(const sstring& text) {
  if (text.empty() || text == "none") return 0;
  if (text == "matches") return 14;
  for (int32_t i = 0; i < filter_operator_count; ++i) {
    if (text == filter_operator_names[i]) return i + 2;
  }
  return -1;
}

int32_t expression_type_code(thread_struct* ctx, const sstring& text, int32_t& field) {
  // Cleared first, so that compiling again after an operand changes from a field to a keyword
  // leaves no stale field number.
  field = -1;
  if (text.empty()) return expression_none;
  for (int32_t i = 0; i < filter_expression_type_count; ++i) {
    // Keywords are tried before fields, so a field sharing a keyword's name cannot be reached
    // here. The table's order must follow the expression constants: its third entry (i = 2) gives
    // 103, expression_value.
    if (text == filter_expression_type_names[i]) return expression_none + i;
  }
  field = find_or_add_log_field(ctx, text.c_str());
  CHECK_ERROR_RETURN(ctx, expression_none);
  return expression_log_field;
}

int32_t statement_code(thread_struct* ctx, const sstring& text) {
  if (text == "accept") return 2;
  if (text == "goto") return 24;
  for (int32_t i = 0; i < filter_statement_count; ++i) {
    if (text == filter_statement_names[i]) return i + 1;
  }
  set_literal_language_variable(ctx, "PARAM1", text);
  RAISE_ERROR(ctx, "{ERROR_UNKNOWN_FILTER_STATEMENT_TYPE}");
  return 0;
}

int32_t statement_field_code(thread_struct* ctx, const sstring& text) {
  if (text.empty()) return statement_field_none;
  if (text == "entire_line") return statement_field_entire_line;
  int32_t field = find_or_add_log_field(ctx, text.c_str());
  CHECK_ERROR_RETURN(ctx, statement_field_none);
  return field;
}

sstring filter_result_name(int32_t result) {
  switch (result) {
    case filter_goto_next: return "goto_next_filter";
    case filter_reject: return "reject";
    case filter_accept_hit: return "accept_as_hit";
    case filter_accept_page_view: return "accept_as_page_view";
    default: return sstring("goto ") + std::to_string(result);
  }
}

void log_filter::check_expression(thread_struct* ctx) {
  if (expressionOperator == "none" || expressionOperator.empty()) {
    RAISE_ERROR(ctx, "{ERROR_NO_FILTER_OPERATOR}");
    return;
  }
  if (leftExpressionType == "none") {
    RAISE_ERROR(ctx, "{ERROR_NO_FILTER_LEFT_TYPE}");
    return;
  }
  if (rightExpressionType == "none") {
    RAISE_ERROR(ctx, "{ERROR_NO_FILTER_RIGHT_TYPE}");
    return;
  }
}

void log_filter::compile(thread_struct* ctx) {
  // Every early return below leaves this false, though codes assigned before the failure stay in
  // the members.
  compiled = false;
  if (type == "if_a_then_b_else_c" || type == "if_a_then_b_c") {
    check_expression(ctx);
    CHECK_ERROR(ctx);
  }
  typeCode = filter_type_code(type);
  if (typeCode == 0) {
    set_literal_language_variable(ctx, "PARAM1", type);
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_FILTER_TYPE}");
    return;
  }
  // The values were decoded once when they entered (section reader), so
  // compiling again never changes them.
  leftExpressionCode = expression_type_code(ctx, leftExpressionType, leftFieldIndex);
  CHECK_ERROR(ctx);
  rightExpressionCode = expression_type_code(ctx, rightExpressionType, rightFieldIndex);
  CHECK_ERROR(ctx);

  int32_t left_type = operand_field_type(ctx, leftExpressionCode, leftFieldIndex);
  CHECK_ERROR(ctx);
  int32_t right_type = operand_field_type(ctx, rightExpressionCode, rightFieldIndex);
  CHECK_ERROR(ctx);
  // One side is enough: an integer field compared with a plain value is numeric. Both flags can be
  // set, when an integer field meets a date/time field.
  numericComparison = left_type == log_field_type_integer || right_type == log_field_type_integer ||
                      left_type == log_field_type_response || right_type == log_field_type_response;
  dateComparison = left_type == log_field_type_date_time || right_type == log_field_type_date_time;

  thenStatementCode = statement_code(ctx, thenStatementType);
  CHECK_ERROR(ctx);
  elseStatementCode = statement_code(ctx, elseStatementType);
  CHECK_ERROR(ctx);

  thenField1Index = statement_field_code(ctx, thenStatementParam3);
  CHECK_ERROR(ctx);
  elseField1Index = statement_field_code(ctx, elseStatementParam3);
  CHECK_ERROR(ctx);
  thenField2Index = statement_field_code(ctx, thenStatementParam4);
  CHECK_ERROR(ctx);
  elseField2Index = statement_field_code(ctx, elseStatementParam4);
  CHECK_ERROR(ctx);

  // Rewrites the filter's own text, not just its code, so the editor shows the long keyword from
  // then on.
  if (expressionOperator == "matches") expressionOperator = "matches_using_regexp";
  operatorCode = filter_operator_code(expressionOperator);
  // Code 0 passes, since filters without an A expression need no operator; for the two if-types
  // check_expression has already refused it.
  if (operatorCode < 0) {
    set_literal_language_variable(ctx, "PARAM1", expressionOperator);
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_FILTER_OPERATOR_TYPE}");
    return;
  }
  compiled = true;
}
