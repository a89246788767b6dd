// Small text conversions shared by pages, links, option text and reports:
// encodings for URLs, HTML and option text, wildcards as regular
// expressions, byte sizes, counts and colours as report text, item labels,
// the cookie header and the program's own URL. Results that are C strings
// lie in the context's temporary pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// Every byte as "%XX", except a "%" already followed by two hex digits.
const char* percent_encode_all(thread_struct* ctx, const char* text);
// Text from a request or from log data, for a page: "&", "<", ">", '"' and
// "'" as character references.
sstring html_escape(std::string_view text);
std::string escape_html(std::string_view text);
// One byte as html_escape writes it, appended to out.
void append_html_escaped(std::string& out, char c);
// "<" and ">" as "&lt;" and "&gt;"; nothing else changes.
const char* escape_angle_brackets(thread_struct* ctx, const char* text);
// Whether the text holds a control character (below blank, or DEL).
bool has_control_characters(std::string_view text);
// The text without its CR and LF: a value never brings a line end into a
// header line, a request line or an SMTP command.
std::string without_line_ends(std::string_view text);
// The text without the blanks and tabs at its start and end.
std::string_view trimmed(std::string_view text);
// Same length and bytes, in time independent of where they differ.
bool texts_equal_constant_time(const sstring& a, const sstring& b);
// One argument of option text, read back exactly: "%", CR, LF, '"', "#" and "&" before a digit as %XX;
// in double quotes when empty or holding a blank, a single quote or a tab.
sstring quote_config_value(const sstring& value);
// For a link attribute: '"' as "&quot;", "+" "%2B", blank "%20", "<" "%3C",
// ">" "%3E".
sstring encode_link_value(const sstring& value);
// For the query of a generated URL: blank, CR LF, "+", "'", backslash-quote,
// backslash and "#" encoded.
const char* encode_query_text(thread_struct* ctx, const char* text);
// "?" is ".", "*" is ".*", and every other character that means something in
// an extended expression is escaped. anchored adds "^" and "$".
sstring wildcard_to_regular_expression(const sstring& pattern, bool anchored);
// Appends the pieces between the separators, and the rest after the last.
void split_text(const sstring& text, const sstring& separator, std::vector<sstring>& pieces);
// The lines of a null-terminated array joined without separators.
const char* join_text_lines(thread_struct* ctx, const char* const* lines);

// Leading digits times the unit of the suffix (k, M, G with their spellings;
// B or bytes for bytes; none for kilobytes). Saturates instead of wrapping.
uint64_t parse_byte_size(const sstring& text);
// The same in floating point; also takes "BYTES".
double parse_byte_size_real(const sstring& text);
// A count ("1,234 hits") or a byte size ("3.00k", "2 Meg") as report text.
sstring format_count_or_bytes(thread_struct* ctx, bool as_count, double value, bool with_unit_word,
                              bool scale_by_skipping, bool short_units, bool two_decimals);
sstring format_count(thread_struct* ctx, int64_t value);
// "#rrggbb" of the colour darkened (factor below 0.5) or lightened (above).
sstring shaded_color_text(uint8_t red, uint8_t green, uint8_t blue, double factor);
// The local time as "dd/Mon/yyyy hh:mm:ss".
sstring current_timestamp_text();

// The label of an item of a database field in reports.
sstring item_display_label(thread_struct* ctx, int32_t database_field, const sstring& item);
sstring date_item_label(thread_struct* ctx, const sstring& item);
sstring host_item_label(const sstring& item);
sstring page_item_label(const sstring& item);
sstring web_browser_item_label(const sstring& item);

// The program's name for links and forms, computed once per run.
sstring program_link_name(thread_struct* ctx);
// The request's host without its port; an unqualified name is an error.
sstring cookie_domain(thread_struct* ctx);
// Appends a "Set-Cookie" line to the context's extra response headers.
// expiry may be null.
void add_set_cookie_header(thread_struct* ctx, const sstring& name, const sstring& value, const sstring& path,
                           const char* expiry);
