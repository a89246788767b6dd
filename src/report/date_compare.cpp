#include "report/date_compare.h"

#include "core/date_convert.h"

void parse_date_time_fields(thread_struct* ctx, const char* text, int32_t& year, int32_t& month, int32_t& day,
                            int32_t& hour, int32_t& minute, int32_t& second) {
  date_time_fields fields = split_date_time_text(text ? text : "");
  year = fields.year;
  month = fields.month;
  day = fields.day;
  hour = fields.hour;
  minute = fields.minute;
  second = fields.second;
}
