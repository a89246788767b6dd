#include "server/dispatcher.h"

#include "admin/info_directory.h"
#include "config/check_config_error.h"
#include "config/command_line_config.h"
#include "config/language_module.h"
#include "config/post_config_copy.h"
#include "config/post_config_setup.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "server/main.h"

void run(thread_struct* ctx) {
  ensure_language_loaded(ctx);
  CHECK_ERROR(ctx);
  set_directory_word(ctx);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  check_security_mode(ctx);
  CHECK_ERROR(ctx);
  set_up_server_hostname(ctx);
  CHECK_ERROR(ctx);
  read_command_line_config(ctx);
  CHECK_ERROR(ctx);
  set_language_variable(ctx, "PRODUCTEXE", program_name);
  CHECK_ERROR(ctx);

  apply_multithreading_setting(ctx);
  find_info_directory(ctx, false);
  CHECK_ERROR(ctx);
  copy_interview_options(ctx);
  CHECK_ERROR(ctx);
  build_pie_chart_colors(ctx);
  CHECK_ERROR(ctx);
  set_up_database_options(ctx);
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  platform_setup_hook(ctx);
  restore_default_output_stream(ctx);

  check_config_values(ctx);
  CHECK_ERROR(ctx);
  canonicalize_configuration_mode(ctx);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, "Pages and actions of the central dispatcher are not available in this build");
}
