// The store of a derived value, inline in the derivations
// (derived_log_fields.cpp, geoip_location.cpp): every line stores about
// seventeen, and a call with its register saves cost about as much as the
// store itself. Only those units and log_entry.cpp include it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "logformat/derived_log_fields.h"
#include "logformat/log_entry.h"

// The configuration can have progress debugging on (debug_stream is asked
// only then).
inline bool progress_debugging_possible(const thread_struct* ctx) {
  const config_struct* config = ctx->config;
  return config && ((config->verbose & console_progress) || config->all_output_to_master_config);
}

inline bool progress_debugging(thread_struct* ctx) {
  return progress_debugging_possible(ctx) && debug_stream(ctx, console_progress) != nullptr;
}

// A derived value that post-processing would hand out unchanged (most are):
// no quotes around it, no escapes, not empty, and not of the fields whose
// post-processing does more.
inline bool is_plain_derived_field(thread_struct* ctx, int32_t field) {
  const int32_t* special = ctx->run_state->log_field_indices;
  return field != special[special_date_time] && field != special[special_page];
}

inline bool is_plain_derived_value(thread_struct* ctx, int32_t field, std::string_view text, bool holds_percent) {
  size_t length = text.size();
  if (length == 0 || holds_percent || (text[0] == '"' && text[length - 1] == '"')) return false;
  return is_plain_derived_field(ctx, field);
}

// Whether a word (or a byte) holds a '%' byte (exact: a borrow reaches only
// above a zero byte).
template <typename Word>
inline bool word_holds_percent(Word word) {
  if constexpr (sizeof(Word) == 1) return word == '%';
  constexpr Word ones = static_cast<Word>(0x0101010101010101ull);
  constexpr Word highs = static_cast<Word>(0x8080808080808080ull);
  Word x = word ^ static_cast<Word>(ones * '%');
  return ((x - ones) & ~x & highs) != 0;
}

// The first and the last sizeof(Word) bytes of a text of one to two words
// (they overlap when it is shorter than two); look sees both words copied.
template <typename Word, typename Look>
[[gnu::always_inline]] inline bool copy_word_ends(char* to, const char* from, size_t length, Look look) {
  Word head, tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + length - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + length - sizeof tail, &tail, sizeof tail);
  return look(head) || look(tail);
}

// Up to sixteen bytes that do not overlap, copied without a call; the
// answer is whether look (called with each word or byte copied) said true
// for any.
template <typename Look>
[[gnu::always_inline]] inline bool copy_few_bytes(char* to, const char* from, size_t length, Look look) {
  if (length >= 8) return copy_word_ends<uint64_t>(to, from, length, look);
  if (length >= 4) return copy_word_ends<uint32_t>(to, from, length, look);
  if (length == 0) return false;
  uint8_t first = uint8_t(from[0]), middle = uint8_t(from[length / 2]), last = uint8_t(from[length - 1]);
  to[0] = char(first);
  to[length / 2] = char(middle);
  to[length - 1] = char(last);
  return look(first) || look(middle) || look(last);
}

// Bytes that do not overlap; most derived values are at most two 16-byte
// words long, for which a call to memcpy costs more than the copy.
[[gnu::always_inline]] inline void copy_short_text(char* to, const char* from, size_t length) {
  if (length > 32) {
    std::memcpy(to, from, length);
  } else if (length > 16) {
    copy_word_ends<unsigned __int128>(to, from, length, [](auto) { return false; });
  } else {
    copy_few_bytes(to, from, length, [](auto) { return false; });
  }
}

// Inlined into each derivation: most sources are handed out already.
[[gnu::always_inline]] inline const char* log_entry::derivation_source(thread_struct* ctx, int32_t field) {
  if (field < 0) return "";
  const char* value = field_value_inline(ctx, field);
  CHECK_ERROR_RETURN(ctx, "");
  return value;
}

[[gnu::always_inline]] inline std::string_view log_entry::derivation_source_key(thread_struct* ctx, int32_t field) {
  const char* value = derivation_source(ctx, field);
  if (field >= 0 && field < field_slots) {
    const log_field_slot& slot = slots[field];
    if (slot.text == value && slot.in_buffer && value[slot.length] == '\0') return {value, slot.length};
  }
  return value;
}

[[gnu::always_inline]] inline void log_entry::store_in_place(thread_struct* ctx, log_field_slot& slot, int32_t field,
                                                              std::string_view text, bool holds_percent) {
  copy_short_text(slot.buffer, text.data(), text.size());
  finish_in_place(ctx, slot, field, text, holds_percent);
}

[[gnu::always_inline]] inline void log_entry::finish_in_place(thread_struct* ctx, log_field_slot& slot, int32_t field,
                                                               std::string_view text, bool holds_percent,
                                                               bool known_plain) {
  size_t length = text.size();
  slot.buffer[length] = '\0';
  slot.text = slot.buffer;
  slot.length = static_cast<uint32_t>(length);
  slot.in_buffer = 1;
  slot.set = 1;
  if (known_plain ? is_plain_derived_field(ctx, field) : is_plain_derived_value(ctx, field, text, holds_percent)) {
    slot.postprocessed = 2;
  } else if (slot.postprocessed == 2) {
    slot.postprocessed = 0;
  }
}

[[gnu::always_inline]] inline void log_entry::store_derived_value(thread_struct* ctx, int32_t field,
                                                                   std::string_view text) {
  size_t length = text.size();
  if (field >= 0 && field < field_slots && length - 1 < 16 && stores_in_place(slots[field], text) &&
      !progress_debugging_possible(ctx)) {
    log_field_slot& slot = slots[field];
    auto percent = [](auto word) { return word_holds_percent(word); };
    bool holds_percent = copy_few_bytes(slot.buffer, text.data(), length, percent);
    finish_in_place(ctx, slot, field, text, holds_percent);
    return;
  }
  store_derived_value(ctx, field, text, length && std::memchr(text.data(), '%', length));
}

[[gnu::always_inline]] inline void log_entry::store_derived_value(thread_struct* ctx, int32_t field,
                                                                   std::string_view text, bool holds_percent) {
  if (field >= 0 && field < field_slots && stores_in_place(slots[field], text) && !progress_debugging_possible(ctx)) {
    store_in_place(ctx, slots[field], field, text, holds_percent);
    return;
  }
  store_derived_value_slow(ctx, field, text, holds_percent);
}

[[gnu::always_inline]] inline void log_entry::store_derived_value(thread_struct* ctx, int32_t field, plain_text plain) {
  std::string_view text = plain.text;
  if (field >= 0 && field < field_slots && stores_in_place(slots[field], text) && !progress_debugging_possible(ctx)) {
    log_field_slot& slot = slots[field];
    copy_short_text(slot.buffer, text.data(), text.size());
    finish_in_place(ctx, slot, field, text, false, true);
    return;
  }
  store_derived_value_slow(ctx, field, text, false);
}

[[gnu::always_inline]] inline void log_entry::store_derived_text(thread_struct* ctx, int32_t field,
                                                                  const derived_field_text& text) {
  if (text.plain) return store_derived_value(ctx, field, plain_text{text.view()});
  store_derived_value(ctx, field, text.view(), text.holds_percent);
}
