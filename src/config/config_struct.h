// The profile record of a run: flat copies of the option values, refreshed
// from the option table after every change, so that hot code reads a member
// instead of looking an option up.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct config_struct {
  // Cleared by every change of an option value; set by the flat copy.
  bool flat_copy_current = false;

  sstring config_name;
  uint32_t verbose = 0x4 | 0x800 | 0x2;  // the console categories, "egb" until the options are copied
  bool all_output_to_master_config = false;
  sstring internal_scratch_option;
};
