#include "server/web_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/template_expander.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "graphs/builtin_images.h"
#include "logformat/log_formats.h"
#include "net/get_hostname.h"
#include "net/unix_socket.h"
#include "server/error_report.h"
#include "server/handler_process.h"
#include "server/http_connection.h"
#include "server/main.h"
#include "server/periodic_thread.h"
#include "server/post_config_setup.h"
#include "server/task_log.h"

namespace {

constexpr int bind_attempts = 10;
constexpr uint32_t bind_retry_milliseconds = 1000;
constexpr uint32_t accept_retry_milliseconds = 1000;
constexpr uint32_t take_poll_milliseconds = 50;
constexpr uint32_t longest_watch_milliseconds = 1000;
// A server that ends this soon after its start is started again only after
// a pause, so that a server that cannot run does not spin.
constexpr uint32_t shortest_server_life_milliseconds = 1000;
// As many connections as the system lets wait for their accept: under a
// burst of connections a short queue drops them, and their clients try again
// only a second or more later.
constexpr int listen_backlog = SOMAXCONN;

// First in, first out: under load a stack would leave the oldest requests
// waiting behind every newer one.
struct connection_queue {
  thread_lock lock;
  std::deque<std::unique_ptr<connection_queue_entry>> entries;
  counting_semaphore ready;
};

connection_queue& queue() {
  static connection_queue connections;
  return connections;
}

// Connections that workers hand back to the watcher while they wait for
// their client; the wake pipe interrupts the watcher's wait.
struct waiting_connections {
  thread_lock lock;
  std::vector<std::unique_ptr<connection_queue_entry>> entries;
  int wake[2] = {-1, -1};
};

waiting_connections& handed_back() {
  static waiting_connections connections;
  return connections;
}

struct worker_start {
  thread_struct* server;
  int32_t number;
};

void print_message(thread_struct* ctx, uint32_t category, const char* text) {
  if (!debug_stream(ctx, category)) return;
  const char* expanded = expand_and_decode_text(ctx, text);
  if (has_error(ctx)) {
    clear_error_state(ctx);
    return;
  }
  console_print(ctx, category, expanded);
}

void hand_back(thread_struct* ctx, std::unique_ptr<connection_queue_entry> entry) {
  waiting_connections& waiting = handed_back();
  {
    thread_lock_guard guard(ctx, waiting.lock);
    waiting.entries.push_back(std::move(entry));
  }
  signal_wake_pipe(waiting.wake[1]);
}

void server_worker_thread(void* argument) {
  auto* start = static_cast<worker_start*>(argument);
  // The worker's own context on the server's run state and configuration;
  // it lives as long as the process.
  auto* ctx = new thread_struct(start->server->run_state, start->server->config);
  ctx->worker_number = start->number;
  delete start;
  for (;;) {
    std::unique_ptr<connection_queue_entry> entry = take_connection(ctx);
    if (!entry) return;
    try {
      if (serve_connection(ctx, entry, true)) hand_back(ctx, std::move(entry));
    } catch (const std::bad_alloc&) {
      entry.reset();
      RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}");
    }
    if (has_error(ctx)) {
      report_error(ctx);
      if (has_error(ctx)) clear_error_state(ctx);
    }
  }
}

// The next waiting connection, or null when none waits. A failure other than
// that pauses first; ended is then set when the server no longer serves.
std::unique_ptr<connection_queue_entry> accept_connection(thread_struct* ctx, int listening_socket, bool& ended) {
  std::string address;
  int error = 0;
  int handle = socket_accept_client(listening_socket, address, error);
  if (handle < 0) {
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) return nullptr;
    ended = !ctx->run_state->web_server_mode;
    if (!ended) sleep_milliseconds(accept_retry_milliseconds);
    return nullptr;
  }
  print_message(ctx, console_warnings, "{MSG_GOT_CONNECTION}\n");
  return std::make_unique<connection_queue_entry>(handle, address);
}

// New connections, and connections between requests, wait here until their
// client sends something; then a worker takes them. Those whose time runs
// out are closed.
void watch_connections(thread_struct* ctx, int listening_socket) {
  waiting_connections& returned = handed_back();
  std::vector<std::unique_ptr<connection_queue_entry>> waiting;
  std::vector<int> descriptors;
  std::vector<bool> ready;
  for (;;) {
    reap_finished_handlers(ctx);
    {
      thread_lock_guard guard(ctx, returned.lock);
      for (auto& entry : returned.entries) waiting.push_back(std::move(entry));
      returned.entries.clear();
    }
    descriptors.assign({listening_socket, returned.wake[0]});
    uint64_t now = steady_milliseconds();
    uint64_t wait = longest_watch_milliseconds;
    for (const auto& entry : waiting) {
      descriptors.push_back(entry->connection->handle);
      uint64_t deadline = entry->deadline();
      wait = std::min(wait, deadline > now ? deadline - now : 0);
    }
    if (socket_wait_any(descriptors, static_cast<uint32_t>(wait), ready) < 0) {
      sleep_milliseconds(accept_retry_milliseconds);
      continue;
    }
    if (ready[1]) drain_wake_pipe(returned.wake[0]);

    now = steady_milliseconds();
    std::vector<std::unique_ptr<connection_queue_entry>> still_waiting;
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (ready[i + 2]) {
        push_connection(ctx, std::move(waiting[i]));
      } else if (now >= waiting[i]->deadline()) {
        if (!waiting[i]->received.empty()) answer_timed_out_request(ctx, *waiting[i]);
      } else {
        still_waiting.push_back(std::move(waiting[i]));
      }
    }
    waiting.swap(still_waiting);

    if (!ready[0]) continue;
    bool ended = false;
    while (auto entry = accept_connection(ctx, listening_socket, ended)) waiting.push_back(std::move(entry));
    if (ended) return;
    print_message(ctx, console_warnings, "{MSG_WAITING_FOR_CONNECTION}");
  }
}

// Without threads the accepting thread serves each connection to its end
// before it accepts the next.
void serve_connections_in_turn(thread_struct* ctx, int listening_socket) {
  std::vector<bool> ready;
  print_message(ctx, console_warnings, "{MSG_WAITING_FOR_CONNECTION}");
  for (;;) {
    reap_finished_handlers(ctx);
    if (socket_wait_any({listening_socket}, longest_watch_milliseconds, ready) <= 0) continue;
    bool ended = false;
    auto entry = accept_connection(ctx, listening_socket, ended);
    if (ended) return;
    if (!entry) continue;
    serve_connection(ctx, entry, false);
    if (has_error(ctx)) {
      report_error(ctx);
      if (has_error(ctx)) clear_error_state(ctx);
    }
    print_message(ctx, console_warnings, "{MSG_WAITING_FOR_CONNECTION}");
  }
}

std::string command_line_text(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& word : argv) {
    if (!text.empty()) text += ' ';
    text += word.find(' ') == std::string::npos ? word : "\"" + word + "\"";
  }
  return text;
}

bool is_loopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

}  // namespace

void push_connection(thread_struct* ctx, std::unique_ptr<connection_queue_entry> entry) {
  connection_queue& connections = queue();
  {
    thread_lock_guard guard(ctx, connections.lock);
    connections.entries.push_back(std::move(entry));
  }
  connections.ready.release();
}

std::unique_ptr<connection_queue_entry> take_connection(thread_struct* ctx) {
  connection_queue& connections = queue();
  while (!ctx->stop_requested.load()) {
    if (!connections.ready.try_acquire_for_milliseconds(take_poll_milliseconds)) continue;
    thread_lock_guard guard(ctx, connections.lock);
    auto entry = std::move(connections.entries.front());
    connections.entries.pop_front();
    return entry;
  }
  return nullptr;
}

int bind_server_socket(thread_struct* ctx, uint16_t& port) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  set_up_server_hostname(ctx);
  CHECK_ERROR_RETURN(ctx, -1);
  if (run->stats_server_ip == "(uncomputed)" || !is_dotted_quad(run->stats_server_ip.c_str())) {
    const char* address = local_ip_address(ctx);
    CHECK_ERROR_RETURN(ctx, -1);
    run->stats_server_ip = address;
  }
  std::string bind_name = config->server_hostname.empty() ? "0.0.0.0" : config->server_hostname.str();
  std::string bind_address = bind_name;
  if (is_ipv6_address(bind_name)) {
    set_literal_language_variable(ctx, "PARAM1", sstring(bind_name));
    RAISE_ERROR(ctx, "{ERROR_SERVER_HOSTNAME_IPV6}");
    return -1;
  }
  if (!is_dotted_quad(bind_name.c_str()) && !resolve_ipv4_address(bind_name, bind_address)) {
    RAISE_ERROR(ctx, "{ERROR_RESOLVING_HOSTNAME2}");
    return -1;
  }
  auto starting_failed = [&] {
    set_literal_language_variable(ctx, "PARAM1", sstring(std::to_string(port)));
    set_literal_language_variable(ctx, "PARAM2", sstring(bind_name));
    RAISE_ERROR(ctx, "{ERROR_STARTING_SERVER}");
  };
  int error = 0;
  int listening = -1;
  // Port 0 lets the system choose one; the URL names the one it chose.
  for (int attempt = 1; (listening = socket_listen(bind_address, port, listen_backlog, error)) < 0; ++attempt) {
    if (debug_stream(ctx, console_errors)) {
      set_literal_language_variable(ctx, "PARAM1", sstring(bind_name));
      set_literal_language_variable(ctx, "PARAM2", sstring(std::to_string(port)));
      print_message(ctx, console_errors, "{MSG_UNABLE_TO_BIND_TO_SERVER_SOCKET}\n");
    }
    sleep_milliseconds(bind_retry_milliseconds);
    if (attempt == bind_attempts) {
      starting_failed();
      return -1;
    }
  }

  std::string host;
  if (bind_name == "0.0.0.0") {
    host = "127.0.0.1";
  } else if (is_loopback(bind_address)) {
    // This machine's outside address would not reach a socket bound to
    // loopback: the URL names the address that is served.
    host = bind_address;
    run->stats_server_ip = sstring(bind_address);
  } else if (!run->stats_server_ip.empty()) {
    const char* qualified = fully_qualify_host_name(ctx, run->stats_server_ip.c_str());
    if (has_error(ctx)) socket_close(listening);
    CHECK_ERROR_RETURN(ctx, -1);
    host = qualified;
  } else {
    const char* address = local_ip_address(ctx);
    if (has_error(ctx)) socket_close(listening);
    CHECK_ERROR_RETURN(ctx, -1);
    host = address;
  }
  std::string url = "http://" + host + ":" + std::to_string(port) + "/";
  set_literal_language_variable(ctx, "SERVING_URL", sstring(url));
  print_message(ctx, console_banner, "{SERVING_MESSAGE}\n");
  write_ipc_file(ctx, "ServerPort", sstring(std::to_string(port)), false, false);
  if (!has_error(ctx)) write_ipc_file(ctx, "ServerHostname", sstring(host), false, false);
  // The URL names an address that reaches the server; the administration
  // page names the one it listens on, which may be every address.
  if (!has_error(ctx)) write_ipc_file(ctx, "ServerAddress", sstring(bind_address), false, false);
  // Last: callers wait for the URL, and find the other files with it.
  if (!has_error(ctx)) write_ipc_file(ctx, "URL", sstring(url), false, false);
  if (has_error(ctx)) socket_close(listening);
  CHECK_ERROR_RETURN(ctx, -1);
  return listening;
}

void run_web_server(thread_struct* ctx) {
  if (!subordinate_mode) {
    run_server_supervisor(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  // The server ends with its supervisor.
  if (!config->master_process_id.empty()) {
    end_with_parent();
    if (parent_process_id() != std::atoll(config->master_process_id.c_str())) std::exit(0);
  }
  write_task_log_line(ctx, "START_SERVER", "", "", "", "", "", "");
  if (run->web_server_mode) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  local_ip_address(ctx);
  if (has_error(ctx)) {
    report_error(ctx);
    if (has_error(ctx)) clear_error_state(ctx);
  }
  secure_builtin_pictures(ctx, info_directory_file("WebServerRoot/"));
  if (has_error(ctx)) {
    report_error(ctx);
    if (has_error(ctx)) clear_error_state(ctx);
  }
  // The handlers that read the log format descriptions have no console:
  // what cannot be written into LogFormats is said here, once, where the
  // administrator watches the server.
  install_log_formats(ctx);
  if (has_error(ctx)) {
    report_error(ctx);
    if (has_error(ctx)) clear_error_state(ctx);
  }
  int listening = -1;
  uint16_t port = static_cast<uint16_t>(config->web_server_port);
  if (config->web_server_port > 65535) {
    set_literal_language_variable(ctx, "PARAM1", sstring(std::to_string(config->web_server_port)));
    set_literal_language_variable(ctx, "PARAM2", config->server_hostname);
    RAISE_ERROR(ctx, "{ERROR_STARTING_SERVER}");
  } else {
    listening = bind_server_socket(ctx, port);
  }
  if (has_error(ctx)) {
    // The supervisor learns from the exit code not to start it again.
    report_error(ctx);
    std::exit(server_start_failed_exit_code);
  }
  run->web_server_mode = true;
  run->in_web_server = true;
  run->server_port = port;
  // Everything this process answers from now on is an HTTP response, and
  // errors of requests go out as pages on their connections.
  run->cgi_mode = true;
  start_periodic_thread(ctx);
  if (has_error(ctx)) {
    report_error(ctx);
    if (has_error(ctx)) clear_error_state(ctx);
  }

  if (!threads_enabled.load()) {
    serve_connections_in_turn(ctx, listening);
    return;
  }
  if (!open_wake_pipe(handed_back().wake)) {
    RAISE_ERROR(ctx, "{ERROR_CANNOT_START_THREAD}");
    return;
  }
  // At least one worker pair, whatever the option says: without workers
  // queued connections would never be served.
  int32_t workers = 2 * std::max(1, config->maximum_number_of_threads);
  for (int32_t number = 0; number < workers; ++number) {
    // Each worker gets its number at its start.
    start_thread(ctx, server_worker_thread, 0, new worker_start{ctx, number});
    CHECK_ERROR(ctx);
  }
  watch_connections(ctx, listening);
}

void run_server_supervisor(thread_struct* ctx) {
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  remove_ipc_file(ctx, "Terminate");
  remove_ipc_file(ctx, "Killed");
  std::vector<std::string> argv = {executable_path(),
                                   "subordinate",
                                   "-laid",
                                   info_directory().str(),
                                   "-ws",
                                   "t",
                                   "-mpi",
                                   std::to_string(current_process_id())};
  // A run without arguments serves on the host it chose (localhost).
  if (!config->server_hostname.empty()) {
    argv.push_back("-sh");
    argv.push_back(config->server_hostname.str());
  }
  for (int32_t i = 1; i < run->argument_count; ++i) {
    if (run->argument_values && run->argument_values[i]) argv.push_back(run->argument_values[i]);
  }
  for (;;) {
    auto started = std::chrono::steady_clock::now();
    int64_t server = start_process(argv);
    if (server < 0) {
      set_literal_language_variable(ctx, "PARAM1", sstring(command_line_text(argv)));
      RAISE_ERROR(ctx, "{ERROR_CREATE_SERVER_PROCESS}");
      return;
    }
    int exit_code = wait_for_process(server);
    if (ipc_file_exists(ctx, "Killed")) std::exit(0);
    // The server has said why it could not start.
    if (exit_code == server_start_failed_exit_code) std::exit(server_start_failed_exit_code);
    print_message(ctx, console_banner, "{MSG_SERVER_TERMINATED_RESTARTING}\n");
    write_task_log_line(ctx, "RESTART_SERVER", "", "", "", "", "", "");
    if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(shortest_server_life_milliseconds)) {
      sleep_milliseconds(shortest_server_life_milliseconds);
    }
  }
}
