#include "database/database.h"

#include <string>

#include "config/config_types.h"
#include "config/language_module.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "config/config_struct.h"
#include "core/smalloc.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"

sstring xref_group_hits_directory(thread_struct* ctx, int32_t group, const sstring& first_field_name) {
  database_info* database = ctx->run_state->database.get();
  sstring joined = database->directory_path(true);
  sstring number(std::to_string(group));
  sstring current = joined + "hits_xrefgroup" + number;
  if (database->hits_directory_current_chosen) return current;
  if (!database->hits_directory_older_chosen && file_exists(current)) {
    database->hits_directory_current_chosen = true;
    return current;
  }
  sstring older = joined + "hits_by_" + to_file_name_safe(first_field_name);
  if (group != 0) older += sstring("_grp_") + number;
  if (database->hits_directory_older_chosen) return older;
  if (file_exists(older)) {
    database->hits_directory_older_chosen = true;
    return older;
  }
  database->hits_directory_current_chosen = true;
  return current;
}

void database_message(thread_struct* ctx, uint32_t category, const char* key, const sstring& param1) {
  if (!debug_stream(ctx, category)) return;
  set_language_variable(ctx, "PARAM1", param1);
  std::string name(key);
  if (name.size() > 2 && name.front() == '{' && name.back() == '}') name = name.substr(1, name.size() - 2);
  std::string text = get_language_text(ctx, sstring(name)).str();
  for (size_t at; (at = text.find("%0A")) != std::string::npos;) text.replace(at, 3, "\n");
  for (size_t at = 0; (at = text.find("{PARAM1}", at)) != std::string::npos; at += param1.str().size()) {
    text.replace(at, 8, param1.str());
  }
  if (text == name) text += ": " + param1.str() + "\n";
  console_print(ctx, category, text);
}

void database_line(thread_struct* ctx, uint32_t category, const sstring& text) {
  if (!debug_stream(ctx, category)) return;
  console_print(ctx, category, text.str() + "\n");
}

void database_internal_error(thread_struct* ctx, const char* file, int32_t line) {
  set_language_variable(ctx, "PARAM1", location_text(file, line));
  raise_error_at(ctx, "{ERROR_INTERNAL_MISC}", file, line);
}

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
