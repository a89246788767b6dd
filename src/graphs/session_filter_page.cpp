/*
 * Answers a posted form that narrows the session reports, either by storing the chosen filter or
 * by drawing the page again. A request goes through handle_session_filter_request, which opens the
 * database, applies a posted choice and then returns for the report to follow, or computes the
 * sessions and writes the form. The filter travels as one string, "nofilters" or a word, a colon
 * and a value, such as "contains:/index.html". It lives in the config record, and the page writer
 * reads it back from there to preselect its inputs, so applying must come before drawing. Errors
 * stand in the thread's context, so each step is followed by a check that leaves the function.
 */
#include "graphs/session_filter_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "config/resident_configs.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/itemnums.h"
#include "database/load_database.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "graphs/session.h"
#include "logformat/database_field_info.h"
#include "logformat/date_normalize.h"
#include "net/cgi_output.h"
#include "report/edit_limits.h"
#include "report/report_page_hooks.h"

namespace {

// The values index filter_types and the per-request filter_state array, so a new kind needs its
// row in filter_types at the same position; filter_kind_count stays last because it sizes both.
enum filter_kind { filter_contains, filter_visitorid, filter_sessionid, filter_kind_count };

struct filter_type {
  // Serves three purposes: the radio button's value, the middle of the form field names, and the
  // prefix before the colon in the stored filter. Changing it breaks filters already saved in
  // profiles.
  const char* word;
  // Language text that is expanded when the page is written, unlike word, which goes out as it
  // stands.
  const char* label;
};

// In the order the page handles and shows them.
const filter_type filter_types[filter_kind_count] = {
    {"contains", "{SESSION_FILTERS_contains_LABEL}: "},
    {"visitorid", "{SESSION_FILTERS_visitorid_LABEL}: "},
    {"sessionid", "{SESSION_FILTERS_sessionid_LABEL}: "},
};

// What one request knows of a filter type beyond the form.
struct filter_state {
  // Set only when a typed value was looked up and not found; rejected then holds that text for the
  // message.
  bool invalid = false;
  sstring rejected;
  // Tells a length that the reader asked for from the default, as requested_menu_length holds 0
  // until one is read.
  bool menu_length_requested = false;
  int64_t requested_menu_length = 0;
};

// Builds names such as "cgionly_contains_field" and "cgionly_sessionid_menu"; the form writer
// spells out the same pattern by hand, so the two must change together.
sstring field_name(const char* word, const char* suffix) {
  return sstring(std::string("cgionly_") + word + suffix);
}

sstring form_value(thread_struct* ctx, const sstring& name) { return form_field_value(ctx, name.c_str()); }

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool has_prefix(const sstring& text, const std::string& prefix) { return text.str().rfind(prefix, 0) == 0; }

// A whole decimal number, or false: the hidden count comes back from the
// browser and may be anything.
bool parse_count(const sstring& text, int64_t& value) {
  if (text.empty()) return false;
  // strtoll reports overflow only through errno and leaves it alone on success, so an older value
  // must be cleared first. "250" passes, "12x" stops at the x and fails, and a number beyond 64
  // bits fails with ERANGE. A negative number does pass; write_filter_type raises it to 1.
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

// The sessions of the page's data whatever session filter stands: the
// menus and the checks offer every session, not only the chosen one. Null
// when the sessions pass the memory limit.
session_information* page_sessions(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // The filter is swapped out only while the sessions are computed and is put back before the
  // error check, so that a failed computation does not leave the reader's choice replaced by
  // "nofilters".
  sstring chosen = config->session_information_filters;
  config->session_information_filters = "nofilters";
  compute_session_information(ctx, config->filters_page_descriptor, false);
  config->session_information_filters = chosen;
  CHECK_ERROR_RETURN(ctx, nullptr);
  bool exceeded = check_session_memory_exceeded(ctx, false);
  CHECK_ERROR_RETURN(ctx, nullptr);
  if (exceeded) return nullptr;
  return current_session_information(ctx);
}

// Collects the choices of one menu, sorted without regard to case. Session IDs come from the
// session list; pages and visitor IDs come from the database field's items, kept only where the
// sessions mark them. After an error the list may be partial, so the caller checks the error
// before using it.
std::vector<sstring> menu_values(thread_struct* ctx, const session_information& sessions, int32_t kind) {
  std::vector<sstring> values;
  if (kind == filter_sessionid) {
    values.reserve(sessions.session_list.size());
    for (const std::unique_ptr<session>& one : sessions.session_list) {
      const char* id = one->session_id_text(ctx);
      CHECK_ERROR_RETURN(ctx, values);
      values.emplace_back(id);
    }
  } else {
    int32_t field = special_field(ctx, kind == filter_contains ? special_db_page : special_db_visitor_id);
    const std::vector<uint8_t>& marks =
        kind == filter_contains ? sessions.pages_in_sessions : sessions.visitors_in_sessions;
    if (field < 0) return values;
    uint32_t count = field_item_count(ctx, field);
    CHECK_ERROR_RETURN(ctx, values);
    // Item numbers start at 1 and index the marks directly. The marks may be shorter than the item
    // table, hence the second bound; an item past their end counts as unmarked.
    for (uint32_t item = 1; item <= count && item < marks.size(); ++item) {
      if (!marks[item]) continue;
      const char* text = item_text(ctx, field, item);
      CHECK_ERROR_RETURN(ctx, values);
      values.emplace_back(text);
    }
  }
  // Texts that differ only in case compare as equal, and the stable sort leaves them in the order
  // they were collected.
  std::stable_sort(values.begin(), values.end(), text_less_ignoring_case);
  return values;
}

// Whether a typed value names something in the data. Items are only looked
// up: a report request never adds to the item tables.
bool value_occurs(thread_struct* ctx, int32_t kind, const sstring& value, const session_information& sessions) {
  // Session IDs have no item table here, so they are compared one by one. Pages and visitor IDs
  // are looked up in their field's items, without a look at whether these sessions mark them.
  if (kind == filter_sessionid) {
    for (const std::unique_ptr<session>& one : sessions.session_list) {
      const char* id = one->session_id_text(ctx);
      CHECK_ERROR_RETURN(ctx, false);
      if (value == id) return true;
    }
    return false;
  }
  int32_t field = special_field(ctx, kind == filter_contains ? special_db_page : special_db_visitor_id);
  if (field < 0) return false;
  bool found = item_exists(ctx, field, value.c_str());
  CHECK_ERROR_RETURN(ctx, false);
  return found;
}

// The typed setter keeps the form's text one value: no quote or word of it
// can become an option statement.
void store_filter(thread_struct* ctx, const sstring& filter) {
  // The option is set before the live record is changed, so an error in the setter leaves the
  // record's filter as it was.
  set_option_string(ctx, "session_information_filters", 0, filter);
  CHECK_ERROR(ctx);
  ctx->config->session_information_filters = filter;
}

// Only shown_again lets the caller go on to write the page; the other two end the request without
// one. It is also what an error returns, where the caller's error check comes before any use of
// it.
enum class applied { shown_again, report_follows, memory_exceeded };

// Turns the posted radio button, text field and menu into one filter string and stores it. A typed
// value wins over the menu and is checked against the data, which costs a computation of the
// sessions; a menu choice does without that.
applied apply_posted_filter(thread_struct* ctx, filter_state (&states)[filter_kind_count]) {
  config_struct* config = ctx->config;
  sstring type = form_field_value(ctx, "cgionly_Type");
  sstring chosen = config->session_information_filters;
  bool valid = false;
  if (type == "nofilters") chosen = "nofilters";
  for (int32_t kind = 0; kind < filter_kind_count; ++kind) {
    const char* word = filter_types[kind].word;
    if (!(type == word)) continue;
    sstring typed = form_value(ctx, field_name(word, "_field"));
    // With the text field empty the menu's option text is the value, so a menu choice of "/a"
    // under "contains" is stored as "contains:/a".
    if (typed.empty()) {
      chosen = sstring(std::string(word) + ":") + form_value(ctx, field_name(word, "_menu"));
      valid = true;
      continue;
    }
    // Too many sessions to hold means that the value cannot be checked, so the function leaves
    // before store_filter and the old filter stays.
    session_information* sessions = page_sessions(ctx);
    CHECK_ERROR_RETURN(ctx, applied::shown_again);
    if (!sessions) return applied::memory_exceeded;
    bool found = value_occurs(ctx, kind, typed, *sessions);
    CHECK_ERROR_RETURN(ctx, applied::shown_again);
    chosen = sstring(std::string(word) + ":") + typed;
    if (found) {
      valid = true;
    } else {
      // The rejected value still goes into chosen and is stored below, so the page drawn again
      // keeps this type selected and shows the text for correction.
      states[kind].invalid = true;
      states[kind].rejected = typed;
    }
  }
  store_filter(ctx, chosen);
  CHECK_ERROR_RETURN(ctx, applied::shown_again);
  return valid ? applied::report_follows : applied::shown_again;
}

void read_menu_length_requests(thread_struct* ctx, filter_state (&states)[filter_kind_count]) {
  for (int32_t kind = 0; kind < filter_kind_count; ++kind) {
    const char* word = filter_types[kind].word;
    // A browser sends a submit button's name only when that button was pressed, so a nonempty
    // value marks the one menu to lengthen. The length is the count that the previous page put in
    // a hidden field; if it does not parse, the configured length applies.
    if (form_value(ctx, sstring(std::string("cgionly_show_all_") + word + "_items")).empty()) continue;
    int64_t length = 0;
    if (parse_count(form_value(ctx, sstring(std::string("cgionly_num_") + word + "_menu_items")), length)) {
      states[kind].menu_length_requested = true;
      states[kind].requested_menu_length = length;
    }
  }
}

// Carries a field of this request over to the next one, escaped because its value came from the
// browser.
void write_hidden_echo(std::string& text, thread_struct* ctx, const char* name) {
  text += std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" +
          escape_html(form_field_value(ctx, name).view()) + "\">\n";
}

// Writes the radio button, message, text field and menu of one type. The field names must match
// those that apply_posted_filter and read_menu_length_requests look for.
void write_filter_type(thread_struct* ctx, int32_t kind, const filter_state& state,
                       const session_information& sessions) {
  const char* word = filter_types[kind].word;
  const sstring& current = ctx->config->session_information_filters;
  std::string prefix = std::string(word) + ":";
  bool selected_type = has_prefix(current, prefix);

  add_text_to_cgi(ctx, (std::string("<input type=\"radio\" name=\"cgionly_Type\" value=\"") + word + "\"" +
                        (selected_type ? " checked" : "") + ">")
                           .c_str());
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, filter_types[kind].label);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<br><ul>");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_notes);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{SESSION_FILTERS_INSTRUCTIONS}\n");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_notes);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<br>");
  CHECK_ERROR(ctx);

  if (state.invalid) {
    // The rejected text is the reader's: escaped, and never expanded.
    set_literal_language_variable(ctx, "PARAM", html_escape(state.rejected.view()));
    CHECK_ERROR(ctx);
    open_report_font(ctx, report_text_instructions);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "<font color=%22#ff0000%22><b>{SESSION_FILTERS_INVALID_VALUE}</b></font><br>\n");
    CHECK_ERROR(ctx);
    close_report_font(ctx, report_text_instructions);
    CHECK_ERROR(ctx);
  }

  std::string text = std::string("<input type=\"text\" size=\"60\" name=\"cgionly_") + word + "_field\"";
  // Cuts the word and colon off the stored filter: "contains:" has nine characters, so
  // "contains:/a" fills the field with "/a". The text field shows the filter even when its menu
  // option was cut off by the length limit.
  if (selected_type) text += " value=\"" + escape_html(current.view().substr(prefix.size())) + "\"";
  text += "><br>\n";

  std::vector<sstring> values = menu_values(ctx, sessions, kind);
  CHECK_ERROR(ctx);
  int64_t count = int64_t(values.size());
  int64_t length = state.menu_length_requested ? state.requested_menu_length : ctx->config->max_filter_menu_length;
  // The inner maximum keeps the upper bound at 1 for an empty menu, as std::clamp needs a lower
  // bound no greater than the upper. With 250 values, a limit of 100 stays 100, a requested 900
  // becomes 250 and a negative one becomes 1.
  length = std::clamp<int64_t>(length, 1, std::max<int64_t>(count, 1));

  text += std::string("<select name=\"cgionly_") + word + "_menu\">\n";
  for (int64_t index = 0; index < count && index < length; ++index) {
    const sstring& value = values[size_t(index)];
    // The browser sends the option's text, unescaped again.
    text += std::string("<option") + (current == sstring(prefix) + value ? " selected" : "") + ">" +
            escape_html(value.view()) + "\n";
  }
  text += "</select><br>\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);

  // With 250 values and a length of 100 the note reports 150 omitted. The hidden field carries the
  // full 250, so pressing the button brings back a page whose length equals the count, and this
  // part is then left out.
  if (count > length) {
    set_language_variable(ctx, "PARAM1", sstring(std::to_string(count - length)));
    CHECK_ERROR(ctx);
    open_report_font(ctx, report_text_notes);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{SESSION_FILTERS_ITEMS_OMITTED}<br>");
    CHECK_ERROR(ctx);
    close_report_font(ctx, report_text_notes);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, (std::string("<input type=\"submit\" name=\"cgionly_show_all_") + word +
                            "_items\" value=\"{SESSION_FILTERS_SHOW_ALL_ITEMS}\"><br>")
                               .c_str());
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, (std::string("<input type=\"hidden\" name=\"cgionly_num_") + word +
                          "_menu_items\" value=\"" + std::to_string(count) + "\">")
                             .c_str());
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</ul>\n");
  CHECK_ERROR(ctx);
}

// The form is written in pieces, so an error midway leaves output already handed on; what can fail
// on the data, computing the sessions, is done by the caller beforehand.
void write_page(thread_struct* ctx, const filter_state (&states)[filter_kind_count],
                const session_information& sessions) {
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  const report_page_hooks& hooks = page_hooks();

  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx,
                  "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<title>{EDIT_SESSION_FILTER_TITLE}</title>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx,
                  "<style type=\"text/css\">\n<!--\na{text-decoration:none}\n//-->\n</style>\n</head>\n"
                  "<body bgcolor=\"#ffffff\">\n");
  CHECK_ERROR(ctx);
  if (!(config->configuration_mode == "view_statistics") && hooks.write_admin_title_bar) {
    hooks.write_admin_title_bar(ctx, "{EDIT_SESSION_FILTER_TITLE}");
    CHECK_ERROR(ctx);
  }

  std::string text = "<form action=\"" + escape_html(program_link_name(ctx).view()) + "\" method=\"POST\">\n";
  // Both hooks are optional: the page goes without a title bar or a token field when none is
  // registered.
  if (hooks.form_token_field) {
    sstring token = hooks.form_token_field(ctx);
    CHECK_ERROR(ctx);
    text += token.str();
  }
  text += "<input type=\"hidden\" name=\"rfcf\" value=\"" + escape_html(web_profile_name(run->temporary_profile_path).view()) + "\">\n";
  // These fields bring the next submission back to this page and to the same report view; without
  // the first one the dispatcher would not come here.
  for (const char* name : {"cgionly_editSessionFilters", "cgionly_editSessionFilters_viewNum",
                           "cgionly_editSessionFilters_subviewNum", "cgionly_editSessionFilters_dbfieldnum"}) {
    write_hidden_echo(text, ctx, name);
  }
  text +=
      "<center>\n<table border=\"0\" cellpadding=\"5\"><tr>\n"
      "<td bgcolor=\"#e0e0e0\" valign=\"top\" width=\"30%\">\n<center>\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_instructions);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{EDIT_SESSION_FILTER_INSTRUCTIONS}<p>\n");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_instructions);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<input type=\"submit\" name=\"cgionly_applyfilter\" value=\"{APPLY_FILTER_BUTTON}\"><p>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</center>\n</td><td valign=top>\n");
  CHECK_ERROR(ctx);

  bool none = config->session_information_filters == "nofilters";
  add_text_to_cgi(ctx, none ? "<input type=\"radio\" name=\"cgionly_Type\" value=\"nofilters\" checked>"
                            : "<input type=\"radio\" name=\"cgionly_Type\" value=\"nofilters\">");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{NO_FILTERS}<p>");
  CHECK_ERROR(ctx);
  for (int32_t kind = 0; kind < filter_kind_count; ++kind) {
    write_filter_type(ctx, kind, states[kind], sessions);
    CHECK_ERROR(ctx);
  }

  // The next request of this reader goes on from the temporary profile.
  set_option_string(ctx, "read_from_config_file", 0, run->temporary_profile_path);
  CHECK_ERROR(ctx);
  config->read_from_config_file = run->temporary_profile_path;
  // Saved only after the filter and the profile path are set, so that the write sees both.
  write_config_file(ctx, run->temporary_profile_path);
  CHECK_ERROR(ctx);

  add_text_to_cgi(ctx, "</td>\n</tr></table>\n</center>\n</form>\n</body>\n</html>\n");
  CHECK_ERROR(ctx);
}

}  // namespace

bool text_less_ignoring_case(const sstring& a, const sstring& b) {
  std::string_view left = a.view(), right = b.view();
  size_t common = std::min(left.size(), right.size());
  for (size_t i = 0; i < common; ++i) {
    // Only A-Z is folded, whatever the locale: 'B' (66) becomes 98. A byte from 0x80 up is
    // negative as a signed character, so 0xC3 counts as -61 and sorts before all ASCII letters.
    auto lower = [](char c) { return static_cast<signed char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    signed char x = lower(left[i]), y = lower(right[i]);
    if (x != y) return x < y;
  }
  return left.size() < right.size();
}

void handle_session_filter_request(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  bool opened_here = open_database_for_filter_page(ctx);
  CHECK_ERROR(ctx);
  // The report that follows loads the database again on its own.
  auto hand_over = [&] {
    // A database that was open before this request belongs to the caller and stays open with its
    // sessions.
    if (!opened_here) return;
    // The sessions are freed through the database object, so this must come before the database is
    // closed.
    free_session_information(run->database.get());
    close_database(run);
  };

  filter_state states[filter_kind_count];
  if (!form_field_value(ctx, "cgionly_applyfilter").empty()) {
    applied result = apply_posted_filter(ctx, states);
    CHECK_ERROR(ctx);
    if (result != applied::shown_again) {
      hand_over();
      return;
    }
  }
  // Reached for a plain display and after a rejected value alike, so the states may already hold
  // an invalid mark when the lengths are added.
  read_menu_length_requests(ctx, states);

  session_information* sessions = page_sessions(ctx);
  CHECK_ERROR(ctx);
  if (!sessions) {
    hand_over();
    return;
  }
  write_page(ctx, states, *sessions);
  CHECK_ERROR(ctx);
  page_end_hook(0);
  finish_response(ctx, false);
  CHECK_ERROR(ctx);
  // The finished page ends the run by raising this text as an error: the callers' error checks
  // then unwind, and no report follows the page.
  RAISE_ERROR(ctx, no_error_exit_text);
}
