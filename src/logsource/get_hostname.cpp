#include "logsource/get_hostname.h"

#include "core/temp_string.h"
#include "core/thread_struct.h"

const char* local_ip_address(thread_struct* ctx) {
  RAISE_ERROR(ctx, "Looking up this machine's address is not available in this build");
  return temp_empty_string;
}
