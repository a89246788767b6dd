// The lines a syslog daemon writes in place of a run of identical messages.
// rsyslog's reduction (Ubuntu's default) wraps the message:
//   Dec 16 06:39:10 web1 kernel: message repeated 28 times: [ [UFW BLOCK] IN=... ]
// sysklogd, BSD syslogd and busybox write a line after the message instead:
//   Jan 20 04:12:32 web1 last message repeated 3 times
// The log reader reads both before any format reads the line, and counts a
// message once per repeat, within what repeat_allowance grants a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <string_view>

// A count above this is taken as damage, and the line counts once: it could
// otherwise hold a build up for hours.
inline constexpr int64_t most_counted_repeats = 100000;

// Where the message begins behind the syslog header that starts line, with
// host the header's host; npos (host untouched) for a line without one. The
// headers are those the program reads: "Mmm dd hh:mm:ss host " with a
// priority or a year or not, "yyyy-mm-ddThh:mm:ss+zone host ", and Kiwi's
// "date time<sep>Facility.Level<sep>host<sep>" (a tab or a comma).
size_t syslog_message_start(std::string_view line, std::string_view& host);

// True for a line that rsyslog's reduction wrote: the wrapper stands right
// after the tag (no blanks, ending in ':') that begins the message, behind a
// syslog header. message is then the line as the program wrote it (header,
// tag, the wrapped message) and repeats the number of messages it stands
// for. False, with both untouched, for any other line. message_start is
// syslog_message_start of the line.
bool unwrap_repeated_syslog_message(std::string_view line, size_t message_start, std::string& message,
                                    int32_t& repeats);
bool unwrap_repeated_syslog_message(std::string_view line, std::string& message, int32_t& repeats);

// True when the message (the text from syslog_message_start) is the older
// daemons' "last message repeated N times", or BSD's "--- last message
// repeated N times ---": repeats is then the number of further messages.
bool is_last_message_repeated(std::string_view message, int32_t& repeats);

// The last message of each host in the file being read, for the older
// daemons' repeat line that follows it. A collector hears from more hosts
// than it can remember: the one heard from longest ago makes room.
class syslog_host_messages {
 public:
  explicit syslog_host_messages(size_t capacity) : capacity_(capacity) {}
  void remember(std::string_view host, std::string_view message);
  // The host's last message, or null; hearing from the host again.
  const std::string* recall(std::string_view host);
  void clear();
  size_t size() const { return by_host_.size(); }

 private:
  struct remembered {
    std::string host;
    std::string message;
  };
  using order = std::list<remembered>;
  // Most recently heard first; the map's keys view the hosts held here.
  order heard_;
  std::map<std::string_view, order::iterator, std::less<>> by_host_;
  size_t capacity_;
};

// What the repeat lines of one file (either form) may add to the messages
// its lines are: a first allowance, and more for every other syslog line
// read. A real burst (a kernel or sshd flood of thousands) fits; text that a
// remote sender makes look like repeat lines cannot turn a file of a few
// lines into millions of entries, nor earn more allowance.
inline constexpr int64_t first_repeat_allowance = 10000;
inline constexpr int64_t repeat_allowance_per_line = 100;

class repeat_allowance {
 public:
  void start_file() { left_ = first_repeat_allowance; }
  void message_read() { left_ += repeat_allowance_per_line; }
  // How many of the further messages that a repeat line stands for count.
  int32_t take(int32_t further) {
    int64_t granted = further < left_ ? further : left_;
    left_ -= granted;
    return static_cast<int32_t>(granted);
  }

 private:
  int64_t left_ = first_repeat_allowance;
};
