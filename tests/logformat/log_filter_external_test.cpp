// Filters that ask something outside the program for field values: a
// command run per entry, whose arguments never pass through the shell, and
// a filter server on loopback, which gets one line per entry, answers one
// line, and hears the end of the data once per connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filter_test_support.h"
#include "logformat/log_filter_external.h"
#include "net/pisocket.h"
#include "net/python_peer.h"

namespace {

// output, value; nothing is read from the line.
const char* command_profile() {
  return "parse_only_with_filters true\n"
         "log_field_info standard\n"
         "  output flat 0 0 \"\" false false false collapsed\n"
         "  value flat 0 0 \"\" false false false collapsed\n"
         "  field_end\n";
}

struct command_run : filter_test_run {
  command_run() { profile(command_profile()); }

  // A shell script in the scratch folder, made executable.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = folder.file(name);
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  // The log pass with one filter setting "output" from the command; the
  // result, and the output field in output_value.
  int32_t run_command(const std::string& command, const std::string& value) {
    std::string filters = "log_filters standard\n" +
                          filter_line("do_b", no_expression(),
                                      "set_field_from_command '" + command + "' \"\" output \"\"") +
                          "filter_end\n";
    execute_config_text(ctx.get(), sstring(filters), "(test filters)", source_profile);
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    log_entry entry(ctx.get(), "");
    entry.set_field_value(ctx.get(), field("value"), value);
    int32_t result = filter_log_entry(ctx.get(), &entry, false);
    if (!has_error(ctx.get())) output_value = entry.field_value(ctx.get(), field("output"));
    return result;
  }

  scratch_folder folder;
  std::string output_value;
};

}  // namespace

TEST(FilterCommand, AFieldValueReachesTheCommandAsOneUnchangedArgument) {
  command_run t;
  // The arguments are the field names, then one per log field in order:
  // output, value, then the fields the profile derives.
  std::string args = t.script("args.sh", "printf '%s %s\\n' \"$#\" \"$3\"\n");
  std::string marker = t.folder.file("pwned");
  std::string value = "a \"b\"; $(touch " + marker + ") c `touch " + marker + "` 'd' \\ e";
  EXPECT_EQ(t.run_command(args, value), filter_accept_page_view) << t.error_text();
  EXPECT_EQ(t.output_value, std::to_string(log_field_count(t.ctx.get()) + 1) + " " + value);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(FilterCommand, TheFirstLineOfTheOutputWithoutItsLineEnd) {
  command_run t;
  std::string crlf = t.script("crlf.sh", "printf 'abc\\r\\n\\r\\nsecond line\\n'\n");
  EXPECT_EQ(t.run_command(crlf, "x"), filter_accept_page_view) << t.error_text();
  EXPECT_EQ(t.output_value, "abc");
}

TEST(FilterCommand, ACommandWithoutOutputFailsNamingIt) {
  for (const char* command : {"true", "/nonexistent/command"}) {
    SCOPED_TRACE(command);
    command_run t;
    EXPECT_EQ(t.run_command(command, "it's"), filter_reject);
    EXPECT_NE(t.error_text().find("{ERROR_COMMAND_NO_OUTPUT}"), std::string::npos) << t.error_text();
    // The command line as run, each argument quoted as the shell would need it.
    EXPECT_TRUE(t.param(1).starts_with(std::string(command) + " 'output,value,")) << t.param(1);
    EXPECT_NE(t.param(1).find(" '(empty)' 'it'\\''s'"), std::string::npos) << t.param(1);
  }
}

namespace {

// first, second: blank-separated words of the line.
const char* server_profile() {
  return "log_field_info standard\n"
         "  first flat 1 0 \"\" false false false collapsed\n"
         "  second flat 2 0 \"\" false false false collapsed\n"
         "  field_end\n";
}

struct server_run : filter_test_run {
  // A silent server is given up after read_timeout.
  explicit server_run(const char* mode = "upper", uint32_t read_timeout = 60000)
      : peer("filter_peer.py", {log_prefix(), mode}), address(peer.address()) {
    socket_read_timeout_milliseconds = read_timeout;
    profile(server_profile());
  }
  ~server_run() { socket_read_timeout_milliseconds = 60000; }

  std::string log_prefix() const { return folder.file("received"); }

  // What connection n (from 1) has sent so far.
  std::string received_so_far(int32_t connection) const {
    std::ifstream in(log_prefix() + "." + std::to_string(connection), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  // Everything it sent, once it has ended with the end line or the wait runs out.
  std::string received(int32_t connection) const {
    std::string text;
    for (int waited = 0; waited < 3000; ++waited) {
      text = received_so_far(connection);
      if (text.ends_with("***END***\n")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  std::string server_statement() const { return "set_fields_from_tcpip_server " + address + " \"|\" \"\" \"\""; }

  // The parsing pass and, unless it rejects, the log pass.
  int32_t both_passes(const std::string& line) {
    current = std::make_unique<log_entry>(ctx.get(), line);
    int32_t result = filter_log_entry(ctx.get(), current.get(), true);
    if (result == filter_reject) return result;
    return filter_log_entry(ctx.get(), current.get(), false);
  }

  scratch_folder folder;
  python_peer_process peer;
  std::string address;
};

}  // namespace

TEST(FilterServer, EachEntryIsOneLineOutAndOneLineBack) {
  server_run t;
  ASSERT_PEER_STARTED(t.peer);
  ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), t.server_statement())));
  // The delimiter is taken out of values; the reply's values replace the
  // fields position by position.
  EXPECT_EQ(t.log_pass("alpha b|eta"), filter_accept_page_view) << t.error_text();
  EXPECT_EQ(t.value("first") + "," + t.value("second"), "ALPHA,BETA");

  // The fields the profile derives follow the two of the line; with them a
  // line of 127 bytes (128 with its line feed) gets a blank, one of 128 does not.
  std::string sent = t.received_so_far(1);
  size_t first_values = sent.find("\nalpha|beta") + 1;
  std::string tail = sent.substr(first_values + 10, sent.find('\n', first_values) - first_values - 10);
  ASSERT_LT(tail.size(), 120u) << sent;
  std::string x127 = std::string(125 - tail.size(), 'x');
  std::string x128 = x127 + "x";
  EXPECT_EQ(t.log_pass(x127 + " y"), filter_accept_page_view) << t.error_text();
  EXPECT_EQ(t.log_pass(x128 + " y"), filter_accept_page_view) << t.error_text();
  close_filter_servers(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string received = t.received(1);
  EXPECT_TRUE(received.starts_with("first|second|")) << received;
  EXPECT_TRUE(received.ends_with("\nalpha|beta" + tail + "\n" + x127 + "|y" + tail + " \n" + x128 + "|y" + tail +
                                 "\n***END***\n"))
      << received;
}

TEST(FilterServer, EveryConnectionHearsTheEndOnce) {
  server_run t;
  ASSERT_PEER_STARTED(t.peer);
  // A parsing filter's then part, and a log filter's else part.
  ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), t.server_statement()), true));
  ASSERT_TRUE(t.filters(filter_line("if_a_then_b_else_c", "first \"\" equals value nothing",
                                    "accept_as_page_view \"\" \"\" \"\" \"\"", t.server_statement())));
  EXPECT_EQ(t.both_passes("one two"), filter_accept_page_view) << t.error_text();
  EXPECT_EQ(t.both_passes("three four"), filter_accept_page_view) << t.error_text();
  close_filter_servers(t.ctx.get());
  close_filter_servers(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The parsing filter connected first; the log filter sent what the parsing
  // filter's server answered.
  for (const auto& [connection, values] : std::vector<std::pair<int32_t, std::string>>{{1, "\none|two|"},
                                                                                        {2, "\nONE|TWO|"}}) {
    std::string received = t.received(connection);
    EXPECT_NE(received.find(values), std::string::npos) << received;
    EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 4) << received;
    EXPECT_EQ(received.find("***END***\n"), received.size() - 10) << received;
  }
}

TEST(FilterServer, AServerThatDoesNotAnswerEndsTheRunWithAnError) {
  for (const char* mode : {"silent", "close"}) {
    SCOPED_TRACE(mode);
    server_run t(mode, 300);
    ASSERT_PEER_STARTED(t.peer);
    ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), t.server_statement())));
    EXPECT_EQ(t.log_pass("alpha beta"), filter_reject);
    EXPECT_NE(t.error_text().find("{ERROR_FILTER_SERVER_NO_REPLY}"), std::string::npos) << t.error_text();
    EXPECT_EQ(t.param(1), t.address);
  }
}

TEST(FilterServer, AnAddressWithoutPortOrAMissingDelimiterFailsBeforeConnecting) {
  struct setup_case {
    std::string statement;
    const char* error;
  };
  server_run t;
  ASSERT_PEER_STARTED(t.peer);
  for (const setup_case& c : std::vector<setup_case>{
           {"set_fields_from_tcpip_server localhost \"|\" \"\" \"\"", "{ERROR_FILTER_SERVER_NO_PORT}"},
           {"set_fields_from_tcpip_server " + t.address + " \"\" \"\" \"\"", "{ERROR_FILTER_SERVER_NO_DELIMITER}"},
       }) {
    SCOPED_TRACE(c.statement);
    clear_error_state(t.ctx.get());
    ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), c.statement)));
    EXPECT_EQ(t.log_pass("alpha beta"), filter_reject);
    EXPECT_NE(t.error_text().find(c.error), std::string::npos) << t.error_text();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(t.log_prefix() + ".1")) << "a connection was made";
}
