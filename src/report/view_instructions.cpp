/*
 * Writes the instructions box of the current view and makes up the label of a subview that shows a
 * database field. Both build the name of a language variable from a view or field name and ask
 * whether it is defined before expanding it. They differ when it is not: the box is left out,
 * while the label falls back to a generic text. Variables that a text refers to have to be set
 * before that text is expanded.
 */
#include "report/view_instructions.h"

#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "logformat/database_field_info.h"
#include "net/cgi_output.h"
#include "report/page_links.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// The totals that the Overview shows are the ones the profile counts (a
// mail profile has no page views): its instruction names those alone.
void set_counted_totals(thread_struct* ctx) {
  // With hits, visitors and bytes counted, the list is the hits name, the divider, the visitors
  // name, the last divider and the bandwidth name. Two names get only the last divider, one gets
  // none, and no counted total gives an empty list.
  counted_totals counted = totals_counted(ctx);
  CHECK_ERROR(ctx);
  std::vector<const char*> names;
  if (counted.hits) names.push_back("{OVERVIEW_INSTRUCTIONS_HITS}");
  if (counted.page_views) names.push_back("{OVERVIEW_INSTRUCTIONS_PAGE_VIEWS}");
  if (counted.visitors) names.push_back("{OVERVIEW_INSTRUCTIONS_VISITORS}");
  if (counted.bytes) names.push_back("{OVERVIEW_INSTRUCTIONS_BANDWIDTH}");
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? "{OVERVIEW_INSTRUCTIONS_LAST_DIVIDER}" : "{OVERVIEW_INSTRUCTIONS_DIVIDER}";
    list += names[i];
  }
  // The list is still made of names in braces, so it is set as template text and not with
  // set_literal_language_variable, which subview_field_label uses for plain text.
  set_language_variable(ctx, "OVERVIEW_COUNTED_TOTALS", list);
}

}  // namespace

void generate_view_instructions(thread_struct* ctx, page_descriptor* descriptor) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  if (!part->is_view_element_shown("Instructions") || !run->current_view) return;

  // Changed in a copy, so the view keeps its own name. A view "Top Pages" looks for
  // VIEW_INSTRUCTIONS_Top_Pages.
  std::string name = run->current_view->name.str();
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  sstring key = sstring("VIEW_INSTRUCTIONS_" + name);
  bool defined = language_variable_defined(ctx, key);
  CHECK_ERROR(ctx);
  // Decided before the table is opened, so a view without a text leaves no empty box on the page.
  if (!defined) return;
  // Has to come before the expansion below, which may refer to OVERVIEW_COUNTED_TOTALS.
  set_counted_totals(ctx);
  CHECK_ERROR(ctx);
  // Copied out of the temporary pool: the expansions below reuse it.
  sstring text = expand_and_decode_sstring(ctx, "{" + key + "}");
  CHECK_ERROR(ctx);

  add_text_to_cgi(ctx, "<table border=1 width=\"100%\" cellspacing=0><tr><td bgcolor=\"#ffffd0\">\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_instructions);
  CHECK_ERROR(ctx);
  bool full = config->show_full_instructions;
  if (full) {
    add_expanded_text(ctx, "<b>{INSTRUCTIONS_THIS_VIEW_LABEL}</b><br>\n");
    CHECK_ERROR(ctx);
  }
  add_string_to_cgi(ctx, text + "\n");
  CHECK_ERROR(ctx);
  if (!full && run->online) {
    add_text_to_cgi(ctx, "(");
    CHECK_ERROR(ctx);
    write_page_link(ctx, descriptor, run->current_view_number, "sfi+t", "{INSTRUCTIONS_MORE_LABEL}");
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, ")");
    CHECK_ERROR(ctx);
  }
  if (full) {
    add_text_to_cgi(ctx, "<p>\n");
    CHECK_ERROR(ctx);
    const report_page_hooks& hooks = page_hooks();
    // The hook may be unset; the heading then appears as plain text without the link that switches
    // the option.
    if (hooks.write_option_toggle_link) {
      hooks.write_option_toggle_link(ctx, descriptor, false, "sfi", config->show_full_instructions, sstring(),
                                     "<b>{INSTRUCTIONS_GENERAL_INFORMATION_LABEL}</b>");
    } else {
      add_expanded_text(ctx, "<b>{INSTRUCTIONS_GENERAL_INFORMATION_LABEL}</b><br>\n");
    }
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{INSTRUCTIONS_FIELD_LIMITS}<p>\n");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{INSTRUCTIONS_FINAL_NOTE}\n");
    CHECK_ERROR(ctx);
  }
  close_report_font(ctx, report_text_instructions);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr></table>\n");
  CHECK_ERROR(ctx);
}

sstring subview_field_label(thread_struct* ctx, int32_t field) {
  if (field == -1) return sstring();
  sstring name = database_field_name(ctx, field);
  CHECK_ERROR_RETURN(ctx, sstring());
  sstring specific = "VIEW_LABEL_FOR_FIELD_" + name;
  bool defined = language_variable_defined(ctx, specific);
  CHECK_ERROR_RETURN(ctx, sstring());
  const char* label;
  if (defined) {
    // For the field "page" this is VIEW_LABEL_FOR_FIELD_page. The expansion returns a plain
    // pointer; the sstring made from it on return is what the caller keeps.
    label = expand_and_decode_sstring(ctx, "{" + specific + "}");
  } else {
    // A field name is the profile's text, never a template.
    set_literal_language_variable(ctx, "FIELD", name);
    CHECK_ERROR_RETURN(ctx, sstring());
    label = expand_and_decode_text(ctx, "{VIEW_LABEL_FOR_GENERIC_FIELD}");
  }
  CHECK_ERROR_RETURN(ctx, sstring());
  return label;
}
