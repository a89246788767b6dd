// The linear matcher on the expressions the built-in descriptions run on
// every line: its tables give the same match and groups as its Pike VM
// stepped byte by byte, so a description counts what it counted before.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/regular_expression.h"
#include "log_format_test_support.h"

namespace {

// Flattens one search into text so that both engines can be compared with a single string
// equality. A pattern with one group yields two spans, as in "(0,5)(2,3)"; a failed search yields
// "no", which cannot collide with a match because those start with a parenthesis.
std::string answer_of(const regular_expression& expression, const std::string& text, bool stepwise) {
  // One slot more than the groups, for the span of the whole match.
  std::vector<regex_span> spans(static_cast<size_t>(expression.group_count() + 1));
  int32_t count = static_cast<int32_t>(spans.size());
  bool matched = stepwise ? expression.search_groups_stepwise(text, spans.data(), count)
                          : expression.search_groups(text, spans.data(), count);
  if (!matched) return "no";
  std::string answer;
  for (const regex_span& span : spans) answer += "(" + std::to_string(span.start) + "," + std::to_string(span.end) + ")";
  return answer;
}

// Every expression of the descriptions' filters: statement patterns and
// "matches" conditions.
std::set<std::string> description_expressions() {
  unsynced_files scratch;
  format_test_run catalog;
  catalog.detect({""});
  std::set<std::string> expressions;
  // An empty set does not pass quietly: the test's floor on compiled patterns fails.
  if (!catalog.run->log_format_catalog) return expressions;
  for (const auto& entry : catalog.run->log_format_catalog->entries) {
    format_test_run t;
    t.use_catalog(*catalog.run->log_format_catalog);
    t.load(entry->label.str());
    // Non-fatal, since gtest's ASSERT macros need a void function; the filters that did load are
    // still collected.
    EXPECT_FALSE(has_error(t.ctx.get())) << entry->label.str() << ": " << t.error_text();
    for (const auto* list : {&t.config->log_parsing_filter_list, &t.config->log_filter_list}) {
      for (const log_filter* filter : *list) {
        // Either branch can hold a pattern, and the set keeps one copy of a pattern that several
        // filters share.
        if (filter->thenStatementType.includes("regexp")) expressions.insert(filter->thenStatementParam1.str());
        if (filter->elseStatementType.includes("regexp")) expressions.insert(filter->elseStatementParam1.str());
        if (filter->expressionOperator == "matches_using_regexp") expressions.insert(filter->rightExpressionValue.str());
      }
    }
  }
  return expressions;
}

}  // namespace

TEST(DescriptionExpressions, TablesGiveTheStepwiseGroupsOnEverySample) {
  std::set<std::string> expressions = description_expressions();
  std::vector<std::string> lines;
  for (const auto& file : std::filesystem::directory_iterator(log_format_fixture(""))) {
    // Lines of all samples are pooled, so each pattern also meets lines from other formats.
    for (const std::string& line : read_lines(file.path().string())) lines.push_back(line);
  }
  ASSERT_GT(lines.size(), 1000u);
  size_t compiled = 0;
  size_t matched = 0;
  for (const std::string& pattern : expressions) {
    regular_expression expression;
    // Patterns that do not compile are skipped, so only the count below guards against skipping
    // too many.
    if (!expression.compile(pattern)) continue;
    ++compiled;
    for (const std::string& line : lines) {
      std::string expected = answer_of(expression, line, true);
      ASSERT_EQ(answer_of(expression, line, false), expected) << pattern << " on \"" << line << "\"";
      if (expected != "no") ++matched;
    }
  }
  // These floors keep the comparison from passing on too few patterns or on mere agreement that
  // nothing matches.
  EXPECT_GT(compiled, 300u) << "of " << expressions.size();
  EXPECT_GT(matched, 5000u);
}
