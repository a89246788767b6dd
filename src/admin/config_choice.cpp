/*
 * Reads the profile files of "Configs" into a list and writes that list as a select box, as report
 * links or as a complete choice page. The exported writers load the list first, then pass it to
 * internal writers that sort it in place and filter it through is_visible, so the choice page can
 * use one loaded list twice. Loading runs the profiles through the run's own option table and
 * config structure, which is why the table is saved before and put back afterwards. Failures
 * travel as an error state in ctx that callers test after a call, and a finished page ends the
 * request through the same channel.
 */
#include "admin/config_choice.h"

#include <algorithm>
#include <string>

#include "admin/admin_page_parts.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "net/cgi_output.h"
#include "report/page_links.h"

namespace {

// A function-local static is built on first use, so hooks can be registered during start-up
// whatever the order in which other static objects are initialised.
profile_access_hooks& access_hooks() {
  static profile_access_hooks hooks;
  return hooks;
}

// A registered hook decides alone, even for the administrator. Without one, a run outside CGI mode
// sees the profile, and a web request sees it just when the user is the administrator.
bool may_see_profile(thread_struct* ctx, const sstring& name) {
  if (access_hooks().may_access_profile) return access_hooks().may_access_profile(ctx, name);
  return !ctx->run_state->cgi_mode || ctx->is_administrator;
}

// Files that live in "Configs" without being profiles, and editors' copies.
bool is_profile_file_name(const sstring& name) {
  // These names are compared whole, while the suffixes further down match at the end of a name:
  // "ccpasswd" is dropped but "ccpasswd2" stays, and "site~" or "site.in2" is dropped whatever
  // stands before the suffix.
  static const char* const others[] = {"debugcc",       "VarneltPrefs", "ccpasswd",  "VarneltPassword",
                                       "IPNumberCache", "ccsecurity",   "interview", "preconfig",
                                       "VarneltErrors", "Icon\r"};
  if (name.includes_char('^')) return false;
  for (const char* other : others) {
    if (name == other) return false;
  }
  for (const char* suffix : {"~", ".in2", ".IN2", "hidden"}) {
    if (name.has_suffix(suffix)) return false;
  }
  return true;
}

sstring configs_folder() { return info_directory_file("Configs"); }

// The word after "user" in the query "user" + word, or empty.
sstring user_menu_prefix(thread_struct* ctx) {
  // The query must have exactly three words with "user" as the second; a longer or shorter one
  // gives no prefix. Callers read the empty result as "no restriction", so a quoted empty third
  // word also leaves the list unrestricted.
  const std::vector<sstring>& words = ctx->run_state->words;
  if (!ctx->run_state->cgi_mode || words.size() != 3 || !(words[1] == "user")) return sstring();
  sstring prefix = words[2];
  prefix.strip_quotes();
  return prefix;
}

// The tests on the entry itself come before the rights check, so the hook is not called for a
// profile that is already ruled out. False is also the result when the hook raised an error;
// callers must therefore test the error state before they treat false as "hidden".
bool is_visible(thread_struct* ctx, const config_list_entry& entry, bool include_protected,
                const sstring& name_filter, bool skip_hidden, const sstring& prefix) {
  if (entry.require_password && !include_protected) return false;
  if (!name_filter.empty() && !(entry.name == name_filter)) return false;
  if (skip_hidden && entry.hide_in_user_menu) return false;
  if (!prefix.empty() && !entry.name.has_prefix_sstring(prefix)) return false;
  bool allowed = may_see_profile(ctx, entry.name);
  CHECK_ERROR_RETURN(ctx, false);
  return allowed;
}

sstring form_token_field_text(thread_struct* ctx) {
  return access_hooks().form_token_field ? access_hooks().form_token_field(ctx) : sstring();
}

// The expansion is read only when no error is set. On an error the result is empty, which looks
// like an empty label, so callers check the error state right after the call.
std::string expanded(thread_struct* ctx, const char* text) {
  const char* result = expand_and_decode_text(ctx, text);
  return has_error(ctx) ? std::string() : std::string(result);
}

}  // namespace

// The whole structure is replaced, not merged: a hook left null in the new set falls back to the
// behaviour without it, even if it was registered before.
void register_profile_access_hooks(const profile_access_hooks& hooks) { access_hooks() = hooks; }

std::vector<config_list_entry> load_config_list(thread_struct* ctx, bool names_only) {
  config_struct* config = ctx->config;
  std::vector<config_list_entry> list;
  // A path of fewer than two characters, such as an empty one or "/", counts as not set. Going on
  // would make and read "Configs" in the wrong place.
  if (info_directory().length() < 2) {
    RAISE_INTERNAL_ERROR(ctx);
    return list;
  }
  sstring folder = configs_folder();
  // Made before it is opened, so that a data directory without "Configs" can give an empty list
  // instead of the read error below.
  make_directory(ctx, folder, false, config->configuration_directory_permissions);
  std::unique_ptr<directory_listing> listing = directory_listing::open(folder);
  if (!listing) {
    set_literal_language_variable(ctx, "PARAM1", folder);
    RAISE_ERROR(ctx, "{ERROR_READ_DIR_CONTENTS}");
    return list;
  }
  std::vector<sstring> names;
  // The names are collected before a profile is read, because the names_only case needs no parsing
  // at all. Subdirectories are dropped here too.
  while (const char* name = listing->next(ctx, false)) {
    sstring entry(name);
    if (is_profile_file_name(entry) && !is_directory(folder + "/" + entry)) names.push_back(entry);
  }
  // In this mode both flags are false whatever the files say, and the REMOTE_USER restriction
  // below is not applied. Callers must not use such a list to decide about passwords or hiding.
  if (names_only) {
    for (const sstring& name : names) list.push_back({name, false, false});
    return list;
  }

  // These values are taken before the loop, because reading a profile rewrites the config
  // structure they come from; tested inside the loop, they could come from the profile read last.
  const sstring remote_user = ctx->run_state->remote_user;
  bool only_remote_user = config->show_only_remote_user_configurations;
  // An empty REMOTE_USER is nobody, also when no administrative user is set.
  bool remote_administrator = !remote_user.empty() && remote_user == config->administrative_remote_user;
  // A statement replaces its table entry, so this copy keeps the run's
  // values while every profile is read over them.
  auto run_options = config->option_table;
  for (const sstring& name : names) {
    // With the restriction on and the remote user "anna", "anna-shop" is read but "annabel" and
    // "anna" are not, since the hyphen belongs to the prefix. An empty remote user gets nothing;
    // without that test the prefix would be just "-".
    if (only_remote_user && !remote_administrator &&
        (remote_user.empty() || !name.has_prefix_sstring(remote_user + "-"))) {
      continue;
    }
    // Puts options back before the next file is read over them. Otherwise a profile that does not
    // mention them would show what the previous profile had set.
    execute_config_text(ctx, "rp f hium f ", "(internal config resetting to build menu)", source_internal);
    CHECK_ERROR_RETURN(ctx, list);
    // The exact file: a listed name is never decoded into another path.
    read_config_file_path(ctx, folder + "/" + name, source_profile_list);
    // Copied only after a successful read, since the flags pushed below come from the structure
    // and not from the option table.
    if (!has_error(ctx)) copy_options_to_config_struct(ctx);
    if (has_error(ctx)) {
      // One broken profile leaves the list, not the page.
      clear_error_state(ctx);
      continue;
    }
    list.push_back({name, config->require_password, config->hide_in_user_menu});
  }
  // The order matters: the saved table goes back first, then the profile name is emptied in it,
  // then the structure is filled from the result. Emptying the name before the restore would bring
  // the old name back.
  config->option_table = run_options;
  execute_config_text(ctx, "cn \"\"", "(internal reset config name)", source_internal);
  CHECK_ERROR_RETURN(ctx, list);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR_RETURN(ctx, list);
  return list;
}

// The order is that of the list passed in, so last_name is the last visible profile in folder
// order unless the caller sorted it. When nothing is visible, last_name keeps what it held before.
int32_t list_visible_configs(thread_struct* ctx, const std::vector<config_list_entry>& list, sstring& last_name,
                             bool include_protected, const sstring& name_filter, bool skip_hidden) {
  sstring prefix = user_menu_prefix(ctx);
  int32_t count = 0;
  for (const config_list_entry& entry : list) {
    bool visible = is_visible(ctx, entry, include_protected, name_filter, skip_hidden, prefix);
    CHECK_ERROR_RETURN(ctx, count);
    if (!visible) continue;
    ++count;
    last_name = entry.name;
  }
  return count;
}

namespace {

// The sort is stable, so names that differ only in case stay in the order in which the folder gave
// them.
void sort_by_name(std::vector<config_list_entry>& list) {
  std::stable_sort(list.begin(), list.end(), [](const config_list_entry& a, const config_list_entry& b) {
    return string_less_ignore_case(a.name, b.name);
  });
}

// Goes over the list twice with the same filter, first to count for the size attribute, then to
// write the rows, so both must keep the same arguments. The caller's list is left sorted. The text
// is added to the page in one piece at the end, so an error on the way leaves no half-written
// select.
void write_select_of(thread_struct* ctx, std::vector<config_list_entry>& list, const sstring& field_name,
                     const sstring& selected, const sstring& name_filter, bool with_all_and_pattern,
                     bool without_size, bool include_protected, bool with_blank, bool skip_hidden) {
  sstring last_name;
  int32_t count = list_visible_configs(ctx, list, last_name, include_protected, name_filter, skip_hidden);
  CHECK_ERROR(ctx);
  sort_by_name(list);

  std::string text = "<select ";
  // The height follows the number of visible profiles up to 20: 7 profiles give size=7, 35 give
  // size=20 and a scroll bar. The blank row and the two special rows are not part of the count.
  if (!without_size) text += "size=" + std::to_string(std::min<int32_t>(count, 20)) + " ";
  text += "name=" + escape_html(field_name.view()) + "\n onDblClick=\"document.configsform.submit();\">";
  if (with_blank) text += "  <option selected>\n";
  if (with_all_and_pattern) {
    std::string all = expanded(ctx, "{ALL_CONFIGURATIONS}");
    CHECK_ERROR(ctx);
    std::string some = expanded(ctx, "{SOME_CONFIGURATIONS}");
    CHECK_ERROR(ctx);
    // The first row is preselected when the value equals the label as expanded, so the match
    // depends on the language in use. The second is preselected by a prefix, so "pattern:shop"
    // chooses it whatever follows the colon. Both comparisons use the unescaped text.
    text += std::string("  <option") + (selected == all.c_str() ? " selected" : "") + ">" + escape_html(all) + "\n";
    text += std::string("  <option") + (selected.has_prefix("pattern:") ? " selected" : "") + ">" +
            escape_html(some) + "\n";
  }
  sstring prefix = user_menu_prefix(ctx);
  for (const config_list_entry& entry : list) {
    bool visible = is_visible(ctx, entry, include_protected, name_filter, skip_hidden, prefix);
    CHECK_ERROR(ctx);
    if (!visible) continue;
    // The option has no value attribute, so the browser submits its text, which is the profile
    // name itself.
    text += std::string("  <option") + (entry.name == selected ? " selected" : "") + ">" +
            escape_html(entry.name.view()) + "\n";
  }
  text += "</select>";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

// The links are collected before anything is written, because the heading may appear only when at
// least one profile is visible. Like the select writer it leaves the caller's list sorted.
void write_report_links_of(thread_struct* ctx, std::vector<config_list_entry>& list, bool include_protected,
                           bool skip_hidden) {
  sort_by_name(list);
  sstring prefix = user_menu_prefix(ctx);
  std::string links;
  for (const config_list_entry& entry : list) {
    bool visible = is_visible(ctx, entry, include_protected, sstring(), skip_hidden, prefix);
    CHECK_ERROR(ctx);
    if (!visible) continue;
    // Two layers of encoding: the name is first encoded for the query, then the finished address
    // is escaped for the HTML attribute. The visible text needs the second alone.
    sstring target = program_link_name(ctx) + "?view+" + encode_url_text(entry.name, true);
    links += "<a href=\"" + escape_html(target.view()) + "\">" + escape_html(entry.name.view()) + "</a><br>\n";
  }
  if (links.empty()) return;
  std::string label = expanded(ctx, "{VIEW_STATISTICS_FOR_BUTTON}");
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, ("<p><center><b>" + escape_html(label) + "</b><br>\n").c_str(), links.c_str(),
                   "</center>\n");
  CHECK_ERROR(ctx);
}

}  // namespace

// Loads the list anew on each call, which means reading the profile files. Code that needs the
// select and the links on one page should load once and use the internal writers, as the choice
// page does.
void write_config_select(thread_struct* ctx, const sstring& field_name, const sstring& selected,
                         const sstring& name_filter, bool with_all_and_pattern, bool without_size,
                         bool include_protected, bool with_blank, bool skip_hidden) {
  std::vector<config_list_entry> list = load_config_list(ctx, false);
  CHECK_ERROR(ctx);
  write_select_of(ctx, list, field_name, selected, name_filter, with_all_and_pattern, without_size,
                  include_protected, with_blank, skip_hidden);
  CHECK_ERROR(ctx);
}

void write_profile_report_links(thread_struct* ctx, bool include_protected, bool skip_hidden) {
  std::vector<config_list_entry> list = load_config_list(ctx, false);
  CHECK_ERROR(ctx);
  write_report_links_of(ctx, list, include_protected, skip_hidden);
  CHECK_ERROR(ctx);
}

void write_config_choice_page(thread_struct* ctx, const char* button_name, const char* label,
                              const char* button_text, bool viewer) {
  // For someone who is not the administrator the hook writes the login page and raises the end of
  // the request, so the check after it must return before more is written.
  if (!viewer && access_hooks().require_authentication) {
    access_hooks().require_authentication(ctx);
    CHECK_ERROR(ctx);
  }
  // Labels, link and list are prepared before the header goes out, so an error in one of them is
  // raised while the response is still empty.
  std::string title = expanded(ctx, label);
  CHECK_ERROR(ctx);
  std::string button = escape_html(expanded(ctx, button_text));
  CHECK_ERROR(ctx);
  std::string link = escape_html(program_link_name(ctx).view());
  std::vector<config_list_entry> list = load_config_list(ctx, false);
  CHECK_ERROR(ctx);
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx,
                   "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n<title>",
                   escape_html(title).c_str(), "</title>\n</head>\n<body bgcolor=\"#ffffff\">\n");
  CHECK_ERROR(ctx);
  write_admin_title_bar(ctx, sstring(label));
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, "<form name=\"configsform\" action=\"", link.c_str(), "\" method=\"POST\">\n");
  CHECK_ERROR(ctx);
  if (!viewer) {
    add_string_to_cgi(ctx, form_token_field_text(ctx));
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "<br><table border=\"0\" align=\"center\"><tr><td align=\"center\">\n");
  CHECK_ERROR(ctx);
  // The choice is sent as "rfcf". Protected profiles are included, as picking one is not yet
  // opening it; those hidden in the user menu are left out for a viewer but kept for the
  // administrator.
  write_select_of(ctx, list, "rfcf", sstring(), sstring(), false, false, true, false, viewer);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td>\n");
  CHECK_ERROR(ctx);
  std::string name(button_name);
  if (name == "cgionly_renameconfig") {
    add_expanded_text(ctx,
                      "<td>\n&nbsp;>&nbsp;&nbsp;{RENAME_CONFIG_NEW_NAME_LABEL}\n"
                      "<input type=\"text\" name=\"cgionly_renameconfigto\" value=\"\">\n</td>\n");
    CHECK_ERROR(ctx);
  }
  // The button's name and value are repeated in a hidden field, because a double click in the list
  // submits the form by script, and a browser then sends no submit button. Without the hidden
  // field the action would be missing from that request.
  std::string cell = "<td valign=\"center\">\n&nbsp;&nbsp;<input type=\"submit\" name=\"" + name + "\" value=\"" +
                     button + "\">" + "<input type=\"hidden\" name=\"" + name + "\" value=\"" + button +
                     "\">" + "</td></tr></table>\n";
  add_text_to_cgi(ctx, cell.c_str());
  CHECK_ERROR(ctx);
  if (name == "cgionly_viewstats") {
    write_report_links_of(ctx, list, true, viewer);
    CHECK_ERROR(ctx);
  }
  // The administrator gets the way back to the menu; another logged-in user gets a logout link
  // instead. A user with no name, or "default_viewer", gets neither.
  if (ctx->is_administrator) {
    add_expanded_text(ctx,
                      "<hr>\n<table align=\"center\" border=\"0\">\n<tr>\n"
                      "<td><input type=\"submit\" name=\"cgionly_adminmenu\" value=\"{BACK_TO_ADMIN_MENU_BUTTON}\">"
                      "</td>\n</tr>\n</table>\n");
    CHECK_ERROR(ctx);
  } else if (!ctx->user_name.empty() && !(ctx->user_name == "default_viewer")) {
    add_three_to_cgi(ctx, "<p><center><a href=\"", link.c_str(), "?logout\"");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, ">{LOGOUT_BUTTON}</a></center>");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</body></html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
  finish_response(ctx, false);
  CHECK_ERROR(ctx);
  // The end of a finished page is raised like an error so that the callers' checks unwind to the
  // top and nothing more is written after it.
  RAISE_ERROR(ctx, no_error_exit_text);
}
