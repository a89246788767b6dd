/*
 * Turns the hit lists of the computed sessions into two HTML reports, the tree of paths and the
 * neighbours of one page. For the tree, one call counts the sessions that start with the given
 * path, writes that level as a table and calls itself for each expanded node, so the same path
 * vector grows and shrinks with the depth. The page report first settles its focus page, then
 * walks the hits once and hands two sorted count lists to the same list writer. Both leave
 * table_rows_written and table_rows_cut in run_state. Errors stay in ctx, and the last call of a
 * helper is often left unchecked because its caller checks right after.
 */
#include "graphs/generate_session_paths.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/page_buffer.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/compute_subs.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "graphs/session.h"
#include "graphs/statistics_fonts.h"
#include "net/cgi_output.h"
#include "report/generate_html_image.h"
#include "report/generate_html_label.h"
#include "report/generate_html_page.h"
#include "report/page_links.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// Matches no page of a hit.
constexpr uint32_t unknown_page = UINT32_MAX;

// Without border, padding or spacing, tables written one below the other join up, so the lines of
// the tree run through from one table to the next.
const char* const level_table_start = "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\">\n";

// The page report uses the same pair for its lists, where count is a number of hits and page 0
// stands for the start or the end of a session.
struct page_count {
  uint32_t page;  // 0: the sessions that end here
  uint32_t count;
};

// Largest first; equal counts keep item order, the exit after the pages.
void sort_by_count(std::vector<page_count>& pairs) {
  // Ties follow the order of the incoming vector, so the caller decides it. count_next_pages
  // appends the exit pair last, which puts it after pages with the same count; nonzero_by_count
  // starts at item 0, which puts the entry or exit first among equals.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const page_count& a, const page_count& b) { return a.count > b.count; });
}

// The database must keep sessions and pages; fails naming the report.
bool check_session_paths_available(thread_struct* ctx, const char* type) {
  // A negative field number means that the database has no page field. It has to be caught here,
  // because the callers go on to use that number for item lookups.
  if (ctx->run_state->sessions_computable && special_field(ctx, special_db_page) >= 0) return true;
  // The type becomes part of a language variable name: "session_paths" gives
  // {SUBVIEW_TYPE_session_paths}. A new report type therefore needs a text of that name.
  set_language_variable(ctx, "PARAM1", sstring("{SUBVIEW_TYPE_") + type + "}");
  CHECK_ERROR_RETURN(ctx, false);
  RAISE_ERROR(ctx, "{ERROR_SESSION_VIEW_WITHOUT_SESSION_INFO}");
  return false;
}

// The session information of the page; null when there is none to show
// (an error, or the memory limit passed, whose notice is then written).
session_information* path_sessions(thread_struct* ctx, page_descriptor* descriptor) {
  // Runs again for every level of the tree that is drawn. Missing information after a computation
  // without error counts as an internal error, so a caller need only test for null and return.
  compute_session_information(ctx, descriptor, true);
  CHECK_ERROR_RETURN(ctx, nullptr);
  bool exceeded = check_session_memory_exceeded(ctx, true);
  CHECK_ERROR_RETURN(ctx, nullptr);
  if (exceeded) return nullptr;
  session_information* information = current_session_information(ctx);
  if (!information) RAISE_INTERNAL_ERROR(ctx);
  return information;
}

// The search goes on at the place of the cut, where the following text has moved up, so
// neighbouring matches are all found. A match that forms across the cut stays: taking "ab" out of
// "aabb" leaves "ab". The searched text must not be empty, since an empty match would be found
// forever.
void erase_all(std::string& text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

// Nine is the length of "{default}", so "/docs/{default}" becomes "/docs/". Only one marker at the
// very end is cut.
void drop_trailing_default(sstring& text) {
  if (text.has_suffix("{default}")) text = text.substr(0, text.length() - 9);
}

// A page label from log data for the page: wrapped (unless a table export
// runs) on the plain text, then escaped, so that nothing in it is markup
// or reaches the template expander.
sstring escaped_page_label(thread_struct* ctx, const sstring& label, const char* separator) {
  // Line breaks are a matter of the page layout, so an export gets the label in one piece.
  if (ctx->export_buffer) return html_escape(label.view());
  bool wrapped = false;
  // The break places are marked with a single control byte first, because a real "<br>" put in now
  // would be escaped along with the label. This relies on html_escape passing that byte through.
  sstring pieces = wrap_label_text(ctx, label, "\x01", wrapped);
  std::string shown = html_escape(pieces.view()).str();
  // The search resumes at the start of the inserted separator, so a separator must not contain the
  // marker byte itself, or the loop would not end.
  for (size_t at = shown.find('\x01'); at != std::string::npos; at = shown.find('\x01', at)) {
    shown.replace(at, 1, separator);
  }
  return sstring(std::move(shown));
}

// Opening and closing must name the same text type and come in pairs around each text, which is
// why both are wrapped here.
void open_path_font(thread_struct* ctx) { open_report_font(ctx, text_type_path_text); }
void close_path_font(thread_struct* ctx) { close_report_font(ctx, text_type_path_text); }

// Text inside the path font, expanded as a language text.
void write_path_text(thread_struct* ctx, const char* text) {
  open_path_font(ctx);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, text);
  CHECK_ERROR(ctx);
  close_path_font(ctx);
}

// Outside a subview the limit is 10 rows. A negative setting becomes 0, and with 0 the reports
// list no node and count all of them as left out.
int32_t subview_row_limit(thread_struct* ctx) {
  const subview* part = ctx->run_state->current_subview;
  return part ? std::max(part->max_table_rows(), 0) : 10;
}

// The sessions of each next page below the node path, with the exit pair
// after the pages, largest first; total: the sessions through the node.
std::vector<page_count> count_next_pages(thread_struct* ctx, const session_information& information,
                                         const std::vector<uint32_t>& path, uint32_t page_count_in_field,
                                         uint32_t& total) {
  std::vector<page_count> pairs(size_t(page_count_in_field) + 1);
  // Until the sort, the position in the vector is the page item, which is what lets the loop below
  // count with pairs[next]. Nothing may reorder the vector before the counting ends.
  for (uint32_t page = 0; page < pairs.size(); ++page) pairs[page] = {page, 0};
  uint32_t exits = 0;
  total = 0;
  const size_t depth = path.size();
  for (const std::unique_ptr<session>& one : information.session_list) {
    const std::vector<session_hit>& hits = one->hits;
    // A session shorter than the path cannot run through the node, and the test also keeps the
    // comparison below inside the hit list.
    if (hits.size() < depth) continue;
    bool follows = true;
    // The path is matched from the first hit on. With the path 4, 7 a session 4, 7, 9 counts for
    // page 9, a session 4, 7 counts as an exit, and a session 2, 4, 7 does not count at all.
    for (size_t i = 0; i < depth && follows; ++i) follows = hits[i].page == path[i];
    if (!follows) continue;
    // Sessions that end here are part of the total, so the shares of one level, exit included, add
    // up to 100 percent.
    ++total;
    if (hits.size() == depth) {
      ++exits;
      continue;
    }
    uint32_t next = hits[depth].page;
    // Such an item has no slot of its own to count in, and a number above the page count would
    // write past the end of the vector. The empty result goes with the error in ctx, which the
    // caller checks.
    if (next == root_item_number_value || next > page_count_in_field) {
      RAISE_INTERNAL_ERROR(ctx);
      return {};
    }
    ++pairs[next].count;
  }
  // Added even when no session ends here; the caller skips pairs with a count of 0.
  pairs.push_back({0, exits});
  sort_by_count(pairs);
  return pairs;
}

// The arrow of a page node: a link that expands or collapses it on a live
// page, a plain arrow elsewhere.
void write_path_arrow(thread_struct* ctx, page_descriptor* descriptor, uint32_t page, const sstring& key,
                      bool expanded) {
  globals_struct* run = ctx->run_state;
  // Nothing lies below an exit, and a page that is not live has no server to answer the click, so
  // both get the arrow without a link.
  if (page == 0 || !run->online) {
    write_image_tag(ctx, "arrownoexp.gif", 23, 14, false);
    return;
  }
  sstring image = build_image_tag(ctx, expanded ? "arrowminus.gif" : "arrowplus.gif", 23, 14, false);
  CHECK_ERROR(ctx);
  // The name given here is the same "anchor" that is passed to make_page_link below, so that after
  // a click the view can return to the node that was changed.
  bool anchored = !key.empty() && key == run->session_path_page;
  if (anchored) {
    add_text_to_cgi(ctx, "<a name=\"anchor\">");
    CHECK_ERROR(ctx);
  }
  // The word carries the whole key of the node. For page 7 below page 4 it is "addtoesp:;4-7;"
  // while the node is closed and "removefromesp:;4-7;" while it is open.
  sstring word = sstring(expanded ? "removefromesp:" : "addtoesp:") + key;
  page_link link = make_page_link(ctx, descriptor, run->current_view_number, word, sstring("anchor"), true);
  CHECK_ERROR(ctx);
  if (link.target.empty()) {
    add_string_to_cgi(ctx, image);
  } else {
    add_five_to_cgi(ctx, "<a href=", link.target.c_str(), ">", image.c_str(), "</a>");
  }
  CHECK_ERROR(ctx);
  if (anchored) add_text_to_cgi(ctx, "</a>");
}

// Writes two cells, the count and its share of the sessions through the parent node. The caller
// must have begun the row and written the arrow cell.
void write_count_cells(thread_struct* ctx, bool last, uint32_t count, uint32_t total) {
  begin_path_cell(ctx, last, 1);
  CHECK_ERROR(ctx);
  open_path_font(ctx);
  CHECK_ERROR(ctx);
  sstring figure = format_count(ctx, count);
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, "<font color=\"#808080\">", figure.c_str(), "&nbsp;</font>");
  CHECK_ERROR(ctx);
  close_path_font(ctx);
  CHECK_ERROR(ctx);
  end_path_cell(ctx);
  CHECK_ERROR(ctx);

  // A blank before shares below 10 lines the figures up.
  double share = total ? double(count) * 100 / total : 0;
  // With 3 of 40 sessions the share is 7.5 and gets the blank; with 30 of 40 it is 75 and gets
  // none. A total of 0 gives a share of 0 instead of a division by zero.
  begin_path_cell(ctx, last, 1);
  CHECK_ERROR(ctx);
  open_path_font(ctx);
  CHECK_ERROR(ctx);
  const char* decimals = temp_decimal_text(ctx, share);
  CHECK_ERROR(ctx);
  add_five_to_cgi(ctx, "<font color=\"#808080\">(", share < 10 ? " " : "", decimals, "%)", "&nbsp;</font>");
  CHECK_ERROR(ctx);
  close_path_font(ctx);
  CHECK_ERROR(ctx);
  end_path_cell(ctx);
}

// Also ends the row, so it has to be the last of the cell writers called for a node. A page at the
// top level is worded as an entry, and a deeper one as a next visit.
void write_node_label(thread_struct* ctx, bool last, uint32_t page, bool top_level, int32_t page_field) {
  begin_path_cell(ctx, last, 1);
  CHECK_ERROR(ctx);
  open_path_font(ctx);
  CHECK_ERROR(ctx);
  if (page == 0) {
    add_expanded_text(ctx, "<font color=\"#ff0000\">{VISITORS_THEN_EXITED_THE_SITE}</font>");
    CHECK_ERROR(ctx);
  } else {
    add_expanded_text(ctx, top_level ? "<font color=\"#808080\">{VISITORS_ENTERED_AT}</font>"
                                     : "<font color=\"#808080\">{VISITORS_THEN_VISITED}</font>");
    CHECK_ERROR(ctx);
    std::string text = item_display_label(ctx, page_field, sstring(item_text(ctx, page_field, page))).str();
    CHECK_ERROR(ctx);
    // Done on the plain text, before the escaping can change the characters that are searched for.
    // The continuation lines of a wrapped label are then indented by four blanks.
    erase_all(text, "{default}");
    sstring label = escaped_page_label(ctx, sstring(std::move(text)), "<br>\n&nbsp;&nbsp;&nbsp;&nbsp;");
    CHECK_ERROR(ctx);
    // Written as it is and not through add_expanded_text, which serves the fixed language texts; a
    // page name from the log must not be read as a template.
    add_string_to_cgi(ctx, label);
    CHECK_ERROR(ctx);
  }
  close_path_font(ctx);
  CHECK_ERROR(ctx);
  end_path_cell(ctx);
  CHECK_ERROR(ctx);
  end_path_row(ctx, last);
}

// Needs a table of its own because the table of the level is closed by the time the number of
// hidden rows is written.
void write_more_rows_line(thread_struct* ctx, uint32_t hidden) {
  add_text_to_cgi(ctx, level_table_start);
  CHECK_ERROR(ctx);
  begin_path_row(ctx, true, false);
  CHECK_ERROR(ctx);
  begin_path_cell(ctx, true, 3);
  CHECK_ERROR(ctx);
  set_language_variable(ctx, "PARAM1", format_count(ctx, hidden));
  CHECK_ERROR(ctx);
  write_path_text(ctx, "&nbsp;{VISITORS_MORE_LINES}");
  CHECK_ERROR(ctx);
  end_path_cell(ctx);
  CHECK_ERROR(ctx);
  end_path_row(ctx, true);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</table>\n");
}

}  // namespace

// The path 4, 7 and the page 9 give ";4-7-9;", and page 4 at the top gives ";4;". The latter is
// found neither in ";14;" nor in ";4-7;". The numbers are page items, so a stored key holds only
// as long as the items keep their numbers.
sstring session_path_key(const std::vector<uint32_t>& path, uint32_t page) {
  std::string key = ";";
  for (uint32_t item : path) key += std::to_string(item) + "-";
  key += std::to_string(page) + ";";
  return sstring(std::move(key));
}

// Both variants write two cells, an empty one and the one that carries the line, so that the cells
// after them start in the same column whether or not a line is drawn.
void write_path_spacer_cells(thread_struct* ctx, bool connector, bool short_line) {
  add_text_to_cgi(ctx, "<td valign=top width=23 height=1><spacer type=block width=23 height=1>\n</td>");
  CHECK_ERROR(ctx);
  if (connector && short_line) {
    add_text_to_cgi(ctx, "<td valign=top bgcolor=\"#1c5e72\" width=2 height=5><spacer type=block width=2 height=5></td>\n");
  } else if (connector) {
    add_text_to_cgi(ctx, "<td valign=top bgcolor=\"#1c5e72\" width=2 height=9><spacer type=block width=2 height=9></td>\n");
  } else {
    add_text_to_cgi(ctx, "<td valign=top bgcolor=\"#ffffff\"><font size=\"-2\">&nbsp;</font></td>\n");
  }
}

// Leaves the row open after its two leading cells; the caller adds its own cells and then ends the
// row.
void begin_path_row(thread_struct* ctx, bool connector, bool short_line) {
  add_text_to_cgi(ctx, "<tr>\n");
  CHECK_ERROR(ctx);
  write_path_spacer_cells(ctx, connector, short_line);
}

// With last set, the cell reaches down into a second row. In the node rows that is the row which
// end_path_row adds when its spacer is set, so the two flags are passed alike there.
void begin_path_cell(thread_struct* ctx, bool last, int32_t colspan) {
  add_three_to_cgi(ctx, last ? "<td valign=top rowspan=2 colspan=" : "<td valign=top colspan=",
                   std::to_string(colspan).c_str(), ">\n");
}

void end_path_cell(thread_struct* ctx) { add_text_to_cgi(ctx, "</td>\n"); }

void end_path_row(thread_struct* ctx, bool spacer) {
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);
  if (spacer) add_text_to_cgi(ctx, "<tr><td valign=top width=2 height=5><spacer type=block width=2 height=5></td></tr>\n");
}

// Starts with an empty path, which is what marks the top level and makes the other overload reset
// the row counters.
void generate_session_paths(thread_struct* ctx, page_descriptor* descriptor) {
  std::vector<uint32_t> path;
  generate_session_paths(ctx, descriptor, path);
}

// The caller's path is extended and cut back during the descent and has its old content again on
// return. Each level counts all sessions anew, so the work grows with the number of expanded nodes
// times the number of sessions.
void generate_session_paths(thread_struct* ctx, page_descriptor* descriptor, std::vector<uint32_t>& path) {
  if (!check_session_paths_available(ctx, "session_paths")) return;
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  const bool top_level = path.empty();
  if (top_level) {
    // The keys are looked up as plain text, and a backslash inside one would keep it from
    // matching: "\;4-7\;" has to become ";4-7;". Once at the top is enough, as the deeper levels
    // read the same cleaned option.
    std::string expanded = config->expanded_session_paths.str();
    erase_all(expanded, "\\");
    config->expanded_session_paths = sstring(std::move(expanded));
    // The counters of the whole tree: the rows of the top level, and the
    // most rows any drawn level left out.
    run->table_rows_written = 0;
    run->table_rows_cut = 0;
  }
  session_information* information = path_sessions(ctx, descriptor);
  if (!information) return;

  int32_t page_field = special_field(ctx, special_db_page);
  uint32_t pages = field_item_count(ctx, page_field);
  CHECK_ERROR(ctx);
  uint32_t total = 0;
  std::vector<page_count> pairs = count_next_pages(ctx, *information, path, pages, total);
  CHECK_ERROR(ctx);

  // With an empty path every session matches, so the total here is the number of all sessions in
  // the report.
  if (top_level) {
    add_text_to_cgi(ctx, "<font color=\"#008000\">");
    CHECK_ERROR(ctx);
    set_language_variable(ctx, "PARAM1", format_count(ctx, total));
    CHECK_ERROR(ctx);
    write_path_text(ctx, "{VISITORS_ENTERED_THE_SITE}");
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</font><br>\n");
    CHECK_ERROR(ctx);
  }

  add_text_to_cgi(ctx, level_table_start);
  CHECK_ERROR(ctx);
  // Tells the loop which row is the final one, since the pairs without sessions are never written.
  const int32_t with_sessions =
      int32_t(std::count_if(pairs.begin(), pairs.end(), [](const page_count& pair) { return pair.count > 0; }));
  const int32_t limit = std::min(int32_t(pairs.size()), subview_row_limit(ctx));
  const bool expand_all = config->internal_scratch_option == "expandallpaths";
  // A negative setting counts as 0, and then each page with at least one session is above the
  // threshold.
  const uint32_t expand_above = uint32_t(std::max(config->expand_paths_greater_than, 0));
  bool first_row = true;
  int32_t shown = 0;
  int32_t hidden = 0;
  for (const page_count& pair : pairs) {
    if (pair.count == 0) continue;
    // Goes on instead of stopping, because the remaining nodes still have to be counted for the
    // line that says how many are hidden.
    if (shown >= limit) {
      ++hidden;
      continue;
    }
    // The exit row gets an empty key, as it can neither be expanded nor linked.
    sstring key = pair.page ? session_path_key(path, pair.page) : sstring();
    bool expanded = pair.page != 0 && config->expanded_session_paths.includes_sstring(key);
    // On a live page the reader's own choice decides, unless all paths are to be expanded.
    // Elsewhere nobody can click, so the threshold opens nodes: at 10, a page with 11 sessions is
    // opened and one with 10 stays closed.
    if (pair.page != 0 && pair.count > expand_above && (!run->online || expand_all)) expanded = true;

    // A short piece of line leads into the first node of a table. It is needed again after an
    // expanded node, because the next sibling starts in a fresh table.
    if (first_row) {
      begin_path_row(ctx, true, true);
      CHECK_ERROR(ctx);
      begin_path_cell(ctx, false, 1);
      CHECK_ERROR(ctx);
      end_path_cell(ctx);
      CHECK_ERROR(ctx);
      add_text_to_cgi(ctx, "</td></tr>\n");
      CHECK_ERROR(ctx);
      first_row = false;
    }
    ++shown;
    // The line on the left ends at the last node only if nothing follows it. With 5 nodes and a
    // limit of 10 the fifth row is last; with a limit of 3 no row is, and the line runs on to the
    // note about the hidden ones.
    const bool last = shown < limit && shown == with_sessions;

    begin_path_row(ctx, true, false);
    CHECK_ERROR(ctx);
    begin_path_cell(ctx, last, 1);
    CHECK_ERROR(ctx);
    write_path_arrow(ctx, descriptor, pair.page, key, expanded);
    CHECK_ERROR(ctx);
    end_path_cell(ctx);
    CHECK_ERROR(ctx);
    write_count_cells(ctx, last, pair.count, total);
    CHECK_ERROR(ctx);
    write_node_label(ctx, last, pair.page, top_level, page_field);
    CHECK_ERROR(ctx);

    if (expanded) {
      // The subtree goes into a table of its own, so that its wide cell does not stretch the
      // columns of the node rows above and below it.
      add_two_to_cgi(ctx, "</table>\n", level_table_start);
      CHECK_ERROR(ctx);
      // Beside the subtree the line goes on only if further siblings come after it.
      begin_path_row(ctx, !last, false);
      CHECK_ERROR(ctx);
      begin_path_cell(ctx, last, 3);
      CHECK_ERROR(ctx);
      path.push_back(pair.page);
      // The descent ends by itself: a page is listed here only if some session has a hit on it at
      // this depth, so the path cannot grow longer than the longest session.
      generate_session_paths(ctx, descriptor, path);
      // Comes before the error check, so the path is restored even when the level below has
      // failed.
      path.pop_back();
      CHECK_ERROR(ctx);
      end_path_cell(ctx);
      CHECK_ERROR(ctx);
      end_path_row(ctx, false);
      CHECK_ERROR(ctx);
      add_two_to_cgi(ctx, "</table>\n", level_table_start);
      CHECK_ERROR(ctx);
      first_row = true;
    }
  }
  add_text_to_cgi(ctx, "</table>\n");
  CHECK_ERROR(ctx);
  // Deeper calls have set this to their own count before; the top level returns last, so its
  // number is the one that remains.
  run->table_rows_written = shown;
  if (hidden > 0) {
    // Unlike the rows written, this keeps the maximum over the tree. If one level hides 4 nodes
    // and another 12, the result is 12.
    run->table_rows_cut = std::max(run->table_rows_cut, hidden);
    write_more_rows_line(ctx, uint32_t(hidden));
    CHECK_ERROR(ctx);
  }
}

namespace {

// The 400-pixel note box of the page paths report.
void write_page_paths_note(thread_struct* ctx, const char* text, bool warning) {
  add_text_to_cgi(ctx, "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" width=\"400\">\n<tr><td>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, warning ? "<font color=\"#ff0000\">\n" : "<font size=\"-1\">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, text);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</font>\n</td></tr>\n</table>\n");
}

// A single-page filter becomes the report's focus: the page limit goes
// back to the root, and the focus stays in page_paths_page (the request's
// temporary profile keeps it for the next pages).
void take_over_page_filter(thread_struct* ctx, page_descriptor* descriptor, int32_t page_field) {
  config_struct* config = ctx->config;
  field_limit* limit = descriptor->limit(page_field);
  bool restricting = limit->is_restricting(true);
  CHECK_ERROR(ctx);
  // Several items, or no restriction at all, give no single page to focus on, and the filter then
  // stays as it is. The first item is read only after this test.
  if (!restricting || limit->item_count() != 1) return;
  uint32_t item = limit->first_item_number();
  bool directory = has_subitems(ctx, page_field, item);
  CHECK_ERROR(ctx);
  // A directory stands for all the pages in it, so it remains a filter.
  if (directory) return;
  sstring text(item_text(ctx, page_field, item));
  CHECK_ERROR(ctx);
  config->page_paths_page = text;
  // A plain value: no character of a page text can end it.
  set_option_string(ctx, "page_paths_page", 0, text);
  CHECK_ERROR(ctx);
  int32_t root = root_item_number(ctx, page_field, false);
  CHECK_ERROR(ctx);
  // The report is about the pages around the focus, so a limit to that one page must not stay.
  // set_limit takes over the new object, and the limit pointer read above is not to be used from
  // here on.
  descriptor->set_limit(page_field, std::make_unique<field_limit>(ctx, page_field, uint32_t(root)));
  CHECK_ERROR(ctx);
  // This descriptor may be absent or cover fewer fields. It gets a second limit object, as each
  // descriptor owns its own.
  if (config->filters_page_descriptor && page_field < config->filters_page_descriptor->limit_count) {
    config->filters_page_descriptor->set_limit(page_field,
                                               std::make_unique<field_limit>(ctx, page_field, uint32_t(root)));
    CHECK_ERROR(ctx);
  }
  // Comes after both descriptors have been changed and before the save, so that the stored profile
  // does not bring the old page limit back.
  apply_filters_option(ctx);
  CHECK_ERROR(ctx);
  save_temporary_profile(ctx);
}

// The focus page's item, or 0 when a note was written instead (no page,
// an unknown page, a directory without a default page). Never adds an
// item: report requests leave the item tables as they are.
uint32_t focus_page_item(thread_struct* ctx, int32_t page_field) {
  config_struct* config = ctx->config;
  const sstring& text = config->page_paths_page;
  if (text.empty()) {
    write_page_paths_note(ctx, "{NO_PAGE_PATHS_PAGE_ENTERED}<p>\n", false);
    return 0;
  }
  bool exists = item_exists(ctx, page_field, text.c_str());
  CHECK_ERROR_RETURN(ctx, 0);
  if (!exists) {
    // The name was typed in and matches no known page, so it is escaped and set as a literal
    // before it appears in the message.
    set_literal_language_variable(ctx, "PARAM1", html_escape(text.view()));
    CHECK_ERROR_RETURN(ctx, 0);
    add_text_to_cgi(ctx, "<font color=\"#ff0000\">\n");
    CHECK_ERROR_RETURN(ctx, 0);
    add_expanded_text(ctx, "{UNKNOWN_PAGE_PATHS_PAGE}<p>\n");
    CHECK_ERROR_RETURN(ctx, 0);
    add_text_to_cgi(ctx, "</font>\n");
    return 0;
  }
  // The test above has shown that the item exists, so this call can only look it up and never adds
  // one.
  uint32_t item = get_or_add_item_number(ctx, page_field, text.c_str());
  CHECK_ERROR_RETURN(ctx, 0);
  bool directory = has_subitems(ctx, page_field, item);
  CHECK_ERROR_RETURN(ctx, 0);
  if (!directory) return item;
  // A directory such as "/docs/" is no page itself; its hits are recorded under the item
  // "/docs/{default}".
  sstring default_text = text + "{default}";
  bool default_exists = item_exists(ctx, page_field, default_text.c_str());
  CHECK_ERROR_RETURN(ctx, 0);
  uint32_t default_item = 0;
  if (default_exists) {
    default_item = get_or_add_item_number(ctx, page_field, default_text.c_str());
    CHECK_ERROR_RETURN(ctx, 0);
    bool also_directory = has_subitems(ctx, page_field, default_item);
    CHECK_ERROR_RETURN(ctx, 0);
    if (also_directory) {
      write_page_paths_note(ctx, "{PAGE_PATHS_PAGE_IS_DIRECTORY}<p>\n", true);
      return 0;
    }
  }
  // text is a reference to this very option and changes with it, which is why the new value was
  // built in a separate string.
  config->page_paths_page = default_text;
  // An unknown default page is no item, so no hit is on it: the report
  // says the page has no hits.
  return default_item == 0 ? unknown_page : default_item;
}

void append_export(thread_struct* ctx, const sstring& text) {
  if (ctx->export_buffer) ctx->export_buffer->append_string(text);
}

// One list of the page paths report; predecessors or successors.
void write_neighbour_list(thread_struct* ctx, page_descriptor* descriptor, const std::vector<page_count>& pairs,
                          bool predecessors, int32_t page_field) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  add_text_to_cgi(ctx, "<td valign=\"top\">\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, level_table_start);
  CHECK_ERROR(ctx);
  // An export takes the whole list and ignores the row limit.
  const bool every_row = config->internal_scratch_option == "exportall" ||
                         config->configuration_mode == "export_view_table";
  const int32_t limit = subview_row_limit(ctx);
  int32_t shown = 0;
  for (const page_count& pair : pairs) {
    add_text_to_cgi(ctx, "<tr><td valign=\"top\">");
    CHECK_ERROR(ctx);
    write_path_text(ctx, "...");
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</td><td>\n");
    CHECK_ERROR(ctx);
    // The leading "..." cell of this row is already written and now serves the closing line. With
    // 25 pairs and a limit of 10 the eleventh pass ends here and reports 15 hidden.
    if (!every_row && shown >= limit) {
      int32_t hidden = int32_t(pairs.size()) - shown;
      run->table_rows_cut = std::max(run->table_rows_cut, hidden);
      set_language_variable(ctx, "PARAM1", format_count(ctx, hidden));
      CHECK_ERROR(ctx);
      write_path_text(ctx, "&nbsp;{VISITORS_MORE_LINES}");
      CHECK_ERROR(ctx);
      add_text_to_cgi(ctx, "</td></tr>\n");
      CHECK_ERROR(ctx);
      break;
    }
    set_language_variable(ctx, "HITS", format_count(ctx, pair.count));
    CHECK_ERROR(ctx);
    // An exported row is the count, a comma and the label, for instance "12,entry" for 12 hits
    // that began a session.
    append_export(ctx, sstring(std::to_string(pair.count) + ","));
    if (pair.page == 0) {
      write_path_text(ctx, predecessors ? "{NO_PREDECESSOR_INFO}\n" : "{NO_SUCCESSOR_INFO}\n");
      CHECK_ERROR(ctx);
      append_export(ctx, predecessors ? "entry" : "exit");
    } else {
      sstring text(item_text(ctx, page_field, pair.page));
      CHECK_ERROR(ctx);
      // Label and link both use the shortened name. Following the link still reaches the right
      // page, because focus_page_item turns a directory back into its default page.
      drop_trailing_default(text);
      sstring display = item_display_label(ctx, page_field, text);
      CHECK_ERROR(ctx);
      append_export(ctx, display);
      sstring shown_label = escaped_page_label(ctx, display, "<br>\n");
      CHECK_ERROR(ctx);
      // Clicking moves the focus to this page.
      sstring word = "ppp+" + encode_query_value(text);
      page_link link = make_page_link(ctx, descriptor, run->current_view_number, word, sstring(), true);
      CHECK_ERROR(ctx);
      open_path_font(ctx);
      CHECK_ERROR(ctx);
      add_expanded_text(ctx, predecessors ? "{PREDECESSOR_INFO}\n" : "{SUCCESSOR_INFO}\n");
      CHECK_ERROR(ctx);
      if (link.target.empty()) {
        add_two_to_cgi(ctx, shown_label.c_str(), "\n");
      } else {
        add_five_to_cgi(ctx, "<a href=", link.target.c_str(), ">", shown_label.c_str(), "</a>\n");
      }
      CHECK_ERROR(ctx);
      close_path_font(ctx);
      CHECK_ERROR(ctx);
    }
    add_text_to_cgi(ctx, "</td></tr>\n");
    CHECK_ERROR(ctx);
    append_export(ctx, "\n");
    ++shown;
    // Each list starts again from 1, so the successors, written second, replace the number left by
    // the predecessors.
    run->table_rows_written = shown;
  }
  add_text_to_cgi(ctx, "</table>\n</td>\n");
}

// The position in counts is the page item. The counts 2, 0, 5, 2 give page 2 with 5, then item 0
// with 2, then page 3 with 2.
std::vector<page_count> nonzero_by_count(const std::vector<uint32_t>& counts) {
  std::vector<page_count> pairs;
  for (uint32_t page = 0; page < counts.size(); ++page) {
    if (counts[page] > 0) pairs.push_back({page, counts[page]});
  }
  sort_by_count(pairs);
  return pairs;
}

}  // namespace

void generate_session_page_paths(thread_struct* ctx, page_descriptor* descriptor) {
  if (!check_session_paths_available(ctx, "session_page_paths")) return;
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  int32_t page_field = special_field(ctx, special_db_page);
  // Has to be reset here, since the lists only ever raise table_rows_cut.
  run->table_rows_written = 0;
  run->table_rows_cut = 0;

  // Must run before the input field and the sessions, as it can change both the focus page and the
  // filters they are made from.
  take_over_page_filter(ctx, descriptor, page_field);
  CHECK_ERROR(ctx);

  add_expanded_text(ctx, "<center>{PAGE_PATHS_PAGE_LABEL}: ");
  CHECK_ERROR(ctx);
  sstring value = html_escape(config->page_paths_page.view());
  add_three_to_cgi(ctx, "<input type=\"text\" size=\"60\" name=\"page_paths_page\" value=\"", value.c_str(),
                   "\"></center><p>\n");
  CHECK_ERROR(ctx);

  uint32_t focus = focus_page_item(ctx, page_field);
  CHECK_ERROR(ctx);
  // A note has already been written in this case, so there is nothing to add.
  if (focus == 0) return;

  session_information* information = path_sessions(ctx, descriptor);
  if (!information) return;

  uint32_t pages = field_item_count(ctx, page_field);
  CHECK_ERROR(ctx);
  // Slot 0 counts the focus hits with no page before them, or after them in the second vector; the
  // pages start at 1.
  std::vector<uint32_t> before(size_t(pages) + 1, 0);
  std::vector<uint32_t> after(size_t(pages) + 1, 0);
  uint32_t total = 0;
  for (const std::unique_ptr<session>& one : information->session_list) {
    const std::vector<session_hit>& hits = one->hits;
    for (size_t j = 0; j < hits.size(); ++j) {
      // Hits are counted here, not sessions. For focus 7 a session 4, 7, 7, 9 gives a total of 2,
      // with 4 and 7 once each before and 7 and 9 once each after. An unknown_page focus equals no
      // hit, so its total stays 0.
      if (hits[j].page != focus) continue;
      ++total;
      uint32_t previous = j == 0 ? 0 : hits[j - 1].page;
      uint32_t next = j + 1 == hits.size() ? 0 : hits[j + 1].page;
      if (previous < before.size()) ++before[previous];
      if (next < after.size()) ++after[next];
    }
  }

  sstring focus_label = config->page_paths_page;
  // focus_page_item may have added the marker to the name, and readers should see the plain
  // directory.
  drop_trailing_default(focus_label);
  focus_label = item_display_label(ctx, page_field, focus_label);
  CHECK_ERROR(ctx);
  set_literal_language_variable(ctx, "PAGE", escaped_page_label(ctx, focus_label, "<br>\n"));
  CHECK_ERROR(ctx);
  if (total == 0) {
    write_path_text(ctx, "<p><center>{PAGE_PATHS_PAGE_NO_HITS}</center></p>\n");
    return;
  }
  // The lists below set HITS again for each row, so the headline with the total has to be written
  // before them.
  set_language_variable(ctx, "HITS", format_count(ctx, total));
  CHECK_ERROR(ctx);
  write_path_text(ctx, "<p><center>{PAGE_PATHS_PAGE_OF_LABEL}</center></p>\n");
  CHECK_ERROR(ctx);

  add_two_to_cgi(ctx, level_table_start, "<tr>\n");
  CHECK_ERROR(ctx);
  write_neighbour_list(ctx, descriptor, nonzero_by_count(before), true, page_field);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<td>");
  CHECK_ERROR(ctx);
  write_path_text(ctx, "&nbsp;&nbsp;\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx,
                  "</td>\n<td bgcolor=\"#808080\" width=\"1\">\n<spacer type=\"block\" width=\"1\" height=\"1\" />\n"
                  "</td>\n<td>");
  CHECK_ERROR(ctx);
  write_path_text(ctx, "&nbsp;&nbsp;\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td>\n");
  CHECK_ERROR(ctx);
  // The last predecessor row has ended its line already, so this leaves an empty line between the
  // two lists in an export.
  append_export(ctx, "\n");
  write_neighbour_list(ctx, descriptor, nonzero_by_count(after), false, page_field);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</tr>\n</table>\n");
}
