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
  sstring configuration_mode;

  // Permission options: Unix mode bits, applied for real to what is created.
  int32_t default_permissions = 0666;
  int32_t configuration_directory_permissions = 01777;
  int32_t temporary_config_file_permissions = 0777;
  int32_t image_directory_permissions = 0777;
  int32_t log_analysis_info_directory_permissions = 01777;

  sstring number_thousands_divider;
  sstring entry_name;
  int32_t skip_log_entries = 0;

  sstring running_statistics_url;
  sstring cgi_directory;
  sstring statistics_server_directory;
  sstring statistics_server_url;
  bool share_bar_box_images = false;
};
