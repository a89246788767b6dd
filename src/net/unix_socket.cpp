/*
 * Carries the connection interface over a system socket handle, turning the results of waiting,
 * receiving and sending into the counts and flags that the shared loops in pisocket act on. A
 * connecting object starts out closed and is marked open only once it has a handle; an accepted
 * one is open from the start. Closing sets the handle to -1, and the other operations test for
 * that before they touch the system.
 */
#include "net/unix_socket.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "core/language_module.h"
#include "core/platform.h"
#include "core/thread_struct.h"
#include "net/get_hostname.h"

namespace {

void trace(thread_struct* ctx, const std::string& text) {
  if (ctx && debug_stream(ctx, console_timing)) console_print(ctx, console_timing, text + "\n");
}

std::string seconds_text(uint32_t milliseconds) {
  if (milliseconds % 1000 == 0) return std::to_string(milliseconds / 1000);
  std::string fraction = std::to_string(milliseconds % 1000);
  // Pads the fraction to three digits: 1050 gives "1.050", not "1.50".
  return std::to_string(milliseconds / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

}  // namespace

unix_socket::unix_socket(int accepted_handle) : handle(accepted_handle) {}

int64_t unix_socket::read(thread_struct* ctx, char* buffer, size_t size) {
  // Cleared before any return, because the loops in pisocket take this flag as the outcome of the
  // latest read, while timed_out stays set.
  last_read_timed_out_ = false;
  // A closed connection is not asked again.
  if (!is_open || handle < 0) return 0;
  std::string socket = std::to_string(handle);
  uint32_t wait = read_timeout_milliseconds;
  bool cut_by_deadline = false;
  // A default time_point means that no deadline was set.
  if (read_deadline != std::chrono::steady_clock::time_point()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(read_deadline - std::chrono::steady_clock::now());
    // A deadline already past gives a negative rest. Without the clamp, -5 would turn into a wait
    // of 4294967291 milliseconds in the cast below.
    int64_t left_milliseconds = std::max<int64_t>(0, left.count());
    // With a 60000 wait and 2500 left, the wait becomes 2500 and running out counts as the
    // deadline. If more time is left than the ordinary wait, running out is a plain timeout.
    if (left_milliseconds < static_cast<int64_t>(wait)) {
      wait = static_cast<uint32_t>(left_milliseconds);
      cut_by_deadline = true;
    }
  }
  trace(ctx, "Waiting up to " + seconds_text(wait) + " seconds for data to appear on socket " + socket + "....");
  // Past the deadline nothing more is taken, however fast it comes.
  int ready = cut_by_deadline && wait == 0 ? 0 : socket_wait(handle, false, wait);
  if (ready == 0) {
    trace(ctx, "select() timed out waiting for data on socket " + socket);
    timed_out = true;
    last_read_timed_out_ = true;
    if (cut_by_deadline) deadline_passed = true;
    return 0;
  }
  if (ready < 0) {
    trace(ctx, "select() returned error waiting for data on socket " + socket);
    // No flag is set here, which is what lets read_text and read_line try again.
    return 0;
  }
  trace(ctx, "select() says there is now data available on socket " + socket + "; reading it");
  int error = 0;
  int64_t count = socket_receive(handle, buffer, size, error);
  trace(ctx, "Read " + std::to_string(count) + " bytes from socket " + socket);
  // An empty datagram is a message of its own, not the end of the conversation.
  if (count == 0 && !use_udp) {
    peer_closed = true;
    // After this, later reads return 0 at once, and peer_text can name the peer only through
    // host_name.
    close();
  }
  return count;
}

int64_t unix_socket::write(thread_struct* ctx, const char* bytes, size_t length) {
  // Negative instead of 0, so that write_all fails at once and does not wait out the stall limit
  // on a closed connection.
  if (!is_open || handle < 0) return -1;
  int error = 0;
  return socket_send(handle, bytes, length, error);
}

// A wait that fails counts as not ready.
bool unix_socket::data_ready() { return is_open && handle >= 0 && socket_wait(handle, false, 0) == 1; }

void unix_socket::close() {
  if (!is_open) return;
  is_open = false;
  socket_close(handle);
  // The system may give the same number to a new socket, so the old one must not be kept.
  handle = -1;
}

void unix_socket::wait_for_room(uint32_t milliseconds) {
  // The result is not needed: write_all sends again and judges by its own clock.
  if (handle >= 0) socket_wait(handle, true, milliseconds);
}

std::string unix_socket::peer_text() const {
  if (!host_name.empty()) return host_name.str();
  std::string address;
  uint16_t peer_port = 0;
  return handle >= 0 && socket_peer_address(handle, address, peer_port) ? address : std::string();
}

unix_socket* unix_socket_connect(thread_struct* ctx, const sstring& host, uint16_t port, bool use_udp,
                                 bool report_errors, uint32_t wait_milliseconds) {
  auto* connection = new unix_socket();
  ensure_winsock_started(ctx);
  CHECK_ERROR_RETURN(ctx, connection);
  connection->use_udp = use_udp;
  connection->host_name = host;
  connection->port = port;
  // From here until the connect succeeds, every return hands back an object whose reads give 0 and
  // whose writes give -1.
  connection->is_open = false;
  // The request handler's connection only carries the flags of a request.
  if (host.empty() && port == 0) return connection;

  std::string address;
  if (is_dotted_quad(host.c_str()) || is_ipv6_address(host.str())) {
    address = host.str();
  } else {
    address = resolve_to_ip_address(ctx, host.c_str());
    CHECK_ERROR_RETURN(ctx, connection);
  }
  uint32_t wait = wait_milliseconds ? wait_milliseconds : connection->read_timeout_milliseconds;
  int error = 0;
  bool creating = false;
  connection->handle = socket_connect(address, port, use_udp, wait, error, creating);
  if (connection->handle < 0) {
    connection->failed = true;
    // Kept even when no error is raised, so the caller can still find the cause.
    connection->connect_error = error;
    if (report_errors) {
      set_language_variable(ctx, "PARAM1", sstring(std::to_string(port)));
      set_literal_language_variable(ctx, "PARAM2", host);
      // Set by socket_connect, creating selects which of the two errors is raised.
      RAISE_ERROR(ctx, creating ? "{ERROR_SOCKET_CREATE}" : "{ERROR_SOCKET_CONNECT}");
    }
    return connection;
  }
  connection->is_open = true;
  connection->peer_closed = false;
  return connection;
}

pisocket* open_socket_connection(thread_struct* ctx, const sstring& host, int32_t port, int32_t kind,
                                 bool report_errors, uint32_t wait_milliseconds) {
  // Without this test the cast would wrap: 70000 would become port 4464.
  if (port < 0 || port > 65535) port = 0;
  // Every kind other than 1 gives TCP.
  return unix_socket_connect(ctx, host, static_cast<uint16_t>(port), kind == 1, report_errors, wait_milliseconds);
}
