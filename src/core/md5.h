// MD5 digests (RFC 1321) as 32 lower-case hexadecimal digits: stored
// password digests, the checksums of log data already seen, the Content-Id
// of images in e-mailed views and short stable names for long texts.
// Reentrant: all state lives in the call.
#pragma once

#include <cstddef>

#include "core/sstring.h"

// The 16 bytes of the digest, for keys that are not shown.
void md5_digest(const void* data, size_t length, unsigned char digest[16]);
sstring md5_hex(const void* data, size_t length);
sstring md5_hex_sstring(const sstring& text);
