// The connections of the built-in web server. Every request is outside
// input: a message is read within size and time limits, checked before
// anything acts on it, and bytes after it (a pipelined request) are kept for
// the next. The server process answers static files, progress URLs and
// passwords sent before their address's turn itself; every other request
// goes to a handler process. Called by the web server's workers
// (web_server.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct thread_struct;
class unix_socket;

// The size the request line with its header lines may have; a body may
// have maximum_form_body_bytes (cgi_request.h).
constexpr size_t maximum_request_header_bytes = 49999;

// The waits of a connection: for the first byte of a request, and for the
// rest of a request once it has begun. Tests shorten them.
extern std::atomic<uint32_t> http_idle_limit_milliseconds;     // 30 s
extern std::atomic<uint32_t> http_message_limit_milliseconds;  // 30 s

// A connection between its requests, or while its request arrives: owned by
// the queue, the watcher or the worker that serves it.
struct connection_queue_entry {
  connection_queue_entry(int handle, std::string client);
  ~connection_queue_entry();

  // Milliseconds on the steady clock after which the connection is dropped.
  uint64_t deadline() const;

  std::string client_address;
  std::unique_ptr<unix_socket> connection;
  // Bytes read and not yet answered: the start of the next message.
  std::string received;
  uint64_t idle_since = 0;       // accepted, or the last response sent
  uint64_t message_started = 0;  // the first byte of the current message; 0: none yet
  bool continue_sent = false;
};

uint64_t steady_milliseconds();

enum class message_status {
  complete,
  incomplete,
  bad_request,       // 400
  header_too_large,  // 431
  uri_too_long,      // 414
  body_too_large,    // 413
  not_implemented,   // 501: a transfer coding other than chunked
  length_required,   // 411: a POST that gives no length for its body
};

// One request as it arrived, checked.
struct http_message {
  std::string method, path, version;
  // From the request line up to and including the CR that ends the last
  // header line, as the handler reads it.
  std::string header_text;
  // The body, decoded when it came chunked.
  std::string body;
  bool headers_complete = false;
  bool http_1_1 = false;
  bool has_host = false;
  bool close_requested = false;
  bool expects_continue = false;
  bool chunked = false;
  std::string user_agent;
};

// Reads one message from the front of the received bytes; consumed is its
// length there when complete, and the body a copy of its bytes. Header names are matched without case and only
// in the header part; a bare LF, a NUL or another control byte in a header,
// a line without a colon, a folded line, a Content-Length that is not plain
// digits (or two that differ), or Content-Length with Transfer-Encoding make
// a bad request. A POST with neither has no end that could be told from the
// next request: its length is required.
message_status parse_http_message(std::string_view received, http_message& message, size_t& consumed);
// The same, taking a complete message off the front of received: the body
// is moved out of it, not copied, and received keeps what follows (a
// pipelined request).
message_status take_http_message(std::string& received, http_message& message);

// The message as a handler reads it, up to the blank line that the body
// follows: the header lines without the client's copies of the lines the
// server adds, the server's lines "Source-IP", "Stats-Server-IP",
// "Stats-Server-Port" and "VadUderurirInfoDir", and the blank line (a
// chunked body's Content-Length before them).
std::string message_for_handler(const http_message& message, const std::string& client_address,
                                const std::string& server_ip, int32_t server_port, const std::string& data_directory);

// Serves the requests of one connection while they come. With may_yield,
// returns true (the entry kept) as soon as the connection has to wait for
// its client, so that the worker is free meanwhile; otherwise waits within
// the limits. False when the connection is closed: the entry is then
// released. An error of a request is reported on the connection first.
bool serve_connection(thread_struct* ctx, std::unique_ptr<connection_queue_entry>& entry, bool may_yield);

// Answers a partial request whose time ran out (408) before it is closed.
void answer_timed_out_request(thread_struct* ctx, connection_queue_entry& entry);

// The static files of "WebServerRoot" (GIF, ICO and CSV) and the progress
// URLs of tasks; true when the request was answered here. A progress URL is
// answered here only for the login of the administrator or of the user who
// started the task; a handler answers the others.
bool serve_static_file(thread_struct* ctx, const http_message& message);
bool serve_progress_url(thread_struct* ctx, const http_message& message);

// The full path of a file that a request path names inside "WebServerRoot",
// or empty when it names none there: no "..", NUL or backslash, nothing that
// leads out through a symbolic link, only regular files.
std::string static_file_path(const std::string& data_directory, const std::string& request_path);

// To the context's connection, whole; nothing when it has none.
void write_bytes_to_client(thread_struct* ctx, const char* bytes, size_t length);
void write_text_to_client(thread_struct* ctx, std::string_view text);
