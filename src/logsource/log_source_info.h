// Log source descriptions: the profile's ordered list of where its log data
// comes from (a local pathname pattern, an FTP or HTTP URL, a command, or
// standard input), stored as the option log_source_url ("lsu"), one
// description per line. The option interpreter hands that option to
// parse_log_source_list and asks format_log_source_list for its text; the
// list editor edits descriptions; a build makes each one's log_source.
#pragma once

#include <cstdint>

#include "config/config_types.h"
#include "config/tree_object.h"
#include "core/sstring.h"

struct thread_struct;
struct config_struct;
class log_source;

class log_source_info : public tree_object {
 public:
  log_source_info() = default;
  log_source_info(const log_source_info& other) = default;

  void write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) override;
  void set_field(thread_struct* ctx, const sstring& key, const sstring& value, int32_t subindex) override;
  tree_object* clone() override { return new log_source_info(*this); }

  // The description's source, owned by the caller; null after an error.
  log_source* create_source(thread_struct* ctx, bool check_seen_data);
  // The description's line of the text form. FTP passwords are written as
  // a stored-password reference, never in the clear.
  sstring to_text(thread_struct* ctx);
  // Fills type, pathname, hostname, username and password from an FTP or
  // HTTP URL (scheme in any case).
  void parse_url(thread_struct* ctx, const sstring& url);
  // The cell of the list editor as template text: language keys in braces,
  // stored values HTML-escaped (and their braces and "%" as character
  // references, so that the expander leaves them alone). description_count
  // is the number of descriptions of the profile.
  sstring editor_cell_text(thread_struct* ctx, int32_t position, size_t description_count);
  // "{LOG_SOURCE_DESCRIPTION_<type>}" with its PARAM variables set: for a
  // page the values HTML-escaped as in the editor cell, else as they are.
  sstring summary_template(thread_struct* ctx, bool for_page);

  sstring type = "local";  // local, ftp, http, command or stdin
  sstring pathname;
  sstring hostname;
  sstring username;
  sstring password;
  bool recurse = false;
  bool regexp = false;
  sstring command;
  // The stored-password reference that holds password; empty until stored.
  sstring password_reference;
};

// The reader and writer of the option log_source_url; registered at start-up
// together with the release of the lists of the configuration record.
void register_log_source_section();
void parse_log_source_list(thread_struct* ctx, config_command* command, token_position& position,
                           const char* description, token_position end, int32_t source_kind);
sstring format_log_source_list(thread_struct* ctx);
// The option statement: the option's name and its quoted argument.
sstring write_log_source_section(thread_struct* ctx, bool short_form);
// Replaces the list by the descriptions of the text form.
void read_log_source_list_text(thread_struct* ctx, const sstring& text);
void clear_log_source_list(thread_struct* ctx);
void release_log_source_list(config_struct* config);

// Before a build: the two profile options set regexp and recurse of every
// description (they never clear them).
void apply_log_source_options(thread_struct* ctx);
// The profile's log sources in words ("Log file(s) at ... on local disk"),
// several joined by "; "; plain text, to be escaped where a page shows it.
sstring log_sources_summary(thread_struct* ctx);
// Replaces from by to in the pathname, host name, user name, password and
// command of every description.
void replace_in_log_sources(thread_struct* ctx, const sstring& from, const sstring& to);

// The password an anonymous FTP login gives; a setting, "quilbex@" unless set.
sstring anonymous_ftp_password();
void set_anonymous_ftp_password(const sstring& password);

// The URL with its user information masked ("ftp://user:***@host/..."), for
// every message that shows a URL.
sstring mask_url_user_info(const sstring& url);
// The directory (up to its last "/", "." without one) and the file pattern
// ("*" when empty) of a remote pathname.
void split_remote_pathname(const sstring& pathname, sstring& directory, sstring& pattern);
// Text made safe inside an editor page: & < > " ' as entity references, and
// { } % as character references.
sstring escape_editor_value(const sstring& text);
