#include "logformat/log_filter_external.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/language_module.h"
#include "core/platform.h"
#include "core/thread_struct.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/log_filter.h"
#include "logformat/log_filter_run.h"
#include "logformat/log_filter_statements.h"
#include "net/pisocket.h"

namespace {

constexpr int32_t set_field_from_command = 35;
// Only the first line of a command's output counts, and only this much of it.
constexpr size_t command_output_limit = 999;
// A values line whose length with its line feed is a multiple of this gets
// one more blank: filter servers written for the old protocol read blocks of
// this size.
constexpr size_t values_line_block = 128;
constexpr char end_of_data_line[] = "***END***\n";

// The command line as shown in messages: each argument in single quotes.
std::string shown_command_line(const std::vector<std::string>& arguments) {
  std::string line = arguments[2].substr(0, arguments[2].size() - std::string(" \"$@\"").size());
  for (size_t i = 4; i < arguments.size(); ++i) {
    line += " '";
    for (char c : arguments[i]) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += "'";
  }
  return line;
}

int32_t run_field_command(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part) {
  const sstring& command = then_part ? filter->thenStatementParam1 : filter->elseStatementParam1;
  int32_t target = statement_field1_index(ctx, filter, then_part);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  int32_t count = log_field_count(ctx);
  if (filter->commandFieldNames.empty()) {
    std::string names;
    for (int32_t field = 0; field < count; ++field) {
      if (field > 0) names += ',';
      names += log_field_name(ctx, field).str();
    }
    filter->commandFieldNames = sstring(names);
  }
  // The configured command runs through the shell as its owner wrote it;
  // the names and values follow it as arguments of their own ("$@"), so
  // that no value from the log is ever read by the shell.
  std::vector<std::string> arguments = {"/bin/sh", "-c", command.str() + " \"$@\"", "sh",
                                        filter->commandFieldNames.str()};
  for (int32_t field = 0; field < count; ++field) {
    const char* value = entry->field_value(ctx, field);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    arguments.emplace_back(value);
  }
  std::string shown = shown_command_line(arguments);
  if (filter_debug_enabled(ctx)) filter_debug_text(ctx, ("Running command: " + shown).c_str());

  command_pipe pipe;
  if (!open_process_pipe(arguments, pipe)) {
    set_literal_language_variable(ctx, "PARAM1", sstring(shown));
    RAISE_ERROR(ctx, "{ERROR_EXECUTE_COMMAND}");
    return filter_reject;
  }
  char output[command_output_limit];
  int64_t got = read_command_pipe(pipe, output, sizeof output);
  close_command_pipe(pipe);
  std::string_view line(output, got > 0 ? static_cast<size_t>(got) : 0);
  if (line.empty()) {
    set_literal_language_variable(ctx, "PARAM1", sstring(shown));
    RAISE_ERROR(ctx, "{ERROR_COMMAND_NO_OUTPUT}");
    return filter_reject;
  }
  size_t line_feed = line.find('\n');
  if (line_feed != std::string_view::npos) line = line.substr(0, line_feed + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (filter_debug_enabled(ctx)) filter_debug_text(ctx, ("Output of command: " + std::string(line)).c_str());
  entry->set_field_checked(ctx, target, line);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  set_field_debug_line(ctx, target, line);
  filter->used = true;
  return filter_goto_next;
}

// Connects the part to its filter server and sends the field-names line.
pisocket* connect_filter_server(thread_struct* ctx, const sstring& address, const sstring& delimiter) {
  std::string_view text = address.view();
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    RAISE_ERROR(ctx, "{ERROR_FILTER_SERVER_NO_PORT}");
    return nullptr;
  }
  // Checked before connecting: without a delimiter nothing could be sent.
  if (delimiter.empty()) {
    RAISE_ERROR(ctx, "{ERROR_FILTER_SERVER_NO_DELIMITER}");
    return nullptr;
  }
  sstring host(text.substr(0, colon));
  int32_t port = static_cast<int32_t>(std::atol(std::string(text.substr(colon + 1)).c_str()));
  std::unique_ptr<pisocket> connection(open_socket_connection(ctx, host, port, 0, true));
  if (has_error(ctx)) {
    connection->close();
    append_error_trace(ctx, __FILE__, __LINE__);
    return nullptr;
  }
  std::string names;
  for (int32_t field = 0; field < log_field_count(ctx); ++field) {
    if (field > 0) names += delimiter.view();
    names += log_field_name(ctx, field).str();
  }
  names += '\n';
  connection->write_string(ctx, sstring(names));
  if (filter_debug_enabled(ctx)) filter_debug_text(ctx, ("Writing field names to TCP/IP server: " + names).c_str());
  if (has_error(ctx)) {
    connection->close();
    append_error_trace(ctx, __FILE__, __LINE__);
    return nullptr;
  }
  return connection.release();
}

// One reply line: up to its line feed (and a carriage return before it);
// what came after it is kept for the next reply.
bool read_reply_line(thread_struct* ctx, pisocket* connection, std::string& reply) {
  std::string received = connection->pending_reply.str();
  connection->pending_reply = sstring();
  size_t line_feed;
  while ((line_feed = received.find('\n')) == std::string::npos) {
    sstring more = connection->read_text(ctx, true);
    CHECK_ERROR_RETURN(ctx, false);
    if (more.empty()) {
      // Closed or silent (read_text has waited its time): the build must
      // not wait for ever.
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", connection->read_timeout_milliseconds / 1000.0);
      set_literal_language_variable(ctx, "PARAM1", sstring(connection->host_name.str() + ":" + std::to_string(connection->port)));
      set_language_variable(ctx, "PARAM2", sstring(seconds));
      RAISE_ERROR(ctx, "{ERROR_FILTER_SERVER_NO_REPLY}");
      return false;
    }
    received += more.view();
  }
  connection->pending_reply = sstring(std::string_view(received).substr(line_feed + 1));
  size_t end = line_feed;
  if (end > 0 && received[end - 1] == '\r') --end;
  reply = received.substr(0, end);
  return true;
}

int32_t ask_filter_server(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part) {
  std::unique_ptr<pisocket>& connection = then_part ? filter->thenServerConnection : filter->elseServerConnection;
  const sstring& delimiter = then_part ? filter->thenStatementParam2 : filter->elseStatementParam2;
  if (!connection) {
    pisocket* made = connect_filter_server(ctx, then_part ? filter->thenStatementParam1 : filter->elseStatementParam1,
                                           delimiter);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    connection.reset(made);
  }
  std::string_view divider = delimiter.view();
  int32_t count = log_field_count(ctx);
  std::string& line = log_filter::thread_scratch().work_text;
  line.clear();
  for (int32_t field = 0; field < count; ++field) {
    std::string_view value = entry->field_value(ctx, field);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    if (field > 0) line += divider;
    for (size_t start = 0; start < value.size();) {
      size_t found = value.find(divider, start);
      if (found == std::string_view::npos) found = value.size();
      line.append(value.substr(start, found - start));
      start = found == value.size() ? found : found + divider.size();
    }
  }
  if ((line.size() + 1) % values_line_block == 0) line += ' ';
  line += '\n';
  if (filter_debug_enabled(ctx)) filter_debug_text(ctx, ("Writing fields values to TCP/IP server: " + line).c_str());
  connection->write_all(ctx, line.data(), line.size());
  CHECK_ERROR_RETURN(ctx, filter_reject);

  std::string reply;
  read_reply_line(ctx, connection.get(), reply);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  if (filter_debug_enabled(ctx)) filter_debug_text(ctx, ("Read field values line from TCP/IP server: " + reply).c_str());
  int32_t field = 0;
  for (size_t start = 0;; ++field) {
    size_t found = reply.find(divider, start);
    std::string_view piece = std::string_view(reply).substr(start, found == std::string::npos ? std::string::npos
                                                                                             : found - start);
    entry->set_field_checked(ctx, field, piece);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    set_field_debug_line(ctx, field, piece);
    if (found == std::string::npos) break;
    start = found + divider.size();
  }
  filter->used = true;
  return filter_goto_next;
}

}  // namespace

int32_t do_external_filter_statement(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part,
                                     int32_t statement) {
  if (statement == set_field_from_command) return run_field_command(ctx, filter, entry, then_part);
  return ask_filter_server(ctx, filter, entry, then_part);
}

void close_filter_servers(thread_struct* ctx) {
  // Every connection of both lists gets the end line once and is closed, so
  // that no server waits on and no connection is left open.
  for (bool parsing : {false, true}) {
    for (log_filter* filter : log_filter_list(ctx, parsing)) {
      if (!filter) continue;
      for (std::unique_ptr<pisocket>* connection : {&filter->thenServerConnection, &filter->elseServerConnection}) {
        if (!*connection) continue;
        if (!has_error(ctx)) (*connection)->write_cstring(ctx, end_of_data_line);
        (*connection)->close();
        connection->reset();
      }
    }
  }
  CHECK_ERROR(ctx);
}
