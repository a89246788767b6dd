// The process-wide tables of internal names: subview types, filter forms,
// statements, operand kinds and operators, log source types, report text
// types, log field types and option categories. Profiles store the internal
// names; where a Part gives a code (text types, log field types, option
// categories) it is the position in the table. Filled before any record of
// the run exists and read-only afterwards, so threads read them unlocked.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

constexpr int32_t subview_type_count = 16;
constexpr int32_t filter_type_count = 4;
constexpr int32_t filter_statement_count = 36;
constexpr int32_t filter_expression_type_count = 8;
constexpr int32_t filter_operator_count = 15;
constexpr int32_t log_source_type_count = 4;
constexpr int32_t text_type_count = 25;
constexpr int32_t log_field_type_count = 13;   // codes 1 to 13; position 0 names nothing
constexpr int32_t option_category_count = 25;  // codes 1 to 25; position 0 names nothing

extern const char* const subview_type_names[subview_type_count];
extern const char* const filter_type_names[filter_type_count];
extern const char* const filter_statement_names[filter_statement_count];
extern const char* const filter_expression_type_names[filter_expression_type_count];
extern const char* const filter_operator_names[filter_operator_count];
extern const char* const log_source_type_names[log_source_type_count];
extern const char* const text_type_names[text_type_count];
extern const char* const log_field_type_names[log_field_type_count + 1];
extern const char* const option_category_names[option_category_count + 1];

// The setup interview's tables, empty until the interview first needs them.
using interview_page_writer = void (*)(thread_struct* ctx);
extern std::map<sstring, interview_page_writer> interview_page_table;
extern std::map<sstring, std::vector<sstring>> interview_flow_table;
extern bool interview_tables_built;

extern sstring collapsed_icon_name;
extern sstring expanded_icon_name;
extern sstring checked_icon_name;
extern sstring unchecked_icon_name;

// Once, as the first act of main: empties the interview tables, clears
// interview_tables_built and sets the four icon names.
void init_global_name_tables();
