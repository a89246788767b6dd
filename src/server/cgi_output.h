// The writers of the response being built: pages, editor cells, select boxes
// and lists are appended through them. The response sink itself comes with
// the web server; until then every writer raises "not available".
#pragma once

struct thread_struct;

// Appends the text with its "{NAME}" references expanded by the template
// expander.
void add_expanded_text(thread_struct* ctx, const char* text);
// Appends the text as it is.
void add_text_to_cgi(thread_struct* ctx, const char* text);
// The "200 OK" header of an HTML page.
void send_html_header(thread_struct* ctx);
// Ends the response.
void finish_response(thread_struct* ctx);
