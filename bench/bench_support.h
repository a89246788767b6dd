// Shared by the benchmarks: the generated combined-format logs they read
// (made once with genlog.py into build/bench-cache), the log fields of a
// combined-format profile and a run whose database has them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/database_segment.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/date_normalize.h"
#include "logformat/log_field_info.h"
#include "server/registrations.h"

// The log fields of an Apache combined log, read by the tokenizer.
inline const char* const combined_log_fields =
    "log_field_info standard\n"
    "  hostname host 1 0 . false false false collapsed\n"
    "  \"server domain\" flat 2 0 \"\" true false false collapsed\n"
    "  \"authenticated user\" flat 3 0 \"\" true false false collapsed\n"
    "  date/time date/time 4 1 \"\" true false false collapsed\n"
    "  operation flat 5 1 \"\" true false false collapsed\n"
    "  page page 5 2 /? true true false collapsed\n"
    "  protocol flat 5 3 \"\" true false false collapsed\n"
    "  \"server response\" response 6 0 \"\" true false false collapsed\n"
    "  size size 7 0 \"\" true false false collapsed\n"
    "  referrer url 8 0 /? true true false collapsed\n"
    "  agent agent 9 0 \"\" true false false collapsed\n"
    "  field_end\n";

// The options and log fields of a combined-format profile.
inline const std::string combined_log_profile =
    std::string("treat_brackets_as_quotes true common_log_format true\n"
                "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n") +
    combined_log_fields;

// The database fields and counts of a build of the combined profile.
inline const std::string combined_database_profile =
    combined_log_profile +
    "dfi standard date/time 0 0 f collapsed page 0 0 f collapsed hostname 0 0 f collapsed "
    "\"server response\" 0 0 f collapsed referrer 0 0 f collapsed agent 0 0 f collapsed field_end\n"
    "count_hits true count_page_views true count_bandwidth true count_visitors false\n"
    "configuration_mode create_database verbose \"\"\n";

// The log generator: $VARNELT_GENLOG, else the project's tools/genlog.py.
inline std::string find_generator() {
  if (const char* path = std::getenv("VARNELT_GENLOG")) return path;
  std::string path = std::string(VARNELT_SOURCE_DIR) + "/tools/genlog.py";
  return std::filesystem::exists(path) ? path : std::string();
}

// A generated log of that many lines over that many days, made once.
inline std::filesystem::path generated_log(int line_count, int days) {
  namespace fs = std::filesystem;
  fs::path cache = fs::path(VARNELT_BINARY_DIR) / "bench-cache";
  fs::create_directories(cache);
  fs::path file = cache / ("combined-" + std::to_string(line_count) + "-lines-" + std::to_string(days) + "-days.log");
  if (fs::exists(file)) return file;
  std::string generator = find_generator();
  if (generator.empty()) {
    std::fprintf(stderr, "genlog.py not found; set VARNELT_GENLOG\n");
    std::exit(1);
  }
  fs::path partial = file.string() + ".partial";
  std::string command = "/usr/bin/python3 '" + generator + "' --lines " + std::to_string(line_count) + " --days " +
                        std::to_string(days) + " > '" + partial.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "generating the log failed: %s\n", command.c_str());
    std::exit(1);
  }
  fs::rename(partial, file);
  return file;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A failed set-up step ends the benchmark program with the error.
// The search-engine, spider and worm lists are written into the data
// directory: the benchmarks use one of their own, whatever folder they run in.
inline void use_bench_data_directory() {
  static std::once_flag set;
  std::call_once(set, [] {
    std::filesystem::path data = std::filesystem::path(VARNELT_BINARY_DIR) / "bench-cache" / "data";
    std::filesystem::create_directories(data);
    set_info_directory((data.string() + "/").c_str());
  });
}

inline void stop_on_error(thread_struct* ctx) {
  if (!has_error(ctx)) return;
  std::fprintf(stderr, "%s%s\n", ctx->error_stream.str().c_str(), ctx->error_trace.c_str());
  std::exit(1);
}

// The folder of a benchmark's database under build/bench-cache, emptied.
inline std::filesystem::path fresh_database_folder(const char* name) {
  std::filesystem::path database = std::filesystem::path(VARNELT_BINARY_DIR) / "bench-cache" / name;
  std::filesystem::remove_all(database);
  std::filesystem::create_directories(database);
  return database;
}

// A live page's run whose images go to a fresh folder: what the chart
// writers need of the run besides the database.
inline void prepare_live_chart_run(config_struct* config, globals_struct* run, const char* folder_name) {
  std::filesystem::path stats = fresh_database_folder(folder_name);
  config->statistics_server_directory = sstring(stats.string() + "/");
  config->statistics_server_path = config->statistics_server_directory;
  config->statistics_server_url = "/stats/";
  run->online = true;
  run->cgi_mode = true;
  run->subview_number = 1;
}

// The records of one offline run (one process) with the option table and
// the built-in defaults; start() after the registrations the run needs.
struct bench_run {
  void start() {
    config = std::make_unique<config_struct>();
    run = std::make_unique<globals_struct>(config.get());
    ctx = std::make_unique<thread_struct>(run.get(), config.get());
    run->online = false;
    build_option_table(ctx.get());
    apply_default_config(ctx.get());
  }

  std::unique_ptr<config_struct> config;
  std::unique_ptr<globals_struct> run;
  std::unique_ptr<thread_struct> ctx;
};

// The records of a run ready to build the combined profile's database in
// folder (which must exist); groups is its cross-reference group text, and
// profile the options and fields before it.
struct combined_database_run : bench_run {
  combined_database_run(const std::string& groups, const std::filesystem::path& folder,
                        const std::string& profile = combined_database_profile) {
    use_bench_data_directory();
    register_program_hooks();
    register_log_field_info_section();
    register_database_field_info_section();
    register_cross_reference_groups_section();
    start();
    std::string text = profile + groups + "database_directory \"" + folder.string() + "/\"\n";
    execute_config_text(ctx.get(), sstring(text), "(benchmark)", source_profile);
    copy_options_to_config_struct(ctx.get());
    resolve_log_date_format(ctx.get());
    run->database->database_directory = (folder.string() + "/").c_str();
    initialize_database_items(ctx.get());
  }

  // As a new request process finds the database: no cached key, no
  // segment table in memory.
  void make_cold() {
    database_info& database = *run->database;
    database.read_cache_new.clear();
    database.read_cache_old.clear();
    for (auto& group : database.segments) {
      for (database_segment_pointer& segment : group) segment->drop_table(ctx.get());
    }
  }
};
