/*
 * Builds the sort and options drop-downs as HTML selects and carries out what a reader picks in
 * them. On a report page each option's value is a link back to the same page with extra request
 * words, so choosing an entry reloads the page with the change. Inside the view editor the same
 * sort select is an ordinary form field and its options carry no links. A changed element is
 * stored in the subviews first and then goes through keep_view_choice, which decides which profile
 * files are written. After nearly every output call the error state is checked, and the writer
 * returns at once when it is set.
 */
#include "report/generate_html_menus.h"

#include <cctype>
#include <string>

#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "report/page_links.h"
#include "report/report_page_hooks.h"
#include "report/generate_html_page.h"
#include "report/view.h"

namespace {

// Turns a key into the name of its language text: "page_views" becomes "{SORT_BY_PAGE_VIEWS}",
// which is then expanded. The result is copied into an sstring before it is returned.
sstring sort_key_label(thread_struct* ctx, const char* key) {
  std::string name = "{SORT_BY_";
  for (const char* c = key; *c; ++c) name += char(std::toupper(static_cast<unsigned char>(*c)));
  name += "}";
  const char* label = expand_and_decode_text(ctx, name.c_str());
  CHECK_ERROR_RETURN(ctx, sstring());
  return sstring(label);
}

// The link to this same page with extra request words; its target, already
// in double quotes.
sstring same_page_target(thread_struct* ctx, page_descriptor* descriptor, const sstring& words) {
  page_link link = make_page_link(ctx, descriptor, ctx->run_state->current_view_number, words, sstring(), true);
  CHECK_ERROR_RETURN(ctx, sstring());
  // A page without links still needs a value the browser can navigate to.
  if (link.target.empty()) return sstring("\"\"");
  return link.target;
}

// The handler assigns the chosen option's value to location, so each option of such a select needs
// a target as its value. The tag is left open here; the caller writes the closing ">".
const char* const navigating_select =
    " class=\"FormLt1\" onChange=\"location=this.options[this.selectedIndex].value;\"";

}  // namespace

// Session types have fixed lists; other types get keys according to what the profile counts and
// what the type offers. The pointers are to string literals, so they outlive the vector.
std::vector<const char*> sort_menu_keys(thread_struct* ctx, const subview& part) {
  if (part.is(subview_sessions)) {
    return {"page_views", "duration", "visitor_id", "chronologically", "reverse_chronologically"};
  }
  if (part.is(subview_time_per_page) || part.is(subview_session_visitors)) {
    return {"page_views", "duration", "alphabetically", "reverse_alphabetically", "sessions"};
  }
  if (part.is(subview_entry_pages) || part.is(subview_exit_pages)) {
    return {"sessions", "alphabetically", "reverse_alphabetically"};
  }
  config_struct* config = ctx->config;
  // A date graph is offered none of the four count keys below, just the chronological and
  // alphabetical ones its type allows.
  bool graph = part.is(subview_date_graph);
  std::vector<const char*> keys;
  if (config->count_hits && !graph) keys.push_back("entries");
  if (config->count_page_views && !graph) keys.push_back("page_views");
  if (config->count_bandwidth && !graph && sizes_to_show(ctx)) keys.push_back("bandwidth");
  // An index below zero means the database has no visitor field; visitors can then still be
  // offered when the profile counts them.
  bool visitor_field = ctx->run_state->database_field_indices[special_db_visitor_id] >= 0;
  if ((visitor_field || config->count_visitors) && !graph) keys.push_back("visitors");
  if (part.offers_chronological_sort()) {
    keys.push_back("chronologically");
    keys.push_back("reverse_chronologically");
  }
  if (part.offers_alphabetical_sort()) {
    for (const char* key : {"alphabetically", "reverse_alphabetically", "numerically_ascending",
                            "numerically_descending"}) {
      keys.push_back(key);
    }
  }
  return keys;
}

bool is_known_sort_key(thread_struct* ctx, const sstring& key) {
  sstring known = sort_key_named(ctx, key);
  CHECK_ERROR_RETURN(ctx, false);
  return !known.empty();
}

void write_report_sort_menu(thread_struct* ctx, subview& part, page_descriptor* descriptor) {
  if (part.is(subview_overview)) return;
  // Runs before the select is written, so the key compared with the options is the normalized one.
  part.normalize_sort_key();
  CHECK_ERROR(ctx);
  // The two -1 indices are unused here, because they enter just the name of the editor's field.
  write_sort_menu(ctx, part, descriptor, -1, -1, part.sortBy);
  CHECK_ERROR(ctx);
}

void write_sort_menu(thread_struct* ctx, subview& part, page_descriptor* descriptor, int32_t view_index,
                     int32_t subview_index, const sstring& current_key) {
  if (descriptor) {
    open_report_font(ctx, report_text_menu_label);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{SORT_LABEL}:&nbsp;");
    CHECK_ERROR(ctx);
    close_report_font(ctx, report_text_menu_label);
    CHECK_ERROR(ctx);
    open_report_font(ctx, report_text_menu_contents);
    CHECK_ERROR(ctx);
    add_two_to_cgi(ctx, "<select name=\"cgionly_sortmenu\"", navigating_select);
  } else {
    // View 2 and subview 1 give the field name "treevar_view_sortBy_2,1".
    std::string name = "<select name=\"treevar_view_sortBy_" + std::to_string(view_index) + "," +
                       std::to_string(subview_index) + "\"";
    add_text_to_cgi(ctx, name.c_str());
  }
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, ">\n");
  CHECK_ERROR(ctx);
  bool offered = false;
  for (const char* key : sort_menu_keys(ctx, part)) {
    write_sort_menu_option(ctx, descriptor, key, current_key);
    CHECK_ERROR(ctx);
    // Once one option has matched, the remaining labels need not be compared.
    if (!offered) {
      offered = current_key == key || current_key == sort_key_label(ctx, key);
      CHECK_ERROR(ctx);
    }
  }
  if (!descriptor && !offered) {
    // The editor keeps a stored key the type does not offer: saving the
    // form unchanged must not switch it to the first entry.
    sstring key = sort_key_named(ctx, current_key);
    CHECK_ERROR(ctx);
    // A key the program does not know is shown as its own stored text, which is why the output is
    // escaped.
    sstring label = key.empty() ? current_key : sort_key_label(ctx, key.c_str());
    CHECK_ERROR(ctx);
    add_three_to_cgi(ctx, "<option name=cgionly_sortmenuselection  selected> ", escape_html(label.view()).c_str(),
                     "\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</select>\n");
  CHECK_ERROR(ctx);
  if (descriptor) {
    close_report_font(ctx, report_text_menu_contents);
    CHECK_ERROR(ctx);
  }
}

void write_sort_menu_option(thread_struct* ctx, page_descriptor* descriptor, const char* key,
                            const sstring& current_key) {
  sstring label = sort_key_label(ctx, key);
  CHECK_ERROR(ctx);
  // Both forms must match: the editor's options have no value attribute, so a browser submits
  // their text, the label, instead of the key.
  bool selected = current_key == key || current_key == label;
  add_two_to_cgi(ctx, "<option name=cgionly_sortmenuselection ", selected ? " selected" : "");
  CHECK_ERROR(ctx);
  if (descriptor) {
    globals_struct* run = ctx->run_state;
    // For key "page_views" in view 3, subview 1 the words are "cgionly_changesort:page_views:3:1".
    // The subview number counts from 1, and apply_sort_change expects it so.
    sstring words = sstring("cgionly_changesort:") + key + ":" + std::to_string(run->current_view_number) + ":" +
                    std::to_string(run->subview_number);
    sstring target = same_page_target(ctx, descriptor, words);
    CHECK_ERROR(ctx);
    add_two_to_cgi(ctx, " value=", target.c_str());
    CHECK_ERROR(ctx);
  }
  add_three_to_cgi(ctx, "> ", label.c_str(), "\n");
  CHECK_ERROR(ctx);
}

void write_view_options_menu(thread_struct* ctx, subview& part, page_descriptor* descriptor) {
  open_report_font(ctx, report_text_menu_label);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{OPTIONS_LABEL}:\n");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_menu_label);
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_menu_contents);
  CHECK_ERROR(ctx);
  add_four_to_cgi(ctx, "<select name=", "cgionly_viewelement", navigating_select, ">\n");
  CHECK_ERROR(ctx);
  // Without extra words the target is the page as it stands, so picking the prompt changes
  // nothing.
  sstring target = same_page_target(ctx, descriptor, sstring());
  CHECK_ERROR(ctx);
  // The first entry stays selected, so its text is what the closed menu shows.
  add_three_to_cgi(ctx, "<option value=", target.c_str(), ">");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{OPTIONS_MENU_PROMPT}\n");
  CHECK_ERROR(ctx);
  // A copy: the list is the subview's own and the writers read the subview.
  std::vector<sstring> available = part.available_elements;
  for (const sstring& element : available) {
    write_view_element_menu_option(ctx, part, descriptor, element.c_str(), part.is_view_element_shown(element));
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</select>");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_menu_contents);
  CHECK_ERROR(ctx);
}

void write_view_element_menu_option(thread_struct* ctx, subview& part, page_descriptor* descriptor,
                                    const char* element, bool shown) {
  // The link does the opposite of the present state: a shown "SortMenu" gives
  // "cgionly_hideviewelement_SortMenu" and the text of {HIDE_PREFIX} followed by
  // {VIEW_ELEMENTS_SortMenu}.
  sstring words = sstring(shown ? "cgionly_hideviewelement_" : "cgionly_showviewelement_") + element;
  sstring target = same_page_target(ctx, descriptor, words);
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, "<option value=", target.c_str(), ">");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, shown ? "{HIDE_PREFIX}" : "{SHOW_PREFIX}");
  CHECK_ERROR(ctx);
  add_expanded_string(ctx, sstring("{VIEW_ELEMENTS_") + element + "}");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "\n");
  CHECK_ERROR(ctx);
}

void apply_view_element_visibility(thread_struct* ctx, bool show, const sstring& element) {
  globals_struct* run = ctx->run_state;
  subview* current = current_subview(ctx);
  CHECK_ERROR(ctx);
  // Resolved once, through the current subview; the result is then looked up in the subviews of
  // the other views as well.
  sstring resolved = current->resolve_view_element(element);
  std::vector<view*>& views = profile_views(ctx);
  bool changed = false;
  for (size_t index = 0; index < views.size(); ++index) {
    if (!ctx->config->show_hide_menus_affect_all_views && int32_t(index) != run->current_view_number) continue;
    for (auto& part : views[index]->subviews) {
      // Only names a subview offers are stored, so a request cannot add
      // arbitrary text to the profile.
      if (!part->is_view_element_available(resolved)) continue;
      part->set_view_element_shown(resolved, show);
      changed = true;
    }
  }
  // Without a change no profile is written.
  if (!changed) return;
  keep_view_choice(ctx);
  CHECK_ERROR(ctx);
}

void keep_view_choice(thread_struct* ctx) {
  save_temporary_profile(ctx);
  CHECK_ERROR(ctx);
  // The stored profile needs a name to be written to, so an administrator's change to an unnamed
  // one goes no further than the temporary profile.
  if (ctx->is_administrator && !ctx->config->config_name.empty()) {
    write_config_file(ctx, ctx->config->config_name);
    CHECK_ERROR(ctx);
  }
}
