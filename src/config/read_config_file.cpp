#include "config/read_config_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/reconfigure.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"

namespace {

constexpr int32_t token_buffer_slack = 50;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Tokens of one text, assembled in the context's token buffer.
class tokenizer {
 public:
  tokenizer(thread_struct* ctx, int32_t source_kind) : ctx_(ctx), source_kind_(source_kind) {
    trace_language_tokens_ = source_kind == source_language_module &&
                             ((ctx->config && (ctx->config->verbose & console_memory)) || language_debug_mode);
  }

  void append(char c) { ctx_->token_buffer[length_++] = c; }
  void close_quote() { quote_closed_ = true; }

  // Ends the token; keeps it when it has bytes or was quoted.
  void finish() {
    if (length_ > 0 || quote_closed_) {
      char* buffer = ctx_->token_buffer;
      buffer[length_] = '\0';
      int32_t length = length_;
      if (std::memchr(buffer, '%', static_cast<size_t>(length))) {
        length = static_cast<int32_t>(url_decode_in_place(buffer));
      }
      tokens_.emplace_back(std::string(buffer, static_cast<size_t>(length)));
      if (source_kind_ == source_language_module) {
        console_print(ctx_, console_memory,
                      std::string("Got token from language module: ") + tokens_.back().c_str() + "\n");
      }
      if (trace_language_tokens_) trace_token(tokens_.back());
    }
    length_ = 0;
    quote_closed_ = false;
  }

  // Keeps room for the next byte and the token's end.
  bool reserve() {
    if (ctx_->token_buffer_size - length_ >= token_buffer_slack) return true;
    int32_t size = ctx_->token_buffer_size * 2;
    void* grown = srealloc(ctx_, ctx_->token_buffer, static_cast<size_t>(size), "reallocating token buffer");
    if (!grown) return false;
    ctx_->token_buffer = static_cast<char*>(grown);
    ctx_->token_buffer_size = size;
    return true;
  }

  std::vector<sstring>& tokens() { return tokens_; }
  int32_t line = 1;

 private:
  void trace_token(const sstring& token) {
    sstring shown = token.length() > 4 ? token.substr(0, 40) + "..." : token;
    set_literal_language_variable(ctx_, "PARAM1", shown);
    set_language_variable(ctx_, "PARAM2", std::to_string(line));
    console_print(ctx_, console_always, std::string("Found token: ") + token.c_str() + "\n");
  }

  thread_struct* ctx_;
  int32_t source_kind_;
  int32_t length_ = 0;
  bool quote_closed_ = false;
  bool trace_language_tokens_ = false;
  std::vector<sstring> tokens_;
};

}  // namespace

void execute_config_text(thread_struct* ctx, const sstring& text, const char* description, int32_t source_kind) {
  if (text.empty()) return;
  tokenize_config_text(ctx, text.c_str(), description, source_kind);
  CHECK_ERROR(ctx);
}

void run_language_module_text(thread_struct* ctx, const sstring& text, const char* description) {
  execute_config_text(ctx, text, description, source_language_module);
  CHECK_ERROR(ctx);
}

void read_language_module_entry(thread_struct* ctx, int32_t source_kind, const std::vector<sstring>& fields,
                                const char* description) {
  store_language_module_entry(ctx, fields[0], fields[1]);
  CHECK_ERROR(ctx);
}

void execute_config_text_c(thread_struct* ctx, const char* text, const char* description, int32_t source_kind) {
  if (!text || !*text) return;
  tokenize_config_text(ctx, text, description, source_kind);
  CHECK_ERROR(ctx);
}

void tokenize_config_text(thread_struct* ctx, const char* text, const char* description, int32_t source_kind) {
  std::vector<sstring> tokens;
  split_config_tokens(ctx, text, description, source_kind, tokens);
  CHECK_ERROR(ctx);
  interpret_config_tokens(ctx, tokens, description, source_kind);
  CHECK_ERROR(ctx);
}

void split_config_tokens(thread_struct* ctx, const char* text, const char* description, int32_t source_kind,
                         std::vector<sstring>& result) {
  if (source_kind == source_language_module) {
    console_print(ctx, console_memory, std::string("Reading language module ") + description + "\n");
  }
  tokenizer tokens(ctx, source_kind);
  char open_quote = 0;
  int32_t quote_line = 0;
  // A quote left open pairs with the next one, often lines later, and the
  // quotes after it pair up wrongly until the last one is left over: the
  // first quoted token that ran over a line end is where it went wrong.
  int32_t first_spanning_quote_line = 0;
  const char* p = text;
  while (*p) {
    if (!tokens.reserve()) {
      CHECK_ERROR(ctx);
    }
    char c = *p;
    // "&" and three decimal digits stand for one byte, also inside quotes.
    if (c == '&' && is_digit(p[1]) && p[2] && p[3]) {
      int32_t number = 0;
      for (int32_t i = 1; i <= 3 && is_digit(p[i]); ++i) number = number * 10 + (p[i] - '0');
      if (number != 0) {
        tokens.append(static_cast<char>(number & 0xff));
        p += 4;
        if (*p == ';') ++p;
        continue;
      }
    }
    ++p;
    if (c == '\n') ++tokens.line;
    if (open_quote) {
      if (c == open_quote) {
        open_quote = 0;
        if (tokens.line != quote_line && first_spanning_quote_line == 0) first_spanning_quote_line = quote_line;
        tokens.close_quote();
        tokens.finish();
      } else {
        tokens.append(c);
      }
      continue;
    }
    switch (c) {
      case '#':
        tokens.finish();
        while (*p && *p != '\n' && *p != '\r') ++p;
        if (*p == '\n') {
          ++tokens.line;
          ++p;
        }
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        tokens.finish();
        break;
      case '"':
      case '\'':
        open_quote = c;
        quote_line = tokens.line;
        break;
      default:
        tokens.append(c);
    }
  }
  if (open_quote) {
    set_literal_language_variable(ctx, "PARAM1", description);
    set_language_variable(ctx, "PARAM2",
                          std::to_string(first_spanning_quote_line ? first_spanning_quote_line : quote_line));
    RAISE_ERROR(ctx, "{ERROR_UNTERMINATED_QUOTE}");
    return;
  }
  tokens.finish();
  result = std::move(tokens.tokens());
}

// ---- profile files

namespace {


// A temporary profile as a page names it (web_profile_name).
constexpr const char* temporary_profiles_prefix = "TempConfigs/";

bool is_preferences_path(const sstring& name) {
  sstring preferences = default_config_path();
  return !preferences.empty() && name == preferences;
}

// The path of a profile name: the name itself when it is a path, else the
// first of "Configs", "Bookmarks" (and "RewriteRules" for kind 16) that
// holds the file, else the "Configs" path.
sstring resolve_config_name(const sstring& name, int32_t source_kind) {
  if (is_preferences_path(name) || name.has_prefix_char('/')) return name;
  if (name.has_prefix(temporary_profiles_prefix)) return info_directory_file(name);
  sstring path = info_directory_file("Configs/" + name);
  if (file_exists(path)) return path;
  path = info_directory_file("Bookmarks/" + name);
  if (source_kind == source_rewrite_rules && !file_exists(path)) path = info_directory_file("RewriteRules/" + name);
  return path;
}

// The "Configs" path of a name that is not a path, which is where a
// profile is made; made absolute from the current folder.
sstring looked_for_path(const sstring& name, const sstring& path) {
  sstring looked = path;
  if (!is_preferences_path(name) && !name.has_prefix_char('/')) looked = info_directory_file("Configs/" + name);
  if (looked.has_prefix_char('/')) return looked;
  std::error_code failed;
  std::filesystem::path absolute = std::filesystem::absolute(looked.str(), failed);
  return failed ? looked : sstring(absolute.lexically_normal().string());
}

profile_reading_hooks& reading_hooks() {
  static profile_reading_hooks hooks;
  return hooks;
}

void read_config_path(thread_struct* ctx, const sstring& name, const sstring& path, int32_t source_kind) {
  if (is_directory(path)) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_CONFIG_FILE_IS_DIRECTORY}");
    return;
  }
  if (!file_exists(path)) {
    if (source_kind == source_language_module) {
      set_literal_language_variable(ctx, "PARAM1", name);
      RAISE_ERROR(ctx, "{ERROR_LANGUAGE_MODULE_DOES_NOT_EXIST}");
      return;
    }
    if (path.includes("TempConfigs") && reading_hooks().write_expired_profile_page) {
      reading_hooks().write_expired_profile_page(ctx, path);
      CHECK_ERROR(ctx);
      return;
    }
    // Where it looked, in full: a relative data directory is taken from the
    // program's folder, not from where the command was typed.
    set_literal_language_variable(ctx, "PARAM1", name);
    set_literal_language_variable(ctx, "PARAM2", looked_for_path(name, path));
    RAISE_ERROR(ctx, "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}");
    return;
  }
  sstring text;
  read_file_text(ctx, path, text);
  if (has_error(ctx)) {
    clear_error_state(ctx);
    // A temporary profile that another request's clean-up removed while it
    // was being read has expired all the same.
    if (path.includes("TempConfigs") && !file_exists(path) && reading_hooks().write_expired_profile_page) {
      reading_hooks().write_expired_profile_page(ctx, path);
      CHECK_ERROR(ctx);
      return;
    }
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}");
    return;
  }
  // The text ends at its first NUL byte, as c_str() does.
  tokenize_config_text(ctx, text.c_str(), name.c_str(), source_kind);
  CHECK_ERROR(ctx);
  if (source_kind == source_profile && reading_hooks().after_profile_read) {
    reading_hooks().after_profile_read(ctx, path);
    CHECK_ERROR(ctx);
  }
}

void refuse_web_name(thread_struct* ctx) { RAISE_ERROR(ctx, "{ERROR_DIR_DIVIDER_IN_CGI}"); }

bool acceptable_web_name(const std::string& text) {
  if (text.find('\0') != std::string::npos || has_parent_step(text)) return false;
  std::string directory = info_directory().str();
  if (text.starts_with(directory + "Configs/") || text.starts_with(directory + temporary_profiles_prefix) ||
      text.starts_with(temporary_profiles_prefix) || text == directory + "DefaultConfig") {
    return true;
  }
  return text.find_first_of("/\\:") == std::string::npos;
}

std::filesystem::path resolved(const std::string& path) {
  std::error_code ignored;
  std::filesystem::path result = std::filesystem::weakly_canonical(path, ignored);
  return result.empty() ? std::filesystem::path(path).lexically_normal() : result;
}

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto mismatch = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return mismatch.first == folder.end() && mismatch.second != path.end();
}

int32_t profile_file_permissions(thread_struct* ctx) {
  if (ctx->creation_permissions >= 0) return ctx->creation_permissions;
  if (ctx->config && !ctx->config->option_table.empty() && option_exists(ctx, "configuration_file_permissions")) {
    int32_t permissions = get_option_permissions(ctx, "configuration_file_permissions", 0);
    CHECK_ERROR_RETURN(ctx, 0600);
    return permissions;
  }
  return 0600;
}

// The path is written whole or not at all: the text goes to a temporary
// file beside it that replaces the old file once complete.
bool write_config_path(thread_struct* ctx, const sstring& path, bool quiet_when_uncreatable) {
  bool temporary = path.includes("TempConfigs");
  sstring text = write_config_text(ctx, !temporary, is_preferences_path(path), true, temporary,
                                   path.includes("Bookmarks"));
  CHECK_ERROR_RETURN(ctx, false);
  int32_t permissions = profile_file_permissions(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  replacement_file file;
  if (!file.open(path, permissions)) {
    if (quiet_when_uncreatable || path == "preconfig") return false;
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}");
    return false;
  }
  if (!file.write(text.c_str(), static_cast<uint64_t>(text.length())) || !file.commit(true)) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return false;
  }
  return true;
}

void make_profile_folder(thread_struct* ctx) {
  int32_t permissions = ctx->config->configuration_directory_permissions;
  if (option_exists(ctx, "configuration_directory_permissions")) {
    permissions = get_option_permissions(ctx, "configuration_directory_permissions", 0);
    CHECK_ERROR(ctx);
  }
  make_directory(ctx, info_directory_file("Configs"), true, permissions);
  CHECK_ERROR(ctx);
}

// A profile that does not exist yet may not take a name that ends like the
// copies a build makes beside another profile's database ("web__su" for
// "web"): its database would lie where that profile's builds keep them.
void check_new_profile_name(thread_struct* ctx, const sstring& name) {
  for (const auto* suffixes : {&working_copy_suffixes, &old_copy_suffixes}) {
    for (const char* reserved : *suffixes) {
      if (!name.view().ends_with(reserved)) continue;
      RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_RESERVED}");
      return;
    }
  }
}

}  // namespace

void register_profile_reading_hooks(const profile_reading_hooks& hooks) { reading_hooks() = hooks; }

void read_config_file(thread_struct* ctx, const sstring& name, int32_t source_kind) {
  sstring decoded = name;
  decoded.url_decode(ctx);
  CHECK_ERROR(ctx);
  if (decoded.empty() || decoded == "ccstartup") return;
  // Older files and command lines may still write "\" between folders.
  sstring local = to_forward_slashes(decoded);
  read_config_path(ctx, decoded, resolve_config_name(local, source_kind), source_kind);
  CHECK_ERROR(ctx);
}

void read_web_config_file(thread_struct* ctx, const sstring& name, int32_t source_kind) {
  if (name.empty() || name == "ccstartup") return;
  check_cgi_config_name(ctx, name);
  CHECK_ERROR(ctx);
  sstring path = resolve_config_name(name, source_kind);
  if (!path_inside_profile_folders(path)) {
    refuse_web_name(ctx);
    return;
  }
  read_config_path(ctx, name, path, source_kind);
  CHECK_ERROR(ctx);
}

void write_config_file(thread_struct* ctx, const sstring& name) {
  sstring decoded = name;
  decoded.url_decode(ctx);
  CHECK_ERROR(ctx);
  if (decoded.has_suffix_char(' ')) {
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_ENDS_IN_SPACE}");
    return;
  }
  sstring path = decoded;
  if (!ctx->run_state->cgi_mode && !is_preferences_path(decoded) && !decoded.includes_char('/')) {
    // A plain name is a profile, as when it is read.
    make_profile_folder(ctx);
    CHECK_ERROR(ctx);
    path = info_directory_file("Configs/" + decoded);
  }
  if (ctx->run_state->cgi_mode) {
    if (decoded.has_prefix(temporary_profiles_prefix)) {
      check_cgi_config_name(ctx, decoded);
      CHECK_ERROR(ctx);
      path = info_directory_file(decoded);
    } else if (!is_preferences_path(decoded) && !decoded.has_prefix_char('/')) {
      check_cgi_config_name(ctx, decoded);
      CHECK_ERROR(ctx);
      make_profile_folder(ctx);
      CHECK_ERROR(ctx);
      path = info_directory_file("Configs/" + decoded);
    }
    if (!path_inside_profile_folders(path)) {
      refuse_web_name(ctx);
      return;
    }
  }
  // A new profile by whatever form of its path: a path into "Configs" is
  // the name there, as a plain name is.
  for (const char* folder : {"Configs", "Bookmarks"}) {
    const sstring profile = profile_file_name(path, folder);
    if (profile.empty() || file_exists(path)) continue;
    check_new_profile_name(ctx, profile);
    CHECK_ERROR(ctx);
  }
  write_config_path(ctx, path, false);
  CHECK_ERROR(ctx);
}

sstring web_profile_name(const sstring& path) {
  sstring folder = info_directory_file(temporary_profiles_prefix);
  if (!path.has_prefix_sstring(folder)) return path;
  return temporary_profiles_prefix + path.substr_from(folder.length());
}

void read_config_file_path(thread_struct* ctx, const sstring& path, int32_t source_kind) {
  read_config_path(ctx, path, path, source_kind);
  CHECK_ERROR(ctx);
}

bool write_config_file_path(thread_struct* ctx, const sstring& path, bool quiet_when_uncreatable) {
  bool written = write_config_path(ctx, path, quiet_when_uncreatable);
  CHECK_ERROR_RETURN(ctx, false);
  return written;
}

void check_cgi_config_name(thread_struct* ctx, const sstring& name) {
  std::string text = name.str();
  for (size_t at = text.find("\\\\"); at != std::string::npos; at = text.find("\\\\", at + 1)) text.erase(at, 1);
  if (!acceptable_web_name(text)) {
    refuse_web_name(ctx);
    return;
  }
  // The name is used as it stands, but a name that would leave the folders
  // once decoded again ("..%5Csecret") is refused all the same.
  for (int32_t round = 0; round < 8 && text.find('%') != std::string::npos; ++round) {
    std::string decoded = text;
    decoded.resize(url_decode_in_place(decoded.data()));
    if (decoded == text) break;
    if (!acceptable_web_name(decoded)) {
      refuse_web_name(ctx);
      return;
    }
    text = decoded;
  }
}

void check_profile_name(thread_struct* ctx, const sstring& name) {
  constexpr size_t longest = 220;
  std::string_view text = name.view();
  if (text.size() > longest) {
    set_literal_language_variable(ctx, "PARAM1", std::to_string(longest));
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_TOO_LONG}");
    return;
  }
  for (const char* divider : {"/", "\\"}) {
    if (text.find(divider) == std::string_view::npos) continue;
    set_literal_language_variable(ctx, "PARAM1", divider);
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}");
    return;
  }
  bool control = false;
  for (unsigned char c : text) control = control || c < 0x20 || c == 0x7f;
  if (text == "." || text == ".." || control) {
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_NOT_ALLOWED}");
    return;
  }
  if (!text.empty() && text.back() == ' ') {
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NAME_ENDS_IN_SPACE}");
    return;
  }
}

sstring profile_file_name(const sstring& path, const char* folder) {
  const std::filesystem::path file = resolved(path.str());
  if (file.parent_path() != resolved(info_directory().str() + folder)) return sstring();
  return sstring(file.filename().string());
}

bool path_inside_profile_folders(const sstring& path) {
  std::filesystem::path target = resolved(path.str());
  std::string directory = info_directory().str();
  if (target == resolved(directory + "DefaultConfig")) return true;
  for (const char* folder : {"Configs", "Bookmarks", "TempConfigs"}) {
    if (lies_inside(target, resolved(directory + folder))) return true;
  }
  return false;
}
