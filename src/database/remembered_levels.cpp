/*
 * Keeps value texts with their item numbers in one arena, found by linear probing from the low
 * bits of the text's hash. A look-up by text alone tries the two recent values before the slots,
 * and a hit moves to the front of that pair. Adding and clearing drop the pair, because its
 * pointers lead into the arena that they change.
 */
#include "database/remembered_levels.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/text_hash.h"

remembered_levels::levels remembered_levels::find_past_last(std::string_view text) const {
  if (recent_[1].holds(text)) {
    std::swap(recent_[0], recent_[1]);
    return recent_[0].found;
  }
  return find(text, text_hash(text));
}

remembered_levels::levels remembered_levels::find(std::string_view text, uint64_t hash) const {
  if (slots_.empty()) return {};
  uint32_t tag = uint32_t(hash);
  size_t mask = slots_.size() - 1;
  for (size_t index = tag & mask;; index = (index + 1) & mask) {
    const slot& held = slots_[index];
    // Values are not removed singly, so an empty slot proves the text absent.
    if (held.start == 0) return {};
    if (held.tag != tag) continue;
    // start counts from 1: the value at word 0 has start 1.
    const int32_t* value = &words_[held.start - 1];
    uint32_t length = uint32_t(value[0]);
    uint32_t count = uint32_t(value[1]);
    if (length == text.size() && same_bytes(value + 2 + count, text.data(), length)) {
      recent_[1] = recent_[0];
      recent_[0] = {{value + 2, count}, value + 2 + count, length};
      return recent_[0].found;
    }
  }
}

void remembered_levels::add(std::string_view text, const std::vector<int32_t>& numbers) {
  recent_[0] = recent_[1] = {};
  // At most half full, so that a probe ends soon at an empty slot.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  size_t start = words_.size();
  // Rounded up to whole words: a text of 5 bytes takes 2.
  size_t text_words = (text.size() + sizeof(int32_t) - 1) / sizeof(int32_t);
  words_.resize(start + 2 + numbers.size() + text_words, 0);
  words_[start] = int32_t(text.size());
  words_[start + 1] = int32_t(numbers.size());
  std::copy(numbers.begin(), numbers.end(), words_.begin() + std::ptrdiff_t(start + 2));
  if (!text.empty()) std::memcpy(&words_[start + 2 + numbers.size()], text.data(), text.size());
  uint32_t tag = uint32_t(text_hash(text));
  size_t mask = slots_.size() - 1;
  size_t index = tag & mask;
  while (slots_[index].start != 0) index = (index + 1) & mask;
  slots_[index] = {tag, uint32_t(start + 1)};
  ++count_;
}

void remembered_levels::grow() {
  std::vector<slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 256 : old.size() * 2, slot{0, 0});
  size_t mask = slots_.size() - 1;
  // The tag alone places a value again, so no text is read. With 256 slots, 128 values fit and the
  // next one doubles the table.
  for (const slot& held : old) {
    if (held.start == 0) continue;
    size_t index = held.tag & mask;
    while (slots_[index].start != 0) index = (index + 1) & mask;
    slots_[index] = held;
  }
}

void remembered_levels::clear() {
  recent_[0] = recent_[1] = {};
  slots_.clear();
  words_.clear();
  count_ = 0;
}
