/*
 * Speaks FTP over one control connection that lives as long as the session, plus a data connection
 * for each listing or file. A transfer prepares the data connection, sends its command, reads the
 * opening reply, moves the bytes and then takes the server's completion reply. reply_complete
 * records whether that last reply is still owed; if it went wrong, a later command would read the
 * wrong answer. Depending on the configuration the client connects to the server's port (passive)
 * or listens and accepts the server (active), and listen_handle is set just in the active case.
 */
#include "net/ftp_session.h"

#include <chrono>
#include <string>

#include "core/config_struct.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/host_and_port.h"
#include "net/server_response.h"
#include "net/unix_socket.h"

namespace {

void trace(thread_struct* ctx, const std::string& text) {
  if (debug_stream(ctx, console_timing)) console_print(ctx, console_timing, text + "\n");
}

// Reads that return nothing without a closed peer or a wait that ran out
// (a failed wait) are tried again this often before the transfer fails.
constexpr int32_t empty_read_attempts = 1000;

// One decimal number of at most three digits from position on; false when
// none is there or it exceeds 255.
bool read_byte_number(const std::string& text, size_t& position, int32_t& value) {
  // Stopping after three digits keeps the value from overflowing: "1234" is read as 123, with
  // position left on the 4.
  size_t start = position;
  value = 0;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9' && position - start < 3) {
    value = value * 10 + (text[position] - '0');
    ++position;
  }
  return position > start && value <= 255;
}

// Rounds up, so a wait of 1500 milliseconds is reported as 2 seconds and a short one never as 0.
sstring seconds_text(uint32_t milliseconds) { return sstring(std::to_string((milliseconds + 999) / 1000)); }

}  // namespace

ftp_session::ftp_session(thread_struct* ctx, const sstring& host, const sstring& user, const sstring& password)
    : context(ctx), host_name(host), user_name(user), password(password) {
  // Login happens during construction and its errors stand in the context, so check there before
  // using the new session.
  ftp_login();
}

ftp_session::~ftp_session() {
  // Closes the sockets without saying goodbye to the server; ftp_quit() is the orderly way out.
  close_data();
  close_listener();
  if (control) control->close();
}

void ftp_session::send_command(const sstring& command, const char* traced) {
  thread_struct* ctx = context;
  // A name or setting with a line end would smuggle a second command in.
  std::string line = without_line_ends(command.view());
  trace(ctx, "Sent command: " + (traced ? std::string(traced) : line));
  line += "\r\n";
  control->write_all(ctx, line.data(), line.size());
  CHECK_ERROR(ctx);
}

sstring ftp_session::read_reply(bool report, const char* code1, const char* code2, const char* code3) {
  thread_struct* ctx = context;
  sstring reply = read_server_response(ctx, control.get(), "FTP", report, code1, code2, code3);
  CHECK_ERROR_RETURN(ctx, sstring());
  return reply;
}

std::string ftp_session::control_peer_address() const {
  std::string address;
  uint16_t peer_port = 0;
  // Asks the connected socket rather than resolving the name again, which could give another
  // address. The name is the fallback when the socket cannot tell.
  if (control && control->handle >= 0 && socket_peer_address(control->handle, address, peer_port)) return address;
  return host_name.str();
}

void ftp_session::close_data() {
  if (data) data->close();
  data.reset();
}

void ftp_session::close_listener() {
  socket_close(listen_handle);
  listen_handle = -1;
}

void ftp_session::ftp_login() {
  thread_struct* ctx = context;
  // The split overwrites host_name, so it must run just once: "host:2121" leaves "host" and 2121,
  // and splitting "host" again at a later login would fall back to port 21.
  if (!port_known_) {
    split_host_and_port(host_name, 21, host_name, port);
    port_known_ = true;
  }
  close_data();
  close_listener();
  if (control) control->close();
  control.reset(unix_socket_connect(ctx, host_name, port, false, true, 0));
  CHECK_ERROR(ctx);

  // Codes starting with 4 or 5 are accepted here so that the server's own refusal text can be
  // shown in the error below.
  sstring greeting = read_reply(false, "220", "4", "5");
  CHECK_ERROR(ctx);
  if (greeting.empty() || greeting.char_at(0) != '2') {
    set_literal_language_variable(ctx, "PARAM1", host_name);
    set_literal_language_variable(ctx, "PARAM2", greeting);
    RAISE_ERROR(ctx, "{ERROR_FTP_SERVER_REFUSED_CONNECTION}");
    return;
  }
  send_command("USER " + user_name, nullptr);
  CHECK_ERROR(ctx);
  read_reply(true, "331");
  CHECK_ERROR(ctx);
  // The password never reaches a trace.
  send_command("PASS " + password, "PASS");
  CHECK_ERROR(ctx);
  read_reply(true, "230");
  CHECK_ERROR(ctx);
  // Binary type: in text mode line ends may be converted, which would damage compressed logs.
  send_command("TYPE I", nullptr);
  CHECK_ERROR(ctx);
  read_reply(true, "200");
  CHECK_ERROR(ctx);
}

void ftp_session::ftp_passive() {
  thread_struct* ctx = context;
  send_command("PASV", nullptr);
  CHECK_ERROR(ctx);
  std::string reply = read_reply(true, "22").str();
  CHECK_ERROR(ctx);
  size_t position = reply.find('(');
  int32_t numbers[6] = {};
  bool valid = position != std::string::npos;
  // Reads the six numbers after the bracket, four for the address and two for the port. If the
  // reply ends early, the next read finds no digit and the reply is rejected.
  if (valid) {
    ++position;
    for (int32_t i = 0; i < 6 && valid; ++i) {
      valid = read_byte_number(reply, position, numbers[i]);
      ++position;  // the separator, whatever it is
    }
  }
  // The high byte comes first: 19 and 137 give 19 * 256 + 137 = 5001. As no number exceeds 255,
  // the result is at most 65535 and fits.
  uint16_t data_port = static_cast<uint16_t>(numbers[4] * 256 + numbers[5]);
  if (!valid || data_port == 0) {
    set_literal_language_variable(ctx, "PARAM1", sstring(reply));
    RAISE_ERROR(ctx, "{ERROR_FTP_PASSIVE_RESPONSE}");
    return;
  }
  // The data connection goes where the control connection goes: a server
  // behind address translation names an address nobody can reach, and a
  // hostile one could aim this program at another host.
  std::string named = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
                      std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
  std::string peer = control_peer_address();
  if (named != peer) {
    trace(ctx, "The server named " + named + " for the data connection; using the control connection's peer " + peer);
  }
  trace(ctx, "Opening socket on " + peer + ":" + std::to_string(data_port));
  close_data();
  data.reset(unix_socket_connect(ctx, sstring(peer), data_port, false, true, 0));
  CHECK_ERROR(ctx);
  // From here on the server owes a completion reply, which must be read before the next command's
  // answer.
  reply_complete = false;
}

void ftp_session::ftp_active() {
  thread_struct* ctx = context;
  std::string local;
  uint16_t local_port = 0;
  close_listener();
  // PORT can only name an IPv4 address.
  int error = 0;
  uint16_t data_port = 0;
  // Listens on the address the control connection uses locally, as the server already reaches this
  // machine there. A colon means IPv6, which leaves the handle at -1 and raises the error below.
  if (socket_local_address(control->handle, local, local_port) && local.find(':') == std::string::npos) {
    listen_handle = socket_listen_any_port(local, 3, data_port, error);
  }
  if (listen_handle < 0) {
    RAISE_ERROR(ctx, "{ERROR_FTP_DATA_PORT}");
    return;
  }
  std::string address = local;
  for (char& c : address) {
    if (c == '.') c = ',';
  }
  // PORT wants commas and the port as two bytes: 5001 is sent as 19,137.
  send_command(sstring("PORT " + address + "," + std::to_string(data_port / 256) + "," +
                       std::to_string(data_port % 256)),
               nullptr);
  CHECK_ERROR(ctx);
  read_reply(true, "200");
  CHECK_ERROR(ctx);
  reply_complete = false;
}

void ftp_session::prepare_data_connection() {
  if (context->config->use_passive_mode_for_ftp_transfers) {
    ftp_passive();
  } else {
    ftp_active();
  }
  CHECK_ERROR(context);
}

void ftp_session::accept_data_connection() {
  thread_struct* ctx = context;
  using clock = std::chrono::steady_clock;
  // Only the server may connect: whoever else is first would inject data.
  std::string expected = control_peer_address();
  // One deadline covers all attempts, so refused connections cannot stretch the wait.
  auto deadline = clock::now() + std::chrono::milliseconds(control->read_timeout_milliseconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    int error = 0;
    int handle = left > 0 ? socket_accept_within(listen_handle, static_cast<uint32_t>(left), error) : -1;
    if (handle < 0) {
      close_listener();
      RAISE_ERROR(ctx, "{ERROR_FTP_DATA_ACCEPT}");
      return;
    }
    std::string address;
    uint16_t peer_port = 0;
    if (socket_peer_address(handle, address, peer_port) && address == expected) {
      // One data connection per transfer is enough, and resetting the handle shows that nothing is
      // waiting to be accepted.
      close_listener();
      data = std::make_unique<unix_socket>(handle);
      return;
    }
    trace(ctx, "Refused a data connection from " + address + ", which is not the FTP server " + expected);
    socket_close(handle);
  }
}

void ftp_session::read_completion_reply() {
  read_reply(true, "2");
  CHECK_ERROR(context);
  // Set after the check, so a failed reply does not count as completed.
  reply_complete = true;
}

void ftp_session::ftp_change_directory(const sstring& directory) {
  thread_struct* ctx = context;
  if (directory.empty()) return;
  send_command("CWD " + directory, nullptr);
  CHECK_ERROR(ctx);
  // An empty answer means a refusal or a failed read. The check below sorts out the failure; a
  // refusal leads to a second try from the root, "logs" becoming "/logs".
  if (!read_reply(false, "250").empty()) return;
  CHECK_ERROR(ctx);
  send_command("CWD /" + directory, nullptr);
  CHECK_ERROR(ctx);
  read_reply(true, "250");
  CHECK_ERROR(ctx);
}

void ftp_session::ftp_retrieve(const sstring& name) {
  thread_struct* ctx = context;
  if (name.empty()) {
    RAISE_ERROR(ctx, "{ERROR_NO_FTP_FILENAME_SPECIFIED}");
    return;
  }
  refused = false;
  // The data connection must be arranged before RETR, because the server uses it as soon as it
  // accepts the command.
  prepare_data_connection();
  CHECK_ERROR(ctx);
  send_command("RETR " + name, nullptr);
  CHECK_ERROR(ctx);
  // Accepting 4 and 5 turns a refusal into the refused flag instead of an error, so the caller can
  // decide what it means.
  sstring reply = read_reply(true, "1", "4", "5");
  CHECK_ERROR(ctx);
  char code = reply.char_at(0);
  refused = code == '4' || code == '5';
  // For a small file the completion can arrive together with the opening reply. A later line
  // starting with 2 shows that it has been read already, and waiting for another would stall.
  if (reply.includes("\n2")) reply_complete = true;
  if (refused) {
    // The server opens no transfer and sends no completion reply.
    close_data();
    close_listener();
    reply_complete = true;
    return;
  }
  // Active mode: the server connects after its opening reply. In passive mode the connection
  // already stands and there is no listener.
  if (listen_handle >= 0) {
    accept_data_connection();
    CHECK_ERROR(ctx);
  }
}

void ftp_session::ftp_list(std::vector<sstring>& names) {
  thread_struct* ctx = context;
  prepare_data_connection();
  CHECK_ERROR(ctx);
  send_command("NLST", nullptr);
  CHECK_ERROR(ctx);
  sstring reply = read_reply(true, "125", "150", "550");
  CHECK_ERROR(ctx);
  // 550 is taken as an empty listing: names stays unchanged and no error is raised.
  if (reply.has_prefix("550")) {
    close_data();
    close_listener();
    reply_complete = true;
    return;
  }
  if (listen_handle >= 0) {
    accept_data_connection();
    CHECK_ERROR(ctx);
  }
  std::string listing;
  char buffer[10000];
  int32_t empty_reads = 0;
  while (data->is_open) {
    trace(ctx, "Reading more of the file list from data socket");
    int64_t count = data->read(ctx, buffer, sizeof buffer);
    CHECK_ERROR(ctx);
    if (count > 0) {
      trace(ctx, "Got (additional) data response: " + std::string(buffer, static_cast<size_t>(count)));
      listing.append(buffer, static_cast<size_t>(count));
    } else if (data->timed_out) {
      set_literal_language_variable(ctx, "PARAM1", host_name);
      set_language_variable(ctx, "PARAM2", seconds_text(data->read_timeout_milliseconds));
      RAISE_ERROR(ctx, "{ERROR_FTP_DATA_TIMEOUT}");
      return;
    } else if (!data->peer_closed && (count < 0 || ++empty_reads >= empty_read_attempts)) {
      set_literal_language_variable(ctx, "PARAM1", host_name);
      RAISE_ERROR(ctx, "{ERROR_FTP_DATA_FAILED}");
      return;
    }
    if (!reply_complete && control->data_ready()) {
      read_completion_reply();
      CHECK_ERROR(ctx);
    }
  }
  trace(ctx, "Got total data response: " + listing);
  close_data();
  if (!reply_complete) {
    read_completion_reply();
    CHECK_ERROR(ctx);
  }
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    // A last name without a line feed still counts, so "a\r\nb" gives "a" and "b".
    if (end == std::string::npos) end = listing.size();
    std::string name = listing.substr(start, end - start);
    while (!name.empty() && name.back() == '\r') name.pop_back();
    // A name with a NUL byte cannot be asked for.
    if (!name.empty() && name.find('\0') == std::string::npos) names.push_back(sstring(name));
    start = end + 1;
  }
}

// Keeps reading until the buffer is full or the data ends, so a count below size tells the caller
// that the file is finished.
size_t ftp_session::ftp_read(char* buffer, size_t size) {
  thread_struct* ctx = context;
  size_t got = 0;
  int32_t empty_reads = 0;
  while (got < size) {
    // The completion reply is taken as soon as it arrives, so an abort reported by the server
    // surfaces as an error during reading.
    if (!reply_complete && control->data_ready()) {
      read_completion_reply();
      CHECK_ERROR_RETURN(ctx, 0);
    }
    // The server closes the data connection after the last byte.
    if (!data || !data->is_open) break;
    trace(ctx, "Trying to read " + std::to_string(size - got) + " bytes");
    int64_t count = data->read(ctx, buffer + got, size - got);
    CHECK_ERROR_RETURN(ctx, 0);
    trace(ctx, "bytesRead: " + std::to_string(count));
    if (count > 0) {
      got += static_cast<size_t>(count);
      continue;
    }
    if (data->peer_closed) break;
    // A stalled or broken transfer would otherwise look like a short file.
    if (data->timed_out) {
      set_literal_language_variable(ctx, "PARAM1", host_name);
      set_language_variable(ctx, "PARAM2", seconds_text(data->read_timeout_milliseconds));
      RAISE_ERROR(ctx, "{ERROR_FTP_DATA_TIMEOUT}");
      return 0;
    }
    if (count < 0 || ++empty_reads >= empty_read_attempts) {
      set_literal_language_variable(ctx, "PARAM1", host_name);
      RAISE_ERROR(ctx, "{ERROR_FTP_DATA_FAILED}");
      return 0;
    }
  }
  if (got < size) trace(ctx, "set foundEOF to true");
  return got;
}

void ftp_session::ftp_close_file() {
  thread_struct* ctx = context;
  trace(ctx, "Closing FTP file");
  // The data side is closed before waiting for the reply, so that a server still sending is not
  // blocked on a connection nobody reads.
  close_data();
  close_listener();
  if (!reply_complete) {
    read_completion_reply();
    CHECK_ERROR(ctx);
  }
}

void ftp_session::ftp_noop() {
  thread_struct* ctx = context;
  // Shares the control connection with transfers, so it belongs between files: during one, the
  // completion reply could be mistaken for its answer.
  send_command("NOOP", nullptr);
  CHECK_ERROR(ctx);
  read_reply(true, "200");
  CHECK_ERROR(ctx);
}

void ftp_session::ftp_quit(bool check_errors) {
  thread_struct* ctx = context;
  close_data();
  close_listener();
  if (!control || !control->is_open) return;
  // After an earlier error the state of the conversation is unknown, so the connection is closed
  // without QUIT and the error is kept.
  if (has_error(ctx)) {
    control->close();
    return;
  }
  send_command("QUIT", nullptr);
  if (!has_error(ctx)) read_reply(true, "4", "22", "5");
  // An error found here can only come from QUIT itself, since earlier ones returned above, so
  // clearing it hides nothing else.
  if (!check_errors && has_error(ctx)) clear_error_state(ctx);
  control->close();
  CHECK_ERROR(ctx);
}
