// E-mail: a view sent as a MIME message with its pictures inline, and the
// SMTP client that sends every message of the system (views, action
// results, action errors). The dispatcher runs send_view_by_email; the view
// output calls send_view_message once the page is written.
#pragma once

#include <cstddef>

#include "core/sstring.h"

struct thread_struct;

// The action send_view_by_email: checks the mail settings, writes the view
// of view_to_send_by_email for mail and sends it to view_email_address; in
// a web request it then shows the confirmation page.
void send_view_by_email(thread_struct* ctx);
// Sends the message (header lines, a blank line, the body) to each of the
// comma-separated recipients through smtp_server_hostname ("host" or
// "host:port", port 25 by default). Line ends become CR LF and a line's
// leading "." is doubled on the way. CR and LF are left out of the
// addresses; an address with "<" or ">" is refused.
void send_smtp_message(thread_struct* ctx, const sstring& recipients, const sstring& message);
// The multipart message of a mailed view: its header lines, the HTML page
// and the picture parts collected in the run's email_buffer, sent to
// view_email_address. The subject and the addresses lose any CR and LF.
void send_view_message(thread_struct* ctx, const char* html, size_t length);
