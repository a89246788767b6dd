// Host names and addresses through the system resolver: telling a dotted
// IPv4 address from a name, an address as a number, a name's address, an
// address's name, and this machine's name, address and domain. The filter
// language, the socket interface, the DNS client and the configuration
// set-up use them. Texts are returned in the context's temporary pool.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// Only the digits 0-9 and ".", with exactly three dots ('999.1.1.1' and
// '1..2.3' count; "" does not).
bool is_dotted_quad(const char* text);
// a * 2^24 + b * 2^16 + c * 2^8 + d in unsigned 32 bits, each part read
// from its dot like atol (missing parts are 0, nothing is masked).
uint32_t ip_text_to_number(const char* address);

// The resolver's name for an address, lower-cased with trailing blanks
// removed; the address itself when the resolver knows none, or when
// never_look_up_ip_numbers is on.
const char* reverse_lookup_ip(thread_struct* ctx, const char* address);
// The socket library needs no start here; kept for the callers' order.
void ensure_winsock_started(thread_struct* ctx);
void start_winsock(thread_struct* ctx);
// A dotted quad as it is; any other text through host_address_of_name.
const char* resolve_to_ip_address(thread_struct* ctx, const char* host);
// The first IPv4 address of the name; "{ERROR_INVALID_HOSTNAME}" (PARAM1 =
// the name) when it has none.
const char* host_address_of_name(thread_struct* ctx, const char* name);
// This machine's name; "(unresolvable)" when the system cannot say.
const char* local_host_name(thread_struct* ctx);
// This machine's first address; "127.0.0.1" when its name has none.
const char* local_ip_address(thread_struct* ctx);
// This machine's domain with its leading dot ('.example.org'), or "".
const char* local_domain_suffix(thread_struct* ctx);
// A name with "." and without "/" or ":" as it is; anything else resolved
// to its address.
sstring resolve_unqualified_host(thread_struct* ctx, const char* name);
// A bare name completed with the local domain (or its address when there is
// none); one trailing dot after .com, .org, .net, .edu, .mil or .gov removed.
const char* fully_qualify_host_name(thread_struct* ctx, const char* name);
// The name up to its first ".".
const char* first_host_label(thread_struct* ctx, const char* name);
