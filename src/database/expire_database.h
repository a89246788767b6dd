// Expiry of old data: every hit entry whose date/time item lies before a
// cut-off (or inside a date filter) is dropped, the kept entries are counted
// again at every date level, the session files of expired dates go, and the
// items no kept entry uses leave the item tables and hierarchies. The
// dispatcher runs it for expire_database on a "__su" working copy that
// replaces the live database only when the expiry succeeded.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// The whole action, on the open database. expire_database_data is checked
// before anything is changed: a whole number of days, a date
// ("dd/Mon/yyyy" or "dd/Mon/yyyy hh:mm:ss"), or "filter:" and a page
// descriptor that limits the date/time field alone; anything else gives
// "{ERROR_INVALID_EXPIRE_DATABASE_DATA}". Every group must hold the
// date/time field ("{ERROR_NO_DATETIME_FOR_EXPIRE}").
void expire_database(thread_struct* ctx);

// One flag byte per item number of the date/time field (item count + 1):
// set for the items whose entries go. Items with sub-items are always set,
// since their counts are made again from the kept leaves.
std::vector<uint8_t> expired_date_flags(thread_struct* ctx, const sstring& value);

// Takes out of the hierarchy and the item table every item below item that
// used does not mark (one byte per item number), field by field.
void remove_unused_subitems(thread_struct* ctx, int32_t field, uint32_t item, int32_t depth,
                            const std::vector<uint8_t>& used);

// Tests only: a pause, in milliseconds, after the first segment is
// rewritten (announced on verbose letter "i"), so that a test can kill an
// expiry under way. 0: none.
extern std::atomic<uint32_t> expiry_test_pause_milliseconds;
