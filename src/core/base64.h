// Base64 (RFC 2045) of a whole open file into a page buffer, in lines of 72
// characters ended by CR LF: the inline GIF parts of e-mailed views. The
// encoder keeps its state in the call, so several may run at once.
#pragma once

#include <cstdio>

#include "core/sstring.h"

struct thread_struct;
class page_buffer;

// Encodes from the file's current position to its end and appends the text
// and a final CR LF. A read error raises {ERROR_READ_FILE} with file_name.
void base64_encode_file(thread_struct* ctx, FILE* file, const sstring& file_name, page_buffer& buffer);
