/*
 * Stores and looks up named texts in a table of the run state, guarded by one lock. Both sides
 * fold names to upper case, so lookups ignore case.
 */
#include "config/language_module.h"

#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

void set_language_variable(thread_struct* ctx, const sstring& name, const sstring& value) {
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, run->language_variables_lock);
  sstring key = name;
  key.to_upper();
  run->language_variables[key] = value;
}

sstring get_language_text(thread_struct* ctx, const sstring& name) {
  globals_struct* run = ctx->run_state;
  sstring key = name;
  key.to_upper();
  {
    thread_lock_guard guard(ctx, run->language_variables_lock);
    auto found = run->language_variables.find(key);
    // The text is copied into the result while the lock is still held.
    if (found != run->language_variables.end()) return found->second;
  }
  // An unknown name comes back as the caller spelled it, not in upper case.
  return name;
}

const char* expand_and_decode_text(thread_struct* ctx, const char* text) {
  RAISE_ERROR(ctx, "Expanding language texts is not available in this build");
  return temp_empty_string;
}
