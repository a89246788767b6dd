// What a derivation found for the source texts a thread saw lately (the
// agent, the page, the host's address), so that a text seen before is
// answered without another look at it. Each thread keeps one per source;
// derived_log_fields.cpp and geoip_location.cpp use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/text_hash.h"

// A table of four-way sets: a new text takes the place of its set's oldest,
// so that any log, whatever texts it repeats or not, costs a look-up at most
// four comparisons. Texts longer than longest are not kept beyond the last
// one asked about (their memory would be the log's to choose).
template <typename Answers, size_t set_bits = 10, size_t longest = 512>
class recent_text_answers {
 public:
  // The answers for the text: those left by the last look-up of the same
  // text, or new ones (Answers{}) when it is not known.
  Answers& find_or_add(std::string_view text) {
    if (last && same_text(last->text, text)) return last->answers;
    if (text.size() > longest) return fresh(overlong, 0, text);
    if (!entries) entries = std::make_unique<entry[]>(size_t(1) << set_bits << way_bits);
    uint64_t hash = text_hash(text);
    size_t set = size_t(hash >> (64 - set_bits));
    entry* ways = &entries[set << way_bits];
    for (size_t way = 0; way < (size_t(1) << way_bits); ++way) {
      entry& known = ways[way];
      if (known.used && known.hash == hash && same_text(known.text, text)) {
        last = &known;
        return known.answers;
      }
    }
    uint8_t& oldest = oldest_way[set];
    entry& taken = ways[oldest];
    oldest = uint8_t((oldest + 1) & ((1u << way_bits) - 1));
    return fresh(taken, hash, text);
  }

  // The entry the last look-up answered; null after forget.
  bool has_last() const { return last != nullptr; }
  Answers& last_answers() { return last->answers; }

  void forget() {
    if (entries) {
      for (size_t i = 0; i < (size_t(1) << set_bits << way_bits); ++i) entries[i].used = false;
    }
    overlong.used = false;
    last = nullptr;
  }

 private:
  static constexpr size_t way_bits = 2;
  static bool same_text(const std::string& known, std::string_view text) {
    return known.size() == text.size() && std::memcmp(known.data(), text.data(), text.size()) == 0;
  }
  struct entry {
    bool used = false;
    uint64_t hash = 0;
    std::string text;
    Answers answers;
  };

  Answers& fresh(entry& taken, uint64_t hash, std::string_view text) {
    taken.used = true;
    taken.hash = hash;
    taken.text.assign(text);
    taken.answers = Answers{};
    last = &taken;
    return taken.answers;
  }

  std::unique_ptr<entry[]> entries;  // made on the first look-up
  uint8_t oldest_way[size_t(1) << set_bits] = {};
  entry overlong;
  entry* last = nullptr;
};
