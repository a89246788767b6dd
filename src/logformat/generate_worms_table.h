// The worm list: attacks and vulnerability probes recognised by the
// requested page. The list is the file "Worms" in the data directory,
// written there from the compiled-in default (data/lists/Worms.txt) when
// missing, and read once per run on the first match asked of it. The worm
// derived log field calls it per entry.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

struct worm_definition {
  sstring name;
  sstring match_text;  // must occur in the page
};

// Makes sure the list is loaded; errors pass up and a later call tries again.
void load_worm_definitions(thread_struct* ctx);
// The handler of the list's entries {name, substring} (source kind 15),
// registered with the option text interpreter at start-up.
void read_worm_entry(thread_struct* ctx, int32_t source_kind, const std::vector<sstring>& fields,
                     const char* description);

// The name of the last definition, in file order, whose match text occurs in
// the page (valid while the run's list lives), or null.
const char* find_worm_name(thread_struct* ctx, const char* page);
