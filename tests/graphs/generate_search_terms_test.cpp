// The search terms table of a database the program built from a log whose
// referrers carry search phrases.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "graphs/generate_search_terms.h"
#include "report/report_test_support.h"

namespace {

// Each test writes a small access log, has a database made from it with this view in its profile,
// and reads the Terms table back. The first compares the exported rows and then calls the row
// collector directly for the totals; the second removes the search phrase field from the profile
// and rebuilds before viewing.
const std::string terms_view =
    "view_info\n"
    "  standard\n"
    "  \"Terms\" inherit collapsed\n"
    "    \"Terms\" \"search_terms_computed\" \"inherit\" true true entries \"HitsColumn,BytesColumn\" 50 50 0 "
    "collapsed\n"
    "    subview_end\n"
    "  view_end\n";

}  // namespace

// Phrases split into words: a word's row sums every phrase that holds it,
// once per time it stands there; runs of blanks make no empty word, and
// entries without a phrase make none.
TEST(SearchTerms, WordsSumThePhrasesThatHoldThem) {
  const std::pair<const char*, int> phrases[] = {
      {"cheap+flights", 10}, {"cheap+hotels", 10}, {"new+new+york", 2}, {"cheap++cars", 1}, {"", 3}};
  std::string log;
  for (const auto& [query, count] : phrases) {
    // The empty query becomes a "-" referrer, so its three hits carry no phrase and must not show
    // up in any row or total.
    std::string referrer = *query ? std::string("https://www.google.com/search?q=") + query : "-";
    for (int i = 0; i < count; ++i) {
      log += "10.0.0.1 - - [05/Mar/2024:10:00:00 +0000] \"GET / HTTP/1.1\" 200 100 \"" + referrer +
             "\" \"Mozilla/5.0\"\n";
    }
  }
  report_data data(log, terms_view);
  std::vector<std::string> lines = lines_of(data.view("Terms", true));
  ASSERT_FALSE(lines.empty());
  std::map<std::string, std::string> rows;
  for (size_t i = 1; i < lines.size(); ++i) {
    // Only the first comma splits the line: "cheap,21,2100" becomes the key "cheap" with the value
    // "21,2100".
    size_t comma = lines[i].find(',');
    rows[lines[i].substr(0, comma)] = lines[i].substr(comma + 1);
  }
  // Each hit is 100 bytes. "cheap" gets 10 + 10 + 1 = 21 hits, and "new" gets 4 because it stands
  // twice in a phrase logged twice.
  std::map<std::string, std::string> expected = {{"cars", "1,100"},    {"cheap", "21,2100"}, {"flights", "10,1000"},
                                                 {"hotels", "10,1000"}, {"new", "4,400"},     {"york", "2,200"}};
  EXPECT_EQ(rows, expected) << data.view("Terms", true);

  // The totals sum over words, not phrases.
  live_request page(data, "rfcf+report+cm+vs+asv+Terms");
  ASSERT_EQ(page.error, "");
  thread_struct* ctx = page.ctx.get();
  page_descriptor everything(ctx);
  std::vector<report_row> words;
  row_values totals;
  collect_search_terms_rows(ctx, &everything, words, totals);
  ASSERT_FALSE(has_error(ctx)) << ctx->error_stream.str();
  EXPECT_EQ(words.size(), 6u);
  // 21 + 10 + 10 + 1 + 4 + 2 = 48, though the log has only 26 entries.
  EXPECT_EQ(totals.hits, 48u);
  EXPECT_EQ(totals.bytes, 4800);
}

TEST(SearchTerms, WithoutSearchPhraseFieldTheTableSaysSo) {
  report_data data("10.0.0.1 - - [05/Mar/2024:10:00:00 +0000] \"GET / HTTP/1.1\" 200 100 "
                   "\"https://www.google.com/search?q=cheap\" \"Mozilla/5.0\"\n",
                   terms_view);
  std::string profile = report_file_text(data.folder.path + "/Configs/report");
  profile = std::regex_replace(profile, std::regex("  \"search phrase\" 0 2 false collapsed\n"), "");
  // The temporary stream closes at the end of this statement, so the whole profile is on disk
  // before the next run reads it.
  std::ofstream(data.folder.path + "/Configs/report") << profile;
  std::string output;
  // The field list changed, so the database is created again before the view is asked for.
  ASSERT_EQ(data.run("-cm create_database", output), 0) << output;
  std::string page = data.view("Terms");
  EXPECT_NE(page.find("Search terms are not available because there is no search phrases field"), std::string::npos)
      << page;
  EXPECT_EQ(page.find(">cheap<"), std::string::npos);
}
