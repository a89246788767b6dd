#include "server/server_side_include.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "server/request_text.h"

namespace {

// The local time with its real offset from UTC.
std::string log_time() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[40];
  if (!localtime_r(&now, &local) || std::strftime(text, sizeof text, "[%d/%b/%Y:%H:%M:%S %z]", &local) == 0) {
    return "[-]";
  }
  return text;
}

// Opens for appending: the access log may be created; the page-hit log of
// server-side-include mode must be a regular file (never a device, a pipe
// or a link), whoever named it.
int open_log(const std::string& path, bool regular_only) {
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  if (regular_only) flags |= O_NOFOLLOW | O_NONBLOCK;
  int descriptor = ::open(path.c_str(), flags, 0644);
  if (descriptor < 0 || !regular_only) return descriptor;
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return -1;
  }
  return descriptor;
}

}  // namespace

void log_page_access(thread_struct* ctx, bool from_request) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  std::string page = without_line_ends(from_request ? run->request_path.view() : config->write_log_entry_for_page.view());
  std::string referrer = without_line_ends(run->request_referrer.view());
  std::string line = without_line_ends(run->source_ip.view()) + " - - " + log_time() + " \"GET " + page +
                     " HTTP/1.0\" 200 1 " + (referrer.empty() ? "-" : referrer) + " \"" +
                     without_line_ends(run->request_user_agent.view()) + "\"\n";

  std::string path;
  if (from_request) {
    path = info_directory_file("WebServerAccessLog").str();
  } else {
    path = config->log_to_write_pathname.str();
    if (path.empty() || has_parent_segment(path)) {
      set_literal_language_variable(ctx, "PARAM1", sstring(path));
      RAISE_ERROR(ctx, "{ERROR_SSI_LOG_PATHNAME}");
      return;
    }
  }
  int descriptor = open_log(path, !from_request);
  if (descriptor < 0) {
    set_literal_language_variable(ctx, "PARAM1", sstring(path));
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return;
  }
  // One write per line, so that the lines of processes that log at the same
  // time never mix.
  ssize_t written;
  while ((written = ::write(descriptor, line.data(), line.size())) < 0 && errno == EINTR) {
  }
  int error = written < 0 ? errno : 0;
  ::close(descriptor);
  if (written != static_cast<ssize_t>(line.size())) {
    set_error_parameters(ctx, {sstring(path), sstring(std::to_string(line.size())), sstring(std::to_string(error))});
    RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}");
    return;
  }
  if (from_request) return;
  send_response_header(ctx, "200 OK", "text/html", -1, 0, true);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "Logged");
  CHECK_ERROR(ctx);
}
