// Saved logins, the login form's "Remember my username and password" box.
// The browser keeps an opaque random token in the cookie
// "loganalyzersavedpassword" and sends it back in the password field; the
// file "SavedLogins/<MD5 of the token>" (mode 0600) in the data directory
// says whose login it is. No password or digest of one is kept in the browser. The
// password code (passwords.cpp) issues, honours and forgets them.
#pragma once

#include <cstdint>

#include "core/sstring.h"
#include "server/login_sessions.h"

struct thread_struct;

// A saved login lives this long, and its cookie expires with it.
constexpr uint32_t saved_login_lifespan_seconds = 30 * 24 * 3600;

// Saves the login of who; returns the new token. admin_digest binds an
// administrator's saved login to the password it was made with.
sstring create_saved_login(thread_struct* ctx, const login_session& who, const sstring& admin_digest);
// The login a token stands for. False when the token is malformed, unknown,
// past its lifespan, or an administrator's whose password has changed since
// (such a token is removed).
bool read_saved_login(const sstring& token, const sstring& admin_digest, login_session& who);
void delete_saved_login(const sstring& token);
// The "expires=" date of a cookie saved now, as HTTP dates are written.
sstring saved_login_cookie_expiry();
