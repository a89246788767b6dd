/*
 * Turns names into addresses and back, and builds this machine's name, address and domain on those
 * lookups. Names go through resolve_to_ip_address, which lets a dotted quad pass and hands other
 * text to host_address_of_name; a name that cannot be resolved there sets the context's error.
 * Callers must therefore check the error before they use the text, as local_domain_suffix and
 * fully_qualify_host_name do. A failed reverse lookup or local_ip_address returns a fallback text
 * instead and sets no error for it.
 */
#include "net/get_hostname.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/config_struct.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

namespace {

// A name the resolver could ever know: letters, digits, "-", "_" and ".".
// Anything else (a URL, a port) is refused without asking it.
bool could_be_host_name(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '_' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

bool is_dotted_quad(const char* text) {
  if (!text || !*text) return false;
  int dots = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '.') {
      ++dots;
    } else if (*p < '0' || *p > '9') {
      return false;
    }
  }
  return dots == 3;
}

uint32_t ip_text_to_number(const char* address) {
  if (!address) return 0;
  uint32_t number = 0;
  const char* part = address;
  for (int shift = 24; shift >= 0; shift -= 8) {
    uint32_t value = 0;
    for (const char* p = part; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
    number += value << shift;
    // The next part starts after the next dot, wherever the digits stopped, so "1x.2" reads as 1
    // and 2.
    const char* dot = std::strchr(part, '.');
    if (!dot) break;
    part = dot + 1;
  }
  return number;
}

const char* reverse_lookup_ip(thread_struct* ctx, const char* address) {
  if (ctx->config && ctx->config->never_look_up_ip_numbers) return temp_copy(ctx, address);
  ensure_winsock_started(ctx);
  std::string name;
  if (!reverse_resolve_address(address, name)) return temp_copy(ctx, address);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // Only ASCII letters are changed, so the result does not depend on the locale.
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return temp_copy(ctx, name.c_str());
}

void ensure_winsock_started(thread_struct* ctx) {}

void start_winsock(thread_struct* ctx) {}

const char* resolve_to_ip_address(thread_struct* ctx, const char* host) {
  if (is_dotted_quad(host)) return temp_copy(ctx, host);
  const char* address = host_address_of_name(ctx, host);
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  return address;
}

const char* host_address_of_name(thread_struct* ctx, const char* name) {
  std::string address;
  if (!could_be_host_name(name) || !resolve_ipv4_address(name, address)) {
    set_literal_language_variable(ctx, "PARAM1", name);
    RAISE_ERROR(ctx, "{ERROR_INVALID_HOSTNAME}");
    return temp_empty_string;
  }
  return temp_copy(ctx, address.c_str());
}

const char* local_host_name(thread_struct* ctx) {
  ensure_winsock_started(ctx);
  std::string name;
  int error_code = 0;
  // Failure sets no error here; its cause is printed only when the console_errors stream is on.
  if (!system_host_name(name, error_code)) {
    if (debug_stream(ctx, console_errors)) {
      console_print(ctx, console_errors, "gethostname returned " + std::to_string(error_code) + "\n");
      console_print(ctx, console_errors, std::string("strerror(err): ") + std::strerror(error_code) + "\n");
    }
    return "(unresolvable)";
  }
  return temp_copy(ctx, name.c_str());
}

const char* local_ip_address(thread_struct* ctx) {
  ensure_winsock_started(ctx);
  std::string name, address;
  int error_code = 0;
  // If either step fails, the loopback address stands in and no error is set, unlike in
  // host_address_of_name.
  if (!system_host_name(name, error_code) || !resolve_ipv4_address(name, address)) return "127.0.0.1";
  return temp_copy(ctx, address.c_str());
}

const char* local_domain_suffix(thread_struct* ctx) {
  // Without a system name this is "(unresolvable)", whose parentheses could_be_host_name refuses,
  // so the next call sets the error.
  const char* name = local_host_name(ctx);
  const char* address = resolve_to_ip_address(ctx, name);
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  // Equal texts mean that the machine's name is itself a dotted quad, which has no domain to cut
  // off.
  if (std::strcmp(name, address) == 0) return "";
  const char* reverse = reverse_lookup_ip(ctx, address);
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  // The result points into the text of reverse: "pc.example.org" gives ".example.org".
  const char* dot = std::strchr(reverse, '.');
  return dot ? dot : "";
}

sstring resolve_unqualified_host(thread_struct* ctx, const char* name) {
  // Text with "/" or ":" goes on to could_be_host_name, which refuses it, so "example.org:80" ends
  // in the error.
  if (std::strchr(name, '.') && !std::strchr(name, '/') && !std::strchr(name, ':')) return sstring(name);
  const char* address = resolve_to_ip_address(ctx, name);
  CHECK_ERROR_RETURN(ctx, sstring());
  return sstring(address);
}

const char* fully_qualify_host_name(thread_struct* ctx, const char* name) {
  if (is_dotted_quad(name)) return temp_copy(ctx, name);
  std::string host = name;
  if (host.find('.') == std::string::npos) {
    const char* domain = local_domain_suffix(ctx);
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
    if (domain[0] == '.') {
      host += domain;
    } else if (domain[0]) {
      host += std::string(".") + domain;
    }
  }
  // Still no dot means that the local domain was empty, so the address takes the name's place.
  if (host.find('.') == std::string::npos) {
    const char* address = resolve_to_ip_address(ctx, host.c_str());
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
    host = address;
  }
  // The list limits the trimming: "example.com." becomes "example.com", while "example.de." keeps
  // its dot.
  for (const char* suffix : {".com.", ".org.", ".net.", ".edu.", ".mil.", ".gov."}) {
    if (host.ends_with(suffix)) {
      host.pop_back();
      break;
    }
  }
  return temp_copy(ctx, host.c_str());
}

const char* first_host_label(thread_struct* ctx, const char* name) {
  const char* dot = std::strchr(name, '.');
  if (!dot) return temp_copy(ctx, name);
  return temp_substring(ctx, name, 0, static_cast<int32_t>(dot - name));
}
