/*
 * Recognises robots by looking for the listed substrings in a user agent. The shared list loader
 * fills the run's list through read_spider_entry, and find_spider_position answers with an index
 * into that list, loading it first if need be.
 */
#include "logformat/generate_spiders_table.h"

#include <cstring>
#include <memory>
#include <vector>

#include "config/config_types.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "logformat/generate_search_terms_table.h"

void read_spider_entry(thread_struct* ctx, int32_t source_kind, const std::vector<sstring>& fields,
                       const char* description) {
  auto definition = std::make_shared<spider_definition>();
  definition->name = fields[0];
  definition->match_text = fields[1];
  ctx->run_state->spider_definitions.push_back(std::move(definition));
}

namespace {

void clear_spiders(globals_struct* run) { run->spider_definitions.clear(); }

const definition_list spider_list = {
    "Spiders", "lists/Spiders.txt", source_spiders, &globals_struct::spiders_loaded, &globals_struct::spiders_lock,
    clear_spiders,
};

}  // namespace

void load_spider_definitions(thread_struct* ctx) {
  load_definition_list(ctx, spider_list);
  CHECK_ERROR(ctx);
}

int32_t find_spider_position(thread_struct* ctx, const char* user_agent) {
  load_spider_definitions(ctx);
  // -1 also stands for a failed load, so a caller must look at the error state to tell it from no
  // match.
  CHECK_ERROR_RETURN(ctx, -1);
  const auto& definitions = ctx->run_state->spider_definitions;
  for (size_t i = 0; i < definitions.size(); ++i) {
    // Case counts, and an empty match text would match any agent.
    if (std::strstr(user_agent, definitions[i]->match_text.c_str())) return int32_t(i);
  }
  return -1;
}
