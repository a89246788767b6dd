/*
 * Takes one web request from raw text to a dispatcher run. prepare_request fills the run state
 * with defaults from the connection, then process_http_request parses the header lines, decodes a
 * POST body, builds the argument vector and calls the dispatcher. The header lines are read after
 * the defaults are set, so a line that names the client, port or server address replaces its
 * default. Everything passes through ctx->run_state, and each stage stops at the first pending
 * error.
 */
#include "server/request_parsing.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/post_config_copy.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/thread_struct.h"
#include "server/cgi_request.h"
#include "server/dispatcher.h"
#include "server/main.h"
#include "server/request_text.h"
#include "server/server_side_include.h"

namespace {

// The run's argument vector points into these; a handler runs one request,
// a test thread may run several one after another.
struct request_arguments {
  // Owns the characters: the executable's name first, then the query if the path has a "?".
  std::vector<std::string> texts;
  // Points into the buffers of texts and ends with a null entry, so it is stale as soon as texts
  // changes.
  std::vector<char*> pointers;
};
// Outlives process_http_request because run->argument_values keeps pointing here; the next request
// on the same thread overwrites it.
thread_local request_arguments arguments;

}  // namespace

void prepare_request(thread_struct* ctx, int32_t server_port, pisocket* connection, const sstring& header_text,
                     std::string_view body, uint32_t verbose, const sstring& client_address) {
  globals_struct* run = ctx->run_state;
  init(ctx);
  CHECK_ERROR(ctx);
  run->in_web_server = false;
  run->server_port = server_port;
  run->source_ip = client_address;
  thread_struct* main = main_context.load();
  // Skipped when this run is itself the main one or no main context exists yet.
  if (main && main->run_state && main->run_state != run) run->stats_server_ip = main->run_state->stats_server_ip;
  ctx->connection = connection;
  ctx->config->verbose = verbose;
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  process_http_request(ctx, header_text, body);
  CHECK_ERROR(ctx);
}

void process_http_request(thread_struct* ctx, const sstring& header_text, std::string_view body) {
  globals_struct* run = ctx->run_state;
  sstring header = header_text;
  // The parser reads only lines that end in a line feed, so a bare "GET / HTTP/1.0" would
  // otherwise set no method at all.
  if (!header.has_suffix_char('\n')) header += "\n";
  parse_http_request_headers(ctx, header);
  CHECK_ERROR(ctx);
  // Known only once the header lines are parsed, so both flags must be set after that call.
  run->web_server_mode = !run->cgi_mode_request;
  run->server_relative_paths = !run->cgi_mode_request;
  log_page_access(ctx, true);
  CHECK_ERROR(ctx);
  if (run->request_method == "POST") {
    post_body_to_cgi_variables(ctx, body);
    CHECK_ERROR(ctx);
  }

  sstring executable = get_language_text(ctx, "PRODUCT_EXECUTABLE");
  CHECK_ERROR(ctx);
  arguments.texts.assign(1, executable.str());
  std::string_view path = run->request_path.view();
  size_t question = path.find('?');
  // Only the first "?" splits: "/a?b=1" adds "b=1", and "/a?" adds an empty argument.
  if (question != std::string_view::npos) arguments.texts.emplace_back(path.substr(question + 1));
  arguments.pointers.clear();
  // Taken only when texts is complete, since adding a string can move the others and leave earlier
  // pointers dangling.
  for (auto& text : arguments.texts) arguments.pointers.push_back(text.data());
  arguments.pointers.push_back(nullptr);
  // Leaves out the closing null: 2 with a query, 1 without.
  run->argument_count = static_cast<int32_t>(arguments.texts.size());
  run->argument_values = arguments.pointers.data();

  run->cgi_mode = true;
  run->posted_form_field_count = static_cast<int32_t>(run->form_variables.size());
  ::run(ctx);
  CHECK_ERROR(ctx);
}

void parse_http_request_headers(thread_struct* ctx, const sstring& header_text) {
  globals_struct* run = ctx->run_state;
  run->cgi_mode_request = false;
  std::string_view text = header_text.view();
  bool first = true;
  for (size_t line_end; (line_end = text.find('\n')) != std::string_view::npos; text.remove_prefix(line_end + 1)) {
    std::string_view line = text.substr(0, line_end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      size_t method_end = line.find(' ');
      // Without a first blank this becomes npos too, so the one test below catches either blank
      // missing.
      size_t path_end = method_end == std::string_view::npos ? method_end : line.find(' ', method_end + 1);
      if (path_end == std::string_view::npos) {
        RAISE_ERROR(ctx, "{ERROR_INVALID_HTTP_HEADER}");
        return;
      }
      run->request_method = sstring(line.substr(0, method_end));
      // For "GET /a?b HTTP/1.1" the blanks are at 3 and 8, so 4 characters from position 4 give
      // "/a?b".
      run->request_path = sstring(line.substr(method_end + 1, path_end - method_end - 1));
      run->request_version = sstring(line.substr(path_end + 1));
      continue;
    }
    size_t separator = line.find(": ");
    if (separator == std::string_view::npos) continue;
    std::string_view name = line.substr(0, separator);
    sstring value(line.substr(separator + 2));
    if (equals_ignoring_case(name, "User-Agent")) {
      run->request_user_agent = value;
    } else if (equals_ignoring_case(name, "Host")) {
      run->request_host = value;
    } else if (equals_ignoring_case(name, "X-Forwarded-Host")) {
      run->request_forwarded_host = value;
    } else if (equals_ignoring_case(name, "Source-IP")) {
      run->source_ip = value;
    } else if (equals_ignoring_case(name, "Stats-Server-IP")) {
      run->stats_server_ip = value;
    } else if (equals_ignoring_case(name, "Stats-Server-Port")) {
      // Text that does not start with a number gives 0.
      run->server_port = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
    } else if (equals_ignoring_case(name, "VadUderurirInfoDir")) {
      set_info_directory(value);
      run->info_directory_located = true;
    } else if (equals_ignoring_case(name, "Varnelt-CGI-Mode")) {
      run->cgi_mode_request = true;
    } else if (equals_ignoring_case(name, "Cookie")) {
      parse_cookie_header(ctx, value);
      CHECK_ERROR(ctx);
    }
  }
}

void post_body_to_cgi_variables(thread_struct* ctx, std::string_view body) {
  std::string_view text = body;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  size_t last = text.rfind('\n');
  // Keeps last - 1 from wrapping below zero. For "a\nb\nc" last is 3 and before is 1, so "b\nc"
  // remains; a body of one or two lines stays whole.
  if (last != std::string_view::npos && last > 0) {
    size_t before = text.rfind('\n', last - 1);
    if (before != std::string_view::npos) text.remove_prefix(before + 1);
  }
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  cgi_post_query(ctx, text);
  CHECK_ERROR(ctx);
}
