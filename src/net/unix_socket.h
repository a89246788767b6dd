// The connection over the system's sockets: a client connection made by
// unix_socket_connect (or open_socket_connection), or a connection the web
// server accepted. Reads wait with a limit; writes never wait inside the
// system, so that write_all can give up on a peer that stopped reading.
#pragma once

#include <cstdint>
#include <string>

#include "net/pisocket.h"

class unix_socket : public pisocket {
 public:
  // Wraps a handle that accept returned; the peer's address is asked for
  // only when an error names it.
  explicit unix_socket(int accepted_handle);
  // The destructor does not close the handle: every owner calls close first.
  ~unix_socket() override = default;

  int64_t read(thread_struct* ctx, char* buffer, size_t size) override;
  int64_t write(thread_struct* ctx, const char* bytes, size_t length) override;
  bool data_ready() override;
  void close() override;
  std::string peer_text() const override;

  int handle = -1;
  // The system's error number when the connection could not be made.
  int connect_error = 0;

 protected:
  void wait_for_room(uint32_t milliseconds) override;

 private:
  unix_socket() = default;
  friend unix_socket* unix_socket_connect(thread_struct* ctx, const sstring& host, uint16_t port, bool use_udp,
                                          bool report_errors, uint32_t wait_milliseconds);
};

// A new connection to host (a dotted IPv4 address, an IPv6 address or a
// name) and port. Never null: on failure failed is set, and report_errors
// raises {ERROR_SOCKET_CREATE} or {ERROR_SOCKET_CONNECT} as well. A host
// name that cannot be resolved raises {ERROR_INVALID_HOSTNAME} either way.
unix_socket* unix_socket_connect(thread_struct* ctx, const sstring& host, uint16_t port, bool use_udp,
                                 bool report_errors, uint32_t wait_milliseconds);
