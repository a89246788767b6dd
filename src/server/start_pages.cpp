/*
 * Builds the opening pages of the web interface piece by piece through the CGI output. Nearly
 * every call is followed by CHECK_ERROR, so a failure stops the page where it stands. A page that
 * is complete ends the request by raising no_error_exit_text, which makes the callers' own
 * CHECK_ERROR return as well; nothing may be written after it. Texts in braces are language
 * variables: they are expanded either by the local helper or by the output calls. The login state
 * in ctx decides which menu is shown, and logging out wipes it before the next page is chosen.
 */
#include "server/start_pages.h"

#include <memory>
#include <string>

#include "admin/config_choice.h"
#include "admin/interview.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/page_buffer.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "report/page_links.h"
#include "server/handler_process.h"
#include "server/passwords.h"
#include "server/post_config_setup.h"

namespace {

// On failure the result pointer is not touched and an empty string comes back, so a caller has to
// test ctx afterwards: an empty text alone does not tell an error from an empty expansion.
std::string expanded(thread_struct* ctx, const char* text) {
  const char* result = expand_and_decode_text(ctx, text);
  return has_error(ctx) ? std::string() : std::string(result);
}

const char* const html_head =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n";

// The word is used twice for a row: bare, and with "cgionly_" in front as the image name, so
// "viewstats" also gives "cgionly_viewstats". The label is handed on unexpanded.
struct menu_entry {
  const char* word;
  const char* label;
  bool needs_profiles;  // shown only when "Configs" holds something
};

// The order here is the order of the rows. With an empty "Configs" the four entries marked true
// drop out and nine of the thirteen remain.
const menu_entry main_menu_entries[] = {
    {"viewstats", "{VIEW_STATISTICS_FOR_BUTTON}", true},
    {"quickstart", "{QUICK_START_BUTTON}", false},
    {"createconfig", "{CREATE_NEW_CONFIGURATION_BUTTON}", false},
    {"createmanyconfigs", "{CREATE_MANY_CONFIGURATIONS_BUTTON}", false},
    {"openconfig", "{OPEN_CONFIGURATION_BUTTON}", true},
    {"deleteconfig", "{DELETE_CONFIGURATION_BUTTON}", true},
    {"renameconfig", "{RENAME_CONFIGURATION_BUTTON}", true},
    {"modifyprefs", "{MODIFY_PREFERENCES_BUTTON}", false},
    {"modifydefaultconfig", "{DEFAULT_CONFIG_BUTTON}", false},
    {"scheduling", "{SCHEDULING_BUTTON}", false},
    {"admin", "{ADMINISTRATION_BUTTON}", false},
    {"viewdocs", "{VIEW_DOCUMENTATION_BUTTON}", false},
    {"logout", "{LOGOUT_BUTTON}", false},
};

// Every entry of "Configs", profile or not, as the menu counts them.
int32_t configs_entry_count(thread_struct* ctx) {
  sstring folder = info_directory_file("Configs");
  std::unique_ptr<directory_listing> listing = directory_listing::open(folder);
  // A folder that cannot be opened counts as empty: the menu then appears without its profile
  // entries and nothing is raised.
  if (!listing) return 0;
  int32_t count = 0;
  while (listing->next(ctx, false)) ++count;
  return count;
}

// Expects the response header to be out already and the title to be expanded. The link is escaped
// here because it goes into the form's action attribute.
void write_main_menu_body(thread_struct* ctx, const std::string& title, bool with_profiles) {
  std::string link = escape_html(program_link_name(ctx).view());
  add_text_to_cgi(ctx, html_head);
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, "<title>", title.c_str(), "</title>\n");
  CHECK_ERROR(ctx);
  // The script finds the form and its two hidden fields by name, so menuForm, cgionly_scriptsubmit
  // and cgionly_adminmenuoption must stay the same here and in the form written below.
  add_text_to_cgi(ctx,
                  "<script type=\"text/javascript\">\n<!--\n"
                  "function menuClick(menuOption) {\n"
                  "  document.menuForm.cgionly_adminmenuoption.value = menuOption;\n"
                  "  document.menuForm.cgionly_scriptsubmit.value = 'true';\n"
                  "  document.menuForm.submit();\n"
                  "}\n//-->\n</script>\n"
                  "<style type=\"text/css\">\n<!--\na{text-decoration:none}\n//-->\n</style>\n</head>\n"
                  "<body bgcolor=\"#ffffff\" link=\"#000000\" vlink=\"#000000\" alink=\"#000000\">\n");
  CHECK_ERROR(ctx);
  write_admin_title_bar(ctx, "{MAIN_MENU_TITLE}");
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, "<form name=\"menuForm\" action=\"", link.c_str(), "\" method=\"POST\">\n");
  CHECK_ERROR(ctx);
  // Written inside the form so that the token is posted with whichever menu item is chosen.
  add_string_to_cgi(ctx, form_token_field(ctx));
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx,
                  "<input type=\"hidden\" name=\"cgionly_scriptsubmit\" value=\"\">\n"
                  "<input type=\"hidden\" name=\"cgionly_adminmenuoption\" value=\"none\">\n"
                  "<table align=\"center\" border=\"0\">\n");
  CHECK_ERROR(ctx);
  for (const menu_entry& entry : main_menu_entries) {
    if (entry.needs_profiles && !with_profiles) continue;
    std::string image_name = std::string("cgionly_") + entry.word;
    write_menu_item_row(ctx, entry.word, image_name.c_str(), entry.label);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</table>\n");
  CHECK_ERROR(ctx);
  // The reports open from here as well, without the profile choice form.
  write_profile_report_links(ctx, true, false);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</form>\n</body>\n</html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
}

// A page that only sends the browser on with a Refresh header; target is a
// URL the program built or the administrator set.
void write_redirect_page(thread_struct* ctx, const sstring& target) {
  // The extra header has to be added before send_html_header, and the title is expanded before it
  // too, so that a failing expansion stops the page before any of it is sent. The 0 makes the
  // browser move on without a delay.
  add_extra_response_header(ctx, "Refresh: 0; URL=" + target);
  std::string title = expanded(ctx, "{LOGGED_OUT_TITLE}");
  CHECK_ERROR(ctx);
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  std::string page = std::string(html_head) + "<title>" + title + "</title>\n</head>\n<body bgcolor=\"#ffffff\">\n</body>\n</html>\n";
  add_text_to_cgi(ctx, page.c_str());
  CHECK_ERROR(ctx);
  finish_response(ctx);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, no_error_exit_text);
}

}  // namespace

void register_start_page_hooks() {
  // The functions are matched by position: the profile access check, the login requirement, then
  // the token field.
  register_profile_access_hooks({may_access_profile, require_authentication, form_token_field});
}

void write_main_menu(thread_struct* ctx, bool limited) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  // Authentication comes first because the choice of menu just below reads is_administrator.
  authenticate_request(ctx);
  CHECK_ERROR(ctx);
  // The flag can only be switched on here. Under browse_only even the administrator gets the user
  // menu; in other modes a web user without administrator rights does, while a run outside
  // cgi_mode keeps what the caller asked for.
  if (config->security_mode == "browse_only" || (run->cgi_mode && !ctx->is_administrator)) limited = true;
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  build_pie_chart_colors(ctx);
  CHECK_ERROR(ctx);
  if (limited) {
    // The last argument is true only for a web user who is not the administrator, so an
    // administrator limited by browse_only passes false.
    write_config_choice_page(ctx, "cgionly_viewstats", "{SELECT_CONFIG_TO_VIEW}", "{VIEW_BUTTON}",
                             run->cgi_mode && !ctx->is_administrator);
    CHECK_ERROR(ctx);
    return;
  }

  // Counting and expanding come before the header, so that an error in the title is raised with no
  // output begun.
  bool with_profiles = configs_entry_count(ctx) > 0;
  std::string title = expanded(ctx, "{MAIN_MENU_TITLE}");
  CHECK_ERROR(ctx);
  // A background task's page is its result, kept whole in a buffer.
  bool buffered = run->progress_page_published;
  if (buffered) {
    // The buffer must exist before the body is written, since the finished text is read back from
    // run->page for the task's result.
    run->page = std::make_unique<page_buffer>(ctx, 100);
    CHECK_ERROR(ctx);
  }
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  write_main_menu_body(ctx, title, with_profiles);
  CHECK_ERROR(ctx);
  if (buffered) {
    deliver_task_result(ctx, sstring(run->page->c_str()));
    CHECK_ERROR(ctx);
    send_page_as_response(ctx);
    CHECK_ERROR(ctx);
  } else {
    finish_response(ctx);
    CHECK_ERROR(ctx);
  }
  RAISE_ERROR(ctx, no_error_exit_text);
}

// The two modes share the page title and the text field; the bar, the label and the submit button
// differ.
void write_open_config_page(thread_struct* ctx, bool browse) {
  std::string page_title = expanded(ctx, "{OPEN_CONFIG_PAGE_TITLE}");
  CHECK_ERROR(ctx);
  std::string link = escape_html(program_link_name(ctx).view());
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, html_head, ("<title>" + page_title + "</title>\n").c_str(),
                   "</head>\n<body bgcolor=\"#ffffff\">\n");
  CHECK_ERROR(ctx);
  write_admin_title_bar(ctx, browse ? "{BROWSE_CONFIG_TITLE}" : "{OPEN_CONFIG_TITLE}");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<table align=center width=\"100%\" border=0 cellspacing=5 cellpadding=5><tr><td>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, browse ? "{BROWSE_CONFIG_LABEL}<p>\n" : "{OPEN_CONFIG_LABEL}<p>\n");
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, "<form action=\"", link.c_str(), "\" method=\"POST\">\n");
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, form_token_field(ctx));
  CHECK_ERROR(ctx);
  // The same field name carries the profile in the hidden input of session_expired_page_text.
  add_text_to_cgi(ctx, "<input type=\"text\" name=\"rfcf\" size=\"40\">\n");
  CHECK_ERROR(ctx);
  // The button's name is what tells the two modes apart in the posted form: cgionly_browse_submit
  // or cgionly_openconfig.
  add_expanded_text(ctx, browse ? "<input type=\"submit\" name=\"cgionly_browse_submit\" value=\"{BROWSE_CONFIG_BUTTON}\">\n"
                                : "<input type=\"submit\" name=\"cgionly_openconfig\" value=\"{OPEN_CONFIG_BUTTON}\">\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</form>\n</td></tr></table>\n</body>\n</html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
  finish_response(ctx);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, no_error_exit_text);
}

void write_logout_page(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  // Runs while the cookies and the user fields still hold the login; they are wiped only
  // afterwards.
  end_login_session(ctx);
  CHECK_ERROR(ctx);
  // The rest of this request is not logged in either.
  for (const char* name : {"authusername", "authpassword", "adminpass"}) {
    // A cookie that is present is emptied, not removed, and one that is absent is not added.
    auto found = ctx->cookies.find(sstring(name));
    if (found != ctx->cookies.end()) found->second = sstring();
  }
  // The login page may still be written with this same ctx, so the rights, the name, the password
  // and the profile list are reset together.
  ctx->authenticated = false;
  ctx->is_administrator = false;
  ctx->user_name = sstring();
  ctx->user_password = sstring();
  ctx->permitted_profiles.clear();
  ctx->logged_out = true;

  // A configured logout_url takes precedence over a profile named in the query.
  if (!ctx->config->logout_url.empty()) {
    write_redirect_page(ctx, ctx->config->logout_url);
    CHECK_ERROR(ctx);
    return;
  }
  // "logout" + profile: that profile's report, asked for afresh so that it
  // is seen as by anyone who is not logged in.
  if (run->cgi_mode && run->words.size() == 3) {
    // The third word is the profile. Quotes are stripped from a copy, so run->words stays as it
    // was; a quoted sales leads to the program link followed by "?view+sales".
    sstring name = run->words[2];
    name.strip_quotes();
    write_redirect_page(ctx, program_link_name(ctx) + "?view+" + encode_url_text(name, true));
    CHECK_ERROR(ctx);
    return;
  }
  show_login_page(ctx);
  CHECK_ERROR(ctx);
}

// Returns only the tail of the page. A path ending in "interview" gets the administrator's notice,
// another path with a slash gets the profile notice and a statistics button, and any other path
// gets just the button back to the menu.
sstring session_expired_page_text(thread_struct* ctx, const sstring& path) {
  std::string page;
  if (path.has_suffix("interview")) {
    page += expanded(ctx, "{TEMP_CONFIG_EXPIRED_ADMIN}") + "<p>";
  }
  // Tested after the append because a failed expansion adds only an empty string; the partial page
  // is then dropped.
  CHECK_ERROR_RETURN(ctx, sstring());
  sstring profile;
  if (!path.has_suffix("interview") && path.includes_char('/')) {
    page += expanded(ctx, "{TEMP_CONFIG_EXPIRED_CONFIG}") + "<p>";
    CHECK_ERROR_RETURN(ctx, sstring());
    // The name is what follows the last slash: "temp/sales" gives "sales". If nothing follows it,
    // the statistics button is left out below.
    profile = path.substr_from(path.rfind_char('/') + 1);
  }
  page += "<br><br>\n<form action=" + escape_html(program_link_name(ctx).view()) + " method=POST>\n";
  if (!profile.empty()) {
    page += "<input name=rfcf type=\"hidden\" value=\"" + escape_html(profile.view()) + "\">\n";
    page += expanded(ctx, "<input type=submit name=cgionly_viewstats value=\"{VIEW_STATISTICS_FOR_BUTTON}\"><p>");
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  page += expanded(ctx, "<input type=submit name=cgionly_adminmenu value=\"{BACK_TO_ADMIN_MENU_BUTTON}\"><p>");
  CHECK_ERROR_RETURN(ctx, sstring());
  // Closes the centre element that write_session_expired_page opens in its notice.
  page += "\n</center>\n</form>\n</body>\n</html>\n";
  return sstring(std::move(page));
}

void write_session_expired_page(thread_struct* ctx, const sstring& path) {
  // Head, notice and tail are all built before the header is sent, so a failed expansion leaves no
  // half-written page. The title bar is then written between head and notice.
  std::string head =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n<title>" +
      expanded(ctx, "{TEMP_CONFIG_EXPIRED_TITLE}") + "</title>\n</head>\n<body bgcolor=\"#ffffff\">\n";
  CHECK_ERROR(ctx);
  std::string notice = "<center><br><br>" + expanded(ctx, "{TEMP_CONFIG_EXPIRED_TEXT}") + "<p>";
  CHECK_ERROR(ctx);
  sstring rest = session_expired_page_text(ctx, path);
  CHECK_ERROR(ctx);
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, head.c_str());
  CHECK_ERROR(ctx);
  write_admin_title_bar(ctx, "{TEMP_CONFIG_EXPIRED_TITLE}");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, (notice + rest.str()).c_str());
  CHECK_ERROR(ctx);
  finish_response(ctx);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, no_error_exit_text);
}
