#include "logformat/log_entry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/smalloc.h"
#include "core/sstring.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "logformat/database_field_info.h"
#include "logformat/date_normalize.h"
#include "logformat/derived_log_fields.h"
#include "logformat/derived_value_store.h"
#include "logformat/log_field_info.h"
#include "logformat/syslog_tags.h"

namespace {

constexpr uint32_t initial_token_capacity = 100;
constexpr const char screen_info_page[] = "/log_analysis_screen_info.gif";

// The date_offset option as seconds, read once per configuration record.
int32_t date_offset_seconds(thread_struct* ctx) {
  // Parsing threads share the record; they all compute the same value.
  std::atomic_ref<int32_t> cached(ctx->config->date_offset_seconds);
  int32_t seconds = cached.load(std::memory_order_relaxed);
  if (seconds != -1) return seconds;
  seconds = static_cast<int32_t>(std::strtod(ctx->config->date_offset.c_str(), nullptr) * 3600);
  cached.store(seconds, std::memory_order_relaxed);
  return seconds;
}

// "%d/%b/%Y %H:%M:%S" of the seconds as UTC, with the program's own month
// names whatever the locale; false when the C library cannot convert them.
bool format_date_time(epoch_seconds seconds, char* out, size_t size) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (!gmtime_r(&time, &fields)) return false;
  std::snprintf(out, size, "%02d/%s/%04d %02d:%02d:%02d", fields.tm_mday, month_abbreviation(fields.tm_mon + 1),
                fields.tm_year + 1900, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return true;
}

}  // namespace

int32_t special_log_field_index(thread_struct* ctx, int32_t role) { return ctx->run_state->log_field_indices[role]; }

log_entry::log_entry(thread_struct* ctx, std::string_view first_line) {
  assign_line(ctx, first_line);
  CHECK_ERROR(ctx);
  token_buffer = static_cast<char*>(smalloc(ctx, initial_token_capacity, "initializing token buffer for entry"));
  CHECK_ERROR(ctx);
  token_capacity = initial_token_capacity;
}

log_entry::~log_entry() {
  sfree(token_buffer);
  free_field_slots();
  sfree(line);
}

void log_entry::free_field_slots() {
  for (int32_t i = 0; i < field_slots; ++i) sfree(slots[i].buffer);
  sfree(slots);
  slots = nullptr;
  field_slots = 0;
}

int32_t log_entry::syslog_message_start(thread_struct* ctx) {
  if (cached_message_start_version != line_version) {
    cached_message_start_version = line_version;
    cached_message_start = -1;
    if (ctx->config->log_data_type == "syslog_required") {
      const char* message = syslog_message(line, static_cast<size_t>(line_length));
      if (message) cached_message_start = static_cast<int32_t>(message - line);
    }
  }
  return cached_message_start;
}

void log_entry::assign_line(thread_struct* ctx, std::string_view text, const char* source, bool without_nul) {
  original_address[0] = '\0';
  collection_complete = false;
  finished = false;
  resolving_field = -1;
  screen_width[0] = screen_height[0] = screen_depth[0] = screen_info[0] = '\0';

  const void* nul = without_nul ? nullptr : std::memchr(text.data(), '\0', text.size());
  size_t length = nul ? static_cast<const char*>(nul) - text.data() : text.size();
  if (length > 0x3FFFFFFF) length = 0x3FFFFFFF;  // keeps 2 * length + 2 in 32 bits
  // The buffer holds 16 bytes from the NUL on, so that the line's tokens can
  // be looked for 16 bytes a step (cut_line_tokens).
  size_t needed = length + line_padding;
  if (!line || static_cast<size_t>(line_capacity) < needed) {
    size_t capacity = std::max(2 * length + 2, needed);
    char* grown = static_cast<char*>(srealloc(
        ctx, line, capacity, line ? "Reallocating log entry line buffer" : "Allocating log entry line buffer"));
    if (!grown) {
      line_length = 0;
      if (line) line[0] = '\0';
      CHECK_ERROR(ctx);
    }
    // Bytes read past the line are masked off, yet read: never left unset.
    size_t kept = line ? static_cast<size_t>(line_capacity) : 0;
    if (grown) std::memset(grown + kept, 0, capacity - kept);
    line = grown;
    line_capacity = static_cast<int32_t>(capacity);
  }
  std::memcpy(line, text.data(), length);
  line[length] = '\0';
  line_length = static_cast<int32_t>(length);
  ++line_version;
  required_texts.forget();
  line_position = nullptr;
  end_of_line = false;
  source_name = source;

  int32_t count = log_field_count(ctx);
  if (count > field_slots) {
    grow_field_slots(ctx, count - 1);
    CHECK_ERROR(ctx);
  }
  // The bounds in locals: the flags' byte stores could otherwise change them.
  // Four slots a step: the loop's own steps cost more than its stores.
  auto clear = [](log_field_slot& slot) { slot.set = slot.resolved = slot.postprocessed = slot.spare = 0; };
  log_field_slot* slot = slots;
  log_field_slot* const end = slots + field_slots;
  for (; end - slot >= 4; slot += 4) {
    clear(slot[0]);
    clear(slot[1]);
    clear(slot[2]);
    clear(slot[3]);
  }
  for (; slot != end; ++slot) clear(*slot);

  browser_version = browser_name = operating_system = nullptr;
  seconds = 0;
  date_time_corrupt = false;
  spider_found = worm_found = false;
  derivations_checked = false;
  regexp_parsed = false;
  regexp_no_match = false;
  normalized_date_cache = normalized_time_cache = normalized_date_time_cache = nullptr;
}

void log_entry::add_field_slots(thread_struct* ctx, int32_t field) {
  if (field < field_slots) return;
  int32_t count = std::max(log_field_count(ctx), field + 1);
  auto* grown = static_cast<log_field_slot*>(
      srealloc(ctx, slots, sizeof(log_field_slot) * static_cast<size_t>(count),
               slots ? "reallocating log entry fields" : "allocating log entry fields"));
  CHECK_ERROR(ctx);
  slots = grown;
  for (; field_slots < count; ++field_slots) {
    log_field_slot& slot = *new (&slots[field_slots]) log_field_slot();
    slot.text = "";
  }
}

bool log_entry::grow_slot_buffer(thread_struct* ctx, log_field_slot& slot, std::string_view& text) {
  // The text may lie in the buffer being replaced.
  size_t length = text.size();
  bool inside = text.data() >= slot.buffer && text.data() < slot.buffer + slot.capacity;
  size_t offset = inside ? static_cast<size_t>(text.data() - slot.buffer) : 0;
  // A first buffer fits its value (an entry that waits to be collected
  // holds little); one outgrown doubles.
  size_t capacity = slot.buffer ? 2 * length + 2 : length + 1;
  char* grown = static_cast<char*>(srealloc(ctx, slot.buffer, capacity, "allocating log entry field buffers"));
  CHECK_ERROR_RETURN(ctx, false);
  slot.buffer = grown;
  slot.capacity = static_cast<uint32_t>(capacity);
  if (inside) text = std::string_view(grown + offset, length);
  return true;
}

inline bool log_entry::store_in_slot(thread_struct* ctx, log_field_slot& slot, std::string_view text) {
  size_t length = text.size();
  if (length + 1 > slot.capacity && !grow_slot_buffer(ctx, slot, text)) return false;
  // An empty match group is a view without data: memmove may not take it.
  if (length) std::memmove(slot.buffer, text.data(), length);
  slot.buffer[length] = '\0';
  slot.text = slot.buffer;
  slot.length = static_cast<uint32_t>(length);
  slot.in_buffer = 1;
  return true;
}

inline bool log_entry::materialize(thread_struct* ctx, log_field_slot& slot) {
  if (slot.in_buffer) return true;
  return store_in_slot(ctx, slot, std::string_view(slot.text, slot.length));
}

void log_entry::append_to_field(thread_struct* ctx, int32_t field, std::string_view text) {
  if (!materialize(ctx, slots[field])) return;
  log_field_slot& slot = slots[field];
  size_t length = slot.length + text.size();
  if (length + 1 > slot.capacity) {
    char* grown = static_cast<char*>(srealloc(ctx, slot.buffer, 2 * length + 2, "allocating log entry field buffers"));
    CHECK_ERROR(ctx);
    slot.buffer = grown;
    slot.text = grown;
    slot.capacity = static_cast<uint32_t>(2 * length + 2);
  }
  std::memcpy(slot.buffer + slot.length, text.data(), text.size());
  slot.buffer[length] = '\0';
  slot.length = static_cast<uint32_t>(length);
}

[[gnu::always_inline]] inline bool log_entry::store_fitting_value(thread_struct* ctx, int32_t field,
                                                                   std::string_view text) {
  if (field >= field_slots || has_error(ctx)) return false;
  log_field_slot& slot = slots[field];
  if ((slot.in_buffer && text.data() == slot.buffer) || !stores_in_place(slot, text)) return false;
  if (slot.postprocessed == 2) slot.postprocessed = 0;
  size_t length = text.size();
  copy_short_text(slot.buffer, text.data(), length);
  slot.buffer[length] = '\0';
  slot.text = slot.buffer;
  slot.length = static_cast<uint32_t>(length);
  slot.in_buffer = 1;
  slot.set = 1;
  return true;
}

inline void log_entry::assign_field_value(thread_struct* ctx, int32_t field, std::string_view text) {
  if (store_fitting_value(ctx, field, text)) return;
  grow_field_slots(ctx, field);
  CHECK_ERROR(ctx);
  log_field_slot& slot = slots[field];
  if (slot.postprocessed == 2) slot.postprocessed = 0;
  if (slot.in_buffer && text.data() == slot.buffer) return;
  store_in_slot(ctx, slot, text);
  CHECK_ERROR(ctx);
  slot.set = 1;
}

void log_entry::set_field_value(thread_struct* ctx, int32_t field, std::string_view text) {
  if (field < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  assign_field_value(ctx, field, text);
}

namespace {

[[gnu::noinline]] void print_derived_value(thread_struct* ctx, int32_t field, std::string_view text) {
  set_literal_language_variable(ctx, "PARAM1", log_field_name(ctx, field));
  set_literal_language_variable(ctx, "PARAM2", sstring(text));
  const char* line = expand_and_decode_text(ctx, "{MSG_FOUND_FIELD}");
  CHECK_ERROR(ctx);
  console_print(ctx, console_progress, line);
}

}  // namespace

void log_entry::store_derived_value_slow(thread_struct* ctx, int32_t field, std::string_view text, bool holds_percent) {
  if (field < 0) return;
  if (field < field_slots && stores_in_place(slots[field], text)) {
    store_in_place(ctx, slots[field], field, text, holds_percent);
  } else {
    assign_field_value(ctx, field, text);
    CHECK_ERROR(ctx);
    // What is stored may not be the text (a view of the slot's own buffer).
    text = std::string_view(slots[field].text, slots[field].length);
    holds_percent = !text.empty() && std::memchr(text.data(), '%', text.size());
    if (is_plain_derived_value(ctx, field, text, holds_percent)) slots[field].postprocessed = 2;
  }
  if (progress_debugging(ctx)) print_derived_value(ctx, field, text);
}

void log_entry::set_field_checked(thread_struct* ctx, int32_t field, std::string_view text) {
  int32_t count = log_field_count(ctx);
  if (field < 0 || field >= count) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  if (!store_fitting_value(ctx, field, text)) {
    assign_field_value(ctx, field, text);
    CHECK_ERROR(ctx);
  }
  const int32_t* special = ctx->run_state->log_field_indices;
  bool date_changed = field == special[special_date_time] || field == special[special_date] ||
                      field == special[special_time];
  log_field_info* const* fields = ctx->config->log_fields.data();
  int32_t last = std::min(count, field_slots);
  auto forget = [&](int32_t j) {
    const log_field_info* info = fields[j];
    if (info->derived_from != field && info->derived_from2 != field) return;
    // Also forget the post-processing, or the old value would be handed out again.
    slots[j].set = 0;
    slots[j].postprocessed = 0;
    if (j == special[special_date_time]) date_changed = true;
  };
  // Only the fields derived from this one are looked at. A field added after
  // the list was made derives from none and none derives from it (only
  // create_derived_log_fields names sources); one whose source was taken
  // away since is passed over by forget's own check.
  const std::vector<int32_t>& start = ctx->run_state->log_field_dependents_start;
  if (!start.empty()) {
    if (static_cast<size_t>(field) + 1 < start.size()) {
      const int32_t* dependents = ctx->run_state->log_field_dependents.data();
      for (int32_t k = start[static_cast<size_t>(field)], end = start[static_cast<size_t>(field) + 1]; k < end; ++k) {
        if (dependents[k] < last) forget(dependents[k]);
      }
    }
  } else {
    for (int32_t j = 0; j < last; ++j) forget(j);
  }
  if (date_changed) {
    date_time_corrupt = false;
    normalized_date_cache = normalized_time_cache = normalized_date_time_cache = nullptr;
    seconds = 0;
  }
}

void log_entry::ensure_field_slow(thread_struct* ctx, int32_t field) {
  grow_field_slots(ctx, field);
  CHECK_ERROR(ctx);
  if (!slots[field].set) {
    derive_field(ctx, field);
    CHECK_ERROR(ctx);
  }
}

const char* log_entry::field_value_slow(thread_struct* ctx, int32_t field) {
  if (field == -1) return "unknown";
  if (field < 0 || field >= log_field_count(ctx)) {
    RAISE_INTERNAL_ERROR(ctx);
    return temp_empty_string;
  }
  grow_field_slots(ctx, field);
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  if (!slots[field].set) {
    derive_field(ctx, field);
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
    if (!slots[field].set) {
      set_field_value(ctx, field, empty_value_text);
      CHECK_ERROR_RETURN(ctx, temp_empty_string);
    }
  }
  if (!slots[field].postprocessed) return postprocessed_value(ctx, field);
  // The tokenizer may have set the field again after its post-processing.
  if (!materialize(ctx, slots[field])) {
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
  }
  slots[field].postprocessed = 1;
  return slots[field].text;
}

const char* log_entry::database_field_value(thread_struct* ctx, int32_t database_field) {
  database_field_info* info = database_field_at(ctx, database_field);
  if (!info) {
    RAISE_INTERNAL_ERROR(ctx);
    return temp_empty_string;
  }
  int32_t field = info->log_field_index(ctx);
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  return field_value(ctx, field);
}

void log_entry::postprocess_field(thread_struct* ctx, int32_t field) {
  grow_field_slots(ctx, field);
  CHECK_ERROR(ctx);
  if (slots[field].postprocessed) {
    slots[field].postprocessed = 1;
    return;
  }
  if (!slots[field].set) {
    set_field_value(ctx, field, empty_value_text);
    CHECK_ERROR(ctx);
  }
  postprocessed_value(ctx, field);
}

namespace {

// A value copied into its buffer loses the quotes around it, and its escapes
// are decoded.
inline void unquote_and_decode(log_field_slot& slot, bool holds_percent) {
  char* value = slot.buffer;
  size_t length = slot.length;
  if (length >= 1 && value[0] == '"' && value[length - 1] == '"') {
    length = length == 1 ? 0 : length - 2;
    std::memmove(value, value + 1, length);
    value[length] = '\0';
  }
  if (holds_percent) length = url_decode_in_place(value);
  slot.length = static_cast<uint32_t>(length);
}

inline void unquote_and_decode(log_field_slot& slot) {
  // A quote is no '%': the text holds one where the unquoted text does.
  unquote_and_decode(slot, slot.length && std::memchr(slot.buffer, '%', slot.length));
}

}  // namespace

// Most fields are neither the date/time nor the page, which do more, and
// are not left empty: those take the short road, the rest the whole one.
// Most values are short views into the line without quotes or escapes:
// they are copied and done here, in a road that calls nothing, so that it
// saves no registers; every other goes on out of line.
const char* log_entry::postprocessed_value(thread_struct* ctx, int32_t field) {
  if (has_error(ctx)) return postprocessed_value_rest(ctx, field, percent_not_looked_for);
  const int32_t* special = ctx->run_state->log_field_indices;
  if (field == special[special_date_time] || field == special[special_page]) {
    return postprocessed_value_in_full(ctx, field);
  }
  log_field_slot& slot = slots[field];
  size_t length = slot.length;
  // A value in its buffer already (a filter's, a parsing expression's) is
  // looked at in place: each word is read before it is written back.
  if (length - 1 < 16 && (slot.in_buffer || stores_in_place(slot, std::string_view(slot.text, length)))) {
    // The '%' looked for in the words copied.
    auto percent = [](auto word) { return word_holds_percent(word); };
    bool holds_percent = copy_few_bytes(slot.buffer, slot.text, length, percent);
    char* value = slot.buffer;
    value[length] = '\0';
    slot.text = value;
    slot.in_buffer = 1;
    if (!holds_percent && !(value[0] == '"' && value[length - 1] == '"')) {
      slot.postprocessed = 1;
      return value;
    }
    return postprocessed_value_rest(ctx, field, holds_percent ? percent_found : percent_not_found);
  }
  return postprocessed_value_rest(ctx, field, percent_not_looked_for);
}

const char* log_entry::postprocessed_value_rest(thread_struct* ctx, int32_t field, percent_look percent) {
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  log_field_slot& slot = slots[field];
  if (percent != percent_not_looked_for) {
    unquote_and_decode(slot, percent == percent_found);
  } else {
    if (!materialize(ctx, slot)) return temp_empty_string;
    unquote_and_decode(slot);
  }
  if (slot.length == 0) return postprocessed_empty_value(ctx, field);
  slot.postprocessed = 1;
  return slot.text;
}

const char* log_entry::postprocessed_empty_value(thread_struct* ctx, int32_t field) {
  set_field_value(ctx, field, empty_value_text);
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  slots[field].postprocessed = 1;
  return slots[field].text;
}

const char* log_entry::postprocessed_value_in_full(thread_struct* ctx, int32_t field) {
  materialize(ctx, slots[field]);
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  unquote_and_decode(slots[field]);

  const int32_t* special = ctx->run_state->log_field_indices;
  if (field == special[special_date_time]) {
    const char* date_time = normalized_date_time(ctx);
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
    set_field_value(ctx, field, date_time);
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
    apply_date_offset(ctx, field);
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
  }
  if (field == special[special_page] && special[special_screen_dimensions] != -1 &&
      special[special_screen_depth] != -1) {
    derive_screen_fields(ctx);
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
  }
  if (slots[field].length == 0) {
    set_field_value(ctx, field, empty_value_text);
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
  }
  slots[field].postprocessed = 1;
  // The tokenizer may have set the field again after its post-processing.
  if (!materialize(ctx, slots[field])) {
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
  }
  return slots[field].text;
}

void log_entry::apply_date_offset(thread_struct* ctx, int32_t field) {
  if (date_time_corrupt) return;
  int32_t offset = date_offset_seconds(ctx);
  if (offset == 0) return;
  if (seconds == 0) {
    date_time_seconds(ctx);
    CHECK_ERROR(ctx);
  }
  int64_t shifted = static_cast<int64_t>(seconds) + offset;
  // An offset that would reach 1970-01-01 00:00:00 or leave 32 bits is not applied.
  if (shifted <= 0 || shifted > 0xFFFFFFFFll) return;
  seconds = static_cast<epoch_seconds>(shifted);
  if (format_date_time(seconds, ctx->date_buffer, sizeof ctx->date_buffer)) {
    set_field_value(ctx, field, ctx->date_buffer);
  } else {
    date_time_corrupt = true;
    set_field_value(ctx, field, corrupt_date_text);
  }
  CHECK_ERROR(ctx);
}

epoch_seconds log_entry::date_time_seconds(thread_struct* ctx) {
  if (seconds != 0) return seconds;
  int32_t date_time = special_log_field_index(ctx, special_date_time);
  if (date_time < 0) return 0;
  grow_field_slots(ctx, date_time);
  CHECK_ERROR_RETURN(ctx, 0);
  if (!slots[date_time].set) {
    derive_field(ctx, date_time);
    CHECK_ERROR_RETURN(ctx, 0);
  }
  epoch_seconds converted = date_time_to_epoch_seconds(ctx, raw_field_text(date_time));
  CHECK_ERROR_RETURN(ctx, 0);
  seconds = converted;
  return seconds;
}

void log_entry::extract_screen_info(thread_struct* ctx) {
  int32_t page = special_log_field_index(ctx, special_page);
  if (page < 0) return;
  ensure_field(ctx, page);
  CHECK_ERROR(ctx);
  screen_info[0] = '\0';
  std::string_view value = raw_field_text(page);
  size_t found = value.find(screen_info_page);
  if (found == std::string_view::npos) return;
  size_t after = found + sizeof screen_info_page - 1;
  std::string_view info;
  if (after < value.size() && value[after] == '?') {
    info = value.substr(after + 1);
  } else {
    int32_t query = special_log_field_index(ctx, special_query);
    if (query < 0) return;
    ensure_field(ctx, query);
    CHECK_ERROR(ctx);
    info = raw_field_text(query);
  }
  size_t length = std::min(info.size(), sizeof screen_info - 1);
  std::memcpy(screen_info, info.data(), length);
  screen_info[length] = '\0';
  const derived_field_texts* texts = load_derived_field_texts(ctx);
  CHECK_ERROR(ctx);
  set_field_value(ctx, page, texts->screen_info.view());
  CHECK_ERROR(ctx);
}

void log_entry::invalidate_date_time(thread_struct* ctx) {
  date_time_corrupt = false;
  int32_t date_time = special_log_field_index(ctx, special_date_time);
  if (date_time >= 0 && date_time < field_slots) {
    slots[date_time].set = 0;
    slots[date_time].postprocessed = 0;
  }
  normalized_date_cache = normalized_time_cache = normalized_date_time_cache = nullptr;
}

void log_entry::copy_values_from(thread_struct* ctx, const log_entry& other) {
  assign_line(ctx, std::string_view(other.line, static_cast<size_t>(other.line_length)), other.source_name);
  CHECK_ERROR(ctx);
  for (int32_t i = 0; i < other.field_slots; ++i) {
    const log_field_slot& from = other.slots[i];
    if (!from.set) continue;
    std::string_view text(from.text, from.length);
    if (!store_fitting_value(ctx, i, text)) {
      assign_field_value(ctx, i, text);
      CHECK_ERROR(ctx);
    }
    slots[i].resolved = from.resolved;
    slots[i].postprocessed = from.postprocessed;
  }
  date_time_corrupt = other.date_time_corrupt;
  std::memcpy(screen_info, other.screen_info, sizeof screen_info);
}

void log_entry::prepare_database_values(thread_struct* ctx, const int32_t* log_fields, int32_t count) {
  int32_t host = special_log_field_index(ctx, special_host);
  if (host >= 0) {
    // The host is counted whether or not anything has read it yet.
    ensure_field(ctx, host);
    CHECK_ERROR(ctx);
  }
  // Only a host that ends in '.' is copied into its buffer here: a view is
  // handed out the same, copied when it is read.
  if (is_field_set(host) && slots[host].length > 0 && slots[host].text[slots[host].length - 1] == '.') {
    materialize(ctx, slots[host]);
    CHECK_ERROR(ctx);
    log_field_slot& slot = slots[host];
    slot.buffer[--slot.length] = '\0';
  }
  CHECK_ERROR(ctx);
  for (int32_t i = 0; i < count; ++i) {
    int32_t field = log_fields[i];
    const log_field_info* info = log_field_at(ctx, field);
    if (!info) continue;
    // Most fields are set by now; only a derivation can raise an error.
    if (field >= field_slots || !slots[field].set) {
      ensure_field(ctx, field);
      CHECK_ERROR(ctx);
      if (!slots[field].set) continue;
    }
    if (!info->leftToRightHierarchy || info->hierarchyDividers.empty()) continue;
    std::string_view value = raw_field_text(field);
    if (value.empty()) continue;
    char last = value.back();
    char second = info->second_divider();
    if (last != info->first_divider() && (second == 0 || last != second)) continue;
    append_to_field(ctx, field, "{default}");
    CHECK_ERROR(ctx);
  }
}

namespace {

// What derive_field does for a field.
enum field_derivation : uint8_t {
  from_line,
  from_source_name,
  hour_of_day_derivation,
  day_of_week_derivation,
  day_or_week_of_year_derivation,
  domain_description_derivation,
  location_derivation,
  referrer_description_derivation,
  search_fields_derivation,
  file_type_derivation,
  screen_fields_derivation,
  spider_derivation,
  worm_derivation,
  browser_and_os_derivation,
  size_range_derivation,
};

// The first role that names the field decides, in this order.
field_derivation derivation_of(const int32_t* special, int32_t field) {
  if (field == special[special_log_filename]) return from_source_name;
  if (field == special[special_hour_of_day]) return hour_of_day_derivation;
  if (field == special[special_day_of_week]) return day_of_week_derivation;
  if (field == special[special_day_of_year] || field == special[special_week_of_year]) {
    return day_or_week_of_year_derivation;
  }
  if (field == special[special_domain_description]) return domain_description_derivation;
  if (field == special[special_country] || field == special[special_region] || field == special[special_city] ||
      field == special[special_location]) {
    return location_derivation;
  }
  if (field == special[special_referrer_description]) return referrer_description_derivation;
  if (field == special[special_search_phrase] || field == special[special_search_engine]) {
    return search_fields_derivation;
  }
  if (field == special[special_file_type]) return file_type_derivation;
  if (field == special[special_screen_dimensions] || field == special[special_screen_depth]) {
    return screen_fields_derivation;
  }
  if (field == special[special_spider]) return spider_derivation;
  if (field == special[special_worm]) return worm_derivation;
  if (field == special[special_operating_system] || field == special[special_web_browser]) {
    return browser_and_os_derivation;
  }
  if (field == special[special_size_range]) return size_range_derivation;
  return from_line;
}

}  // namespace

void log_entry::check_field_derivations(const int32_t* special) {
  static_assert(derivation_role_count == special_log_field_count);
  derivations_checked = true;
  // Compared whole, without a branch a role: a call to memcmp cost more.
  if (derivation_roles_known) {
    uint32_t differ = 0;
    for (size_t role = 0; role < derivation_role_count; ++role) {
      differ |= static_cast<uint32_t>(derivation_roles[role] ^ special[role]);
    }
    if (differ == 0) return;
  }
  std::copy(special, special + special_log_field_count, derivation_roles);
  derivation_roles_known = true;
  // Fields past the highest role are all read from the line.
  int32_t highest = *std::max_element(special, special + special_log_field_count);
  field_derivations.assign(static_cast<size_t>(std::max(highest + 1, 0)), from_line);
  for (int32_t field = 0; field <= highest; ++field) {
    field_derivations[static_cast<size_t>(field)] = derivation_of(special, field);
  }
}

void log_entry::derive_field(thread_struct* ctx, int32_t field) {
  // The common road only jumps to the field's derivation: every derivation
  // is out of line, so that this road saves no registers.
  if (derivations_checked && ctx->log_field_index_map) {
    // A field below 0 is past the table too, as a size_t.
    size_t index = static_cast<size_t>(field);
    if (index >= field_derivations.size()) {
      if (field < 0) return derive_field_first(ctx, field);
      return take_field_from_line(ctx, field);
    }
    // Each derivation is the last thing done, and leaves any error standing.
    switch (static_cast<field_derivation>(field_derivations[index])) {
      case from_line: return take_field_from_line(ctx, field);
      case from_source_name: return derive_field_first(ctx, field);
      case hour_of_day_derivation: return derive_hour_of_day(ctx);
      case day_of_week_derivation: return derive_day_of_week(ctx);
      case day_or_week_of_year_derivation: return derive_day_or_week_of_year(ctx, field);
      case domain_description_derivation: return derive_domain_description(ctx);
      case location_derivation: return derive_location(ctx);
      case referrer_description_derivation: return derive_referrer_description(ctx);
      case search_fields_derivation: return derive_search_fields(ctx);
      case file_type_derivation: return derive_file_type(ctx);
      case screen_fields_derivation: return derive_screen_fields(ctx);
      case spider_derivation: return derive_spider(ctx);
      case worm_derivation: return derive_worm(ctx);
      case browser_and_os_derivation: return derive_browser_and_os(ctx);
      case size_range_derivation: return derive_size_range(ctx);
    }
    // The table holds derivations alone (check_field_derivations).
    __builtin_unreachable();
  }
  derive_field_first(ctx, field);
}

void log_entry::derive_field_first(thread_struct* ctx, int32_t field) {
  if (field < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  if (!derivations_checked) check_field_derivations(ctx->run_state->log_field_indices);
  field_derivation derivation = static_cast<size_t>(field) < field_derivations.size()
                                    ? static_cast<field_derivation>(field_derivations[static_cast<size_t>(field)])
                                    : from_line;
  if (derivation == from_source_name) {
    if (source_name) set_field_value(ctx, field, source_name);
    CHECK_ERROR(ctx);
    return;
  }
  if (!ctx->log_field_index_map) {
    build_log_field_index_map(ctx);
    CHECK_ERROR(ctx);
    // A map made without an error is never null: derive_field takes the
    // common road now, and does not come back here.
    if (!ctx->log_field_index_map) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
  }
  derive_field(ctx, field);
}
