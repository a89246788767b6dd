// The connection interface that every TCP or UDP conversation goes through:
// the web server's connections, the DNS client, and the mail, FTP, HTTP and
// filter-server clients. Reads wait a bounded time and report through the
// flags below; whole-buffer writes raise an error when the peer is gone or
// stops taking data. unix_socket.h has the one implementation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/sstring.h"

struct thread_struct;

// The waits of every new connection: a read gives up after this long without
// data, a whole-buffer write after this long without progress. Tests shorten
// them; a connection keeps the values it was made with.
extern std::atomic<uint32_t> socket_read_timeout_milliseconds;   // 60 s
extern std::atomic<uint32_t> socket_write_stall_milliseconds;    // 30 s

// The longest line (or line-based server reply) taken from a peer: HTTP
// header lines and FTP or SMTP replies are far shorter, and a peer that
// sends more without a line end would otherwise fill memory.
inline constexpr size_t max_peer_line_bytes = 64 * 1024;

class pisocket {
 public:
  pisocket();
  virtual ~pisocket() = default;
  pisocket(const pisocket&) = delete;
  pisocket& operator=(const pisocket&) = delete;

  // Waits up to read_timeout_milliseconds, then receives once: the bytes
  // received, 0 when nothing came (timed_out set after the wait, or the peer
  // closed: peer_closed set and the handle closed), negative on a failure.
  virtual int64_t read(thread_struct* ctx, char* buffer, size_t size) = 0;
  // One send: the bytes the system took (possibly fewer, possibly 0 when it
  // has no room), negative on a failure.
  virtual int64_t write(thread_struct* ctx, const char* bytes, size_t length) = 0;
  // True when a read would not wait. Never waits.
  virtual bool data_ready() = 0;
  // Closes the handle once; later calls do nothing.
  virtual void close() = 0;

  // At most 10000 bytes as text (cut at a NUL). Empty when the peer closed,
  // the wait ran out, or (without wait) nothing came.
  sstring read_text(thread_struct* ctx, bool wait);
  // One line without its LF and one CR before it; what came so far when the
  // peer closes or the wait runs out. A line longer than max_peer_line_bytes
  // sets failed, raises {ERROR_SOCKET_LINE_TOO_LONG} and gives empty.
  sstring read_line(thread_struct* ctx);

  // Writes every byte, or sets failed and raises {ERROR_SOCKET_WRITE}.
  void write_all(thread_struct* ctx, const char* bytes, size_t length);
  void write_cstring(thread_struct* ctx, const char* text);
  void write_string(thread_struct* ctx, const sstring& text);

  // The remote host as the creator gave it, or the peer's address.
  virtual std::string peer_text() const { return host_name.str(); }

  sstring host_name;
  uint16_t port = 0;
  bool use_udp = false;
  bool is_open = true;
  // Web server: the request said HTTP/1.1; the body goes out in chunks;
  // close after this response.
  bool http_1_1 = false;
  bool chunked = false;
  bool close_after_response = false;
  // Only ever set: a read waited in vain (the web server also sets it to stop
  // serving); creating or connecting failed, a write failed, or a server
  // reply was not the one expected; the peer closed.
  bool timed_out = false;
  bool failed = false;
  bool peer_closed = false;
  // Reply text that arrived after the reply just read (server_response.h).
  sstring pending_reply;

  uint32_t read_timeout_milliseconds;
  uint32_t write_stall_milliseconds;
  // When set, no read waits past it, however steadily data comes: a read
  // that it cut short sets deadline_passed as well as timed_out.
  std::chrono::steady_clock::time_point read_deadline{};
  bool deadline_passed = false;

 protected:
  // Waits until a write could make progress, at most the time given.
  virtual void wait_for_room(uint32_t milliseconds);
  // Set by read: this read's wait ran out (timed_out stays set for good).
  bool last_read_timed_out_ = false;
};

// A new connection to host and port: kind 0 TCP, 1 datagram. It always comes
// back: failed is set when it could not be made, and with report_errors the
// error is raised as well. An empty host with port 0 gives an unconnected
// object that only carries the flags. wait_milliseconds bounds the connect
// (0: the read timeout).
pisocket* open_socket_connection(thread_struct* ctx, const sstring& host, int32_t port, int32_t kind,
                                 bool report_errors, uint32_t wait_milliseconds = 0);
