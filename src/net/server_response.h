// Reading the numbered replies of line-based servers (FTP, SMTP, and the
// status line of an HTTP server): one complete reply, single- or
// multi-line, judged by its code. Text that arrived after the reply stays
// in the connection's pending_reply and is the start of the next reply.
#pragma once

#include "core/sstring.h"

struct thread_struct;
class pisocket;

// The reply with its line ends, when it begins with prefix1, or prefix2 or
// prefix3 when given (null: not used). Otherwise, or when the connection
// ends or the wait runs out first, the connection's failed is set and the
// result is empty; with fail, {ERROR_UNEXPECTED_SERVER_RESPONSE} is raised
// with PARAM1 = protocol and PARAM2 = the text received. A reply that grows
// past max_peer_line_bytes before it is complete sets failed and raises
// {ERROR_SERVER_REPLY_TOO_LONG}, with or without fail.
sstring read_server_response(thread_struct* ctx, pisocket* connection, const char* protocol, bool fail,
                             const char* prefix1, const char* prefix2, const char* prefix3);
