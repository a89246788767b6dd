#include "database/remembered_levels.h"

#include <cstring>
#include <functional>

uint64_t remembered_levels::hash_of(std::string_view text) { return std::hash<std::string_view>()(text); }

remembered_levels::levels remembered_levels::find(std::string_view text) const {
  if (slots_.empty()) return {};
  uint64_t hash = hash_of(text);
  size_t mask = slots_.size() - 1;
  for (size_t slot = size_t(hash) & mask;; slot = (slot + 1) & mask) {
    uint32_t held = slots_[slot];
    if (held == 0) return {};
    const record& known = records_[held - 1];
    if (known.hash == hash && known.text_length == text.size() &&
        std::memcmp(texts_.data() + known.text_offset, text.data(), text.size()) == 0) {
      return {numbers_.data() + known.numbers_offset, known.numbers_count};
    }
  }
}

void remembered_levels::add(std::string_view text, const std::vector<int32_t>& numbers) {
  // At most half full, so that a probe ends soon at an empty slot.
  if ((records_.size() + 1) * 2 > slots_.size()) grow();
  record added{hash_of(text), uint32_t(texts_.size()), uint32_t(text.size()), uint32_t(numbers_.size()),
               uint32_t(numbers.size())};
  texts_.append(text);
  numbers_.insert(numbers_.end(), numbers.begin(), numbers.end());
  records_.push_back(added);
  size_t mask = slots_.size() - 1;
  size_t slot = size_t(added.hash) & mask;
  while (slots_[slot] != 0) slot = (slot + 1) & mask;
  slots_[slot] = uint32_t(records_.size());
}

void remembered_levels::grow() {
  slots_.assign(slots_.empty() ? 256 : slots_.size() * 2, 0);
  size_t mask = slots_.size() - 1;
  for (size_t i = 0; i < records_.size(); ++i) {
    size_t slot = size_t(records_[i].hash) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = uint32_t(i + 1);
  }
}

void remembered_levels::clear() {
  slots_.clear();
  records_.clear();
  texts_.clear();
  numbers_.clear();
}
