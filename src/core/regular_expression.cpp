#include "core/regular_expression.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <cstring>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Past these the expression is left to the other matcher: the Pike VM costs
// instructions times groups per byte, and the DFA table states times classes.
constexpr int32_t max_instructions = 10000;
constexpr int64_t max_capture_cells = 1 << 20;
constexpr int32_t max_repeat_count = 1000;
constexpr int32_t max_dfa_states = 2000;
constexpr int64_t max_dfa_work = 4000000;

using byte_set = std::bitset<256>;

enum opcode : uint8_t { op_byte, op_set, op_split, op_jump, op_save, op_assert, op_match };

// Zero-width assertions, each decided by the byte before and the byte after
// the position.
enum assertion : uint8_t {
  assert_line_start,
  assert_line_end,
  assert_word_boundary,
  assert_not_word_boundary,
  assert_word_start,
  assert_word_end,
  assert_text_start,
  assert_text_end,
};

struct instruction {
  opcode op;
  uint8_t kind;  // the assertion of op_assert
  int32_t x;     // byte, set index, preferred branch, jump target or slot
  int32_t y;     // the other branch of op_split
};

// What an assertion needs to know of a neighbouring byte; the text's start
// and end are kinds of their own.
enum byte_kind : uint8_t { kind_edge, kind_word, kind_newline, kind_return, kind_form_feed, kind_other };

constexpr bool is_word_byte(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_'; }

constexpr byte_kind kind_of(unsigned char c) {
  if (is_word_byte(c)) return kind_word;
  if (c == '\n') return kind_newline;
  if (c == '\r') return kind_return;
  if (c == '\f') return kind_form_feed;
  return kind_other;
}

bool is_separator(byte_kind k) { return k == kind_newline || k == kind_return || k == kind_form_feed; }

// The position of the first line separator at or after from, or the text's
// size.
size_t next_separator(std::string_view text, size_t from) {
  size_t found = text.size();
  for (char separator : {'\n', '\r', '\f'}) {
    if (from >= found) break;
    const void* at = std::memchr(text.data() + from, separator, found - from);
    if (at) found = static_cast<size_t>(static_cast<const char*>(at) - text.data());
  }
  return found;
}

// Lines end at \n, \r and \f, except between the two bytes of \r\n.
bool assertion_holds(uint8_t which, byte_kind before, byte_kind after) {
  bool inside_crlf = before == kind_return && after == kind_newline;
  switch (which) {
    case assert_line_start: return before == kind_edge || (is_separator(before) && !inside_crlf);
    case assert_line_end: return after == kind_edge || (is_separator(after) && !inside_crlf);
    case assert_word_boundary: return (before == kind_word) != (after == kind_word);
    case assert_not_word_boundary:
      return before != kind_edge && after != kind_edge && (before == kind_word) == (after == kind_word);
    case assert_word_start: return after == kind_word && before != kind_word;
    case assert_word_end: return before == kind_word && after != kind_word;
    case assert_text_start: return before == kind_edge;
    case assert_text_end: return after == kind_edge;
  }
  return false;
}

}  // namespace

class tagged_automaton;

namespace {

// One step of a fixed leading part of an expression (regex_program::prefix):
// a byte of a set, or a run of them from min to max long (-1: no bound).
struct prefix_scan_step {
  uint64_t bits[4];
  int32_t min;
  int32_t max;
  bool run;
};

}  // namespace

struct regex_program {
  regex_program();
  ~regex_program();

  std::vector<instruction> code;
  std::vector<byte_set> sets;
  int32_t groups = 0;
  bool has_assertions = false;
  // Some assertion asks whether a byte is a word's (\b, \B, \<, \>).
  bool has_word_assertions = false;
  // The bytes that can begin a match, when every match begins with a byte.
  bool first_bytes_known = false;
  byte_set first_bytes;
  // Every match begins at a line start (or at the text's start only).
  bool starts_at_line_start = false;
  bool starts_at_text_start = false;
  // For a program that starts at line starts, the bytes a match from the
  // text's start can begin with, when every such match begins with a byte:
  // a text without line separators is answered by its first byte.
  bool start_bytes_known = false;
  byte_set start_bytes;
  // Byte strings that every match holds, longest first: a text without one
  // of them is answered without running an automaton. Each has its number
  // among all expressions' (-1: none), for required_text_memo.
  std::vector<std::string> required;
  std::vector<int32_t> required_ids;
  std::vector<size_t> required_picks;  // each one's rarest byte, which a search looks for
  size_t required_id_room = 0;  // above the highest of required_ids
  // Every match holds them in this order (places in required), then last
  // when not empty (the run of single bytes nearest the match's end, when
  // it is none of them): a text whose first of each after the one before
  // leaves none is answered without an automaton. Empty when there is
  // nothing to order.
  std::vector<int32_t> required_order;
  std::string last_required;
  size_t last_required_pick = 0;
  // The number of the ordered texts (before last) among all expressions'
  // orders (-1: none), for required_text_memo: expressions that require the
  // same texts in the same order find where they end in a line once.
  int32_t order_id = -1;
  // Byte strings of which every match holds one after required[choice_after]
  // (the branches of an alternative such as "(Deferred|queued)"), looked for
  // from the first place of that text on; empty when there are none worth a
  // look.
  std::vector<std::string> choices;
  std::vector<size_t> choice_picks;
  size_t choice_after = 0;
  // The choices begin with that text itself (the alternative follows it
  // directly): they are looked for from its first place.
  bool choices_hold_it = false;
  // What every match holds right after required[tail_after] (-1: nothing
  // looked at): a run of bytes of tail_class and then tail_text, which
  // begins outside it (", stat=[^:(]*: "); or, when tail_branches is not
  // empty, one of its rows of bytes, each of a set ("([^Dq]|D[^e])"). A text
  // where no place of that required text is followed so is answered
  // without an automaton.
  int32_t tail_after = -1;
  byte_set tail_class;
  std::string tail_text;
  std::vector<std::vector<byte_set>> tail_branches;
  // The number of the expression's text among all compiled (-1 past a cap):
  // expressions of one text give one answer, which a memo keeps once the
  // text is compiled twice.
  int32_t text_id = -1;

  // A leading part that a text's start matches in one way only, read by a
  // plain scan (see scan_prefix): a line's program tag and queue ID, which
  // a format's many expressions each begin with. Its groups are the first
  // ones; tail is the rest of the expression, anchored where the part
  // ends (null when nothing follows it). Empty when there is none.
  std::vector<prefix_scan_step> prefix;
  // Per byte (256 when there is a prefix), bit k set when prefix[k] takes
  // it: a scan's look at a byte is one load.
  std::vector<uint32_t> prefix_members;
  // Each of the part's group slots with the number of its steps before it.
  std::vector<std::pair<int32_t, int32_t>> prefix_slots;
  int32_t prefix_groups = 0;
  // The number of the part's steps among all expressions' (-1: none), for
  // required_text_memo: expressions that begin alike scan a line once.
  int32_t prefix_id = -1;
  std::unique_ptr<regex_program> tail;

  std::array<uint8_t, 256> byte_class{};
  int32_t class_count = 0;
  // The DFA for searches without groups, empty when it would be too large.
  // Rows hold one entry per byte class; a new state's number, or dfa_match.
  // Built at the first such search (dfa_built), as many expressions are only
  // ever searched with groups.
  static constexpr int32_t dfa_match = -1;
  mutable std::once_flag dfa_built;
  mutable std::atomic<bool> dfa_ready{false};
  bool has_dfa = false;
  std::vector<int32_t> transitions;
  std::vector<uint8_t> accepts_at_end;
  // The states in which only the start waits, behind a byte after which no
  // line starts: a program that starts only at line starts has nothing to
  // do there until the next line separator.
  std::vector<uint8_t> idle;

  // Searches with groups: the Pike VM's steps, built lazily into a table
  // (see tagged_automaton); null when the groups are too many for it.
  std::unique_ptr<tagged_automaton> tagged;
};

namespace {

// ---------------------------------------------------------------- parsing

struct node {
  enum kind_t : uint8_t { empty, set, concat, alternate, repeat, group, zero_width };
  explicit node(kind_t k) : kind(k) {}
  kind_t kind;
  int32_t value = 0;  // set index, group number or assertion
  int32_t min = 0;
  int32_t max = 0;  // -1: no upper bound
  std::vector<int32_t> children;
};

byte_set class_set(std::string_view name, bool* known) {
  byte_set set;
  *known = true;
  auto add_if = [&set](auto test) {
    for (int c = 0; c < 256; ++c) {
      if (test(static_cast<unsigned char>(c))) set.set(static_cast<size_t>(c));
    }
  };
  auto upper = [](unsigned char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  auto alpha = [&](unsigned char c) { return upper(c) || lower(c); };
  auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto graph = [](unsigned char c) { return c > ' ' && c < 0x7f; };
  if (name == "alpha") add_if(alpha);
  else if (name == "alnum") add_if([&](unsigned char c) { return alpha(c) || digit(c); });
  else if (name == "digit" || name == "d") add_if(digit);
  else if (name == "lower" || name == "l") add_if(lower);
  else if (name == "upper" || name == "u") add_if(upper);
  else if (name == "space" || name == "s") add_if(space);
  else if (name == "blank") add_if([](unsigned char c) { return c == ' ' || c == '\t' || c == '\v'; });
  else if (name == "h") add_if([](unsigned char c) { return c == ' ' || c == '\t'; });
  else if (name == "word" || name == "w") add_if(is_word_byte);
  else if (name == "xdigit") add_if([&](unsigned char c) { return digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); });
  else if (name == "cntrl") add_if([](unsigned char c) { return c < ' ' || c == 0x7f; });
  else if (name == "print") add_if([](unsigned char c) { return c >= ' ' && c < 0x7f; });
  else if (name == "graph") add_if(graph);
  else if (name == "punct") add_if([&](unsigned char c) { return graph(c) && !alpha(c) && !digit(c); });
  else *known = false;
  return set;
}

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// Recursive descent over the expression. Any construct it does not know,
// and anything the POSIX grammar refuses, makes it fail: the caller then
// leaves the expression to the other matcher, which decides.
class parser {
 public:
  parser(std::string_view text, regex_program& program) : text_(text), program_(program) {}

  bool parse(int32_t* root) {
    *root = alternation(0);
    return ok_ && position_ == text_.size();
  }

  std::vector<node> nodes;

 private:
  int32_t add(node n) {
    nodes.push_back(std::move(n));
    return static_cast<int32_t>(nodes.size() - 1);
  }
  int32_t add_set(const byte_set& set) {
    program_.sets.push_back(set);
    node n(node::set);
    n.value = static_cast<int32_t>(program_.sets.size() - 1);
    return add(std::move(n));
  }
  int32_t add_byte(unsigned char c) {
    byte_set set;
    set.set(c);
    return add_set(set);
  }
  int32_t fail() {
    ok_ = false;
    return -1;
  }
  bool at_end() const { return position_ >= text_.size(); }
  char peek(size_t ahead = 0) const { return position_ + ahead < text_.size() ? text_[position_ + ahead] : '\0'; }

  int32_t alternation(int depth) {
    if (depth > 200) return fail();
    node alt(node::alternate);
    alt.children.push_back(concatenation(depth));
    while (ok_ && !at_end() && peek() == '|') {
      ++position_;
      alt.children.push_back(concatenation(depth));
    }
    if (!ok_) return -1;
    return alt.children.size() == 1 ? alt.children[0] : add(std::move(alt));
  }

  int32_t concatenation(int depth) {
    node sequence(node::concat);
    while (ok_ && !at_end() && peek() != '|' && peek() != ')') {
      if (peek() == '\\' && peek(1) == 'Q') {
        quoted(sequence);
        continue;
      }
      bool repeatable = true;
      int32_t atom_index = atom(depth, &repeatable);
      if (!ok_) return -1;
      if (!at_end() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) {
        // The library does not let a repeated group end at "$" the way a
        // plain one does; such rare expressions are left to it.
        if (!repeatable || holds_line_end(atom_index)) return fail();
        atom_index = quantified(atom_index);
        // Nor does it run more than one counted pass of a body that can
        // match nothing: it stops at the first empty pass.
        if (ok_) {
          const node& repeat = nodes[static_cast<size_t>(atom_index)];
          bool counted = repeat.min > 1 || repeat.max > 1;
          if (counted && nullable(repeat.children[0])) return fail();
        }
        if (!at_end() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) return fail();
      }
      sequence.children.push_back(atom_index);
    }
    if (!ok_) return -1;
    if (sequence.children.empty()) return add(node(node::empty));
    return sequence.children.size() == 1 ? sequence.children[0] : add(std::move(sequence));
  }

  // \Q...\E: every byte up to \E (or the end) stands for itself. A
  // repetition after it is left to the other matcher.
  void quoted(node& sequence) {
    position_ += 2;
    size_t end = text_.find("\\E", position_);
    size_t stop = end == std::string_view::npos ? text_.size() : end;
    for (; position_ < stop; ++position_) sequence.children.push_back(add_byte(static_cast<unsigned char>(text_[position_])));
    if (end != std::string_view::npos) position_ += 2;
    if (!at_end() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) fail();
  }

  bool nullable(int32_t index) const {
    const node& n = nodes[static_cast<size_t>(index)];
    switch (n.kind) {
      case node::set: return false;
      case node::repeat: return n.min == 0 || nullable(n.children[0]);
      case node::alternate:
        for (int32_t child : n.children) {
          if (nullable(child)) return true;
        }
        return false;
      case node::concat:
      case node::group:
        for (int32_t child : n.children) {
          if (!nullable(child)) return false;
        }
        return true;
      default: return true;
    }
  }

  bool holds_line_end(int32_t index) const {
    const node& n = nodes[static_cast<size_t>(index)];
    if (n.kind == node::zero_width) return n.value == assert_line_end;
    for (int32_t child : n.children) {
      if (holds_line_end(child)) return true;
    }
    return false;
  }

  int32_t atom(int depth, bool* repeatable) {
    unsigned char c = static_cast<unsigned char>(text_[position_++]);
    switch (c) {
      case '(': {
        if (peek() == '?') return fail();
        node group(node::group);
        group.value = ++program_.groups;
        group.children.push_back(alternation(depth + 1));
        if (!ok_ || at_end() || peek() != ')') return fail();
        ++position_;
        return add(std::move(group));
      }
      case '.': {
        byte_set all;
        all.set();
        return add_set(all);
      }
      case '[': return bracket();
      case '^':
      case '$': {
        *repeatable = false;
        node zero(node::zero_width);
        zero.value = c == '^' ? assert_line_start : assert_line_end;
        return add(std::move(zero));
      }
      case '\\': return escape(repeatable);
      case '*':
      case '+':
      case '?':
      case '{':
      case '}':
      case ')': return fail();
      default: return add_byte(c);
    }
  }

  int32_t escape(bool* repeatable) {
    if (at_end()) return fail();
    unsigned char c = static_cast<unsigned char>(text_[position_++]);
    if (c >= 0x80) return fail();
    int32_t zero_width = -1;
    switch (c) {
      case '<': zero_width = assert_word_start; break;
      case '>': zero_width = assert_word_end; break;
      case '`': zero_width = assert_text_start; break;
      case '\'': zero_width = assert_text_end; break;
      case 'b': zero_width = assert_word_boundary; break;
      case 'B': zero_width = assert_not_word_boundary; break;
      case 'A': zero_width = assert_text_start; break;
      case 'z': zero_width = assert_text_end; break;
      default: break;
    }
    if (zero_width >= 0) {
      *repeatable = false;
      node zero(node::zero_width);
      zero.value = zero_width;
      return add(std::move(zero));
    }
    if (!is_alnum(c)) return add_byte(c);
    switch (c) {
      case 'n': return add_byte('\n');
      case 't': return add_byte('\t');
      case 'r': return add_byte('\r');
      case 'f': return add_byte('\f');
      case 'a': return add_byte('\a');
      case 'e': return add_byte(0x1b);
      case 'v': return add_byte('\v');
      case 'x': {
        int value = 0;
        int digits = 0;
        while (digits < 2 && hex_value(peek()) >= 0) {
          value = value * 16 + hex_value(peek());
          ++position_;
          ++digits;
        }
        if (digits == 0) return fail();
        return add_byte(static_cast<unsigned char>(value));
      }
      default: break;
    }
    bool known = false;
    byte_set set = class_escape(c, &known);
    if (!known) return fail();
    return add_set(set);
  }

  // Class escapes: the lower-case letter names the class, the upper-case
  // one its complement.
  static byte_set class_escape(unsigned char c, bool* known) {
    static const std::pair<char, const char*> classes[] = {
        {'d', "digit"}, {'w', "word"}, {'s', "space"}, {'l', "lower"}, {'u', "upper"}, {'h', "h"}};
    for (const auto& [letter, name] : classes) {
      if ((c | 0x20) != letter) continue;
      byte_set set = class_set(name, known);
      if (c != letter) set.flip();
      return set;
    }
    *known = false;
    return byte_set();
  }

  int32_t bracket() {
    byte_set set;
    bool negated = peek() == '^';
    if (negated) ++position_;
    bool first = true;
    for (;;) {
      if (at_end()) return fail();
      unsigned char c = static_cast<unsigned char>(text_[position_]);
      if (c == ']' && !first) {
        ++position_;
        break;
      }
      first = false;
      if (c == '[' && (peek(1) == ':' || peek(1) == '.' || peek(1) == '=')) {
        char delimiter = peek(1);
        size_t close = text_.find(std::string{delimiter, ']'}, position_ + 2);
        if (close == std::string_view::npos) return fail();
        std::string_view name = text_.substr(position_ + 2, close - position_ - 2);
        position_ = close + 2;
        if (delimiter == ':') {
          bool known;
          set |= class_set(name, &known);
          if (!known || name.size() == 1) return fail();
        } else {
          if (name.size() != 1) return fail();
          set.set(static_cast<unsigned char>(name[0]));
        }
        // A class or element cannot bound a range here.
        if (peek() == '-' && peek(1) != ']') return fail();
        continue;
      }
      // A backslash stands for itself, except before the letter of a class
      // escape; other letters and digits after it are left to the library.
      if (c == '\\' && is_alnum(static_cast<unsigned char>(peek(1)))) {
        bool known = false;
        byte_set escaped = class_escape(static_cast<unsigned char>(peek(1)), &known);
        if (!known) return fail();
        set |= escaped;
        position_ += 2;
        if (peek() == '-' && peek(1) != ']') return fail();
        continue;
      }
      ++position_;
      if (peek() == '-' && peek(1) != ']' && position_ + 1 < text_.size()) {
        unsigned char last = static_cast<unsigned char>(peek(1));
        if (last == '[' || last == '\\' || last < c) return fail();
        position_ += 2;
        for (int b = c; b <= last; ++b) set.set(static_cast<size_t>(b));
        if (peek() == '-' && peek(1) != ']') return fail();
        continue;
      }
      set.set(c);
    }
    if (negated) set.flip();
    return add_set(set);
  }

  bool read_count(int32_t* value) {
    while (peek() == ' ') ++position_;
    if (peek() < '0' || peek() > '9') return false;
    int64_t count = 0;
    while (peek() >= '0' && peek() <= '9') {
      count = count * 10 + (peek() - '0');
      if (count > max_repeat_count) return false;
      ++position_;
    }
    while (peek() == ' ') ++position_;
    *value = static_cast<int32_t>(count);
    return true;
  }

  int32_t quantified(int32_t atom_index) {
    node repeat(node::repeat);
    repeat.children.push_back(atom_index);
    char c = text_[position_++];
    if (c == '*') {
      repeat.min = 0;
      repeat.max = -1;
    } else if (c == '+') {
      repeat.min = 1;
      repeat.max = -1;
    } else if (c == '?') {
      repeat.min = 0;
      repeat.max = 1;
    } else {
      if (!read_count(&repeat.min)) return fail();
      repeat.max = repeat.min;
      if (peek() == ',') {
        ++position_;
        repeat.max = -1;
        while (peek() == ' ') ++position_;
        if (peek() != '}' && !read_count(&repeat.max)) return fail();
      }
      if (peek() != '}') return fail();
      ++position_;
      if (repeat.max >= 0 && repeat.max < repeat.min) return fail();
    }
    return add(std::move(repeat));
  }

  std::string_view text_;
  regex_program& program_;
  size_t position_ = 0;
  bool ok_ = true;
};

// ---------------------------------------------------------------- compiling

class emitter {
 public:
  emitter(const std::vector<node>& nodes, regex_program& program) : nodes_(nodes), code_(program.code) {}

  bool emit(int32_t index) {
    if (!ok_) return false;
    const node& n = nodes_[static_cast<size_t>(index)];
    switch (n.kind) {
      case node::empty: break;
      case node::set: put({op_set, 0, n.value, 0}); break;
      case node::zero_width: put({op_assert, static_cast<uint8_t>(n.value), 0, 0}); break;
      case node::concat:
        for (int32_t child : n.children) emit(child);
        break;
      case node::group:
        put({op_save, 0, 2 * n.value, 0});
        emit(n.children[0]);
        put({op_save, 0, 2 * n.value + 1, 0});
        break;
      case node::alternate: {
        std::vector<int32_t> jumps;
        for (size_t i = 0; i < n.children.size(); ++i) {
          int32_t split = -1;
          if (i + 1 < n.children.size()) split = put({op_split, 0, 0, 0});
          if (split >= 0) code_[static_cast<size_t>(split)].x = here();
          emit(n.children[i]);
          if (i + 1 < n.children.size()) jumps.push_back(put({op_jump, 0, 0, 0}));
          if (split >= 0 && ok_) code_[static_cast<size_t>(split)].y = here();
        }
        for (int32_t jump : jumps) {
          if (ok_) code_[static_cast<size_t>(jump)].x = here();
        }
        break;
      }
      case node::repeat: {
        int32_t body = n.children[0];
        // The required copies, then the optional ones, each split
        // preferring one more copy.
        int32_t required = n.max < 0 && n.min > 0 ? n.min - 1 : n.min;
        for (int32_t i = 0; i < required && ok_; ++i) emit(body);
        if (n.max < 0) {
          if (n.min > 0) {
            int32_t top = here();
            emit(body);
            put({op_split, 0, top, here() + 1});
          } else {
            int32_t split = put({op_split, 0, 0, 0});
            if (ok_) code_[static_cast<size_t>(split)].x = here();
            emit(body);
            put({op_jump, 0, split, 0});
            if (ok_) code_[static_cast<size_t>(split)].y = here();
          }
        } else {
          std::vector<int32_t> splits;
          for (int32_t i = n.min; i < n.max && ok_; ++i) {
            int32_t split = put({op_split, 0, 0, 0});
            if (ok_) code_[static_cast<size_t>(split)].x = here();
            splits.push_back(split);
            emit(body);
          }
          for (int32_t split : splits) {
            if (ok_) code_[static_cast<size_t>(split)].y = here();
          }
        }
        break;
      }
    }
    return ok_;
  }

  int32_t put(instruction i) {
    if (code_.size() >= static_cast<size_t>(max_instructions)) {
      ok_ = false;
      return 0;
    }
    code_.push_back(i);
    return static_cast<int32_t>(code_.size() - 1);
  }

 private:
  int32_t here() const { return static_cast<int32_t>(code_.size()); }

  const std::vector<node>& nodes_;
  std::vector<instruction>& code_;
  bool ok_ = true;
};

// ---------------------------------------------------------------- state sets

// A set of instructions in the order first added, with constant-time
// membership (the sparse-set trick).
struct sparse_set {
  sparse_set() = default;
  explicit sparse_set(size_t size) : dense(size), sparse(size) {}
  void resize(size_t size) {
    if (dense.size() < size) {
      dense.resize(size);
      sparse.resize(size);
    }
    count = 0;
  }
  bool contains(int32_t pc) const {
    uint32_t i = sparse[static_cast<size_t>(pc)];
    return i < count && dense[i] == pc;
  }
  uint32_t index_of(int32_t pc) const { return sparse[static_cast<size_t>(pc)]; }
  uint32_t insert(int32_t pc) {
    sparse[static_cast<size_t>(pc)] = count;
    dense[count] = pc;
    return count++;
  }
  void clear() { count = 0; }
  std::vector<int32_t> dense;
  std::vector<uint32_t> sparse;
  uint32_t count = 0;
};

// Follows jumps, splits and saves from pc into set. Assertions are passed
// only when before/after are given and the assertion holds; otherwise the
// assertion itself is kept in the set. True when the match instruction was
// reached.
bool add_closure(const regex_program& program, sparse_set& set, std::vector<int32_t>& stack, int32_t pc,
                 bool pass_assertions, byte_kind before, byte_kind after) {
  bool matched = false;
  stack.clear();
  stack.push_back(pc);
  while (!stack.empty()) {
    int32_t at = stack.back();
    stack.pop_back();
    for (;;) {
      if (set.contains(at)) break;
      set.insert(at);
      const instruction& i = program.code[static_cast<size_t>(at)];
      if (i.op == op_jump) {
        at = i.x;
      } else if (i.op == op_split) {
        stack.push_back(i.y);
        at = i.x;
      } else if (i.op == op_save) {
        ++at;
      } else if (i.op == op_assert && pass_assertions && assertion_holds(i.kind, before, after)) {
        ++at;
      } else {
        matched |= i.op == op_match;
        break;
      }
    }
  }
  return matched;
}

bool accepts(const regex_program& program, const instruction& i, unsigned char c) {
  if (i.op == op_byte) return static_cast<unsigned char>(i.x) == c;
  return i.op == op_set && program.sets[static_cast<size_t>(i.x)].test(c);
}

// The search automaton on sets of instructions: a state is the set of
// instructions waiting for the next byte (assertions among them, not yet
// decided) and the kind of the byte before. Shared by the DFA construction
// and the set simulation used when there is no DFA.
class set_stepper {
 public:
  explicit set_stepper(const regex_program& program)
      : program_(program), expanded_(program.code.size()), next_(program.code.size()) {}

  // The start state's instructions.
  void start(std::vector<int32_t>& state) {
    next_.clear();
    add_closure(program_, next_, stack_, 0, false, kind_edge, kind_edge);
    state.assign(next_.dense.begin(), next_.dense.begin() + next_.count);
  }

  // Steps state (after a byte of kind before) over byte c, or over the end
  // of the text when c < 0. True when a match ends before c; otherwise
  // next_state holds the instructions after c, the start's among them.
  bool step(const std::vector<int32_t>& state, byte_kind before, int c, std::vector<int32_t>& next_state) {
    byte_kind after = c < 0 ? kind_edge : kind_of(static_cast<unsigned char>(c));
    expanded_.clear();
    for (int32_t pc : state) {
      const instruction& i = program_.code[static_cast<size_t>(pc)];
      if (i.op == op_match) return true;
      if (i.op == op_assert) {
        if (assertion_holds(i.kind, before, after) &&
            add_closure(program_, expanded_, stack_, pc + 1, true, before, after)) {
          return true;
        }
      } else if (!expanded_.contains(pc)) {
        expanded_.insert(pc);
      }
    }
    if (c < 0) return false;
    next_.clear();
    for (uint32_t k = 0; k < expanded_.count; ++k) {
      const instruction& i = program_.code[static_cast<size_t>(expanded_.dense[k])];
      if (accepts(program_, i, static_cast<unsigned char>(c))) {
        add_closure(program_, next_, stack_, expanded_.dense[k] + 1, false, kind_edge, kind_edge);
      }
    }
    add_closure(program_, next_, stack_, 0, false, kind_edge, kind_edge);
    next_state.clear();
    for (uint32_t k = 0; k < next_.count; ++k) {
      const instruction& i = program_.code[static_cast<size_t>(next_.dense[k])];
      if (i.op == op_byte || i.op == op_set || i.op == op_assert || i.op == op_match) next_state.push_back(next_.dense[k]);
    }
    return false;
  }

  size_t work() const { return program_.code.size(); }

 private:
  const regex_program& program_;
  sparse_set expanded_;
  sparse_set next_;
  std::vector<int32_t> stack_;
};

std::vector<int32_t> waiting_instructions(const regex_program& program, std::vector<int32_t> pcs) {
  std::vector<int32_t> waiting;
  for (int32_t pc : pcs) {
    opcode op = program.code[static_cast<size_t>(pc)].op;
    if (op == op_byte || op == op_set || op == op_assert || op == op_match) waiting.push_back(pc);
  }
  std::sort(waiting.begin(), waiting.end());
  return waiting;
}

// Bytes that no instruction or assertion tells apart share a class.
void make_byte_classes(regex_program& program) {
  std::bitset<257> cuts;
  auto cut_around = [&cuts](int lo, int hi) {  // the range [lo, hi] of bytes
    cuts.set(static_cast<size_t>(lo));
    cuts.set(static_cast<size_t>(hi + 1));
  };
  for (const instruction& i : program.code) {
    if (i.op == op_byte) cut_around(i.x, i.x);
    if (i.op != op_set) continue;
    const byte_set& set = program.sets[static_cast<size_t>(i.x)];
    for (int b = 1; b < 256; ++b) {
      if (set.test(static_cast<size_t>(b)) != set.test(static_cast<size_t>(b - 1))) cuts.set(static_cast<size_t>(b));
    }
  }
  if (program.has_assertions) {
    for (int b = 1; b < 256; ++b) {
      if (kind_of(static_cast<unsigned char>(b)) != kind_of(static_cast<unsigned char>(b - 1))) cuts.set(static_cast<size_t>(b));
    }
  }
  int32_t current = -1;
  for (int b = 0; b < 256; ++b) {
    if (b == 0 || cuts.test(static_cast<size_t>(b))) ++current;
    program.byte_class[static_cast<size_t>(b)] = static_cast<uint8_t>(current);
  }
  program.class_count = current + 1;
}

// Builds every reachable state of the search automaton up front, so that
// matching only reads the table. Gives up past the state or work caps.
void build_dfa(regex_program& program) {
  std::vector<int> representative(static_cast<size_t>(program.class_count));
  for (int b = 255; b >= 0; --b) representative[program.byte_class[static_cast<size_t>(b)]] = b;

  set_stepper stepper(program);
  using state_key = std::pair<std::vector<int32_t>, uint8_t>;
  std::map<state_key, int32_t> numbers;
  std::vector<state_key> states;
  std::vector<int32_t> start;
  stepper.start(start);
  states.emplace_back(waiting_instructions(program, start), kind_edge);
  numbers.emplace(states[0], 0);
  auto give_up = [&program] {
    program.transitions.clear();
    program.accepts_at_end.clear();
    program.idle.clear();
  };
  int64_t work = 0;
  std::vector<int32_t> next;
  for (size_t s = 0; s < states.size(); ++s) {
    // A copy: adding states may move the vector's elements.
    const state_key current = states[s];
    for (int32_t k = 0; k < program.class_count; ++k) {
      work += static_cast<int64_t>(stepper.work());
      if (work > max_dfa_work) return give_up();
      int c = representative[static_cast<size_t>(k)];
      int32_t target = regex_program::dfa_match;
      if (!stepper.step(current.first, static_cast<byte_kind>(current.second), c, next)) {
        uint8_t before = program.has_assertions ? kind_of(static_cast<unsigned char>(c)) : kind_edge;
        std::sort(next.begin(), next.end());
        state_key key(next, before);
        auto found = numbers.find(key);
        if (found == numbers.end()) {
          if (states.size() >= static_cast<size_t>(max_dfa_states)) return give_up();
          found = numbers.emplace(key, static_cast<int32_t>(states.size())).first;
          states.push_back(std::move(key));
        }
        target = found->second;
      }
      program.transitions.push_back(target);
    }
    program.accepts_at_end.push_back(stepper.step(current.first, static_cast<byte_kind>(current.second), -1, next));
    program.idle.push_back(current.first == states[0].first && current.second != kind_edge &&
                           !is_separator(static_cast<byte_kind>(current.second)));
  }
  program.has_dfa = true;
}

// Where a match can begin: the bytes it can begin with, when the start
// reaches no assertion and does not match the empty text; or only at line
// starts, when every way from the start passes such an assertion first.
void find_match_starts(regex_program& program) {
  sparse_set set(program.code.size());
  std::vector<int32_t> stack;
  if (add_closure(program, set, stack, 0, false, kind_edge, kind_edge)) return;
  bool only_line_starts = true;
  bool only_text_start = true;
  bool any_assertion = false;
  for (uint32_t k = 0; k < set.count; ++k) {
    const instruction& i = program.code[static_cast<size_t>(set.dense[k])];
    if (i.op == op_assert) {
      any_assertion = true;
      only_line_starts &= i.kind == assert_line_start || i.kind == assert_text_start;
      only_text_start &= i.kind == assert_text_start;
    } else if (i.op == op_byte || i.op == op_set) {
      only_line_starts = only_text_start = false;
      if (i.op == op_byte) program.first_bytes.set(static_cast<unsigned char>(i.x));
      if (i.op == op_set) program.first_bytes |= program.sets[static_cast<size_t>(i.x)];
    }
  }
  program.first_bytes_known = !any_assertion;
  program.starts_at_line_start = any_assertion && only_line_starts;
  program.starts_at_text_start = any_assertion && only_text_start;
  if (!program.starts_at_line_start) return;
  // At the text's start the byte before is its edge; the byte after decides
  // the rest, so each kind of it is asked (the edge: the empty text).
  sparse_set closure(program.code.size());
  for (int after = kind_edge; after <= kind_other; ++after) {
    auto kind = static_cast<byte_kind>(after);
    closure.clear();
    if (add_closure(program, closure, stack, 0, true, kind_edge, kind)) return;
    for (uint32_t k = 0; k < closure.count && kind != kind_edge; ++k) {
      const instruction& i = program.code[static_cast<size_t>(closure.dense[k])];
      if (i.op != op_byte && i.op != op_set) continue;
      for (int b = 0; b < 256; ++b) {
        auto c = static_cast<unsigned char>(b);
        if (kind_of(c) == kind && accepts(program, i, c)) program.start_bytes.set(c);
      }
    }
  }
  program.start_bytes_known = true;
}

// Texts numbered from 0 as they first come, the same number for the same
// bytes; -1 past a cap, so that a program that compiles expressions without
// end (a server's filters edited for months) keeps its memory.
class text_numbering {
 public:
  static constexpr size_t cap = 1 << 16;
  int32_t number_of(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock_);
    std::string key(text);
    auto known = numbers_.find(key);
    if (known != numbers_.end()) return known->second;
    if (numbers_.size() >= cap) return -1;
    int32_t id = static_cast<int32_t>(numbers_.size());
    numbers_.emplace(std::move(key), id);
    return id;
  }

 private:
  std::mutex lock_;
  std::unordered_map<std::string, int32_t> numbers_;
};

// The number of a required text among all expressions'.
int32_t required_text_id(const std::string& literal) {
  static text_numbering numbers;
  return numbers.number_of(literal);
}

// The number of a row of required texts in their order among all
// expressions': each text with its length before it.
int32_t required_order_id(const std::vector<std::string>& required, const std::vector<int32_t>& order) {
  static text_numbering numbers;
  std::string key;
  for (int32_t place : order) {
    const std::string& literal = required[static_cast<size_t>(place)];
    auto size = static_cast<uint32_t>(literal.size());
    key.append(reinterpret_cast<const char*>(&size), sizeof(size));
    key += literal;
  }
  return numbers.number_of(key);
}

// The number of a fixed leading part's steps among all expressions'.
int32_t prefix_steps_id(const std::string& key) {
  static text_numbering numbers;
  return numbers.number_of(key);
}

// The number of an expression's text, and how often it was compiled (two
// at most), so that a search knows without a lock whether its answer may be
// asked again.
std::atomic<uint8_t> expression_text_compiles[text_numbering::cap];

int32_t expression_text_id(std::string_view text) {
  static text_numbering numbers;
  int32_t id = numbers.number_of(text);
  if (id < 0) return -1;
  std::atomic<uint8_t>& compiles = expression_text_compiles[static_cast<size_t>(id)];
  if (compiles.load(std::memory_order_relaxed) < 2) compiles.fetch_add(1, std::memory_order_relaxed);
  return id;
}

bool text_compiled_twice(int32_t id) {
  return id >= 0 && expression_text_compiles[static_cast<size_t>(id)].load(std::memory_order_relaxed) >= 2;
}

// The sets of a node that matches a fixed row of bytes, each of a set,
// appended to row; false for any other node or a row longer than most.
bool sets_of(const std::vector<node>& nodes, const regex_program& program, int32_t index, std::vector<byte_set>& row,
             size_t most) {
  const node& n = nodes[static_cast<size_t>(index)];
  switch (n.kind) {
    case node::set: row.push_back(program.sets[static_cast<size_t>(n.value)]); return row.size() <= most;
    case node::concat:
      for (int32_t child : n.children) {
        if (!sets_of(nodes, program, child, row, most)) return false;
      }
      return true;
    case node::group: return sets_of(nodes, program, n.children[0], row, most);
    case node::empty: return true;
    default: return false;
  }
}

// The bytes of a node that matches one byte string only, appended to
// text; false for any other node (text then has the bytes every match
// begins with appended).
bool literal_of(const std::vector<node>& nodes, const regex_program& program, int32_t index, std::string& text) {
  std::vector<byte_set> row;
  bool fixed = sets_of(nodes, program, index, row, SIZE_MAX);
  for (const byte_set& set : row) {
    if (set.count() != 1) return false;
    int b = 0;
    while (!set.test(static_cast<size_t>(b))) ++b;
    text += static_cast<char>(b);
  }
  return fixed;
}

// An alternative whose branches are each one byte string, how many runs
// every match passes before it, and whether the last of them ends where it
// begins.
struct required_choice {
  size_t runs_before;
  bool follows_run;
  std::vector<std::string> branches;
};

int32_t without_groups(const std::vector<node>& nodes, int32_t index) {
  while (nodes[static_cast<size_t>(index)].kind == node::group) index = nodes[static_cast<size_t>(index)].children[0];
  return index;
}

// What a match holds right after a run of bytes (run_tail in
// regex_program).
struct required_tail {
  size_t run_at;  // the run's place among the runs in the order a match holds them
  byte_set repeated;
  std::string text;
  std::vector<std::vector<byte_set>> branches;
};

// The tail after the run under way (the next of found) that the
// concatenation's children from the one at index on make every match hold,
// if it is one of the two kinds looked at; either kind ends the run.
void find_tail(const std::vector<node>& nodes, const regex_program& program, const node& sequence, size_t index,
               const std::vector<std::string>& found, std::vector<required_tail>& tails) {
  const node& n = nodes[static_cast<size_t>(without_groups(nodes, sequence.children[index]))];
  required_tail tail{found.size(), {}, {}, {}};
  if (n.kind == node::repeat) {
    const node& body = nodes[static_cast<size_t>(without_groups(nodes, n.children[0]))];
    if (body.kind != node::set) return;
    tail.repeated = program.sets[static_cast<size_t>(body.value)];
    // Every match passes the longest run of the class there, as the next
    // byte is outside it.
    for (size_t k = index + 1; k < sequence.children.size(); ++k) {
      if (!literal_of(nodes, program, sequence.children[k], tail.text)) break;
    }
    if (tail.text.empty() || tail.repeated.test(static_cast<unsigned char>(tail.text[0]))) return;
  } else if (n.kind == node::alternate) {
    if (n.children.size() > 8) return;
    for (int32_t child : n.children) {
      std::vector<byte_set> row;
      if (!sets_of(nodes, program, child, row, 8) || row.empty()) return;
      tail.branches.push_back(std::move(row));
    }
  } else {
    return;
  }
  tails.push_back(std::move(tail));
}

// Runs of single bytes that a match passes in a row, whichever way it goes:
// in sequences, groups and the body of a required repetition; the
// alternatives there whose branches are each one byte string; and what
// stands right after a run (find_tail).
void collect_required(const std::vector<node>& nodes, const regex_program& program, int32_t index, std::string& run,
                      std::vector<std::string>& found, std::vector<required_choice>& choices,
                      std::vector<required_tail>& tails) {
  auto end_run = [&run, &found] {
    if (!run.empty()) found.push_back(run);
    run.clear();
  };
  const node& n = nodes[static_cast<size_t>(index)];
  switch (n.kind) {
    case node::set: {
      const byte_set& set = program.sets[static_cast<size_t>(n.value)];
      if (set.count() != 1) return end_run();
      int b = 0;
      while (!set.test(static_cast<size_t>(b))) ++b;
      run += static_cast<char>(b);
      return;
    }
    case node::concat:
      for (size_t k = 0; k < n.children.size(); ++k) {
        if (!run.empty()) find_tail(nodes, program, n, k, found, tails);
        collect_required(nodes, program, n.children[k], run, found, choices, tails);
      }
      return;
    case node::group: return collect_required(nodes, program, n.children[0], run, found, choices, tails);
    case node::repeat:
      end_run();
      if (n.min >= 1) {
        collect_required(nodes, program, n.children[0], run, found, choices, tails);
        end_run();
      }
      return;
    case node::empty: return;
    case node::alternate: {
      bool follows_run = !run.empty();
      end_run();
      required_choice choice{found.size(), follows_run, {}};
      for (int32_t child : n.children) {
        std::string text;
        if (!literal_of(nodes, program, child, text)) return;
        choice.branches.push_back(std::move(text));
      }
      choices.push_back(std::move(choice));
      return;
    }
    default: return end_run();
  }
}

// How often a byte turns up in log text, roughly: blanks, the pairs'
// punctuation and common letters most.
const std::array<uint8_t, 256> commonness = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    uint8_t rank = 1;
    if (c >= 'A' && c <= 'Z') rank = 3;
    if (c == '=' || c == ':' || (c >= 'a' && c <= 'z')) rank = 5;
    if (c >= '0' && c <= '9') rank = 6;
    // A syslog line's clock holds two colons and its tag one more.
    if (c == ',' || c == '.' || c == '-' || c == '/' || c == ':') rank = 7;
    for (const char* common = "etaoinsrl"; *common; ++common) {
      if (c == *common) rank = 7;
    }
    if (c == ' ') rank = 9;
    // Brackets of process numbers, addresses and comments.
    for (const char* bracket = "[]<>()@"; *bracket; ++bracket) {
      if (c == *bracket) rank = 2;
    }
    table[static_cast<size_t>(c)] = rank;
  }
  return table;
}();

// The place of a literal's rarest byte.
size_t rarest_byte(std::string_view literal) {
  size_t pick = 0;
  for (size_t k = 1; k < literal.size(); ++k) {
    if (commonness[static_cast<unsigned char>(literal[k])] < commonness[static_cast<unsigned char>(literal[pick])]) pick = k;
  }
  return pick;
}

void find_required(const std::vector<node>& nodes, int32_t root, regex_program& program) {
  std::string run;
  std::vector<std::string> found;
  std::vector<required_choice> choices;
  std::vector<required_tail> tails;
  collect_required(nodes, program, root, run, found, choices, tails);
  if (!run.empty()) found.push_back(run);
  // The order in which every match holds them, before they are sorted.
  std::vector<std::string> in_sequence = found;
  std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  // A single byte is worth a scan only when log text seldom holds it (a
  // quote that an expression's alternative for quoted addresses requires).
  std::string rare;
  for (const std::string& literal : found) {
    if (literal.size() == 1 && commonness[static_cast<unsigned char>(literal[0])] == 1) {
      rare = literal;
      break;
    }
  }
  found.erase(std::find_if(found.begin(), found.end(), [](const std::string& literal) { return literal.size() < 2; }),
              found.end());
  // A few suffice: each costs a scan of the text where it is missing.
  if (found.size() > 3) found.resize(3);
  if (!rare.empty() && std::none_of(found.begin(), found.end(), [&rare](const std::string& literal) {
        return literal.find(rare[0]) != std::string::npos;
      })) {
    found.push_back(rare);
  }
  program.required = std::move(found);
  for (const std::string& literal : program.required) {
    program.required_ids.push_back(required_text_id(literal));
    program.required_picks.push_back(rarest_byte(literal));
    program.required_id_room = std::max(program.required_id_room, static_cast<size_t>(program.required_ids.back() + 1));
  }
  // Each kept text at its place in the sequence (the first run of its bytes
  // that is not taken yet: a text may stand twice).
  std::vector<int32_t> place_of(in_sequence.size(), -1);
  for (size_t i = 0; i < program.required.size(); ++i) {
    for (size_t k = 0; k < in_sequence.size(); ++k) {
      if (place_of[k] < 0 && in_sequence[k] == program.required[i]) {
        place_of[k] = static_cast<int32_t>(i);
        break;
      }
    }
  }
  std::vector<int32_t> order;
  for (int32_t place : place_of) {
    if (place >= 0) order.push_back(place);
  }
  if (!in_sequence.empty() && place_of.back() < 0 && !order.empty()) {
    program.last_required = in_sequence.back();
    program.last_required_pick = rarest_byte(program.last_required);
  }
  if (order.size() >= 2 || !program.last_required.empty()) {
    program.required_order = std::move(order);
    // Worth a number where a text stands inside one before it (": " after
    // "]: "): each line's first place of it is then before where the
    // earlier one ends, and it is looked for again from there.
    bool looked_for_again = false;
    for (size_t k = 1; k < program.required_order.size(); ++k) {
      for (size_t j = 0; j < k; ++j) {
        const std::string& earlier = program.required[static_cast<size_t>(program.required_order[j])];
        looked_for_again |= earlier.find(program.required[static_cast<size_t>(program.required_order[k])]) != std::string::npos;
      }
    }
    if (looked_for_again) program.order_id = required_order_id(program.required, program.required_order);
  }
  // A tail only after the last of the texts looked for: tails after the
  // earlier ones (a program's name, a queue ID) hold on nearly every line
  // that holds the texts, and would only add their look.
  auto last_kept = std::find_if(place_of.rbegin(), place_of.rend(), [](int32_t place) { return place >= 0; });
  for (const required_tail& tail : tails) {
    if (last_kept == place_of.rend() || tail.run_at != static_cast<size_t>(place_of.rend() - last_kept - 1)) continue;
    program.tail_after = place_of[tail.run_at];
    program.tail_class = tail.repeated;
    program.tail_text = tail.text;
    program.tail_branches = tail.branches;
  }
  // A choice is looked for only after a text already found, where little
  // of the line is left, and only when each of its few branches is a word
  // (shorter ones cost more looks than the walks they spare). An
  // alternative right after a run is looked for with the run before each
  // branch: a line holding the word elsewhere ("Sent (queued as ...)") is
  // answered too.
  for (required_choice& choice : choices) {
    if (choice.branches.size() > 4 || std::any_of(choice.branches.begin(), choice.branches.end(),
                                                  [](const std::string& branch) { return branch.size() < 3; })) {
      continue;
    }
    // Each is still looked for by its word's rarest byte: the run's bytes
    // (": ") are common in log lines.
    size_t word_at = choice.follows_run ? in_sequence[choice.runs_before - 1].size() : 0;
    if (choice.follows_run) {
      for (std::string& branch : choice.branches) branch.insert(0, in_sequence[choice.runs_before - 1]);
    }
    size_t k = choice.runs_before;
    while (k > 0 && place_of[k - 1] < 0) --k;
    if (k == 0) continue;
    program.choice_after = static_cast<size_t>(place_of[k - 1]);
    program.choices_hold_it = choice.follows_run && k == choice.runs_before;
    program.choices = std::move(choice.branches);
    for (const std::string& branch : program.choices) {
      program.choice_picks.push_back(word_at + rarest_byte(std::string_view(branch).substr(word_at)));
    }
    break;
  }
}

// memmem for the short literals that expressions require: its setup costs
// more than a log line's scan for the literal's rarest byte (at pick). The
// first place at or after start where text holds literal, or npos.
// Called, it costs about as much as the scan of a short line: kept inline.
__attribute__((always_inline)) inline size_t find_literal(std::string_view text, std::string_view literal, size_t pick, size_t start = 0) {
  size_t size = literal.size();
  if (size == 0) return start;
  if (text.size() < size || start > text.size() - size) return std::string_view::npos;
  // The literal's byte pick can stand at text[start + pick .. text.size() - size + pick].
  const char* from = text.data() + start + pick;
  const char* last = text.data() + (text.size() - size) + pick;
  while (from <= last) {
    const auto* at = static_cast<const char*>(std::memchr(from, literal[pick], static_cast<size_t>(last - from) + 1));
    if (!at) return std::string_view::npos;
    // Most places of a common byte are told apart by the literal's ends,
    // without a call.
    const char* begin = at - pick;
    if (begin[0] == literal[0] && begin[size - 1] == literal[size - 1] &&
        (size <= 2 || std::memcmp(begin + 1, literal.data() + 1, size - 2) == 0)) {
      return static_cast<size_t>(begin - text.data());
    }
    from = at + 1;
  }
  return std::string_view::npos;
}

// Where the first row of the ordered required texts that text holds ends,
// or npos; first[i] is where required[i] first stands. Taking the first
// place of each after the one before leaves the most room for the rest.
size_t ordered_end(const regex_program& program, std::string_view text, const size_t* first) {
  size_t from = 0;
  for (int32_t i : program.required_order) {
    auto k = static_cast<size_t>(i);
    size_t at = first[k];
    if (at < from) at = find_literal(text, program.required[k], program.required_picks[k], from);
    if (at == std::string_view::npos) return at;
    from = at + program.required[k].size();
  }
  return from;
}

// Whether the ordered texts stand in text (end, ordered_end's answer, is not
// npos) and the last one, when there is one, after them.
__attribute__((always_inline)) inline bool holds_last(const regex_program& program, std::string_view text, size_t end) {
  return end != std::string_view::npos &&
         (program.last_required.empty() ||
          find_literal(text, program.last_required, program.last_required_pick, end) != std::string_view::npos);
}

// Whether text holds one of the choices after the first place of the text
// they follow.
bool holds_choice(const regex_program& program, std::string_view text, const size_t* first) {
  size_t from = first[program.choice_after] + (program.choices_hold_it ? 0 : program.required[program.choice_after].size());
  for (size_t i = 0; i < program.choices.size(); ++i) {
    if (find_literal(text, program.choices[i], program.choice_picks[i], from) != std::string_view::npos) return true;
  }
  return false;
}

// Whether some place of required[tail_after], from its first, is followed
// by the tail every match holds after it.
bool holds_tail(const regex_program& program, std::string_view text, const size_t* first) {
  const auto k = static_cast<size_t>(program.tail_after);
  const std::string& run = program.required[k];
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t at = first[k]; at != std::string_view::npos;
       at = find_literal(text, run, program.required_picks[k], at + 1)) {
    size_t after = at + run.size();
    if (program.tail_branches.empty()) {
      while (after < text.size() && program.tail_class.test(bytes[after])) ++after;
      if (text.substr(after).starts_with(program.tail_text)) return true;
      continue;
    }
    for (const std::vector<byte_set>& row : program.tail_branches) {
      if (text.size() - after < row.size()) continue;
      size_t j = 0;
      while (j < row.size() && row[j].test(bytes[after + j])) ++j;
      if (j == row.size()) return true;
    }
  }
  return false;
}

bool holds_required(const regex_program& program, std::string_view text) {
  size_t first[8];
  for (size_t i = 0; i < program.required.size(); ++i) {
    first[i] = find_literal(text, program.required[i], program.required_picks[i]);
    if (first[i] == std::string_view::npos) return false;
  }
  if (!program.required_order.empty() && !holds_last(program, text, ordered_end(program, text, first))) return false;
  if (!program.choices.empty() && !holds_choice(program, text, first)) return false;
  return program.tail_after < 0 || holds_tail(program, text, first);
}

// ---------------------------------------------------------------- Pike VM

// Group slots: 2g is the start of group g and 2g+1 its end; -1 is unset.
// A group being entered has its end unset until it closes.
int32_t rank_start(int32_t start) { return start < 0 ? INT32_MAX : start; }
int32_t rank_end(int32_t start, int32_t end) { return start >= 0 && end < 0 ? INT32_MAX : end; }

// True when slots a make a better match than b: for the whole match and then
// each group in order, the earlier start, then the later end.
bool better(const int32_t* a, const int32_t* b, int32_t slot_count) {
  for (int32_t s = 0; s < slot_count; s += 2) {
    int32_t start_a = rank_start(a[s]), start_b = rank_start(b[s]);
    if (start_a != start_b) return start_a < start_b;
    int32_t end_a = rank_end(a[s], a[s + 1]), end_b = rank_end(b[s], b[s + 1]);
    if (end_a != end_b) return end_a > end_b;
  }
  return false;
}

// The Pike VM's lists and slots, kept per thread so that a match needs no
// allocation once they have grown.
struct pike_scratch {
  void prepare(size_t instructions, int32_t slot_count) {
    for (int k = 0; k < 2; ++k) {
      lists[k].resize(instructions);
      if (store[k].size() < instructions * static_cast<size_t>(slot_count)) {
        store[k].resize(instructions * static_cast<size_t>(slot_count));
      }
    }
    work.assign(static_cast<size_t>(slot_count), -1);
    best.assign(static_cast<size_t>(slot_count), -1);
    stack.clear();
  }
  struct frame {
    int32_t pc;
    int32_t restore_slot;
    int32_t restore_value;
  };
  sparse_set lists[2];
  std::vector<int32_t> store[2];
  std::vector<int32_t> work;
  std::vector<int32_t> best;
  std::vector<frame> stack;
};

class pike_vm {
 public:
  pike_vm(const regex_program& program, std::string_view text, pike_scratch& scratch)
      : program_(program),
        text_(text),
        slots_(2 * (program.groups + 1)),
        lists_(scratch.lists),
        slot_store_(scratch.store),
        work_(scratch.work),
        best_(scratch.best),
        stack_(scratch.stack) {
    scratch.prepare(program.code.size(), slots_);
  }

  bool run() {
    int current = 0;
    size_t length = text_.size();
    for (size_t position = 0;; ++position) {
      sparse_set& list = lists_[current];
      if (!found_) {
        if (list.count == 0 && position > 0) {
          if (program_.starts_at_text_start) break;
          if (program_.starts_at_line_start) {
            while (position < length && !is_separator(kind_of(static_cast<unsigned char>(text_[position - 1])))) ++position;
            if (position == length && !is_separator(kind_of(static_cast<unsigned char>(text_[position - 1])))) break;
          }
        }
        if (list.count == 0 && program_.first_bytes_known) {
          while (position < length && !program_.first_bytes.test(static_cast<unsigned char>(text_[position]))) ++position;
          if (position == length) break;
        }
        std::fill(work_.begin(), work_.end(), -1);
        work_[0] = static_cast<int32_t>(position);
        add(current, 0, position);
      }
      if (list.count == 0 || position == length) break;
      unsigned char c = static_cast<unsigned char>(text_[position]);
      int next = 1 - current;
      lists_[next].clear();
      for (uint32_t k = 0; k < list.count; ++k) {
        int32_t pc = list.dense[k];
        const instruction& i = program_.code[static_cast<size_t>(pc)];
        if (!accepts(program_, i, c)) continue;
        const int32_t* slots = &slot_store_[current][static_cast<size_t>(pc) * static_cast<size_t>(slots_)];
        // Once a match is found, threads that began later cannot win.
        if (found_ && slots[0] > best_[0]) continue;
        std::copy(slots, slots + slots_, work_.begin());
        add(next, pc + 1, position + 1);
      }
      current = next;
    }
    return found_;
  }

  const std::vector<int32_t>& best() const { return best_; }

 private:
  // Adds pc and what follows it without reading a byte, at position, for
  // the slots in work_. An instruction already in the list keeps the better
  // slots; a strictly better arrival replaces them and is followed again.
  void add(int list_index, int32_t pc, size_t position) {
    sparse_set& list = lists_[list_index];
    std::vector<int32_t>& store = slot_store_[list_index];
    byte_kind before = position == 0 ? kind_edge : kind_of(static_cast<unsigned char>(text_[position - 1]));
    byte_kind after = position == text_.size() ? kind_edge : kind_of(static_cast<unsigned char>(text_[position]));
    size_t top = 0;
    auto push = [this, &top](frame f) {
      if (top == stack_.size()) stack_.resize(2 * top + 16);
      stack_[top++] = f;
    };
    push({pc, -1, 0});
    while (top > 0) {
      frame f = stack_[--top];
      if (f.restore_slot >= 0) {
        work_[static_cast<size_t>(f.restore_slot)] = f.restore_value;
        continue;
      }
      int32_t at = f.pc;
      for (;;) {
        const instruction& i = program_.code[static_cast<size_t>(at)];
        // A jump's target is where paths meet.
        if (i.op == op_jump) {
          at = i.x;
          continue;
        }
        int32_t* held;
        if (list.contains(at)) {
          held = &store[static_cast<size_t>(at) * static_cast<size_t>(slots_)];
          if (!better(work_.data(), held, slots_)) break;
        } else {
          list.insert(at);
          held = &store[static_cast<size_t>(at) * static_cast<size_t>(slots_)];
        }
        for (int32_t k = 0; k < slots_; ++k) held[k] = work_[static_cast<size_t>(k)];
        if (i.op == op_split) {
          push({i.y, -1, 0});
          at = i.x;
        } else if (i.op == op_save) {
          size_t slot = static_cast<size_t>(i.x);
          push({0, i.x, work_[slot]});
          work_[slot] = static_cast<int32_t>(position);
          if (slot % 2 == 0) {
            push({0, i.x + 1, work_[slot + 1]});
            work_[slot + 1] = -1;
          }
          ++at;
        } else if (i.op == op_assert) {
          if (!assertion_holds(i.kind, before, after)) break;
          ++at;
        } else {
          if (i.op == op_match) record_match(position);
          break;
        }
      }
    }
  }

  void record_match(size_t position) {
    int32_t end = work_[1];
    work_[1] = static_cast<int32_t>(position);
    if (!found_ || better(work_.data(), best_.data(), slots_)) {
      best_ = work_;
      found_ = true;
    }
    work_[1] = end;
  }

  using frame = pike_scratch::frame;

  const regex_program& program_;
  std::string_view text_;
  int32_t slots_;
  sparse_set* lists_;
  std::vector<int32_t>* slot_store_;
  std::vector<int32_t>& work_;
  std::vector<int32_t>& best_;
  std::vector<frame>& stack_;
  bool found_ = false;
};

}  // namespace

// ---------------------------------------------------------------- tagged automaton

// The Pike VM's threads at a position, reduced to what decides its next
// step: the instructions waiting for a byte, in list order, each with the
// order of its slot values among all the threads' and the best match's
// (which is all that better() and the pruning compare), and the best match
// found so far. Such a state and the next byte's class (with the kind of
// the byte after it, for assertions) determine the whole step, so each step
// is simulated once on ranks and kept as a transition. A transition also
// says where each slot of the next state's threads and best match comes
// from: a thread of the state before, the step's own position, or unset.
// A search is then a table walk that notes the transitions it takes, and a
// walk back from the end that follows the best match's ancestry until every
// slot is known. The answers are the Pike VM's by construction; past the
// caps below a search falls back to the VM itself.

namespace {

constexpr int32_t max_tagged_states = 4000;
constexpr size_t max_tagged_bytes = size_t{8} << 20;
constexpr int32_t max_tagged_slots = 64;
constexpr int32_t kinds_per_byte = 6;  // byte_kind's values: the kind of the byte after
// A walk notes a transition per byte, in a buffer per thread: longer texts
// go to the Pike VM, whose memory does not grow with the text.
constexpr size_t max_tagged_text = size_t{1} << 20;

// The source of one thread (or of the best match) of a transition's next state.
struct tagged_source {
  static constexpr int32_t begun_here = -2;  // a thread started at this position: every slot is set here or unset
  static constexpr int32_t kept_best = -1;   // the best match of the state before, unchanged
  int32_t parent;                            // otherwise a thread of the state before
  // Where the parent's source stands in a transition's sources, in bytes
  // ((parent + 1) times this size): what the walk back follows.
  int32_t parent_offset = 0;
  uint64_t set_here = 0;                     // slots set to this step's position
  uint64_t unset = 0;                        // slots set to -1
  uint64_t touched = 0;                      // either: what the walk back asks first
};

struct tagged_state;

struct tagged_transition {
  const tagged_state* target = nullptr;
  // The best match's (kept_best, setting nothing, when target has none),
  // then one per thread of target: a thread's is at its index + 1, so that
  // the best match's, followed as kept_best, is at 0. They stand right
  // after the transition, so that the walk back reads one without a load
  // of where they are.
  size_t source_count = 0;
  const tagged_source* sources() const { return reinterpret_cast<const tagged_source*>(this + 1); }
  tagged_source* sources() { return reinterpret_cast<tagged_source*>(this + 1); }
};
static_assert(sizeof(tagged_transition) % alignof(tagged_source) == 0);

// A row's entry: the transition and, so that a walk reads one entry per
// byte, its target's row, whose lowest bit says the target is finished and
// the next that it is the idle state of a program that starts only at line
// starts (see tagged_automaton::idle).
// Written once, under the automaton's lock: the transition first, then the
// row (release), so that a reader who sees the row sees the transition.
struct tagged_edge {
  std::atomic<uintptr_t> target_row{0};
  std::atomic<const tagged_transition*> transition{nullptr};
};
constexpr uintptr_t finished_bit = 1;
constexpr uintptr_t idle_bit = 2;
constexpr uintptr_t row_bits = finished_bit | idle_bit;

// Before each row: the bytes on which its state steps to itself by one
// transition (loop), when no byte after tells (a text without line
// separators read without word assertions, or an expression without
// assertions), so that a walk passes a run of them in a tight loop. Marked
// as the row's entries are made, under the automaton's lock: loop first
// (release), then each byte (release), so that a reader who sees a byte
// sees loop.
struct tagged_row_head {
  std::atomic<const tagged_transition*> loop{nullptr};
  std::atomic<uint8_t> loops[256];
};
static_assert(sizeof(tagged_row_head) % alignof(tagged_edge) == 0 && alignof(tagged_edge) > row_bits);

const tagged_row_head* head_of(uintptr_t row) { return reinterpret_cast<const tagged_row_head*>(row) - 1; }

struct tagged_state {
  std::vector<int32_t> pcs;
  // A row of slot ranks per thread, then the best match's row when found.
  // Ranks keep the order of the slot values; -1 stays -1.
  std::vector<int32_t> ranks;
  int32_t top_rank = 0;  // one past the largest rank
  bool found = false;
  bool finished = false;  // found, and no thread left to better it
  uint64_t best_unset = 0;  // found: the slots the best match leaves unset
  // The row's head, then the row.
  std::unique_ptr<unsigned char[]> block;
  tagged_row_head* head = nullptr;
  tagged_edge* row = nullptr;
};

enum slot_tag : uint8_t { tag_parent, tag_here, tag_unset };

}  // namespace

class tagged_automaton {
 public:
  explicit tagged_automaton(const regex_program& program)
      : program_(program),
        slots_(2 * (program.groups + 1)),
        kinds_(program.has_assertions ? kinds_per_byte : 1),
        representative_(static_cast<size_t>(program.class_count)) {
    for (int b = 255; b >= 0; --b) {
      representative_[program.byte_class[static_cast<size_t>(b)]] = b;
      uint32_t first = static_cast<uint32_t>(program.byte_class[static_cast<size_t>(b)] * kinds_) * sizeof(tagged_edge);
      class_offset_[static_cast<size_t>(b)] = first;
      plain_offset_[static_cast<size_t>(b)] = first + (kinds_ > 1 ? kind_other * sizeof(tagged_edge) : 0);
    }
  }

  int32_t slots() const { return slots_; }
  int32_t kinds() const { return kinds_; }
  // Per byte, where in a row its first entry (its class times kinds())
  // stands, in bytes: the walk adds it to the row without a multiply.
  const uint32_t* class_offsets() const { return class_offset_.data(); }
  // The same for a byte followed by one of kind_other (class_offsets()
  // without kinds).
  const uint32_t* plain_offsets() const { return plain_offset_.data(); }

  // The entry into the state at a text's start, the byte after it of kind
  // after; false past the caps.
  const tagged_edge& start(byte_kind after) { return start_[program_.has_assertions ? after : 0]; }
  bool build_start(byte_kind after) {
    return build(nullptr, 0, after, start(after));
  }

  // Fills from's entry of symbol (the byte's class times kinds(), plus the
  // kind of the byte after it); false past the caps.
  bool build_next(const tagged_state* from, size_t symbol) {
    size_t kinds = static_cast<size_t>(kinds_);
    size_t byte_class = symbol / kinds;
    byte_kind after = kinds > 1 ? static_cast<byte_kind>(symbol % kinds) : kind_edge;
    return build(from, representative_[byte_class], after, from->row[symbol]);
  }

 private:
  struct frame {
    int32_t pc;
    int32_t restore_slot;
    int32_t restore_rank;
    slot_tag restore_tag;
  };

  bool build(const tagged_state* from, int c, byte_kind after, const tagged_edge& entry) {
    std::lock_guard<std::mutex> guard(lock_);
    if (entry.target_row.load(std::memory_order_acquire) != 0) return true;
    if (full_) return false;
    simulate(from, c, after);
    const tagged_state* target = intern();
    if (!target) return false;
    // Steps alike are one transition, whatever bytes take them: a walk back
    // passes a run of one transition that keeps its thread in one look.
    transition_key_.assign(reinterpret_cast<const char*>(&target), sizeof(target));
    for (const tagged_source& source : sources_) {
      transition_key_.append(reinterpret_cast<const char*>(&source.parent), sizeof(source.parent));
      transition_key_.append(reinterpret_cast<const char*>(&source.set_here), sizeof(source.set_here));
      transition_key_.append(reinterpret_cast<const char*>(&source.unset), sizeof(source.unset));
    }
    const tagged_transition* shared;
    auto known = transition_numbers_.find(transition_key_);
    if (known != transition_numbers_.end()) {
      shared = reinterpret_cast<const tagged_transition*>(transitions_[known->second].get());
    } else {
      size_t block_size = sizeof(tagged_transition) + sources_.size() * sizeof(tagged_source);
      std::unique_ptr<unsigned char[]> block(new unsigned char[block_size]);
      auto* transition = new (block.get()) tagged_transition();
      transition->target = target;
      transition->source_count = sources_.size();
      tagged_source* sources = transition->sources();
      for (size_t k = 0; k < sources_.size(); ++k) {
        tagged_source* source = new (sources + k) tagged_source(sources_[k]);
        source->parent_offset = (source->parent + 1) * static_cast<int32_t>(sizeof(tagged_source));
      }
      bytes_ += block_size + 2 * transition_key_.size();
      if (bytes_ > max_tagged_bytes) full_ = true;
      shared = transition;
      transition_numbers_.emplace(transition_key_, transitions_.size());
      transitions_.push_back(std::move(block));
    }
    // The entries are written here alone, under the lock.
    auto& edge = const_cast<tagged_edge&>(entry);
    edge.transition.store(shared, std::memory_order_relaxed);
    uintptr_t row = reinterpret_cast<uintptr_t>(target->row);
    // The state without threads or a match: for a program that starts only
    // at line starts, nothing happens there until the next line separator.
    bool idle = (program_.starts_at_line_start || program_.starts_at_text_start) && !target->found && target->pcs.empty();
    edge.target_row.store(row | (target->finished ? finished_bit : 0) | (idle ? idle_bit : 0), std::memory_order_release);
    if (target == from && (kinds_ == 1 || after == kind_other)) mark_loop(*target, c, shared);
    return true;
  }

  // The bytes of c's class step state to itself by transition: marked in
  // its head when that is its loop (the first such transition made).
  void mark_loop(const tagged_state& state, int c, const tagged_transition* transition) {
    tagged_row_head& head = *state.head;
    const tagged_transition* loop = head.loop.load(std::memory_order_relaxed);
    if (!loop) head.loop.store(loop = transition, std::memory_order_release);
    if (loop != transition) return;
    uint8_t byte_class = program_.byte_class[static_cast<size_t>(c)];
    for (int b = 0; b < 256; ++b) {
      if (program_.byte_class[static_cast<size_t>(b)] == byte_class) head.loops[b].store(1, std::memory_order_release);
    }
  }

  // One step of pike_vm::run on ranks: the threads of from over byte c,
  // then (while nothing is found) a new thread at the next position. With
  // from null, the first position's new thread alone.
  void simulate(const tagged_state* from, int c, byte_kind after) {
    size_t size = program_.code.size();
    list_.resize(size);
    held_ranks_.resize(size * static_cast<size_t>(slots_));
    held_tags_.resize(size * static_cast<size_t>(slots_));
    held_roots_.resize(size);
    work_ranks_.assign(static_cast<size_t>(slots_), -1);
    work_tags_.assign(static_cast<size_t>(slots_), tag_parent);
    best_tags_.assign(static_cast<size_t>(slots_), tag_parent);
    best_root_ = tagged_source::kept_best;
    found_ = from && from->found;
    here_ = from ? from->top_rank : 0;
    if (found_) best_ranks_.assign(from->ranks.end() - slots_, from->ranks.end());
    else best_ranks_.assign(static_cast<size_t>(slots_), -1);
    byte_kind before = from ? kind_of(static_cast<unsigned char>(c)) : kind_edge;
    if (from) {
      for (size_t k = 0; k < from->pcs.size(); ++k) {
        int32_t pc = from->pcs[k];
        if (!accepts(program_, program_.code[static_cast<size_t>(pc)], static_cast<unsigned char>(c))) continue;
        const int32_t* ranks = &from->ranks[k * static_cast<size_t>(slots_)];
        if (found_ && ranks[0] > best_ranks_[0]) continue;
        std::copy(ranks, ranks + slots_, work_ranks_.begin());
        std::fill(work_tags_.begin(), work_tags_.end(), tag_parent);
        add(pc + 1, static_cast<int32_t>(k), before, after);
      }
    }
    if (!found_) {
      std::fill(work_ranks_.begin(), work_ranks_.end(), -1);
      std::fill(work_tags_.begin(), work_tags_.end(), tag_unset);
      work_ranks_[0] = here_;
      work_tags_[0] = tag_here;
      add(0, tagged_source::begun_here, before, after);
    }
  }

  // pike_vm::add, on ranks and tags.
  void add(int32_t pc, int32_t root, byte_kind before, byte_kind after) {
    stack_.clear();
    stack_.push_back({pc, -1, 0, tag_parent});
    while (!stack_.empty()) {
      frame f = stack_.back();
      stack_.pop_back();
      if (f.restore_slot >= 0) {
        work_ranks_[static_cast<size_t>(f.restore_slot)] = f.restore_rank;
        work_tags_[static_cast<size_t>(f.restore_slot)] = f.restore_tag;
        continue;
      }
      int32_t at = f.pc;
      for (;;) {
        const instruction& i = program_.code[static_cast<size_t>(at)];
        if (i.op == op_jump) {
          at = i.x;
          continue;
        }
        size_t offset = static_cast<size_t>(at) * static_cast<size_t>(slots_);
        if (list_.contains(at)) {
          if (!better(work_ranks_.data(), &held_ranks_[offset], slots_)) break;
        } else {
          list_.insert(at);
        }
        std::copy(work_ranks_.begin(), work_ranks_.end(), held_ranks_.begin() + static_cast<ptrdiff_t>(offset));
        std::copy(work_tags_.begin(), work_tags_.end(), held_tags_.begin() + static_cast<ptrdiff_t>(offset));
        held_roots_[static_cast<size_t>(at)] = root;
        if (i.op == op_split) {
          stack_.push_back({i.y, -1, 0, tag_parent});
          at = i.x;
        } else if (i.op == op_save) {
          size_t s = static_cast<size_t>(i.x);
          stack_.push_back({0, i.x, work_ranks_[s], work_tags_[s]});
          work_ranks_[s] = here_;
          work_tags_[s] = tag_here;
          if (s % 2 == 0) {
            stack_.push_back({0, i.x + 1, work_ranks_[s + 1], work_tags_[s + 1]});
            work_ranks_[s + 1] = -1;
            work_tags_[s + 1] = tag_unset;
          }
          ++at;
        } else if (i.op == op_assert) {
          if (!assertion_holds(i.kind, before, after)) break;
          ++at;
        } else {
          if (i.op == op_match) record_match(root);
          break;
        }
      }
    }
  }

  void record_match(int32_t root) {
    int32_t end_rank = work_ranks_[1];
    slot_tag end_tag = work_tags_[1];
    work_ranks_[1] = here_;
    work_tags_[1] = tag_here;
    if (!found_ || better(work_ranks_.data(), best_ranks_.data(), slots_)) {
      best_ranks_ = work_ranks_;
      best_tags_ = work_tags_;
      best_root_ = root;
      found_ = true;
    }
    work_ranks_[1] = end_rank;
    work_tags_[1] = end_tag;
  }

  tagged_source source_of(int32_t root, const slot_tag* tags) const {
    tagged_source source{root};
    for (int32_t s = 0; s < slots_; ++s) {
      if (tags[s] == tag_here) source.set_here |= uint64_t{1} << s;
      if (tags[s] == tag_unset) source.unset |= uint64_t{1} << s;
    }
    source.touched = source.set_here | source.unset;
    return source;
  }

  // The simulated step's threads and best match as a state, found or made,
  // with their sources in sources_; null past the caps.
  const tagged_state* intern() {
    candidate_.pcs.clear();
    candidate_.ranks.clear();
    sources_.assign(1, tagged_source{tagged_source::kept_best});
    for (uint32_t k = 0; k < list_.count; ++k) {
      int32_t pc = list_.dense[k];
      opcode op = program_.code[static_cast<size_t>(pc)].op;
      if (op != op_byte && op != op_set) continue;
      size_t offset = static_cast<size_t>(pc) * static_cast<size_t>(slots_);
      candidate_.pcs.push_back(pc);
      candidate_.ranks.insert(candidate_.ranks.end(), held_ranks_.begin() + static_cast<ptrdiff_t>(offset),
                              held_ranks_.begin() + static_cast<ptrdiff_t>(offset) + slots_);
      sources_.push_back(source_of(held_roots_[static_cast<size_t>(pc)], &held_tags_[offset]));
    }
    if (found_) {
      candidate_.ranks.insert(candidate_.ranks.end(), best_ranks_.begin(), best_ranks_.end());
      sources_[0] = best_root_ == tagged_source::kept_best ? tagged_source{tagged_source::kept_best}
                                                           : source_of(best_root_, best_tags_.data());
    }
    // Ranks renumbered densely, so that equal orders make equal states.
    ranks_seen_.assign(static_cast<size_t>(here_) + 1, -1);
    for (int32_t r : candidate_.ranks) {
      if (r >= 0) ranks_seen_[static_cast<size_t>(r)] = 0;
    }
    int32_t next_rank = 0;
    for (int32_t& r : ranks_seen_) {
      if (r == 0) r = next_rank++;
    }
    for (int32_t& r : candidate_.ranks) {
      if (r >= 0) r = ranks_seen_[static_cast<size_t>(r)];
    }
    key_.assign(1, found_ ? '1' : '0');
    key_.append(reinterpret_cast<const char*>(candidate_.pcs.data()), candidate_.pcs.size() * sizeof(int32_t));
    key_.push_back('|');
    key_.append(reinterpret_cast<const char*>(candidate_.ranks.data()), candidate_.ranks.size() * sizeof(int32_t));
    auto known = numbers_.find(key_);
    if (known != numbers_.end()) return states_[static_cast<size_t>(known->second)].get();
    if (states_.size() >= static_cast<size_t>(max_tagged_states)) {
      full_ = true;
      return nullptr;
    }
    auto state = std::make_unique<tagged_state>();
    state->pcs = candidate_.pcs;
    state->ranks = candidate_.ranks;
    state->top_rank = next_rank;
    state->found = found_;
    state->finished = found_ && candidate_.pcs.empty();
    if (found_) {
      const int32_t* best = candidate_.ranks.data() + candidate_.ranks.size() - static_cast<size_t>(slots_);
      for (int32_t s = 0; s < slots_; ++s) {
        if (best[s] < 0) state->best_unset |= uint64_t{1} << s;
      }
    }
    size_t symbols = static_cast<size_t>(program_.class_count) * static_cast<size_t>(kinds_);
    size_t block_size = sizeof(tagged_row_head) + symbols * sizeof(tagged_edge);
    state->block.reset(new unsigned char[block_size]);
    state->head = new (state->block.get()) tagged_row_head();
    for (auto& marked : state->head->loops) marked.store(0, std::memory_order_relaxed);
    state->row = reinterpret_cast<tagged_edge*>(state->block.get() + sizeof(tagged_row_head));
    for (size_t k = 0; k < symbols; ++k) new (state->row + k) tagged_edge();
    bytes_ += sizeof(tagged_state) + 2 * key_.size() + block_size;
    numbers_.emplace(key_, static_cast<int32_t>(states_.size()));
    states_.push_back(std::move(state));
    return states_.back().get();
  }

  const regex_program& program_;
  const int32_t slots_;
  const int32_t kinds_;
  std::vector<int> representative_;
  std::array<uint32_t, 256> class_offset_{};
  std::array<uint32_t, 256> plain_offset_{};
  tagged_edge start_[kinds_per_byte];

  // Under lock_: the states and transitions made, and the simulation's scratch.
  std::mutex lock_;
  std::vector<std::unique_ptr<tagged_state>> states_;
  // Each a transition and its sources (trivially destructible both).
  std::vector<std::unique_ptr<unsigned char[]>> transitions_;
  std::unordered_map<std::string, int32_t> numbers_;
  std::unordered_map<std::string, size_t> transition_numbers_;
  std::string transition_key_;
  size_t bytes_ = 0;
  bool full_ = false;
  sparse_set list_;
  std::vector<int32_t> held_ranks_;
  std::vector<slot_tag> held_tags_;
  std::vector<int32_t> held_roots_;
  std::vector<int32_t> work_ranks_;
  std::vector<slot_tag> work_tags_;
  std::vector<int32_t> best_ranks_;
  std::vector<slot_tag> best_tags_;
  int32_t best_root_ = tagged_source::kept_best;
  bool found_ = false;
  int32_t here_ = 0;
  std::vector<frame> stack_;
  tagged_state candidate_;
  std::vector<tagged_source> sources_;
  std::vector<int32_t> ranks_seen_;
  std::string key_;
};

regex_program::regex_program() = default;
regex_program::~regex_program() = default;

namespace {

enum class tagged_answer { no_match, matched, gave_up };

constexpr size_t tagged_walk_gave_up = SIZE_MAX;

// The walk forward from row (not finished), noting in path[1 ..] the
// transition taken at each byte: the position it stopped at (the text's
// end, or where a finished state was reached), or tagged_walk_gave_up.
// With kinds, a byte's symbol holds the kind of the byte after it; with
// plain_after, every byte but the last is followed by one of kind_other: no
// line separator follows it, and no assertion tells a word's byte apart.
// Where no byte after tells (without kinds, or plain_after), a run of bytes
// on which the state loops is passed by its head's marks alone.
// row is a row as its entries give it, with its state's bits.
template <bool with_kinds, bool plain_after>
size_t tagged_walk(tagged_automaton& automaton, const regex_program& program, std::string_view text,
                   const uint32_t* kind_offsets, uintptr_t row, const tagged_transition** path, bool no_separators) {
  const size_t length = text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // A byte's first entry in a row, in bytes (with the kind after it when
  // that is always kind_other).
  const uint32_t* offsets = plain_after || !with_kinds ? automaton.plain_offsets() : automaton.class_offsets();
  size_t at = 0;
  // The idle state reached anew (its entries say so): it skips to the next
  // line separator; false when no match can follow.
  auto arrive_idle = [&]() {
    if (program.starts_at_text_start) return false;
    size_t separator = no_separators ? length : next_separator(text, at);
    if (separator == length) return false;
    // The skipped bytes lead from the idle state to itself.
    path[separator] = path[at];
    at = separator;
    return true;
  };
  // From here row is the row alone: a step from the idle state to itself
  // is then a change of state, which skips to the next separator again.
  if ((row & idle_bit) != 0) {
    row &= ~idle_bit;
    if (!arrive_idle()) return at;
  }
  // The bytes a loop may pass: the last one is left to a step where the
  // byte after tells.
  const size_t end = with_kinds ? length - 1 : length;
  // One step over the byte at, of the entry offset bytes into the row:
  // false when the walk stops.
  bool gave_up = false;
  // Inlined into each of the walk's loops: called, it keeps the walk's
  // state in memory.
  auto step = [&](size_t offset) __attribute__((always_inline)) {
    const auto* entry = reinterpret_cast<const tagged_edge*>(row + offset);
    uintptr_t next = entry->target_row.load(std::memory_order_acquire);
    // While a state steps to itself the next entry's address does not wait
    // for the last one's load: the comparison is a predicted branch.
    if (next == row) {
      const tagged_transition* taken = entry->transition.load(std::memory_order_relaxed);
      path[++at] = taken;
      // The bytes after on which the state loops by the same transition,
      // passed by its head's marks alone.
      if constexpr (!with_kinds || plain_after) {
        const tagged_row_head* head = head_of(row);
        if (taken == head->loop.load(std::memory_order_acquire)) {
          // Two bytes a look while both loop, then the last one alone.
          const auto* loops = head->loops;
          while (at + 2 <= end && (loops[bytes[at]].load(std::memory_order_acquire) &
                                   loops[bytes[at + 1]].load(std::memory_order_acquire)) != 0) {
            path[at + 1] = taken;
            path[at + 2] = taken;
            at += 2;
          }
          while (at < end && loops[bytes[at]].load(std::memory_order_acquire) != 0) path[++at] = taken;
        }
      }
      return true;
    }
    if (next == 0) {
      if (!automaton.build_next(path[at]->target, offset / sizeof(tagged_edge))) {
        gave_up = true;
        return false;
      }
      next = entry->target_row.load(std::memory_order_acquire);
    }
    path[++at] = entry->transition.load(std::memory_order_relaxed);
    // One test for a finished state and the idle state.
    if ((next & row_bits) != 0) [[unlikely]] {
      if ((next & finished_bit) != 0) return false;
      row = next & ~idle_bit;
      return arrive_idle();
    }
    row = next;
    return true;
  };
  if (with_kinds) {
    // Every byte but the last has one after it.
    const size_t last = length == 0 ? 0 : length - 1;
    while (at < last) {
      uint32_t after = plain_after ? 0 : kind_offsets[bytes[at + 1]];
      if (!step(offsets[bytes[at]] + after)) return gave_up ? tagged_walk_gave_up : at;
    }
    if (at < length && !step(automaton.class_offsets()[bytes[at]] + kind_edge * sizeof(tagged_edge)) && gave_up) {
      return tagged_walk_gave_up;
    }
  } else {
    while (at < length) {
      if (!step(offsets[bytes[at]])) return gave_up ? tagged_walk_gave_up : at;
    }
  }
  return at;
}

// The Pike VM's answer through the tagged automaton: the best match's slots
// in slots (2 * (groups + 1) of them).
tagged_answer tagged_search(tagged_automaton& automaton, const regex_program& program, std::string_view text,
                            int32_t* slots, bool no_separators) {
  // Tables made when compiled: no guard asked at each call.
  static constexpr std::array<uint8_t, 256> kinds = [] {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) table[static_cast<size_t>(b)] = kind_of(static_cast<unsigned char>(b));
    return table;
  }();
  // A byte's kind as the place of its entry among a byte's, in bytes.
  static constexpr std::array<uint32_t, 256> kind_offsets = [] {
    std::array<uint32_t, 256> table{};
    for (size_t b = 0; b < 256; ++b) table[b] = kinds[b] * sizeof(tagged_edge);
    return table;
  }();
  // The path and, before it, a null that no transition equals: the walk
  // back's passing of a run stops there without counting.
  thread_local std::vector<const tagged_transition*> held_path{nullptr};
  size_t length = text.size();
  if (held_path.size() < length + 2) held_path.resize(length + 2);
  const tagged_transition** path = held_path.data() + 1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  byte_kind first_after = length == 0 ? kind_edge : static_cast<byte_kind>(kinds[bytes[0]]);
  const tagged_edge* entry = &automaton.start(first_after);
  uintptr_t row = entry->target_row.load(std::memory_order_acquire);
  if (row == 0) {
    if (!automaton.build_start(first_after)) return tagged_answer::gave_up;
    row = entry->target_row.load(std::memory_order_acquire);
  }
  path[0] = entry->transition.load(std::memory_order_relaxed);
  size_t at = 0;
  bool with_kinds = automaton.kinds() > 1;
  if ((row & finished_bit) == 0) {
    if (!with_kinds) {
      at = tagged_walk<false, false>(automaton, program, text, kind_offsets.data(), row, path, no_separators);
    } else if (no_separators && !program.has_word_assertions) {
      at = tagged_walk<true, true>(automaton, program, text, kind_offsets.data(), row, path, no_separators);
    } else {
      at = tagged_walk<true, false>(automaton, program, text, kind_offsets.data(), row, path, no_separators);
    }
    if (at == tagged_walk_gave_up) return tagged_answer::gave_up;
  }
  const tagged_state* last = path[at]->target;
  if (!last->found) return tagged_answer::no_match;
  // Back from the end along the best match's ancestry, until every slot is known.
  int32_t slot_count = automaton.slots();
  uint64_t unknown = slot_count == 64 ? ~uint64_t{0} : (uint64_t{1} << slot_count) - 1;
  // The slots its ranks leave unset are unset: the groups that took no part
  // need no walk back to where their thread began. Every slot is unset
  // first, in a few stores, and the walk back sets the others.
  std::fill_n(slots, slot_count, -1);
  unknown &= ~last->best_unset;
  // A match that can begin only at the text's start begins there: the walk
  // back ends at the first group's start, not at the text's.
  if (program.starts_at_text_start || (no_separators && program.starts_at_line_start)) {
    slots[0] = 0;
    unknown &= ~uint64_t{1};
  }
  // The thread followed, as the place of its source in a transition's
  // sources: kept_best's, the first.
  ptrdiff_t pointer = 0;
  // What is left unknown changes only where a source touches it: asked
  // there alone.
  for (size_t position = at;; --position) {
    const tagged_transition* taken = path[position];
    // A kept best match sets nothing and is its own parent: only the best
    // match's source is kept_best, and it is followed as kept_best.
    const tagged_source& source =
        *reinterpret_cast<const tagged_source*>(reinterpret_cast<const char*>(taken->sources()) + pointer);
    if (uint64_t found = unknown & source.touched) {
      for (uint64_t bits = found & source.set_here; bits != 0; bits &= bits - 1) {
        slots[__builtin_ctzll(bits)] = static_cast<int32_t>(position);
      }
      for (uint64_t bits = found & source.unset; bits != 0; bits &= bits - 1) slots[__builtin_ctzll(bits)] = -1;
      unknown &= ~found;
      if (unknown == 0) break;
    }
    if (source.parent_offset != pointer) {
      pointer = source.parent_offset;
      continue;
    }
    // The thread followed is its own parent: the same transition before
    // this one sets only slots known already, and follows the same thread.
    while (path[position - 1] == taken) --position;
  }
  return tagged_answer::matched;
}

}  // namespace

regular_expression::regular_expression() = default;
regular_expression::~regular_expression() = default;

namespace {

// What an emitted program needs before it is searched: its assertions
// known, sets of one byte made bytes, where matches start, byte classes and
// the groups' automaton. False past the size caps.
bool prepare_program(regex_program& program) {
  if (program.code.size() > static_cast<size_t>(max_instructions)) return false;
  if (static_cast<int64_t>(program.code.size()) * 2 * (program.groups + 1) > max_capture_cells) return false;
  for (instruction& i : program.code) {
    program.has_assertions |= i.op == op_assert;
    program.has_word_assertions |= i.op == op_assert && i.kind != assert_line_start && i.kind != assert_line_end &&
                                   i.kind != assert_text_start && i.kind != assert_text_end;
    // A set of one byte is compared directly.
    if (i.op == op_set && program.sets[static_cast<size_t>(i.x)].count() == 1) {
      const byte_set& set = program.sets[static_cast<size_t>(i.x)];
      int b = 0;
      while (!set.test(static_cast<size_t>(b))) ++b;
      i.op = op_byte;
      i.x = b;
    }
  }
  find_match_starts(program);
  make_byte_classes(program);
  if (2 * (program.groups + 1) <= max_tagged_slots) program.tagged = std::make_unique<tagged_automaton>(program);
  return true;
}

// A step of a leading part as the analysis reads it.
struct prefix_step {
  enum kind_t : uint8_t { open, close, one, run };
  kind_t kind;
  int32_t slot = 0;  // open, close
  byte_set set;      // one, run
  int32_t min = 0;   // run
  int32_t max = -1;
};

// Appends the steps of a node that a text matches in one way at most when
// each run is followed by a byte outside it (checked by the caller): bytes
// of a set, runs of a set's bytes, groups of them, and start assertions
// before them. False for any other node.
bool prefix_steps_of(const std::vector<node>& nodes, const regex_program& program, int32_t index,
                     std::vector<prefix_step>& steps, bool& anchored) {
  const node& n = nodes[static_cast<size_t>(index)];
  switch (n.kind) {
    case node::empty: return true;
    case node::set:
      steps.push_back({prefix_step::one, 0, program.sets[static_cast<size_t>(n.value)]});
      return true;
    case node::zero_width: {
      bool before_bytes = std::none_of(steps.begin(), steps.end(), [](const prefix_step& step) {
        return step.kind == prefix_step::one || step.kind == prefix_step::run;
      });
      if (!before_bytes || (n.value != assert_line_start && n.value != assert_text_start)) return false;
      anchored = true;
      return true;
    }
    case node::concat:
      for (int32_t child : n.children) {
        if (!prefix_steps_of(nodes, program, child, steps, anchored)) return false;
      }
      return true;
    case node::group:
      steps.push_back({prefix_step::open, 2 * n.value, {}});
      if (!prefix_steps_of(nodes, program, n.children[0], steps, anchored)) return false;
      steps.push_back({prefix_step::close, 2 * n.value + 1, {}});
      return true;
    case node::repeat: {
      const node& body = nodes[static_cast<size_t>(n.children[0])];
      if (body.kind != node::set) return false;
      steps.push_back({prefix_step::run, 0, program.sets[static_cast<size_t>(body.value)], n.min, n.max});
      return true;
    }
    default: return false;
  }
}

// Whether each run of steps is followed by a byte of a set outside it, and
// the last byte read is one byte's: then the steps match a text's start in
// one way at most, and no longer match of them begins there.
bool prefix_is_fixed(const std::vector<prefix_step>& steps) {
  const prefix_step* run = nullptr;
  bool last_is_one = false;
  for (const prefix_step& step : steps) {
    if (step.kind == prefix_step::run) {
      if (run) return false;
      run = &step;
      last_is_one = false;
    } else if (step.kind == prefix_step::one) {
      if (run && (run->set & step.set).any()) return false;
      run = nullptr;
      last_is_one = true;
    }
  }
  return last_is_one;
}

// Whether a node asserts nothing but ends of lines and texts: nothing in
// it looks at the byte before.
bool holds_only_end_assertions(const std::vector<node>& nodes, int32_t index) {
  const node& n = nodes[static_cast<size_t>(index)];
  if (n.kind == node::zero_width) return n.value == assert_line_end || n.value == assert_text_end;
  for (int32_t child : n.children) {
    if (!holds_only_end_assertions(nodes, child)) return false;
  }
  return true;
}

// The fewest bytes a prefix worth its scan reads: shorter ones cost the
// tail's own automaton for little.
constexpr int32_t min_prefix_bytes = 4;

// Splits an expression that begins at a start with a fixed part (see
// regex_program::prefix) into that part and its tail. The tail is searched
// from the part's end as its own expression, anchored there by "\`": the
// one thread the part leaves there is the tail's start, its groups after
// the part's, so that the Pike VM's choices (and the groups) are the
// whole's. The tail may hold no assertion that looks at the byte before
// (only ends of lines and texts).
void find_prefix(const std::vector<node>& nodes, int32_t root, regex_program& program) {
  const node& top = nodes[static_cast<size_t>(root)];
  std::vector<int32_t> children = top.kind == node::concat ? top.children : std::vector<int32_t>{root};
  std::vector<prefix_step> steps;
  bool anchored = false;
  // The longest run of leading children whose steps are fixed.
  size_t taken = 0;
  std::vector<prefix_step> fixed;
  auto reads = [](const prefix_step& step) { return step.kind == prefix_step::one || step.kind == prefix_step::run; };
  for (size_t k = 0; k < children.size(); ++k) {
    if (!prefix_steps_of(nodes, program, children[k], steps, anchored)) break;
    if (std::count_if(steps.begin(), steps.end(), reads) > static_cast<ptrdiff_t>(required_text_memo::max_prefix_steps)) break;
    if (prefix_is_fixed(steps)) {
      taken = k + 1;
      fixed = steps;
    }
  }
  if (taken == 0 || !anchored) return;
  int32_t bytes = 0;
  for (const prefix_step& step : fixed) bytes += step.kind == prefix_step::one ? 1 : step.kind == prefix_step::run ? step.min : 0;
  if (bytes < min_prefix_bytes) return;
  for (size_t k = taken; k < children.size(); ++k) {
    if (!holds_only_end_assertions(nodes, children[k])) return;
  }
  if (taken < children.size()) {
    auto tail = std::make_unique<regex_program>();
    tail->sets = program.sets;
    tail->groups = program.groups;
    std::vector<node> tail_nodes = nodes;
    node start(node::zero_width);
    start.value = assert_text_start;
    tail_nodes.push_back(std::move(start));
    node sequence(node::concat);
    sequence.children.push_back(static_cast<int32_t>(tail_nodes.size() - 1));
    sequence.children.insert(sequence.children.end(), children.begin() + static_cast<ptrdiff_t>(taken), children.end());
    tail_nodes.push_back(std::move(sequence));
    emitter writer(tail_nodes, *tail);
    if (!writer.emit(static_cast<int32_t>(tail_nodes.size() - 1)) || !writer.put({op_match, 0, 0, 0}) ||
        !prepare_program(*tail) || !tail->tagged) {
      return;
    }
    program.tail = std::move(tail);
  }
  std::string key;
  for (const prefix_step& step : fixed) {
    if (!reads(step)) {
      program.prefix_slots.emplace_back(step.slot, static_cast<int32_t>(program.prefix.size()));
      program.prefix_groups = std::max(program.prefix_groups, step.slot / 2);
      continue;
    }
    prefix_scan_step scan{{}, step.min, step.max, step.kind == prefix_step::run};
    for (int b = 0; b < 256; ++b) {
      if (step.set.test(static_cast<size_t>(b))) scan.bits[b >> 6] |= uint64_t{1} << (b & 63);
    }
    if (!scan.run) scan.min = scan.max = 1;
    static_assert(required_text_memo::max_prefix_steps <= 32);
    program.prefix_members.resize(256, 0);
    for (int b = 0; b < 256; ++b) {
      if (step.set.test(static_cast<size_t>(b))) program.prefix_members[static_cast<size_t>(b)] |= uint32_t{1} << program.prefix.size();
    }
    program.prefix.push_back(scan);
    key.append(reinterpret_cast<const char*>(&scan.bits), sizeof(scan.bits));
    key.append(reinterpret_cast<const char*>(&scan.min), sizeof(scan.min));
    key.append(reinterpret_cast<const char*>(&scan.max), sizeof(scan.max));
    key.push_back(scan.run ? 'r' : 'o');
  }
  program.prefix_id = prefix_steps_id(key);
}

// Where each step of the prefix ends in text, read from its start: false
// when text does not begin so (no match of the whole begins there).
bool scan_prefix(const regex_program& program, std::string_view text, int32_t* ends) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t length = text.size();
  const uint32_t* members = program.prefix_members.data();
  size_t at = 0;
  int32_t* end = ends;
  uint32_t bit = 1;
  for (const prefix_scan_step& step : program.prefix) {
    const uint32_t own = bit;
    bit <<= 1;
    if (!step.run) {
      if (at == length || (members[bytes[at]] & own) == 0) return false;
      ++at;
    } else {
      size_t from = at;
      while (at < length && (members[bytes[at]] & own) != 0) ++at;
      auto count = static_cast<int64_t>(at - from);
      if (count < step.min || (step.max >= 0 && count > step.max)) return false;
    }
    *end++ = static_cast<int32_t>(at);
  }
  return true;
}

}  // namespace

bool regular_expression::compile(std::string_view expression) {
  program_.reset();
  memo_ids_.clear();
  memo_room_ = 0;
  auto program = std::make_unique<regex_program>();
  parser reader(expression, *program);
  int32_t root;
  if (!reader.parse(&root)) return false;
  emitter writer(reader.nodes, *program);
  if (!writer.emit(root) || !writer.put({op_match, 0, 0, 0}) || !prepare_program(*program)) return false;
  find_required(reader.nodes, root, *program);
  if (program->tagged) find_prefix(reader.nodes, root, *program);
  program->text_id = expression_text_id(expression);
  for (int32_t id : program->required_ids) {
    if (id >= 0) memo_ids_.push_back(id);
  }
  memo_room_ = program->required_id_room;
  program_ = std::move(program);
  return true;
}

namespace {

// search's answer once the texts every match holds are known to be there.
bool automaton_search(const regex_program& program, std::string_view text, bool no_separators = false) {
  if (!program.dfa_ready.load(std::memory_order_acquire)) {
    // compile() made the program writable; threads meeting here wait for one build.
    std::call_once(program.dfa_built, [&program] {
      build_dfa(const_cast<regex_program&>(program));
      program.dfa_ready.store(true, std::memory_order_release);
    });
  }
  if (program.has_dfa) {
    const int32_t* table = program.transitions.data();
    bool anchored = program.starts_at_line_start || program.starts_at_text_start;
    int32_t state = 0;
    for (size_t at = 0; at < text.size(); ++at) {
      if (anchored && program.idle[static_cast<size_t>(state)]) {
        if (program.starts_at_text_start) return false;
        at = no_separators ? text.size() : next_separator(text, at);
        if (at == text.size()) return false;
      }
      state = table[state * program.class_count + program.byte_class[static_cast<unsigned char>(text[at])]];
      if (state == regex_program::dfa_match) return true;
    }
    return program.accepts_at_end[static_cast<size_t>(state)] != 0;
  }
  // Without a table the same automaton is stepped on the fly.
  set_stepper stepper(program);
  std::vector<int32_t> state, next;
  stepper.start(state);
  state = waiting_instructions(program, state);
  byte_kind before = kind_edge;
  for (unsigned char c : text) {
    if (stepper.step(state, before, c, next)) return true;
    state.swap(next);
    before = kind_of(c);
  }
  return stepper.step(state, before, -1, next);
}

// The spans of the groups that took part are moved by offset (where the
// text searched stands in the caller's); groups before first are left to
// the caller.
void fill_spans(const int32_t* slots, int32_t groups, regex_span* spans, int32_t count, int32_t offset,
                int32_t first = 0) {
  int32_t known = std::min(count, groups + 1);
  int32_t g = first;
#if defined(__SSE2__)
  // Two groups a step: a span and its slots have the same layout.
  const __m128i moved = _mm_set1_epi32(offset);
  for (; g + 2 <= known; g += 2) {
    __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slots + 2 * g));
    __m128i either = _mm_or_si128(pair, _mm_shuffle_epi32(pair, _MM_SHUFFLE(2, 3, 0, 1)));
    __m128i unset = _mm_srai_epi32(either, 31);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(spans + g), _mm_or_si128(_mm_add_epi32(pair, moved), unset));
  }
#endif
  for (; g < known; ++g) {
    int32_t start = slots[2 * g];
    int32_t end = slots[2 * g + 1];
    // Every bit set unless both are set (neither holds the sign bit): the
    // span is then -1, -1 without a branch.
    int32_t unset = (start | end) >> 31;
    spans[g].start = (start + offset) | unset;
    spans[g].end = (end + offset) | unset;
  }
  // A caller's room past the groups (a statement's spans for every field):
  // -1 is every byte set.
  static_assert(std::is_trivially_copyable_v<regex_span> && sizeof(regex_span) == 2 * sizeof(int32_t));
  int32_t from = std::max(known, first);
  if (count > from) std::memset(static_cast<void*>(spans + from), 0xff, static_cast<size_t>(count - from) * sizeof(regex_span));
}

}  // namespace

bool regular_expression::search(std::string_view text) const {
  if (!program_ || !holds_required(*program_, text)) return false;
  return automaton_search(*program_, text);
}

bool regular_expression::search_groups(std::string_view text, regex_span* spans, int32_t count) const {
  if (!program_) return false;
  if (count <= 0) return search(text);
  if (!holds_required(*program_, text)) return false;
  return groups_search(text, spans, count);
}

bool required_text_memo::holds_separator(std::string_view text) {
  if (separator_stamp_ != stamp_) {
    separator_stamp_ = stamp_;
    has_separator_ = next_separator(text, 0) < text.size();
  }
  return has_separator_;
}

bool regular_expression::search_groups(std::string_view text, size_t second_start, regex_span* spans, int32_t count,
                                       required_text_memo* memo) const {
  if (!program_) return false;
  if (!memo || !text_compiled_twice(program_->text_id)) return memo_search(text, second_start, spans, count, memo);
  // Another expression of the same text may have answered for this text.
  int32_t id = program_->text_id;
  required_text_memo::twin_answer& known = memo->twins_[static_cast<size_t>(id) % memo->twins_.size()];
  int32_t kept = program_->groups + 1;
  bool same = known.id == id && known.stamp == memo->stamp_ && known.text == text.data() &&
              known.length == text.size() && known.second_start == second_start;
  if (!same) {
    // Asked without spans, it is not kept: the spans are not known.
    if (count <= 0) return memo_search(text, second_start, spans, count, memo);
    known.id = id;
    known.spans.resize(static_cast<size_t>(kept));
    known.matched = memo_search(text, second_start, known.spans.data(), kept, memo);
    known.stamp = memo->stamp_;
    known.text = text.data();
    known.length = text.size();
    known.second_start = second_start;
  }
  if (!known.matched || count <= 0) return known.matched;
  int32_t given = std::min(count, kept);
  std::copy(known.spans.begin(), known.spans.begin() + given, spans);
  // -1 is every byte set.
  if (count > given) std::memset(static_cast<void*>(spans + given), 0xff, static_cast<size_t>(count - given) * sizeof(regex_span));
  return true;
}

bool regular_expression::memo_search(std::string_view text, size_t second_start, regex_span* spans, int32_t count,
                                     required_text_memo* memo) const {
  // What the whole text lacks its end lacks too: the texts every match
  // holds are looked for once.
  if (memo) {
    // Where each text first stands, looked for (by its rarest byte) when
    // the memo does not know it. The tables are read into locals once: the
    // search's calls would have them loaded again for every text.
    const regex_program& program = *program_;
    memo->make_room(program.required_id_room);
    const std::string* texts = program.required.data();
    const int32_t* ids = program.required_ids.data();
    const size_t* picks = program.required_picks.data();
    uint32_t* stamps = memo->stamps_.data();
    size_t* answers = memo->answers_.data();
    const uint32_t stamp = memo->stamp_;
    size_t first[8];
    for (size_t i = 0, n = program.required.size(); i < n; ++i) {
      int32_t id = ids[i];
      if (id < 0) {
        first[i] = find_literal(text, texts[i], picks[i]);
      } else if (stamps[id] == stamp) {
        first[i] = answers[id];
      } else {
        stamps[id] = stamp;
        first[i] = answers[id] = find_literal(text, texts[i], picks[i]);
        if (first[i] == std::string_view::npos) memo->missing_[static_cast<size_t>(id)] = stamp;
      }
      if (first[i] == std::string_view::npos) return false;
    }
    if (!program.required_order.empty()) {
      // Expressions of one order (a format's statements on one program's
      // lines) find where it ends once a line.
      size_t end;
      if (program.order_id < 0) {
        end = ordered_end(program, text, first);
      } else {
        auto order = static_cast<size_t>(program.order_id);
        memo->make_order_room(order + 1);
        if (memo->order_stamps_[order] == stamp) {
          end = memo->order_ends_[order];
        } else {
          memo->order_stamps_[order] = stamp;
          end = memo->order_ends_[order] = ordered_end(program, text, first);
        }
      }
      if (!holds_last(program, text, end)) return false;
    }
    if (!program_->choices.empty() && !holds_choice(*program_, text, first)) return false;
    if (program_->tail_after >= 0 && !holds_tail(*program_, text, first)) return false;
  } else if (!holds_required(*program_, text)) {
    return false;
  }
  // A line without a line separator has no line start but its own, and
  // no line end but its own.
  bool no_separators = memo && program_->starts_at_line_start && !memo->holds_separator(text);
  auto matches = [this, text, spans, count, no_separators, memo](std::string_view part) {
    // Without line separators a match can begin only at the part's start.
    if (no_separators && program_->start_bytes_known &&
        (part.empty() || !program_->start_bytes.test(static_cast<unsigned char>(part[0])))) {
      return false;
    }
    return count <= 0 ? automaton_search(*program_, part, no_separators)
                      : groups_search(part, spans, count, no_separators, static_cast<int32_t>(part.data() - text.data()), memo);
  };
  if (matches(text)) return true;
  // Bounds known: substr's check (and its call) is not wanted.
  return second_start != 0 && second_start < text.size() &&
         matches(std::string_view(text.data() + second_start, text.size() - second_start));
}

bool regular_expression::groups_search(std::string_view text, regex_span* spans, int32_t count, bool no_separators,
                                       int32_t offset, required_text_memo* memo) const {
  // Without line separators a match begins at the text's start alone: the
  // fixed part is scanned there (once a line for all expressions that begin
  // with it), and the tail's groups found from its end.
  if (no_separators && !program_->prefix.empty() && text.size() <= max_tagged_text) {
    const regex_program& program = *program_;
    int32_t own_ends[required_text_memo::max_prefix_steps];
    const int32_t* ends = own_ends;
    bool begins = false;
    if (memo && program.prefix_id >= 0) {
      required_text_memo::prefix_answer& known = memo->prefixes_[static_cast<size_t>(program.prefix_id) % memo->prefixes_.size()];
      if (known.id != program.prefix_id || known.stamp != memo->stamp_ || known.text != text.data() ||
          known.length != text.size()) {
        known.id = program.prefix_id;
        known.stamp = memo->stamp_;
        known.text = text.data();
        known.length = text.size();
        known.matched = scan_prefix(program, text, known.ends);
      }
      begins = known.matched;
      ends = known.ends;
    } else {
      begins = scan_prefix(program, text, own_ends);
    }
    if (!begins) return false;
    const int32_t end = ends[program.prefix.size() - 1];
    const regex_program* tail = program.tail.get();
    int32_t tail_slots[max_tagged_slots];
    int32_t match_end = end;
    if (tail) {
      switch (tagged_search(*tail->tagged, *tail, text.substr(static_cast<size_t>(end)), tail_slots, true)) {
        case tagged_answer::no_match: return false;
        case tagged_answer::matched: match_end = tail_slots[1] + end; break;
        case tagged_answer::gave_up: return search_groups_stepwise(text, spans, count, offset);
      }
    }
    // The whole match and the prefix's groups, which always take part, are
    // written as spans at once; the tail's groups stand after them, each
    // slot from the prefix's end.
    static_assert(sizeof(regex_span) == 2 * sizeof(int32_t));
    auto* out = reinterpret_cast<int32_t*>(spans);
    const int32_t written = 2 * std::min(count, program.prefix_groups + 1);
    out[0] = offset;
    out[1] = match_end + offset;
    for (const auto& [slot, steps_before] : program.prefix_slots) {
      if (slot < written) out[slot] = (steps_before == 0 ? 0 : ends[steps_before - 1]) + offset;
    }
    if (tail) {
      fill_spans(tail_slots, program.groups, spans, count, offset + end, program.prefix_groups + 1);
    } else if (count > program.prefix_groups + 1) {
      std::memset(static_cast<void*>(spans + program.prefix_groups + 1), 0xff,
                  static_cast<size_t>(count - program.prefix_groups - 1) * sizeof(regex_span));
    }
    return true;
  }
  if (program_->tagged && text.size() <= max_tagged_text) {
    int32_t slots[max_tagged_slots];
    switch (tagged_search(*program_->tagged, *program_, text, slots, no_separators)) {
      case tagged_answer::no_match: return false;
      case tagged_answer::matched: fill_spans(slots, program_->groups, spans, count, offset); return true;
      case tagged_answer::gave_up: break;
    }
  }
  return search_groups_stepwise(text, spans, count, offset);
}

bool regular_expression::search_groups_stepwise(std::string_view text, regex_span* spans, int32_t count,
                                                int32_t offset) const {
  // The table answers most texts that do not match at all.
  if (!search(text)) return false;
  if (count <= 0) return true;
  thread_local pike_scratch scratch;
  pike_vm vm(*program_, text, scratch);
  if (!vm.run()) return false;
  fill_spans(vm.best().data(), program_->groups, spans, count, offset);
  return true;
}

void regular_expression::clear() {
  program_.reset();
  memo_ids_.clear();
  memo_room_ = 0;
}

int32_t regular_expression::group_count() const { return program_ ? program_->groups : 0; }

int32_t regular_expression::start_assertion_count() const {
  if (!program_) return 0;
  int32_t count = 0;
  for (const instruction& i : program_->code) {
    count += i.op == op_assert && (i.kind == assert_line_start || i.kind == assert_text_start);
  }
  return count;
}
