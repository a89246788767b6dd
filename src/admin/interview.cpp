#include "admin/interview.h"

#include <map>
#include <string>

#include "admin/password_pages.h"
#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"

namespace {

interview_hooks& registered_hooks() {
  static interview_hooks hooks;
  return hooks;
}

using interview_page_function = void (*)(thread_struct* ctx);

// The tasks built so far; every list begins with "start" and ends with
// "done". The other tasks come with the configuration editor.
const std::map<std::string, std::vector<sstring>>& interview_flow_table() {
  static const std::map<std::string, std::vector<sstring>> table = {
      {"authenticate", {"start", "authenticate", "done"}},
      {"requirepassword", {"start", "password", "done"}},
      {"requirepasswordc", {"start", "passwordc", "done"}},
      {"requireconfigpasswordc", {"start", "configpasswordc", "done"}},
      {"choosepassword", {"start", "choosepassword", "done"}},
  };
  return table;
}

const std::map<std::string, interview_page_function>& interview_page_table() {
  static const std::map<std::string, interview_page_function> table = {
      {"authenticate", interview_page_authenticate},   {"password", interview_page_password},
      {"passwordc", interview_page_passwordc},         {"configpasswordc", interview_page_configpasswordc},
      {"passwordprefs", interview_page_passwordprefs}, {"choosepassword", interview_page_choosepassword},
  };
  return table;
}

void add_plain(thread_struct* ctx, const std::string& text) { add_text_to_cgi(ctx, text.c_str()); }

std::string hidden_field(const char* name, const sstring& value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + escape_html(value.view()) + "\">\n";
}

// The keyboard focus on the page's first box.
std::string focus_statement(thread_struct* ctx, const sstring& page) {
  if (page == "password" || page == "passwordc" || page == "verifydelete") {
    return ctx->config->authentication_command_line.empty()
               ? "document.mainform.password.select();\n"
               : "document.mainform.cgionly_authentication_username.select();\n";
  }
  if (page == "configpasswordc") return "document.mainform.entered_config_password.select();\n";
  if (page == "configname") return "document.mainform.cn.select();\n";
  if (page == "choosepassword") return "document.mainform.password1.select();\n";
  return std::string();
}

// Where the form goes. A profile's password comes back to the request that
// asked for it, so that the same view follows once the password is right.
std::string form_action(thread_struct* ctx) {
  std::string action = program_link_name(ctx).str();
  if (ctx->config->interview == "requireconfigpasswordc") {
    std::string_view path = ctx->run_state->request_path.view();
    size_t question = path.find('?');
    if (question != std::string_view::npos) action += path.substr(question);
  }
  return escape_html(action);
}

const char* last_button(const sstring& task) {
  static const std::map<std::string, const char*> buttons = {
      {"requirepasswordc", "<input type=\"submit\" name=\"cgionly_next\" value=\"{NEXT_BUTTON}\">"},
      {"chooseinfodir", "<input type=\"submit\" name=\"cgionly_next\" value=\"{NEXT_BUTTON}\">"},
      {"verifydbdelete", "<input type=\"submit\" name=\"cgionly_next\" value=\"{NEXT_BUTTON}\">"},
      {"requirepassword", "<input type=\"submit\" name=\"cgionly_next\" value=\"{NEXT_BUTTON}\">"},
      {"password", "<input type=\"submit\" name=\"cgionly_next\" value=\"{NEXT_BUTTON}\">"},
      {"requireconfigpasswordc", "<input type=\"submit\" name=\"cgionly_next\" value=\"{NEXT_BUTTON}\">"},
      {"saveexisting", "<input type=\"submit\" name=\"save\" value=\"{SAVE_BUTTON}\">"},
      {"createconfig", "<input type=\"submit\" name=\"save\" value=\"{SAVE_BUTTON}\">"},
      {"quickstart", "<input type=\"submit\" name=\"save\" value=\"{SAVE_BUTTON}\">"},
      {"addlogdata", "<input type=\"submit\" name=\"cgionly_addlogfinish\" value=\"{ADD_LOG_FINISH_BUTTON}\">"},
      {"choosepassword", "<input type=\"submit\" name=\"finish\" value=\"{ADMIN_MENU_BUTTON}\">"},
      {"authenticate", "<input type=\"submit\" name=\"finish\" value=\"{LOGIN_BUTTON}\">"},
  };
  auto found = buttons.find(task.str());
  return found == buttons.end() ? "<input type=\"submit\" name=\"finish\" value=\"{FINISH_BUTTON}\">" : found->second;
}

}  // namespace

void register_interview_hooks(const interview_hooks& hooks) { registered_hooks() = hooks; }

void form_start_hook(thread_struct* ctx) {
  if (!registered_hooks().form_token_field) return;
  add_string_to_cgi(ctx, registered_hooks().form_token_field(ctx));
}

void write_interview_page_frame(thread_struct* ctx, const sstring& page_title) {
  const sstring& page = ctx->config->interview_page;
  add_plain(ctx, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n<title>\n");
  CHECK_ERROR(ctx);
  add_expanded_string(ctx, page_title);
  CHECK_ERROR(ctx);
  add_plain(ctx, "</title>\n</head>\n<body bgcolor=\"#ffffff\" OnLoad=\"SetKeyboardFocus();\">\n"
                 "<script type=\"text/javascript\">\n<!--\nfunction SetKeyboardFocus() {\n" +
                     focus_statement(ctx, page) +
                     "}\nfunction docsLink(url) {\n  w = window.open(url, 'varnelt_docs');\n  w.focus();\n}\n"
                     "//-->\n</script>\n");
  CHECK_ERROR(ctx);
  if (registered_hooks().write_admin_title_bar) {
    registered_hooks().write_admin_title_bar(ctx, page_title + "\n");
    CHECK_ERROR(ctx);
  }
  add_plain(ctx, "<p>\n<form action=\"" + form_action(ctx) + "\" method=\"POST\" name=\"mainform\">\n");
  CHECK_ERROR(ctx);
  form_start_hook(ctx);
  CHECK_ERROR(ctx);
  add_plain(ctx, hidden_field("i", ctx->config->interview) + hidden_field("ip", page) +
                     "<input type=\"hidden\" name=\"cgionly_scriptsubmit\" value=\"\">\n");
  CHECK_ERROR(ctx);
}

void write_interview_buttons(thread_struct* ctx, const std::vector<sstring>& pages, int index, int previous,
                             int next) {
  const sstring& task = ctx->config->interview;
  if (task == "admin") return;
  const uint8_t* color = ctx->config->administrative_bar_color;
  std::string bar = shaded_color_text(color[0], color[1], color[2], -1).str();
  std::string rules;
  for (double shade : {0.8, 0.4}) {
    rules += "<tr><td colspan=\"3\" height=\"1\" width=\"100%\" bgcolor=\"" +
             shaded_color_text(color[0], color[1], color[2], shade).str() +
             "\"><spacer type=\"block\" width=\"100%\" height=\"1\"></td></tr>\n";
  }
  add_plain(ctx, "<p>\n<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" width=\"100%\">\n" + rules +
                     "<tr><td align=\"center\" width=\"40%\" bgcolor=\"" + bar + "\">&nbsp;");
  CHECK_ERROR(ctx);
  if (previous != -1 && !(task == "chooseserverdir")) {
    add_expanded_text(ctx, "<input type=\"submit\" name=\"cgionly_back\" value=\"{BACK_BUTTON}\">");
    CHECK_ERROR(ctx);
  }
  add_plain(ctx, "</td>\n<td align=\"center\" width=\"20%\" bgcolor=\"" + bar + "\">");
  CHECK_ERROR(ctx);
  if (!form_field_value(ctx, "entered_password_checksum").empty()) {
    add_expanded_text(ctx, "<input type=\"submit\" name=\"cgionly_adminmenu\" value=\"{CANCEL_BUTTON}\">");
  } else if (task == "choosepassword") {
    add_expanded_text(ctx, "<input type=\"submit\" name=\"quickstart\" value=\"{QUICK_START_BUTTON}\">");
  } else if (task == "requirepassword") {
    add_expanded_text(ctx, "<input type=\"submit\" name=\"cgionly_viewdocs\" value=\"{VIEW_DOCUMENTATION_BUTTON}\">");
  }
  CHECK_ERROR(ctx);
  add_plain(ctx, "&nbsp;</td>\n<td align=\"center\" width=\"40%\" bgcolor=\"" + bar + "\">&nbsp;");
  CHECK_ERROR(ctx);
  if (next != -1) {
    bool last = next == static_cast<int>(pages.size()) - 1;
    add_expanded_text(ctx, last ? last_button(task) : "<input type=\"submit\" name=\"cgionly_next\" value=\"{NEXT_BUTTON}\">");
    CHECK_ERROR(ctx);
  }
  add_plain(ctx, "</td></tr>\n<tr><td colspan=\"3\" height=\"3\" bgcolor=\"" + bar +
                     "\"><spacer type=\"block\" width=\"100%\" height=\"3\"></td></tr>\n" + rules +
                     "</table>\n</form>\n</body>\n</html>\n");
  CHECK_ERROR(ctx);
  (void)index;
  page_end_hook(0);
}

void handle_interview_request(thread_struct* ctx) {
  config_struct* config = ctx->config;
  const sstring task = config->interview;
  auto flow = interview_flow_table().find(task.str());
  if (flow == interview_flow_table().end()) {
    RAISE_ERROR(ctx, "The setup interview task " + task.str() + " is not available in this build");
    return;
  }
  const std::vector<sstring>& pages = flow->second;
  execute_config_text(ctx, "ho \"\" iso \"\" ", "(internal config 2)", source_internal);
  CHECK_ERROR(ctx);

  int index = -1;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i] == config->interview_page) index = static_cast<int>(i);
  }
  if (index < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  int last = static_cast<int>(pages.size()) - 1;
  if (!form_field_value(ctx, "cgionly_back").empty()) {
    --index;
  } else if (!form_field_value(ctx, "cgionly_next").empty()) {
    ++index;
  } else if (ctx->run_state->argument_count > 1) {
    // The page is shown again.
  } else if (index == last - 1) {
    execute_config_text(ctx, "so f", "internal config turning off options", source_internal);
    CHECK_ERROR(ctx);
    return;
  } else {
    ++index;
  }
  index = std::max(0, std::min(index, last));
  for (int i = 0; i < 3 && index < last && pages[static_cast<size_t>(index)] == "start"; ++i) ++index;

  const sstring page = pages[static_cast<size_t>(index)];
  config->interview_page = page;
  execute_config_text(ctx, "ip " + quote_option_argument(page, 2) + " i " + quote_option_argument(task, 2),
                      "(internal interview page config)", source_internal);
  CHECK_ERROR(ctx);
  int previous = index == 1 ? -1 : index - 1;
  int next = index == last ? -1 : index + 1;
  if (page == "done") return;

  auto function = interview_page_table().find(page.str());
  if (function == interview_page_table().end()) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  write_interview_page_frame(ctx, "{INTERVIEW_PAGE_NAME_" + page + "}");
  CHECK_ERROR(ctx);
  function->second(ctx);
  CHECK_ERROR(ctx);
  write_interview_buttons(ctx, pages, index, previous, next);
  CHECK_ERROR(ctx);
  finish_response(ctx);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, no_error_exit_text);
}
