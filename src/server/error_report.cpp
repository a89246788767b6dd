/*
 * Turns the error held in a thread's context into something a person can read, and lets a browser
 * user pass it on as a bug report. report_error copies the texts out, logs them, clears the state
 * and then picks the console or an HTML page. That page carries the message and trace in hidden
 * fields, which generate_bug_report_form decodes into an editable text and send_bug_report posts
 * to the configured server. The last functions choose the per-profile file that takes a run's
 * output. Finished pages end by raising no_error_exit_text, which report_error accepts as a normal
 * end.
 */
#include "server/error_report.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/page_buffer.h"
#include "core/platform.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "net/get_hostname.h"
#include "net/pisocket.h"
#include "net/server_response.h"
#include "server/handler_process.h"
#include "server/task_log.h"

namespace {

const char* const document_type = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n";

// The dashes go in only when an earlier report is already there, so they stand between reports and
// never before the first. Clearing the state at the end drops an error from these writes, which
// would otherwise hide the one being reported; the caller must therefore hold its own copies of
// the texts.
void write_errors_file(thread_struct* ctx, const sstring& message, const sstring& trace) {
  if (ipc_file_exists(ctx, "Errors")) {
    write_ipc_file(ctx, "Errors", sstring(std::string(61, '-') + "\n\n"), true, true);
  }
  write_ipc_file(ctx, "Errors", message, true, true);
  write_ipc_file(ctx, "Errors", trace, true, true);
  clear_error_state(ctx);
}

// The run's page buffer is set aside while the error page is built in a
// buffer of its own, and put back whatever happens.
class error_page_scope {
 public:
  // Moving the pointer leaves run->page null until the error page's own buffer is stored there.
  explicit error_page_scope(globals_struct* run)
      : run_(run), set_aside_(std::move(run->page)), set_aside_error_(run->error_page_buffer) {}
  ~error_page_scope() {
    // This assignment destroys the error page, so its text must have been delivered or sent before
    // the scope ends. The raw pointer goes back with it, or it would point into the destroyed
    // buffer.
    run_->page = std::move(set_aside_);
    run_->error_page_buffer = set_aside_error_;
  }

 private:
  // Not owned; the run has to outlive the scope.
  globals_struct* run_;
  std::unique_ptr<page_buffer> set_aside_;
  page_buffer* set_aside_error_;
};

// An error page is no answer a client may take for a success: it carries an
// error status, as the task's result and as the response.
class error_status_scope {
 public:
  explicit error_status_scope(thread_struct* ctx) : ctx_(ctx) { ctx_->response_status = "500 Internal Server Error"; }
  // The status becomes empty again rather than returning to an earlier value, on the early returns
  // of CHECK_ERROR too.
  ~error_status_scope() { ctx_->response_status = sstring(); }

 private:
  thread_struct* ctx_;
};

// Builds the whole page in memory first, then hands it out: always to deliver_task_result, and as
// a response as well unless the run is a "taskid:" task. Both scopes undo their changes on every
// return, so a failure halfway leaves the run with the page it had.
void write_error_page(thread_struct* ctx, const sstring& composed_message, const sstring& trace) {
  globals_struct* run = ctx->run_state;
  error_page_scope scope(run);
  error_status_scope status(ctx);
  run->page = std::make_unique<page_buffer>(ctx, 100);
  CHECK_ERROR(ctx);
  run->error_page_buffer = run->page.get();

  std::string message = composed_message.str();
  // Each markup character becomes one blank, so "a<b>" turns into "a b " and the length stays the
  // same. The visible text still passes through html_escape below, which has the quotes left to
  // deal with.
  for (char& c : message) {
    if (c == '<' || c == '>' || c == '&') c = ' ';
  }
  sstring link = html_escape(program_link_name(ctx).view());
  add_text_to_cgi(ctx, document_type);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<html>\n<head><title>{ERROR_TITLE}</title></head>\n<body bgcolor=\"#ffffff\">\n");
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, "<form action=\"", link.c_str(), "\" method=\"POST\">\n");
  CHECK_ERROR(ctx);
  // The message was expanded and decoded when it was composed.
  const sstring& decoded = message;
  // Percent-encoding keeps quotes and line ends from breaking the attribute; decoded_form_field
  // reverses it when the form comes back.
  add_three_to_cgi(ctx, "<input type=\"hidden\" name=\"cgionly_bugreporterror\" value=\"",
                   percent_encode_all(ctx, decoded.c_str()), "\"><p>\n");
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, "<input type=\"hidden\" name=\"cgionly_bugreporttraceback\" value=\"",
                   percent_encode_all(ctx, trace.c_str()), "\"><p>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<table cellspacing=\"10\" cellpadding=\"10\" border=\"0\" width=\"100%\">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<tr><td bgcolor=\"#ff6060\"><font size=\"+2\"><b>{ERROR_TITLE}</b></font></td></tr>\n");
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, "<tr><td bgcolor=\"#e0e0e0\"><br><font size=\"+2\">", html_escape(decoded.view()).c_str(),
                   "</font><br><br></td></tr><p>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<tr><td bgcolor=\"#f0f0f0\">\n{REPORT_BUG}</td></tr>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<tr><td bgcolor=\"#ffffff\">\n{ERROR_IF_CORRECTED}\n<p></td></tr></table><p>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</form>\n</body>\n</html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);

  // The result gets its own copy of the text, as the buffer goes away with the scope.
  deliver_task_result(ctx, sstring(run->page->c_str()));
  CHECK_ERROR(ctx);
  // For a task the delivered result is the whole answer, so no response is sent.
  if (ctx->config->internal_scratch_option.has_prefix("taskid:")) return;

  // run->page still holds the text to send; only the second pointer to it is dropped. The scope
  // puts the earlier pointer back afterwards.
  run->error_page_buffer = nullptr;
  send_page_as_response(ctx);
  CHECK_ERROR(ctx);
}

sstring form_field(thread_struct* ctx, const char* name) {
  const auto& form = ctx->run_state->form_variables;
  // A field that was not submitted and one submitted empty both give an empty string.
  auto found = form.find(name);
  return found == form.end() ? sstring() : found->second;
}

// Decoding shrinks the text in place: "a%20b" has five bytes and leaves three, so the string is
// cut to the returned length to lose the stale tail.
sstring decoded_form_field(thread_struct* ctx, const char* name) {
  std::string text = form_field(ctx, name).str();
  text.resize(url_decode_in_place(text.data()));
  return sstring(std::move(text));
}

// The profile's own support address wins over the language text.
sstring bug_report_recipient(thread_struct* ctx) {
  if (!ctx->config->support_email_address.empty()) return ctx->config->support_email_address;
  return get_language_text(ctx, "SUPPORT_EMAIL");
}

// The bug-report service: host, or host:port, in the language text
// BUG_REPORT_SERVER that the administrator sets in the Messages module;
// empty (the default) sends nothing anywhere.
sstring bug_report_server(thread_struct* ctx) {
  bool defined = language_variable_defined(ctx, "BUG_REPORT_SERVER");
  CHECK_ERROR_RETURN(ctx, sstring());
  if (!defined) return sstring();
  return get_language_text(ctx, "BUG_REPORT_SERVER");
}


}  // namespace

// The order matters: compose the message, copy it, log it, clear the state, and only then produce
// output. Output functions report through the same context, so an error still set there would stop
// them at their first check.
void report_error(thread_struct* ctx) {
  if (!has_error(ctx)) return;
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  compose_error_message(ctx);
  // A page that finished normally also arrives here as an error; it is neither logged nor shown.
  if (is_no_error_exit(ctx)) {
    clear_error_state(ctx);
    return;
  }
  // The flag goes down before the copies are used, so that the log and file writers can work. The
  // texts are copied because clear_error_state runs before they are shown.
  ctx->error_flag.store(false);
  sstring message = ctx->error_message;
  const sstring public_message = ctx->error_message_public;
  sstring trace = ctx->error_trace;
  write_task_log_line(ctx, "ERROR", config->configuration_mode, config->config_name, run->source_ip,
                      ctx->error_origin_file, sstring(std::to_string(ctx->error_origin_line)), message);
  // Only the main context writes the "Errors" file; errors of other contexts still reach the task
  // log.
  if (ctx == main_context.load()) write_errors_file(ctx, message, trace);
  // Once the header is out, the response already begun is closed first. A failure in closing it is
  // dropped in favour of the original error.
  if (ctx->response_header_written) {
    finish_response(ctx);
    if (has_error(ctx)) clear_error_state(ctx);
  }
  clear_error_state(ctx);

  // The console serves a command-line run that is no "taskid:" task, and a web server error with
  // no connection to answer. A "taskid:" task gets the page even outside CGI mode, because its
  // result is collected through deliver_task_result.
  bool to_console = (!run->cgi_mode && !config->internal_scratch_option.has_prefix("taskid:")) ||
                    (run->web_server_mode && !ctx->connection);
  if (to_console) {
    // The message was expanded when it was composed; expanding it again
    // would expand the outside text it shows (a token, a path) as keys.
    console_print(ctx, console_errors, message.view());
    console_print(ctx, console_errors, "\n");
    console_print(ctx, console_errors, trace.view());
    console_print(ctx, console_errors, "\n");
    // With no saved output stream the message goes to standard error as well, flushed at once.
    if (!run->saved_output_stream) {
      std::cerr << message << "\n";
      std::cerr.flush();
    }
  } else {
    // The task log and the administrator have the whole message; a page for
    // anyone else names none of the server's folders and accounts.
    write_error_page(ctx, texts_for_everyone(ctx) ? public_message : message, trace);
    CHECK_ERROR(ctx);
  }

  // Mail is for runs that perform an action: with "view_statistics", an empty mode or no
  // actions_email_address, the output stream is flushed instead.
  if (!config->configuration_mode.empty() && !(config->configuration_mode == "view_statistics") &&
      !config->actions_email_address.empty()) {
    send_error_email(ctx);
    CHECK_ERROR(ctx);
  } else if (run->saved_output_stream) {
    run->saved_output_stream->flush();
  }
}

// Shows the report for editing before anything is sent. It ends by raising no_error_exit_text, so
// a caller's CHECK_ERROR unwinds the request and nothing is added after the finished page.
void generate_bug_report_form(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  sstring link = html_escape(program_link_name(ctx).view());
  add_text_to_cgi(ctx, document_type);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<html>\n<head>\n<title>{SEND_BUG_REPORT}</title>\n</head>\n<body bgcolor=\"#ffffff\">\n");
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, "<form action=\"", link.c_str(), "\" method=\"POST\">\n");
  CHECK_ERROR(ctx);
  sstring recipient = bug_report_recipient(ctx);
  CHECK_ERROR(ctx);
  // The address is escaped here because the expanded page texts place PARAM1 straight into the
  // HTML.
  set_literal_language_variable(ctx, "PARAM1", html_escape(recipient.view()));
  CHECK_ERROR(ctx);
  sstring server = bug_report_server(ctx);
  CHECK_ERROR(ctx);
  // This one answer decides both the sender field and the submit button. Without a server the page
  // only offers the text for copying.
  bool can_send = !server.empty();
  if (can_send) {
    add_expanded_text(ctx, "{REPORT_BUG_PAGE}<p>\n{REPORT_BUG_EMAIL}: \n");
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "<input type=\"text\" size=\"40\" name=\"cgionly_sendbugemail\" value=\"\"><p>\n");
    CHECK_ERROR(ctx);
  } else {
    add_expanded_text(ctx, "{REPORT_BUG_COPY_PAGE}<p>\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "<textarea name=\"cgionly_bugreporttext\" rows=\"15\" cols=\"80\" wrap=\"on\">");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{BUG_REPORT_TEMPLATE}\n");
  CHECK_ERROR(ctx);
  std::string report = "Platform: " + platform_name() + "\n";
  report += std::string("Mode: ") + (run->web_server_mode ? "Web Server" : "CGI") + "\n\n";
  report += "Error message: " + decoded_form_field(ctx, "cgionly_bugreporterror").str() + "\n\n";
  report += "Traceback: " + decoded_form_field(ctx, "cgionly_bugreporttraceback").str() + "\n\n";
  // The submitted texts are added without template expansion, so braces in them stay as typed, and
  // escaped, so a "</textarea>" in them cannot end the field.
  add_string_to_cgi(ctx, html_escape(report));
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</textarea><p>\n");
  CHECK_ERROR(ctx);
  if (can_send) {
    add_expanded_text(ctx, "<input type=\"submit\" name=\"cgionly_sendbugreport\" value=\"{SEND_BUG_REPORT}\"><p>\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</form>\n</body>\n</html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
  finish_response(ctx);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, no_error_exit_text);
}

// Posts the edited report over a plain socket and shows the confirmation page only after the
// server's reply was read without error. A failure on the way leaves an error in ctx, and no page
// has been started by then.
void send_bug_report(thread_struct* ctx) {
  sstring host = bug_report_server(ctx);
  CHECK_ERROR(ctx);
  // Nothing leaves this machine unless the administrator named the server.
  if (host.empty()) {
    RAISE_ERROR(ctx, "{ERROR_NO_BUG_REPORT_SERVER}");
    return;
  }
  int32_t port = 80;
  // The last colon divides host and port: "myhost:8080" gives host "myhost" and port 8080, while
  // "myhost" alone keeps port 80.
  int32_t colon = host.rfind_char(':');
  if (colon >= 0) {
    port = static_cast<int32_t>(std::strtol(host.c_str() + colon + 1, nullptr, 10));
    host = host.substr(0, colon);
  }
  sstring recipient = bug_report_recipient(ctx);
  CHECK_ERROR(ctx);
  // The address stands on a line of its own in the body, where a line end inside it would start
  // another line. The recipient is treated the same way below.
  sstring sender = sstring(without_line_ends(form_field(ctx, "cgionly_sendbugemail").view()));

  sstring address = resolve_to_ip_address(ctx, host.c_str());
  // A failed lookup gets one more try after a second. Its own error is cleared both times, so the
  // user sees the refusal text with the host name instead.
  if (has_error(ctx) || !is_dotted_quad(address.c_str())) {
    clear_error_state(ctx);
    sleep_milliseconds(1000);
    address = resolve_to_ip_address(ctx, host.c_str());
    if (has_error(ctx) || !is_dotted_quad(address.c_str())) {
      clear_error_state(ctx);
      set_literal_language_variable(ctx, "PARAM1", host);
      RAISE_ERROR(ctx, "{ERROR_HTTP_SERVER_REFUSED_CONNECTION}");
      return;
    }
  }
  std::unique_ptr<pisocket> connection(open_socket_connection(ctx, address, port, 0, false));
  CHECK_ERROR(ctx);
  // A null pointer and a socket marked as failed count alike as a refusal.
  if (!connection || connection->failed) {
    set_literal_language_variable(ctx, "PARAM1", host);
    RAISE_ERROR(ctx, "{ERROR_HTTP_SERVER_REFUSED_CONNECTION}");
    return;
  }
  sstring body = "To: " + sstring(without_line_ends(recipient.view())) + "\nFrom: " + sender + "\n" +
                 form_field(ctx, "cgionly_bugreporttext");
  // Content-length counts the bytes of the finished body, so the body has to be complete before
  // the header is put together.
  sstring request = "POST /cgi-bin/bugreport.pl HTTP/1.1\r\nHost: " + host +
                    "\r\nContent-length: " + sstring(std::to_string(body.length())) + "\r\n\r\n" + body;
  connection->write_string(ctx, request);
  CHECK_ERROR(ctx);
  read_server_response(ctx, connection.get(), "HTTP", true, "HTTP/1.1 200", nullptr, nullptr);
  CHECK_ERROR(ctx);
  connection->close();

  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, document_type);
  CHECK_ERROR(ctx);
  set_literal_language_variable(ctx, "PARAM1", html_escape(recipient.view()));
  CHECK_ERROR(ctx);
  add_expanded_text(ctx,
                    "<html>\n<head>\n<title>{SEND_BUG_REPORT}</title>\n</head>\n<body bgcolor=\"#ffffff\">\n"
                    "{REPORTED_BUG_PAGE}<p>\n</body>\n</html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
  finish_response(ctx);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, no_error_exit_text);
}

namespace {

// "Output/Output-<profile>", the folder made when missing; empty when the
// folder cannot be had. A divider in the name stays inside the folder.
sstring run_output_file_path(thread_struct* ctx) {
  config_struct* config = ctx->config;
  sstring folder = info_directory_file("Output/");
  make_directory(ctx, folder, true, config->log_analysis_info_directory_permissions);
  CHECK_ERROR_RETURN(ctx, sstring());
  // The folder is tested again because a path can exist without being a directory; the empty
  // result tells both callers to keep the output they have.
  if (!is_directory(folder)) return sstring();
  std::string name = config->config_name.str();
  // A profile named "a/b" gets "Output-a_b".
  std::replace(name.begin(), name.end(), '/', '_');
  sstring path = folder + "Output-" + name;
  // Both callers delete the file at this path before writing, so a status run needs a name of its
  // own to leave the profile's normal output in place.
  if (!config->show_configuration_status.empty()) path += "-status";
  return path;
}

}  // namespace

// The returned stream belongs to run->output_file and lives as long as that does. Without a usable
// folder the result is the saved stream, which may be null.
std::ostream* open_output_stream(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  sstring path = run_output_file_path(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  if (path.empty()) return run->saved_output_stream;
  // Removing first gives this run a new file; on Unix a process that still has the old one open
  // keeps writing to that, not into this one.
  std::remove(path.c_str());
  run->output_file_path = path;
  run->output_file = std::make_unique<std::ofstream>(path.c_str());
  return run->output_file.get();
}

void send_console_to_output_file(thread_struct* ctx) {
  sstring path = run_output_file_path(ctx);
  CHECK_ERROR(ctx);
  if (path.empty()) return;
  std::remove(path.c_str());
  if (!redirect_standard_output(path.str(), ctx->config->default_permissions)) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}");
    return;
  }
  // Set only after the redirection worked, so the flag and the path describe where the console
  // really goes.
  ctx->run_state->output_file_path = path;
  ctx->run_state->console_in_output_file = true;
}
