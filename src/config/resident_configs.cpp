#include "config/resident_configs.h"

#include "config/post_config_copy.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"

void load_resident_config(thread_struct* ctx) {
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  config_struct* config = ctx->config;
  thread_struct* main = main_context.load();
  int32_t limit =
      main && main->config ? main->config->max_resident_configurations : config->max_resident_configurations;
  if (!config->config_name.empty() && config->show_configuration_status.empty() && limit > 0) {
    RAISE_ERROR(ctx, "Resident profiles are not available in this build");
    return;
  }
  ctx->run_state->set_pinned(true);
}
