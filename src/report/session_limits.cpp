/*
 * Separates the filters of a page into those that narrow its sessions and those that do not. Both
 * public functions use one search, for the first restricting filter outside the session fields
 * whose single item is also a visitor. One then lists the other restricting fields; the other
 * combines that visitor with the visitor filter into a map.
 */
#include "report/session_limits.h"

#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"

namespace {

// The visitor item that a one-item limit on another field names by its
// text, 0 when it names none.
uint32_t visitor_named_by(thread_struct* ctx, page_descriptor* descriptor, int32_t field) {
  int32_t visitor_field = special_field(ctx, special_db_visitor_id);
  if (visitor_field < 0) return 0;
  const field_limit* limit = descriptor->limit(field);
  if (limit->item_count() != 1) return 0;
  const char* text = item_text(ctx, field, limit->first_item_number());
  CHECK_ERROR_RETURN(ctx, 0);
  // Existence is checked first, so that asking for the number does not add a visitor to the
  // database.
  bool exists = item_exists(ctx, visitor_field, text);
  CHECK_ERROR_RETURN(ctx, 0);
  return exists ? get_or_add_item_number(ctx, visitor_field, text) : 0;
}

bool is_session_field(thread_struct* ctx, int32_t field) {
  return field == special_field(ctx, special_db_page) || field == special_field(ctx, special_db_date_time) ||
         field == special_field(ctx, special_db_visitor_id);
}

// The first restricting field other than the session fields whose one item
// names a visitor, and that visitor; -1 and 0 when none does.
int32_t visitor_naming_field(thread_struct* ctx, page_descriptor* descriptor, uint32_t& visitor) {
  visitor = 0;
  for (int32_t field = 0; field < descriptor->limit_count; ++field) {
    if (is_session_field(ctx, field)) continue;
    bool restricting = descriptor->limit(field)->is_restricting(true);
    CHECK_ERROR_RETURN(ctx, -1);
    if (!restricting) continue;
    visitor = visitor_named_by(ctx, descriptor, field);
    CHECK_ERROR_RETURN(ctx, -1);
    if (visitor != 0) return field;
  }
  return -1;
}

}  // namespace

std::vector<int32_t> fields_not_narrowing_sessions(thread_struct* ctx, page_descriptor* descriptor) {
  std::vector<int32_t> fields;
  uint32_t visitor = 0;
  int32_t naming = visitor_naming_field(ctx, descriptor, visitor);
  CHECK_ERROR_RETURN(ctx, fields);
  for (int32_t field = 0; field < descriptor->limit_count; ++field) {
    // A naming field of -1 equals no index and excludes nothing.
    if (field == naming || is_session_field(ctx, field)) continue;
    bool restricting = descriptor->limit(field)->is_restricting(true);
    CHECK_ERROR_RETURN(ctx, fields);
    if (restricting) fields.push_back(field);
  }
  return fields;
}

std::vector<uint8_t> session_visitor_map(thread_struct* ctx, page_descriptor* descriptor) {
  std::vector<uint8_t> map;
  int32_t visitor_field = special_field(ctx, special_db_visitor_id);
  if (visitor_field < 0) return map;
  uint32_t count = field_item_count(ctx, visitor_field);
  CHECK_ERROR_RETURN(ctx, map);
  field_limit* limit = descriptor->limit(visitor_field);
  bool restricting = limit->is_restricting(true);
  CHECK_ERROR_RETURN(ctx, map);
  if (restricting) {
    const uint8_t* built = limit->build_item_map();
    CHECK_ERROR_RETURN(ctx, map);
    // Item numbers start at 1, so the map has one byte more than there are visitors: 3 visitors
    // take indices 0 to 3.
    map.assign(built, built + count + 1);
  }
  uint32_t named = 0;
  visitor_naming_field(ctx, descriptor, named);
  CHECK_ERROR_RETURN(ctx, map);
  if (named != 0 && named <= count) {
    // Both filters must hold. If the visitor filter keeps 2 and 5 and the host names 5, only 5
    // remains; if it names 7, the map is all zeros and keeps nobody, unlike an empty map, which
    // keeps everybody.
    bool kept = map.empty() || map[named];
    map.assign(size_t(count) + 1, 0);
    map[named] = kept ? 1 : 0;
  }
  return map;
}
