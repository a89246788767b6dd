// The CGI front end: the request of the calling web server rebuilt from the
// CGI environment and the POST body as the HTTP/1.0 request text that a
// request handler process reads, the Cookie header, and the form fields of
// the request. Called by dispatch_main in CGI mode and by the dispatcher.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;

// The largest form body a request may carry, from a browser or a CGI
// caller. The forms of this interface are kilobytes: the largest, a list
// editor or the option editor of a big profile, stay far below it. Nothing
// of the interface uploads a file.
constexpr int64_t maximum_form_body_bytes = 1024 * 1024;

// CONTENT_LENGTH: decimal digits only, at most maximum_form_body_bytes;
// anything else raises "{ERROR_CGI_CONTENT_LENGTH}".
int64_t parse_content_length(thread_struct* ctx, const char* text);
// Exactly length bytes; a body that ends early raises "{ERROR_CGI_BODY_SHORT}".
std::string read_post_body(thread_struct* ctx, std::FILE* input, int64_t length);
// The request text up to its blank line, the body going beside it: "POST"
// when the body is longer than 2 bytes, else "GET", " /" program name ["?"
// QUERY_STRING] " HTTP/1.0", the header line "Varnelt-CGI-Mode: true",
// Accept, Cookie, Host, Source-IP and Content-length when known, and the
// blank line. Lines end in CR LF; line ends inside the values are dropped.
sstring build_cgi_request_text(thread_struct* ctx, std::string_view body, int64_t content_length);
// The request of this CGI call up to its blank line; its body, read from
// input, goes to body.
sstring read_cgi_request(thread_struct* ctx, std::FILE* input, std::string& body);

// "a=1; b=2" into the context's cookies; parts without "=" are skipped.
// The "name=value" pairs of a Cookie header value.
std::map<sstring, sstring> parse_cookies(std::string_view value);
void parse_cookie_header(thread_struct* ctx, const sstring& value);
// The value of the cookie name in a request's header lines (CR LF ended);
// empty without one.
sstring request_cookie(std::string_view header_text, const char* name);

// Form text ("a=1&b=x+y%21") into the run's form fields: the name as it
// came, the value with "+" as a blank and %XX decoded; a later field of a
// name replaces an earlier one, and a part with an empty name is skipped. A
// part without "=" (an empty text too) raises "{ERROR_HTTP_POST_FORMAT}";
// the fields before it stay.
void cgi_post_query(thread_struct* ctx, std::string_view text);
