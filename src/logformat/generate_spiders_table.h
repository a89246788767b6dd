// The spider list: robots and scripted clients recognised by their user
// agent. The list is the file "Spiders" in the data directory, written there
// from the compiled-in default (data/lists/Spiders.txt) when missing, and
// read once per run on the first match asked of it. The spider derived log
// field calls it per entry.
#pragma once

#include "core/sstring.h"

struct thread_struct;

struct spider_definition {
  sstring name;
  sstring match_text;  // must occur in the user agent
};

// Makes sure the list is loaded; errors pass up and a later call tries again.
void load_spider_definitions(thread_struct* ctx);

// The name of the first definition, in file order, whose match text occurs
// in the user agent (valid while the run's list lives), or null.
const char* find_spider_name(thread_struct* ctx, const char* user_agent);
