// Passwords and rights of web requests: the administrator password in
// "AdminPassword", viewers of profiles, users admitted by an external
// program, and trusted hosts. A login gets an opaque token (login_sessions.h)
// in an HttpOnly cookie; no password or digest ever travels as a credential.
// Command-line runs need none of it. The query reader identifies the user
// before any request text becomes option text; the dispatcher then asks for
// the login or decides the rights.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Who the user of a web request is, from the login form, the password just
// chosen, a trusted host or the login cookie; writes no page. A POST of an
// administrator's login without the form token of that login runs without
// the login's rights. Nothing for other runs or when already done.
void identify_request_user(thread_struct* ctx);

// The first-start password choice: reads "AdminPassword" into the context;
// while none exists, takes the choice (loopback or trusted hosts only) or
// shows the page that asks for it.
void choose_admin_password(thread_struct* ctx);
// Writes the context's administrator digest to "AdminPassword" (mode 0600);
// nothing when it is empty or an external program checks logins.
void write_admin_password(thread_struct* ctx);

// Establishes the user of a web request, or shows the login page; nothing
// for other runs.
void authenticate_request(thread_struct* ctx);
// For a web request whose user is not the administrator: the login page,
// and the request ends there ("No error -- exit"). Administrative pages call
// it before anything else.
void require_authentication(thread_struct* ctx);
// Whether the user may use the profile; always for other runs. A viewer may
// only view, or rebuild when the profile as stored allows it; the viewing
// password is the stored profile's.
bool may_access_profile(thread_struct* ctx, const sstring& name);
// Whether later requests of the request's login may read the pages of a
// task this request starts: the administrator's and a named user's may; an
// anonymous viewer's requests are not tied to one another.
bool login_follows_its_tasks(thread_struct* ctx);
// The administrator password typed again on a page that asks for it once
// more (a delete's confirmation, the preferences): it waits for its turn
// and counts as the login does. A user admitted by the external program is
// asked for that user's password, which the program checks again.
bool check_reentered_password(thread_struct* ctx, const sstring& password);
// The folders that hold logins, tokens and the failure record are their
// owner's only, and so is "AdminPassword": mended at each start, since an
// older version left them open, and that version's records move over.
void secure_login_files(thread_struct* ctx);
// Whether the request's client address matches trusted_hosts.
bool is_trusted_host(thread_struct* ctx);

// A cookie of the response (HttpOnly, SameSite=Strict, for the whole site),
// in the context's extra response headers; without an expiry date, the
// browser keeps it for its session.
void send_cookie(thread_struct* ctx, const char* name, const sstring& value, const sstring& expiry = sstring());

// Logging out: the request's login token is forgotten on the server and its
// cookies are cleared in the response.
void end_login_session(thread_struct* ctx);
// The hidden form field with the anti-forgery token of the request's login,
// for every state-changing form of the administrative pages; empty when the
// request has no login.
sstring form_token_field(thread_struct* ctx);
// The login page (the setup interview's "authenticate" task); it ends the
// request.
void show_login_page(thread_struct* ctx);
