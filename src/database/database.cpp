#include "database/database.h"

#include <string>

#include "config/config_types.h"
#include "config/language_module.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"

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
