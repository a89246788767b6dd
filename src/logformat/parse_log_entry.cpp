#include "logformat/parse_log_entry.h"

#include <boost/regex.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/smalloc.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"

// The compiled parsing expression of a run, with the text it was compiled
// from: a new text compiles a new one, which replaces this under regex_lock
// while matches in progress keep theirs.
struct compiled_log_format_regexp {
  sstring source;
  regex_tA compiled{};
  bool compiled_ok = false;

  ~compiled_log_format_regexp() {
    if (!compiled_ok) return;
    thread_lock_guard guard(nullptr, regex_lock());
    regfreeA(&compiled);
  }
};

namespace {

constexpr const char empty_quoted_token[] = "(empty)";

// The bytes between tokens: next_token and both byte tables take them from here.
constexpr std::string_view blank_characters = " \t\n";
constexpr bool is_blank(char c) {
  for (char blank : blank_characters) {
    if (c == blank) return true;
  }
  return false;
}

// Characters that can change the tokenizer's state; every other character
// (apart from the separator's first) is simply part of the token. With
// stop_at_nul the NUL after the line ends a run too, so that a run needs no
// test of the line's end (a line holds no NUL of its own).
struct plain_characters {
  bool plain[256];
  constexpr explicit plain_characters(bool stop_at_nul) : plain() {
    for (int c = 0; c < 256; ++c) plain[c] = true;
    for (char c : blank_characters) plain[static_cast<unsigned char>(c)] = false;
    for (char c : {'"', '\'', '[', ']'}) plain[static_cast<unsigned char>(c)] = false;
    if (stop_at_nul) plain[0] = false;
  }
};
constexpr plain_characters plain_table(false);
constexpr plain_characters plain_or_end_table(true);

// What a byte is to cut_line_tokens: part of a token, a blank, a quote that
// opens a token, or the NUL after the line (the last two end a part).
enum cut_class : uint8_t { cut_plain, cut_quote, cut_blank, cut_end };
struct cut_classes {
  uint8_t of[256];
  constexpr explicit cut_classes(bool brackets) : of() {
    for (int c = 0; c < 256; ++c) of[c] = cut_plain;
    for (char c : blank_characters) of[static_cast<unsigned char>(c)] = cut_blank;
    for (char c : {'"', '\''}) of[static_cast<unsigned char>(c)] = cut_quote;
    if (brackets) of['['] = cut_quote;
    of[0] = cut_end;
  }
};
constexpr cut_classes cut_classes_with_brackets(true);
constexpr cut_classes cut_classes_without_brackets(false);

// Where a run of bytes that are neither blank nor NUL may end, at or after
// at: the first blank or control byte of the line before end, 16 bytes a
// step (or where fewer than 16 bytes are left). The caller walks on from
// there byte by byte: the parts of a request (a page, say) are long.
inline const char* part_end_from(const char* at, const char* end) {
#if defined(__SSE2__)
  const __m128i highest = _mm_set1_epi8(' ');
  while (end - at >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // A byte of at most ' ' (every blank, and the NUL) stops the step.
    if (int low = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highest), bytes))) {
      return at + __builtin_ctz(unsigned(low));
    }
    at += 16;
  }
#else
  (void)end;
#endif
  return at;
}

// The first byte c at or after at and before end (at most the line's end),
// or null: 16 bytes a step, which the line's buffer holds past its end.
inline const char* find_in_line(const char* at, const char* end, char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  for (; at < end; at += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    if (unsigned found = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)))) {
      const char* q = at + __builtin_ctz(found);
      return q < end ? q : nullptr;
    }
  }
  return nullptr;
#else
  return at < end ? static_cast<const char*>(std::memchr(at, c, static_cast<size_t>(end - at))) : nullptr;
#endif
}

void debug_line(thread_struct* ctx, const std::string& text) { console_print(ctx, console_progress, text); }

}  // namespace

bool uses_log_format_regexp(thread_struct* ctx) {
  const sstring& expression = ctx->config->log_file_format_regular_expression;
  return !expression.empty() && expression != ".*";
}

void log_entry::take_field_from_line(thread_struct* ctx, int32_t field) {
  // Once the line is cut, each field asked for is only handed out: the
  // reading is out of line, so that this road saves few registers.
  if (tokens_cut && line_position) return take_cut_tokens(ctx, field);
  read_field_from_line(ctx, field);
}

void log_entry::read_field_from_line(thread_struct* ctx, int32_t field) {
  const config_struct* config = ctx->config;
  if (config->parse_only_with_filters) {
    set_field_value(ctx, field, "");
    CHECK_ERROR(ctx);
    return;
  }
  if (uses_log_format_regexp(ctx)) {
    parse_line_with_regexp(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  bool debug = (config->verbose & console_progress || config->all_output_to_master_config) &&
               debug_stream(ctx, console_progress) != nullptr;
  bool has_separator = !config->log_field_separator.empty();
  int32_t date_time = special_log_field_index(ctx, special_date_time);
  int32_t user_field_index = -1;
  if (config->common_log_format && date_time >= 0) {
    if (const log_field_info* info = log_field_at(ctx, date_time)) user_field_index = info->index - 1;
  }
  if (!line_position) {
    start_tokenizer(ctx);
    CHECK_ERROR(ctx);
    tokens_cut = !debug && !has_separator && !config->ignore_quotes && cut_line_tokens(ctx, user_field_index);
    // The slots are grown once, here, for every token's field.
    if (tokens_cut && field_slots < log_field_count(ctx)) return grow_for_cut_tokens(ctx, field);
    if (tokens_cut) return take_cut_tokens(ctx, field);
  }
  grow_field_slots(ctx, field);
  CHECK_ERROR(ctx);
  int32_t count = log_field_count(ctx);

  while (!slots[field].set) {
    if (end_of_line) break;
    next_token(ctx);
    CHECK_ERROR(ctx);
    if (token_length > 1 && token[0] == '"' && token[token_length - 1] == '"') {
      ++token;
      token_length -= 2;
    }
    if (debug) {
      debug_line(ctx, "Got log token: " + std::string(token ? token : "", token_length) +
                          " (index=" + std::to_string(token_index) + ", subindex=" + std::to_string(token_subindex) +
                          ")\n");
    }
    if (token_length == 0 && !has_separator) continue;

    int32_t target = mapped_log_field(ctx, token_index, token_subindex);
    // A map built from a longer list than the current one may name a field
    // that is gone.
    if (target >= 0 && target < count) {
      if (debug) {
        debug_line(ctx, "Setting log field " + std::string(log_field_name(ctx, target).view()) + " to " +
                            std::string(token ? token : "", token_length) + "\n");
      }
      if (!token_in_buffer && token >= line && token <= line + line_length) {
        set_field_view(ctx, target, token, token_length);
      } else {
        set_field_value(ctx, target, std::string_view(token ? token : "", token_length));
      }
      CHECK_ERROR(ctx);
    }

    token_length = 0;
    bool blank_before = line_position > line && line_position[-1] == ' ';
    if (index_has_subindexes && (quote_state != 0 || (has_separator && blank_before))) {
      ++token_subindex;
      continue;
    }
    ++token_index;
    if (token_index == user_field_index) quote_state = 'C';
    if (token_index > ctx->log_field_max_index) {
      // No field lies further on.
      end_of_line = true;
      break;
    }
    index_has_subindexes = ctx->log_field_has_subindexes[token_index] != 0;
    token_subindex = index_has_subindexes ? 1 : 0;
  }
}

void log_entry::start_tokenizer(thread_struct* ctx) {
  if (ctx->config->parse_only_with_filters) return;
  if (!ctx->log_field_index_map) {
    build_log_field_index_map(ctx);
    CHECK_ERROR(ctx);
  }
  token = token_buffer;
  token_length = 0;
  token_in_buffer = false;
  line_position = line;
  quote_state = 0;
  token_index = 1;
  date_time_corrupt = false;
  end_of_line = false;
  index_has_subindexes = ctx->log_field_max_index >= 1 && ctx->log_field_has_subindexes[1] != 0;
  token_subindex = index_has_subindexes ? 1 : 0;
}

void log_entry::take_cut_tokens(thread_struct* ctx, int32_t field) {
  // The slots hold every token's field (the cut keeps only fields below the
  // count, and the slots were grown to it once, when the line was cut).
  if (field >= field_slots) return grow_for_cut_tokens(ctx, field);
  CHECK_ERROR(ctx);
  // Locals: the slots' stores could otherwise change the members.
  log_field_slot* const fields = slots;
  if (fields[field].set) return;
  const cut_token* next = cut_tokens + cut_next;
  const cut_token* const last = cut_tokens + cut_count;
  // The loop ends at field's own token: no other sets it (an empty one is
  // stored out of line).
  while (true) {
    if (next == last) {
      end_of_line = true;
      break;
    }
    const cut_token& cut = *next++;
    int32_t target = cut.field;
    if (target < 0) {
      // Out of line: a loop that calls nothing keeps its values in
      // registers that need no saving.
      cut_next = static_cast<int32_t>(next - cut_tokens);
      return take_empty_cut_token(ctx, field, ~target);
    }
    log_field_slot& slot = fields[target];
    slot.text = cut.text;
    slot.length = cut.length;
    slot.in_buffer = 0;
    slot.set = 1;
    if (slot.postprocessed == 2) slot.postprocessed = 0;
    if (target == field) break;
  }
  cut_next = static_cast<int32_t>(next - cut_tokens);
}

void log_entry::grow_for_cut_tokens(thread_struct* ctx, int32_t field) {
  add_field_slots(ctx, std::max(field, log_field_count(ctx) - 1));
  CHECK_ERROR(ctx);
  take_cut_tokens(ctx, field);
}

void log_entry::take_empty_cut_token(thread_struct* ctx, int32_t field, int32_t target) {
  set_field_value(ctx, target, empty_quoted_token);
  CHECK_ERROR(ctx);
  take_cut_tokens(ctx, field);
}

// The tokens next_token and the loop of take_field_from_line find, in one
// pass over the line, for blank-separated fields with quotes. The pass
// follows the common shapes only; a line with another (a quote opening
// inside a token, a quoted text split into subindexes whose closing quote
// is not its last, a token that comes out empty, no '[' after the user
// field) is left to next_token whole, before any field is taken from it.
// Only the tokens of fields below the count are kept: the others are never
// handed out. An empty quoted token keeps its field as ~field.
bool log_entry::cut_line_tokens(thread_struct* ctx, int32_t user_field_index) {
  const bool brackets = ctx->config->treat_brackets_as_quotes;
  const uint8_t* classes = brackets ? cut_classes_with_brackets.of : cut_classes_without_brackets.of;
  auto class_of = [classes](const char* at) { return classes[static_cast<unsigned char>(*at)]; };
  const int32_t max_index = ctx->log_field_max_index;
  const uint8_t* has_subindexes = ctx->log_field_has_subindexes;
  // Each token's field is looked up as mapped_log_field does; the index
  // never passes max_index here (a map of index 0 alone goes the old road).
  const int32_t* field_map = ctx->log_field_index_map;
  const int32_t max_subindex = ctx->log_field_max_subindex;
  const uint32_t count = static_cast<uint32_t>(log_field_count(ctx));
  if (!field_map || max_index < 1) return false;
  const char* p = line;
  const char* const end = line + line_length;
  int32_t index = 1;
  bool split = has_subindexes[1] != 0;
  // The map's row of a subindex is max_index + 1 wide. A token at a split
  // index starts at subindex 1 (which the map holds: the index has a field
  // of a subindex above 0), any other at subindex 0.
  const int64_t row = static_cast<int64_t>(max_index) + 1;
  int32_t first_field = field_map[split ? row + 1 : 1];
  bool user_field = false;
  cut_token* out = cut_tokens;
  cut_token* const out_end = cut_tokens + max_cut_tokens;

  // A closing quote ends its token only before a blank or the line's end.
  auto closes = [end](const char* q) { return q + 1 >= end || q[1] == ' ' || q[1] == '\t'; };
  // Inlined wherever it is called: a call of its own would keep the loop's
  // counters in memory. A token of no field below the count is dropped (a
  // field of -1 is past the count too, unsigned).
  auto keep = [&](const char* text, size_t length, int32_t field) __attribute__((always_inline)) {
    if (static_cast<uint32_t>(field) >= count) return true;
    if (out == out_end) return false;
    *out++ = {text, static_cast<uint32_t>(length), field};
    return true;
  };
  // A token that may be quoted whole, or come out empty.
  auto add = [&](const char* text, size_t length, int32_t field) __attribute__((always_inline)) {
    if (length > 1 && text[0] == '"' && text[length - 1] == '"') {
      ++text;
      length -= 2;
    }
    if (length == 0) return false;
    return keep(text, length, field);
  };

  while (true) {
    if (user_field) {
      // The user's name runs to the '[' of the date, without the blank before it.
      if (split) return false;
      const char* at = find_in_line(p, end, '[');
      if (!at || at == p) return false;
      if (!add(p, static_cast<size_t>(at - p - 1), first_field)) return false;
      p = at;
      user_field = false;
    } else {
      // The line ends in a NUL of its own (assign_line), and holds none.
      while (class_of(p) == cut_blank) ++p;
      if (p >= end) break;
      if (class_of(p) == cut_quote) {
        const char* open = p;
        char closing = *p == '[' ? ']' : *p;
        const char* q = find_in_line(open + 1, end, closing);
        if (split) {
          // Each blank-separated part is a token of its own subindex.
          if (!q || !closes(q) || q == open + 1 || is_blank(q[-1])) return false;
          const char* part = open + 1;
          int32_t subindex = 1;
          int32_t field = first_field;
          while (true) {
            while (class_of(part) == cut_blank) ++part;
            // The quote that closes is followed by a blank or the line's end.
            const char* part_end = part_end_from(part, end);
            while (class_of(part_end) < cut_blank) ++part_end;
            if (part_end >= q) break;
            if (!add(part, static_cast<size_t>(part_end - part), field)) return false;
            ++subindex;
            field = subindex > max_subindex ? -1 : field_map[subindex * row + index];
            part = part_end;
          }
          if (!add(part, static_cast<size_t>(q - part), field)) return false;
          p = q + 1;
        } else {
          while (q && !closes(q)) {
            q = find_in_line(q + 1, end, closing);
          }
          if (!q) {
            // Unclosed: the rest of the line is the last token.
            if (!add(open + 1, static_cast<size_t>(end - open - 1), first_field)) return false;
            break;
          }
          if (q == open + 1) {
            if (static_cast<uint32_t>(first_field) < count) {
              if (out == out_end) return false;
              *out++ = {empty_quoted_token, sizeof empty_quoted_token - 1, ~first_field};
            }
          } else if (!add(open + 1, static_cast<size_t>(q - open - 1), first_field)) {
            return false;
          }
          p = q + 1;
        }
      } else {
        // Neither quoted nor empty: kept as it is.
        const char* token_end = p + 1;
        while (class_of(token_end) == cut_plain) ++token_end;
        if (class_of(token_end) == cut_quote) return false;
        if (!keep(p, static_cast<size_t>(token_end - p), first_field)) return false;
        // The blank that ends the token is passed over with it.
        p = token_end < end ? token_end + 1 : end;
      }
    }
    ++index;
    if (index == user_field_index) user_field = true;
    if (index > max_index) break;
    split = has_subindexes[index] != 0;
    first_field = field_map[split ? row + index : index];
  }
  cut_count = static_cast<int32_t>(out - cut_tokens);
  cut_next = 0;
  line_position = end;
  return true;
}

void log_entry::append_token_char(thread_struct* ctx, const char* position) {
  if (!token_in_buffer) {
    if (token_length == 0) {
      token = position;
      token_length = 1;
      return;
    }
    if (token + token_length == position) {
      ++token_length;
      return;
    }
    // A character was passed over inside the token: gather it in the buffer.
    if (static_cast<uint32_t>(token_length) >= token_capacity) {
      uint32_t capacity = static_cast<uint32_t>(token_length) * 2;
      char* grown = static_cast<char*>(srealloc(ctx, token_buffer, capacity, "expanding token buffer for entry"));
      CHECK_ERROR(ctx);
      token_buffer = grown;
      token_capacity = capacity;
    }
    std::memmove(token_buffer, token, token_length);
    token = token_buffer;
    token_in_buffer = true;
  }
  if (static_cast<uint32_t>(token_length) + 1 >= token_capacity) {
    uint32_t capacity = (static_cast<uint32_t>(token_length) + 1) * 2;
    char* grown = static_cast<char*>(srealloc(ctx, token_buffer, capacity, "expanding token buffer for entry"));
    CHECK_ERROR(ctx);
    token_buffer = grown;
    token_capacity = capacity;
    token = token_buffer;
  }
  token_buffer[token_length++] = *position;
}

void log_entry::next_token(thread_struct* ctx) {
  const config_struct* config = ctx->config;
  if (config->parse_only_with_filters) return;
  if (!ctx->log_field_index_map) {
    build_log_field_index_map(ctx);
    CHECK_ERROR(ctx);
  }
  if (!line_position) line_position = line;
  const char* separator = config->log_field_separator.c_str();
  size_t separator_length = static_cast<size_t>(config->log_field_separator.length());
  bool ignore_quotes = config->ignore_quotes;
  bool brackets = config->treat_brackets_as_quotes;
  const char* begin = line;
  const char* end = line + line_length;
  const char* p = line_position;

  token = token_buffer;
  token_length = 0;
  token_in_buffer = false;
  while (true) {
    if (p >= end) {
      end_of_line = true;
      break;
    }
    char c = *p;
    if (quote_state == 'C') {
      if (c == '[') {
        // The '[' opens the next token; the blank before it is not the user's.
        quote_state = 0;
        if (token_length > 0) --token_length;
        break;
      }
    } else if (quote_state != 0) {
      char closing = quote_state == '[' ? ']' : quote_state;
      if (c == closing) {
        bool closes = separator_length > 0 || p + 1 >= end || p[1] == ' ' || p[1] == '\t';
        if (closes) {
          if (token_length == 0 && p > begin && p[-1] == quote_state) {
            token = empty_quoted_token;
            token_length = sizeof empty_quoted_token - 1;
          }
          quote_state = 0;
          ++p;
          break;
        }
      } else if (!index_has_subindexes && !token_in_buffer && (token_length == 0 || token + token_length == p)) {
        // Inside quotes only the closing character can end the token: the
        // text up to the next one joins it at once.
        const void* next = std::memchr(p + 1, closing, static_cast<size_t>(end - p - 1));
        const char* stop = next ? static_cast<const char*>(next) : end;
        if (token_length == 0) token = p;
        token_length += static_cast<int32_t>(stop - p);
        p = stop;
        if (p >= end) break;
        continue;
      }
    } else if (!ignore_quotes && (c == '"' || c == '\'' || (c == '[' && brackets))) {
      quote_state = c;
      token = token_buffer;
      token_length = 0;
      token_in_buffer = false;
      ++p;
      if (p >= end) break;
      continue;
    }

    // Inside quotes blanks belong to the token, unless the quoted text is
    // split into subindexes.
    if (quote_state == 0 || index_has_subindexes) {
      if (separator_length == 0) {
        if (is_blank(c)) {
          ++p;
          if (token_length > 0) break;
          if (p >= end) break;
          continue;
        }
      } else if (c == separator[0] && static_cast<size_t>(end - p) >= separator_length &&
                 std::memcmp(p, separator, separator_length) == 0) {
        char before = p > begin ? p[-1] : '\0';
        if (!ignore_quotes && (before == '"' || before == '\'' || (brackets && before == ']'))) {
          // A separator right after a quoted value: no empty token.
          ++p;
          if (p >= end) break;
          continue;
        }
        p += separator_length;
        break;
      }
    }

    if (!token_in_buffer && (token_length == 0 || token + token_length == p)) {
      if (token_length == 0) token = p;
      ++token_length;
      // The rest of a run of plain characters joins the token at once (the
      // run is counted in a local: the line's bytes may alias the members).
      const char* run_end = p + 1;
      if (separator_length == 0) {
        while (plain_or_end_table.plain[static_cast<unsigned char>(*run_end)]) ++run_end;
        if (run_end > end) run_end = end;
      } else {
        char first_separator = separator[0];
        while (run_end < end && plain_table.plain[static_cast<unsigned char>(*run_end)] &&
               *run_end != first_separator) {
          ++run_end;
        }
      }
      token_length += static_cast<int32_t>(run_end - p - 1);
      p = run_end - 1;
    } else {
      append_token_char(ctx, p);
      CHECK_ERROR(ctx);
    }
    ++p;
    if (p >= end) break;
  }
  line_position = p;
}

void log_entry::parse_line_with_regexp(thread_struct* ctx) {
  if (regexp_parsed) return;
  regexp_parsed = true;
  if (!uses_log_format_regexp(ctx)) {
    regexp_no_match = false;
    return;
  }
  const sstring& expression = ctx->config->log_file_format_regular_expression;
  int32_t count = log_field_count(ctx);
  if (ctx->regexp_match_count < count + 1) {
    void* grown = srealloc(ctx, ctx->regexp_matches, sizeof(regmatch_t) * static_cast<size_t>(count + 1),
                           "allocating regular expression matches");
    CHECK_ERROR(ctx);
    ctx->regexp_matches = grown;
    ctx->regexp_match_count = count + 1;
  }
  auto* matches = static_cast<regmatch_t*>(ctx->regexp_matches);

  int result;
  {
    thread_lock_guard guard(ctx, regex_lock());
    std::shared_ptr<compiled_log_format_regexp>& current = ctx->run_state->log_format_regexp;
    if (!current || current->source != expression) {
      auto fresh = std::make_shared<compiled_log_format_regexp>();
      fresh->source = expression;
      if (regcompA(&fresh->compiled, expression.c_str(), REG_EXTENDED) != 0) {
        set_literal_language_variable(ctx, "PARAM1", expression);
        RAISE_ERROR(ctx, "{ERROR_COMPILING_REGEXP}");
        return;
      }
      fresh->compiled_ok = true;
      current = fresh;
    }
    result = regexecA(&current->compiled, line, static_cast<size_t>(count + 1), matches, 0);
  }

  if (result != 0) {
    if (debug_stream(ctx, console_progress)) {
      debug_line(ctx, std::string(get_language_text(ctx, "MSG_REJECT_REGEXP_NOMATCH").view()));
    }
    regexp_no_match = true;
    return;
  }
  regexp_no_match = false;
  bool debug = debug_stream(ctx, console_progress) != nullptr;
  for (int32_t n = 0; n < count; ++n) {
    const regmatch_t& group = matches[n + 1];
    // A group that took no part leaves only its own field unset.
    if (group.rm_so < 0 || group.rm_eo < group.rm_so || group.rm_eo > line_length) continue;
    const log_field_info* info = log_field_at(ctx, n);
    if (info->derived_from != -1) continue;
    set_field_view(ctx, n, line + group.rm_so, static_cast<int32_t>(group.rm_eo - group.rm_so));
    CHECK_ERROR(ctx);
    if (debug) {
      set_literal_language_variable(ctx, "PARAM1", info->name);
      set_literal_language_variable(ctx, "PARAM2",
                                    sstring(std::string_view(line + group.rm_so, group.rm_eo - group.rm_so)));
      debug_line(ctx, std::string(get_language_text(ctx, "MSG_REGEX_LOG_FORMAT_FIELD").view()));
      CHECK_ERROR(ctx);
    }
  }
}
