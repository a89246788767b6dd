// E-mail: a view sent as a MIME message with its images inline, and the
// SMTP client that sends every message of the system (views, action
// results, action errors). They come with the e-mail pages; until then each
// raises "not available in this build".
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The action send_view_by_email.
void send_view_by_email(thread_struct* ctx);
// Sends the message (header lines, a blank line, the body) to each of the
// comma-separated recipients through smtp_server_hostname.
void send_smtp_message(thread_struct* ctx, const sstring& recipients, const sstring& message);
