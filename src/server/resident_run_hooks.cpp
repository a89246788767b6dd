#include "server/resident_run_hooks.h"

#include "core/thread_struct.h"
#include "database/database.h"
#include "database/database_config.h"
#include "logformat/date_normalize.h"
#include "server/cleanup.h"
#include "server/post_config_setup.h"

namespace {

// The description stays the resident run's: setting up its options changes
// nothing, and the run reads the database's own profile into its options.
void prepare_attached_database(thread_struct* ctx) {
  set_up_database_options(ctx);
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  read_database_config(ctx);
  CHECK_ERROR(ctx);
}

}  // namespace

resident_config_hooks program_resident_config_hooks() {
  resident_config_hooks hooks;
  hooks.canonicalize_configuration_mode = canonicalize_configuration_mode;
  hooks.prepare_attached_database = prepare_attached_database;
  hooks.release_run_state = release_globals_struct;
  return hooks;
}
