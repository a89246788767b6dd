// The rows of the option editor and the setup interview: one row per
// option, its label with help link and its inputs, named by the option's
// short name so that the form dispatcher turns them back into option text;
// the tables they sit in, the log format chooser and the list of files the
// log sources match. The editor body and the interview pages call them.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;
class config_command;

// The rows of one option, by its kind of value. The value classes live
// below this layer, so the row writer is chosen here by the value's class.
void write_option_rows(thread_struct* ctx, page_descriptor* editor_descriptor, config_command* command);

void write_option_table_start(thread_struct* ctx, bool header, bool colour, bool new_table);
void write_option_table_end(thread_struct* ctx);
// Closes the table that option_table_state says is open; the state stays.
void close_option_table(thread_struct* ctx);
// Sets option_table_state for a list editor (1, 4 or 7), closing the open
// table when the state changes.
void set_option_table_state(thread_struct* ctx, int32_t state);

void write_checkbox_option_row(thread_struct* ctx, const sstring& name, bool value);
void write_integer_option_row(thread_struct* ctx, const sstring& name, int32_t value);
void write_size_option_row(thread_struct* ctx, const sstring& name, double value);
void write_permissions_option_row(thread_struct* ctx, const sstring& name, int32_t value);
void write_triple_option_row(thread_struct* ctx, const sstring& name, int32_t number, int32_t first, int32_t second,
                             int32_t third);
// A password option ("lsfp", "cvsp") never shows its value: its input is
// empty and named "cgionly_newpassword_<name>", with a box
// "cgionly_clearpassword_<name>" beside it; apply_password_fields reads them.
void write_option_row(thread_struct* ctx, const sstring& name, const sstring& value, int32_t max_length,
                      bool is_pathname);
bool is_password_option(const sstring& short_name);
// The password fields of the request: a new password replaces the stored
// one, the clear box empties it, an empty field keeps it. Only once the
// user is known to be the administrator.
void apply_password_fields(thread_struct* ctx);
// Whether the request typed a password or ticked a clear box.
bool has_password_field_input(thread_struct* ctx);

void write_log_format_chooser(thread_struct* ctx, page_descriptor* editor_descriptor);
// Only when the request carries "showmatches".
void write_log_source_matches(thread_struct* ctx);
