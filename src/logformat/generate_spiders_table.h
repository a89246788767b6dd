// The spider list: robots and scripted clients recognised by their user
// agent. The list is the file "Spiders" in the data directory, written there
// from the compiled-in default (data/lists/Spiders.txt) when missing, and
// read once per run on the first match asked of it. The spider derived log
// field asks it once per distinct agent text.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

struct spider_definition {
  sstring name;
  sstring match_text;  // must occur in the user agent
};

// Makes sure the list is loaded; errors pass up and a later call tries again.
void load_spider_definitions(thread_struct* ctx);
// The handler of the list's entries {name, substring} (source kind 14),
// registered with the option text interpreter at start-up.
void read_spider_entry(thread_struct* ctx, int32_t source_kind, const std::vector<sstring>& fields,
                       const char* description);

// The position in the run's list of the first definition, in file order,
// whose match text occurs in the user agent, or -1. The spider field keeps
// the answers per agent text (derived_log_fields).
int32_t find_spider_position(thread_struct* ctx, const char* user_agent);
