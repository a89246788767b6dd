// The filter statements that ask something outside the program for field
// values: set_field_from_command (a command run per entry) and
// set_fields_from_tcpip_server (a filter server over TCP), and the end of
// the data sent to the filter servers when a build has read its log.
#pragma once

#include <cstdint>

struct thread_struct;
class log_entry;
class log_filter;

// Codes 35 and 36. set_field_from_command runs the filter's command through
// the shell with the field names and every field's value appended as
// arguments of their own, and sets field1 to the first line it prints;
// set_fields_from_tcpip_server sends the entry's values as one line to the
// server at value1 ("host:port") and sets the fields from the line it
// answers, giving up when none comes within the connection's read time
// limit. -96, or -97 with the error standing.
int32_t do_external_filter_statement(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part,
                                     int32_t statement);
// Sends "***END***" once to every filter-server connection of both filter
// lists and closes it; the first write error is left in ctx.
void close_filter_servers(thread_struct* ctx);
