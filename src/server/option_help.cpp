/*
 * Answers documentation requests: help on one option, a docs or FAQ page, the option table of a
 * category, all of these in one page, or a phrase search over them. show_topic loads the language
 * texts and picks the writer from the form of the topic, and one documentation_run travels through
 * the writers with what must happen once per request. A search runs the same walk as the topic
 * "docs-all" with searching set, so the writers collect result rows where they would otherwise
 * send pages. Errors travel in ctx and are checked after almost each step. A finished web page
 * also ends by raising no_error_exit_text, which makes the callers stop as they would on an error.
 */
#include "server/option_help.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "config/config_defaults.h"
#include "config/config_types.h"
#include "config/name_tables.h"
#include "config/post_config_copy.h"
#include "core/config_struct.h"
#include "core/docs.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/page_buffer.h"
#include "core/template_expander.h"
#include "core/temp_string.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"

namespace {

// One documentation request. A search writes no pages: every page is
// written into a scratch buffer and tested for the phrase instead.
struct documentation_run {
  // The all-documentation page wrote its frame; each later page gets a
  // title heading instead of a second one.
  bool frame_written = false;
  // Keeps derive_server_paths to one call per request, although the all-documentation page asks
  // for a frame for each of its sections.
  bool paths_derived = false;
  // Set only once the head of the results page is written. While it is set, the writers send no
  // HTTP header and no footer, and show_topic returns normally.
  bool searching = false;
  std::string phrase;  // lower case
  // Created only for a search. While an active_output guards it, this pointer holds the request's
  // own page instead, so reach the results through the run's page until the guard is gone.
  std::unique_ptr<page_buffer> results;
  // Counts the rows written, and at the end also decides between the found and the not-found line.
  int32_t matches = 0;
  bool results_header_written = false;
  // The built-in option table, for the "Default:" rows: the request's own
  // table holds the profile the query named, which a help page must not show.
  std::unique_ptr<config_struct> default_config;
  // Constructed with a pointer to default_config, and default_context with pointers to both.
  // Members are destroyed in reverse order, so keep this order of declaration: the context must go
  // first and the configuration last.
  std::unique_ptr<globals_struct> default_run;
  std::unique_ptr<thread_struct> default_context;
};

// Makes a buffer the run's active output for as long as it lives.
class active_output {
 public:
  // The two pointers trade places, so the previous page waits in the caller's buffer until the
  // destructor swaps them back. The buffer is held by reference: it must outlive this object and
  // must not be reset or read for its own text in between.
  active_output(thread_struct* ctx, std::unique_ptr<page_buffer>& buffer) : run_(ctx->run_state), buffer_(buffer) {
    std::swap(run_->page, buffer_);
  }
  // Runs on an early return too, so a writer that stops at an error still gives the run its former
  // page back.
  ~active_output() { std::swap(run_->page, buffer_); }
  // A copy would swap a second time when destroyed and undo the restoring of the page.
  active_output(const active_output&) = delete;
  active_output& operator=(const active_output&) = delete;

 private:
  globals_struct* run_;
  std::unique_ptr<page_buffer>& buffer_;
};

// Folds the letters A to Z only; other bytes, such as those of accented letters, stay as they are.
// Search phrase and page text both pass through here, so they compare on equal terms.
std::string lower_case(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Page and entry names from a request go into language names: anything
// beyond letters, digits and "_" could reach the expander as a reference.
bool is_plain_name(const sstring& name) {
  // A topic that is nothing but its prefix, such as "docs-", leaves an empty name and so ends as
  // an unknown topic.
  if (name.empty()) return false;
  for (char c : name.str()) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

// The topic comes from the request, so it is stored as literal text before the error is raised;
// braces or brackets in it are then not expanded as references.
void raise_unknown_topic(thread_struct* ctx, const sstring& topic) {
  set_literal_language_variable(ctx, "PARAM1", topic);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, "{ERROR_UNKNOWN_COMMAND}");
}

// Starts a page, or a section when a frame is already there. With header false the title is not
// used, and only the closing of the form and a new paragraph are written. The DOCS_ variables have
// to be set before the header template is expanded.
void write_docs_page_frame(thread_struct* ctx, documentation_run& docs, const sstring& title, bool header) {
  if (!docs.paths_derived) {
    derive_server_paths(ctx);
    CHECK_ERROR(ctx);
    docs.paths_derived = true;
  }
  if (header) {
    const sstring& topic = ctx->config->help_on;
    // "docs-faq" begins with "docs-" but belongs to the FAQ tab, so it has to be tested before the
    // general prefix. The tab follows the topic the request named, not the section being written;
    // for other topics DOCS_TAB is left as it was.
    if (topic.has_prefix("faq-") || topic == "docs-faq") {
      set_language_variable(ctx, "DOCS_TAB", "FAQ");
    } else if (topic.has_prefix("docs-")) {
      set_language_variable(ctx, "DOCS_TAB", "TOC");
    }
    CHECK_ERROR(ctx);
    set_language_variable(ctx, "DOCS_PAGE_LABEL", title);
    CHECK_ERROR(ctx);
    // Without links (the command line) the tabs are plain labels, not the
    // quoted names that stand for links in running text.
    set_language_variable(ctx, "DOCS_LINKS", ctx->run_state->cgi_mode && ctx->run_state->online ? "t" : "f");
    CHECK_ERROR(ctx);
    if (docs.frame_written) {
      add_text_to_cgi(ctx, "<hr>\n<h1>");
      CHECK_ERROR(ctx);
      add_expanded_string(ctx, title);
      CHECK_ERROR(ctx);
      add_text_to_cgi(ctx, "</h1>\n");
    } else {
      add_expanded_text(ctx, "{DOCS_HEADER_TEMPLATE}");
    }
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</form>\n<p>\n");
  CHECK_ERROR(ctx);
}

// Ends the response, so it may run only once and after the last text. A search does not come
// through here: it puts the footer into its results buffer and finishes the response itself.
void write_docs_footer(thread_struct* ctx) {
  add_expanded_text(ctx, "{DOCS_FOOTER_TEMPLATE}\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
  finish_response(ctx);
  CHECK_ERROR(ctx);
}

// A page whose text holds the phrase: one row of the results table.
void add_search_result(thread_struct* ctx, documentation_run& docs, const char* kind_row, const sstring& query,
                       const sstring& title) {
  // The guard covers the whole function, so the row goes to the results while the page that was
  // active before is left untouched.
  active_output results(ctx, docs.results);
  // The column headings wait for the first match, so a search that finds nothing shows just its
  // not-found line.
  if (!docs.results_header_written) {
    add_expanded_text(ctx, "<tr><th>{PAGE_TYPE}</th><td align=left><b>{PAGE_NAME}</b></td></tr>\n");
    CHECK_ERROR(ctx);
    docs.results_header_written = true;
  }
  ++docs.matches;
  // kind_row opens the table row and writes its first cell; the link cell below closes the row, so
  // a new kind of row must not close it itself.
  add_expanded_text(ctx, kind_row);
  CHECK_ERROR(ctx);
  // The query is a complete topic, such as "docs-toc", "cat-all" or an option's short name, in the
  // form show_topic takes apart when the link is followed.
  std::string link = "<td><a href=\"" + ctx->run_state->program_link_base.str() + "?ho+" + query.str() + "\">";
  add_text_to_cgi(ctx, link.c_str());
  CHECK_ERROR(ctx);
  add_expanded_string(ctx, title);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</a></td>\n</tr>\n");
  CHECK_ERROR(ctx);
}

// Expects docs.phrase to be in lower case already, as only the text is folded here. An empty
// phrase is found in every text.
bool page_holds_phrase(const documentation_run& docs, const char* text) {
  return lower_case(text).find(docs.phrase) != std::string::npos;
}

// Page texts are expanded once, by the getters: a second expansion would
// turn brackets the texts show literally into links.
void write_docs_entry(thread_struct* ctx, documentation_run& docs, const sstring& name, bool faq) {
  sstring title = faq ? get_faq_page_text(ctx, name, true) : get_docs_page_text(ctx, name, true);
  CHECK_ERROR(ctx);
  // In a search the title serves only as the link text of a result row, so no frame is written.
  if (!docs.searching) {
    write_docs_page_frame(ctx, docs, title, true);
    CHECK_ERROR(ctx);
  }
  sstring text = faq ? get_faq_page_text(ctx, name, false) : get_docs_page_text(ctx, name, false);
  CHECK_ERROR(ctx);
  if (!docs.searching) {
    add_string_to_cgi(ctx, text);
    CHECK_ERROR(ctx);
    return;
  }
  if (!page_holds_phrase(docs, text.c_str())) return;
  const char* row = faq ? "<tr><td align=center>{FAQ_ENTRY_LABEL}&nbsp;&nbsp;</td>\n"
                        : "<tr><td align=center>{DOCUMENTATION_PAGE}&nbsp;&nbsp;</td>\n";
  add_search_result(ctx, docs, row, sstring(faq ? "faq-" : "docs-") + name, title);
  CHECK_ERROR(ctx);
}

// The code is used as an index without a check, so it must be a valid category number.
const char* category_name(int32_t code) { return option_category_names[code]; }

// Joins the long name and the type descriptions of the option's values with spaces, as plain text;
// a caller that writes HTML has to escape the result.
sstring format_text(const config_command& option) {
  sstring text = option.long_name;
  for (const auto& value : option.values) text += " " + value->type_description();
  return text;
}

// The built-in option table, built once per request.
thread_struct* default_options(thread_struct* ctx, documentation_run& docs) {
  if (docs.default_context) return docs.default_context.get();
  docs.default_config = std::make_unique<config_struct>();
  docs.default_run = std::make_unique<globals_struct>(docs.default_config.get());
  docs.default_context = std::make_unique<thread_struct>(docs.default_run.get(), docs.default_config.get());
  thread_struct* scratch = docs.default_context.get();
  // The scratch context is marked as having its info directory and is given the request's language
  // table, so both are in place before the option table is built.
  scratch->run_state->info_directory_located = true;
  scratch->run_state->language_table = ctx->run_state->language_table;
  build_option_table(scratch);
  if (!has_error(scratch)) apply_default_config(scratch);
  // The failure is recorded in the scratch context, which the callers do not check. It is cleared
  // there and raised again on the request's context, where their CHECK_ERROR sees it.
  if (has_error(scratch)) {
    clear_error_state(scratch);
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  return scratch;
}

// Writes the defaults of an option into one table cell, one line for each saved entry with the
// same long name. The cell is opened by the first such entry, so an option without any gets no
// row; a secret option gets none either.
void write_default_rows(thread_struct* ctx, documentation_run& docs, const config_command& option) {
  if (is_secret_option(option)) return;
  thread_struct* defaults = default_options(ctx, docs);
  CHECK_ERROR(ctx);
  bool first = true;
  for (const auto& entry : defaults->config->option_table) {
    if (!entry->saved || std::string_view(entry->long_name) != option.long_name) continue;
    if (first) {
      add_text_to_cgi(ctx, "<tr><td bgcolor=\"#e0e0e0\" align=right><b>Default:</b></td><td>");
      CHECK_ERROR(ctx);
      first = false;
    }
    // The conversion runs in the scratch context, so an error in it has to be moved over to ctx by
    // hand.
    sstring text = entry->to_text(defaults, false);
    if (has_error(defaults)) {
      clear_error_state(defaults);
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    add_text_to_cgi(ctx, (escape_html(text.view()) + "<br>\n").c_str());
    CHECK_ERROR(ctx);
  }
  if (!first) {
    add_text_to_cgi(ctx, "</td></tr>\n");
    CHECK_ERROR(ctx);
  }
}

void write_option_page_body(thread_struct* ctx, documentation_run& docs, const config_command& option,
                            bool standalone) {
  bool searching = docs.searching;
  if (standalone && !searching) {
    send_html_header(ctx);
    CHECK_ERROR(ctx);
  }
  sstring label = option.label(ctx);
  CHECK_ERROR(ctx);
  sstring title = label;
  if (label.empty() && !searching) title = sstring(option.long_name) + " (" + option.short_name + ")";
  write_docs_page_frame(ctx, docs, title, true);
  CHECK_ERROR(ctx);
  // The texts below use nested references: with SHORTCUT set to "lfi", {OPTION_LABEL_{SHORTCUT}}
  // asks for the label entry of "lfi". These three variables must therefore be set again for each
  // option before anything is expanded.
  set_language_variable(ctx, "NAME", option.long_name);
  CHECK_ERROR(ctx);
  set_language_variable(ctx, "SHORTCUT", option.short_name);
  CHECK_ERROR(ctx);
  set_language_variable(ctx, "CATEGORY", category_name(option.category));
  CHECK_ERROR(ctx);

  // The tests run in turn and the last one that holds wins, so a category up to
  // last_global_category gets the preferences label whatever was chosen before. A category that
  // meets none of them keeps the general label.
  const char* tab = "{OPTION_TAB_LABEL}<p>\n";
  if (option.category == internal_category) tab = "{INTERNAL_OPTION_TAB_LABEL}<p>\n";
  if (option.category == commandline_category) tab = "{COMMAND_LINE_OPTION_TAB_LABEL}<p>\n";
  if (option.category == 6) tab = "{LOG_FORMAT_OPTION_TAB_LABEL}<p>\n";
  if (option.category <= last_global_category) tab = "{PREFS_OPTION_TAB_LABEL}<p>\n";
  add_expanded_text(ctx, "<font size=\"+2\"><b>\n{OPTION_LABEL_{SHORTCUT}}&nbsp;&nbsp;\n</b></font>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, tab);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx,
                    "<hr>\n<h3>{HELP_COMMAND_SHORT_DESCRIPTION}</h3><p>\n{OPTION_SHORT_DESCRIPTION_{SHORTCUT}}\n"
                    "<p><hr>\n<h3>{FULL_DESCRIPTION}</h3>\n");
  CHECK_ERROR(ctx);
  sstring description = option.long_description(ctx);
  CHECK_ERROR(ctx);
  add_expanded_string(ctx, description);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<p><hr>\n<h3>{ADVANCED_DETAILS}</h3>\n<table border=\"1\">\n");
  CHECK_ERROR(ctx);

  if (!label.empty()) {
    add_expanded_text(ctx,
                      "<tr><td bgcolor=\"#e0e0e0\" align=\"right\"><b>{HELP_COMMAND_LINE_NAME}:</b></td>"
                      "<td>{NAME}</td></tr>\n");
    CHECK_ERROR(ctx);
  }
  add_expanded_text(ctx,
                    "<tr><td bgcolor=\"#e0e0e0\" align=right><b>{HELP_COMMAND_LINE_SHORTCUT}:</b></td>"
                    "<td>{SHORTCUT}</td></tr>\n"
                    "<tr><td bgcolor=\"#e0e0e0\" align=right><b>{HELP_COMMAND_CATEGORY}:</b></td>"
                    "<td>{CATEGORY_NAME_{CATEGORY}}</td></tr>\n"
                    "<tr><td bgcolor=\"#e0e0e0\" align=right><b>{HELP_COMMAND_LINE_FORMAT}:</b></td><td>");
  CHECK_ERROR(ctx);
  // The type descriptions are plain text, so they are escaped, and they are added without
  // expansion so that they show as they are.
  add_text_to_cgi(ctx, (escape_html(format_text(option).view()) + "</td></tr>\n").c_str());
  CHECK_ERROR(ctx);
  bool secure = option_is_cgi_protected(option, sstring());
  add_text_to_cgi(ctx, secure ? "<tr><td bgcolor=\"#e0e0e0\" align=right><b>Secure:</b></td><td>yes</td></tr>\n"
                              : "<tr><td bgcolor=\"#e0e0e0\" align=right><b>Secure:</b></td><td>no</td></tr>\n");
  CHECK_ERROR(ctx);
  write_default_rows(ctx, docs, option);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</table>\n");
  CHECK_ERROR(ctx);
  // As a section of the all-documentation page an option needs no links to the tables, since these
  // follow further down on the same page.
  if (standalone) {
    add_expanded_string(ctx, sstring("<p><hr>See [cat-") + category_name(option.category) + "].<p>See [cat-all].");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "<p>");
  CHECK_ERROR(ctx);
  if (standalone && !searching) {
    write_docs_footer(ctx);
    CHECK_ERROR(ctx);
  }
}

void write_option_doc_page(thread_struct* ctx, documentation_run& docs, const config_command& option,
                           bool standalone) {
  // On the command line the all-documentation page therefore leaves out the option pages, while
  // the category tables are still written.
  if (!ctx->run_state->cgi_mode) return;
  if (!docs.searching) {
    write_option_page_body(ctx, docs, option, standalone);
    CHECK_ERROR(ctx);
    return;
  }
  auto page = std::make_unique<page_buffer>(ctx, 100);
  CHECK_ERROR(ctx);
  {
    // The guard must end with this block: only then does page hold the scratch text again and the
    // run its own output. The error check waits until after the block for the same reason, and the
    // result row is written from there.
    active_output scratch(ctx, page);
    write_option_page_body(ctx, docs, option, standalone);
  }
  CHECK_ERROR(ctx);
  if (!page_holds_phrase(docs, page->c_str())) return;
  sstring label = option.label(ctx);
  CHECK_ERROR(ctx);
  add_search_result(ctx, docs, "<tr><td align=center>{OPTION_LABEL}</td>\n", option.short_name, label);
  CHECK_ERROR(ctx);
}

void write_option_table_rows(thread_struct* ctx, int32_t code) {
  add_expanded_text(ctx,
                    "<table border=1>\n"
                    "<tr><td bgcolor=\"#e0e0e0\"><b>{COMMAND_LABEL}</b><br>{COMMAND_LINE_SHORTCUT}</td>\n"
                    "<td bgcolor=\"#e0e0e0\"><b>{COMMAND_DESCRIPTION}</b></td>\n"
                    "<td bgcolor=\"#e0e0e0\"><b>{COMMAND_LINE_USAGE}</b></td>\n</tr>\n");
  CHECK_ERROR(ctx);
  const std::string& base = ctx->run_state->program_link_base.str();
  std::set<std::string> listed;
  for (const auto& option : ctx->config->option_table) {
    // The category is compared first, so an option of another category does not use up a short
    // name. Within a category, options that share a short name get one row, that of the first in
    // the table.
    if (option->category != code || !listed.insert(option->short_name).second) continue;
    std::string link = "<a href=\"" + base + "?ho+" + option->short_name + "\">";
    add_text_to_cgi(ctx, ("<tr><td><b>" + link).c_str());
    CHECK_ERROR(ctx);
    sstring label = option->label(ctx);
    CHECK_ERROR(ctx);
    add_expanded_string(ctx, label);
    CHECK_ERROR(ctx);
    std::string names = "</a></b><br>";
    // Without a label the link opened above has no text to click, so the long name becomes a link
    // of its own.
    if (label.empty()) {
      names += link + option->long_name + "</a>";
    } else {
      names += option->long_name;
    }
    names += std::string(" (") + option->short_name + ")</td>\n<td valign=top>";
    add_text_to_cgi(ctx, names.c_str());
    CHECK_ERROR(ctx);
    sstring description = option->short_description(ctx);
    CHECK_ERROR(ctx);
    add_expanded_string(ctx, description);
    CHECK_ERROR(ctx);
    std::string usage = std::string("-") + option->short_name;
    for (const auto& value : option->values) usage += " " + value->type_description().str();
    add_text_to_cgi(ctx, ("</td>\n<td valign=top>" + escape_html(usage) + "</td>\n</tr>\n").c_str());
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</table>\n");
  CHECK_ERROR(ctx);
}

void write_category_option_table(thread_struct* ctx, documentation_run& docs, int32_t code) {
  if (!docs.searching) {
    write_option_table_rows(ctx, code);
    CHECK_ERROR(ctx);
    return;
  }
  // Only the result row needs this title, so it is worked out before the table goes to the scratch
  // buffer and takes no part in the phrase test.
  sstring title = expand_and_decode_sstring(ctx, sstring("{CATEGORY_NAME_") + category_name(code) + "}");
  CHECK_ERROR(ctx);
  auto page = std::make_unique<page_buffer>(ctx, 100);
  CHECK_ERROR(ctx);
  {
    active_output scratch(ctx, page);
    write_option_table_rows(ctx, code);
  }
  CHECK_ERROR(ctx);
  if (!page_holds_phrase(docs, page->c_str())) return;
  add_search_result(ctx, docs, "<tr><td align=center>{OPTION_CATEGORY}</td>",
                    sstring("cat-") + category_name(code), title);
  CHECK_ERROR(ctx);
}

void write_all_category_tables(thread_struct* ctx, documentation_run& docs) {
  // The loop stops short of obsolete_category, so obsolete options are left out of the tables.
  // Code 0 is not a category here; write_category_page uses it for "all".
  for (int32_t code = 1; code < obsolete_category; ++code) {
    if (!docs.searching) {
      add_expanded_string(ctx, sstring("<h2>{CATEGORY_NAME_") + category_name(code) + "}</h2>\n");
      CHECK_ERROR(ctx);
    }
    write_category_option_table(ctx, docs, code);
    CHECK_ERROR(ctx);
    reset_temp_strings(ctx);
  }
}

// Writes the docs pages, then the FAQ entries, the option pages and last the category tables.
// Search results come in the same order, since a search takes this path too.
void write_all_documentation(thread_struct* ctx, documentation_run& docs) {
  // The frame of the first page is the page's own; every later page is a
  // section of it.
  if (!docs.searching) {
    write_docs_page_frame(ctx, docs, "All Documentation", true);
    CHECK_ERROR(ctx);
  }
  // Set in a search as well: the option pages in the scratch buffers then begin with a plain
  // heading, and the words of the header template are not searched along with each of them.
  docs.frame_written = true;
  std::vector<sstring> pages;
  std::vector<sstring> entries;
  const language_table* table = ctx->run_state->language_table.get();
  if (!table) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // The names are collected before any page is written, so the walk over the table is over by the
  // time the writers set language variables.
  for (const auto& [name, text] : table->entries()) {
    std::string key = name.str();
    // The prefix is 16 characters long, so "DOCS_PAGE_TITLE_TOC" gives "toc", the name behind the
    // topic "docs-toc". For FAQ entries the prefix below has 10.
    if (key.starts_with("DOCS_PAGE_TITLE_")) pages.push_back(lower_case(key.substr(16)));
    if (key.starts_with("FAQ_TITLE_")) entries.push_back(lower_case(key.substr(10)));
  }
  for (const sstring& page : pages) {
    write_docs_entry(ctx, docs, page, false);
    CHECK_ERROR(ctx);
    reset_temp_strings(ctx);
  }
  for (const sstring& entry : entries) {
    write_docs_entry(ctx, docs, entry, true);
    CHECK_ERROR(ctx);
    reset_temp_strings(ctx);
  }
  std::set<std::string> written;
  for (const auto& option : ctx->config->option_table) {
    // Told apart by long name, unlike the table rows: two options that share a short name each get
    // a page here.
    if (option->category == obsolete_category || !written.insert(option->long_name).second) continue;
    write_option_doc_page(ctx, docs, *option, false);
    CHECK_ERROR(ctx);
    reset_temp_strings(ctx);
  }
  if (!docs.searching) {
    write_docs_page_frame(ctx, docs, "All Options", false);
    CHECK_ERROR(ctx);
  }
  write_all_category_tables(ctx, docs);
  CHECK_ERROR(ctx);
  if (!docs.searching) {
    add_text_to_cgi(ctx, "<p>\n");
    CHECK_ERROR(ctx);
    write_docs_footer(ctx);
    CHECK_ERROR(ctx);
  }
}

// page is the topic without its prefix; topic is the whole of it and serves only for the error
// message. The name is checked before the HTTP header goes out, so an unknown topic is raised
// before any of the page is sent.
void write_documentation_page(thread_struct* ctx, documentation_run& docs, const sstring& page, bool faq,
                              const sstring& topic) {
  if (!is_plain_name(page)) {
    raise_unknown_topic(ctx, topic);
    return;
  }
  // A link to an entry that is not there gets the error, not a page of the
  // names of its missing texts.
  bool everything = !faq && lower_case(page.str()) == "all";
  // "all" stands for the collection and has no contents entry to look up. It is recognised in any
  // letter case, and only for docs: "faq-all" is looked up like any other entry.
  if (!everything) {
    bool defined =
        language_variable_defined(ctx, sstring(faq ? "FAQ_TITLE_" : "DOCS_PAGE_CONTENTS_") + page);
    CHECK_ERROR(ctx);
    if (!defined) {
      raise_unknown_topic(ctx, topic);
      return;
    }
  }
  if (!docs.searching) {
    send_html_header(ctx);
    CHECK_ERROR(ctx);
  }
  reset_temp_strings(ctx);
  if (everything) {
    write_all_documentation(ctx, docs);
    CHECK_ERROR(ctx);
    return;
  }
  sstring title = faq ? get_faq_page_text(ctx, page, true) : get_docs_page_text(ctx, page, true);
  CHECK_ERROR(ctx);
  write_docs_page_frame(ctx, docs, title, true);
  CHECK_ERROR(ctx);
  sstring text = faq ? get_faq_page_text(ctx, page, false) : get_docs_page_text(ctx, page, false);
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, text);
  CHECK_ERROR(ctx);
  if (!docs.searching) {
    write_docs_footer(ctx);
    CHECK_ERROR(ctx);
  }
}

void write_category_page(thread_struct* ctx, documentation_run& docs, const sstring& name, const sstring& topic) {
  int32_t code = 0;
  // The bound includes obsolete_category, so that table can be asked for by name although "all"
  // leaves it out. For "cat-all" the name is "all", the loop does not run and code stays 0; an
  // unknown name also ends with 0 and is told apart by the test below.
  for (int32_t candidate = 1; candidate <= obsolete_category && name != "all"; ++candidate) {
    if (name == category_name(candidate)) {
      code = candidate;
      break;
    }
  }
  if (code == 0 && !(name == "all")) {
    raise_unknown_topic(ctx, topic);
    return;
  }
  if (!docs.searching) {
    send_html_header(ctx);
    CHECK_ERROR(ctx);
  }
  if (code == 0) {
    sstring title = get_language_text(ctx, "ALL_OPTIONS_LABEL");
    CHECK_ERROR(ctx);
    write_docs_page_frame(ctx, docs, title, true);
    CHECK_ERROR(ctx);
    write_all_category_tables(ctx, docs);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "<p><hr>[docs-toc]<p>");
  } else {
    write_docs_page_frame(ctx, docs, sstring("{CATEGORY_NAME_") + name + "}", true);
    CHECK_ERROR(ctx);
    write_category_option_table(ctx, docs, code);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "<p><hr>{SEE_ALL_CATEGORIES}<p>[docs-toc]<p>");
  }
  CHECK_ERROR(ctx);
  if (!docs.searching) {
    write_docs_footer(ctx);
    CHECK_ERROR(ctx);
  }
}

// The command-line form of the help: plain text, so the description is expanded and decoded before
// it is printed, and no HTML is written.
void print_option_help(thread_struct* ctx, const config_command& option) {
  sstring purpose = expand_and_decode_sstring(ctx, option.short_description(ctx));
  CHECK_ERROR(ctx);
  std::string text = std::string("Command:  ") + option.long_name + "\nShortcut: " + option.short_name +
                     "\nFormat:   " + format_text(option).str() + "\nPurpose:  " + purpose.str() + "\n";
  print_action_output(ctx, text);
}

void write_option_help(thread_struct* ctx, documentation_run& docs, const sstring& topic) {
  // A short name that two options share ("lfi") names the one declared
  // first, as it does in option text.
  const config_command* named = nullptr;
  for (const auto& option : ctx->config->option_table) {
    if (option->matches_name(topic.c_str())) {
      named = option.get();
      break;
    }
  }
  if (!named) {
    raise_unknown_topic(ctx, topic);
    return;
  }
  if (ctx->run_state->cgi_mode) {
    write_option_doc_page(ctx, docs, *named, true);
  } else {
    print_option_help(ctx, *named);
  }
  CHECK_ERROR(ctx);
  // Raised in both modes once the help is out, so the callers stop here; show_topic returns at
  // once after this call and leaves the error standing.
  RAISE_ERROR(ctx, no_error_exit_text);
}

// The language texts must be loaded before a writer looks up a name or a title. The writers get
// the name without its prefix, so "cat-all" is passed on as "all"; a topic of no known form is
// taken as an option name.
void show_topic(thread_struct* ctx, documentation_run& docs, const sstring& topic) {
  ensure_language_loaded(ctx);
  CHECK_ERROR(ctx);
  if (topic.includes("faq-")) {
    write_documentation_page(ctx, docs, topic.substr_from(4), true, topic);
  } else if (topic.includes("docs-")) {
    write_documentation_page(ctx, docs, topic.substr_from(5), false, topic);
  } else if (topic.includes("cat-")) {
    write_category_page(ctx, docs, topic.substr_from(4), topic);
  } else {
    write_option_help(ctx, docs, topic);
    return;
  }
  CHECK_ERROR(ctx);
  // A search must come back without this exit: its matches are still in the results buffer, and
  // write_docs_search_results would stop at its next check and never send them.
  if (ctx->run_state->cgi_mode && !docs.searching) RAISE_ERROR(ctx, no_error_exit_text);
}

}  // namespace

void write_option_help_page(thread_struct* ctx) {
  show_documentation(ctx, ctx->config->help_on);
  CHECK_ERROR(ctx);
}

// Each call starts with a fresh documentation_run, so the frame, the paths and the default table
// are made anew for it and freed when it returns.
void show_documentation(thread_struct* ctx, const sstring& topic) {
  documentation_run docs;
  show_topic(ctx, docs, topic);
  CHECK_ERROR(ctx);
}

// Builds the whole results page in a buffer: head and table start first, then a row per match as
// "docs-all" is walked, then the count and the footer. Only after that does it go to the request's
// own page.
void write_docs_search_results(thread_struct* ctx, const sstring& phrase) {
  documentation_run docs;
  docs.results = std::make_unique<page_buffer>(ctx, 100);
  CHECK_ERROR(ctx);
  // Only a phrase without markup is shown, and then escaped and protected
  // from expansion, so that it reads exactly as typed.
  bool markup = phrase.includes_char('<') || phrase.includes_char('&');
  {
    active_output results(ctx, docs.results);
    // frame_written is still false here, so the results page gets the full header template; this
    // call also derives the paths for the pages that follow.
    write_docs_page_frame(ctx, docs, "Search Results", true);
    CHECK_ERROR(ctx);
    if (markup) {
      add_expanded_text(ctx, "{SEARCH_RESULTS_ESCAPES}<p>\n");
    } else {
      set_literal_language_variable(ctx, "SEARCH_TEXT", escape_html(phrase.view()));
      CHECK_ERROR(ctx);
      add_expanded_text(ctx, "{SEARCH_RESULTS}<p>\n");
    }
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "<ul><p>\n<table border=\"0\">\n");
    CHECK_ERROR(ctx);
  }
  // Switched on only now, together with the phrase folded to lower case, which page_holds_phrase
  // relies on. It has to be set before show_topic, or the documentation itself would be sent.
  docs.searching = true;
  docs.phrase = lower_case(phrase.str());
  sstring all_topic = "docs-all";
  show_topic(ctx, docs, all_topic);
  CHECK_ERROR(ctx);
  {
    active_output results(ctx, docs.results);
    if (docs.matches != 0) {
      // The count must be set before the found line below is expanded.
      set_language_variable(ctx, "SEARCH_MATCHES", sstring(std::to_string(docs.matches)));
      CHECK_ERROR(ctx);
      // With markup the phrase is not repeated: the found line says the
      // count alone.
      add_expanded_text(ctx, markup ? "<tr><td colspan=2><br><b>{SEARCH_FOUND_ESCAPES}</b></td></tr>\n"
                                    : "<tr><td colspan=2><br><b>{SEARCH_FOUND}</b></td></tr>\n");
    } else {
      add_expanded_text(ctx, markup ? "<tr><td>{SEARCH_PHRASE_NOT_FOUND_ESCAPES}</td></tr>\n"
                                    : "<tr><td>{SEARCH_PHRASE_NOT_FOUND}</td></tr>\n");
    }
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</table>\n</ul><p>");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{DOCS_FOOTER_TEMPLATE}\n");
    CHECK_ERROR(ctx);
  }
  // The guard is gone by now, so the header and then the buffered results go to the request's
  // page. The response may be finished only after both.
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, docs.results->c_str());
  CHECK_ERROR(ctx);
  page_end_hook(0);
  finish_response(ctx);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, no_error_exit_text);
}
