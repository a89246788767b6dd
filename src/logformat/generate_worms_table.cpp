#include "logformat/generate_worms_table.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "config/config_types.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "logformat/generate_search_terms_table.h"

void read_worm_entry(thread_struct* ctx, int32_t source_kind, const std::vector<sstring>& fields,
                     const char* description) {
  auto definition = std::make_shared<worm_definition>();
  definition->name = fields[0];
  definition->match_text = fields[1];
  ctx->run_state->worm_definitions.push_back(std::move(definition));
}

namespace {

void clear_worms(globals_struct* run) { run->worm_definitions.clear(); }

const definition_list worm_list = {
    "Worms", "lists/Worms.txt", source_worms, &globals_struct::worms_loaded, &globals_struct::worms_lock, clear_worms,
};

}  // namespace

void load_worm_definitions(thread_struct* ctx) {
  load_definition_list(ctx, worm_list);
  CHECK_ERROR(ctx);
}

namespace {

// The match texts of one list indexed by four-byte blocks, so that a page
// is read once rather than once per definition. With m the length of the
// shortest long text, each text's blocks at offsets 0 to m - 4 are indexed,
// and the page's blocks are read only every m - 3 bytes: any place where a
// text starts has one of those blocks inside the text's first m bytes. A
// block whose hash has a clear bit starts no look. Texts shorter than four
// bytes are searched for one by one. Each thread builds its own for the
// list it is asked about.
struct worm_matcher {
  static constexpr uint32_t hash_bits = 12;

  struct long_text {
    uint32_t block;    // the four bytes at offset in the text
    uint32_t offset;
    int32_t position;  // in the list
    std::string_view text;
  };

  definition_list_mark<worm_definition> list;  // the list the matcher is for
  uint64_t may_start[(1u << hash_bits) / 64] = {};
  // The long texts' blocks in the order of their hash, with each hash's first one.
  std::vector<long_text> texts;
  std::vector<uint32_t> hash_start;
  size_t step = 1;  // between the page's blocks read
  struct short_text {
    int32_t position;
    const char* text;
  };
  std::vector<short_text> short_texts;

  static uint32_t hash_of(uint32_t block) { return (block * 2654435761u) >> (32 - hash_bits); }
  static uint32_t block_at(const char* text) {
    uint32_t block;
    std::memcpy(&block, text, sizeof block);
    return block;
  }

  void build(const std::vector<std::shared_ptr<worm_definition>>& definitions) {
    list.mark(definitions);
    std::memset(may_start, 0, sizeof may_start);
    texts.clear();
    short_texts.clear();
    size_t shortest = 0;
    for (size_t i = 0; i < definitions.size(); ++i) {
      // The text as strstr sees it: up to its first NUL.
      std::string_view text(definitions[i]->match_text.c_str());
      if (text.size() < 4) {
        short_texts.push_back({int32_t(i), text.data()});
        continue;
      }
      if (shortest == 0 || text.size() < shortest) shortest = text.size();
    }
    step = shortest == 0 ? 1 : shortest - 3;
    for (size_t i = 0; i < definitions.size(); ++i) {
      std::string_view text(definitions[i]->match_text.c_str());
      if (text.size() < 4) continue;
      for (size_t offset = 0; offset < step; ++offset) {
        uint32_t block = block_at(text.data() + offset);
        texts.push_back({block, uint32_t(offset), int32_t(i), text});
        uint32_t hash = hash_of(block);
        may_start[hash / 64] |= uint64_t(1) << (hash % 64);
      }
    }
    std::stable_sort(texts.begin(), texts.end(),
                     [](const long_text& a, const long_text& b) { return hash_of(a.block) < hash_of(b.block); });
    hash_start.assign((size_t(1) << hash_bits) + 1, 0);
    for (const long_text& text : texts) ++hash_start[hash_of(text.block) + 1];
    for (size_t i = 1; i < hash_start.size(); ++i) hash_start[i] += hash_start[i - 1];
  }

  // The position of the last definition whose text occurs in the page, or -1.
  int32_t last_match(const char* page) const {
    int32_t found = -1;
    for (const short_text& text : short_texts) {
      if (std::strstr(page, text.text)) found = text.position;
    }
    size_t length = std::strlen(page);
    for (size_t i = 0; i + 4 <= length; i += step) {
      uint32_t block = block_at(page + i);
      uint32_t hash = hash_of(block);
      if (!(may_start[hash / 64] >> (hash % 64) & 1)) continue;
      for (uint32_t k = hash_start[hash]; k < hash_start[hash + 1]; ++k) {
        const long_text& text = texts[k];
        if (text.block != block || text.position <= found || text.offset > i) continue;
        size_t start = i - text.offset;
        if (text.text.size() > length - start) continue;
        if (std::memcmp(page + start, text.text.data(), text.text.size()) == 0) found = text.position;
      }
    }
    return found;
  }
};

thread_local worm_matcher worm_texts;

}  // namespace

const char* find_worm_name(thread_struct* ctx, const char* page) {
  load_worm_definitions(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  const auto& definitions = ctx->run_state->worm_definitions;
  if (definitions.empty()) return nullptr;
  worm_matcher& matcher = worm_texts;
  if (!matcher.list.marks(definitions)) matcher.build(definitions);
  int32_t found = matcher.last_match(page);
  // The last matching definition wins.
  return found < 0 ? nullptr : definitions[size_t(found)]->name.c_str();
}
