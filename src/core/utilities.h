// Plain C-string searches and tests, numbers as text, and the ASCII
// case-insensitive comparisons shared by the option values, the profile list
// and the filter language. Positions are byte indexes from 0 and "not found"
// is -1; comparisons are byte-wise on unsigned bytes.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

int32_t find_text(const char* text, const char* needle);
int32_t find_substring_from(const char* text, const char* needle, int32_t start);
int32_t find_last_text(const char* text, const char* needle);
bool contains_text(const char* text, const char* needle);
int32_t find_char_from(const char* text, char c, int32_t start);
bool has_prefix(const char* text, const char* prefix);
bool has_suffix(const char* text, const char* suffix);
bool has_final_char(const char* text, char c);

// A date/time item that stands for one whole day: a date alone (11
// characters), or a date with the hour masked by "_" and the day not masked.
bool is_whole_day_date(const sstring& item);

// Decimal texts in the temporary pool ("%.2f" for the double).
const char* temp_integer_text(thread_struct* ctx, int32_t number);
const char* temp_unsigned_text(thread_struct* ctx, uint32_t number);
const char* temp_decimal_text(thread_struct* ctx, double number);
// The decimal text in the context's number scratch buffer: valid only until
// the next integer_text on the same context. For values used at once.
const char* integer_text(thread_struct* ctx, int32_t number);

// 128 random bits from the kernel as 32 lower-case hex digits; empty (with
// the error standing) when the kernel gives none.
sstring random_token(thread_struct* ctx);
// True for exactly 32 lower-case hex digits: nothing else is ever looked up.
bool is_token_text(const sstring& text);

bool sstring_equals_ignore_case(const sstring& string, const char* text);
void lowercase_in_place(char* text);
// strcmp order: unsigned bytes, a proper prefix first.
bool c_string_less(const char* a, const char* b);
// The same order on the texts with A-Z folded to lower case.
bool string_less_ignore_case(const sstring& a, const sstring& b);
