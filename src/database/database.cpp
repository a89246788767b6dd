#include "database/database.h"

#include "config/config_struct.h"
#include "config/language_module.h"
#include "core/globals_struct.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"

database_info::~database_info() {
  for (xref_group* group : xref_groups) delete group;
  for (database_field_info* field : database_fields) delete field;
}

void initialize_database_items(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  drop_empty_database_fields(ctx);
  database->open = true;
}

void close_database(globals_struct* run_state) {
  database_info* database = run_state->database.get();
  if (!database) return;
  if (database->owner != run_state) {
    if (thread_struct* main = main_context.load()) {
      set_language_variable(main, "PARAM1", location_text(__FILE__, __LINE__));
      RAISE_ERROR(main, "{ERROR_INTERNAL_MISC}");
    }
    return;
  }
  database->open = false;
  if (!run_state->configuration || !run_state->configuration->format_conversion_pending) {
    for (xref_group* group : database->xref_groups) delete group;
    database->xref_groups.clear();
    sfree(run_state->xref_matrix);
    run_state->xref_matrix = nullptr;
    run_state->xref_matrix_size = 0;
  }
}
