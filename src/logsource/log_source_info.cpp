#include "logsource/log_source_info.h"

#include <memory>
#include <string>

#include "config/config_sections.h"
#include "config/name_tables.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "logsource/command_log_source.h"
#include "logsource/ftp_log_source.h"
#include "logsource/grep_log_source.h"
#include "logsource/http_log_source.h"
#include "logsource/log_source.h"
#include "logsource/log_source_credentials.h"
#include "net/cgi_output.h"

namespace {

sstring& anonymous_password_setting() {
  static sstring password = "quilbex@";
  return password;
}

bool has_prefix_ignore_case(const sstring& text, const char* prefix) {
  size_t length = std::char_traits<char>::length(prefix);
  return static_cast<size_t>(text.length()) >= length &&
         sstring_equals_ignore_case(text.substr(0, static_cast<int32_t>(length)), prefix);
}

// The text after "scheme://" (the whole text without one) and the position
// of the last "@" in it, which ends the user information.
int32_t user_info_end(const sstring& url, int32_t& rest_start) {
  int32_t scheme_end = url.find("://");
  rest_start = scheme_end >= 0 ? scheme_end + 3 : 0;
  int32_t at = url.rfind_char('@');
  return at >= rest_start ? at : -1;
}

sstring strip_url_user_info(const sstring& url) {
  int32_t rest_start = 0;
  int32_t at = user_info_end(url, rest_start);
  if (at < 0) return url;
  return url.substr(0, rest_start) + url.substr_from(at + 1);
}

// Splits a description's line at a flag word: every occurrence is removed.
bool take_flag(thread_struct* ctx, sstring& line, const char* flag) {
  if (!line.includes(flag)) return false;
  line.replace_all_occurrences(ctx, flag, "");
  return true;
}

log_source_info* parse_description_line(thread_struct* ctx, sstring line) {
  auto description = std::make_unique<log_source_info>();
  description->expanded = take_flag(ctx, line, ",expanded");
  CHECK_ERROR_RETURN(ctx, nullptr);
  description->recurse = take_flag(ctx, line, ",recurse");
  CHECK_ERROR_RETURN(ctx, nullptr);
  description->regexp = take_flag(ctx, line, ",regexp");
  CHECK_ERROR_RETURN(ctx, nullptr);

  if (line.length() >= 2 && line.has_prefix_char('`') && line.has_suffix_char('`')) {
    description->type = "command";
    description->command = line.substr(1, line.length() - 2);
  } else if (line == "stdin") {
    description->type = "stdin";
  } else if (has_prefix_ignore_case(line, "ftp://") || has_prefix_ignore_case(line, "http://")) {
    description->parse_url(ctx, line);
    CHECK_ERROR_RETURN(ctx, nullptr);
  } else {
    description->type = "local";
    description->pathname = line;
  }
  return description.release();
}

// The password as the text form writes it: a stored-password reference, or
// the anonymous password, which is no secret.
sstring written_password(thread_struct* ctx, log_source_info& description) {
  if (description.password.empty()) return description.password_reference;
  if (description.password == anonymous_ftp_password()) return description.password;
  if (description.password_reference.empty()) {
    description.password_reference = store_log_source_password(ctx, ctx->config->config_name, description.username,
                                                                description.hostname, description.pathname,
                                                                description.password);
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  return description.password_reference;
}

// The browse target of the request: the pressed "browsefor_" button without
// its prefix, or the form variable cgionly_browse_for_command.
bool is_browse_target(thread_struct* ctx, const sstring& target) {
  const auto& variables = ctx->run_state->form_variables;
  if (variables.count("browsefor_" + target)) return true;
  auto command = variables.find("cgionly_browse_for_command");
  return command != variables.end() && command->second == target;
}

sstring form_variable(thread_struct* ctx, const char* name) {
  const auto& variables = ctx->run_state->form_variables;
  auto found = variables.find(name);
  return found == variables.end() ? sstring() : found->second;
}

}  // namespace

// ---- Settings and helpers ----

sstring anonymous_ftp_password() { return anonymous_password_setting(); }

void set_anonymous_ftp_password(const sstring& password) { anonymous_password_setting() = password; }

sstring mask_url_user_info(const sstring& url) {
  int32_t rest_start = 0;
  int32_t at = user_info_end(url, rest_start);
  if (at < 0) return url;
  sstring user_part = url.substr(rest_start, at - rest_start);
  int32_t colon = user_part.find_char(':');
  sstring masked = colon >= 0 ? user_part.substr(0, colon) + ":***" : sstring("***");
  return url.substr(0, rest_start) + masked + url.substr_from(at);
}

void split_remote_pathname(const sstring& pathname, sstring& directory, sstring& pattern) {
  int32_t slash = pathname.rfind_char('/');
  if (slash >= 0) {
    directory = pathname.substr(0, slash);
    pattern = pathname.substr_from(slash + 1);
  } else {
    directory = ".";
    pattern = pathname;
  }
  if (pattern.empty()) pattern = "*";
}

sstring escape_editor_value(const sstring& text) {
  std::string escaped;
  for (char c : text.view()) {
    switch (c) {
      case '{': escaped += "&#123;"; break;
      case '}': escaped += "&#125;"; break;
      case '%': escaped += "&#37;"; break;
      default: append_html_escaped(escaped, c);
    }
  }
  return sstring(escaped);
}

// ---- One description ----

void log_source_info::parse_url(thread_struct* ctx, const sstring& url) {
  sstring rest;
  if (has_prefix_ignore_case(url, "ftp://")) {
    type = "ftp";
    rest = url.substr_from(6);
  } else if (has_prefix_ignore_case(url, "http://")) {
    type = "http";
    rest = url.substr_from(7);
  } else {
    RAISE_ERROR(ctx, "Unknown protocol in URL: " + literal_template_text(mask_url_user_info(url)).str());
    return;
  }
  int32_t slash = rest.find_char('/');
  if (slash < 0) {
    slash = rest.length();
    rest += "/logs/*";
  }
  int32_t at = rest.rfind_char('@');
  if (at >= 0 && at > slash) {
    slash = rest.find_char_from('/', at);
    if (slash < 0) {
      slash = rest.length();
      rest += "/logs/*";
    }
  }
  sstring authority = rest.substr(0, slash);
  pathname = rest.substr_from(slash + 1);
  if (type == "http" && !pathname.has_prefix_char('/')) pathname = "/" + pathname;

  int32_t user_end = authority.rfind_char('@');
  if (user_end < 0) {
    username = "ftp";
    password = anonymous_ftp_password();
    hostname = authority;
  } else {
    sstring user_part = authority.substr(0, user_end);
    hostname = authority.substr_from(user_end + 1);
    int32_t colon = user_part.find_char(':');
    if (colon >= 0) {
      username = user_part.substr(0, colon);
      password = user_part.substr_from(colon + 1);
    } else {
      username = "ftp";
      password = user_part;
    }
  }
  password_reference = sstring();
  if (is_stored_password_reference(password)) {
    password_reference = password;
    // A reference this data directory does not hold stays as it is; the
    // login then fails for want of the password.
    if (!find_stored_password(ctx, password_reference, password)) password = sstring();
  }
}

sstring log_source_info::to_text(thread_struct* ctx) {
  sstring line;
  if (type == "ftp") {
    if (hostname.includes("/") && !has_prefix_ignore_case(hostname, "ftp://")) hostname = "ftp://" + hostname;
    if (has_prefix_ignore_case(hostname, "ftp://")) {
      // The editor lets a whole URL be typed as the host.
      sstring earlier_user = username, earlier_password = password, earlier_reference = password_reference;
      sstring earlier_path = pathname;
      parse_url(ctx, hostname);
      CHECK_ERROR_RETURN(ctx, sstring());
      if (!earlier_user.empty()) username = earlier_user;
      if (!earlier_password.empty() || !earlier_reference.empty()) {
        password = earlier_password;
        password_reference = earlier_reference;
      }
      if (!earlier_path.empty()) pathname = earlier_path;
    }
    sstring written = written_password(ctx, *this);
    CHECK_ERROR_RETURN(ctx, sstring());
    line = "ftp://" + username + ":" + written + "@" + hostname + "/" + pathname;
  } else if (type == "http") {
    // HTTP sources log in with no user, so user information is never kept.
    if (has_prefix_ignore_case(hostname, "http://")) {
      line = strip_url_user_info(hostname);
    } else if (!hostname.empty()) {
      line = strip_url_user_info("http://" + hostname + (pathname.empty() ? sstring("/") : pathname));
    }
  } else if (type == "command") {
    line = "`" + command + "`";
  } else if (type == "stdin") {
    line = "stdin";
  } else {
    line = pathname;
  }
  if (expanded) line += ",expanded";
  if (regexp) line += ",regexp";
  if (recurse) line += ",recurse";
  return line;
}

log_source* log_source_info::create_source(thread_struct* ctx, bool check_seen_data) {
  if (type == "local") {
    if (is_directory(pathname) && !pathname.has_suffix_char('/')) pathname += '/';
    int32_t slash = pathname.rfind_char('/');
    sstring directory = slash >= 0 ? pathname.substr(0, slash + 1) : sstring(".");
    sstring pattern = slash >= 0 ? pathname.substr_from(slash + 1) : pathname;
    if (pattern.empty()) pattern = "*";
    std::unique_ptr<log_source> source(
        new grep_log_source(ctx, directory, pattern, regexp, recurse, check_seen_data));
    CHECK_ERROR_RETURN(ctx, nullptr);
    return source.release();
  }
  if (type == "command") return new command_log_source(ctx, command, check_seen_data);
  if (type == "stdin") return new stdin_log_source(ctx, check_seen_data);
  if (type == "ftp") {
    if (has_prefix_ignore_case(hostname, "ftp://")) {
      parse_url(ctx, hostname);
      CHECK_ERROR_RETURN(ctx, nullptr);
    }
    sstring directory, pattern;
    split_remote_pathname(pathname, directory, pattern);
    std::unique_ptr<log_source> source(
        new ftp_log_source(ctx, hostname, username, password, directory, pattern, regexp, check_seen_data));
    CHECK_ERROR_RETURN(ctx, nullptr);
    return source.release();
  }
  if (type == "http") {
    if (has_prefix_ignore_case(hostname, "http://")) {
      parse_url(ctx, hostname);
      CHECK_ERROR_RETURN(ctx, nullptr);
    }
    return new http_log_source(ctx, hostname, pathname, check_seen_data);
  }
  RAISE_INTERNAL_ERROR(ctx);
  return nullptr;
}

void log_source_info::set_field(thread_struct* ctx, const sstring& key, const sstring& value, int32_t subindex) {
  if (key == "type") {
    for (const char* kind : log_source_type_names) {
      if (get_language_text(ctx, sstring("LOG_SOURCE_TYPE_") + kind) == value) {
        type = kind;
        return;
      }
    }
  } else if (key == "hostname") {
    hostname = value;
  } else if (key == "username") {
    username = value;
  } else if (key == "pathname") {
    pathname = value;
  } else if (key == "command") {
    command = value;
  } else if (key == "password") {
    if (value.empty()) return;
    password = value;
    password_reference = sstring();
  } else if (key == "recurse") {
    recurse = value == "true";
  } else if (key == "regexp") {
    regexp = value == "true";
  }
}

sstring log_source_info::summary_template(thread_struct* ctx, bool for_page) {
  auto value = [for_page](const sstring& text) { return for_page ? escape_editor_value(text) : text; };
  if (type == "local" || type == "ftp" || type == "http") {
    set_literal_language_variable(ctx, "PARAM", value(pathname));
  } else if (type == "command") {
    set_literal_language_variable(ctx, "PARAM", value(command));
  }
  if (type == "ftp" || type == "http") {
    set_literal_language_variable(ctx, "PARAM2", value(mask_url_user_info(hostname)));
  }
  if (type == "ftp") set_literal_language_variable(ctx, "PARAM3", value(username));
  return sstring("{LOG_SOURCE_DESCRIPTION_" + escape_editor_value(type).str() + "}");
}

sstring log_sources_summary(thread_struct* ctx) {
  std::string text;
  for (log_source_info* description : ctx->config->log_sources) {
    if (!text.empty()) text += "; ";
    text += expand_template_sstring(ctx, description->summary_template(ctx, false), true);
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  return sstring(text);
}

sstring log_source_info::editor_cell_text(thread_struct* ctx, int32_t position, size_t description_count) {
  std::string index = std::to_string(position);
  std::string text;
  if (!expanded && description_count >= 2) {
    text = "</td><td><b>" + summary_template(ctx, true).str() + "</b>\n</td></tr>\n";
    return sstring(text);
  }

  auto label_cell = [](const char* label_key) {
    return std::string("<td align=\"right\" width=\"175\">") + (label_key ? std::string("{") + label_key + "}:" : "") +
           "</td>";
  };
  auto text_input = [&index](const char* field, const sstring& value) {
    return "<input type=\"text\" size=\"60\" name=\"treevar_logsource_" + std::string(field) + "_" + index +
           "\" value=\"" + escape_editor_value(value).str() + "\">";
  };
  auto text_row = [&](const char* label_key, const char* example_key, const char* field, const sstring& value) {
    std::string row = "<tr>" + label_cell(label_key) + "<td>";
    if (example_key) row += std::string("<small>{") + example_key + "}</small><br>";
    return row + text_input(field, value) + "</td>";
  };
  auto check_box_row = [&](const char* field, bool ticked, const char* label_key) {
    std::string name = "treevar_logsource_" + std::string(field) + "_" + index;
    return "<tr>" + label_cell(nullptr) + "<td><input type=\"hidden\" name=\"" + name +
           "\" value=\"false\"><input type=\"checkbox\" name=\"" + name + "\" value=\"true\"" +
           (ticked ? " checked" : "") + "> {" + label_key + "}</td></tr>\n";
  };

  text = "</td><td bgcolor=\"#f0f0f0\"><table border=\"0\">\n";
  const char* form = ctx->config->interview == "editoptions" ? "optionsForm" : "mainform";
  text += "<tr>" + label_cell("LOG_SOURCE_TYPE_LABEL") + "<td><select name=\"treevar_logsource_type_" + index +
          "\" onchange=\"document." + form + ".submit()\">";
  for (const char* kind : log_source_type_names) {
    text += std::string("<option") + (type == kind ? " selected" : "") + ">{LOG_SOURCE_TYPE_" + kind + "}</option>";
  }
  text += "</select></td></tr>\n";

  if (type == "local") {
    if (is_browse_target(ctx, "lsu" + sstring(index))) {
      // The browser posts the path as it is: a "%" in a name stays.
      pathname = normalize_local_pathname(form_variable(ctx, "cgionly_browse_fileselected"));
    }
    text += text_row("LOG_SOURCE_PATHNAME_LABEL", "LOG_SOURCE_LOCAL_EXAMPLE", "pathname", pathname) +
            "<td><input type=\"submit\" name=\"browsefor_lsu" + index + "\" value=\"{BROWSE_BUTTON}\"></td></tr>\n";
    text += check_box_row("recurse", recurse, "LOG_SOURCE_RECURSE_LABEL");
  } else if (type == "ftp") {
    text += text_row("LOG_SOURCE_FTP_HOSTNAME_LABEL", "LOG_SOURCE_FTP_HOST_EXAMPLE", "hostname",
                     mask_url_user_info(hostname)) + "</tr>\n";
    text += text_row("LOG_SOURCE_USERNAME_LABEL", nullptr, "username", username) + "</tr>\n";
    // The stored password never goes into the page.
    text += "<tr>" + label_cell("LOG_SOURCE_PASSWORD_LABEL") +
            "<td><input type=\"password\" size=\"60\" name=\"treevar_logsource_password_" + index +
            "\" value=\"\"></td></tr>\n";
    text += text_row("LOG_SOURCE_PATHNAME_LABEL", "LOG_SOURCE_FTP_PATHNAME_EXAMPLE", "pathname", pathname) +
            "</tr>\n";
  } else if (type == "http") {
    sstring url = has_prefix_ignore_case(hostname, "http://") ? hostname : "http://" + hostname + pathname;
    text += text_row("LOG_SOURCE_HTTP_HOSTNAME_LABEL", "LOG_SOURCE_HTTP_EXAMPLE", "hostname",
                     strip_url_user_info(url)) + "</tr>\n";
  } else if (type == "command") {
    text += text_row("LOG_SOURCE_COMMAND_LABEL", "LOG_SOURCE_COMMAND_EXAMPLE", "command", command) + "</tr>\n";
  }
  if (type == "local" || type == "ftp") text += check_box_row("regexp", regexp, "LOG_SOURCE_REGEXP_LABEL");
  text += "</table>\n</td></tr>\n<!-- end of log field info item table -->\n";
  return sstring(text);
}

void log_source_info::write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) {
  sstring text = editor_cell_text(ctx, position, ctx->config->log_sources.size());
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

// ---- The profile's list ----

void clear_log_source_list(thread_struct* ctx) { release_log_source_list(ctx->config); }

void release_log_source_list(config_struct* config) {
  for (log_source_info* description : config->log_sources) delete description;
  config->log_sources.clear();
}

void read_log_source_list_text(thread_struct* ctx, const sstring& text) {
  clear_log_source_list(ctx);
  std::vector<log_source_info*>& list = ctx->config->log_sources;
  int32_t start = 0;
  while (start <= text.length()) {
    int32_t end = text.find_char_from('\n', start);
    if (end < 0) end = text.length();
    sstring line = text.substr(start, end - start);
    start = end + 1;
    if (line.has_suffix_char('\r')) line = line.substr(0, line.length() - 1);
    if (line.empty()) continue;
    log_source_info* description = parse_description_line(ctx, line);
    CHECK_ERROR(ctx);
    list.push_back(description);
  }
  if (list.empty()) list.push_back(new log_source_info());
}

void parse_log_source_list(thread_struct* ctx, config_command* command, token_position& position,
                           const char* description, token_position end, int32_t source_kind) {
  config_string_value value;
  value.get_from_config(ctx, command, description, 1, position, end);
  CHECK_ERROR(ctx);
  if (source_kind == source_format_detection || source_kind == source_profile_list ||
      source_kind == source_defaults) {
    return;
  }
  read_log_source_list_text(ctx, value.text);
  CHECK_ERROR(ctx);
}

sstring format_log_source_list(thread_struct* ctx) {
  std::string text;
  bool first = true;
  for (log_source_info* description : ctx->config->log_sources) {
    sstring line = description->to_text(ctx);
    CHECK_ERROR_RETURN(ctx, sstring());
    if (!first) text += "\n";
    text += line.str();
    first = false;
  }
  return sstring(text);
}

sstring write_log_source_section(thread_struct* ctx, bool short_form) {
  // A profile that names no source keeps naming none.
  if (ctx->config->log_sources.empty()) return sstring();
  sstring list = format_log_source_list(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  // String values are %XX-decoded twice on reading (tokenizer and value).
  return sstring(short_form ? "lsu " : "log_source_url ") + quote_option_argument(list, 2) + " ";
}

void register_log_source_section() {
  config_section_handlers handlers;
  handlers.read = parse_log_source_list;
  handlers.write = write_log_source_section;
  register_config_section("lsu", handlers);
  register_config_struct_release(release_log_source_list);
  register_config_struct_release(release_seen_data_table);
}

void apply_log_source_options(thread_struct* ctx) {
  for (log_source_info* description : ctx->config->log_sources) {
    if (ctx->config->use_regular_expressions_for_log_source) description->regexp = true;
    if (ctx->config->process_log_source_subdirectories) description->recurse = true;
  }
}

void replace_in_log_sources(thread_struct* ctx, const sstring& from, const sstring& to) {
  for (log_source_info* description : ctx->config->log_sources) {
    for (sstring* text : {&description->pathname, &description->hostname, &description->username,
                          &description->password, &description->command}) {
      sstring before = *text;
      text->replace_all_occurrences(ctx, from.c_str(), to.c_str());
      CHECK_ERROR(ctx);
      if (text == &description->password && *text != before) description->password_reference = sstring();
    }
  }
}
