/*
 * Writes the form bodies with which the interview asks for a login, a profile's password or a new
 * administrator password. The functions add HTML piece by piece to the output and check no
 * password themselves; what they show depends on the login flags of the thread, the configuration,
 * the posted fields and the cookies. Fixed text with {NAME} placeholders is expanded, while text
 * from the request is added plain and escaped. is_password_page_field lists the names of the
 * inputs and has to stay in step with them.
 */
#include "admin/password_pages.h"

#include <cstdlib>
#include <string>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "net/get_hostname.h"

namespace {

// Text from the request (cookies, form fields, query words) goes in plain,
// never expanded, and escaped for the attribute it stands in.
void add_escaped(thread_struct* ctx, const sstring& text) { add_text_to_cgi(ctx, escape_html(text.view()).c_str()); }

// Safari before 125.7 keeps no cookies for a site addressed by its IP
// address, so the login would not stick.
bool needs_safari_warning(thread_struct* ctx) {
  const globals_struct* run = ctx->run_state;
  std::string host = run->request_host.str();
  // Cuts off a port. Without a colon, find gives npos and substr keeps the whole host.
  host = host.substr(0, host.find(':'));
  std::string_view agent = run->request_user_agent.view();
  size_t safari = agent.find("Safari");
  if (safari == std::string_view::npos || !is_dotted_quad(host.c_str())) return false;
  // "Safari" and the character after it take seven places. The check keeps substr from throwing
  // when the agent ends right after the name.
  if (safari + 7 > agent.size()) return false;
  // atof needs a terminated string, which a view into the agent does not give. It reads the
  // leading number and stops at the first character that does not fit: "Safari/85.5" gives 85.5
  // and a warning, "Safari/412" gives 412 and none.
  std::string version(agent.substr(safari + 7));
  return std::atof(version.c_str()) < 125.7;
}

// Carries the wish to open a profile through the login. Both fields are needed: when the form is
// shown again, interview_page_authenticate sees cgionly_openconfig and takes the profile from
// rfcf, so the target survives a mistyped password.
void write_open_after_login_fields(thread_struct* ctx, const sstring& profile) {
  add_text_to_cgi(ctx, "<input type=\"hidden\" name=\"rfcf\" value=\"");
  CHECK_ERROR(ctx);
  add_escaped(ctx, profile);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "\"><input type=\"hidden\" name=\"cgionly_openconfig\" value=\"true\">\n");
  CHECK_ERROR(ctx);
}

}  // namespace

// The login form. It also serves interview_page_password, so a change here shows on both pages.
void interview_page_authenticate(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  if (needs_safari_warning(ctx)) {
    add_text_to_cgi(ctx, "<center><font color=\"ff0000\">\n");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{SAFARI_BUG_WARNING}\n");
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</font></center>\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "<center>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_authenticate}<p>\n");
  CHECK_ERROR(ctx);
  if (ctx->logged_out) {
    add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_authenticate_loggedout}<p>\n");
    CHECK_ERROR(ctx);
  }
  // An unticked checkbox posts nothing, so this field makes sure that a "false" arrives. With the
  // box further down ticked, both are posted, this one first and "true" after it.
  add_text_to_cgi(ctx, "<input value=\"false\" type=\"hidden\" name=\"cgionly_savepasswordcookie\">\n");
  CHECK_ERROR(ctx);

  const auto& words = run->words;
  // A request of exactly three words with "open" in the middle names the profile to open after the
  // login. This is the first display; later ones find the name in the posted fields instead.
  if (run->cgi_mode && words.size() == 3 && words[1] == "open") {
    sstring profile = words[2];
    if (profile.length() >= 2 && profile.has_prefix_char('"') && profile.has_suffix_char('"')) {
      // Only a matching pair of quotes is removed. The length test keeps a single quote character
      // from counting as both ends. A quoted web has five characters, so three are kept from
      // position 1 and web remains.
      profile = profile.substr(1, profile.length() - 2);
    }
    write_open_after_login_fields(ctx, profile);
    CHECK_ERROR(ctx);
  } else if (!form_field_value(ctx, "cgionly_openconfig").empty()) {
    write_open_after_login_fields(ctx, form_field_value(ctx, "rfcf"));
    CHECK_ERROR(ctx);
  }

  add_text_to_cgi(ctx, "<table align=\"center\" border=\"0\">\n");
  CHECK_ERROR(ctx);
  // The flag is set when a login was already tried, so a first display shows no failure message.
  if (ctx->authentication_requested) {
    add_expanded_text(ctx, "<tr><td></td><td><font color=\"#ff0000\"><b>{AUTHENTICATION_FAILED}</b></font></td></tr>\n");
    CHECK_ERROR(ctx);
  }
  // With an authentication command the user types a name. Without one there is a single account,
  // so the name is shown as fixed text and posted in a hidden field as default_admin.
  if (!ctx->config->authentication_command_line.empty()) {
    add_expanded_text(
        ctx, "<tr><td>{USERNAME_PROMPT}:</td><td><input type=\"text\" name=\"cgionly_authentication_username\"");
    CHECK_ERROR(ctx);
    // The login wrote the name %XX-encoded, so that it cannot end the cookie.
    std::string saved_user = cookie_value(ctx, "loganalyzersavedusername").str();
    // Decoding shortens the text in place and returns the new length; resize cuts off what is left
    // over. "a%3Bb" has five characters and becomes "a;b" with three. The decoded name may hold
    // quotes or angle brackets, so it is escaped below.
    saved_user.resize(url_decode_in_place(saved_user.data()));
    if (!saved_user.empty()) {
      add_text_to_cgi(ctx, " value=\"");
      CHECK_ERROR(ctx);
      add_escaped(ctx, sstring(saved_user));
      CHECK_ERROR(ctx);
      add_text_to_cgi(ctx, "\"");
      CHECK_ERROR(ctx);
    }
    add_expanded_text(ctx, "></td></tr>\n");
  } else {
    add_expanded_text(ctx,
                      "<tr><td>{USERNAME_PROMPT}:</td><td>{ADMINISTRATOR}<input type=\"hidden\" "
                      "name=\"cgionly_authentication_username\" value=\"default_admin\"></td></tr>\n");
  }
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<tr><td>{PASSWORD_PROMPT}:</td>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<td><input type=\"password\" name=\"cgionly_authentication_password\"");
  CHECK_ERROR(ctx);
  // This one cookie decides two things: the value filled into the password box and whether the
  // checkbox below starts ticked.
  sstring saved_login = cookie_value(ctx, "loganalyzersavedpassword");
  if (!saved_login.empty()) {
    add_text_to_cgi(ctx, " value=\"");
    CHECK_ERROR(ctx);
    add_escaped(ctx, saved_login);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "\"");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "></td></tr>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<tr><td></td><td><input value=\"true\" type=\"checkbox\" name=\"cgionly_savepasswordcookie\"");
  CHECK_ERROR(ctx);
  if (!saved_login.empty()) {
    add_expanded_text(ctx, " checked");
    CHECK_ERROR(ctx);
  }
  add_expanded_text(ctx, "> {AUTOLOGON_CHECKBOX}</td></tr>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</table>\n</center>\n");
  CHECK_ERROR(ctx);
}

// The administrator's password is asked for as the login asks for it, so
// that typing it right logs the administrator in.
void interview_page_password(thread_struct* ctx) { interview_page_authenticate(ctx); }

// Asks for one password and posts check_password with it, as the preferences page below does. It
// shows no failure message of its own.
void interview_page_passwordc(thread_struct* ctx) {
  add_text_to_cgi(ctx, "<center>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_passwordc}<p>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{PASSWORD_LABEL} <input type=password name=\"password\"><p>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<input type=\"hidden\" name=\"check_password\" value=\"t\">\n</center>\n");
  CHECK_ERROR(ctx);
}

// Asks for a profile's password in a field of its own, entered_config_password, which keeps it
// apart from the "password" of the neighbouring pages.
void interview_page_configpasswordc(thread_struct* ctx) {
  add_text_to_cgi(ctx, "<center>\n");
  CHECK_ERROR(ctx);
  // The text names what the password is for.
  const sstring& mode = ctx->config->configuration_mode;
  // Modes other than the two named here are described as viewing.
  const char* action = mode == "create_database"   ? "{CONFIG_PASSWORD_ACTION_create}"
                       : mode == "update_database" ? "{CONFIG_PASSWORD_ACTION_update}"
                                                   : "{CONFIG_PASSWORD_ACTION_view}";
  // The variable has to be set before the page text is expanded, since expansion puts in the value
  // it has at that moment. The value is itself a placeholder, so the action appears in the user's
  // language.
  set_language_variable(ctx, "CONFIG_PASSWORD_ACTION", action);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, ctx->logged_out ? "{INTERVIEW_PAGE_CONTENTS_passwordc_loggedout}<p>\n"
                                         : "{INTERVIEW_PAGE_CONTENTS_configpasswordc}<p>\n");
  CHECK_ERROR(ctx);
  // A password that was already given, in the form or on the command line, and still led to this
  // page was not accepted, so the failure is shown.
  if (!form_field_value(ctx, "entered_config_password").empty() || !ctx->config->command_line_password.empty()) {
    add_expanded_text(ctx, "<center><font color=\"#ff0000\"><b>{AUTHENTICATION_FAILED}</b></font></center><p>\n");
    CHECK_ERROR(ctx);
  }
  add_expanded_text(ctx, "{PASSWORD_LABEL} <input type=password name=\"entered_config_password\"><p>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</center>\n");
  CHECK_ERROR(ctx);
}

void interview_page_passwordprefs(thread_struct* ctx) {
  // The driver sends a wrong password back here.
  if (ctx->authentication_requested) {
    add_expanded_text(ctx, "<center><font color=\"#ff0000\"><b>{AUTHENTICATION_FAILED}</b></font></center><p>\n");
    CHECK_ERROR(ctx);
  }
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_passwordprefs}<p>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{PASSWORD_PROMPT}: <input type=password name=\"password\"><p>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<input type=\"hidden\" name=\"check_password\" value=\"t\">\n");
  CHECK_ERROR(ctx);
}

// Asks for the new password twice. Nothing is compared here; both boxes are posted as password1
// and password2 for the code that reads them.
void interview_page_choosepassword(thread_struct* ctx) {
  // The task "preferences" (the password check before the preferences)
  // comes with the preferences editor; only the first-start choice is here.
  if (!(ctx->config->interview == "preferences")) {
    // The two page fields are written here unless the preferences interview is running, so that
    // the post names this page as its origin.
    add_text_to_cgi(ctx, "<input type=\"hidden\" name=\"i\" value=\"choosepassword\">\n"
                         "<input type=\"hidden\" name=\"ip\" value=\"choosepassword\">\n");
    CHECK_ERROR(ctx);
  }
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_choosepassword}<p>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<center><table border=\"0\"><tr>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<td>{CHOOSE_PASSWORD_LABEL}: </td><td>\n");
  CHECK_ERROR(ctx);
  // Both boxes start empty: a password typed earlier never comes back.
  add_text_to_cgi(ctx, "<input tabindex=\"1\" type=\"password\" name=\"password1\" value=\"\"></td></tr>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<tr><td>{RETYPE_PASSWORD_LABEL}: </td><td>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx,
                  "<input tabindex=\"2\" type=\"password\" name=\"password2\" value=\"\"></td></tr></table></center>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<p><hr>{CHOOSE_PASSWORD_QUICK_START_LABEL}<p>\n");
  CHECK_ERROR(ctx);
}

// Names must match exactly. An input added to one of these pages needs its name in this list too,
// or the form dispatcher would take what was typed for the text of an option.
bool is_password_page_field(const sstring& name) {
  static const char* const fields[] = {"i",
                                       "ip",
                                       "rfcf",
                                       "cgionly_scriptsubmit",
                                       "cgionly_form_token",
                                       "cgionly_savepasswordcookie",
                                       "cgionly_openconfig",
                                       "cgionly_authentication_username",
                                       "cgionly_authentication_password",
                                       "entered_config_password",
                                       "password",
                                       "check_password",
                                       "password1",
                                       "password2",
                                       "finish",
                                       "quickstart",
                                       "cgionly_next",
                                       "cgionly_back"};
  for (const char* field : fields) {
    if (name == field) return true;
  }
  return false;
}
