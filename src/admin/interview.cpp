/*
 * Runs one step of a browser interview per request. A task name selects an ordered list of page
 * names, and a page name selects the function that writes its body; both tables are filled once
 * and then only read. The driver settles login, reads which button was pressed, moves an index
 * through the task's list, stores the new page in the profile and writes frame, body and button
 * bar in that order. Errors travel in the thread context, so the steps are followed by a check
 * that leaves at once, and a finished page also ends the request through that channel.
 */
#include "admin/interview.h"

#include <map>
#include <string>

#include "admin/admin_page.h"
#include "admin/admin_page_parts.h"
#include "admin/batch_profiles.h"
#include "admin/delete_pages.h"
#include "admin/directory_pages.h"
#include "admin/handle_cgi_form_submission.h"
#include "admin/interview_pages.h"
#include "admin/password_pages.h"
#include "admin/profile_pages.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/page_buffer.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/read_log.h"
#include "database/page_descriptor_text.h"
#include "logformat/database_field_info.h"
#include "logformat/date_normalize.h"
#include "logformat/log_field_info.h"
#include "logformat/log_file_format.h"
#include "logformat/log_filter.h"
#include "logformat/log_format_string.h"
#include "logformat/log_formats.h"
#include "logsource/log_source_info.h"
#include "net/cgi_output.h"
#include "report/view.h"

namespace {

// The hooks live in a function-local static, so they exist from the first use on. Until something
// registers them every pointer is null, which is why the callers test a pointer before calling
// through it.
interview_hooks& registered_hooks() {
  static interview_hooks hooks;
  return hooks;
}

std::map<std::string, std::vector<sstring>>& flow_table() {
  static std::map<std::string, std::vector<sstring>> table;
  return table;
}

std::map<std::string, interview_page_function>& page_table() {
  static std::map<std::string, interview_page_function> table;
  return table;
}

// The tasks that run before anyone is logged in: they may not need a login,
// and they leave no temporary profile behind.
bool runs_without_login(const sstring& task) {
  // Whole names are compared, so a task that merely contains one of these words, or "preferences"
  // with its password pages, still goes through the login in handle_interview_request.
  for (const char* name : {"requirepassword", "authenticate", "requireconfigpasswordc", "requirepasswordc",
                           "choosepassword", "chooseinfodir", "chooseserverdir"}) {
    if (task == name) return true;
  }
  return false;
}

// The question before a rebuild, of a profile whose readers may rebuild: a
// reader answers it without the administrator's login. Its answer still
// names the profile through the temporary profile, and the rebuild checks
// the reader's rights on the stored profile before it starts.
bool readers_answer(thread_struct* ctx, const sstring& task) {
  // The option is read only for "verifydbdelete"; for other tasks the answer is false without a
  // lookup. The lookup can fail, so the caller checks for an error before it uses the result.
  return task == "verifydbdelete" && get_option_bool(ctx, "allow_viewers_to_rebuild", 0);
}

// A button counts as pressed when its field has a non-empty value. A missing field and an empty
// one look the same here, so a button needs a value to be noticed.
bool pressed(thread_struct* ctx, const char* name) { return !form_field_value(ctx, name).empty(); }

// On these pages handle_interview_request holds back Next until reentered_password_matches accepts
// what was typed.
bool asks_password_again(const sstring& page) { return page == "verifydelete" || page == "passwordprefs"; }

void add_plain(thread_struct* ctx, const std::string& text) { add_text_to_cgi(ctx, text.c_str()); }

// The keyboard focus on the page's first box.
std::string focus_statement(thread_struct* ctx, const sstring& page) {
  if (page == "password") {
    // With an authentication command line configured, the focus goes to the user name box instead
    // of the password box.
    return ctx->config->authentication_command_line.empty()
               ? "document.mainform.cgionly_authentication_password.select();\n"
               : "document.mainform.cgionly_authentication_username.select();\n";
  }
  if (page == "passwordc" || page == "verifydelete") return "document.mainform.password.select();\n";
  if (page == "configpasswordc") return "document.mainform.entered_config_password.select();\n";
  if (page == "configname") return "document.mainform.cn.select();\n";
  if (page == "choosepassword") return "document.mainform.password1.select();\n";
  // For other pages the script function is written with an empty body, so the OnLoad call in the
  // frame still finds it.
  return std::string();
}

// Where the form goes. A profile's password comes back to the request that
// asked for it, so that the same view follows once the password is right.
std::string form_action(thread_struct* ctx) {
  std::string action = program_link_name(ctx).str();
  if (ctx->config->interview == "requireconfigpasswordc") {
    // Only the query part is taken over: a request path of "/x?a=1&b=2" adds "?a=1&b=2" to the
    // program's link. The escaping comes last and covers the whole text, since it lands inside a
    // quoted attribute.
    std::string_view path = ctx->run_state->request_path.view();
    size_t question = path.find('?');
    if (question != std::string_view::npos) action += path.substr(question);
  }
  return escape_html(action);
}

const char* last_button(const sstring& task) {
  // The field name decides what the driver does with the press. "cgionly_next" steps forward to
  // "done", while "save" and "finish" are not looked at by name: they reach the branch for the
  // page before "done". The words in braces are expanded by the caller, so these texts must go
  // through add_expanded_text.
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

// The whole set is replaced, so a hook left null in the argument is removed even if it was
// registered before.
void register_interview_hooks(const interview_hooks& hooks) { registered_hooks() = hooks; }

void require_interview_login(thread_struct* ctx) {
  if (registered_hooks().require_authentication) registered_hooks().require_authentication(ctx);
}

void form_start_hook(thread_struct* ctx) {
  if (!registered_hooks().form_token_field) return;
  add_string_to_cgi(ctx, registered_hooks().form_token_field(ctx));
}

void write_interview_page_frame(thread_struct* ctx, const sstring& page_title) {
  // The page name comes from the record and not from the title, so interview_page must already
  // hold the page about to be shown; focus, script and hidden fields follow from it.
  const sstring& page = ctx->config->interview_page;
  add_plain(ctx, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n<title>\n");
  CHECK_ERROR(ctx);
  add_expanded_string(ctx, page_title);
  CHECK_ERROR(ctx);
  add_plain(ctx, "</title>\n</head>\n<body bgcolor=\"#ffffff\" OnLoad=\"SetKeyboardFocus();\">\n"
                 "<script type=\"text/javascript\">\n<!--\nfunction SetKeyboardFocus() {\n" +
                     focus_statement(ctx, page) + "}\n" +
                     (page == "lp" ? "function changeLogSourceType(type) {\n  document.mainform.submit();\n}\n" : "") +
                     "function docsLink(url) {\n  w = window.open(url, 'varnelt_docs');\n  w.focus();\n}\n"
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
  const globals_struct* run = ctx->run_state;
  std::string fields;
  if (!(page == "password") && !run->edited_profile_pathname.empty()) {
    // A reader's question names the profile without the server's path.
    fields += hidden_field("rfcf", ctx->is_administrator ? run->edited_profile_pathname
                                                         : web_profile_name(run->edited_profile_pathname));
  }
  // These two fields carry the task and the page into the next request, where the driver reads
  // them back from the record to find its place.
  fields += hidden_field("i", ctx->config->interview) + hidden_field("ip", page) +
            "<input type=\"hidden\" name=\"cgionly_scriptsubmit\" value=\"\">\n";
  // The syslog format chosen earlier is handed on under the same field name that
  // apply_structure_choices reads.
  if (!run->interview_syslog_format.empty()) fields += hidden_field("cgionly_syslog", run->interview_syslog_format);
  add_plain(ctx, fields);
  CHECK_ERROR(ctx);
}

void write_interview_buttons(thread_struct* ctx, const std::vector<sstring>& pages, int index, int previous,
                             int next) {
  const sstring& task = ctx->config->interview;
  // For "admin" nothing is written at all, so the closing form, body and html tags and the
  // page_end_hook call are left out too.
  if (task == "admin") return;
  const uint8_t* color = ctx->config->administrative_bar_color;
  std::string bar = shaded_color_text(color[0], color[1], color[2], -1).str();
  std::string rules;
  // The two thin rows are built once and used twice, above and below the buttons.
  for (double shade : {0.8, 0.4}) {
    rules += "<tr><td colspan=\"3\" height=\"1\" width=\"100%\" bgcolor=\"" +
             shaded_color_text(color[0], color[1], color[2], shade).str() +
             "\"><spacer type=\"block\" width=\"100%\" height=\"1\"></td></tr>\n";
  }
  add_plain(ctx, "<p>\n<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\" width=\"100%\">\n" + rules +
                     "<tr><td align=\"center\" width=\"40%\" bgcolor=\"" + bar + "\">&nbsp;");
  CHECK_ERROR(ctx);
  // "chooseserverdir" gets no Back even on "checksd", which does have a page before it.
  if (previous != -1 && !(task == "chooseserverdir")) {
    add_expanded_text(ctx, "<input type=\"submit\" name=\"cgionly_back\" value=\"{BACK_BUTTON}\">");
    CHECK_ERROR(ctx);
  }
  add_plain(ctx, "</td>\n<td align=\"center\" width=\"20%\" bgcolor=\"" + bar + "\">");
  CHECK_ERROR(ctx);
  // At most one middle button is shown, and Cancel comes first: a form that carries a password
  // checksum gets it whatever the task is.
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
    // The last entry of a list is "done", so a next index pointing there means this page finishes
    // the task. On "configname" of "createconfig" the index is 4, next is 5 and the list has 6
    // names, so the task's own final button is shown.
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

namespace {

// The list is emptied first, so adding the same task twice replaces its pages instead of appending
// them.
void add_task(const char* task, std::initializer_list<const char*> pages) {
  std::vector<sstring>& list = flow_table()[task];
  list.clear();
  for (const char* page : pages) list.emplace_back(page);
}

// A new page needs an entry in both tables: a name that stands in a task's list but has no
// function makes the driver raise an internal error. "start" must stay first and "done" last,
// because the driver's index arithmetic counts on both. The page name also becomes part of the
// title's language variable.
void fill_tables() {
  add_task("authenticate", {"start", "authenticate", "done"});
  add_task("requirepassword", {"start", "password", "done"});
  add_task("requirepasswordc", {"start", "passwordc", "done"});
  add_task("requireconfigpasswordc", {"start", "configpasswordc", "done"});
  add_task("chooseinfodir", {"start", "vaduderuririnfo", "done"});
  add_task("chooseserverdir", {"start", "sd", "checksd", "done"});
  add_task("choosepassword", {"start", "choosepassword", "done"});
  add_task("preferences", {"start", "passwordprefs", "choosepassword", "done"});
  add_task("admin", {"start", "adminpage", "done"});
  add_task("saveexisting", {"start", "configname", "done"});
  add_task("deleteconfig", {"start", "verifydelete", "configdeleted", "done"});
  add_task("movevaduderuririnfo", {"start", "movevaduderuririnfo", "done"});
  add_task("createconfig", {"start", "lp", "lff", "structure", "configname", "done"});
  add_task("createmanyconfigs", {"start", "createmanyconfigs", "createdmanyconfigs", "done"});
  add_task("quickstart", {"start", "lp", "lff", "structure", "configname", "done"});
  add_task("verifydbdelete", {"start", "verifydbdelete", "done"});
  add_task("addlogdata", {"start", "lp", "done"});

  page_table() = {
      {"start", interview_page_start},
      {"authenticate", interview_page_authenticate},
      {"password", interview_page_password},
      {"passwordc", interview_page_passwordc},
      {"configpasswordc", interview_page_configpasswordc},
      {"passwordprefs", interview_page_passwordprefs},
      {"lp", interview_page_lp},
      {"lff", interview_page_lff},
      {"structure", interview_page_structure},
      {"configname", interview_page_configname},
      {"vaduderuririnfo", interview_page_vaduderuririnfo},
      {"sd", interview_page_sd},
      {"checksd", interview_page_checksd},
      {"movevaduderuririnfo", interview_page_movevaduderuririnfo},
      {"choosepassword", interview_page_choosepassword},
      {"adminpage", interview_page_adminpage},
      {"verifydelete", interview_page_verifydelete},
      {"configdeleted", interview_page_configdeleted},
      {"verifydbdelete", interview_page_verifydbdelete},
      {"createmanyconfigs", interview_page_createmanyconfigs},
      {"createdmanyconfigs", interview_page_createdmanyconfigs},
      {"done", interview_page_done},
  };
}

// The set-up that the pages rely on: server paths, database options, the
// log's date format and sources, the directory word.
void prepare_interview_run(thread_struct* ctx, const sstring& task) {
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  set_up_database_options(ctx);
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  apply_log_source_options(ctx);
  CHECK_ERROR(ctx);
  set_directory_word(ctx);
  CHECK_ERROR(ctx);
  if (!task.includes("password")) {
    build_filter_page_descriptors(ctx);
    CHECK_ERROR(ctx);
  }
}

// With exactly one format matching the sample, it is chosen for the user,
// who lands on the format page with it selected; unless the user has just
// picked one from the page's menu, which offers every format.
void detect_and_choose_format(thread_struct* ctx, bool picked_on_page) {
  globals_struct* run = ctx->run_state;
  // The date format is settled before detection, which reads a sample of the log.
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  detect_interview_log_formats(ctx);
  CHECK_ERROR(ctx);
  // This return comes after detection on purpose of the page that follows: interview_page_lff
  // raises an internal error unless both result lists are present.
  if (picked_on_page) return;
  size_t formats = run->detected_log_formats ? run->detected_log_formats->entries.size() : 0;
  size_t syslogs = run->detected_syslog_formats ? run->detected_syslog_formats->entries.size() : 0;
  // One format with no or one syslog header is unambiguous and goes on. No format, two formats, or
  // one format with two syslog headers leave the choice to the user on the format page.
  if (formats != 1 || syslogs > 1) return;
  const log_format_description& format = *run->detected_log_formats->entries.front();
  // These are copies because format refers into the detected list; they stay valid whatever the
  // calls below do to that list.
  const sstring label = format.label;
  const sstring data_type = format.log_data_type;
  const sstring syslog = syslogs == 1 ? run->detected_syslog_formats->entries.front()->label : sstring();
  set_log_file_format(ctx, label);
  CHECK_ERROR(ctx);
  select_log_format(ctx, nullptr, false, false, false);
  CHECK_ERROR(ctx);
  // Such a format cannot be read without a syslog header. With none detected, the error names the
  // format through PARAM1 and the page is not changed.
  if (data_type == "syslog_required" && syslogs == 0) {
    set_literal_language_variable(ctx, "PARAM1", label.str());
    RAISE_ERROR(ctx, "{ERROR_SYSLOG_REQUIRED_NO_SYSLOG}");
    return;
  }
  // The substring test also takes in types other than "syslog_required" whose name contains
  // "syslog". The single header found is stored as though the form had sent it.
  if (data_type.includes("syslog") && syslogs == 1) run->form_variables["cgionly_syslog"] = syslog;
  set_option_string(ctx, "interview_page", 0, "lff");
  CHECK_ERROR(ctx);
  set_log_file_format(ctx, label);
  CHECK_ERROR(ctx);
  // The option alone is not enough: the driver reads this field of the record right after the call
  // to decide which page it is on.
  ctx->config->interview_page = "lff";
  run->form_variables["lff"] = label;
}

// Leaving "structure": the detail of the new profile, and the format's own
// settings loaded afresh now that its filters are gone.
void apply_structure_choices(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  int segments = form_field_value(ctx, "cgionly_xref_datetime") == "t" ? 20 : 10;
  // A database object that already exists holds its own segment count, so it is changed along with
  // the option; the two must agree.
  if (run->database) run->database->num_database_segments = segments;
  execute_config_text(ctx, "nds " + std::to_string(segments), "(internal config setting nds)", source_internal);
  CHECK_ERROR(ctx);
  clear_log_filters(ctx, false);
  CHECK_ERROR(ctx);
  clear_log_filters(ctx, true);
  CHECK_ERROR(ctx);
  const sstring syslog = form_field_value(ctx, "cgionly_syslog");
  // The syslog description is loaded before the log format itself. The name is also kept in the
  // run, from where the page frame puts it into the next form.
  if (!syslog.empty()) {
    load_syslog_description(ctx, syslog);
    CHECK_ERROR(ctx);
    run->interview_syslog_format = syslog;
  }
  load_log_format(ctx);
  CHECK_ERROR(ctx);
  // The fields are set up anew: views made for earlier answers no longer
  // fit, and the name page makes them for these.
  reset_view_list(run);
  const sstring description = get_option_string(ctx, "log_format_description_string", 0);
  CHECK_ERROR(ctx);
  if (!description.empty()) {
    parse_log_format_description_string(ctx, description.c_str());
    CHECK_ERROR(ctx);
  }
  const sstring apache = get_option_string(ctx, "apache_log_format_description_string", 0);
  CHECK_ERROR(ctx);
  if (!apache.empty()) {
    parse_apache_log_format_description_string(ctx, apache.c_str());
    CHECK_ERROR(ctx);
  }
  // The options are copied into the record here because the loop below looks at the record's log
  // fields.
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  // Without a log field of type "size" the "cb" option is turned off.
  bool has_size = false;
  for (const log_field_info* field : config->log_fields) has_size = has_size || field->type == "size";
  if (!has_size) {
    execute_config_text(ctx, "cb f", "(internal config turning off cb)", source_internal);
    CHECK_ERROR(ctx);
  }
  // This fills the index table tested next. A negative index means that no database field plays
  // the visitor part, and "cv" is then turned off.
  find_special_database_fields(ctx);
  CHECK_ERROR(ctx);
  if (run->database_field_indices[special_db_visitor_id] < 0) {
    execute_config_text(ctx, "cv f", "(internal config turning off cv)", source_internal);
    CHECK_ERROR(ctx);
  }
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  // A sample of the log again: header lines ("#Fields:" and the like) set
  // up the fields of formats that name them there, and the profile keeps them.
  run->detected_log_formats.reset();
  run->detected_syslog_formats.reset();
  // The line count of the earlier detection is cleared, so the sample is counted from the start
  // again.
  ctx->autodetect_line_number = 0;
  read_log(ctx, false, true, false);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  // Written last, so that the temporary profile includes the fields found in the sample and the
  // options switched off above.
  if (!run->edited_profile_pathname.empty()) {
    write_config_file_path(ctx, run->edited_profile_pathname, false);
    CHECK_ERROR(ctx);
  }
}

}  // namespace

// The fill runs inside the initialiser of a function-local static, which C++ carries out once even
// when several threads arrive together. The two lookups below call this first, so they work
// without an earlier call.
void build_interview_tables(thread_struct* ctx) {
  (void)ctx;
  // Built once, before any request can read them.
  static const bool built = (fill_tables(), true);
  (void)built;
}

std::vector<sstring> interview_task_pages(thread_struct* ctx, const sstring& task) {
  build_interview_tables(ctx);
  auto found = flow_table().find(task.str());
  // An unknown task yields an empty list, in which the driver finds no page and raises an internal
  // error. The result is a copy, so a caller may change it without touching the table.
  return found == flow_table().end() ? std::vector<sstring>() : found->second;
}

interview_page_function interview_page_by_name(thread_struct* ctx, const sstring& page) {
  build_interview_tables(ctx);
  auto found = page_table().find(page.str());
  return found == page_table().end() ? nullptr : found->second;
}

// The driver steps over "start" before it looks up a page function, so this text appears only if
// that step is broken.
void interview_page_start(thread_struct* ctx) {
  add_plain(ctx, "<b>INTERNAL ERROR</b>: This is the Start of Interview page, which should never appear.\n");
}

// The driver returns on "done" before any lookup, so a call here means the page order has gone
// wrong.
void interview_page_done(thread_struct* ctx) { RAISE_INTERNAL_ERROR(ctx); }

// The order matters. Login and set-up come first, then the buttons are read, then the answers are
// saved to the temporary profile. Detection may change the current page before the index is
// computed. The new page is written to the profile before it is shown, so the next form continues
// from there. A plain return leaves the work to the caller; a page that was shown ends in the
// quiet error instead.
void handle_interview_request(thread_struct* ctx) {
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  const sstring task = config->interview;
  // Whatever stops a deletion before it deleted anything, its page says so.
  struct deletion_note {
    thread_struct* ctx;
    bool deletion;
    // Being a destructor, this runs on each return below, including those made by the error
    // checks. It is therefore also called after a deletion that went through, and
    // note_nothing_deleted has to tell the cases apart.
    ~deletion_note() {
      if (deletion) note_nothing_deleted(ctx);
    }
  } note{ctx, task == "deleteconfig"};
  bool open_task = runs_without_login(task);
  if (!open_task) {
    bool answered_by_reader = readers_answer(ctx, task);
    CHECK_ERROR(ctx);
    // The login first: nothing of the request is set up for a stranger.
    if (!answered_by_reader && registered_hooks().require_authentication) {
      registered_hooks().require_authentication(ctx);
      CHECK_ERROR(ctx);
    } else if (!answered_by_reader && run->cgi_mode) {
      // Start-up registers the login.
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    // Reached after a login, for a question a reader answers, or without a login hook when the run
    // is not in CGI mode.
    prepare_interview_run(ctx, task);
    CHECK_ERROR(ctx);
  }
  execute_config_text(ctx, "ho \"\" iso \"\" ", "(internal config 2)", source_internal);
  CHECK_ERROR(ctx);

  // The answers so far go to a temporary profile that the next form names.
  // Nothing is written before a login, but for a question a reader answers.
  const bool back = pressed(ctx, "cgionly_back");
  // A page that asks for the administrator password again is shown again
  // until the password typed there is right.
  const bool password_refused = pressed(ctx, "cgionly_next") && asks_password_again(config->interview_page) &&
                                !reentered_password_matches(ctx);
  // A try before its turn has had its page.
  CHECK_ERROR(ctx);
  if (password_refused) ctx->authentication_requested = true;
  // A custom format's page is shown again until its format string is given.
  const bool string_missing = pressed(ctx, "cgionly_next") && config->interview_page == "lff" &&
                              custom_format_string_missing(ctx);
  CHECK_ERROR(ctx);
  // A held-back Next counts as no Next at all. A refused password then takes the branch that shows
  // the page again, and a missing format string does so through stays, since the page is "lff".
  const bool next = pressed(ctx, "cgionly_next") && !password_refused && !string_missing;
  if (!open_task && !(task == "startup") && !(config->interview_page == "done") &&
      !(config->interview_page == "password")) {
    sstring path = temporary_config_file_pathname(ctx, "interview");
    CHECK_ERROR(ctx);
    run->edited_profile_pathname = path;
    // The pages that write the profile write where the answers travel.
    config->read_from_config_file = path;
    // The path is quoted because it becomes part of a line of configuration text. The record's
    // field was set directly above; this brings the option into line with it.
    execute_config_text(ctx, "rfcf " + quote_option_argument(path, 2), "(internal config switching rfcf)",
                        source_internal);
    CHECK_ERROR(ctx);
    write_config_file_path(ctx, path, false);
    CHECK_ERROR(ctx);
  }
  // Next on "lff" without a format is treated as Next on "lp". Detection below then runs again and
  // the index goes from 1 to 2, so the user is back on "lff". A submission without Next shows "lp"
  // instead.
  if (config->interview_page == "lff" && !back && config->log_file_format.empty()) {
    config->interview_page = "lp";
    set_option_string(ctx, "interview_page", 0, "lp");
    CHECK_ERROR(ctx);
  }
  const sstring submitted = config->interview_page;
  // Detection runs in three cases: going forward from "lp", showing "lff" again after a choice in
  // its menu, and going back from "structure". Each can lead to the format page, which needs fresh
  // result lists.
  if ((submitted == "lp" && next) || (submitted == "lff" && !back && !next) || (submitted == "structure" && back)) {
    detect_and_choose_format(ctx, submitted == "lff");
    CHECK_ERROR(ctx);
  }
  // Next on "lp" leads to "lff", whether or not detection chose a format.
  const sstring shown = submitted == "lp" && next ? submitted : config->interview_page;
  const bool stays = (shown == "lp" || shown == "lff") && !back && !next;

  build_interview_tables(ctx);
  const std::vector<sstring> pages = interview_task_pages(ctx, task);
  int index = -1;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i] == shown) index = static_cast<int>(i);
  }
  // The page is not in this task's list, or the task has no list; there is no position to move
  // from.
  if (index < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // The index of "done". In "createconfig" it is 5, so "configname" at 4 is the final page of that
  // task.
  int last = static_cast<int>(pages.size()) - 1;
  if (back) {
    --index;
  } else if (next) {
    ++index;
  } else if (password_refused || pressed(ctx, "recompute") || pressed(ctx, "showmatches") ||
             ctx->tree_button_pressed || stays || run->path_browser_requested ||
             pressed(ctx, "cgionly_showexamples") || run->argument_count > 1) {
    // The page is shown again.
  } else if (index == last - 1) {
    // The final page was submitted with its own button, not with Next. Creating a profile happens
    // here, and the plain return tells the caller that the task is finished.
    if (task == "createconfig" || task == "quickstart") {
      create_profile_from_interview(ctx);
      CHECK_ERROR(ctx);
      return;
    }
    // Other tasks end here too, for instance "authenticate" when its page at index 1 of 0 to 2 is
    // submitted with "finish".
    execute_config_text(ctx, "so f", "internal config turning off options", source_internal);
    CHECK_ERROR(ctx);
    return;
  } else {
    // The usual way in: a task that begins at "start" has index 0 and moves to its first real
    // page.
    ++index;
  }
  // The choices are applied before the profile is written below, so the file the next form names
  // already contains them.
  if (shown == "structure" && !back) {
    apply_structure_choices(ctx);
    CHECK_ERROR(ctx);
  }
  // Back on the first real page gives index 0, and the loop below moves it to 1 again, so that
  // page is simply shown once more.
  index = std::max(0, std::min(index, last));
  for (int i = 0; i < 3 && index < last && pages[static_cast<size_t>(index)] == "start"; ++i) ++index;

  const sstring page = pages[static_cast<size_t>(index)];
  config->interview_page = page;
  // Typed setters: the names may come from the request.
  set_option_string(ctx, "interview_page", 0, page);
  CHECK_ERROR(ctx);
  set_option_string(ctx, "interview", 0, task);
  CHECK_ERROR(ctx);
  if (!run->edited_profile_pathname.empty()) {
    // The temporary profile was first written with the page just submitted. This second write
    // records the page about to be shown.
    resolve_log_date_format(ctx);
    CHECK_ERROR(ctx);
    write_config_file_path(ctx, run->edited_profile_pathname, false);
    CHECK_ERROR(ctx);
  }
  // Index 0 is "start", which is never shown, so the page at index 1 has nothing to go back to.
  int previous = index == 1 ? -1 : index - 1;
  int following = index == last ? -1 : index + 1;
  // Next on a task's final page ends here, as with "verifydbdelete": index 1 becomes 2, the
  // profile is written and the caller carries on.
  if (page == "done") return;

  interview_page_function function = interview_page_by_name(ctx, page);
  if (!function) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // The page collects in a buffer, so that a failing page function leaves
  // the response to the error page instead of half a page.
  const bool own_buffer = !run->page;
  if (own_buffer) run->page = std::make_unique<page_buffer>(ctx, 100);
  // The two deletion pages take the key of their title from deletion_page_title; the others use
  // the page name itself.
  const sstring title = page == "verifydelete" || page == "configdeleted" ? deletion_page_title(ctx, page) : page;
  write_interview_page_frame(ctx, "{INTERVIEW_PAGE_NAME_" + title + "}");
  // No early return is made from here until the buffer has been taken out of the run. Leaving
  // sooner would keep it installed, and the error page would be written into it.
  if (!has_error(ctx)) function(ctx);
  if (!has_error(ctx) && !run->interview_redirect_query.empty()) {
    // The form changed something: the browser asks for the page that
    // reports it by a plain request, which a reload or Back may repeat.
    if (own_buffer) run->page.reset();
    send_redirect(ctx, program_link_name(ctx) + "?" + run->interview_redirect_query);
    CHECK_ERROR(ctx);
    RAISE_ERROR(ctx, no_error_exit_text);
    return;
  }
  // A page function can end the interview early. Back disappears, and pointing next at "done"
  // brings up the task's final button.
  if (run->interview_ends_here) {
    previous = -1;
    following = last;
  }
  if (!has_error(ctx)) write_interview_buttons(ctx, pages, index, previous, following);
  if (!own_buffer) {
    CHECK_ERROR(ctx);
    RAISE_ERROR(ctx, no_error_exit_text);
    return;
  }
  // Moving the buffer out restores direct output whether or not an error is pending. On an error
  // the check returns, the collected text is freed and nothing of the page has been sent.
  std::unique_ptr<page_buffer> text = std::move(run->page);
  CHECK_ERROR(ctx);
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, text->c_str());
  CHECK_ERROR(ctx);
  finish_response(ctx);
  CHECK_ERROR(ctx);
  // The response is complete; this quiet error keeps the callers from writing anything after it.
  RAISE_ERROR(ctx, no_error_exit_text);
}
