// A matcher for POSIX extended regular expressions in the dialect of the
// filter language (logformat/filter_regexp), in time linear in the text
// whatever the expression. compile() parses the expression into a program of
// NFA instructions and, when small enough, a DFA for searches without
// groups (made at the first of them); searches with groups run a Pike VM,
// whose steps are kept as they are met in a table of their own (a tagged
// automaton), so that a text of an expression already seen costs a table
// walk. Matches follow the rules of the POSIX matcher it stands in for: the
// leftmost match, then the longest, then each group in turn starting
// earliest and running longest.
// A compiled expression is read-only, so many threads may match it at once.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct regex_program;

// One group of a match: byte offsets into the text; -1 for both when the
// group took no part in the match.
struct regex_span {
  int32_t start = -1;
  int32_t end = -1;
};

// What one text is known to hold of the byte strings that expressions
// require of a match, shared by the expressions searched in it: a log line
// tried by many expressions that require the same texts is scanned for each
// of them once. The caller keeps one per text and forgets it whenever the
// text changes; one memo is used by one thread at a time.
class required_text_memo {
 public:
  void forget() {
    if (++stamp_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), 0);
      std::fill(missing_.begin(), missing_.end(), 0);
      std::fill(order_stamps_.begin(), order_stamps_.end(), 0);
      for (twin_answer& answer : twins_) answer.stamp = 0;
      for (prefix_answer& answer : prefixes_) answer.stamp = 0;
      separator_stamp_ = 0;
      stamp_ = 1;
    }
  }

 private:
  friend class regular_expression;
  // Room for the answers of text numbers below ids.
  void make_room(size_t ids) {
    if (stamps_.size() < ids) {
      stamps_.resize(ids, 0);
      answers_.resize(ids, 0);
      missing_.resize(ids, 0);
    }
  }
  // The same for order numbers below orders.
  void make_order_room(size_t orders) {
    if (order_stamps_.size() < orders) {
      order_stamps_.resize(orders, 0);
      order_ends_.resize(orders, 0);
    }
  }
  // Whether text holds a line separator (\n, \r or \f), looked for once.
  bool holds_separator(std::string_view text);

  // The answer of an expression whose text another expression shares (a
  // statement and its twin that take different things from one match), in
  // the place of its text's number: twins are searched close together.
  struct twin_answer {
    int32_t id = -1;
    uint32_t stamp = 0;
    const char* text = nullptr;
    size_t length = 0;
    size_t second_start = 0;
    bool matched = false;
    std::vector<regex_span> spans;  // the whole match and the groups
  };
  std::array<twin_answer, 4> twins_;

 public:
  // The most steps of an expression's fixed leading part.
  static constexpr size_t max_prefix_steps = 32;

 private:
  // Where the steps of a fixed leading part that expressions share end in a
  // text (a part of the memo's text), in the place of its number.
  struct prefix_answer {
    int32_t id = -1;
    uint32_t stamp = 0;
    const char* text = nullptr;
    size_t length = 0;
    bool matched = false;
    int32_t ends[max_prefix_steps];
  };
  std::array<prefix_answer, 4> prefixes_;

  std::vector<uint32_t> stamps_;  // per text number: the stamp its answer was found under
  std::vector<size_t> answers_;
  // Per text number: the stamp under which the text was found missing, so
  // that known_to_fail asks one word a text.
  std::vector<uint32_t> missing_;
  // Per order number: the stamp its end was found under, and the end.
  std::vector<uint32_t> order_stamps_;
  std::vector<size_t> order_ends_;
  uint32_t stamp_ = 1;
  uint32_t separator_stamp_ = 0;
  bool has_separator_ = false;
};

class regular_expression {
 public:
  regular_expression();
  ~regular_expression();
  regular_expression(const regular_expression&) = delete;
  regular_expression& operator=(const regular_expression&) = delete;

  // False when this engine does not take the text: a construct it leaves to
  // another matcher, a malformed expression, or a program over the size cap.
  // The caller decides whether the text is valid at all.
  bool compile(std::string_view expression);
  bool is_compiled() const { return program_ != nullptr; }
  void clear();
  // A match anywhere in text.
  bool search(std::string_view text) const;
  // The same, filling spans[0 .. count - 1]: the whole match, then the
  // groups; spans past the expression's groups are set to -1.
  bool search_groups(std::string_view text, regex_span* spans, int32_t count) const;
  // The same over a text read as two, "^" standing at second_start (0:
  // none) as at the text's start: a syslog line, its header and its
  // message. A match from the text's start comes first; spans are offsets
  // into text. count may be 0.
  // memo, when given, holds what text is known to hold.
  bool search_groups(std::string_view text, size_t second_start, regex_span* spans, int32_t count,
                     required_text_memo* memo = nullptr) const;
  // The same answer from the Pike VM alone, stepping every thread over every
  // byte: what search_groups' tables are built from and checked against.
  // The spans that took part are moved by offset.
  bool search_groups_stepwise(std::string_view text, regex_span* spans, int32_t count, int32_t offset = 0) const;
  int32_t group_count() const;
  // True when memo already knows that text lacks a byte string every match
  // holds: no search can match it. False says nothing. Inline, so that a
  // caller's statement that cannot match a line costs a look or two.
  bool known_to_fail(const required_text_memo& memo) const {
    const uint32_t* missing = memo.missing_.data();
    const uint32_t stamp = memo.stamp_;
    // A memo with room for every text of this expression (once a line met
    // it) is read without a look at its size for each.
    if (memo.missing_.size() >= memo_room_) {
      for (int32_t id : memo_ids_) {
        if (missing[id] == stamp) return true;
      }
      return false;
    }
    for (int32_t id : memo_ids_) {
      if (static_cast<size_t>(id) < memo.missing_.size() && missing[id] == stamp) return true;
    }
    return false;
  }
  // How many places of the expression assert a line's or the text's start
  // ("^", "\`"); a repeated one counts as often as it is repeated.
  int32_t start_assertion_count() const;

 private:
  bool groups_search(std::string_view text, regex_span* spans, int32_t count, bool no_separators = false,
                     int32_t offset = 0, required_text_memo* memo = nullptr) const;
  bool memo_search(std::string_view text, size_t second_start, regex_span* spans, int32_t count,
                   required_text_memo* memo) const;

  std::unique_ptr<const regex_program> program_;
  // The memo's numbers of the texts every match holds (program_'s).
  std::vector<int32_t> memo_ids_;
  size_t memo_room_ = 0;  // one past the largest of them
};
