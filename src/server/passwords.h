// Passwords and rights of web requests: the administrator password in
// "AdminPassword", viewers and external authentication. Command-line runs
// need none of it. For web requests only the part of the first-start
// password choice that reads an existing password exists in this build;
// logging in and the rights of a request raise "not available".
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Nothing while the server-folder browser is open; otherwise reads the
// administrator digest of "AdminPassword" into the context. Raises "not
// available in this build" when no password exists yet (the choice is an
// interview page) or the file holds the older scrambled form.
void choose_admin_password(thread_struct* ctx);

// Establishes the user of a web request; nothing for other runs.
void authenticate_request(thread_struct* ctx);
// For a web request whose user is not the administrator: the login page,
// and the request ends there ("No error -- exit"). Administrative pages call
// it before anything else.
void require_authentication(thread_struct* ctx);
// Whether the user may use the profile; always for other runs.
bool may_access_profile(thread_struct* ctx, const sstring& name);

// Logging out: the request's login token is forgotten on the server and its
// cookies are cleared in the response.
void end_login_session(thread_struct* ctx);
// The hidden form field with the anti-forgery token of the request's login,
// for every state-changing form of the administrative pages; empty when the
// request has no login.
sstring form_token_field(thread_struct* ctx);
