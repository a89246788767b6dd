/*
 * Turns search phrases into a table of single words. Each phrase the page's filters leave in is
 * tallied on its own, through a copy of the descriptor narrowed to that item, and the figures are
 * added to every word of it. A map gathers the words, so the rows come out sorted by word, once
 * each.
 */
#include "graphs/generate_search_terms.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/progress.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/tally.h"
#include "net/cgi_output.h"
#include "report/collect_rows.h"

void collect_search_terms_rows(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                               row_values& totals) {
  int32_t field = ctx->run_state->database_field_indices[special_db_search_phrase];
  if (field < 0) {
    add_expanded_text(ctx, "{SEARCH_TERMS_NOT_AVAILABLE}.<p>\n");
    CHECK_ERROR(ctx);
    return;
  }

  // The map lives in a buffer of the context that the tallies below may
  // reuse, so it is copied first.
  uint32_t item_count = field_item_count(ctx, field);
  CHECK_ERROR(ctx);
  const uint8_t* shared_map = descriptor->limit(field)->build_item_map();
  CHECK_ERROR(ctx);
  // Marks are indexed by item number from 0 up to and including item_count, hence the extra
  // element.
  std::vector<uint8_t> marked(shared_map, shared_map + item_count + 1);
  uint32_t marked_count = 0;
  for (uint8_t mark : marked) marked_count += mark ? 1 : 0;

  bool progress = reports_table_progress(ctx);
  if (progress) {
    const char* label = expand_and_decode_text(ctx, "{MSG_COMPUTING_SEARCH_TERMS}");
    CHECK_ERROR(ctx);
    start_progress_phase(ctx, label, marked_count);
    CHECK_ERROR(ctx);
  }

  sstring no_phrase = get_language_text(ctx, "NO_SEARCH_PHRASE");
  CHECK_ERROR(ctx);
  std::map<std::string, row_values> words;
  page_descriptor narrowed(*descriptor);
  CHECK_ERROR(ctx);
  uint32_t done = 0;
  for (uint32_t item = 0; item <= item_count; ++item) {
    if (!marked[item]) continue;
    if (progress) {
      update_progress(ctx, done);
      CHECK_ERROR(ctx);
    }
    ++done;
    std::string phrase = item_text(ctx, field, item);
    CHECK_ERROR(ctx);
    if (phrase == no_phrase.view()) continue;
    narrowed.set_limit(field, std::make_unique<field_limit>(ctx, field, item));
    CHECK_ERROR(ctx);
    hit_totals counts = tally_page_hits(ctx, &narrowed);
    CHECK_ERROR(ctx);
    if (counts.hits == 0 && counts.page_views == 0 && counts.visitors == 0 && counts.bytes == 0) continue;

    std::string_view rest = phrase;
    while (!rest.empty()) {
      size_t blank = rest.find(' ');
      std::string_view word = rest.substr(0, blank);
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
      // Leading or doubled blanks give empty words, which would otherwise get a row of their own.
      if (word.empty()) continue;
      // A phrase "red shoe" with 5 hits adds 5 to "red", 5 to "shoe" and 10 to the totals, so the
      // totals count words, not hits; a word that stands twice in a phrase counts twice.
      words[std::string(word)].add_tally(counts);
      totals.add_tally(counts);
    }
  }
  if (progress) {
    finish_progress(ctx);
    CHECK_ERROR(ctx);
  }

  for (auto& [word, sum] : words) {
    report_row row;
    row.values = std::move(sum);
    // The label is set after the move, which replaces the whole of values.
    row.values.label = sstring(word);
    rows.push_back(std::move(row));
  }
}
