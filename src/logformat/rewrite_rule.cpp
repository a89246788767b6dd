/*
 * Compiles a rule's pattern once, then searches each text with it and, on a match, builds the
 * result from the replacement and the captured groups, tracing the steps to the debug console.
 */
#include "logformat/rewrite_rule.h"

#include <algorithm>
#include <vector>

#include "core/thread_struct.h"
#include "logformat/log_filter_statements.h"

namespace {

// A rule may name groups up to $9; the match asks for no more than exist.
constexpr int32_t max_rule_spans = 1000;

void filter_debug_line(thread_struct* ctx, const char* prefix, const char* text) {
  if (!debug_stream(ctx, console_filenames)) return;
  console_print(ctx, console_filenames, std::string(prefix) + text + "\n");
}

}  // namespace

rewrite_rule::rewrite_rule(thread_struct* ctx, const sstring& expression, const sstring& replacement_text,
                           bool last_rule)
    : replacement(replacement_text), last(last_rule) {
  pattern.compile(ctx, expression.c_str(), expression.c_str());
}

bool rewrite_rule::apply(thread_struct* ctx, const char* text, std::string& result) {
  filter_debug_line(ctx, "Rewriting ", text);
  // Kept per thread and only ever grown, so it may be longer than this pattern needs: count, not
  // its size, bounds the spans used.
  thread_local std::vector<match_span> spans;
  // One more than the groups, for the whole match: two groups ask for three spans.
  int32_t count = std::min(pattern.group_count() + 1, max_rule_spans);
  if (spans.size() < static_cast<size_t>(count)) spans.resize(static_cast<size_t>(count));
  bool matched = pattern.search_groups(ctx, text, spans.data(), count);
  // An error returns false just as a non-match does, with result untouched; only ctx tells them
  // apart.
  CHECK_ERROR_RETURN(ctx, false);
  if (!matched) return false;
  filter_debug_line(ctx, "Rewrite rule matched", "");
  substitute_match_groups(replacement.view(), text, spans.data(), count, result);
  filter_debug_line(ctx, "Rewritten field: ", result.c_str());
  return true;
}
