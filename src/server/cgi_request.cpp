/*
 * Rebuilds a web server's CGI call as HTTP request text and parses the cookies and form fields of
 * requests. read_cgi_request checks the declared length first, reads that many body bytes next and
 * writes the header text last, because the request method depends on the body's size. Failures are
 * left on the context beside an empty or zero result, so callers must check the error state before
 * they use what came back.
 */
#include "server/cgi_request.h"

#include <cstdlib>
#include <string_view>

#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "server/main.h"
#include "server/request_text.h"

namespace {

const char* environment(const char* name) { return std::getenv(name); }

}  // namespace

int64_t parse_content_length(thread_struct* ctx, const char* text) {
  std::string_view digits(text ? text : "");
  bool valid = !digits.empty() && digits.size() <= 18;
  int64_t length = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    length = length * 10 + (c - '0');
  }
  // A length of 1048576 passes and 1048577 raises. The 0 returned with the error is also the
  // result of a valid "0", so the result alone does not show a failure.
  if (!valid || length > maximum_form_body_bytes) {
    set_literal_language_variable(ctx, "PARAM1", sstring(digits));
    set_language_variable(ctx, "PARAM2", sstring(std::to_string(maximum_form_body_bytes)));
    RAISE_ERROR(ctx, "{ERROR_CGI_CONTENT_LENGTH}");
    return 0;
  }
  return length;
}

std::string read_post_body(thread_struct* ctx, std::FILE* input, int64_t length) {
  std::string body(static_cast<size_t>(length), '\0');
  size_t done = 0;
  // fread may deliver less than was asked for, so reading goes on behind the bytes already stored.
  // A count of 0 means end of input or a read error, and both end as a short body.
  while (done < body.size()) {
    size_t count = std::fread(body.data() + done, 1, body.size() - done, input);
    if (count == 0) break;
    done += count;
  }
  if (done < body.size()) {
    set_language_variable(ctx, "PARAM1", sstring(std::to_string(done)));
    set_language_variable(ctx, "PARAM2", sstring(std::to_string(length)));
    RAISE_ERROR(ctx, "{ERROR_CGI_BODY_SHORT}");
    return std::string();
  }
  return body;
}

sstring build_cgi_request_text(thread_struct* ctx, std::string_view body, int64_t content_length) {
  // The method follows the bytes read, while Content-length below follows the declared length: a
  // body "a=" gives "GET" together with "Content-length: 2".
  std::string text = body.size() > 2 ? "POST" : "GET";
  text += " /" + program_name.str();
  // An unset variable adds nothing, but one set to empty text still adds the "?". Line ends are
  // dropped here and below because a CR LF inside a value would start a header line of its own.
  if (const char* query = environment("QUERY_STRING")) text += "?" + without_line_ends(query);
  text += " HTTP/1.0\r\n";
  text += "Varnelt-CGI-Mode: true\r\n";
  if (const char* accept = environment("HTTP_ACCEPT")) text += "Accept: " + without_line_ends(accept) + "\r\n";
  if (const char* cookie = environment("HTTP_COOKIE")) text += "Cookie: " + without_line_ends(cookie) + "\r\n";
  if (const char* host = environment("HTTP_HOST")) text += "Host: " + without_line_ends(host) + "\r\n";
  const sstring& client = ctx->run_state->source_ip;
  if (!client.empty()) text += "Source-IP: " + without_line_ends(client.view()) + "\r\n";
  if (content_length != 0) text += "Content-length: " + std::to_string(content_length) + "\r\n";
  text += "\r\n";
  return sstring(std::move(text));
}

sstring read_cgi_request(thread_struct* ctx, std::FILE* input, std::string& body) {
  int64_t length = 0;
  const char* content_length = environment("CONTENT_LENGTH");
  // Unset and empty both mean a request without a body; parse_content_length would raise on the
  // empty text.
  if (content_length && *content_length) {
    length = parse_content_length(ctx, content_length);
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  body.clear();
  if (length != 0) {
    body = read_post_body(ctx, input, length);
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  return build_cgi_request_text(ctx, body, length);
}

std::map<sstring, sstring> parse_cookies(std::string_view value) {
  std::map<sstring, sstring> cookies;
  std::string_view rest = value;
  while (!rest.empty()) {
    size_t end = rest.find("; ");
    std::string_view part = rest.substr(0, end);
    size_t equals = part.find('=');
    // The first "=" divides the pair, so "a=1; b=x=y" gives "1" for a and "x=y" for b. A later
    // pair of the same name replaces the earlier one.
    if (equals != std::string_view::npos) cookies[sstring(part.substr(0, equals))] = sstring(part.substr(equals + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return cookies;
}

sstring request_cookie(std::string_view header_text, const char* name) {
  for (size_t start = 0; start < header_text.size();) {
    size_t end = header_text.find("\r\n", start);
    if (end == std::string_view::npos) end = header_text.size();
    std::string_view line = header_text.substr(start, end - start);
    // After a last line without CR LF this lies beyond the text, which ends the loop.
    start = end + 2;
    // The last line may keep the CR of the blank line's CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !equals_ignoring_case(line.substr(0, colon), "Cookie")) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    auto cookies = parse_cookies(value);
    auto found = cookies.find(name);
    if (found != cookies.end()) return found->second;
  }
  return sstring();
}

void parse_cookie_header(thread_struct* ctx, const sstring& value) {
  // Adds to the cookies already there: equal names are replaced, others stay.
  for (auto& [name, text] : parse_cookies(value.view())) ctx->cookies[name] = text;
}

void cgi_post_query(thread_struct* ctx, std::string_view text) {
  auto& form = ctx->run_state->form_variables;
  std::string_view rest = text;
  for (;;) {
    size_t end = rest.find('&');
    std::string_view part = rest.substr(0, end);
    size_t equals = part.find('=');
    // A trailing "&" leaves an empty last part, so "a=1&" stores a and then raises.
    if (equals == std::string_view::npos) {
      RAISE_ERROR(ctx, "{ERROR_HTTP_POST_FORMAT}");
      return;
    }
    if (equals > 0) {
      std::string value(part.substr(equals + 1));
      for (char& c : value) {
        // This must come before the %XX decoding, or an encoded plus would turn into a blank too:
        // "1%2B1+2" becomes "1%2B1 2" and then "1+1 2".
        if (c == '+') c = ' ';
      }
      // The decoded text is never longer than the encoded one; the returned length cuts off the
      // leftover tail.
      value.resize(url_decode_in_place(value.data()));
      form[sstring(part.substr(0, equals))] = sstring(std::move(value));
    }
    if (end == std::string_view::npos) return;
    rest.remove_prefix(end + 1);
  }
}

