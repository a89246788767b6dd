// The date parser of reports and of the log entry's date-derived fields:
// the parts of a canonical date/time text. The report rows' date orders
// come here with the report engine.
#pragma once

#include <cstdint>

struct thread_struct;

// Reads "dd/Mon/yyyy hh:mm:ss" by fixed positions; masked parts ("__") read
// as 0, a day or month of 0 as 1, and the empty text as 01/Jan/1970
// 00:00:00. Never fails.
void parse_date_time_fields(thread_struct* ctx, const char* text, int32_t& year, int32_t& month, int32_t& day,
                            int32_t& hour, int32_t& minute, int32_t& second);
