#include "logsource/log_source_credentials.h"

#include <fstream>
#include <string>
#include <vector>

#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"

namespace {

constexpr const char* reference_prefix = "{stored:";
constexpr int credentials_file_permissions = 0600;

thread_lock& credentials_lock() {
  static thread_lock lock;
  return lock;
}

sstring credentials_path() { return info_directory_file("LogSourceCredentials"); }

// One line per password: reference, profile, user, host, path and password,
// separated by tabs; "%", tab, CR and LF inside a field as %XX.
struct credential {
  std::string reference, profile, user, host, path, password;
};

std::string encode_field(const std::string& text) {
  std::string encoded;
  for (char c : text) {
    if (c == '%' || c == '\t' || c == '\r' || c == '\n') {
      static const char digits[] = "0123456789ABCDEF";
      encoded += '%';
      encoded += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
      encoded += digits[static_cast<unsigned char>(c) & 0xF];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string decode_field(const std::string& text) {
  std::string copy = text;
  copy.resize(url_decode_in_place(copy.data()));
  return copy;
}

std::vector<credential> read_credentials() {
  std::vector<credential> entries;
  std::ifstream in(credentials_path().str(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
      size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 6) continue;
    entries.push_back({fields[0], decode_field(fields[1]), decode_field(fields[2]), decode_field(fields[3]),
                       decode_field(fields[4]), decode_field(fields[5])});
  }
  return entries;
}

bool write_credentials(const std::vector<credential>& entries) {
  std::string text;
  for (const credential& entry : entries) {
    text += entry.reference + "\t" + encode_field(entry.profile) + "\t" + encode_field(entry.user) + "\t" +
            encode_field(entry.host) + "\t" + encode_field(entry.path) + "\t" + encode_field(entry.password) + "\n";
  }
  replacement_file file;
  return file.open(credentials_path(), credentials_file_permissions) && file.write(text.data(), text.size()) &&
         file.commit(true);
}

}  // namespace

sstring store_log_source_password(thread_struct* ctx, const sstring& profile, const sstring& user,
                                  const sstring& host, const sstring& path, const sstring& password) {
  unsigned char random[16];
  if (!fill_random_bytes(random, sizeof random)) {
    RAISE_ERROR(ctx, "No random bytes for a stored password reference");
    return sstring();
  }
  static const char digits[] = "0123456789abcdef";
  std::string reference = reference_prefix;
  for (unsigned char byte : random) {
    reference += digits[byte >> 4];
    reference += digits[byte & 0xF];
  }
  reference += "}";

  thread_lock_guard guard(ctx, credentials_lock());
  std::vector<credential> entries = read_credentials();
  std::vector<credential> kept;
  for (credential& entry : entries) {
    if (entry.profile == profile.str() && entry.user == user.str() && entry.host == host.str() &&
        entry.path == path.str()) {
      continue;
    }
    kept.push_back(std::move(entry));
  }
  kept.push_back({reference, profile.str(), user.str(), host.str(), path.str(), password.str()});
  if (!write_credentials(kept)) {
    set_literal_language_variable(ctx, "PARAM1", credentials_path());
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return sstring();
  }
  return sstring(reference);
}

bool is_stored_password_reference(const sstring& text) {
  if (!text.has_prefix(reference_prefix) || !text.has_suffix_char('}')) return false;
  sstring digits = text.substr(8, text.length() - 9);
  if (digits.length() != 32) return false;
  for (char c : digits.view()) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool find_stored_password(thread_struct* ctx, const sstring& reference, sstring& password) {
  thread_lock_guard guard(ctx, credentials_lock());
  for (const credential& entry : read_credentials()) {
    if (entry.reference == reference.str()) {
      password = sstring(entry.password);
      return true;
    }
  }
  return false;
}
