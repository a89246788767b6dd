// A compiled extended regular expression of the filter language (filter
// expressions, statement patterns, rewrite rules, field limits, search
// engine definitions). Matching runs in time linear in the text on the
// program's own matcher; only the rare expressions it does not take are left
// to the regular-expression library, under the program's regular-expression
// lock because that library is shared by every thread. The library also
// decides which texts compile, so every expression valid before stays valid.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/regular_expression.h"

struct thread_struct;

// One group of a match: byte offsets into the matched text; -1 for both
// when the group took no part in the match.
using match_span = regex_span;

class filter_regexp {
 public:
  filter_regexp() = default;
  ~filter_regexp();
  filter_regexp(const filter_regexp&) = delete;
  filter_regexp& operator=(const filter_regexp&) = delete;

  // Replaces any earlier expression. A text that does not compile raises
  // "{ERROR_COMPILING_REGEXP}" with PARAM1 = shown_source.
  void compile(thread_struct* ctx, const char* expression, const char* shown_source);
  bool is_compiled() const { return linear_.is_compiled() || library_ != nullptr; }
  // A match anywhere in text (unless the expression is anchored), no groups
  // asked. A match the library gives up on (its complexity or memory limit)
  // raises "{ERROR_REGEXP_TOO_COMPLEX}" with PARAM1 = shown_source and
  // answers false: the caller must check the error, not take it for "no".
  bool search(thread_struct* ctx, const char* text) const;
  // The same, filling spans[0 .. count - 1]: the whole match, then the groups.
  bool search_groups(thread_struct* ctx, const char* text, match_span* spans, int32_t count) const;
  // The same over a syslog line that a format read behind the header
  // matches: the line reads as two texts, the header and the message from
  // message_start (none when 0 or less), and "^" stands at the start of
  // either, so that an expression written from a program's tag on finds the
  // tag where the message begins and nowhere further on. A match of the
  // line as a whole comes first. count may be 0. The line ends with a NUL
  // byte past its view. memo, when given, holds what the line is known to
  // hold (the line's own, see log_entry).
  bool search_syslog_line(thread_struct* ctx, std::string_view line, int32_t message_start, match_span* spans,
                          int32_t count, required_text_memo* memo = nullptr) const;
  // True when memo already knows the line lacks a text every match holds
  // (see regular_expression::known_to_fail); false says nothing.
  bool known_to_fail(const required_text_memo& memo) const { return linear_.known_to_fail(memo); }
  // The number of parenthesised groups of the expression.
  int32_t group_count() const;
  void release();

 private:
  bool library_search(thread_struct* ctx, const char* text, match_span* spans, int32_t count) const;

  regular_expression linear_;
  void* library_ = nullptr;  // the library's compiled form, when linear_ did not take the text
  // A match may begin at a message's start where none begins in the whole
  // line: the expression anchors somewhere at a start, and not only before
  // a ".*" that reaches the message from the line's start as well.
  bool may_start_at_message_ = false;
  std::string shown_source_;
};
