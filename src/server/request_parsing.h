// Turning a web request into a run: the handler process parses the request
// text that the server or the CGI front end handed over (request line,
// header lines, cookies, the form fields of a POST body, the query as the
// argument vector) into fresh records, logs the access, and runs the
// dispatcher on it. Called by handle_request_in_handler_process.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;
class pisocket;

// On fresh records: init, the request's connection, port and client, the
// server's address and the verbose flags, then process_http_request.
void prepare_request(thread_struct* ctx, int32_t server_port, pisocket* connection, const sstring& header_text,
                     std::string_view body, uint32_t verbose, const sstring& client_address);
// Parses the request, writes its access-log line, reads the form of a POST
// and runs the dispatcher with the query after "?" as its one argument.
void process_http_request(thread_struct* ctx, const sstring& header_text, std::string_view body);
// The request line (method, path, version: "{ERROR_INVALID_HTTP_HEADER}"
// without two blanks) and the header lines the program knows; lines end at
// a line feed, and a last line without one is not read. Header names are
// matched without case; a later line of the same name wins.
void parse_http_request_headers(thread_struct* ctx, const sstring& header_text);
// The form of a POST body: its last two lines at most, without the line
// ends around them, through cgi_post_query.
void post_body_to_cgi_variables(thread_struct* ctx, std::string_view body);
