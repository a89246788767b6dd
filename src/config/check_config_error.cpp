/*
 * Walks the option table in order and stops at the first stored option value that was never set or
 * never read, passing over obsolete options and a fixed list of short names.
 */
#include "config/check_config_error.h"

#include <cstring>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/language_module.h"
#include "core/thread_struct.h"

namespace {

// Sections and lists whose values are read by their own readers.
bool is_checked_elsewhere(const char* short_name) {
  static const char* const names[] = {"lsu", "vi", "lfi", "crg", "lf", "lpf", "dfi", "pcsc", "gh", "ghbn", "sf", "f"};
  for (const char* name : names) {
    if (std::strcmp(short_name, name) == 0) return true;
  }
  return false;
}

}  // namespace

void check_config_values(thread_struct* ctx) {
  for (const auto& command : ctx->config->option_table) {
    if (!command->saved || command->category == obsolete_category || is_checked_elsewhere(command->short_name)) {
      continue;
    }
    for (const auto& value : command->values) {
      // Not set is tested first, so a value that is neither set nor used reports
      // "{ERROR_CONFIG_VAR_NOT_SET}". A null key means the value passes.
      const char* key = !value->is_set ? "{ERROR_CONFIG_VAR_NOT_SET}" : !value->is_used ? "{ERROR_CONFIG_VAR_NOT_USED}" : nullptr;
      if (key) {
        set_language_variable(ctx, "PARAM1", command->long_name);
        RAISE_ERROR(ctx, key);
        return;
      }
    }
  }
}
