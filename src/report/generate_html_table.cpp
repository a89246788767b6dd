/*
 * Writes one report table from rows that were collected beforehand, and counts a field's items by
 * recursion. The layout is read once from the current subview and handed to the header, the data
 * rows and the summary rows, so that headings and cells agree on which columns exist. The header
 * also counts the page columns, and the check-box rows at the foot take their spans from that
 * count. Rows past the limit are added up for a remainder instead of being written. Errors are
 * held in the context and tested after the calls that can raise them, so a failed step ends the
 * function before the next one.
 */
#include "report/generate_html_table.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/page_buffer.h"
#include "core/progress.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/tally.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "net/cgi_output.h"
#include "report/generate_html_cutoffs_row.h"
#include "report/generate_html_row.h"
#include "report/page_links.h"
#include "report/report_page_hooks.h"
#include "report/view_menu.h"
#include "report/view.h"

namespace {

// When this holds, the subview's row limit is ignored: generate_report_table writes every
// collected row, nothing is cut and no remainder can arise.
bool exports_every_row(thread_struct* ctx) {
  config_struct* config = ctx->config;
  return config->configuration_mode == "export_view_table" || config->internal_scratch_option == "exportall";
}

// Tables of dates and times link their item heading to the chronological
// order, the others to the alphabetical one.
bool is_date_like_table(thread_struct* ctx, const subview& part, int32_t field) {
  if (part.is(subview_date_graph) || part.is(subview_days_of_week_computed) ||
      part.is(subview_average_days_of_week) || part.is(subview_hours_of_day_computed) ||
      part.is(subview_average_hours_of_day)) {
    return true;
  }
  return field != -1 &&
         (field == special_field(ctx, special_db_date_time) || field == special_field(ctx, special_db_day_of_week) ||
          field == special_field(ctx, special_db_hour_of_day) || field == special_field(ctx, special_db_week_of_year));
}

// Null means that the subview has no heading of its own, and item_column_heading then turns to the
// description of the table's field. The texts are still templates and have to be expanded before
// they are shown.
const char* special_table_heading(const subview& part) {
  if (part.is(subview_average_days_of_week)) return "{DAY_OF_WEEK_AVERAGE_HEADING}";
  if (part.is(subview_days_of_week_computed)) return "{DAY_OF_WEEK_HEADING}";
  if (part.is(subview_average_hours_of_day)) return "{HOUR_OF_DAY_AVERAGE_HEADING}";
  if (part.is(subview_hours_of_day_computed)) return "{HOUR_OF_DAY_HEADING}";
  if (part.is(subview_entry_pages)) return "{ENTRY_PAGES_HEADING}";
  if (part.is(subview_exit_pages)) return "{EXIT_PAGES_HEADING}";
  if (part.is(subview_search_terms_computed)) return "{SEARCH_TERMS_COMPUTED_HEADING}";
  if (part.is(subview_time_per_page)) return "{CAPITALIZE:{FIELD_NAME_PAGE}}";
  if (part.is(subview_session_visitors)) return "{SESSION_VISITORS_HEADING}";
  if (part.is(subview_sessions)) return "{SESSIONS_HEADING}";
  return nullptr;
}

// A failed expansion gives the empty text and leaves the error in the context, so callers test the
// context and not the text.
sstring expanded(thread_struct* ctx, const char* text) {
  const char* result = expand_and_decode_text(ctx, text);
  CHECK_ERROR_RETURN(ctx, sstring());
  return result;
}

// Adds to column_count one for each leading cell, one for the item column, one for each shown
// column and one for the bar column. The caller starts it at 0. The count is in page columns, so
// stacked bars add one between them, however many are shown.
void write_header_row(thread_struct* ctx, const table_layout& layout, page_descriptor* descriptor, int32_t field,
                      int32_t& column_count) {
  config_struct* config = ctx->config;
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  // The heading is as many HTML rows high as there are shown bars, and all cells but the bars' own
  // span that height. Three bars give a span of 3; no bars still give 1, since a span of 0 would
  // not mean one row.
  int32_t span = std::max(layout.bar_count, 1);
  std::string spans = std::to_string(span);

  begin_table_row(ctx);
  CHECK_ERROR(ctx);
  std::string leading;
  if (layout.row_numbers) {
    leading += "<td rowspan=\"" + spans + "\"></td>\n";
    ++column_count;
  }
  if (layout.pie_column) {
    leading += "<td rowspan=" + spans + "></td>\n";
    ++column_count;
  }
  if (layout.filter_checkboxes) {
    leading += "<td rowspan=" + spans + "></td>\n";
    ++column_count;
  }
  add_text_to_cgi(ctx, leading.c_str());
  CHECK_ERROR(ctx);

  const uint8_t grey[3] = {1, 1, 1};
  begin_table_cell(ctx, layout, grey, 0.875, true, true, span);
  CHECK_ERROR(ctx);
  // The start tells whether it wrote a link and the end is given that answer, so that an unlinked
  // heading gets no stray closing tag.
  bool linked = write_sort_link_start(ctx, descriptor, is_date_like_table(ctx, *part, field) ? "chronological"
                                                                                              : "alphabetically");
  CHECK_ERROR(ctx);
  sstring heading = item_column_heading(ctx, field);
  CHECK_ERROR(ctx);
  write_table_cell_text(ctx, heading);
  CHECK_ERROR(ctx);
  write_sort_link_end(ctx, linked);
  CHECK_ERROR(ctx);
  end_table_cell(ctx, layout, true);
  CHECK_ERROR(ctx);
  ++column_count;

  for (int32_t column = 0; column < table_column_count; ++column) {
    if (!layout.columns[column]) continue;
    const table_column_description& described = table_columns[column];
    begin_table_cell(ctx, layout, config->*described.colour, 0.8, true, described.left_aligned, span);
    CHECK_ERROR(ctx);
    // The test for a null sort key has to come first, because write_sort_link_start builds a text
    // from the key. A column without a key leaves linked false, which also keeps the end from
    // writing.
    linked = described.sort_key && write_sort_link_start(ctx, descriptor, described.sort_key);
    CHECK_ERROR(ctx);
    bool centred = column == column_start_time || column == column_end_time;
    if (centred) {
      add_text_to_cgi(ctx, "<center>&nbsp;");
      CHECK_ERROR(ctx);
    }
    sstring text = expanded(ctx, described.heading);
    CHECK_ERROR(ctx);
    write_table_cell_text(ctx, text);
    CHECK_ERROR(ctx);
    if (centred) {
      add_text_to_cgi(ctx, "&nbsp;</center>");
      CHECK_ERROR(ctx);
    }
    write_sort_link_end(ctx, linked);
    CHECK_ERROR(ctx);
    // The hook is optional, and without one the heading simply has no help icon. It is called
    // after the sort link is closed, so that what it writes does not fall inside that link.
    if (described.help_link && page_hooks().write_label_with_help_link) {
      page_hooks().write_label_with_help_link(ctx, "faq-datatypes", "");
      CHECK_ERROR(ctx);
    }
    end_table_cell(ctx, layout, true);
    CHECK_ERROR(ctx);
    ++column_count;
  }

  bool first = true;
  for (int32_t bar = 0; bar < table_bar_count; ++bar) {
    if (!layout.bars[bar]) continue;
    // The first bar's heading sits in the HTML row of the column headings. Each further one closes
    // that row and opens another, which the row spans above have already made room for: three bars
    // make two such breaks, and end_table_row closes the third row.
    if (!first) {
      add_text_to_cgi(ctx, "</tr>\n<tr>\n");
      CHECK_ERROR(ctx);
    }
    first = false;
    const uint8_t* colour = config->*table_bars[bar].colour;
    std::string cell = "<td bgcolor=\"" + shaded_color_text(colour[0], colour[1], colour[2], 0.8).str() + "\">\n";
    add_two_to_cgi(ctx, cell.c_str(), layout.heading_open.c_str());
    CHECK_ERROR(ctx);
    linked = write_sort_link_start(ctx, descriptor, table_bars[bar].sort_key);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, table_bars[bar].heading);
    CHECK_ERROR(ctx);
    write_sort_link_end(ctx, linked);
    CHECK_ERROR(ctx);
    add_two_to_cgi(ctx, layout.heading_close.c_str(), "</td>\n");
    CHECK_ERROR(ctx);
  }
  end_table_row(ctx);
  CHECK_ERROR(ctx);
  // Data rows always have the bar column, shown bars or not.
  ++column_count;
}

// The text a cut row contributes to the remainder's labels.
sstring row_text(thread_struct* ctx, const report_row& row, int32_t field) {
  // A label stored in the row wins over a lookup. Item number 0 means that the row has no item,
  // and a special table has no field to look in, so both give the label back even when it is
  // empty.
  if (!row.values.label.empty() || row.item == 0 || field < 0) return row.values.label;
  const char* text = item_text(ctx, field, uint32_t(row.item));
  CHECK_ERROR_RETURN(ctx, sstring());
  return text;
}

}  // namespace

// With a limit of 10, a text of 12 characters keeps 7 and ends in "...", 10 in all, while one of
// exactly 10 is left alone. Limits under 3 would make the kept length negative, hence the floor of
// 0; the result is then the three dots by themselves.
sstring cut_heading_text(const sstring& text, int32_t limit) {
  if (text.length() <= limit) return text;
  return text.substr(0, std::max(limit - 3, 0)) + "...";
}

// A heading tied to the subview goes before the field's description, even when the table has a
// field. With neither, the heading is empty. The cut comes last, so it measures the expanded text
// and not the template.
sstring item_column_heading(thread_struct* ctx, int32_t field) {
  subview* part = current_subview(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  sstring text;
  if (const char* special = special_table_heading(*part)) {
    text = expanded(ctx, special);
  } else if (field >= 0) {
    sstring name = database_field_name(ctx, field);
    CHECK_ERROR_RETURN(ctx, sstring());
    sstring key = "FIELD_DESCRIPTION_" + name;
    bool defined = language_variable_defined(ctx, key);
    CHECK_ERROR_RETURN(ctx, sstring());
    if (defined) {
      text = expand_and_decode_sstring(ctx, get_language_text(ctx, key));
    } else {
      // A field without a description is headed by the key itself: a field named "page" would show
      // FIELD_DESCRIPTION_page, subject to the same cut.
      text = key;
    }
  }
  CHECK_ERROR_RETURN(ctx, sstring());
  return cut_heading_text(text, ctx->config->max_table_item_length);
}

// The link leads back to the same page with one extra word that names the order and the table it
// applies to. For the key "hits" in view 3, subview 1, the word is cgionly_changesort:hits:3:1.
bool write_sort_link_start(thread_struct* ctx, page_descriptor* descriptor, const char* key) {
  globals_struct* run = ctx->run_state;
  if (!run->online) return false;
  sstring words = sstring("cgionly_changesort:") + key + ":" + std::to_string(run->current_view_number) + ":" +
                  std::to_string(run->subview_number);
  // The link is forced, because sorting must stay in this view; an unforced link could be
  // redirected to the overview when the field has no deeper level to show.
  page_link link = make_page_link(ctx, descriptor, run->current_view_number, words, sstring(), true);
  CHECK_ERROR_RETURN(ctx, false);
  if (link.target.empty()) return false;
  // The target brings its own double quotes, so none are added around it here.
  add_three_to_cgi(ctx, "<a href=", link.target.c_str(), ">");
  CHECK_ERROR_RETURN(ctx, false);
  return true;
}

void write_sort_link_end(thread_struct* ctx, bool started) {
  if (!started) return;
  add_text_to_cgi(ctx, "</a>");
  CHECK_ERROR(ctx);
}

// Expects a layout with check boxes and the column_count that write_header_row arrived at, since
// the spans are worked out from both.
void write_filter_checkbox_rows(thread_struct* ctx, const table_layout& layout, page_descriptor* descriptor,
                                int32_t field, int32_t column_count) {
  std::string empty_leading;
  if (layout.row_numbers) empty_leading += "<td></td>\n";
  if (layout.pie_column) empty_leading += "<td></td>\n";
  // The number of columns from the check boxes to the right edge. With row numbers, pie colours
  // and 8 columns in all it is 6: the first row then has a grey cell under the check boxes and an
  // empty cell over the other 5, the second one grey cell over all 6.
  int32_t span = column_count - (layout.row_numbers ? 1 : 0) - (layout.pie_column ? 1 : 0);
  std::string text = "<tr>\n" + empty_leading + "<td bgcolor=\"#a0a0a0\">&nbsp;</td>\n<td colspan=" +
                     std::to_string(span - 1) + "></td>\n</tr>\n";
  text += "<tr>\n" + empty_leading + "<td colspan=" + std::to_string(span) + " bgcolor=\"#a0a0a0\">\n";
  // The list has no name of its own. Its change handler copies the chosen value into this hidden
  // input and submits the form, so the table has to stand inside a form named pageForm.
  text += "<font color=\"#ffffff\">Filter:\n<input type=\"hidden\" name=cgionly_doChecksOptionNum value=\"\">\n";
  text +=
      "<select class=\"FormLt1\" onChange=\"document.pageForm.cgionly_doChecksOptionNum.value = "
      "this.options[this.selectedIndex].value; document.pageForm.submit();\">";
  // The blank option is selected at first so that picking any action below it is a change, which
  // is what fires the handler.
  text += "<option selected>\n<option value=limit_to_checked>";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{SHOW_CHECKED_DATA_IN_CURRENT_VIEW}\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<option>-\n");
  CHECK_ERROR(ctx);

  // The views whose fields the checked items can be shown in: asked as if
  // one item of the table's field were checked.
  page_descriptor probe(*descriptor);
  CHECK_ERROR(ctx);
  // Item 2 plays the checked item, provided the field's item count reaches 2; otherwise the probe
  // keeps the page's own filters. The limit goes onto the copy, so the descriptor that the page
  // still uses is not narrowed.
  if (field >= 0) {
    uint32_t count = field_item_count(ctx, field);
    CHECK_ERROR(ctx);
    if (count >= 2) probe.set_limit(field, std::make_unique<field_limit>(ctx, field, 2));
  }
  std::vector<int32_t> restricted;
  page_xref_group(ctx, &probe, restricted);
  CHECK_ERROR(ctx);
  std::vector<view*>& views = profile_views(ctx);
  for (size_t index = 0; index < views.size(); ++index) {
    // One subview is enough for a view to be offered: its field must share a cross-reference group
    // with the restricted fields. Subviews without a field prove nothing either way, so a view
    // made up of them alone is left out.
    bool possible = false;
    for (const auto& part : views[index]->subviews) {
      if (part->field_index == -1) continue;
      int32_t group = find_xref_group_for_fields(ctx, restricted, part->field_index);
      CHECK_ERROR(ctx);
      if (group >= 0) possible = true;
    }
    if (!possible) continue;
    // The name has to be set before each option's text is expanded, and it is escaped because that
    // text goes into the page as HTML.
    set_literal_language_variable(ctx, "PARAM1", html_escape(views[index]->name.view()));
    CHECK_ERROR(ctx);
    // The option carries the view's position in the profile's list, counting the views that are
    // skipped, so it stays a valid index into that list.
    std::string option = "<option value=limit_to_checked_and_switch_to_view_" + std::to_string(index) + ">";
    add_text_to_cgi(ctx, option.c_str());
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{SHOW_CHECKED_DATA_IN_VIEW}\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</select></font>\n</td>\n</tr>\n");
  CHECK_ERROR(ctx);
}

void generate_report_table(thread_struct* ctx, const collected_rows& collected, page_descriptor* descriptor,
                           int32_t field, int32_t widest_pie_width) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  table_layout layout = read_table_layout(ctx, *part);
  CHECK_ERROR(ctx);
  const std::vector<report_row>& rows = collected.rows;

  std::string start = "<input type=\"hidden\" name=\"cgionly_table_dbfieldnum\" value=" + std::to_string(field) +
                      ">\n<center>\n";
  start += config->compact_tables ? "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n"
                                  : "<table border=\"1\" cellspacing=\"0\" bordercolor=\"#ffffff\">\n";
  add_text_to_cgi(ctx, start.c_str());
  CHECK_ERROR(ctx);
  int32_t column_count = 0;
  write_header_row(ctx, layout, descriptor, field, column_count);
  CHECK_ERROR(ctx);

  bool progress = reports_table_progress(ctx);
  if (progress) {
    const char* label = expand_and_decode_text(ctx, "{BUILDING_TABLE_ROWS}");
    CHECK_ERROR(ctx);
    start_progress_phase(ctx, label, double(rows.size()));
  }

  // Rows with an item get the page's descriptor narrowed to that item as
  // their own: one copy, made at the first such row, whose limit names each
  // row's item in turn. The page's own limit may list no item at all (a
  // pattern that matched nothing above rows from the session data).
  std::unique_ptr<page_descriptor> row_descriptor;
  // Borrowed from row_descriptor, and null until the first row with an item. Giving that
  // descriptor another limit for the field would leave this pointer dangling.
  field_limit* row_limit = nullptr;

  bool every_row = exports_every_row(ctx);
  int32_t limit = part->max_table_rows();
  int32_t written = 0;
  int32_t cut = 0;
  row_values remainder;
  sstring first_cut_label;
  sstring last_cut_label;
  for (size_t index = 0; index < rows.size(); ++index) {
    const report_row& row = rows[index];
    if (progress) update_progress(ctx, double(index));
    // A single row beyond the limit is written rather than folded into a
    // remainder of one.
    bool cut_row = !every_row && written >= limit && rows.size() > size_t(written) + 1;
    // With a limit of 10 and 12 rows, the row at index 10 is cut because 12 > 11, and so is the
    // next, as written stays at 10. With 11 rows the test 11 > 11 fails and the last row is
    // written. Once one row is cut, all later ones are too, so the cut rows form the tail of the
    // sorted order.
    if (cut_row) {
      // Averages and totals do not draw on these sums; they serve the remainder row alone.
      // Visitors are not summed here, unlike in the averages further down.
      remainder.hits += row.values.hits;
      remainder.page_views += row.values.page_views;
      remainder.bytes += row.values.bytes;
      remainder.duration += row.values.duration;
      remainder.sessions += row.values.sessions;
      // The labels of the first and last cut rows mark the range that the remainder stands for.
      // They are looked up only when that row will be shown.
      if (layout.remainder_row) {
        sstring text = row_text(ctx, row, field);
        CHECK_ERROR(ctx);
        if (cut == 0) first_cut_label = text;
        last_cut_label = text;
      }
      ++cut;
      continue;
    }
    // A row without an item, or in a table without a field, has nothing to narrow to and uses the
    // page's descriptor as it is.
    page_descriptor* own = descriptor;
    if (row.item != 0 && field >= 0) {
      if (!row_limit) {
        row_descriptor = std::make_unique<page_descriptor>(*descriptor);
        CHECK_ERROR(ctx);
        row_descriptor->set_limit(field, std::make_unique<field_limit>(ctx, field, uint32_t(row.item)));
        CHECK_ERROR(ctx);
        row_limit = row_descriptor->limit(field);
      }
      // The shared limit is changed in place, so own describes this row only until the next row
      // with an item is reached.
      row_limit->set_first_item_number(uint32_t(row.item));
      own = row_descriptor.get();
    }
    write_table_row(ctx, layout, descriptor, own, field, written, row, collected.totals, collected.maxima);
    CHECK_ERROR(ctx);
    ++written;
  }
  if (progress) finish_progress(ctx);

  int32_t row_count = int32_t(rows.size());
  if (cut > 0 && layout.remainder_row) {
    generate_cutoff_row(ctx, layout, descriptor, field, cutoff_row_kind::remainder, cut, first_cut_label,
                        last_cut_label, remainder, collected.totals, row_count);
    CHECK_ERROR(ctx);
  }
  // Each row was either written or cut, so the two numbers add up to the collected rows. They are
  // kept even when no remainder row is shown, and set before the row limit links are written.
  run->table_rows_written = written;
  run->table_rows_cut = cut;
  if (layout.averages_row) {
    row_values averages;
    // The mean covers the cut rows as well: 10 written and 15 cut divide the sums by 25. An empty
    // table skips the division, which would otherwise be by zero.
    uint64_t count = uint64_t(written) + uint64_t(cut);
    if (count > 0) {
      for (const report_row& row : rows) {
        averages.hits += row.values.hits;
        averages.page_views += row.values.page_views;
        averages.bytes += row.values.bytes;
        averages.visitors += row.values.visitors;
      }
      averages.hits /= count;
      averages.page_views /= count;
      averages.visitors /= count;
      averages.bytes /= double(count);
    }
    // The averages are passed as their own totals, so a share in this row is measured against the
    // row itself and not against the whole table.
    generate_cutoff_row(ctx, layout, descriptor, field, cutoff_row_kind::averages, 0, sstring(), sstring(), averages,
                        averages, row_count);
    CHECK_ERROR(ctx);
  }
  if (layout.totals_row) {
    generate_cutoff_row(ctx, layout, descriptor, field, cutoff_row_kind::totals, 0, sstring(), sstring(),
                        collected.totals, collected.totals, row_count);
    CHECK_ERROR(ctx);
  }
  if (layout.filter_checkboxes) {
    write_filter_checkbox_rows(ctx, layout, descriptor, field, column_count);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</table>\n</center>\n");
  CHECK_ERROR(ctx);
  if (layout.more_fewer_all_links) {
    write_row_limit_links(ctx, descriptor, true, false);
    CHECK_ERROR(ctx);
  }
}

void keep_empty_table_heading(thread_struct* ctx, page_descriptor* descriptor, int32_t field) {
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  table_layout layout = read_table_layout(ctx, *part);
  CHECK_ERROR(ctx);
  page_buffer heading(ctx, 100);
  CHECK_ERROR(ctx);
  page_buffer* export_text = ctx->export_buffer;
  // The cell writers choose their output by this pointer, so aiming it at a local buffer catches
  // the heading as CSV without touching the export text.
  ctx->export_buffer = &heading;
  int32_t column_count = 0;
  write_header_row(ctx, layout, descriptor, field, column_count);
  // Restored before the error check, because that check may leave the function, and the context
  // would then keep pointing at a buffer that no longer exists.
  ctx->export_buffer = export_text;
  CHECK_ERROR(ctx);
  ctx->run_state->empty_table_headings += heading.c_str();
}

// Each call answers for the item that the descriptor is narrowed to and adds up the answers of its
// sub-items one level down. With a depth_limit of 1, a start at depth 0 and four sub-items of
// which three have data, the result is 3.
int32_t count_items_to_depth(thread_struct* ctx, page_descriptor* descriptor, int32_t field, int32_t depth_limit,
                             int32_t depth) {
  config_struct* config = ctx->config;
  hit_totals totals = tally_page_hits(ctx, descriptor);
  CHECK_ERROR_RETURN(ctx, 0);
  if (totals.hits == 0 && totals.page_views == 0 && totals.bytes == 0 && totals.visitors == 0) return 0;
  // A single hit cannot be spread over several items, so the walk can stop here. The measure is
  // hits if they are counted, else page views, and visitors when neither is counted.
  if ((config->count_hits && totals.hits == 1) || (!config->count_hits && totals.page_views == 1) ||
      (!config->count_hits && !config->count_page_views && totals.visitors == 1)) {
    return 1;
  }
  // The iteration's sub-items lie in the context's buffer of this depth, so
  // that the counts below use buffers of their own.
  field_limit* limit = descriptor->limit(field);
  uint32_t item = limit->first_item(depth);
  CHECK_ERROR_RETURN(ctx, 0);
  // An item without sub-items counts as itself, and so does one at the depth limit, whatever lies
  // below it.
  if (item == 0 || depth == depth_limit) return 1;
  int32_t count = 0;
  // The loop narrows a copy, as limit belongs to the descriptor and is still being iterated. One
  // copy serves all the sub-items, each replacing the limit of the one before.
  page_descriptor narrowed(*descriptor);
  CHECK_ERROR_RETURN(ctx, 0);
  for (; item != 0; item = limit->next_item()) {
    narrowed.set_limit(field, std::make_unique<field_limit>(ctx, field, item));
    count += count_items_to_depth(ctx, &narrowed, field, depth_limit, depth + 1);
    CHECK_ERROR_RETURN(ctx, 0);
  }
  return count;
}

// The limit is the largest int32_t, so in practice the walk ends at items without sub-items or
// with too little data to split.
int32_t count_field_items(thread_struct* ctx, page_descriptor* descriptor, int32_t field) {
  return count_items_to_depth(ctx, descriptor, field, 2147483647, 0);
}
