// The connection interface of the socket layer, as far as the response
// writer and the bug report use it: writing whole texts, reading, closing,
// and the flags a web server connection carries. The socket layer itself
// (opening connections, reading server replies) comes with the network
// clients; until then its entry points raise "not available in this build".
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

class pisocket {
 public:
  virtual ~pisocket() = default;

  // Writes every byte; a failure sets the context's error.
  virtual void write_all(thread_struct* ctx, const char* bytes, size_t length) = 0;
  // Up to maximum bytes; 0 when the connection ended, -1 on a receive error.
  virtual int64_t read(thread_struct* ctx, char* buffer, size_t maximum) = 0;
  virtual void close() = 0;

  void write_cstring(thread_struct* ctx, const char* text);
  void write_string(thread_struct* ctx, const sstring& text);

  bool failed = false;
  bool open = false;
  // Reply text that arrived after the reply just read.
  sstring pending_reply;
  // A web server connection: the client spoke HTTP/1.1, the connection
  // closes after this response, the body goes out in chunks, the peer is gone.
  bool http11 = false;
  bool close_after = false;
  bool chunked = false;
  bool closed = false;
};

// A TCP (kind 0) or datagram (kind 1) connection to host and port.
pisocket* open_socket_connection(thread_struct* ctx, const sstring& host, int32_t port, int32_t kind,
                                 bool report_errors);
// One complete reply of a line-based server, which must begin with one of
// the expected prefixes (empty ones are skipped).
sstring read_server_response(thread_struct* ctx, pisocket* connection, const char* protocol, bool fail,
                             const char* prefix1, const char* prefix2, const char* prefix3);
