// A minimal HTTP/1.1 client for the HTTP log source and for fetching the
// GeoIP database: one connection, one GET, the status code and the
// Content-Length of the response, and its body. Responses without a
// Content-Length (chunked ones included) are refused; there are no
// redirections, no authentication and no TLS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/sstring.h"

struct thread_struct;
class unix_socket;

class http_session {
 public:
  // Connects to host, which may end in ":" and a port (80 without one).
  // The Host header is host_header, or host as given when that is empty.
  // A failure leaves the context's error flag set.
  http_session(thread_struct* ctx, const sstring& host, const sstring& host_header = sstring());
  // Closes the connection if it is still open.
  ~http_session();
  http_session(const http_session&) = delete;
  http_session& operator=(const http_session&) = delete;

  // Sends the request and reads the response header. No 200 status line
  // (another status, or none at all) sets not_found and leaves the rest
  // unread; a 200 response must have a "Content-Length: " line. A server
  // that falls silent or runs out the time limit while the header comes is
  // an error.
  void http_get(const sstring& path);
  // Raises what went wrong with a response that set not_found: no such
  // file, or the server's silence, closing or non-HTTP answer.
  void raise_not_found();
  // Up to size bytes of the body, never past its Content-Length: fewer than
  // size only at the end of the body. A body that ends early or stalls is
  // an error (0 returned).
  size_t read(char* buffer, size_t size);
  // GETs path into local_file_name, a file made anew (whatever stood there
  // goes) and removed again when the transfer fails: callers that replace a
  // file download beside it and rename. With expected_length >= 0 a body of
  // another announced length is refused before anything is written. A
  // time_limit_milliseconds other than 0 bounds the whole transfer, besides
  // the connection's limit for silence. Reports the bytes received with
  // update_progress.
  void download_file(const sstring& path, const sstring& local_file_name, int64_t expected_length = -1,
                     uint32_t time_limit_milliseconds = 0);
  void close();

  bool body_complete() const { return content_length >= 0 && body_read >= content_length; }

  thread_struct* context;
  std::unique_ptr<unix_socket> connection;
  int64_t content_length = -1;
  int64_t body_read = 0;
  int32_t status_code = 0;
  sstring host_name;
  sstring host_header;
  sstring path;  // of the last request
  sstring status_line;  // of the last response, as it came
  uint32_t time_limit_milliseconds = 0;  // of the transfer under way; 0: none
  bool not_found = false;

 private:
  // A read that waited in vain: the server's silence, or the time limit.
  void raise_waited_in_vain();
};
