/*
 * Splits a host text at its port colon in one pass, without raising errors.
 */
#include "net/host_and_port.h"

#include <algorithm>

void split_host_and_port(const sstring& text, uint16_t default_port, sstring& host, uint16_t& port) {
  // In "[::1]:8080" the search starts at the "]", index 4, past the address's own colons.
  int32_t search_from = text.has_prefix_char('[') ? std::max<int32_t>(text.find_char(']'), 0) : 0;
  int32_t colon = text.find_char_from(':', search_from);
  if (colon < 0) {
    host = text;
    port = default_port;
    return;
  }
  uint32_t number = 0;
  // Stopping above 65535 keeps number below 655360, so it cannot overflow.
  for (int32_t i = colon + 1; i < text.length() && number <= 65535; ++i) {
    char c = text.char_at(i);
    if (c < '0' || c > '9') break;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  port = number <= 65535 ? static_cast<uint16_t>(number) : 0;
  host = text.substr(0, colon);
}
