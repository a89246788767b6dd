// The host text of a remote log source or download ("name", "name:port",
// "[ipv6]:port") split into the host to connect to and the port, for the
// FTP and HTTP clients.
#pragma once

#include <cstdint>

#include "core/sstring.h"

// host receives the text before the port's ":" (an IPv6 address keeps its
// brackets); port the leading digits after it, default_port without one,
// and 0 when they exceed 65535.
void split_host_and_port(const sstring& text, uint16_t default_port, sstring& host, uint16_t& port);
