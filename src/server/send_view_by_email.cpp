/*
 * Mails a statistics view as a multipart HTML message over SMTP and, in CGI mode, answers the
 * browser with a confirmation page. send_view_by_email checks the settings and renders the view
 * while an email buffer hangs on the run state; send_view_message joins the page's HTML with that
 * buffer's contents, and send_smtp_message checks the addresses, connects and holds the dialogue.
 * Errors are kept in the thread context instead of being returned, so a step that can fail is
 * followed by a check before the next one relies on it.
 */
#include "server/send_view_by_email.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/admin_page_parts.h"
#include "config/config_defaults.h"
#include "core/config_struct.h"
#include "core/data_files.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/page_buffer.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "net/cgi_output.h"
#include "net/get_hostname.h"
#include "net/host_and_port.h"
#include "net/pisocket.h"
#include "net/server_response.h"
#include "report/email_images.h"
#include "server/handler_process.h"
#include "server/post_config_setup.h"
#include "server/view_output.h"

namespace {

void trace(thread_struct* ctx, const std::string& text) {
  if (debug_stream(ctx, console_timing)) console_print(ctx, console_timing, text + "\n");
}


// Empty, or the built-in placeholder.
bool is_unset_address(const sstring& address, const char* option) {
  return address.empty() || address == built_in_option_value(option);
}

// Angle brackets would end the address inside "MAIL FROM:<...>" and let
// the rest of the option pass as parameters of the command.
void check_address(thread_struct* ctx, const std::string& address) {
  // Only raises the error in the context; the caller has to check it before using the address.
  if (address.find_first_of("<>") == std::string::npos) return;
  set_literal_language_variable(ctx, "PARAM1", sstring(address));
  RAISE_ERROR(ctx, "{ERROR_INVALID_EMAIL_ADDRESS}");
}

// One SMTP command, and the reply that must begin with code.
void smtp_command(thread_struct* ctx, pisocket* connection, const std::string& command, const char* code) {
  // The trace gets the command without its line end, which is added only for the wire.
  trace(ctx, "Sent command: " + command);
  std::string line = command + "\r\n";
  connection->write_all(ctx, line.data(), line.size());
  CHECK_ERROR(ctx);
  read_server_response(ctx, connection, "SMTP", true, code, nullptr, nullptr);
  CHECK_ERROR(ctx);
}

// For a reply that was read without being enforced: the server's own text goes into PARAM2, so the
// message can show why it refused.
void raise_unexpected_reply(thread_struct* ctx, const sstring& reply) {
  set_literal_language_variable(ctx, "PARAM1", "SMTP");
  set_literal_language_variable(ctx, "PARAM2", reply);
  RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_SERVER_RESPONSE}");
}

// The message as DATA carries it: every line ended by CR LF, a leading "."
// doubled so that no line of the text ends the message, and the final ".".
std::string data_text(const sstring& message) {
  // For example, "a\n.b" becomes "a\r\n..b\r\n.\r\n": the bare line feed gains its CR, the dot
  // opening the second line is doubled, and the unfinished last line is closed before the final
  // dot.
  std::string text;
  // Room for the added CRs and dots, about one per 32 bytes; a message that needs more just makes
  // the string grow.
  text.reserve(message.length() + message.length() / 32 + 8);
  bool line_start = true;
  for (char c : message.view()) {
    if (line_start && c == '.') text += '.';
    line_start = false;
    if (c == '\n') {
      // A line that already ends in CR LF keeps its single CR.
      if (text.empty() || text.back() != '\r') text += '\r';
      line_start = true;
    }
    text += c;
  }
  // Without this the final "." would sit at the end of the last text line and the server would go
  // on waiting for the end of the message. An empty message needs no line end, as line_start is
  // still true.
  if (!line_start) text += "\r\n";
  text += ".\r\n";
  return text;
}

// The order is fixed by SMTP: greeting, HELO, sender, recipients, then the text. Each reply is
// awaited before the next command goes out, and one refused recipient ends the dialogue before
// DATA, so that nobody is sent the message.
void smtp_dialogue(thread_struct* ctx, pisocket* connection, const std::string& sender,
                   const std::vector<std::string>& recipients, const sstring& message) {
  read_server_response(ctx, connection, "SMTP", true, "220", nullptr, nullptr);
  CHECK_ERROR(ctx);
  smtp_command(ctx, connection, std::string("HELO ") + local_host_name(ctx), "250");
  CHECK_ERROR(ctx);
  smtp_command(ctx, connection, "MAIL FROM:<" + sender + ">", "250");
  CHECK_ERROR(ctx);
  for (const std::string& recipient : recipients) {
    smtp_command(ctx, connection, "RCPT TO:<" + recipient + ">", "250");
    CHECK_ERROR(ctx);
  }
  trace(ctx, "Sent command: DATA");
  connection->write_all(ctx, "DATA\r\n", 6);
  CHECK_ERROR(ctx);
  // This reply is read without being enforced and tested by hand below, so that a refusal is
  // raised with the server's text. The message may follow only after 354.
  sstring reply = read_server_response(ctx, connection, "SMTP", false, "354", "4", "5");
  CHECK_ERROR(ctx);
  if (!reply.has_prefix("354")) {
    raise_unexpected_reply(ctx, reply);
    return;
  }
  std::string text = data_text(message);
  connection->write_all(ctx, text.data(), text.size());
  CHECK_ERROR(ctx);
  // The server accepts or rejects the message as a whole only now, so success can't be assumed
  // once the text is written.
  read_server_response(ctx, connection, "SMTP", true, "250", nullptr, nullptr);
  CHECK_ERROR(ctx);
}

// The header lines of the view message and its HTML part's head.
std::string view_message_head(thread_struct* ctx) {
  // Configured and translated values lose their line ends before they enter a header, since a line
  // break inside one would start a new header line. The result ends with the empty line that
  // closes the HTML part's head, so the HTML must be appended directly.
  config_struct* config = ctx->config;
  sstring subject = expand_and_decode_text(ctx, "{VIEW_EMAIL_SUBJECT}");
  CHECK_ERROR_RETURN(ctx, std::string());
  std::string boundary = email_part_boundary;
  std::string head = "Subject: " + without_line_ends(subject.view()) + "\r\n";
  head += "From: " + without_line_ends(config->return_address.view()) + "\r\n";
  head += "Reply-to: " + without_line_ends(config->return_address.view()) + "\r\n";
  head += "To: " + without_line_ends(config->view_email_address.view()) + "\r\n";
  head += "MIME-Version: 1.0\r\n";
  // The empty line ends the message's own headers. The sentence after it lies before the first
  // boundary, where MIME readers ignore it.
  head += "Content-Type: multipart/related; boundary=\"" + boundary + "\"\r\n\r\n";
  head += "This is a MIME-encoded HTML message; you need a MIME-compliant mail client to read it. (2)\r\n\r\n";
  head += "--" + boundary + "\r\n";
  head += "Content-Transfer-Encoding: 7bit\r\n";
  head += "Content-Type: text/html";
  bool has_charset = language_variable_defined(ctx, "CONTENT_TYPE_CHARSET");
  CHECK_ERROR_RETURN(ctx, std::string());
  if (has_charset) {
    sstring charset = get_language_text(ctx, "CONTENT_TYPE_CHARSET");
    CHECK_ERROR_RETURN(ctx, std::string());
    head += "; charset=" + without_line_ends(charset.view());
  }
  head += "\r\n\r\n";
  return head;
}

void write_confirmation_page(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  // Rendering the view left the run in its offline state; the page output and the header have to
  // be started afresh for the browser.
  run->online = true;
  ctx->response_header_written = false;
  ctx->config->configuration_mode = sstring();
  // The view's page is sent; what follows is the confirmation.
  run->page.reset();
  // A published result is collected in a buffer first, because it is delivered and stored as a
  // whole at the end.
  if (ctx->result_published) {
    run->page = std::make_unique<page_buffer>(ctx, 100);
    CHECK_ERROR(ctx);
  }
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<html><head><title>{SEND_VIEW_BY_EMAIL_TITLE}</title>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<body bgcolor=\"#ffffff\">\n");
  CHECK_ERROR(ctx);
  write_admin_title_bar(ctx, "{SEND_VIEW_BY_EMAIL_TITLE}");
  CHECK_ERROR(ctx);
  // The values go in after expansion and decoding, escaped, so that no
  // text of theirs is read as a key or a "%XX" code.
  set_literal_language_variable(ctx, "PARAM1", "\x01");
  set_literal_language_variable(ctx, "PARAM2", "\x02");
  sstring text = expand_and_decode_text(ctx, "{SEND_VIEW_BY_EMAIL_TEXT}\n");
  CHECK_ERROR(ctx);
  std::string page_text;
  // The control bytes 1 and 2 stand in for the view name and the address during expansion. A view
  // named "a<b" therefore shows up as "a&lt;b".
  for (char c : text.view()) {
    if (c == '\x01') {
      page_text += escape_html(ctx->config->view_to_send_by_email.view());
    } else if (c == '\x02') {
      page_text += escape_html(ctx->config->view_email_address.view());
    } else {
      page_text += c;
    }
  }
  add_string_to_cgi(ctx, sstring(std::move(page_text)));
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</body></html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
  if (run->page && ctx->result_published) {
    // Delivery works on a copy of the text, after which the buffer itself is handed over to be
    // stored. The main context's run state keeps it if there is one, otherwise this run does.
    std::unique_ptr<page_buffer> page = std::move(run->page);
    deliver_task_result(ctx, sstring(std::string(page->c_str(), page->length())));
    CHECK_ERROR(ctx);
    thread_struct* main = main_context.load();
    globals_struct* keeper = main ? main->run_state : run;
    keeper->store_status_page(ctx, run, std::move(page));
  }
  finish_response(ctx);
  CHECK_ERROR(ctx);
}

}  // namespace

// The settings are checked before any rendering, so a missing server or address is reported
// without the cost of building the view.
void send_view_by_email(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  if (config->smtp_server_hostname.empty()) {
    RAISE_ERROR(ctx, "{ERROR_NO_SMTP_SERVER}");
    return;
  }
  if (is_unset_address(config->view_email_address, "view_email_address")) {
    RAISE_ERROR(ctx, "{ERROR_NO_ADDRESS_FOR_SVBE}");
    return;
  }
  if (is_unset_address(config->return_address, "return_address")) {
    RAISE_ERROR(ctx, "{ERROR_NO_RETURN_ADDRESS_FOR_SVBE}");
    return;
  }

  build_pie_chart_colors(ctx);
  CHECK_ERROR(ctx);
  build_filter_page_descriptors(ctx);
  CHECK_ERROR(ctx);
  prepare_image_directories(ctx);
  CHECK_ERROR(ctx);
  // Remembered so that a failure can put the online flag back before the error is passed on.
  bool was_online = begin_offline_view(ctx);
  CHECK_ERROR(ctx);
  config->active_statistics_view = config->view_to_send_by_email;

  // The buffer has to exist while the message is put together, as send_view_message appends what
  // it holds. Creating it can itself raise an error, hence the test before output_view, and it is
  // dropped on success and failure alike.
  run->email_buffer = std::make_unique<page_buffer>(ctx, 100);
  page_descriptor whole(ctx);
  if (!has_error(ctx)) output_view(ctx, &whole);
  run->email_buffer.reset();
  if (has_error(ctx)) {
    run->online = was_online;
    CHECK_ERROR(ctx);
  }
  // Outside CGI mode there is no browser waiting for a confirmation.
  if (!run->cgi_mode) return;
  write_confirmation_page(ctx);
  CHECK_ERROR(ctx);
}

// Puts the parts in order: head, HTML, the buffered parts, then the closing boundary with its
// trailing "--". The boundary must be the one announced in the head, or mail readers won't find
// the parts.
void send_view_message(thread_struct* ctx, const char* html, size_t length) {
  globals_struct* run = ctx->run_state;
  std::string message = view_message_head(ctx);
  CHECK_ERROR(ctx);
  message.append(html, length);
  message += "\r\n";
  // With no buffer the message consists of the HTML part alone.
  if (page_buffer* parts = run->email_buffer.get()) message.append(parts->c_str(), parts->length());
  message += "\r\n--" + std::string(email_part_boundary) + "--\r\n\r\n\r\n\r\n";
  send_smtp_message(ctx, ctx->config->view_email_address, sstring(std::move(message)));
  CHECK_ERROR(ctx);
}

void send_smtp_message(thread_struct* ctx, const sstring& recipients, const sstring& message) {
  config_struct* config = ctx->config;
  std::vector<std::string> list;
  std::string_view rest = recipients.view();
  // "a,b" yields "a", then the rest "b", which has no comma and ends the loop. The list thus holds
  // at least one entry.
  for (;;) {
    size_t comma = rest.find(',');
    list.push_back(without_line_ends(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::string sender = without_line_ends(config->return_address.view());
  // Sender and recipients are all checked before the connection is opened, so a bad address never
  // leaves a dialogue half done.
  check_address(ctx, sender);
  CHECK_ERROR(ctx);
  for (const std::string& recipient : list) {
    check_address(ctx, recipient);
    CHECK_ERROR(ctx);
  }

  sstring host;
  uint16_t port = 25;
  split_host_and_port(config->smtp_server_hostname, 25, host, port);
  // Owned from the start, so the early returns below free the connection.
  std::unique_ptr<pisocket> connection(open_socket_connection(ctx, host, port, 0, false));
  CHECK_ERROR(ctx);
  if (connection->failed || port == 0) {
    connection->close();
    set_literal_language_variable(ctx, "PARAM1", config->smtp_server_hostname);
    RAISE_ERROR(ctx, "{ERROR_SMTP_SERVER_REFUSED_CONNECTION}");
    return;
  }
  smtp_dialogue(ctx, connection.get(), sender, list, message);
  // A failed dialogue ends the connection too; no QUIT either way.
  connection->close();
  CHECK_ERROR(ctx);
}
