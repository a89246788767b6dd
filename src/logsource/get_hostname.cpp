/*
 * Looks up this machine's address and copies it to the temporary pool, since the local string ends
 * with the call.
 */
#include "logsource/get_hostname.h"

#include <string>

#include "core/platform.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

const char* local_ip_address(thread_struct* ctx) {
  std::string address = first_host_address();
  if (address.empty()) address = "127.0.0.1";
  const char* text = temp_copy(ctx, address.c_str());
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  return text;
}
