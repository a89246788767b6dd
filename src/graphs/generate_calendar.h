// The calendar report: every year, month and day of the data under the
// statistics root as a calendar whose years, months, days and weeks link to
// the overview view filtered to that period. The report engine calls
// generate_calendar_page through its page hooks for a calendar subview.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/date_convert.h"

struct thread_struct;
struct page_descriptor;

void generate_calendar_page(thread_struct* ctx, page_descriptor* descriptor);

// One year's block of month tables; first and last are the first and last
// day of the data (broken down as gmtime gives them), year counts from 1900.
void write_calendar_year(thread_struct* ctx, page_descriptor* descriptor, int32_t view, const std::tm& first,
                         const std::tm& last, int32_t year);
// One month (0-11) with its week rows, each ending in a link to its week.
void write_calendar_month(thread_struct* ctx, page_descriptor* descriptor, int32_t view, const std::tm& first,
                          const std::tm& last, int32_t year, int32_t month);
// One day's cell; day_time is 12:00 of that day. A linkable day links only
// when the database has an item for it.
void write_calendar_day_cell(thread_struct* ctx, page_descriptor* descriptor, int32_t view, int32_t day,
                             epoch_seconds day_time, bool linkable);
