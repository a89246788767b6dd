// Parsing of option values from option text (the get_from_config operation
// of every config_value class lives in get_from_config.cpp), the report of a
// missing or wrong token, and the byte-size texts of size values.
#pragma once

#include <cstdint>

#include "config/config_types.h"
#include "core/sstring.h"

struct thread_struct;
class config_command;

// Sets PARAM1 = kind word, PARAM2 = parameter number, PARAM3 = the command's
// long name, PARAM4 = description, PARAM5 = the token in double quotes (or
// "{END_OF_CONFIG}" when token is null), and raises
// "{ERROR_UNEXPECTED_CONFIG_TOKEN}".
void report_unexpected_config_token(thread_struct* ctx, const char* kind_word, const config_command* command,
                                    const char* description, int32_t parameter_number, const sstring* token);
// The same with the option's name given as text (statements of obsolete options).
void report_unexpected_config_token_of(thread_struct* ctx, const char* kind_word, const char* option_name,
                                       const char* description, int32_t parameter_number, const sstring* token);

// A size text: leading decimal digits and a unit suffix at the end (k, K,
// Kb, KB, kb; M, Mb, MB, m, Meg, MEG, meg; G, Gb, GB, g, Gig, GIG, gig;
// B, b, Bytes, bytes, BYTES); a bare number counts in kilobytes.
double parse_option_byte_size(const sstring& text);
// A size as option text that reads back to exactly the same number: the
// largest of G, M and k above which the value lies and which divides it,
// else bytes ("20 Meg" / "20M", "3k", "1500 bytes" / "1500b").
sstring format_option_byte_size(double bytes, bool short_units);

// Readers of one token of a section statement into a plain variable, for the
// section parsers. Each reads argument number parameter, then advances it;
// out is left as it was on an error.
void read_config_string(thread_struct* ctx, config_command* command, const char* description, int32_t& parameter,
                        token_position& position, token_position end, sstring& out);
void read_config_integer(thread_struct* ctx, config_command* command, const char* description, int32_t& parameter,
                         token_position& position, token_position end, int32_t minimum, int32_t maximum,
                         int32_t& out);
void read_config_boolean(thread_struct* ctx, config_command* command, const char* description, int32_t& parameter,
                         token_position& position, token_position end, bool& out);
