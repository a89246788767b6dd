/*
 * Turns options that have already been read into the derived values a run relies on, and rejects
 * values it can't work with. Each public step takes its input from the context's record or option
 * table and stores its result in the record or run state, so the options must be read first. A
 * step that fails leaves its error in the context, and callers have to check for it before going
 * on. The action aliases and the list of known actions are shared by the steps that translate,
 * check and list configuration modes.
 */
#include "server/post_config_setup.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "database/database_config.h"
#include "graphs/shading.h"
#include "logformat/log_field_info.h"
#include "net/get_hostname.h"

namespace {

struct mode_alias {
  const char* alias;
  const char* action;
};

// Each action named here must also stand in configuration_mode_actions, because a translated alias
// is accepted without being checked against that list.
const mode_alias configuration_mode_aliases[] = {
    {"createdatabase", "create_database"},     {"cd", "create_database"},
    {"updatedatabase", "update_database"},     {"ud", "update_database"},
    {"ed", "expire_database"},                 {"expiredatabase", "expire_database"},
    {"c61d", "convert_61_database"},           {"convert61database", "convert_61_database"},
    {"vs", "view_statistics"},                 {"viewstatistics", "view_statistics"},
    {"browsedatabase", "view_statistics"},     {"browselog", "view_statistics"},
    {"ghf", "generate_html_files"},            {"generatehtmlfiles", "generate_html_files"},
    {"svbe", "send_view_by_email"},            {"evt", "export_view_table"},
};

// The empty entry makes an unset mode valid; the list shown in the error message skips it.
const char* const configuration_mode_actions[] = {
    "",  "create_database",     "update_database",    "expire_database",  "convert_61_database",
    "view_statistics", "generate_html_files", "send_view_by_email", "export_view_table",
};

// "create_database (cd), update_database (ud), ...": each action with its
// shortest other name.
sstring configuration_mode_list() {
  std::string list;
  for (const char* action : configuration_mode_actions) {
    if (*action == 0) continue;
    const char* shortest = nullptr;
    for (const mode_alias& alias : configuration_mode_aliases) {
      if (std::strcmp(alias.action, action) != 0) continue;
      // Strictly shorter wins, so of two equally short aliases the earlier one stays:
      // "create_database" is listed with "cd", not "createdatabase".
      if (!shortest || std::strlen(alias.alias) < std::strlen(shortest)) shortest = alias.alias;
    }
    if (!list.empty()) list += ", ";
    list += action;
    if (shortest) list += std::string(" (") + shortest + ")";
  }
  return sstring(std::move(list));
}

}  // namespace

// ---- configuration set-up

void set_up_server_hostname(thread_struct* ctx) {
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  // A configured name wins over an address found earlier; the local address is looked up only
  // while none is known, so repeated runs don't look it up again.
  if (!config->server_hostname.empty()) {
    run->stats_server_ip = config->server_hostname;
  } else if (run->stats_server_ip.empty() || run->stats_server_ip == "(uncomputed)") {
    const char* address = local_ip_address(ctx);
    CHECK_ERROR(ctx);
    run->stats_server_ip = address;
  }
  if (std::getenv("HTTP_USER_AGENT")) config->web_server_port = 0;
}

void copy_interview_options(thread_struct* ctx) {
  ctx->config->interview = get_option_string(ctx, "interview", 0);
  CHECK_ERROR(ctx);
  ctx->config->interview_page = get_option_string(ctx, "interview_page", 0);
  CHECK_ERROR(ctx);
}

void platform_setup_hook(thread_struct* ctx) {}

void restore_default_output_stream(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  // The current stream is deleted only when nothing else holds it: the saved stream is about to be
  // used again, std::cout is not on the heap, and output_file owns its own stream.
  if (run->output_stream && run->output_stream != run->saved_output_stream && run->output_stream != &std::cout &&
      run->output_stream != run->output_file.get()) {
    delete run->output_stream;
  }
  run->output_stream = run->saved_output_stream;
}

void release_pie_slice_colors(config_struct* config) {
  sfree(config->pie_slice_colors);
  // Cleared so that a second release, or a rebuild whose allocation fails, doesn't leave a
  // dangling pointer.
  config->pie_slice_colors = nullptr;
}

void build_pie_chart_colors(thread_struct* ctx) {
  config_struct* config = ctx->config;
  normalize_vector3(config->light_direction_vector);

  release_pie_slice_colors(config);
  int32_t slices = config->max_pie_chart_slices < 0 ? 0 : config->max_pie_chart_slices;
  // Three bytes for each slice plus one spare triple, so the table is never empty: a maximum of 6
  // gives 21 bytes, a negative maximum counts as 0 and gives 3.
  size_t size = (static_cast<size_t>(slices) + 1) * 3;
  auto* colors = static_cast<uint8_t*>(smalloc(ctx, size, "adding new pie chart color"));
  CHECK_ERROR(ctx);
  std::memset(colors, 0, size);
  config->pie_slice_colors = colors;
  for (const auto& command : config->option_table) {
    // A usable option has four values: the slice number, then its three colour components.
    if (command->group != pie_chart_slice_color_group || !command->saved || command->values.size() < 4) continue;
    auto value = [&](int i) { return static_cast<config_integer_value*>(command->values[i].get()); };
    // Marked before the range check, so the number of an ignored slice counts as used too.
    value(0)->is_used = true;
    int32_t slice = value(0)->value;
    // Slice 0 has no place in the table: it is ignored like one above the maximum.
    if (slice < 1 || slice > slices) continue;
    for (int i = 1; i <= 3; ++i) {
      value(i)->is_used = true;
      // Slices count from 1 and the table from 0: slice 1 fills bytes 0 to 2, slice 2 bytes 3 to
      // 5. Only the low eight bits are kept, so 256 becomes 0.
      colors[3 * slice - 4 + i] = static_cast<uint8_t>(value(i)->value & 0xff);
    }
  }
}

void check_security_mode(thread_struct* ctx) {
  const sstring& mode = ctx->config->security_mode;
  // The match is exact, so an empty mode is an error too.
  if (mode == "browse_and_modify" || mode == "browse_and_modify_limited" || mode == "browse_only") return;
  set_literal_language_variable(ctx, "PARAM1", mode);
  RAISE_ERROR(ctx, "{ERROR_SECURITY_MODE}");
}

sstring canonical_configuration_mode(const sstring& mode) {
  for (const mode_alias& alias : configuration_mode_aliases) {
    if (mode == alias.alias) return sstring(alias.action);
  }
  return mode;
}

void canonicalize_configuration_mode(thread_struct* ctx) {
  config_struct* config = ctx->config;
  sstring mode = config->configuration_mode;
  sstring action = canonical_configuration_mode(mode);
  if (!(action == mode)) {
    config->configuration_mode = action;
    // The option table is brought in line by running, for example, "cm update_database" for the
    // alias "ud". The record is set again afterwards, so it holds the action whatever running that
    // text did to it.
    execute_config_text(ctx, "cm " + action, "updating configuration_mode", source_internal);
    CHECK_ERROR(ctx);
    config->configuration_mode = action;
    return;
  }
  for (const char* action : configuration_mode_actions) {
    if (mode == action) return;
  }
  set_literal_language_variable(ctx, "PARAM1", mode);
  set_literal_language_variable(ctx, "PARAM2", configuration_mode_list());
  RAISE_ERROR(ctx, "{ERROR_CONFIG_MODE}");
}

void upgrade_profile_field_names(thread_struct* ctx, const sstring& path) {
  config_struct* config = ctx->config;
  // Stored in the record even when the profile turns out to need no renaming.
  config->log_file_format = get_option_string(ctx, "log_file_format", 0);
  CHECK_ERROR(ctx);
  sstring data_type = get_option_string(ctx, "log_data_type", 0);
  CHECK_ERROR(ctx);
  static const char* const upgraded_formats[] = {
      "Microsoft Media Server Log Format", "IIS Extended (W3C) Web Server Log Format", "Netscape Log Format",
      "IIS 4 or IIS 5 Web Server Log Format"};
  bool applies = data_type == "generic_w3c";
  for (const char* format : upgraded_formats) applies = applies || config->log_file_format == format;
  // A field still called "hostname" marks a profile with the old names; without one, nothing is
  // renamed or written back.
  if (!applies || find_log_field(ctx, "hostname") < 0) return;

  static const char* const renames[][2] = {
      {"hostname", "client IP"},
      {"authenticated user", "authenticated username"},
      {"server response", "response code"},
      {"size", "server-to-client bytes"},
      {"cs-bytes", "client-to-server bytes"},
      {"cs-uri-query", "URL query"},
      {"s-sitename", "server service used"},
      {"s-computername", "server name"},
      {"sc-win32-status", "win32 status"},
      {"time-taken", "processing time"},
  };
  for (const auto& rename : renames) {
    rename_log_field(ctx, rename[0], rename[1]);
    // An error stops here, before the write below, so a half-renamed profile is not saved.
    CHECK_ERROR(ctx);
  }

  // The path decides where the result is saved; a profile from neither place has its fields
  // renamed in memory only.
  if (path.has_prefix_sstring(info_directory_file("Configs/"))) {
    write_config_file_path(ctx, path, false);
    CHECK_ERROR(ctx);
    return;
  }
  database_info* database = ctx->run_state->database.get();
  if (database && !database->database_directory.empty() && !database->database_name.empty() &&
      path.has_prefix_sstring(database->directory_path(true))) {
    write_database_config(ctx);
    CHECK_ERROR(ctx);
  }
}
