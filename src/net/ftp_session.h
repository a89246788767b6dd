// The FTP client of the FTP log source: one session holds the control
// connection, logs in, changes to the log folder, lists names and moves
// files in binary mode over a data connection opened in passive (PASV) or
// active (PORT) mode, as the option use_passive_mode_for_ftp_transfers says.
// Every operation reports failure through the context's error flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
class unix_socket;

class ftp_session {
 public:
  // Stores the texts and logs in (ftp_login). host may end in ":" and a port.
  ftp_session(thread_struct* ctx, const sstring& host, const sstring& user, const sstring& password);
  // Closes what is still open, without a word to the server.
  ~ftp_session();
  ftp_session(const ftp_session&) = delete;
  ftp_session& operator=(const ftp_session&) = delete;

  // Connects, reads the greeting, sends USER, PASS and TYPE I. A later login
  // of the same session goes to the same host and port.
  void ftp_login();
  // Prepare the data connection of the next transfer. Passive mode connects
  // to the control connection's peer, whatever address the server names;
  // active mode takes the data connection only from that peer.
  void ftp_passive();
  void ftp_active();
  // CWD; when the server refuses it, CWD with a leading "/". Nothing for an
  // empty folder.
  void ftp_change_directory(const sstring& directory);
  // RETR; afterwards the data connection delivers the file unless refused
  // is set (the server answered 4xx or 5xx, which is no error).
  void ftp_retrieve(const sstring& name);
  // NLST: appends the listed names in the server's order. A 550 reply lists
  // nothing and is no error.
  void ftp_list(std::vector<sstring>& names);
  // Up to size bytes of the current transfer; 0 at its end (the server
  // closed the data connection) or after an error. A transfer that stalls
  // for the read timeout is an error, never an early end.
  size_t ftp_read(char* buffer, size_t size);
  // Ends the current transfer and reads the server's completion reply,
  // which must be 2xx: an aborted transfer is an error.
  void ftp_close_file();
  void ftp_noop();
  // QUIT and close. Without check_errors a failure of the goodbye is
  // discarded. With an error already standing nothing is sent.
  void ftp_quit(bool check_errors);

  thread_struct* context;
  std::unique_ptr<unix_socket> control;
  std::unique_ptr<unix_socket> data;
  int listen_handle = -1;
  sstring host_name;
  uint16_t port = 21;
  sstring user_name;
  sstring password;
  bool refused = false;
  bool reply_complete = false;

 private:
  void send_command(const sstring& command, const char* traced);
  sstring read_reply(bool report, const char* code1, const char* code2 = nullptr, const char* code3 = nullptr);
  void prepare_data_connection();
  void accept_data_connection();
  void read_completion_reply();
  void close_data();
  void close_listener();
  // The control connection's peer address: where data connections go.
  std::string control_peer_address() const;

  bool port_known_ = false;
};
