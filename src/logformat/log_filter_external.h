// The filter statements that ask something outside the program for field
// values: set_field_from_command (a command run per entry) and
// set_fields_from_tcpip_server (a filter server over TCP), and the end of
// the data sent to the filter servers when a build has read its log.
#pragma once

#include <cstdint>

struct thread_struct;
class log_entry;
class log_filter;

// Codes 35 and 36. Not part of this build: raises "not available" and
// returns -97.
int32_t do_external_filter_statement(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part,
                                     int32_t statement);
// Not part of this build: raises "not available" when a filter of the
// profile uses a filter server.
void close_filter_servers(thread_struct* ctx);
