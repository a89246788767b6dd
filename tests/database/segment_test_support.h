// Shared set-up of the segment and buffer file tests: a run with the default
// hash table factors and a scratch hits directory, and file byte helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "core/language_module.h"
#include "database/database_segment.h"
#include "database/hits.h"
#include "test_support.h"

struct segment_test_run : ::testing::Test, test_run {
  segment_test_run() {
    config->hash_table_surplus_factor = 1;
    config->hash_table_expansion_factor = 2;
    config->configuration_mode = "update_database";
    config->config_name = "site";
    config->verbose = 0;
    run->database->num_database_segments = 10;
    run->database->database_access_chunk_size = 1024;
  }

  std::unique_ptr<database_segment> segment(int32_t number, uint32_t fields, bool memory_only = false,
                                            bool buffer_mode = false) {
    return std::make_unique<database_segment>(ctx.get(), number, 0, fields,
                                              segment_file_path(hits.path.c_str(), number), memory_only, buffer_mode);
  }
  std::unique_ptr<database_segment> buffer(const std::string& path, int32_t number, uint32_t fields) {
    return std::make_unique<database_segment>(ctx.get(), number, 0, fields, path.c_str(), false, true);
  }

  std::string param(const char* name) { return get_language_text(ctx.get(), name).str(); }

  scratch_folder hits;
};

// Adds counts to a key of a loaded segment.
inline void add_hits(thread_struct* ctx, database_segment& segment, std::vector<uint32_t> key, uint64_t hits,
                     uint64_t page_views = 0, double bytes = 0) {
  uint8_t* search = segment.key_entry(ctx, key.data());
  uint8_t* entry = search ? segment.find_entry(ctx, search, true) : nullptr;
  if (entry) segment.add_counts(ctx, entry, hits, page_views, bytes, 0);
}
