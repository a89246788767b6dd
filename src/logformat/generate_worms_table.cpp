#include "logformat/generate_worms_table.h"

#include <cstring>
#include <memory>
#include <vector>

#include "config/config_types.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "logformat/generate_search_terms_table.h"

void read_worm_entry(thread_struct* ctx, int32_t source_kind, const std::vector<sstring>& fields,
                     const char* description) {
  auto definition = std::make_shared<worm_definition>();
  definition->name = fields[0];
  definition->match_text = fields[1];
  ctx->run_state->worm_definitions.push_back(std::move(definition));
}

namespace {

void clear_worms(globals_struct* run) { run->worm_definitions.clear(); }

const definition_list worm_list = {
    "Worms", "lists/Worms.txt", source_worms, &globals_struct::worms_loaded, &globals_struct::worms_lock, clear_worms,
};

}  // namespace

void load_worm_definitions(thread_struct* ctx) {
  load_definition_list(ctx, worm_list);
  CHECK_ERROR(ctx);
}

const char* find_worm_name(thread_struct* ctx, const char* page) {
  load_worm_definitions(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  // The last matching definition wins, so every one is tried.
  const char* name = nullptr;
  for (const auto& definition : ctx->run_state->worm_definitions) {
    if (std::strstr(page, definition->match_text.c_str())) name = definition->name.c_str();
  }
  return name;
}
