// The response sink: every page text of the system goes through
// add_text_to_cgi, which sends it to the page being captured, the request
// handler's page buffer, standard output (CGI and the command line) or the
// client's connection (the built-in server). send_response_header writes the
// header the current process needs, finish_response ends a response. Also
// the link to the program's own URL that texts show ("{FULLLINK:...}").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;
class page_buffer;

// The page of a request handler process: while set, response text goes
// into it and no header is written (the header lines are added when the
// result is published).
extern page_buffer* handler_page_buffer;

// Empty text does nothing.
void add_text_to_cgi(thread_struct* ctx, const char* text);
void add_string_to_cgi(thread_struct* ctx, const sstring& text);
void add_two_to_cgi(thread_struct* ctx, const char* a, const char* b);
void add_three_to_cgi(thread_struct* ctx, const char* a, const char* b, const char* c);
void add_four_to_cgi(thread_struct* ctx, const char* a, const char* b, const char* c, const char* d);
void add_five_to_cgi(thread_struct* ctx, const char* a, const char* b, const char* c, const char* d, const char* e);
void add_seven_to_cgi(thread_struct* ctx, const char* a, const char* b, const char* c, const char* d, const char* e,
                      const char* f, const char* g);
// The text expanded and %XX-decoded by the template expander, then added;
// a failed expansion adds nothing.
void add_expanded_text(thread_struct* ctx, const char* text);
void add_expanded_string(thread_struct* ctx, const sstring& text);

// length -1: no Content-length line. In the server process the status
// line, Date (GMT), Server and connection lines come first; in CGI mode only
// the header lines, with a "Status: " line for a status other than "200
// OK"; in a handler process and on the command line nothing. A HEAD request
// ends with "No error -- exit" after the header.
void send_response_header(thread_struct* ctx, const char* status, const char* content_type, int64_t length,
                          int32_t ignored, bool end_headers);
// The context's response_status ("200 OK" when empty), text/html, no
// length, with the blank line.
void send_html_header(thread_struct* ctx);
// Appends one extra header line (Refresh, Set-Cookie ...) for the next
// response header; carriage returns and line feeds in it are dropped, so
// that no value can add a header line of its own.
void add_extra_response_header(thread_struct* ctx, const sstring& line);
// The whole response: "303 See Other" to location (a link relative to the
// page, such as the program's link name and a query), so that the browser
// asks for it with a plain request.
void send_redirect(thread_struct* ctx, const sstring& location);

// Flushes the run's output stream, adds the progress filler when asked,
// and ends the response.
void finish_response(thread_struct* ctx, bool filler = false);
// Sends the run's finished page as the whole response. The page is stored
// as the run's status page first, so that it outlives the run's page buffer,
// which must be unset while the header is written.
void send_page_as_response(thread_struct* ctx);
void end_response(thread_struct* ctx);
// CGI mode only: 20 blocks of 999 blanks and a line feed, so that browsers
// that wait for enough text show the page so far.
void write_progress_filler(thread_struct* ctx);
// Page writers call it after their closing tags; it does nothing.
void page_end_hook(int32_t number);

// An HTML link to the program's own URL followed by suffix; empty with the
// error standing when no host name can be found.
sstring full_program_link(thread_struct* ctx, const sstring& suffix);
// The template directive "{FULLLINK:suffix}": that link.
void full_link_directive(thread_struct* ctx, std::string_view argument, std::string& replacement);
