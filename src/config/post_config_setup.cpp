/*
 * Turns parsed options into the values that later code reads: paths, format codes, time bounds,
 * colours, field indices and filter descriptors. The functions share one thread_struct: they read
 * and write its config record and its run_state, and a failed call is noticed by the CHECK_ERROR
 * after it, so what was assigned before the failure stays. Order matters in places:
 * set_up_database_options sets up the cross-reference groups and then runs
 * resolve_log_date_format, which refreshes the flat copy and derives the server paths before it
 * looks at the formats. create_derived_log_fields scans the log fields by type first and adds the
 * page and date/time derivations after the scan, when their source fields are settled.
 */
#include "config/post_config_setup.h"

#include "database/database.h"
#include "database/itemnums.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"

#include <cstring>
#include <ctime>
#include <string>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/smalloc.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "logformat/log_field_info.h"
#include "net/get_hostname.h"

namespace {

// Pairs one accepted spelling with its code. Spellings may share a code ("dmmmyyyy" and
// "ddmmmyyyy" both give 9), so a code cannot be turned back into one spelling.
struct format_code {
  const char* name;
  int32_t code;
};

// The values of log_date_format, compared exactly, first match wins.
const format_code date_format_codes[] = {
    {"dd/mmm/yyyy:hh:mm:ss", 20},
    {"www mmm dd hh:mm:ss GMT-hh:mm yyyy", 23},
    {"yyyy/mm/dd hh:mm:ss", 21},
    {"mm/dd/yyyy:hh:mm:ss", 22},
    {"mm/dd/yyyy hh:mm:ss", 22},
    {"mm/dd/yy", 1},
    {"mm/dd/yyyy", 2},
    {"dd/mm/yy", 5},
    {"dd/mm/yyyy", 6},
    {"ddmmmyy", 7},
    {"dd/mmm/yy", 8},
    {"dmmmyyyy", 9},
    {"ddmmmyyyy", 9},
    {"dd/mmm/yyyy", 12},
    {"d/mmm/yyyy", 12},
    {"mmm/dd/yyyy", 10},
    {"mmm/dd/yy", 11},
    {"yyyy-mm-dd", 33},
    {"yyyy/m/d", 34},
    {"yyyy/mm/dd", 35},
    {"yyyymmdd", 36},
    {"mmddyyyy", 43},
    {"yyyymmddhhmmss", 45},
    {"yymmdd-hhmmss", 46},
    {"m/d/yy h:mm", 47},
    {"m/d/yy", 13},
    {"m/d/y", 14},
    {"y/m/d", 17},
    {"m/d/yyyy", 3},
    {"d/m/yyyy", 4},
    {"d/m/yy", 15},
    {"d/m/y", 16},
    {"mmdd", 18},
    {"mm/dd", 19},
    {"mmm dd", 38},
    {"dd mmm", 40},
    {"mmm/dd", 38},
    {"mmm dd yyyy", 42},
    {"yyyy/mmm/dd", 44},
    {"mmmmm/dd/yyyy", 41},
    {"seconds_since_jan1_1970", 48},
    {"TAI64N", 49},
    {"auto", 50},
    {"mmm dd hh:mm:ss yyyy", 37},
};

// The values of log_time_format.
const format_code time_format_codes[] = {
    {"dd/mmm/yyyy:hh:mm:ss", 20},
    {"www mmm dd hh:mm:ss GMT-hh:mm yyyy", 23},
    {"yyyy/mm/dd hh:mm:ss", 21},
    {"mm/dd/yyyy:hh:mm:ss", 22},
    {"mm/dd/yyyy hh:mm:ss", 22},
    {"yyyymmddhhmmss", 45},
    {"yymmdd-hhmmss", 46},
    {"m/d/yy h:mm", 47},
    {"hh:mm:ss", 24},
    {"hhmmss", 26},
    {"h:mm:ss", 27},
    {"h:m:s", 28},
    {"hhmm", 29},
    {"h:mm", 32},
    {"h:mm:ss AM/PM", 30},
    {"h:m:s GMT", 25},
    {"h:mm:ss GMT", 25},
    {"h:mm AM/PM", 31},
    {"seconds_since_jan1_1970", 48},
    {"TAI64N", 49},
    {"auto", 50},
    {"mmm dd hh:mm:ss yyyy", 37},
};

// The array size is deduced from the table, so a new row needs no count changed elsewhere. For
// example "m/d/yy" passes over "mm/dd/yy", which differs as text, and gives 13 from the date
// table.
template <size_t N>
int32_t lookup_code(const format_code (&table)[N], const sstring& value) {
  for (const format_code& entry : table) {
    if (value == entry.name) return entry.code;
  }
  // 0 tells the caller that no row matched, so no row may use 0 as its code.
  return 0;
}

// Compared as text, not as a time: another spelling of the same moment is converted and becomes a
// real upper bound.
constexpr const char* default_reject_after_text = "01/Jan/2030 00:00:00";

// Decodes a copy, so the option keeps its encoded text. The 0 returned on failure looks like an
// ordinary time, so the caller has to check the error state before it stores the result.
uint32_t reject_date_seconds(thread_struct* ctx, const sstring& text) {
  sstring decoded = text;
  decoded.url_decode(ctx);
  epoch_seconds seconds = date_time_to_epoch_seconds(ctx, decoded.view());
  CHECK_ERROR_RETURN(ctx, 0);
  return seconds;
}

// An empty path stays empty instead of becoming "/", the root folder; derive_server_paths relies
// on this to notice a missing directory and put its default there. "/srv/stats" becomes
// "/srv/stats/", and a path that ends in "/" is unchanged.
sstring with_final_slash(const sstring& path) {
  return path.empty() || path.has_suffix_char('/') ? path : path + "/";
}

// Copies only when the record is out of date and there are options to copy; with an empty option
// table the record keeps the values it has.
void refresh_flat_copy(thread_struct* ctx) {
  if (!ctx->config->flat_copy_current && !ctx->config->option_table.empty()) copy_options_to_config_struct(ctx);
}


struct mode_alias {
  const char* alias;
  const char* action;
};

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

// Names accepted as they are, the empty one included, so an unset mode passes. The action of an
// alias must be listed here too: after the alias is replaced, the next call meets the action's
// name and looks for it in this list.
const char* const configuration_mode_actions[] = {
    "",  "create_database",     "update_database",    "expire_database",  "convert_61_database",
    "view_statistics", "generate_html_files", "send_view_by_email", "export_view_table",
};

// A derived field: found or created by its language name, every member set.
int32_t derive_log_field(thread_struct* ctx, const char* english, const char* type, const char* dividers,
                         bool left_to_right, bool case_sensitive, int32_t base) {
  // Looking the field up by its name in the current language makes a repeated call find the same
  // field instead of adding a second one.
  int32_t index = find_or_add_log_field(ctx, field_name_text(ctx, english).c_str());
  // The pointer is fetched after the call that may add a field, because the list may have grown;
  // callers likewise keep indices and not pointers across this function.
  log_field_info* field = log_field_at(ctx, index);
  field->set(field->name, type, 0, 0, dividers, left_to_right, false, case_sensitive, false);
  // Holds the index of the field the value is computed from, or -1 for none. The second source is
  // cleared here; only a date/time field built from separate date and time fields sets it.
  field->derived_from = base;
  field->derived_from2 = -1;
  return index;
}

int32_t derive_flat_field(thread_struct* ctx, const char* english, int32_t base) {
  return derive_log_field(ctx, english, "flat", "", false, false, base);
}

}  // namespace

int32_t log_date_format_code_of(const sstring& value) { return lookup_code(date_format_codes, value); }

// A format that holds both date and time has the same code in both tables: "yyyymmddhhmmss" gives
// 45 from either.
int32_t log_time_format_code_of(const sstring& value) { return lookup_code(time_format_codes, value); }

// ---- configuration set-up

void derive_server_paths(thread_struct* ctx) {
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  // Reading the texts from the options on each call lets the paths below start from the option,
  // not from the result of an earlier call.
  config->statistics_server_directory = get_option_string(ctx, "statistics_server_directory", 0);
  CHECK_ERROR(ctx);
  config->statistics_server_url = get_option_string(ctx, "statistics_server_url", 0);
  CHECK_ERROR(ctx);
  config->log_analysis_info_directory = get_option_string(ctx, "log_analysis_info_directory", 0);
  CHECK_ERROR(ctx);

  config->log_analysis_info_path = normalize_local_pathname(config->log_analysis_info_directory);
  config->statistics_server_path = with_final_slash(normalize_local_pathname(config->statistics_server_directory));
  // The option's URL wins and gets a final "/". Without one, a URL path already in the record is
  // kept, and "/" is the last resort.
  if (!config->statistics_server_url.empty()) {
    config->statistics_server_url_path = config->statistics_server_url.has_suffix_char('/')
                                             ? config->statistics_server_url
                                             : config->statistics_server_url + "/";
  } else if (config->statistics_server_url_path.empty()) {
    config->statistics_server_url_path = "/";
  }
  sstring web_server_root = info_directory_file("WebServerRoot/");
  // Overrides both values derived above, so it has to come after them and before the picture
  // folder and URL are built from them.
  if (run->server_relative_paths) {
    config->statistics_server_url_path = "/";
    config->statistics_server_path = web_server_root;
  }
  if (config->statistics_server_path.empty()) config->statistics_server_path = web_server_root;
  if (config->cgi_directory.empty()) config->cgi_directory = "/cgi-bin/";
  // A directory already set is kept. The default needs a profile name: "web" gives
  // "Databases/web/" in the information directory, and without a name the directory stays empty.
  if (config->database_directory.empty() && !config->config_name.empty()) {
    config->database_directory = info_directory_file("Databases/" + config->config_name + "/");
  }
  // The database description must exist here, as it is used without a test. Its path is cleared
  // along with the new directory, so that no path made for an earlier directory stays behind.
  run->database->database_directory = config->database_directory;
  run->database->database_path = sstring();
  if (!config->server_root.empty() && !(config->server_root == "http:/") && config->server_root.has_suffix_char('/')) {
    config->server_root = config->server_root.substr(0, config->server_root.length() - 1);
  }
  run->image_directories_prepared = false;
  // "picts/" is appended directly, which relies on the final "/" ensured above. The server folder
  // is created before the picture folder inside it.
  if (run->online) {
    run->builtin_images_directory = config->statistics_server_path + "picts/";
    run->image_url_prefix = config->statistics_server_url_path + "picts/";
    make_directory(ctx, config->statistics_server_path, true, config->server_directory_permissions);
    CHECK_ERROR(ctx);
    make_directory(ctx, run->builtin_images_directory, true, config->image_directory_permissions);
    CHECK_ERROR(ctx);
  }
}

void apply_multithreading_setting(thread_struct* ctx) {
  if (!ctx->config->use_multithreading) threads_enabled = false;
}

void set_up_server_hostname(thread_struct* ctx) {
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  // The option wins. Otherwise the address is looked up only while none is known, so repeated
  // calls do not repeat the lookup.
  if (!config->server_hostname.empty()) {
    run->stats_server_ip = config->server_hostname;
  } else if (run->stats_server_ip.empty() || run->stats_server_ip == "(uncomputed)") {
    const char* address = local_ip_address(ctx);
    CHECK_ERROR(ctx);
    run->stats_server_ip = address;
  }
  // Only the presence of the variable counts; an empty value also sets the port to 0.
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
  // Deletes only a stream that was opened as a replacement. The saved stream is about to be used
  // again, std::cout is not a heap object, and output_file holds its own stream, which would
  // otherwise be destroyed twice.
  if (run->output_stream && run->output_stream != run->saved_output_stream && run->output_stream != &std::cout &&
      run->output_stream != run->output_file.get()) {
    delete run->output_stream;
  }
  // Replaces the pointer right after the delete, so no dangling one remains; a second call finds
  // both pointers equal and deletes nothing.
  run->output_stream = run->saved_output_stream;
}

void release_pie_slice_colors(config_struct* config) {
  sfree(config->pie_slice_colors);
  // Clearing the pointer keeps the record from holding a freed table, also when the allocation
  // that follows in build_pie_chart_colors fails.
  config->pie_slice_colors = nullptr;
}

void build_pie_chart_colors(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // Points into the record, so the vector is normalised in place: (0, 3, 4) has length 5 and
  // becomes (0, 0.6, 0.8). A later call finds length 1 and leaves it practically unchanged.
  double* vector = config->light_direction_vector;
  double length = std::sqrt(vector[0] * vector[0] + vector[1] * vector[1] + vector[2] * vector[2]);
  // A zero vector has no direction, and dividing by its length would fill the record with NaN.
  if (length == 0) {
    vector[0] = -1;
    vector[1] = 0;
    vector[2] = 0;
  } else {
    for (int i = 0; i < 3; ++i) vector[i] /= length;
  }

  release_pie_slice_colors(config);
  int32_t slices = config->max_pie_chart_slices < 0 ? 0 : config->max_pie_chart_slices;
  // Three bytes for each slice and three more that stay zero. With 2 slices the table has 9 bytes:
  // 0 to 5 hold the colours and 6 to 8 are spare. Widening before the addition avoids integer
  // overflow at the largest maximum.
  size_t size = (static_cast<size_t>(slices) + 1) * 3;
  auto* colors = static_cast<uint8_t*>(smalloc(ctx, size, "adding new pie chart color"));
  CHECK_ERROR(ctx);
  std::memset(colors, 0, size);
  // The record owns the table from here on; release_pie_slice_colors frees it.
  config->pie_slice_colors = colors;
  for (const auto& command : config->option_table) {
    // A usable option has four values, the slice number and then its three colour bytes; shorter
    // ones are skipped before any value is read.
    if (command->group != pie_chart_slice_color_group || !command->saved || command->values.size() < 4) continue;
    // The cast is unchecked, so options of this group must hold integer values in these positions.
    auto value = [&](int i) { return static_cast<config_integer_value*>(command->values[i].get()); };
    // Marked before the range check, so the number of an ignored slice counts as used as well.
    value(0)->is_used = true;
    int32_t slice = value(0)->value;
    // Slice 0 has no place in the table: it is ignored like one above the maximum.
    if (slice < 1 || slice > slices) continue;
    for (int i = 1; i <= 3; ++i) {
      value(i)->is_used = true;
      // Slices count from 1 and i from 1, hence the -4: slice 1 fills bytes 0 to 2 and slice 2
      // bytes 3 to 5. The mask keeps the low eight bits, so 256 is stored as 0. A later option for
      // the same slice overwrites an earlier one.
      colors[3 * slice - 4 + i] = static_cast<uint8_t>(value(i)->value & 0xff);
    }
  }
}

void check_security_mode(thread_struct* ctx) {
  // An empty mode matches none of the three names and raises the error too.
  const sstring& mode = ctx->config->security_mode;
  if (mode == "browse_and_modify" || mode == "browse_and_modify_limited" || mode == "browse_only") return;
  set_literal_language_variable(ctx, "PARAM1", mode);
  RAISE_ERROR(ctx, "{ERROR_SECURITY_MODE}");
}

void canonicalize_configuration_mode(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // A copy, because the loop assigns configuration_mode while the error text below still needs the
  // value that was given.
  sstring mode = config->configuration_mode;
  for (const mode_alias& alias : configuration_mode_aliases) {
    if (mode == alias.alias) {
      config->configuration_mode = alias.action;
      // Carries the change into the option table: for "ud" the text is "cm update_database".
      // Changing only the record would let a later copy from the options bring the alias back.
      execute_config_text(ctx, sstring("cm ") + alias.action, "updating configuration_mode", source_internal);
      CHECK_ERROR(ctx);
      // Set again because executing the text works on the same configuration; the record ends up
      // with the action's name in any case.
      config->configuration_mode = alias.action;
      return;
    }
  }
  for (const char* action : configuration_mode_actions) {
    if (mode == action) return;
  }
  set_literal_language_variable(ctx, "PARAM1", mode);
  RAISE_ERROR(ctx, "{ERROR_CONFIG_MODE}");
}

// ---- log date and report filter set-up

void resolve_log_date_format(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // Comes first because the steps below read the record's members, which must match the current
  // options.
  refresh_flat_copy(ctx);
  CHECK_ERROR(ctx);
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  globals_struct* run = ctx->run_state;
  if (config->default_log_date_year == "thisyear") {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900, so 125 gives "2025". Any other option text is taken over as it
    // stands, without a check that it is a number.
    run->default_log_year = std::to_string(local.tm_year + 1900);
  } else {
    run->default_log_year = config->default_log_date_year;
  }

  int32_t date_code = log_date_format_code_of(config->log_date_format);
  if (date_code == 0) {
    set_literal_language_variable(ctx, "PARAM1", config->log_date_format);
    RAISE_ERROR(ctx, "{ERROR_LOG_DATE_FORMAT}");
    return;
  }
  int32_t time_code = log_time_format_code_of(config->log_time_format);
  if (time_code == 0) {
    set_literal_language_variable(ctx, "PARAM1", config->log_time_format);
    RAISE_ERROR(ctx, "{ERROR_LOG_TIME_FORMAT}");
    return;
  }
  // Both codes are stored only after both lookups succeeded, so an unknown time format does not
  // leave a new date code beside an old time code.
  config->log_date_format_code = date_code;
  config->log_time_format_code = time_code;

  // Gives each log field a default text only where the language has none, so existing texts win. A
  // field "c_ip" without texts gets the name "c_ip" and the description "{CAPITALIZE:c_ip}", a
  // template and not a finished text.
  for (int32_t i = 0; i < log_field_count(ctx); ++i) {
    sstring name = log_field_at(ctx, i)->name;
    bool defined = language_variable_defined(ctx, "FIELD_NAME_" + name);
    CHECK_ERROR(ctx);
    if (!defined) set_language_variable(ctx, "FIELD_NAME_" + name, name);
    defined = language_variable_defined(ctx, "FIELD_DESCRIPTION_" + name);
    CHECK_ERROR(ctx);
    if (!defined) set_language_variable(ctx, "FIELD_DESCRIPTION_" + name, "{CAPITALIZE:" + name + "}");
    CHECK_ERROR(ctx);
  }

  uint32_t before = reject_date_seconds(ctx, config->reject_entries_before);
  CHECK_ERROR(ctx);
  // Stored only after the conversion succeeded; a bad date leaves the earlier bound in place.
  config->reject_before_time = before;
  // Dates are good to 2106, so the old default upper bound is no bound.
  if (config->reject_entries_after.empty() || config->reject_entries_after == default_reject_after_text) {
    // The largest 32-bit value, which no uint32_t time can exceed.
    config->reject_after_time = 0xFFFFFFFFu;
  } else {
    uint32_t after = reject_date_seconds(ctx, config->reject_entries_after);
    CHECK_ERROR(ctx);
    config->reject_after_time = after;
  }
}

void set_up_database_options(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  // A run that uses another run's database description returns here without an error and leaves
  // the description alone.
  if (!run->database || run->database->owner != run) return;
  set_up_xref_groups(ctx);
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  auto track = run->form_variables.find("cgionly_track_individual_hosts");
  // Only the exact value "t" asks for tracking; a missing variable or any other value passes.
  if (track != run->form_variables.end() && track->second == "t") {
    find_special_database_fields(ctx);
    if (run->database_field_indices[2] != -1) {
      RAISE_ERROR(ctx, "Limits of the host database field are not available in this build");
      return;
    }
  }
}

void build_filter_page_descriptors(thread_struct* ctx) {
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  // Parsing filters may refer to database items, so they are prepared first unless the database is
  // open.
  if (!run->database->open) {
    initialize_database_items(ctx);
    CHECK_ERROR(ctx);
  }
  // The apparent root first: "nofilters" in filters reads it.
  struct descriptor_option {
    page_descriptor* config_struct::*descriptor;
    const sstring* text;
  };
  const descriptor_option options[] = {
      {&config_struct::apparent_statistics_root_page_descriptor, &config->apparent_statistics_root},
      {&config_struct::filters_page_descriptor, &config->filters}};
  for (const descriptor_option& option : options) {
    // Deletes the earlier descriptor and clears the pointer before the new one is made, so a
    // failure in between leaves null and not a freed object.
    delete (config->*option.descriptor);
    config->*option.descriptor = nullptr;
    auto* descriptor = new page_descriptor(ctx);
    // Handed to the record before the error check, so the record owns the descriptor even if its
    // construction or parsing reports an error, and the next call deletes it.
    config->*option.descriptor = descriptor;
    CHECK_ERROR(ctx);
    parse_page_descriptor(ctx, *descriptor, *option.text);
    CHECK_ERROR(ctx);
  }
  if (run->requested_item.empty()) return;
  for (int32_t field = 0; field < database_field_count(run); ++field) {
    const char* text = run->requested_item.c_str();
    // Tested first because get_or_add_item_number would add the text as a new item to fields that
    // do not hold it. An item found in two of five fields sets two limits.
    bool exists = item_exists(ctx, field, text);
    CHECK_ERROR(ctx);
    if (!exists) continue;
    uint32_t item = get_or_add_item_number(ctx, field, text);
    CHECK_ERROR(ctx);
    config->filters_page_descriptor->set_limit(field, std::make_unique<field_limit>(ctx, field, item));
    // Runs after each new limit, so the filters option already matches the descriptor if a later
    // field fails.
    apply_filters_option(ctx);
    CHECK_ERROR(ctx);
  }
}

// ---- derived log fields

void create_derived_log_fields(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  int32_t* special = run->log_field_indices;
  // Clears the roles of an earlier call; the tests for -1 below would otherwise take an old index
  // for a field found now.
  run->reset_log_field_indices();
  run->date_time_derived = false;

  // Visitor id and size are added before the scan, so the loop meets them like fields that come
  // from the log.
  derive_log_field(ctx, "visitor id", "visitorid", "", false, false, -1);
  if (ctx->config->count_bandwidth && !has_size_log_field(ctx)) {
    int32_t size = find_or_add_log_field(ctx, "size");
    log_field_info* field = log_field_at(ctx, size);
    field->set(field->name, "size", 99999, 0, "", false, false, false, false);
    field->derived_from = -1;
    field->derived_from2 = -1;
  }

  sstring referrer_name = field_name_text(ctx, "referrer");
  // The count is read again on each round, so fields appended by the derivations inside the loop
  // are visited as well.
  for (int32_t i = 0; i < log_field_count(ctx); ++i) {
    log_field_info* field = log_field_at(ctx, i);
    int32_t code = field->type_code(ctx);
    CHECK_ERROR(ctx);
    switch (code) {
      // Where several fields have the same type, the last one takes the role: page fields at 1 and
      // 4 leave 4.
      case 1: special[special_page] = i; break;
      case 2:
        special[special_referrer] = i;
        // A field of this type under another name than the referrer's is remembered as a possible
        // page; it is used after the loop if no page field turns up.
        if (field->name != referrer_name) special[special_alternative_page] = i;
        special[special_search_phrase] = derive_flat_field(ctx, "search phrase", i);
        special[special_search_engine] = derive_flat_field(ctx, "search engine", i);
        special[special_referrer_description] = derive_flat_field(ctx, "referrer description", i);
        break;
      case 3: special[special_date_time] = i; break;
      case 4: special[special_date] = i; break;
      case 5: special[special_time] = i; break;
      case 6:
        special[special_host] = i;
        special[special_host2] = i;
        special[special_domain_description] = derive_flat_field(ctx, "domain description", i);
        special[special_country] = derive_flat_field(ctx, "country", i);
        special[special_region] = derive_flat_field(ctx, "region", i);
        special[special_city] = derive_flat_field(ctx, "city", i);
        special[special_location] = derive_log_field(ctx, "location", "hierarchical", "/", true, false, i);
        break;
      case 7: special[special_visitor_id] = i; break;
      case 8: special[special_response] = i; break;
      case 9:
        special[special_agent] = i;
        special[special_web_browser] = derive_log_field(ctx, "web browser", "hierarchical", "/.", true, false, i);
        special[special_operating_system] = derive_flat_field(ctx, "operating system", i);
        special[special_spider] = derive_flat_field(ctx, "spider", i);
        break;
      case 10:
        special[special_size] = i;
        special[special_size_range] = derive_flat_field(ctx, "size range", i);
        break;
      default: break;
    }
    // The lookups above may have grown the list; the field is looked up again.
    field = log_field_at(ctx, i);
    // The query field is recognised by name, in addition to any role its type gave it; both names
    // are literal and are not translated.
    if (field->name == "cs-uri-query" || field->name == "URL query") special[special_query] = i;
  }
  if (special[special_page] == -1 && special[special_alternative_page] != -1) {
    special[special_page] = special[special_alternative_page];
  }
  int32_t page = special[special_page];
  // Derived only now because the loop may replace the page index and the fallback above may supply
  // it; inside the loop the fields could be tied to the wrong source.
  if (page != -1) {
    special[special_file_type] = derive_flat_field(ctx, "file type", page);
    special[special_screen_dimensions] = derive_flat_field(ctx, "screen dimensions", page);
    special[special_screen_depth] = derive_flat_field(ctx, "screen depth", page);
    special[special_worm] = derive_flat_field(ctx, "worm", page);
  }
  // -2 is neither a field index nor the -1 of a field without a source, so code that follows
  // derived_from must not use it as an index.
  special[special_log_filename] = derive_flat_field(ctx, "log filename", -2);

  int32_t date_time = special[special_date_time];
  if (date_time == -1) {
    date_time = find_or_add_log_field(ctx, field_name_text(ctx, "date/time").c_str());
    log_field_info* field = log_field_at(ctx, date_time);
    // A field found under this name that already has the type keeps its settings and sources.
    if (!(field->type == "date/time")) {
      field->set(field->name, "date/time", 0, 0, "", false, false, false, false);
      int32_t date = special[special_date];
      int32_t time = special[special_time];
      // With neither a date nor a time field the date/time comes from the
      // global date; it names itself as its source so that it is never saved.
      field->derived_from = date != -1 ? date : time != -1 ? time : date_time;
      // Set only when both parts exist: date 2 and time 3 give sources 2 and 3, while time 3 alone
      // gives 3 and -1.
      field->derived_from2 = date != -1 && time != -1 ? time : -1;
    }
    special[special_date_time] = date_time;
  }
  // Also true for a field that names itself as its source, since its index is not -1.
  run->date_time_derived = log_field_at(ctx, date_time)->derived_from != -1;
  // These four need the final date/time index, so they come last. The week and the day of the year
  // are integers; the other two are flat texts.
  special[special_hour_of_day] = derive_log_field(ctx, "hour of day", "flat", "", false, true, date_time);
  special[special_day_of_week] = derive_log_field(ctx, "day of week", "flat", "", false, true, date_time);
  special[special_week_of_year] = derive_log_field(ctx, "week of year", "integer", "", false, true, date_time);
  special[special_day_of_year] = derive_log_field(ctx, "day of year", "integer", "", false, true, date_time);
}

