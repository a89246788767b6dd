#include "server/saved_logins.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "config/read_config_file.h"
#include "core/file_utilities.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/md5.h"
#include "core/platform.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "core/utilities.h"

namespace {

sstring saved_login_folder() { return info_directory_file("SavedLogins"); }
sstring saved_login_file(const std::string& name) { return info_directory_file("SavedLogins/" + name); }
// Named by a digest of the token: the folder gives away no token that a
// browser could present.
sstring saved_login_path(const sstring& token) { return saved_login_file(md5_hex_sstring(token).str()); }

// An administrator's saved login holds a digest of the token and the
// password digest of its time: a new password ends it, and the file does
// not give away the password digest.
sstring password_binding(const sstring& token, const sstring& admin_digest) {
  if (admin_digest.empty()) return sstring("-");
  return md5_hex_sstring(token + ":" + admin_digest);
}

bool expired(uint32_t created) {
  uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  return created > now || now - created > saved_login_lifespan_seconds;
}

// Saved logins that are never used again would pile up: each new one takes
// away those past their lifespan.
void remove_expired_saved_logins() {
  std::vector<std::string> names;
  if (!list_directory(saved_login_folder().str(), names)) return;
  for (const std::string& name : names) {
    std::ifstream file(saved_login_file(name).str(), std::ios::binary);
    std::string administrator, user, binding, created;
    if (!is_token_text(sstring(name))) continue;
    if (std::getline(file, administrator) && std::getline(file, user) && std::getline(file, binding) &&
        std::getline(file, created) && !expired(static_cast<uint32_t>(std::strtoul(created.c_str(), nullptr, 10)))) {
      continue;
    }
    file.close();
    std::remove(saved_login_file(name).c_str());
  }
}

}  // namespace

sstring create_saved_login(thread_struct* ctx, const login_session& who, const sstring& admin_digest) {
  sstring token = random_token(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  make_directory(ctx, saved_login_folder(), true, 0700);
  CHECK_ERROR_RETURN(ctx, sstring());
  remove_expired_saved_logins();
  std::string text = std::string(who.administrator ? "1" : "0") + "\n" + without_line_ends(who.user.view()) + "\n" +
                     password_binding(token, who.administrator ? admin_digest : sstring()).str() + "\n" +
                     std::to_string(static_cast<uint32_t>(std::time(nullptr))) + "\n";
  for (const sstring& profile : who.profiles) text += without_line_ends(profile.view()) + "\n";
  replacement_file file;
  if (!(file.open(saved_login_path(token), 0600) && file.write(text.data(), text.size()) && file.commit(false))) {
    set_literal_language_variable(ctx, "PARAM1", saved_login_path(token));
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return sstring();
  }
  return token;
}

bool read_saved_login(const sstring& token, const sstring& admin_digest, login_session& who) {
  if (!is_token_text(token)) return false;
  std::ifstream file(saved_login_path(token).str(), std::ios::binary);
  if (!file) return false;
  std::string administrator, user, binding, created;
  if (!std::getline(file, administrator) || !std::getline(file, user) || !std::getline(file, binding) ||
      !std::getline(file, created) || user.empty()) {
    return false;
  }
  bool is_administrator = administrator == "1";
  bool current = !expired(static_cast<uint32_t>(std::strtoul(created.c_str(), nullptr, 10)));
  // An administrator admitted by an external program has no digest to
  // bind to; such a login counts only while there is still none.
  if (is_administrator) {
    current = current && texts_equal_constant_time(sstring(binding), password_binding(token, admin_digest));
  }
  if (!current) {
    file.close();
    delete_saved_login(token);
    return false;
  }
  who = login_session();
  who.administrator = is_administrator;
  who.user = sstring(user);
  for (std::string profile; std::getline(file, profile);) {
    if (!profile.empty()) who.profiles.emplace_back(profile);
  }
  return true;
}

void delete_saved_login(const sstring& token) {
  if (is_token_text(token)) std::remove(saved_login_path(token).c_str());
}

sstring saved_login_cookie_expiry() {
  std::time_t until = std::time(nullptr) + saved_login_lifespan_seconds;
  std::tm parts{};
  gmtime_r(&until, &parts);
  // Spelled out: the names of an HTTP date do not follow the locale.
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return sstring(text);
}
