// Whose line a syslog line is, by the tag that begins its message behind
// the header. A format read behind a syslog header names the start of its
// lines' messages (log_format_syslog_tag_regular_expression) and the
// programs that share its log (log_format_syslog_neighbours_regular_
// expression). Detection weighs a log by them, and the log reader hands a
// profile only the lines of its format's tag: the same words inside another
// program's message (a user name that sshd logs) are never its lines.
#pragma once

#include <cstddef>

#include "core/sstring.h"
#include "logformat/filter_regexp.h"

struct thread_struct;

// The text behind a syslog header of a form the program reads (see
// syslog_message_start), or null for a line without one. line must end in
// a NUL at length.
const char* syslog_message(const char* line, size_t length);

class syslog_tag_expression {
 public:
  // A text that does not compile raises "{ERROR_COMPILING_REGEXP}".
  void compile(thread_struct* ctx, const sstring& expression);
  bool is_compiled() const { return at_start_.is_compiled(); }
  // Whether message (the text after a syslog header) begins so. False with
  // the error standing when the match fails.
  bool matches_message(thread_struct* ctx, const char* message) const;
  // Whether a format reads the line whose message (the text after its
  // syslog header, null for a line without one) is given: the message
  // begins with the tag. Text further on is the program's to log (a
  // client's user agent, a remote server's reply); the format's expressions
  // read the message from its start (filter_regexp::search_syslog_line), so
  // the tag's words there neither add a line nor take one away.
  bool reads_message(thread_struct* ctx, const char* message) const {
    return message && matches_message(ctx, message);
  }

 private:
  filter_regexp at_start_;
};
