/*
 * Turns the variables of a web form into actions on profiles, databases and pages.
 * dispatch_form_submission tests the form for tasks in a fixed order, and halfway through hands
 * each variable to apply_form_variable, which notes a request in the run state, gathers option
 * text or ignores the name. The gathered text is then run as options, and copy_options carries the
 * options into the config struct that later steps read. Pages and checks from higher layers are
 * reached through two sets of registered hooks, so these must be registered before a form needs
 * them. Steps that write stored files or stop the server pass require_administrator first. An
 * error, or the quiet exit raised as one, ends the dispatch at the next CHECK_ERROR.
 */
#include "admin/handle_cgi_form_submission.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/config_choice.h"
#include "admin/config_menu.h"
#include "admin/config_page.h"
#include "admin/delete_pages.h"
#include "admin/interview.h"
#include "admin/option_rows.h"
#include "admin/preferences.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/profile_databases.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/load_database.h"
#include "net/cgi_output.h"
#include "report/page_links.h"
#include "report/report_data_available.h"

namespace {

// The set lives in a function static, so it exists from the first call on, even when another file
// registers during its own static initialization. A hook that is not registered raises an internal
// error where a step depends on it; record_last_operation and canonicalize_configuration_mode are
// optional and are skipped instead.
form_submission_hooks& hooks() {
  static form_submission_hooks registered;
  return registered;
}

// Kept apart from the other hooks because the tree editors are optional as a whole:
// apply_tree_editors does nothing while its main hook is unset.
tree_editor_hooks& editor_hooks() {
  static tree_editor_hooks registered;
  return registered;
}

// create_profile_from_interview accepts a name of exactly 220 characters and refuses one of 221.
// The same constant fills the number in the error text, so the message follows a change made here.
constexpr size_t longest_profile_name = 220;

// A variable is present when its value is not empty.
bool present(thread_struct* ctx, const char* name) { return !form_field_value(ctx, name).empty(); }
bool equals(thread_struct* ctx, const char* name, const char* text) { return form_field_value(ctx, name) == text; }

// Runs a statement written in this code and marks it source_internal, unlike the form's own text,
// which dispatch_form_submission runs as source_form. Text from a request should not be spliced in
// here; such values go through set_option_string.
void execute_internal(thread_struct* ctx, const char* text, const char* description) {
  execute_config_text_c(ctx, text, description, source_internal);
  CHECK_ERROR(ctx);
}

// Option text and set_option_string change the options, not ctx->config. Code that reads the
// struct after such a change needs this copy first, which is why statements here are so often
// followed by it.
void copy_options(thread_struct* ctx) {
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
}


// Before any change to stored files or the server: the administrator, and
// on the web a form that carries the anti-forgery token of that login, so
// that another site's page cannot post it with the login's cookies.
void require_administrator(thread_struct* ctx) {
  // Outside web mode there is no login and no form token, so the check passes at once.
  if (!ctx->run_state->cgi_mode) return;
  // A missing hook must refuse the request. Skipping the check instead would let every change
  // through without a login.
  if (!hooks().require_authentication) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // The login comes first because the token is compared with the one that belongs to it.
  hooks().require_authentication(ctx);
  CHECK_ERROR(ctx);
  if (!form_token_matches(ctx)) {
    RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN_MISSING}");
    return;
  }
}

// Raises an internal error when no menu writer is registered, so that a finished task does not end
// in an empty page without a reason.
void write_main_menu(thread_struct* ctx) {
  if (!hooks().write_main_menu) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  hooks().write_main_menu(ctx, false);
  CHECK_ERROR(ctx);
}

// Delete and rename take a profile of "Configs" by its file name only.
void check_plain_profile_name(thread_struct* ctx, const sstring& name) {
  // The general check for names from the web runs first; the stricter rules below are added to it,
  // not put in its place.
  check_cgi_config_name(ctx, name);
  CHECK_ERROR(ctx);
  std::string_view text = name.view();
  // The name is joined to "Configs/" and "Databases/" as it stands, so it must stay one plain path
  // component. "../other" is refused for its slash, ".." by the direct comparison, and an empty
  // name because it would stand for the folder itself.
  if (text.empty() || text == "." || text == ".." || text.find_first_of("/\\:%") != std::string_view::npos) {
    RAISE_ERROR(ctx, "{ERROR_DIR_DIVIDER_IN_CGI}");
    return;
  }
}

// Does no checking of its own: callers pass the name through check_plain_profile_name before they
// come here.
sstring profile_file_path(const sstring& name) { return info_directory_file("Configs/" + name.str()); }

// Tests for the file before reading it, so that a missing profile is reported with both its name
// and its path. On success the profile's options are loaded, which rename_profile relies on when
// it asks where the database is.
void read_profile_file(thread_struct* ctx, const sstring& name) {
  sstring path = profile_file_path(name);
  if (!file_exists(path)) {
    set_literal_language_variable(ctx, "PARAM1", name);
    set_literal_language_variable(ctx, "PARAM2", path);
    RAISE_ERROR(ctx, "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}");
    return;
  }
  read_config_file_path(ctx, path, source_profile);
  CHECK_ERROR(ctx);
}

// Works in up to three requests. Without a name it writes the choice page; a posted choice is
// checked and answered with a redirect; a request by any other method opens the first page of the
// deletion interview. Nothing is deleted in this function itself.
void delete_profile(thread_struct* ctx) {
  sstring name = form_field_value(ctx, "rfcf");
  if (name.empty()) {
    write_config_choice_page(ctx, "cgionly_deleteconfig", "{SELECT_CONFIG_TO_DELETE}:", "{DELETE_BUTTON}", false);
    CHECK_ERROR(ctx);
    return;
  }
  require_administrator(ctx);
  CHECK_ERROR(ctx);
  check_plain_profile_name(ctx, name);
  CHECK_ERROR(ctx);
  // A choice is no confirmation: the profile and its database go only from
  // the question that asks for the administrator password again. The
  // browser asks for the question by a plain request, so that Back after
  // the deletion finds the profile gone instead of sending this form again.
  if (ctx->run_state->request_method == "POST") {
    send_redirect(ctx, program_link_name(ctx) + "?deleteconfig+" + encode_url_text(name, true));
    CHECK_ERROR(ctx);
    // The quiet exit travels as an error, so that each CHECK_ERROR on the way up returns and no
    // later step adds output to the redirect that has already been sent.
    RAISE_ERROR(ctx, no_error_exit_text);
    return;
  }
  // The interview gets the profile's name in the form variable "iso", the same way
  // show_profile_deletion passes it.
  ctx->run_state->form_variables["iso"] = name;
  ctx->config->interview = "deleteconfig";
  ctx->config->interview_page = "start";
  handle_interview_request(ctx);
  CHECK_ERROR(ctx);
}

// Renames by loading the old profile, writing it under the new name and only then removing the old
// file and moving the database. Keep this order: if the write fails, CHECK_ERROR returns while the
// old file and its database are still in place. Without an old name the choice page is written
// instead.
void rename_profile(thread_struct* ctx) {
  sstring old_name = form_field_value(ctx, "rfcf");
  if (old_name.empty()) {
    write_config_choice_page(ctx, "cgionly_renameconfig", "{SELECT_CONFIG_TO_RENAME}:", "{RENAME_BUTTON}", false);
    CHECK_ERROR(ctx);
    return;
  }
  require_administrator(ctx);
  CHECK_ERROR(ctx);
  sstring new_name = form_field_value(ctx, "cgionly_renameconfigto");
  check_plain_profile_name(ctx, old_name);
  CHECK_ERROR(ctx);
  check_plain_profile_name(ctx, new_name);
  CHECK_ERROR(ctx);
  read_profile_file(ctx, old_name);
  CHECK_ERROR(ctx);
  // Only a database at the default place moves, the one the profile names
  // (its file's name where it names none); one kept elsewhere stays.
  sstring old_database;
  // Asked after the profile has been read, since the answer is the profile's own option. When a
  // directory is set, old_database stays empty, and that later stops the move.
  if (get_option_string(ctx, "database_directory", 0).empty()) {
    sstring database_name = get_option_string(ctx, "config_name", 0);
    if (database_name.empty()) database_name = old_name;
    old_database = info_directory_file("Databases/" + database_name.str());
  }
  // For example, when "a" names no database and becomes "b", old_database ends in "Databases/a"
  // and new_database in "Databases/b".
  const sstring new_database = info_directory_file("Databases/" + new_name.str());
  // Listed before the new file is written, so both ownership questions below are answered from the
  // profiles as they stood before the rename.
  const std::vector<profile_database_folder> profiles = profile_database_folders();
  // The new name must not lead the profile to another profile's database.
  if (!(new_name == old_name)) {
    sstring owner = database_folder_owner(profiles, new_database, old_name);
    if (!owner.empty()) {
      set_error_parameters(ctx, {old_name, new_name, owner});
      RAISE_ERROR(ctx, "{ERROR_RENAME_CONFIG_DATABASE_TAKEN}");
      return;
    }
  }
  // The name is put in the struct and in the options, so that the two agree when the profile is
  // written.
  ctx->config->config_name = new_name;
  set_option_string(ctx, "config_name", 0, new_name);
  CHECK_ERROR(ctx);
  write_config_file(ctx, new_name);
  CHECK_ERROR(ctx);
  // The same name again would remove the file just written.
  if (!(new_name == old_name)) {
    delete_file(ctx, profile_file_path(old_name), false);
    // A database that another profile names too stays where that one has it.
    if (!old_database.empty() && file_exists(old_database) &&
        database_folder_owner(profiles, old_database, old_name, false).empty()) {
      rename_path(old_database, new_database);
    }
  }
  write_main_menu(ctx);
  CHECK_ERROR(ctx);
}

// The page is complete before the markers stop the server.
void kill_server(thread_struct* ctx) {
  // Checked before the page header goes out, because a refusal has to be able to write its own
  // page.
  require_administrator(ctx);
  CHECK_ERROR(ctx);
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx,
                  "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
                  "<HTML><HEAD><TITLE>Server killed</TITLE></HEAD>\n"
                  "<BODY BGCOLOR=\"#ffffff\">\n"
                  "<br><br><br><br><center><b>The Varnelt process has been terminated.</b></center></body>\n"
                  "</html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
  finish_response(ctx, false);
  CHECK_ERROR(ctx);
  // "Killed" is written before "DieServer". If the first marker cannot be written, the function
  // returns and the second is not written.
  write_ipc_file(ctx, "Killed", "Killed", false, false);
  CHECK_ERROR(ctx);
  write_ipc_file(ctx, "DieServer", "Die", false, false);
  CHECK_ERROR(ctx);
}

// Steps 13 and 16: a single profile the user may see is taken without
// asking; otherwise the choice page asks.
void choose_profile(thread_struct* ctx, bool view) {
  // A form that names a profile had it read during the walk over the variables, in the "rfcf"
  // branch of apply_form_variable. Only a profile picked here still has to be read.
  if (!present(ctx, "rfcf")) {
    std::vector<config_list_entry> list = load_config_list(ctx, false);
    CHECK_ERROR(ctx);
    sstring last_name;
    int32_t visible = list_visible_configs(ctx, list, last_name, true, sstring(), false);
    CHECK_ERROR(ctx);
    if (visible == 1) {
      // Storing the name in the form variables makes the second test for "rfcf" below succeed.
      // With no visible profile, or with two or more, the variable stays empty and the choice page
      // is written.
      ctx->run_state->form_variables["rfcf"] = last_name;
      read_web_config_file(ctx, last_name, source_profile);
      CHECK_ERROR(ctx);
    }
  }
  if (!present(ctx, "rfcf")) {
    if (view) {
      write_config_choice_page(ctx, "cgionly_viewstats", "{SELECT_CONFIG_TO_VIEW}:", "{VIEW_BUTTON}",
                               !ctx->is_administrator);
    } else {
      write_config_choice_page(ctx, "cgionly_openconfig", "{SELECT_CONFIG_TO_OPEN}:", "{OPEN_BUTTON}", false);
    }
    CHECK_ERROR(ctx);
    return;
  }
  if (view) {
    execute_internal(ctx, "i \"\" ip \"\" cm vs ", "(internal config handling viewstats)");
  } else {
    execute_internal(ctx, "i configpage ip configpage", "(internal config handling Open)");
  }
  CHECK_ERROR(ctx);
  copy_options(ctx);
  CHECK_ERROR(ctx);
}

// Differs from save_changes in that the profile's name is kept as the one to read from, and that
// no page is set again afterwards.
void write_profile(thread_struct* ctx) {
  require_administrator(ctx);
  CHECK_ERROR(ctx);
  // Taken before the statement runs and put back into the options after it, so that the copy into
  // the struct and the file written both use this name.
  sstring name = ctx->config->config_name;
  execute_internal(ctx, "i \"\" ip \"\" wtcf \"\"", "(internal config before writing config file)");
  CHECK_ERROR(ctx);
  // The name is data: it is set, not spliced into option text.
  set_option_string(ctx, "config_name", 0, name);
  CHECK_ERROR(ctx);
  set_option_string(ctx, "read_from_config_file", 0, name);
  CHECK_ERROR(ctx);
  copy_options(ctx);
  CHECK_ERROR(ctx);
  write_config_file(ctx, name);
  CHECK_ERROR(ctx);
}

// Saves either the preferences, to the default configuration, or the current profile. In both
// cases the interview page is cleared before the file is written, so that the file does not record
// the page being shown, and set again afterwards so that the user stays on it.
void save_changes(thread_struct* ctx) {
  require_administrator(ctx);
  CHECK_ERROR(ctx);
  // Needed before the test below: the form's text has changed only the options so far, and the
  // test reads the struct.
  copy_options(ctx);
  CHECK_ERROR(ctx);
  if (ctx->config->interview == "preferences") {
    execute_internal(ctx, "i \"\" ip \"\"", "(internal config before writing preferences)");
    CHECK_ERROR(ctx);
    save_preferences(ctx, default_config_path(), false);
    CHECK_ERROR(ctx);
    execute_internal(ctx, "i preferences ip preferences", "(internal setting preferences)");
    CHECK_ERROR(ctx);
    return;
  }
  execute_internal(ctx, "i \"\" ip \"\" rfcf \"\" wtcf \"\"", "(internal config before writing config file)");
  CHECK_ERROR(ctx);
  copy_options(ctx);
  CHECK_ERROR(ctx);
  write_config_file(ctx, ctx->config->config_name);
  CHECK_ERROR(ctx);
  execute_internal(ctx, "i configpage ip configpage", "(internal setting configpage)");
  CHECK_ERROR(ctx);
}

// The configuration menu's database actions, each a fixed statement.
struct menu_statement {
  // The value of "cgionly_configmenuoption" that selects the entry. It is compared whole, and only
  // the fixed statement beside it is run, so the form's value never becomes option text.
  const char* option;
  const char* statement;
  const char* description;
};
const menu_statement database_menu_statements[] = {
    {"updatedb", "i \"\" ip \"\" cm updatedatabase", "(internal handling rebuilddb)"},
    {"expiredatabase", "i \"\" ip \"\" cm expire_database", "(internal handling expire)"},
    {"convertdatabase", "i \"\" ip \"\" cm convert_61_database", "(internal handling expire)"},
    {"generatehtml", "i \"\" ip \"\" cm generate_html_files", "(internal handling generate html)"},
    {"sendviewbyemail", "i \"\" ip \"\" cm send_view_by_email", "(internal handling send view by email)"},
};

// The first variable whose name begins "browsefo" and has a value names the
// option whose pathname the file browser is to choose.
void take_browse_button(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  for (const auto& [name, value] : run->form_variables) {
    if (!name.has_prefix("browsefo") || value.empty()) continue;
    copy_options(ctx);
    CHECK_ERROR(ctx);
    // The first ten characters of the name are dropped and the rest is the target. A name of ten
    // characters or fewer leaves the target empty, and then no browser is requested.
    run->path_browser_target = name.length() > 10 ? name.substr_from(10) : sstring();
    run->path_browser_requested = !run->path_browser_target.empty();
    copy_options(ctx);
    CHECK_ERROR(ctx);
    return;
  }
}

void apply_tree_editors(thread_struct* ctx) {
  const tree_editor_hooks& editor = editor_hooks();
  if (!editor.apply_tree_editor_action) return;
  // Each kind is offered to the editor hook, but the administrator is required only for a kind
  // that has input in this form. A form without editor fields therefore passes through without a
  // login check.
  for (const char* kind : {"view", "dbfield", "logfield", "logfilter", "logparsingfilter", "logsource"}) {
    if (editor.has_editor_input && editor.has_editor_input(ctx, kind)) {
      require_administrator(ctx);
      CHECK_ERROR(ctx);
    }
    editor.apply_tree_editor_action(ctx, kind);
    CHECK_ERROR(ctx);
  }
}

// A decimal number that is the whole text, at most max; -1 otherwise.
int64_t whole_number(std::string_view text, int64_t max) {
  // Ten digits are enough for INT32_MAX, 2147483647, and ten nines still fit in 64 bits, so the
  // sum below cannot overflow before it is compared with max. Signs and blanks are refused as
  // non-digits, and so are eleven characters even when they are leading zeros.
  if (text.empty() || text.size() > 10) return -1;
  int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number <= max ? number : -1;
}

// The number after a prefix of an image button's name, which the browser
// sends with ".x" and ".y".
int64_t button_number(const sstring& name, size_t prefix_length) {
  // The caller must have matched the prefix, so the name is at least that long.
  // "expandfieldlimit12.x" with a prefix length of 16 leaves "12.x", then "12", and gives 12. The
  // ".y" twin gives the same number, so handling both just sets the same request twice.
  std::string_view rest = name.view().substr(prefix_length);
  if (rest.size() > 2 && (rest.substr(rest.size() - 2) == ".x" || rest.substr(rest.size() - 2) == ".y")) {
    rest.remove_suffix(2);
  }
  return whole_number(rest, INT32_MAX);
}

// Reads a name such as "xref3,7" as the pair 3 and 7. A name without a comma, or with anything but
// digits on either side of the first comma, is ignored.
void append_xref_pair(thread_struct* ctx, const sstring& name) {
  std::string_view pair = name.view().substr(4);
  size_t comma = pair.find(',');
  if (comma == std::string_view::npos) return;
  // Field numbers; the cross-reference set-up ignores those past the last field.
  int64_t first = whole_number(pair.substr(0, comma), INT32_MAX);
  int64_t second = whole_number(pair.substr(comma + 1), INT32_MAX);
  // Both halves are checked before either is stored. The two lists are matched by position, so
  // adding only one half would shift every later pair.
  if (first < 0 || second < 0) return;
  globals_struct* run = ctx->run_state;
  // The lists are created with the first valid pair, so a null pointer means that the form brought
  // none.
  if (!run->form_xref_first) run->form_xref_first = std::make_unique<std::vector<int32_t>>();
  if (!run->form_xref_second) run->form_xref_second = std::make_unique<std::vector<int32_t>>();
  run->form_xref_first->push_back(static_cast<int32_t>(first));
  run->form_xref_second->push_back(static_cast<int32_t>(second));
}

bool has_any_prefix(const sstring& name, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (name.has_prefix(prefix)) return true;
  }
  return false;
}

bool is_any_of(const sstring& name, std::initializer_list<const char*> names) {
  for (const char* each : names) {
    if (name == each) return true;
  }
  return false;
}

// Option names are letters, digits, "_" and "-"; any other field name is
// no option and must not reach option text.
bool is_option_field_name(const sstring& name) {
  if (name.empty()) return false;
  for (char c : name.view()) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter && c != '_' && c != '-') return false;
  }
  return true;
}

// The value as one option argument that reads back exactly: "&" before a
// digit, backslashes and control bytes are %XX-escaped here, so that the
// tokenizer's decoding restores them and no byte of the value can end it,
// and "%" twice, as string values are decoded once more; then the link
// escaping (blank, "+", "#").
sstring option_field_value(thread_struct* ctx, const sstring& value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string escaped;
  std::string_view text = value.view();
  for (size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned type, bytes from 0x80 up could count as negative: they would pass the
    // test for control bytes and index the digit table below zero.
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Only "&" in front of a digit is escaped: "a&1" becomes "a%261", while "a&b" stays as it is.
    bool digit_follows = i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9';
    if (c == '%') {
      // "50%" becomes "50%2525"; the first decoding gives "50%25" and the second "50%". The other
      // escapes need one level only, as they leave no "%" for the second decoding.
      escaped += "%2525";
    } else if (c == '\\' || c < 0x20 || c == 0x7f || (c == '&' && digit_follows)) {
      escaped += '%';
      escaped += digits[c >> 4];
      escaped += digits[c & 15];
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return url_escape_link_text(ctx, sstring(std::move(escaped)), true);
}

}  // namespace

// Shows the question or the report of a deletion in answer to a request outside the form dispatch.
// It asks for the login but not for the form token that require_administrator wants. The report
// page is chosen only when the caller says "deleted" and the profile's file is really gone; every
// other case shows the question.
void show_profile_deletion(thread_struct* ctx, const sstring& name, bool deleted, const sstring& proof,
                           bool refused) {
  if (!hooks().require_authentication) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  hooks().require_authentication(ctx);
  CHECK_ERROR(ctx);
  // The question's failure notice, as after the form with the wrong password.
  if (refused) ctx->authentication_requested = true;
  check_plain_profile_name(ctx, name);
  CHECK_ERROR(ctx);
  ctx->run_state->form_variables["iso"] = name;
  ctx->run_state->form_variables[deletion_proof_field] = proof;
  // A profile that is still there is asked about, whatever the address says.
  const sstring page = deleted && !file_exists(profile_file_path(name)) ? "configdeleted" : "start";
  // The options as well: the interview's temporary profile is read back
  // into the record.
  execute_internal(ctx, ("i deleteconfig ip " + page).c_str(), "(internal config starting deleteconfig)");
  CHECK_ERROR(ctx);
  ctx->config->interview = "deleteconfig";
  ctx->config->interview_page = page;
  handle_interview_request(ctx);
  CHECK_ERROR(ctx);
}

// Replaces the whole set, so a second registration drops any hook it does not fill in.
void register_form_submission_hooks(const form_submission_hooks& registered) { hooks() = registered; }
void register_tree_editor_hooks(const tree_editor_hooks& registered) { editor_hooks() = registered; }

// Handles one form variable; the first branch that matches decides. Order matters: names with a
// meaning of their own, such as "cgionly_newcategory" and "cgionly_checkedlimititem_", must be
// tested before the branch that ignores everything beginning "cgionly_". A new special field
// belongs above that branch, or it is dropped without notice.
void apply_form_variable(thread_struct* ctx, const sstring& name, const sstring& value) {
  globals_struct* run = ctx->run_state;
  if (name == "createdatabase") {
    // Each piece of option text ends with a blank, because further pieces are appended directly
    // behind it.
    run->pending_option_text += "cm createdatabase ";
  } else if (name == "updatedatabase") {
    run->pending_option_text += "cm updatedatabase ";
  } else if (name == "generatehtml") {
    run->pending_option_text += "cm generate_html_files ";
  } else if (name == "browselog") {
    run->pending_option_text += "cm browselog ";
  } else if (name.has_prefix("gotocat")) {
    // "gotocat12.x" gives "12": seven characters of prefix and two of suffix are cut off. The ".y"
    // twin matches the branch but changes nothing.
    if (name.has_suffix(".x")) run->pending_category = name.substr(7, name.length() - 9);
  } else if (name == "cgionly_newcategory" && !(value == "none")) {
    run->pending_category = value;
  } else if (name.has_prefix("cancel_id_")) {
    if (!hooks().answer_cancel_button) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    hooks().answer_cancel_button(ctx);
    CHECK_ERROR(ctx);
  } else if (name.has_prefix("cgionly_checkedlimititem_")) {
    int64_t item = whole_number(name.view().substr(25), INT32_MAX);
    // The item number begins at character 25, after the prefix. Every item ends with ";", so items
    // 3 and 7 give "*3;*7;".
    if (item >= 0) run->checked_limit_items += "*" + std::to_string(item) + ";";
  } else if (has_any_prefix(name, {"delete this ", "delete+this+", "lower this ", "lower+this+", "duplicate this ",
                                   "duplicate+this+", "expand this ", "expand+this+", "collapse this ",
                                   "collapse+this+", "expand every ", "expand+every+", "collapse every ",
                                   "collapse+every+"})) {
    // List editor buttons: the list editor reads them.
  } else if (name.has_prefix("expandfieldlimit")) {
    int64_t item = button_number(name, 16);
    if (item >= 0) run->expand_item_request = item;
  } else if (name.has_prefix("collapsefieldlimit")) {
    int64_t item = button_number(name, 18);
    if (item >= 0) run->collapse_item_request = item;
  } else if (name.has_prefix("expandalllimits")) {
    run->expand_all_request = true;
  } else if (name.has_prefix("collapsealllimits")) {
    run->collapse_all_request = true;
  } else if (name.has_prefix("xref")) {
    append_xref_pair(ctx, name);
  } else if (name == "finish") {
    write_main_menu(ctx);
    CHECK_ERROR(ctx);
  } else if (is_any_of(name, {"recompute",
                              "read",
                              "write",
                              "savechanges",
                              "saveas",
                              "save",
                              "writeover",
                              "expand",
                              "collapse",
                              "kill",
                              "moreinfo",
                              "usedbdefaults",
                              "applylimit",
                              "applylimits",
                              "entered_password_checksum",
                              "password",
                              "password1",
                              "password2",
                              "authpassword",
                              "authusername",
                              "entered_config_password",
                              "check_password",
                              "server_directory_url",
                              "securitymode",
                              "movevaduderuririnfo",
                              "startup",
                              "vaduderuririnfo_directory",
                              "bringfront",
                              "server_directory",
                              "showmatches",
                              "scheduling",
                              "searchdocs",
                              "searchdocstext",
                              "lst_menu",
                              "createdirname",
                              "quickstart"}) ||
             has_any_prefix(name, {"cgionly_", "browsefo", "viewinfo_", "treevar_", "toggleviewelement_"}) ||
             name == "viewdocs") {
    // Buttons and fields that their own code reads.
  } else if (name.has_prefix("singlefilter")) {
    // Item numbers of the field filter page; anything else would add items
    // or break the limit list.
    int64_t item = whole_number(value.view(), INT32_MAX);
    if (item < 0) return;
    // Here ";" stands between items and not after the last: 3 and then 7 give "*3;*7".
    run->filter_items_text += (run->filter_items_text.empty() ? "*" : ";*") + std::to_string(item);
  } else if (name == "rfcf") {
    // Loads the profile in the middle of the walk. The name is recorded only after the read
    // succeeds.
    read_web_config_file(ctx, value, source_profile);
    CHECK_ERROR(ctx);
    run->form_profile_name = value;
  } else if (is_option_field_name(name)) {
    if (!hooks().convert_form_field_to_command) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    sstring escaped = option_field_value(ctx, value);
    hooks().convert_form_field_to_command(ctx, name, escaped);
    CHECK_ERROR(ctx);
  }
}

// Validates the name, writes the new profile and a temporary copy of it, clears the default
// database place, and then either starts a build or shows the profile's menu. The caller has
// already required the administrator.
void create_profile_from_interview(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  copy_options(ctx);
  CHECK_ERROR(ctx);
  sstring name = config->config_name;
  std::string_view text = name.view();
  // Every check comes before anything is written.
  if (text.size() > longest_profile_name) {
    set_literal_language_variable(ctx, "PARAM1", std::to_string(longest_profile_name));
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_TOO_LONG}");
    return;
  }
  if (text.find_first_of("[]") != std::string_view::npos) {
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_CONTAINS_BRACKETS}");
    return;
  }
  // Each divider is looked for separately so that the message can show the one that was found;
  // with both in the name, the backslash is reported.
  for (const char* divider : {"\\", "/"}) {
    if (text.find(divider) == std::string_view::npos) continue;
    set_literal_language_variable(ctx, "PARAM1", divider);
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}");
    return;
  }
  // ".", "..", control characters and a trailing blank.
  check_profile_name(ctx, name);
  CHECK_ERROR(ctx);
  // Remembered now because the next statement clears the interview, and the copy after it clears
  // the struct's value too.
  bool build_database = config->interview == "quickstart";
  execute_internal(ctx, "i \"\" ip \"\" rfcf \"\" wtcf \"\"", "(internal config before writing config file)");
  CHECK_ERROR(ctx);
  copy_options(ctx);
  CHECK_ERROR(ctx);
  write_config_file(ctx, name);
  CHECK_ERROR(ctx);
  // A temporary profile that the request already has is written over; otherwise a path is made
  // from the file part of the name. It is written after the stored profile, so it holds the same
  // cleared state.
  if (run->temporary_profile_path.empty()) {
    temporary_config_file_pathname(ctx, file_name_part(name));
    CHECK_ERROR(ctx);
  }
  write_config_file_path(ctx, run->temporary_profile_path, false);
  CHECK_ERROR(ctx);
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  // Only the default database place is cleared for the new profile. A directory set in the profile
  // is left alone, since it may hold a database already.
  if (get_option_string(ctx, "database_directory", 0).empty()) {
    erase_database(ctx);
    CHECK_ERROR(ctx);
  }
  CHECK_ERROR(ctx);
  if (hooks().record_last_operation) {
    const char* description = expand_and_decode_text(ctx, "{CREATED_CONFIG_DESCRIPTION}");
    CHECK_ERROR(ctx);
    hooks().record_last_operation(ctx, sstring(description));
    CHECK_ERROR(ctx);
  }
  if (build_database) {
    // Like every build from the browser, answered with the build's progress
    // URL, which ends on the statistics.
    run->database_being_created = true;
    execute_internal(ctx, "cm create_database", "(internal creating database)");
    CHECK_ERROR(ctx);
    return;
  }
  handle_config_menu_page(ctx);
  CHECK_ERROR(ctx);
}

// Tests the form for each task in turn. The steps do not exclude each other: most run on into the
// next unless an error or the quiet exit stands, and only a few return. Tasks that need no options
// come first, then the walk over the variables, then the gathered option text, and after it the
// steps that save or build from the resulting options.
void dispatch_form_submission(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  // Values left from an earlier use of this run state must not mix with the form handled now.
  run->pending_form_values = sstring();
  run->pending_form_base = sstring();
  run->pending_form_part = 0;

  // The scheduler page's form; its button back to the menu saves the
  // schedule even when posted without the page's hidden field.
  if (present(ctx, "using_scheduler") || present(ctx, "cgionly_schedmainmenu")) {
    require_administrator(ctx);
    CHECK_ERROR(ctx);
    if (!hooks().generate_scheduler_page) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    thread_struct* main = main_context.load();
    // The lock must be the one all requests share, so it is taken from the main context; a run
    // without one uses its own. It is held until the scheduler page is complete.
    globals_struct* main_run = main && main->run_state ? main->run_state : run;
    thread_lock_guard hold(ctx, main_run->scheduler_lock);
    hooks().generate_scheduler_page(ctx);
    CHECK_ERROR(ctx);
  }
  // Saved logins ("cgionly_savepasswordcookie") belong to the login: its
  // session cookie is what a browser keeps, never a password.
  if (present(ctx, "cgionly_viewdocs")) {
    if (!hooks().show_documentation) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    hooks().show_documentation(ctx, "docs-toc");
    CHECK_ERROR(ctx);
    RAISE_ERROR(ctx, no_error_exit_text);
    return;
  }
  if (run->form_variables.empty()) return;

  if (present(ctx, "searchdocstext") || present(ctx, "searchdocs")) {
    if (!hooks().write_docs_search_results) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    hooks().write_docs_search_results(ctx, form_field_value(ctx, "searchdocstext"));
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "cgionly_admin.x") || equals(ctx, "cgionly_adminmenuoption", "admin")) {
    // The struct is set directly because the page is handled at once, without option text and a
    // copy in between.
    config->interview = "admin";
    config->interview_page = "start";
    handle_interview_request(ctx);
    CHECK_ERROR(ctx);
  }
  // A form can carry its own task's field beside the button back to the menu. The button wins:
  // delete, rename, view and open are skipped, and the menu is written near the end.
  bool admin_menu = present(ctx, "cgionly_adminmenu");
  if ((present(ctx, "cgionly_deleteconfig.x") || present(ctx, "cgionly_deleteconfig") ||
       equals(ctx, "cgionly_adminmenuoption", "deleteconfig")) &&
      !admin_menu) {
    delete_profile(ctx);
    CHECK_ERROR(ctx);
  }
  if ((present(ctx, "cgionly_renameconfig.x") || present(ctx, "cgionly_renameconfig") ||
       equals(ctx, "cgionly_adminmenuoption", "renameconfig")) &&
      !admin_menu) {
    rename_profile(ctx);
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "kill")) {
    kill_server(ctx);
    CHECK_ERROR(ctx);
  }

  // Cleared just before the walk, because apply_form_variable only appends to them.
  run->filter_items_text = sstring();
  run->pending_option_text = sstring();
  // A copy: reading a profile ("rfcf") may not change the map under the walk.
  std::map<sstring, sstring> variables = run->form_variables;
  for (const auto& [name, value] : variables) {
    apply_form_variable(ctx, name, value);
    CHECK_ERROR(ctx);
  }

  if (!present(ctx, "cgionly_scriptsubmit")) {
    take_browse_button(ctx);
    CHECK_ERROR(ctx);
  }
  if ((present(ctx, "cgionly_viewstats.x") || present(ctx, "cgionly_viewstats") ||
       equals(ctx, "cgionly_configmenuoption", "viewstats") || equals(ctx, "cgionly_adminmenuoption", "viewstats")) &&
      !admin_menu) {
    // Viewing ends the dispatch here, before the gathered option text is run. A profile named in
    // the form has already been read by the walk.
    choose_profile(ctx, true);
    CHECK_ERROR(ctx);
    return;
  }
  if (present(ctx, "cgionly_browse_submit")) {
    if (!present(ctx, "rfcf")) {
      if (!hooks().write_open_config_page) {
        RAISE_INTERNAL_ERROR(ctx);
        return;
      }
      hooks().write_open_config_page(ctx, true);
      CHECK_ERROR(ctx);
    } else {
      execute_internal(ctx, "i \"\" ip \"\" cm vs ", "(internal config handling viewstats)");
      CHECK_ERROR(ctx);
      copy_options(ctx);
      CHECK_ERROR(ctx);
      if (hooks().canonicalize_configuration_mode) {
        hooks().canonicalize_configuration_mode(ctx);
        CHECK_ERROR(ctx);
      }
      return;
    }
  }
  if (present(ctx, "cgionly_browse_for_command")) {
    // A second way to ask for the file browser: the option is the field's value here, not part of
    // its name as in take_browse_button.
    run->path_browser_target = form_field_value(ctx, "cgionly_browse_for_command");
    run->path_browser_requested = true;
  }
  if ((present(ctx, "cgionly_openconfig.x") || present(ctx, "cgionly_openconfig") ||
       equals(ctx, "cgionly_adminmenuoption", "openconfig")) &&
      !admin_menu) {
    choose_profile(ctx, false);
    CHECK_ERROR(ctx);
    return;
  }
  if (present(ctx, "cgionly_quickstart.x") || equals(ctx, "cgionly_adminmenuoption", "quickstart")) {
    // Only the options are set here; a later copy_options brings the interview into the struct.
    execute_internal(ctx, "i quickstart ip start", "(internal config starting quickstart)");
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "cgionly_createconfig.x") || equals(ctx, "cgionly_adminmenuoption", "createconfig")) {
    execute_internal(ctx, "i createconfig ip start", "(internal config starting createconfig)");
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "cgionly_createmanyconfigs.x") || equals(ctx, "cgionly_adminmenuoption", "createmanyconfigs")) {
    execute_internal(ctx, "i createmanyconfigs ip start", "(internal config starting createmanyconfigs)");
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "cgionly_reportbug")) {
    if (!hooks().generate_bug_report_form) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    hooks().generate_bug_report_form(ctx);
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "cgionly_sendbugreport")) {
    if (!hooks().send_bug_report) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    hooks().send_bug_report(ctx);
    CHECK_ERROR(ctx);
  }
  if (equals(ctx, "rfcf", "interview")) {
    read_web_config_file(ctx, "interview", source_profile);
    CHECK_ERROR(ctx);
  }
  // Run after the walk has read any profile the form names, so the gathered statements are laid
  // over the profile's values in whatever order the fields came.
  execute_config_text(ctx, run->pending_option_text, "(internal CGI form config)", source_form);
  CHECK_ERROR(ctx);
  // A password typed in the form goes with its other fields, whichever
  // button or tab sent it and whichever page writes the profile next.
  if (has_password_field_input(ctx)) {
    require_administrator(ctx);
    CHECK_ERROR(ctx);
    apply_password_fields(ctx);
    CHECK_ERROR(ctx);
  }

  const char* switch_prefix = "limit_to_checked_and_switch_to_view_";
  sstring checks = form_field_value(ctx, "cgionly_doChecksOptionNum");
  // The prefix is 36 characters long, the same number as in substr_from below, and the two must
  // change together. "limit_to_checked_and_switch_to_view_3" leaves "3".
  if (checks.has_prefix(switch_prefix)) {
    // The view is data: the report engine resolves it by number or name.
    set_option_string(ctx, "active_statistics_view", 0, checks.substr_from(36));
    CHECK_ERROR(ctx);
  }
  // One field holds the menu's choice, so at most one of the tests on menu_option below can
  // succeed.
  const sstring menu_option = form_field_value(ctx, "cgionly_configmenuoption");
  if (menu_option == "addlogdata") {
    execute_internal(ctx, "i addlogdata ip start", "(internal config starting addlogdata)");
    CHECK_ERROR(ctx);
    copy_options(ctx);
    CHECK_ERROR(ctx);
  }
  if (menu_option == "editoptions") {
    execute_internal(ctx, "i editoptions ip editoptions", "(internal config editing options)");
    CHECK_ERROR(ctx);
    copy_options(ctx);
    CHECK_ERROR(ctx);
  }
  if (menu_option == "databaseinfo") {
    execute_internal(ctx, "i databaseinfo ip databaseinfo", "(internal config showing database information)");
    CHECK_ERROR(ctx);
    copy_options(ctx);
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "cgionly_addlogfinish")) {
    execute_internal(ctx, "i \"\" ip \"\" cm ud", "(internal config handling addlogfinish)");
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "cgionly_modifyprefs.x") || equals(ctx, "cgionly_adminmenuoption", "modifyprefs")) {
    execute_internal(ctx, "i preferences ip preferences ac global_server", "(internal config starting prefs)");
    CHECK_ERROR(ctx);
    copy_options(ctx);
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "cgionly_modifydefaultconfig.x") || equals(ctx, "cgionly_adminmenuoption", "modifydefaultconfig")) {
    execute_internal(ctx, "i defaultconfig ip defaultconfig ac logsource", "(internal config starting defaultconfig)");
    CHECK_ERROR(ctx);
    copy_options(ctx);
    CHECK_ERROR(ctx);
  }
  // The saving steps stand after the option text and the password fields, so the file gets the
  // values typed in this form.
  if (present(ctx, "write")) {
    write_profile(ctx);
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "savechanges")) {
    save_changes(ctx);
    CHECK_ERROR(ctx);
  }
  if (menu_option == "saveas") {
    execute_internal(ctx, "i \"saveexisting\" ip \"start\" rfcf \"\" wtcf \"\"",
                     "(internal config before saving config file)");
    CHECK_ERROR(ctx);
    copy_options(ctx);
    CHECK_ERROR(ctx);
  }
  // The second test accepts the page that "saveas" opens when it is sent without the "save"
  // button, but only if its field "cn" was filled in.
  if (present(ctx, "save") || (equals(ctx, "i", "saveexisting") && present(ctx, "cn"))) {
    require_administrator(ctx);
    CHECK_ERROR(ctx);
    create_profile_from_interview(ctx);
    CHECK_ERROR(ctx);
  }
  if (menu_option == "rebuilddb") {
    execute_internal(ctx, "i \"\" ip \"\" cm createdatabase", "(internal handling rebuilddb)");
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "cgionly_makedataavailable")) {
    verify_report_data_available(ctx);
    CHECK_ERROR(ctx);
  }
  for (const menu_statement& entry : database_menu_statements) {
    if (!(menu_option == entry.option)) continue;
    execute_internal(ctx, entry.statement, entry.description);
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "cgionly_scanlogsource")) {
    // A new summary replaces any earlier one, so that results of two scans are not added together.
    run->scan_summary = std::make_unique<log_scan_summary>();
    run->scan_summary->owner = ctx;
  }
  if (admin_menu) {
    // When a category was chosen as well, the profile and the interview are cleared from the
    // options before the menu is written.
    if (!run->pending_category.empty()) {
      execute_internal(ctx, "rfcf \"\" i \"\" ip \"\"", "(internal handling mainmenu)");
      CHECK_ERROR(ctx);
    }
    write_main_menu(ctx);
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "cgionly_scheduling.x") || equals(ctx, "cgionly_adminmenuoption", "scheduling")) {
    execute_internal(ctx, "i scheduling ip scheduling", "(internal handling scheduling)");
    CHECK_ERROR(ctx);
  }
  if (present(ctx, "cgionly_logout.x") || equals(ctx, "cgionly_adminmenuoption", "logout")) {
    if (!hooks().write_logout_page) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    hooks().write_logout_page(ctx);
    CHECK_ERROR(ctx);
  }
  // A category chosen in the same form takes precedence: going back to the configuration page is
  // skipped then.
  if (present(ctx, "cgionly_configpage") && run->pending_category.empty() && !present(ctx, "cgionly_scriptsubmit")) {
    execute_internal(ctx, "i configpage ip configpage ", "(internal config handling configpage)");
    CHECK_ERROR(ctx);
  }
  // The editors come after every option of the form has been applied, so they work on the current
  // values.
  apply_tree_editors(ctx);
  CHECK_ERROR(ctx);
  // Brings over what the editors changed and what the earlier steps set without a copy of their
  // own, such as the quick start, scheduling and database statements.
  copy_options(ctx);
  CHECK_ERROR(ctx);
}
