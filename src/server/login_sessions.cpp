/*
 * Keeps each login in a small text file, found again by hashing the token that the browser
 * presents. Fields go by position: administrator flag, user, creation time in seconds, then one
 * profile a line. Creating a login first sweeps out expired files; updating rewrites the whole
 * file under the same token. The functions share no state but these files.
 */
#include "server/login_sessions.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "core/file_utilities.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/md5.h"
#include "core/platform.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

// Named by a digest of the token: the name gives away no token that a
// browser could present.
sstring session_file(const std::string& name) { return login_sessions_folder() + "/" + name; }
sstring session_path(const sstring& token) { return session_file(md5_hex_sstring(token).str()); }

// The suffix makes this digest differ from the one that names the file, so a file name does not
// give away the form token.
sstring derived_form_token(const sstring& token) { return md5_hex_sstring(token + ":form"); }

bool expired(uint32_t created) {
  uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // A login 43200 seconds old still holds, one of 43201 does not. A time in the future counts as
  // expired, and so does the 0 that strtoul gives for a line without a number.
  return created > now || now - created > login_session_lifespan_seconds;
}

// The whole file is written beside the final name and renamed into place,
// so that a reader never sees half a login.
bool write_session_file(thread_struct* ctx, const sstring& token, const login_session& session) {
  make_directory(ctx, ipc_path(""), false, 0700);
  make_directory(ctx, login_sessions_folder(), false, 0700);
  // The reader goes by position, so a line end inside a name would shift every field after it.
  std::string text = std::string(session.administrator ? "1" : "0") + "\n" + without_line_ends(session.user.view()) +
                     "\n" + std::to_string(session.created) + "\n";
  for (const sstring& profile : session.profiles) text += without_line_ends(profile.view()) + "\n";
  replacement_file file;
  return file.open(session_path(token), 0600) && file.write(text.data(), text.size()) && file.commit(false);
}

// Logins that were never ended would pile up: each new login takes away
// those past their lifespan.
void remove_expired_sessions() {
  std::vector<std::string> names;
  if (!list_directory(login_sessions_folder().str(), names)) return;
  for (const std::string& name : names) {
    // The sweep passes over other files, and works only while an MD5 digest passes the token test.
    if (!is_token_text(sstring(name))) continue;
    std::ifstream file(session_file(name).str(), std::ios::binary);
    std::string administrator, user, created;
    if (std::getline(file, administrator) && std::getline(file, user) && std::getline(file, created) &&
        !expired(static_cast<uint32_t>(std::strtoul(created.c_str(), nullptr, 10)))) {
      continue;
    }
    // Windows does not remove a file that is still open here.
    file.close();
    std::remove(session_file(name).c_str());
  }
}

}  // namespace

sstring create_login_session(thread_struct* ctx, login_session& session) {
  sstring token = random_token(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  session.form_token = derived_form_token(token);
  // Must precede the write: a login stored with 0 would read back as expired.
  session.created = static_cast<uint32_t>(std::time(nullptr));
  remove_expired_sessions();
  if (!write_session_file(ctx, token, session)) {
    set_literal_language_variable(ctx, "PARAM1", session_path(token));
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return sstring();
  }
  return token;
}

// The creation time is written as the session carries it, so an update does not lengthen the
// login's life.
void update_login_session(thread_struct* ctx, const sstring& token, const login_session& session) {
  if (!is_token_text(token)) return;
  if (!write_session_file(ctx, token, session)) {
    set_literal_language_variable(ctx, "PARAM1", session_path(token));
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
  }
}

bool read_login_session(const sstring& token, login_session& session) {
  if (!is_token_text(token)) return false;
  std::ifstream file(session_path(token).str(), std::ios::binary);
  if (!file) return false;
  std::string administrator, user, created;
  if (!std::getline(file, administrator) || !std::getline(file, user) || !std::getline(file, created)) {
    return false;
  }
  // From here on the caller's session is overwritten even when the answer is false; the earlier
  // returns leave it untouched.
  session = login_session();
  session.administrator = administrator == "1";
  session.user = sstring(user);
  session.form_token = derived_form_token(token);
  session.created = static_cast<uint32_t>(std::strtoul(created.c_str(), nullptr, 10));
  if (expired(session.created)) {
    file.close();
    delete_login_session(token);
    return false;
  }
  for (std::string profile; std::getline(file, profile);) {
    if (!profile.empty()) session.profiles.emplace_back(profile);
  }
  return !session.user.empty();
}

void delete_login_session(const sstring& token) {
  if (is_token_text(token)) std::remove(session_path(token).c_str());
}

sstring login_sessions_folder() { return ipc_path("Sessions"); }
