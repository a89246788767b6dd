#include "logformat/generate_spiders_table.h"

#include <cstring>
#include <memory>
#include <vector>

#include "config/config_types.h"
#include "core/globals_struct.h"
#include "core/string_keyed_map.h"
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

namespace {

// A log has few distinct agents and many lines: each thread remembers the
// answer per agent text for the list it was found in.
// The list is known by its first definition, held so that its address
// cannot come back as another list's; answers are positions in the list.
struct spider_answers {
  std::shared_ptr<spider_definition> first;
  size_t list_size = 0;
  string_keyed_map<int32_t> by_agent;
};
constexpr size_t most_remembered_agents = 10000;
thread_local spider_answers remembered_spiders;

}  // namespace

const char* find_spider_name(thread_struct* ctx, const char* user_agent) {
  load_spider_definitions(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  const auto& definitions = ctx->run_state->spider_definitions;
  if (definitions.empty()) return nullptr;
  spider_answers& answers = remembered_spiders;
  if (answers.first != definitions.front() || answers.list_size != definitions.size() ||
      answers.by_agent.size() >= most_remembered_agents) {
    answers.by_agent.clear();
    answers.first = definitions.front();
    answers.list_size = definitions.size();
  }
  auto known = answers.by_agent.find(std::string_view(user_agent));
  if (known != answers.by_agent.end()) return known->second < 0 ? nullptr : definitions[known->second]->name.c_str();
  int32_t found = -1;
  for (size_t i = 0; i < definitions.size(); ++i) {
    if (std::strstr(user_agent, definitions[i]->match_text.c_str())) {
      found = int32_t(i);
      break;
    }
  }
  answers.by_agent.emplace(user_agent, found);
  return found < 0 ? nullptr : definitions[found]->name.c_str();
}
