#include "server/passwords.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "admin/interview.h"
#include "admin/preferences.h"
#include "config/config_defaults.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/md5.h"
#include "core/platform.h"
#include "core/string_ops_imp.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "net/get_hostname.h"
#include "server/login_failures.h"
#include "server/login_sessions.h"
#include "server/post_config_setup.h"
#include "server/saved_logins.h"

namespace {

constexpr const char* administrator_user = "default_admin";
constexpr const char* viewer_user = "default_viewer";
constexpr const char* user_cookie = "authusername";
constexpr const char* token_cookie = "authtoken";
constexpr const char* form_token_name = "cgionly_form_token";
constexpr const char* saved_login_cookie = "loganalyzersavedpassword";
constexpr const char* saved_user_cookie = "loganalyzersavedusername";

bool is_web_request(thread_struct* ctx) { return ctx->run_state->cgi_mode; }

bool has_external_authentication(thread_struct* ctx) { return !ctx->config->authentication_command_line.empty(); }

bool is_listed(const std::vector<sstring>& names, const sstring& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The client's numeric address: the server's Source-IP, or in CGI mode the
// web server's REMOTE_ADDR (REMOTE_HOST is a name the client's network
// owner chooses).
sstring client_address(thread_struct* ctx) {
  if (ctx->run_state->cgi_mode_request) {
    const char* address = std::getenv("REMOTE_ADDR");
    if (address && *address) return sstring(address);
  }
  return ctx->run_state->source_ip;
}

bool is_numeric_address(const sstring& text) {
  return is_dotted_quad(text.c_str()) || (text.includes_char(':') && !text.includes_char('/'));
}

bool is_loopback_address(const sstring& address) {
  sstring text = address;
  if (text.has_prefix("::ffff:")) text = text.substr_from(7);
  return (is_dotted_quad(text.c_str()) && text.has_prefix("127.")) || text == "::1";
}

bool equal_ignoring_case(const sstring& a, const sstring& b) { return strings_equal_ignore_case(a.c_str(), b.c_str()); }

bool ends_with_ignoring_case(const sstring& text, const sstring& suffix) {
  if (suffix.length() > text.length()) return false;
  return equal_ignoring_case(text.substr_from(text.length() - suffix.length()), suffix);
}

// A name entry matches the name itself, or a name inside the domain it
// names (".example.org", or the part after a dot of the host name).
bool host_name_matches(const sstring& name, const sstring& entry) {
  if (equal_ignoring_case(name, entry)) return true;
  if (!ends_with_ignoring_case(name, entry)) return false;
  if (entry.has_prefix_char('.')) return true;
  return name.c_str()[name.length() - entry.length() - 1] == '.';
}

// The name of the client address, believed only when looking the name up
// gives back that address; empty otherwise.
sstring verified_client_name(thread_struct* ctx, const sstring& address) {
  if (!is_dotted_quad(address.c_str())) return sstring();
  sstring name(reverse_lookup_ip(ctx, address.c_str()));
  if (name.empty() || name == address || is_dotted_quad(name.c_str())) return sstring();
  sstring forward(host_address_of_name(ctx, name.c_str()));
  if (has_error(ctx)) {
    clear_error_state(ctx);
    return sstring();
  }
  return forward == address ? name : sstring();
}

void trust_message(thread_struct* ctx, const char* key, const sstring& host) {
  if (!(ctx->config->verbose & console_actions)) return;
  set_literal_language_variable(ctx, "PARAM1", host);
  const char* text = expand_and_decode_text(ctx, key);
  if (has_error(ctx)) {
    clear_error_state(ctx);
    return;
  }
  console_print(ctx, console_actions, std::string(text) + "\n");
}

void clear_cookie(thread_struct* ctx, const char* name) {
  add_extra_response_header(ctx, sstring("Set-Cookie: ") + name +
                                     "=; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; SameSite=Strict");
}

void take_session(thread_struct* ctx, const sstring& token, const login_session& session) {
  ctx->login_token = token;
  ctx->form_token = session.form_token;
  ctx->user_name = session.user;
  ctx->is_administrator = session.administrator;
  ctx->permitted_profiles = session.profiles;
}

// A new login: its token goes to the server's session store and the
// browser's cookie; the login the request brought, if any, ends.
void start_login(thread_struct* ctx, login_session session) {
  if (!ctx->login_token.empty()) delete_login_session(ctx->login_token);
  sstring token = create_login_session(ctx, session);
  CHECK_ERROR(ctx);
  take_session(ctx, token, session);
  send_cookie(ctx, user_cookie, session.user);
  send_cookie(ctx, token_cookie, token);
}

login_session administrator_session() {
  login_session session;
  session.user = administrator_user;
  session.administrator = true;
  return session;
}

void log_in_administrator(thread_struct* ctx) {
  start_login(ctx, administrator_session());
  CHECK_ERROR(ctx);
}

// The login form's "Remember" box. Checked, a login that succeeded (who
// not null) is saved anew, ending the one the browser had; unchecked, the
// browser's saved login is forgotten. A refused login saves nothing.
void remember_login(thread_struct* ctx, const login_session* who) {
  const sstring choice = form_field_value(ctx, "cgionly_savepasswordcookie");
  const sstring old_token = cookie_value(ctx, saved_login_cookie);
  // A saved login's token given as the password is spent: checked, a new
  // one replaces it; unchecked, it is forgotten.
  if (who && (choice == "true" || choice == "false")) {
    delete_saved_login(form_field_value(ctx, "cgionly_authentication_password"));
  }
  if (choice == "true" && who) {
    delete_saved_login(old_token);
    sstring token = create_saved_login(ctx, *who, ctx->admin_password);
    CHECK_ERROR(ctx);
    sstring expiry = saved_login_cookie_expiry();
    send_cookie(ctx, saved_login_cookie, token, expiry);
    send_cookie(ctx, saved_user_cookie, who->user, expiry);
  } else if (choice == "false" && !old_token.empty()) {
    delete_saved_login(old_token);
    clear_cookie(ctx, saved_login_cookie);
    clear_cookie(ctx, saved_user_cookie);
  }
}

bool matches_admin_password(thread_struct* ctx, const sstring& password) {
  if (password.empty() || ctx->admin_password.empty()) return false;
  return texts_equal_constant_time(md5_hex_sstring(password), ctx->admin_password);
}

// What a typed password proved: nothing, a lesser login (a viewing
// password, a user of the external program without the administrator's
// rights), or the administrator's rights.
enum class password_proof { none, lesser_login, administrator };

// A try before its address's turn: refused unchecked at once with the time
// to wait, so that no worker of the server sits out the delay.
void refuse_until_turn(thread_struct* ctx, uint64_t wait_milliseconds, login_wait_reason reason) {
  uint64_t seconds = seconds_to_wait(wait_milliseconds);
  sstring page = login_too_soon_page(ctx, seconds, reason);
  CHECK_ERROR(ctx);
  ctx->response_status = "429 Too Many Requests";
  add_extra_response_header(ctx, sstring("Retry-After: " + std::to_string(seconds)));
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, page);
  CHECK_ERROR(ctx);
  finish_response(ctx);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, no_error_exit_text);
}

// A password typed in this request, judged by check. Each password a
// request brings takes its address's turn and counts, once however often
// it is checked; after a wrong one the request checks no other. Only a login
// with the administrator's rights clears the address's failures: a lesser
// one proves nothing about the administrator's password. A try before its
// turn ends the request with the page that says when to try again.
template <typename check_function>
bool check_typed_password(thread_struct* ctx, const sstring& user, const sstring& typed, check_function check) {
  if (ctx->password_refused) return false;
  sstring address = client_address(ctx);
  if (is_listed(ctx->checked_passwords, typed)) {
    password_proof proof = check();
    if (has_error(ctx)) return false;
    if (proof != password_proof::none) return true;
    ctx->password_refused = true;
    count_failed_login(ctx, address, user);
    return false;
  }
  uint64_t wait = 0;
  login_wait_reason reason = login_wait_reason::address;
  if (!take_password_turn(ctx, address, wait, &reason)) {
    CHECK_ERROR_RETURN(ctx, false);
    ctx->password_refused = true;
    refuse_until_turn(ctx, wait, reason);
    return false;
  }
  ctx->checked_passwords.push_back(typed);
  password_proof proof = check();
  if (has_error(ctx)) return false;
  if (proof == password_proof::administrator) {
    note_administrator_login(ctx, address);
  } else if (proof == password_proof::lesser_login) {
    note_lesser_login(ctx, address);
  } else {
    ctx->password_refused = true;
    note_failed_login(ctx, address, user);
  }
  return proof != password_proof::none;
}

password_proof administrator_proof(bool right) {
  return right ? password_proof::administrator : password_proof::none;
}

// The program named by authentication_command_line, run without a shell
// with the user name and the password as its two arguments. Each output
// line: "*FAILED*", "*ADMIN*", or the name of a profile the user may use.
struct external_verdict {
  bool failed = false;
  bool administrator = false;
  std::vector<sstring> profiles;
};

external_verdict run_external_authentication(thread_struct* ctx, const sstring& user, const sstring& password) {
  external_verdict verdict;
  const sstring& program = ctx->config->authentication_command_line;
  command_pipe pipe;
  if (!open_process_pipe({program.str(), user.str(), password.str()}, pipe)) {
    set_literal_language_variable(ctx, "PARAM1", program);
    RAISE_ERROR(ctx, "{ERROR_EXECUTE_COMMAND}");
    return verdict;
  }
  std::string output;
  char block[4096];
  for (int64_t count; (count = read_command_pipe(pipe, block, sizeof block)) > 0;) {
    output.append(block, static_cast<size_t>(count));
  }
  close_command_pipe(pipe);
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find_first_of("\r\n", start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    if (line == "*FAILED*") {
      verdict.failed = true;
    } else if (line == "*ADMIN*") {
      verdict.administrator = true;
    } else {
      verdict.profiles.emplace_back(line);
    }
  }
  return verdict;
}

// The login form of this request: true when it was filled in (accepted or
// not; a refusal sets authentication_requested).
// The user the login form names, when its password (or the token of a
// saved login in its place) is right; false otherwise.
bool check_login_form(thread_struct* ctx, const sstring& user, const sstring& password, login_session& who) {
  if (read_saved_login(password, ctx->admin_password, who)) {
    return user.empty() || user == who.user;
  }
  if (!has_external_authentication(ctx)) {
    if (!(user.empty() || user == administrator_user) || !matches_admin_password(ctx, password)) return false;
    who = administrator_session();
    return true;
  }
  if (user.empty() || has_control_characters(user.view())) return false;
  external_verdict verdict = run_external_authentication(ctx, user, password);
  CHECK_ERROR_RETURN(ctx, false);
  if (verdict.failed || (!verdict.administrator && verdict.profiles.empty())) return false;
  who = login_session();
  who.user = user;
  who.administrator = verdict.administrator;
  who.profiles = verdict.profiles;
  return true;
}

bool take_login_form(thread_struct* ctx) {
  sstring password = form_field_value(ctx, "cgionly_authentication_password");
  if (password.empty()) return false;
  login_session who;
  sstring user = form_field_value(ctx, "cgionly_authentication_username");
  bool accepted = check_typed_password(ctx, user, password, [&] {
    if (!check_login_form(ctx, user, password, who)) return password_proof::none;
    return who.administrator ? password_proof::administrator : password_proof::lesser_login;
  });
  CHECK_ERROR_RETURN(ctx, true);
  if (accepted) {
    start_login(ctx, who);
    CHECK_ERROR_RETURN(ctx, true);
  } else {
    ctx->authentication_requested = true;
  }
  remember_login(ctx, accepted ? &who : nullptr);
  CHECK_ERROR_RETURN(ctx, true);
  return true;
}

bool is_posted_form(thread_struct* ctx) {
  return ctx->run_state->request_method == "POST" && !ctx->run_state->form_variables.empty();
}

// An administrator's POST must show that it comes from a form this server
// gave to the same login; a forged one runs with no rights of the login.
void require_form_token(thread_struct* ctx) {
  if (!ctx->is_administrator || !is_posted_form(ctx)) return;
  if (form_token_matches(ctx)) return;
  ctx->form_token_missing = true;
  ctx->is_administrator = false;
  ctx->user_name = sstring();
  ctx->permitted_profiles.clear();
}

void read_admin_digest(thread_struct* ctx) {
  sstring path = info_directory_file("AdminPassword");
  sstring older = info_directory_file("VarneltPassword");
  if (!file_exists(path) && file_exists(older)) rename_path(older, path);
  if (!file_exists(path)) {
    ctx->admin_password = sstring();
    return;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}");
    return;
  }
  char buffer[1000];
  size_t count = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  sstring digest(std::string(buffer, count));
  // The older scrambled form needs that version's substitution table, which
  // this build does not have: such a file is refused, not guessed at.
  if (digest.length() != 32) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_OLD_ADMIN_PASSWORD_FORM}");
    return;
  }
  ctx->admin_password = digest;
}

// The option values that decide a viewer's rights, from the profile as it
// is stored (with the preferences under it), never from this request's
// table, which the request's own text has changed.
struct stored_rights {
  sstring viewing_password;
  // A password required but not set locks every reader out.
  bool password_required = false;
  bool viewers_may_rebuild = false;
  // The name the profile gives itself: a temporary copy that report links
  // carry has the name of the profile it was copied from.
  sstring profile_name;
};

bool read_stored_rights(thread_struct* ctx, const sstring& name, stored_rights& rights) {
  auto config = std::make_unique<config_struct>();
  auto run = std::make_unique<globals_struct>(config.get());
  auto scratch = std::make_unique<thread_struct>(run.get(), config.get());
  run->info_directory_located = true;
  run->cgi_mode = true;
  build_option_table(scratch.get());
  if (!has_error(scratch.get())) apply_default_config(scratch.get());
  if (!has_error(scratch.get())) load_preferences(scratch.get());
  if (!has_error(scratch.get())) read_web_config_file(scratch.get(), name, source_profile);
  if (!has_error(scratch.get())) {
    rights.viewing_password = get_option_string(scratch.get(), "config_view_statistics_password", 0);
    rights.password_required = get_option_bool(scratch.get(), "require_password", 0);
    rights.viewers_may_rebuild = get_option_bool(scratch.get(), "allow_viewers_to_rebuild", 0);
    rights.profile_name = get_option_string(scratch.get(), "config_name", 0);
  }
  bool read = !has_error(scratch.get());
  (void)ctx;
  return read;
}

// A viewer may view; rebuilding needs the stored profile's consent.
bool viewer_action_allowed(thread_struct* ctx, const stored_rights& rights) {
  const sstring& mode = ctx->config->configuration_mode;
  if (mode == "view_statistics") return true;
  return (mode == "update_database" || mode == "create_database") && rights.viewers_may_rebuild;
}

bool is_user_menu_query(thread_struct* ctx) {
  const auto& words = ctx->run_state->words;
  return (words.size() == 2 || words.size() == 3) && words[1] == "user";
}

// A viewer who typed a profile's viewing password keeps it unlocked for the
// rest of the login.
void unlock_profile_for_viewer(thread_struct* ctx, const sstring& name) {
  login_session session;
  if (!ctx->login_token.empty() && read_login_session(ctx->login_token, session) && session.user == viewer_user) {
    if (!is_listed(session.profiles, name)) session.profiles.push_back(name);
    update_login_session(ctx, ctx->login_token, session);
    CHECK_ERROR(ctx);
    ctx->permitted_profiles = session.profiles;
    return;
  }
  session = login_session();
  session.user = viewer_user;
  session.profiles.push_back(name);
  start_login(ctx, session);
  CHECK_ERROR(ctx);
  ctx->is_administrator = false;
}

void start_interview_task(thread_struct* ctx, const char* statement, const char* description) {
  execute_config_text(ctx, statement, description, source_internal);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  copy_interview_options(ctx);
  CHECK_ERROR(ctx);
  handle_interview_request(ctx);
  CHECK_ERROR(ctx);
}

}  // namespace

void identify_request_user(thread_struct* ctx) {
  if (ctx->user_identified || ctx->authenticated || !is_web_request(ctx)) return;
  ctx->user_identified = true;
  if (has_external_authentication(ctx)) {
    ctx->admin_password = sstring();
  } else {
    read_admin_digest(ctx);
    CHECK_ERROR(ctx);
  }
  login_session session;
  sstring token = cookie_value(ctx, token_cookie);
  bool has_session = read_login_session(token, session);
  if (has_session) ctx->login_token = token;

  // A password typed in this request decides, whatever cookie came along.
  // Without an administrator's login it is a guess like any other login.
  sstring typed = form_field_value(ctx, "password1");
  bool administrator_session = has_session && session.administrator;
  if (!typed.empty() && !ctx->admin_password.empty()) {
    bool right = administrator_session ? matches_admin_password(ctx, typed)
                                       : check_typed_password(ctx, administrator_user, typed, [&] {
                                           return administrator_proof(matches_admin_password(ctx, typed));
                                         });
    CHECK_ERROR(ctx);
    if (right) {
      log_in_administrator(ctx);
      CHECK_ERROR(ctx);
      return;
    }
  }
  if (is_trusted_host(ctx)) {
    // The form token of a trusted host's forms lives in a login as well.
    if (has_session && session.administrator) {
      take_session(ctx, token, session);
    } else {
      log_in_administrator(ctx);
      CHECK_ERROR(ctx);
    }
    require_form_token(ctx);
    return;
  }
  bool login_form = take_login_form(ctx);
  CHECK_ERROR(ctx);
  if (login_form) return;
  if (has_session) {
    take_session(ctx, token, session);
    require_form_token(ctx);
  }
}

void choose_admin_password(thread_struct* ctx) {
  if (form_field_value(ctx, "cgionly_browse_for_command") == "ssd") return;
  if (has_external_authentication(ctx)) return;
  read_admin_digest(ctx);
  CHECK_ERROR(ctx);
  if (!ctx->admin_password.empty() || !is_web_request(ctx)) return;

  sstring interview = form_field_value(ctx, "i");
  if (interview.empty()) interview = get_option_string(ctx, "interview", 0);
  CHECK_ERROR(ctx);
  sstring interview_page = form_field_value(ctx, "ip");
  if (interview_page.empty()) interview_page = get_option_string(ctx, "interview_page", 0);
  CHECK_ERROR(ctx);
  if (!form_field_value(ctx, "browsefor_ssd").empty()) return;
  if (interview == "chooseserverdir" && !(interview_page == "checksd")) return;

  // Whoever reaches a new server first must not choose its password.
  if (!is_loopback_address(client_address(ctx)) && !is_trusted_host(ctx)) {
    RAISE_ERROR(ctx, "{ERROR_CHOOSE_PASSWORD_LOCALLY}");
    return;
  }
  sstring password = form_field_value(ctx, "password1");
  if (!password.empty()) {
    if (!texts_equal_constant_time(password, form_field_value(ctx, "password2"))) {
      RAISE_ERROR(ctx, "{ERROR_PASSWORDS_DO_NOT_MATCH}");
      return;
    }
    ctx->admin_password = md5_hex_sstring(password);
    write_admin_password(ctx);
    CHECK_ERROR(ctx);
    log_in_administrator(ctx);
    CHECK_ERROR(ctx);
    ctx->authenticated = true;
    if (!form_field_value(ctx, "quickstart").empty()) {
      start_interview_task(ctx, "i quickstart ip start", "(internal quickstart config)");
      CHECK_ERROR(ctx);
      return;
    }
    ctx->run_state->admin_password_chosen = true;
    return;
  }
  if (interview == "choosepassword") {
    if (!form_field_value(ctx, "finish").empty() ||
        (!form_field_value(ctx, "quickstart").empty() && form_field_value(ctx, "password").empty())) {
      RAISE_ERROR(ctx, "{ERROR_NO_PASSWORD_CHOSEN}");
      return;
    }
    start_interview_task(ctx, "i choosepassword ip start", "(internal choosepassword config)");
    CHECK_ERROR(ctx);
    return;
  }
  start_interview_task(ctx, "i choosepassword ip start", "(internal choosepassword config)");
  CHECK_ERROR(ctx);
}

void write_admin_password(thread_struct* ctx) {
  if (ctx->admin_password.empty() || has_external_authentication(ctx)) return;
  sstring path = info_directory_file("AdminPassword");
  // The digest is a secret whatever password_file_permissions says.
  replacement_file file;
  bool written = file.open(path, 0600) && file.write(ctx->admin_password.c_str(), ctx->admin_password.length()) &&
                 file.commit(false);
  if (!written) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
  }
}

void authenticate_request(thread_struct* ctx) {
  if (ctx->authenticated || !is_web_request(ctx)) return;
  identify_request_user(ctx);
  CHECK_ERROR(ctx);
  if (ctx->is_administrator || (!ctx->user_name.empty() && !(ctx->user_name == viewer_user))) {
    ctx->authenticated = true;
    return;
  }
  if (has_external_authentication(ctx) || ctx->authentication_requested) {
    show_login_page(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  const sstring& mode = ctx->config->configuration_mode;
  bool viewing = mode == "view_statistics" || mode == "update_database" || mode == "create_database" ||
                 is_user_menu_query(ctx) || !form_field_value(ctx, "cgionly_browse_submit").empty() ||
                 !form_field_value(ctx, "cgionly_viewstats").empty();
  if (!viewing) {
    show_login_page(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  if (ctx->user_name.empty()) ctx->user_name = viewer_user;
  ctx->authenticated = true;
}

void require_authentication(thread_struct* ctx) {
  if (!is_web_request(ctx)) return;
  authenticate_request(ctx);
  CHECK_ERROR(ctx);
  if (ctx->is_administrator) return;
  show_login_page(ctx);
  CHECK_ERROR(ctx);
}

bool may_access_profile(thread_struct* ctx, const sstring& name) {
  authenticate_request(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  if (!is_web_request(ctx) || name.empty()) return true;
  if (ctx->is_administrator) return true;
  if (!(ctx->user_name == viewer_user) && !ctx->user_name.empty()) {
    // Listing the profiles (no action yet) needs only the program's word.
    if (ctx->config->configuration_mode.empty()) return is_listed(ctx->permitted_profiles, name);
    stored_rights rights;
    if (!read_stored_rights(ctx, name, rights) || !viewer_action_allowed(ctx, rights)) return false;
    return is_listed(ctx->permitted_profiles, name) || is_listed(ctx->permitted_profiles, rights.profile_name);
  }
  if (has_external_authentication(ctx)) return false;
  if (is_user_menu_query(ctx)) return true;
  stored_rights rights;
  if (!read_stored_rights(ctx, name, rights) || !viewer_action_allowed(ctx, rights)) return false;
  const bool no_password = rights.viewing_password.empty();
  if (no_password && !rights.password_required) return true;
  // A logged-in administrator whose form lacked the token may still view.
  login_session session;
  if (ctx->form_token_missing && read_login_session(ctx->login_token, session) && session.administrator &&
      ctx->config->configuration_mode == "view_statistics") {
    return true;
  }
  // Without a password nothing a reader has or types opens the profile; the
  // field below still takes the administrator's password.
  if (!no_password) {
    if (is_listed(ctx->permitted_profiles, name) || is_listed(ctx->permitted_profiles, rights.profile_name)) {
      return true;
    }
    const sstring& command_line_password = ctx->config->command_line_password;
    if (!command_line_password.empty() && texts_equal_constant_time(command_line_password, rights.viewing_password)) {
      return true;
    }
  }
  sstring entered = form_field_value(ctx, "entered_config_password");
  if (entered.empty()) return false;
  bool viewing_password = false;
  // The field takes the administrator's password too, so its guesses count
  // against the address like any other; the viewing password alone clears
  // nothing.
  bool accepted = check_typed_password(ctx, viewer_user, entered, [&] {
    viewing_password = !no_password && texts_equal_constant_time(entered, rights.viewing_password);
    if (viewing_password) return password_proof::lesser_login;
    return administrator_proof(!has_external_authentication(ctx) && matches_admin_password(ctx, entered));
  });
  CHECK_ERROR_RETURN(ctx, false);
  if (!accepted) return false;
  if (viewing_password) {
    unlock_profile_for_viewer(ctx, rights.profile_name.empty() ? name : rights.profile_name);
  } else {
    log_in_administrator(ctx);
  }
  CHECK_ERROR_RETURN(ctx, false);
  return true;
}

bool login_follows_its_tasks(thread_struct* ctx) {
  if (ctx->is_administrator) return true;
  return ctx->authenticated && !ctx->user_name.empty() && !(ctx->user_name == viewer_user);
}

bool check_reentered_password(thread_struct* ctx, const sstring& password) {
  if (password.empty()) return false;
  if (has_external_authentication(ctx)) {
    // There is no digest here: the program that admitted the login judges
    // the password again, for the user it admitted.
    const sstring user = ctx->user_name;
    if (!ctx->is_administrator || user.empty() || has_control_characters(user.view())) return false;
    return check_typed_password(ctx, user, password, [&] {
      external_verdict verdict = run_external_authentication(ctx, user, password);
      return administrator_proof(!has_error(ctx) && !verdict.failed && verdict.administrator);
    });
  }
  if (ctx->admin_password.empty()) return false;
  return check_typed_password(ctx, administrator_user, password,
                              [&] { return administrator_proof(matches_admin_password(ctx, password)); });
}

void secure_login_files(thread_struct* ctx) {
  auto owner_only = [](const sstring& path, mode_t mode) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) return;
    if ((status.st_mode & 07777) != mode) ::chmod(path.c_str(), mode);
  };
  for (const sstring& folder :
       {ipc_path(""), login_sessions_folder(), login_failures_folder(), info_directory_file("SavedLogins")}) {
    owner_only(folder, 0700);
  }
  owner_only(info_directory_file("AdminPassword"), 0600);
  import_old_login_failures(ctx);
}

bool is_trusted_host(thread_struct* ctx) {
  sstring address = client_address(ctx);
  std::vector<sstring> entries;
  split_text(ctx->config->trusted_hosts, " ", entries);
  sstring name;
  bool name_looked_up = false;
  for (const sstring& entry : entries) {
    if (entry.empty()) continue;
    bool match = false;
    if (is_numeric_address(entry)) {
      match = equal_ignoring_case(entry, address);
    } else {
      if (!name_looked_up) {
        name = verified_client_name(ctx, address);
        name_looked_up = true;
      }
      match = !name.empty() && host_name_matches(name, entry);
    }
    if (match) {
      trust_message(ctx, "{MSG_VERIFIED_DO_TRUST}", address);
      return true;
    }
  }
  trust_message(ctx, "{MSG_VERIFIED_DONT_TRUST}", address);
  return false;
}

// Cookies carry the login token and the user's name, never a password:
// HttpOnly keeps them from scripts, SameSite keeps other sites' pages from
// sending them along.
void send_cookie(thread_struct* ctx, const char* name, const sstring& value, const sstring& expiry) {
  // A user name may hold any byte; only letters, digits and "_.-" go as
  // they are, so that no value can end the cookie or start another.
  static const char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : value.view()) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '_' || c == '.' || c == '-') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += digits[byte >> 4];
      encoded += digits[byte & 15];
    }
  }
  // No domain: a cookie for the host that set it, "localhost" included.
  add_extra_response_header(ctx, sstring("Set-Cookie: ") + name + "=" + sstring(encoded) + "; path=/; " +
                                     (expiry.empty() ? sstring() : "expires=" + expiry + "; ") +
                                     "HttpOnly; SameSite=Strict");
}

void end_login_session(thread_struct* ctx) {
  sstring token = ctx->login_token.empty() ? cookie_value(ctx, token_cookie) : ctx->login_token;
  delete_login_session(token);
  ctx->login_token = sstring();
  ctx->form_token = sstring();
  ctx->is_administrator = false;
  ctx->user_name = sstring();
  ctx->permitted_profiles.clear();
  ctx->logged_out = true;
  clear_cookie(ctx, user_cookie);
  clear_cookie(ctx, token_cookie);
}

sstring form_token_field(thread_struct* ctx) {
  if (ctx->form_token.empty()) return sstring();
  return sstring("<input type=\"hidden\" name=\"") + form_token_name + "\" value=\"" + html_escape(ctx->form_token.view()) +
         "\">\n";
}

void show_login_page(thread_struct* ctx) {
  start_interview_task(ctx, "i authenticate ip start", "(internal config showing login page)");
}
