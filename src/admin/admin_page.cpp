#include "admin/admin_page.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"

namespace {

void (*registered_cleanup)(thread_struct* ctx) = nullptr;

// Tasks whose progress page has not changed for this long are not listed.
constexpr int64_t listed_task_age_seconds = 600;
// A progress page shorter than this is no page yet: no link to it.
constexpr int64_t shortest_linked_result_bytes = 3;

void add_plain(thread_struct* ctx, const std::string& text) { add_text_to_cgi(ctx, text.c_str()); }

// IPC files end with the line feed their writer adds.
sstring read_ipc_line(thread_struct* ctx, const sstring& name) {
  sstring text = read_ipc_file(ctx, name);
  CHECK_ERROR_RETURN(ctx, sstring());
  std::string line = text.str();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return sstring(line);
}

// The task number of a "Task-<n>-Exists" or "Task-<n>-Complete" name; -1
// for any other name. A task removes its Exists file when it ends, so a
// finished task is found by its Complete file, which stays until the
// clean-up removes it after ten minutes.
int64_t task_number_of(const std::string& name) {
  const std::string prefix = "Task-";
  if (name.rfind(prefix, 0) != 0) return -1;
  size_t end = name.find('-', prefix.size());
  // Task numbers run up to 2147483647: ten digits.
  if (end == std::string::npos || end == prefix.size() || end - prefix.size() > 10) return -1;
  int64_t number = 0;
  for (size_t i = prefix.size(); i < end; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    number = number * 10 + (name[i] - '0');
  }
  if (number > INT32_MAX) return -1;
  bool marker = name.compare(end, std::string::npos, "-Exists") == 0 ||
                name.compare(end, std::string::npos, "-Complete") == 0;
  return marker ? number : -1;
}

void write_server_line(thread_struct* ctx) {
  sstring port = read_ipc_line(ctx, "ServerPort");
  CHECK_ERROR(ctx);
  // The address the server listens on; a server started by an older
  // version wrote only the host of its URL.
  const bool has_address = ipc_file_exists(ctx, "ServerAddress");
  sstring host = read_ipc_line(ctx, has_address ? "ServerAddress" : "ServerHostname");
  CHECK_ERROR(ctx);
  set_literal_language_variable(ctx, "SERVER_PORT", sstring(escape_html(port.view())));
  CHECK_ERROR(ctx);
  if (has_address && host == "0.0.0.0") {
    set_language_variable(ctx, "SERVER_HOSTNAME", "{ADMINPAGE_EVERY_ADDRESS}");
  } else {
    set_literal_language_variable(ctx, "SERVER_HOSTNAME", sstring(escape_html(host.view())));
  }
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<p align=\"center\">{ADMINPAGE_SERVERRUNNING}</p>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<center><input type=\"submit\" name=\"kill\" value=\"{KILL_SERVER_BUTTON}\"></center><p>\n");
  CHECK_ERROR(ctx);
}

void write_task_row(thread_struct* ctx, int64_t task, int64_t now) {
  const sstring prefix = task_file_prefix(ctx, static_cast<int32_t>(task));
  if (!ipc_file_exists(ctx, prefix + "Config") || !ipc_file_exists(ctx, prefix + "Status")) return;
  sstring profile = read_ipc_line(ctx, prefix + "Config");
  CHECK_ERROR(ctx);
  sstring status = read_ipc_line(ctx, prefix + "Status");
  CHECK_ERROR(ctx);
  bool complete = ipc_file_exists(ctx, prefix + "Complete");
  if (complete) status = "{TASK_COMPLETE}";

  struct stat result {};
  bool has_result = ::stat(ipc_path(prefix + "Result").c_str(), &result) == 0;
  int64_t age = has_result ? now - static_cast<int64_t>(result.st_mtime) : 0;
  if (age < 0) age = 0;
  bool stalled = false;
  if (has_result) {
    if (age >= listed_task_age_seconds) return;
    stalled = !complete && age > 2 * static_cast<int64_t>(ctx->config->progress_page_interval);
  }
  const bool grey = complete || stalled;
  const std::string grey_open = grey ? "<font color=\"#808080\">" : "";
  const std::string grey_close = grey ? "</font>" : "";

  add_plain(ctx, "<tr>\n<td>");
  CHECK_ERROR(ctx);
  if (has_result) {
    bool linked = result.st_size >= shortest_linked_result_bytes;
    if (linked) {
      sstring target = program_link_name(ctx) + "?scs+__ipc_" + std::to_string(task).c_str();
      add_plain(ctx, "<a href=\"" + escape_html(target.view()) + "\">");
      CHECK_ERROR(ctx);
    }
    sstring duration = format_duration(ctx, static_cast<uint32_t>(age), true);
    CHECK_ERROR(ctx);
    if (duration.empty()) {
      // A page written this second: "0 seconds", or the link has no text.
      set_language_variable(ctx, "PARAM", "0");
      CHECK_ERROR(ctx);
      duration = expand_and_decode_text(ctx, "{PARAM_SECONDS}");
      CHECK_ERROR(ctx);
    }
    add_plain(ctx, grey_open + escape_html(duration.view()));
    CHECK_ERROR(ctx);
    if (stalled) {
      add_expanded_text(ctx, "{STALLED}");
      CHECK_ERROR(ctx);
    }
    add_plain(ctx, grey_close + (linked ? "</a>\n" : ""));
    CHECK_ERROR(ctx);
  }
  add_plain(ctx, "</td>\n<td>\n" + grey_open + escape_html(profile.view()) + grey_close + "</td>\n<td>\n" + grey_open);
  CHECK_ERROR(ctx);
  // The status is the program's own progress text with language keys in
  // it; what it names (files, profiles) is escaped once it is expanded.
  const char* expanded = expand_and_decode_sstring(ctx, status);
  CHECK_ERROR(ctx);
  add_plain(ctx, escape_html(expanded) + grey_close + "</td>\n</tr>\n");
  CHECK_ERROR(ctx);
}

void write_task_table(thread_struct* ctx) {
  add_plain(ctx, "<table align=\"center\" cellspacing=\"0\" border=\"1\">\n<tr>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<th>{TASK_LAST_MODIFIED_LABEL}</th>\n<th>{CONFIGURATION_LABEL}</th>\n<th>{STATUS_LABEL}</th>\n");
  CHECK_ERROR(ctx);
  add_plain(ctx, "</tr>\n");
  CHECK_ERROR(ctx);
  if (registered_cleanup) {
    registered_cleanup(ctx);
    CHECK_ERROR(ctx);
  }
  refresh_current_time();
  const int64_t now = current_time();
  std::unique_ptr<directory_listing> listing = directory_listing::open(ipc_path(""));
  std::vector<int64_t> tasks;
  std::set<int64_t> seen;
  if (listing) {
    while (const char* entry = listing->next(ctx, false)) {
      int64_t task = task_number_of(entry);
      if (task >= 0 && seen.insert(task).second) tasks.push_back(task);
    }
  }
  for (int64_t task : tasks) {
    write_task_row(ctx, task, now);
    CHECK_ERROR(ctx);
  }
  add_plain(ctx, "</table>\n");
  CHECK_ERROR(ctx);
}

}  // namespace

void register_task_file_cleanup(void (*clean_task_files)(thread_struct* ctx)) {
  registered_cleanup = clean_task_files;
}

void interview_page_adminpage(thread_struct* ctx) {
  add_expanded_text(ctx,
                    "<center><input type=\"submit\" name=\"cgionly_adminmenu\" "
                    "value=\"{BACK_TO_ADMIN_MENU_BUTTON}\"></center><p>\n");
  CHECK_ERROR(ctx);
  if (ctx->run_state->web_server_mode) {
    write_server_line(ctx);
    CHECK_ERROR(ctx);
  }
  write_task_table(ctx);
  CHECK_ERROR(ctx);
  // The task has no button bar: the page closes its own form.
  add_plain(ctx, "</form>\n</body>\n</html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
}
