// The server side of a login: each successful login gets an opaque random
// token, and the file "IPC/Sessions/<MD5 of the token>" (mode 0600, in a
// folder of mode 0700) holds who logged in. The browser holds only the
// token, so nothing it keeps or sends is a password or a digest of one, and
// nothing on the disk is a token: a local user who could list or read the
// folder would still have nothing to send. The anti-forgery token of the
// login's forms is derived from its token. The random tokens also name CSV
// exports.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

struct login_session {
  sstring user;
  bool administrator = false;
  // External-program users: the profiles the program listed; viewers: the
  // profiles whose viewing password they typed.
  std::vector<sstring> profiles;
  // Derived from the login token, never stored.
  sstring form_token;
  uint32_t created = 0;
};

// Makes a new login with its own form token; returns the login token.
sstring create_login_session(thread_struct* ctx, login_session& session);
// Rewrites the login's file (a viewer who unlocked one more profile).
void update_login_session(thread_struct* ctx, const sstring& token, const login_session& session);
// False when the token is malformed, unknown or older than the lifespan
// (an expired file is removed).
bool read_login_session(const sstring& token, login_session& session);
void delete_login_session(const sstring& token);
// The folder of the logins (owner-only).
sstring login_sessions_folder();

// A login token lives at most this long, whatever the browser keeps.
constexpr uint32_t login_session_lifespan_seconds = 12 * 3600;
