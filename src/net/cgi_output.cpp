/*
 * Routes response text to its destination and writes the HTTP or CGI header before it. Text goes
 * to a captured page first, else to the handler's buffer, else straight out, and the header code
 * tests the same two buffers to decide whether a header is due. A response runs header, text, end:
 * the header marks itself as written in the context, and the end clears that mark for the next
 * response. The second half builds an HTML link to the program from the configuration, the
 * environment or the machine's own address.
 */
#include "net/cgi_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <ostream>
#include <string>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/page_buffer.h"
#include "core/smalloc.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/get_hostname.h"
#include "net/pisocket.h"

page_buffer* handler_page_buffer = nullptr;

namespace {

// Prefers the main thread's run state and falls back to the caller's when there is no main context
// or it has none.
globals_struct* main_run_state(thread_struct* ctx) {
  thread_struct* main = main_context.load();
  return main && main->run_state ? main->run_state : ctx->run_state;
}

config_struct* main_config(thread_struct* ctx) {
  thread_struct* main = main_context.load();
  return main && main->config ? main->config : ctx->config;
}

const char* environment_text(const char* name) {
  // An unset variable and an empty one are treated alike, so callers test for nullptr alone.
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}


// The extra header lines, each ending in CR LF; stray line ends make no
// empty lines and no half lines.
std::string extra_header_lines(const sstring& headers) {
  // Splits at each CR or LF and drops empty pieces: "A: 1\n\nB: 2" becomes "A: 1\r\nB: 2\r\n". An
  // empty line let through would end the header early.
  std::string lines;
  std::string line;
  for (char c : headers.view()) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines += line + "\r\n";
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines += line + "\r\n";
  return lines;
}

// Response bytes past the page buffers: standard output, or the connection
// of a server worker.
void write_response_bytes(thread_struct* ctx, const char* text, size_t length) {
  if (!ctx->run_state->web_server_mode) {
    std::fwrite(text, 1, length, stdout);
    return;
  }
  pisocket* connection = ctx->connection;
  // Without a connection the text is dropped and no error is raised.
  if (!connection) return;
  if (connection->chunked) {
    char size_line[32];
    // A chunk is its length in hexadecimal, the bytes and a line end: 300 bytes go out after
    // "12c". A length of 0 would be the mark that ends the body, so empty text must not get this
    // far; add_text_to_cgi stops it.
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", length);
    connection->write_all(ctx, size_line, std::strlen(size_line));
    CHECK_ERROR(ctx);
    connection->write_all(ctx, text, length);
    CHECK_ERROR(ctx);
    connection->write_all(ctx, "\r\n", 2);
    CHECK_ERROR(ctx);
    return;
  }
  connection->write_all(ctx, text, length);
  CHECK_ERROR(ctx);
}

void write_response_text(thread_struct* ctx, const std::string& text) {
  write_response_bytes(ctx, text.data(), text.size());
  CHECK_ERROR(ctx);
}

// HTTP dates are GMT, with the C locale's English names.
std::string http_date_line() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  // On failure the header simply goes out without a Date line.
  if (!gmtime_r(&now, &utc)) return std::string();
  char text[500];
  size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  if (length == 0) return std::string();
  return "Date: " + std::string(text, length) + "\r\n";
}

}  // namespace

void add_text_to_cgi(thread_struct* ctx, const char* text) {
  if (!text || !*text) return;
  globals_struct* run = ctx->run_state;
  // The order matters: a captured page wins over the handler's buffer, and direct output is the
  // last choice.
  if (run->page) {
    run->page->append(text);
    CHECK_ERROR(ctx);
    return;
  }
  if (handler_page_buffer) {
    handler_page_buffer->append(text);
    CHECK_ERROR(ctx);
    return;
  }
  write_response_bytes(ctx, text, std::strlen(text));
  CHECK_ERROR(ctx);
}

void add_string_to_cgi(thread_struct* ctx, const sstring& text) {
  // Passed on as a C string, so text after a NUL byte is not sent.
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

void add_two_to_cgi(thread_struct* ctx, const char* a, const char* b) {
  // The longer variants are built on this one, so the pieces go out in argument order and the
  // first error stops the rest.
  add_text_to_cgi(ctx, a);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, b);
  CHECK_ERROR(ctx);
}

void add_three_to_cgi(thread_struct* ctx, const char* a, const char* b, const char* c) {
  add_two_to_cgi(ctx, a, b);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, c);
  CHECK_ERROR(ctx);
}

void add_four_to_cgi(thread_struct* ctx, const char* a, const char* b, const char* c, const char* d) {
  add_three_to_cgi(ctx, a, b, c);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, d);
  CHECK_ERROR(ctx);
}

void add_five_to_cgi(thread_struct* ctx, const char* a, const char* b, const char* c, const char* d, const char* e) {
  add_four_to_cgi(ctx, a, b, c, d);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, e);
  CHECK_ERROR(ctx);
}

void add_seven_to_cgi(thread_struct* ctx, const char* a, const char* b, const char* c, const char* d, const char* e,
                      const char* f, const char* g) {
  add_five_to_cgi(ctx, a, b, c, d, e);
  CHECK_ERROR(ctx);
  add_two_to_cgi(ctx, f, g);
  CHECK_ERROR(ctx);
}

void add_expanded_text(thread_struct* ctx, const char* text) {
  const char* expanded = expand_and_decode_text(ctx, text);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, expanded);
  CHECK_ERROR(ctx);
}

void add_expanded_string(thread_struct* ctx, const sstring& text) {
  add_expanded_text(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

void send_response_header(thread_struct* ctx, const char* status, const char* content_type, int64_t length,
                          int32_t ignored, bool end_headers) {
  globals_struct* run = ctx->run_state;
  pisocket* connection = ctx->connection;
  bool close = connection && connection->http_1_1 && connection->close_after_response;
  // With a handler buffer, outside CGI mode or offline nothing happens at all, not even the early
  // exit for HEAD below.
  if (!run->cgi_mode || !run->online || handler_page_buffer) return;
  // The header itself must not be framed as a chunk, so a chunked body has to be switched on after
  // this call.
  if (connection) connection->chunked = false;

  // Written once per response: the flag blocks a second header until end_response() clears it.
  if (!ctx->response_header_written && !run->page) {
    std::string header;
    if (run->web_server_mode) {
      header += (connection && connection->http_1_1) ? "HTTP/1.1 " : "HTTP/1.0 ";
      header += without_line_ends(status) + "\r\n";
      header += http_date_line();
      header += std::string("Server: Varnelt/") + version_string() + "\r\n";
      if (std::strcmp(content_type, "gif/data") == 0) header += "Accept-Ranges: image/gif\r\n";
      if (connection && connection->http_1_1) {
        header += close ? "Connection: close\r\n" : "Keep-Alive: timeout=60, max=100\r\nConnection: Keep-Alive\r\n";
      }
    } else if (std::strcmp(status, "200 OK") != 0) {
      // A CGI program names any other status to its web server this way.
      header += "Status: " + without_line_ends(status) + "\r\n";
    }
    if (length != -1) header += "Content-length: " + std::to_string(length) + "\r\n";
    header += extra_header_lines(ctx->extra_response_headers);
    header += "Content-type: " + without_line_ends(content_type);
    // These two types go out with neither a charset nor a Content-language line.
    if (std::strcmp(content_type, "text/csv") == 0 || std::strcmp(content_type, "application/vnd.ms-excel") == 0) {
      header += "\r\n";
    } else {
      bool has_charset = language_variable_defined(ctx, "CONTENT_TYPE_CHARSET");
      CHECK_ERROR(ctx);
      if (has_charset) {
        sstring charset = get_language_text(ctx, "CONTENT_TYPE_CHARSET");
        CHECK_ERROR(ctx);
        header += "; charset=" + without_line_ends(charset.view());
      }
      header += "\r\n";
      bool has_language = language_variable_defined(ctx, "CONTENT_LANGUAGE");
      CHECK_ERROR(ctx);
      if (has_language) {
        sstring language = get_language_text(ctx, "CONTENT_LANGUAGE");
        CHECK_ERROR(ctx);
        header += "Content-language: " + without_line_ends(language.view()) + "\r\n";
      }
    }
    // Without end_headers the header block stays open, and the caller must send the remaining
    // lines and the blank line itself.
    if (end_headers) header += "\r\n";
    write_response_text(ctx, header);
    CHECK_ERROR(ctx);
  }
  // While a page is being captured no header has gone out, so the flag stays as it was and the
  // real header can still follow.
  if (!run->page) ctx->response_header_written = true;
  if (run->request_method == "HEAD") {
    // Not a failure: the raised text makes the callers' error checks return, which keeps the body
    // from being sent.
    RAISE_ERROR(ctx, no_error_exit_text);
    return;
  }
}

void send_html_header(thread_struct* ctx) {
  send_response_header(ctx, ctx->response_status.empty() ? "200 OK" : ctx->response_status.c_str(), "text/html", -1, 0,
                       true);
  CHECK_ERROR(ctx);
}

void add_extra_response_header(thread_struct* ctx, const sstring& line) {
  // The line end added below must be the only one, or one value could become two header lines.
  std::string clean = without_line_ends(line.view());
  if (clean.empty()) return;
  ctx->extra_response_headers += sstring(clean + "\r\n");
}

void send_redirect(thread_struct* ctx, const sstring& location) {
  // The status and the Location line must be in the context before send_html_header() reads them.
  ctx->response_status = "303 See Other";
  add_extra_response_header(ctx, "Location: " + location);
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  // The location stands both inside an attribute and as visible text, so it is escaped for HTML
  // first.
  std::string link = escape_html(location.view());
  add_text_to_cgi(ctx, ("<html><body><a href=\"" + link + "\">" + link + "</a></body></html>\n").c_str());
  CHECK_ERROR(ctx);
  finish_response(ctx);
  CHECK_ERROR(ctx);
}

void finish_response(thread_struct* ctx, bool filler) {
  globals_struct* run = ctx->run_state;
  if (run->output_stream) run->output_stream->flush();
  if (filler) {
    write_progress_filler(ctx);
    CHECK_ERROR(ctx);
  }
  end_response(ctx);
  CHECK_ERROR(ctx);
}

void send_page_as_response(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  thread_struct* main = main_context.load();
  globals_struct* keeper = main ? main->run_state : run;
  // The page has to leave the run before the header: with run->page still set,
  // send_response_header() would write nothing and add_text_to_cgi() would append to the page
  // instead of sending it.
  keeper->store_status_page(ctx, run, std::move(run->page));
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  sstring title;
  char* stored = keeper->copy_status_page(ctx, run, title);
  CHECK_ERROR(ctx);
  if (stored) {
    add_text_to_cgi(ctx, stored);
    // The copy belongs to this function and is freed before the error check, so a failed send does
    // not leak it.
    sfree(stored);
    CHECK_ERROR(ctx);
  }
  finish_response(ctx);
  CHECK_ERROR(ctx);
}

void end_response(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  // Cleared before the writes below, which can return early, so that the next response gets its
  // own header.
  ctx->response_header_written = false;
  if (run->online) ctx->result_published = true;
  pisocket* connection = ctx->connection;
  if (connection && connection->chunked && run->online) {
    // A chunk of length 0 followed by an empty line tells the client that the chunked body is
    // complete.
    connection->write_all(ctx, "0\r\n", 3);
    CHECK_ERROR(ctx);
    connection->write_all(ctx, "\r\n", 2);
    CHECK_ERROR(ctx);
  }
  if (!run->web_server_mode) std::fflush(stdout);
}

void write_progress_filler(thread_struct* ctx) {
  if (!ctx->run_state->cgi_mode) return;
  // Built once and reused. The whole filler is 20 * 999 + 1 = 19981 bytes.
  static const std::string filler_block(999, ' ');
  for (int i = 0; i < 20; ++i) {
    add_text_to_cgi(ctx, filler_block.c_str());
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "\n");
  CHECK_ERROR(ctx);
}

void page_end_hook(int32_t number) {}

// Tries the host sources in order: the configured URL, SERVER_NAME, the statistics server's URL or
// known address, and last this machine's own address. Scheme and host are settled first, then
// port, path and suffix are added.
sstring full_program_link(thread_struct* ctx, const sstring& suffix) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  globals_struct* main_run = main_run_state(ctx);
  std::string scheme;
  std::string host;
  if (!config->running_statistics_url.empty()) {
    std::string url = config->running_statistics_url.str();
    size_t separator = url.find("://");
    size_t host_start = 0;
    if (separator != std::string::npos) {
      scheme = url.substr(0, separator);
      host_start = separator + 3;
    }
    // Cuts at the first "/" or ":" after the scheme, so for host "stats" with port 8443 just
    // "stats" is kept. When neither is found, the length is still large enough for substr to take
    // the rest.
    host = url.substr(host_start, url.find_first_of("/:", host_start) - host_start);
  } else if (const char* server_name = environment_text("SERVER_NAME")) {
    scheme = "http";
    host = server_name;
  } else {
    std::string url = main_config(ctx)->statistics_server_url.str();
    size_t separator = url.find("://");
    // This URL counts only if it has a scheme and a slash after the host; otherwise the known
    // address is tried. Unlike above, a port written in it stays part of the host.
    size_t slash = separator == std::string::npos ? std::string::npos : url.find('/', separator + 3);
    if (slash != std::string::npos) {
      scheme = url.substr(0, separator);
      host = url.substr(separator + 3, slash - separator - 3);
    } else if (!main_run->stats_server_ip.empty() && !(main_run->stats_server_ip == "(uncomputed)")) {
      host = main_run->stats_server_ip.str();
    }
  }
  if (host.empty()) {
    const char* address = local_ip_address(ctx);
    CHECK_ERROR_RETURN(ctx, sstring());
    host = address;
  }
  // A host found without a scheme, as from a bare name or an address, gets plain http.
  if (scheme.empty()) scheme = "http";

  std::string url = scheme + "://" + host;
  // Port 80 is the default for http and is left out.
  if (run->web_server_mode && run->server_port != 80) url += ":" + std::to_string(run->server_port);
  if (run->web_server_mode) {
    url += "/" + run->program_link_base.str();
  } else if (!config->cgi_directory.empty()) {
    // Joined as it stands, so the configured directory must bring its own leading and trailing
    // slash.
    url += config->cgi_directory.str() + run->program_link_base.str();
  } else if (const char* script_name = environment_text("SCRIPT_NAME")) {
    url += script_name;
  } else {
    url += run->program_link_base.str();
  }
  url += suffix.str();
  // The host may come from the request (SERVER_NAME follows the Host header
  // on many servers), so the link is escaped like any outside text.
  std::string shown = escape_html(url);
  return sstring("<a href=\"" + shown + "\">" + shown + "</a>");
}

void full_link_directive(thread_struct* ctx, std::string_view argument, std::string& replacement) {
  // The argument becomes the link's suffix; on an error the replacement is left untouched.
  sstring link = full_program_link(ctx, sstring(argument));
  CHECK_ERROR(ctx);
  replacement = link.str();
}
