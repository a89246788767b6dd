/*
 * Moves option values out of the option table into typed members of the context's config_struct,
 * then derives paths, URLs and switches from them. Static rows pair an option name with a pointer
 * to a member, and the type of that pointer selects the getter that reads the option.
 * copy_options_to_config_struct walks the rows in four steps, with the database options and the
 * verbose flags handled in between. derive_server_paths and apply_multithreading_setting work on
 * members that this copy fills, so they belong after it. Errors are left standing in the context,
 * and each stage stops at the first one.
 */
#include "config/post_config_copy.h"

#include "core/pi_lock_file.h"

#include <string>
#include <variant>

#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"


namespace {

using cs = config_struct;
// Wraps an int32_t member pointer in a type of its own. Without the wrapper a permissions row
// would look the same as a plain integer row, and copy_entry would read it with get_option_int
// instead of get_option_permissions.
struct permissions_member {
  int32_t cs::*member;
};
// Marks a double member whose option is a byte size, so that copy_entry reads it with
// get_option_byte_size. The variant has no bare double alternative, so a double member has to be
// wrapped to be listed at all.
struct size_member {
  double cs::*member;
};
using flat_member = std::variant<sstring cs::*, bool cs::*, int32_t cs::*, permissions_member, size_member,
                                 uint8_t (cs::*)[3], double (cs::*)[3]>;

// One row of the flat copy. The getter follows from the declared type of the member, so changing
// that type in config_struct also changes how the option is read. A type that matches no
// alternative of flat_member does not compile.
struct flat_copy_entry {
  // Name under which the getters look the option up; the rows use string literals, so the pointer
  // stays valid for the whole run.
  const char* option;
  // Which value of the option to read. Most rows use 0; print_subitems has two rows, with value 0
  // going to print_subitems and value 1 to print_subitems_text. Rows for three-element arrays do
  // not use it, because copy_entry counts through 0 to 2 itself.
  int32_t index;
  flat_member member;
};

// Step 1: server, security, network, mail, password, permission, process and
// threading options, directories and names, page output, interview, the
// profile file options, print_subitems, filters and their neighbours.
const flat_copy_entry step_one[] = {
    {"max_resident_configurations", 0, &cs::max_resident_configurations},
    {"maximum_number_of_threads", 0, &cs::maximum_number_of_threads},
    {"automatically_update_when_older_than", 0, &cs::automatically_update_when_older_than},
    {"safe_updates", 0, &cs::safe_updates},
    {"ip_numbers_cache_file", 0, &cs::ip_numbers_cache_file},
    {"smtp_server_hostname", 0, &cs::smtp_server_hostname},
    {"return_address", 0, &cs::return_address},
    {"actions_email_address", 0, &cs::actions_email_address},
    {"view_email_address", 0, &cs::view_email_address},
    {"view_to_send_by_email", 0, &cs::view_to_send_by_email},
    {"view_email_subject", 0, &cs::view_email_subject},
    {"running_statistics_url", 0, &cs::running_statistics_url},
    {"logout_url", 0, &cs::logout_url},
    {"server_side_include_mode", 0, &cs::server_side_include_mode},
    {"log_to_write_pathname", 0, &cs::log_to_write_pathname},
    {"write_log_entry_for_page", 0, &cs::write_log_entry_for_page},
    {"generate_image", 0, &cs::generate_image},
    {"config_name", 0, &cs::config_name},
    {"look_up_ip_numbers", 0, &cs::look_up_ip_numbers},
    {"dns_server", 0, &cs::dns_server},
    {"secondary_dns_server", 0, &cs::secondary_dns_server},
    {"use_tcp_for_dns", 0, &cs::use_tcp_for_dns},
    {"use_passive_mode_for_ftp_transfers", 0, &cs::use_passive_mode_for_ftp_transfers},
    {"maximum_simultaneous_dns_lookups", 0, &cs::maximum_simultaneous_dns_lookups},
    {"look_up_ip_numbers_before_filtering", 0, &cs::look_up_ip_numbers_before_filtering},
    {"dns_timeout", 0, &cs::dns_timeout},
    {"log_entry_pool_size", 0, &cs::log_entry_pool_size},
    {"never_look_up_ip_numbers", 0, &cs::never_look_up_ip_numbers},
    {"only_look_up_log_ip_numbers", 0, &cs::only_look_up_log_ip_numbers},
    {"temporary_files_lifespan", 0, &cs::temporary_files_lifespan},
    {"web_server", 0, &cs::web_server},
    {"web_server_port", 0, &cs::web_server_port},
    {"trusted_hosts", 0, &cs::trusted_hosts},
    {"authentication_command_line", 0, &cs::authentication_command_line},
    {"cgi_directory", 0, &cs::cgi_directory},
    {"show_full_operating_system_details_in_errors", 0, &cs::show_full_operating_system_details_in_errors},
    {"show_logo_in_administrative_header", 0, &cs::show_logo_in_administrative_header},
    {"administrative_bar_color", 0, &cs::administrative_bar_color},
    {"share_bar_box_images", 0, &cs::share_bar_box_images},
    {"entry_name", 0, &cs::entry_name},
    {"visitor_name", 0, &cs::visitor_name},
    {"omit_database_fields", 0, &cs::omit_database_fields},
    {"language_module_pathname", 0, &cs::language_module_pathname},
    {"support_email_address", 0, &cs::support_email_address},
    {"expanded_edit_limits_items", 0, &cs::expanded_edit_limits_items},
    {"expanded_session_paths", 0, &cs::expanded_session_paths},
    {"master_process_id", 0, &cs::master_process_id},
    {"generate_html_to_directory", 0, &cs::generate_html_to_directory},
    {"generate_html_click_depth", 0, &cs::generate_html_click_depth},
    {"page_hits_link_cutoff", 0, &cs::page_hits_link_cutoff},
    {"export_pathname", 0, &cs::export_pathname},
    {"require_password", 0, &cs::require_password},
    {"config_view_statistics_password", 0, &cs::config_view_statistics_password},
    {"command_line_password", 0, &cs::command_line_password},
    {"allow_viewers_to_rebuild", 0, &cs::allow_viewers_to_rebuild},
    {"show_only_remote_user_configurations", 0, &cs::show_only_remote_user_configurations},
    {"administrative_remote_user", 0, &cs::administrative_remote_user},
    {"database_directory", 0, &cs::database_directory},
    {"maximum_visitor_memory_usage", 0, size_member{&cs::maximum_visitor_memory_usage}},
    {"default_permissions", 0, permissions_member{&cs::default_permissions}},
    {"database_file_permissions", 0, permissions_member{&cs::database_file_permissions}},
    {"database_directory_permissions", 0, permissions_member{&cs::database_directory_permissions}},
    {"configuration_file_permissions", 0, permissions_member{&cs::configuration_file_permissions}},
    {"configuration_directory_permissions", 0, permissions_member{&cs::configuration_directory_permissions}},
    {"temporary_config_file_permissions", 0, permissions_member{&cs::temporary_config_file_permissions}},
    {"default_configuration_file_permissions", 0, permissions_member{&cs::default_configuration_file_permissions}},
    {"password_file_permissions", 0, permissions_member{&cs::password_file_permissions}},
    {"image_file_permissions", 0, permissions_member{&cs::image_file_permissions}},
    {"image_directory_permissions", 0, permissions_member{&cs::image_directory_permissions}},
    {"server_directory_permissions", 0, permissions_member{&cs::server_directory_permissions}},
    {"log_analysis_info_directory_permissions", 0, permissions_member{&cs::log_analysis_info_directory_permissions}},
    {"max_cpu_usage_percent", 0, &cs::max_cpu_usage_percent},
    {"use_multithreading", 0, &cs::use_multithreading},
    {"multithread_log_reading", 0, &cs::multithread_log_reading},
    {"log_parsing_threads", 0, &cs::log_parsing_threads},
    {"log_filtering_threads", 0, &cs::log_filtering_threads},
    {"database_feeding_threads", 0, &cs::database_feeding_threads},
    {"database_consolidating_threads", 0, &cs::database_consolidating_threads},
    {"hash_table_starting_size", 0, &cs::hash_table_starting_size},
    {"hash_table_surplus_factor", 0, &cs::hash_table_surplus_factor},
    {"hash_table_expansion_factor", 0, &cs::hash_table_expansion_factor},
    {"log_block_size", 0, &cs::log_block_size},
    {"server_root", 0, &cs::server_root},
    {"server_hostname", 0, &cs::server_hostname},
    {"log_analysis_info_directory", 0, &cs::log_analysis_info_directory},
    {"statistics_server_directory", 0, &cs::statistics_server_directory},
    {"statistics_server_url", 0, &cs::statistics_server_url},
    {"security_mode", 0, &cs::security_mode},
    {"configuration_mode", 0, &cs::configuration_mode},
    {"write_accepted_entries_to_log", 0, &cs::write_accepted_entries_to_log},
    {"number_thousands_divider", 0, &cs::number_thousands_divider},
    {"log_date_format", 0, &cs::log_date_format},
    {"log_time_format", 0, &cs::log_time_format},
    {"interview_page", 0, &cs::interview_page},
    {"interview", 0, &cs::interview},
    {"read_from_config_file", 0, &cs::read_from_config_file},
    {"write_to_config_file", 0, &cs::write_to_config_file},
    {"help_on", 0, &cs::help_on},
    {"show_configuration_status", 0, &cs::show_configuration_status},
    {"print_subitems", 0, &cs::print_subitems},
    {"print_subitems", 1, &cs::print_subitems_text},
    {"filters", 0, &cs::filters},
    {"session_information_filters", 0, &cs::session_information_filters},
    {"extra_session_columns", 0, &cs::extra_session_columns},
    {"page_paths_page", 0, &cs::page_paths_page},
    {"get_hits", 0, &cs::get_hits},
    {"generate_bookmark", 0, &cs::generate_bookmark},
    {"hide_in_user_menu", 0, &cs::hide_in_user_menu},
    {"show_docs_links_in_stats", 0, &cs::show_docs_links_in_stats},
};

// Step 2: counting, visitor tracking and update options, the report page
// state, page headers and footers, expiry and the information banner.
const flat_copy_entry step_two[] = {
    {"count_hits", 0, &cs::count_hits},
    {"count_page_views", 0, &cs::count_page_views},
    {"count_bandwidth", 0, &cs::count_bandwidth},
    {"count_visitors", 0, &cs::count_visitors},
    {"track_session_information", 0, &cs::track_session_information},
    {"tally_hits_on_directories_only", 0, &cs::tally_hits_on_directories_only},
    {"omit_ip_numbers_from_host_hierarchy", 0, &cs::omit_ip_numbers_from_host_hierarchy},
    {"session_timeout", 0, &cs::session_timeout},
    {"max_session_duration", 0, &cs::max_session_duration},
    {"remove_reloads_from_sessions", 0, &cs::remove_reloads_from_sessions},
    {"session_logout_regexp", 0, &cs::session_logout_regexp},
    {"database_freshness", 0, &cs::database_freshness},
    {"prompt_before_erasing_database", 0, &cs::prompt_before_erasing_database},
    {"force_database_reload", 0, &cs::force_database_reload},
    {"allow_empty_log_source", 0, &cs::allow_empty_log_source},
    {"apparent_statistics_root", 0, &cs::apparent_statistics_root},
    {"place_view_menu_at_top", 0, &cs::place_view_menu_at_top},
    {"active_category", 0, &cs::active_category},
    {"active_statistics_view", 0, &cs::active_statistics_view},
    {"optimize", 0, &cs::optimize},
    {"optimize_items", 0, &cs::optimize_items},
    {"page_header", 0, &cs::page_header},
    {"page_footer", 0, &cs::page_footer},
    {"page_header_file", 0, &cs::page_header_file},
    {"page_footer_file", 0, &cs::page_footer_file},
    {"page_frame_command", 0, &cs::page_frame_command},
    {"sub_view_header", 0, &cs::sub_view_header},
    {"sub_view_footer", 0, &cs::sub_view_footer},
    {"preprocess_headers_and_footers", 0, &cs::preprocess_headers_and_footers},
    {"expire_database_data", 0, &cs::expire_database_data},
    {"process_previously_seen_data", 0, &cs::process_previously_seen_data},
    {"internal_scratch_option", 0, &cs::internal_scratch_option},
    {"show_statistics_credit_in_information_banner", 0, &cs::show_statistics_credit_in_information_banner},
    {"show_full_instructions", 0, &cs::show_full_instructions},
    {"show_hide_menus_affect_all_views", 0, &cs::show_hide_menus_affect_all_views},
    {"ignore_last_points_for_equation", 0, &cs::ignore_last_points_for_equation},
    {"pie_chart_slice_minimum_degrees", 0, &cs::pie_chart_slice_minimum_degrees},
    {"date_offset", 0, &cs::date_offset},
    {"use_regular_expressions_for_log_source", 0, &cs::use_regular_expressions_for_log_source},
    {"process_log_source_subdirectories", 0, &cs::process_log_source_subdirectories},
};

// Step 3, in this order; verbose becomes the console categories at its end.
const flat_copy_entry step_three[] = {
    {"generate_path_reference_icons", 0, &cs::generate_path_reference_icons},
    {"use_3d_graphs", 0, &cs::use_3d_graphs},
    {"compact_tables", 0, &cs::compact_tables},
    {"max_pie_chart_slices", 0, &cs::max_pie_chart_slices},
    {"light_direction_vector", 0, &cs::light_direction_vector},
    {"use_progress_bar", 0, &cs::use_progress_bar},
    {"show_advanced_progress_info", 0, &cs::show_advanced_progress_info},
    {"progress_page_interval", 0, &cs::progress_page_interval},
    {"all_output_to_master_config", 0, &cs::all_output_to_master_config},
    {"log_field_separator", 0, &cs::log_field_separator},
    {"european_dates", 0, &cs::european_dates},
    {"treat_brackets_as_quotes", 0, &cs::treat_brackets_as_quotes},
    {"allow_spaces_in_listed_field_values", 0, &cs::allow_spaces_in_listed_field_values},
    {"ignore_quotes", 0, &cs::ignore_quotes},
    {"allow_newlines_inside_quotes", 0, &cs::allow_newlines_inside_quotes},
    {"ignore_newlines_after_log_line_regexp", 0, &cs::ignore_newlines_after_log_line_regexp},
    {"common_log_format", 0, &cs::common_log_format},
    {"ignore_format_lines", 0, &cs::ignore_format_lines},
    {"parse_only_with_filters", 0, &cs::parse_only_with_filters},
    {"collected_entry_lifespan", 0, &cs::collected_entry_lifespan},
    {"log_file_format", 0, &cs::log_file_format},
    {"log_data_type", 0, &cs::log_data_type},
    {"detail_level", 0, &cs::detail_level},
    {"log_file_format_regular_expression", 0, &cs::log_file_format_regular_expression},
    {"global_date_regular_expression", 0, &cs::global_date_regular_expression},
    {"default_log_date_year", 0, &cs::default_log_date_year},
    {"look_up_location_with_geoip", 0, &cs::look_up_location_with_geoip},
    {"global_date_filename_regular_expression", 0, &cs::global_date_filename_regular_expression},
    {"log_format_autodetect_regular_expression", 0, &cs::log_format_autodetect_regular_expression},
    {"log_format_autodetect_lines", 0, &cs::log_format_autodetect_lines},
    {"log_format_syslog_tag_regular_expression", 0, &cs::log_format_syslog_tag_regular_expression},
    {"log_format_syslog_neighbours_regular_expression", 0, &cs::log_format_syslog_neighbours_regular_expression},
    {"log_format_description_string", 0, &cs::log_format_description_string},
    {"apache_log_format_description_string", 0, &cs::apache_log_format_description_string},
};

// Step 4: graph, table and report colour options.
const flat_copy_entry step_four[] = {
    {"date_line_graph_height", 0, &cs::date_line_graph_height},
    {"date_bar_graph_height", 0, &cs::date_bar_graph_height},
    {"date_line_graph_width", 0, &cs::date_line_graph_width},
    {"date_line_graph_equation_line_color", 0, &cs::date_line_graph_equation_line_color},
    {"date_line_graph_background_color", 0, &cs::date_line_graph_background_color},
    {"date_line_graph_outline_color", 0, &cs::date_line_graph_outline_color},
    {"date_line_graph_text_color", 0, &cs::date_line_graph_text_color},
    {"skip_log_entries", 0, &cs::skip_log_entries},
    {"skip_processed_filenames_on_update", 0, &cs::skip_processed_filenames_on_update},
    {"skip_most_recent_file", 0, &cs::skip_most_recent_file},
    {"reject_entries_before", 0, &cs::reject_entries_before},
    {"reject_entries_after", 0, &cs::reject_entries_after},
    {"skip_first_log_entries", 0, &cs::skip_first_log_entries},
    {"filter_before_skipping", 0, &cs::filter_before_skipping},
    {"use_tables_for_legend_squares", 0, &cs::use_tables_for_legend_squares},
    {"use_tables_for_table_bars", 0, &cs::use_tables_for_table_bars},
    {"make_graph_bars_clickable", 0, &cs::make_graph_bars_clickable},
    {"stretch_bar_unit", 0, &cs::stretch_bar_unit},
    {"pie_chart_height", 0, &cs::pie_chart_height},
    {"pie_chart_width", 0, &cs::pie_chart_width},
    {"pie_chart_depth", 0, &cs::pie_chart_depth},
    {"calendar_month_columns", 0, &cs::calendar_month_columns},
    {"first_day_of_week", 0, &cs::first_day_of_week},
    {"max_table_bar_length", 0, &cs::max_table_bar_length},
    {"table_bar_height", 0, &cs::table_bar_height},
    {"max_table_item_length", 0, &cs::max_table_item_length},
    {"max_table_item_rows", 0, &cs::max_table_item_rows},
    {"max_filter_menu_length", 0, &cs::max_filter_menu_length},
    {"sample_time_units", 0, &cs::sample_time_units},
    {"expand_paths_greater_than", 0, &cs::expand_paths_greater_than},
    {"bar_unit_image", 0, &cs::bar_unit_image},
    {"left_bar_cap_image", 0, &cs::left_bar_cap_image},
    {"right_bar_cap_image", 0, &cs::right_bar_cap_image},
    {"hidden_views_url", 0, &cs::hidden_views_url},
    {"statistics_page_background_color", 0, &cs::statistics_page_background_color},
    {"view_sidebar_background_color", 0, &cs::view_sidebar_background_color},
    {"bar_top_color", 0, &cs::bar_top_color},
    {"bar_middle_color", 0, &cs::bar_middle_color},
    {"bar_bottom_color", 0, &cs::bar_bottom_color},
    {"html_table_bar_color", 0, &cs::html_table_bar_color},
    {"page_views_table_bar_color", 0, &cs::page_views_table_bar_color},
    {"bandwidth_table_bar_color", 0, &cs::bandwidth_table_bar_color},
    {"visitors_table_bar_color", 0, &cs::visitors_table_bar_color},
    {"sessions_information_color", 0, &cs::sessions_information_color},
};

// Reads one option and stores it in its member. For single values the result goes into a local
// first and is assigned only when no error stands, so a failed read leaves the member as it was.
// The error stays in the context for copy_entries to find. An error already standing on entry
// would also block the store, so call this with a clean error state.
void copy_entry(thread_struct* ctx, const flat_copy_entry& entry) {
  config_struct* config = ctx->config;
  const char* name = entry.option;
  int32_t index = entry.index;
  // The visitor is compiled once for each alternative of flat_member, and the alternative held by
  // the row picks the instance at run time.
  std::visit(
      [&](auto member) {
        using member_type = decltype(member);
        // The tests must be "if constexpr": the branches assign different types through the member
        // pointer, and a branch that does not fit the current alternative would otherwise fail to
        // compile.
        if constexpr (std::is_same_v<member_type, sstring cs::*>) {
          sstring value = get_option_string(ctx, name, index);
          if (!has_error(ctx)) config->*member = value;
        } else if constexpr (std::is_same_v<member_type, bool cs::*>) {
          bool value = get_option_bool(ctx, name, index);
          if (!has_error(ctx)) config->*member = value;
        } else if constexpr (std::is_same_v<member_type, int32_t cs::*>) {
          int32_t value = get_option_int(ctx, name, index);
          if (!has_error(ctx)) config->*member = value;
        } else if constexpr (std::is_same_v<member_type, permissions_member>) {
          // Goes through the permissions getter although the target is an int32_t like any other;
          // the wrapper type is what leads here.
          int32_t value = get_option_permissions(ctx, name, index);
          if (!has_error(ctx)) config->*(member.member) = value;
        } else if constexpr (std::is_same_v<member_type, size_member>) {
          double value = get_option_byte_size(ctx, name, index);
          if (!has_error(ctx)) config->*(member.member) = value;
        } else if constexpr (std::is_same_v<member_type, uint8_t (cs::*)[3]>) {
          // Reads values 0, 1 and 2 of the option into the three bytes. The loop ends at the first
          // error, and elements stored before it keep their new values, so a failure can leave the
          // array partly updated.
          for (int32_t i = 0; i < 3 && !has_error(ctx); ++i) {
            int32_t component = get_option_int(ctx, name, i);
            // Only the low eight bits are kept, so a component outside 0 to 255 wraps instead of
            // raising an error: 300 is stored as 44 and -1 as 255.
            if (!has_error(ctx)) (config->*member)[i] = static_cast<uint8_t>(component & 0xff);
          }
        } else {
          // The last alternative, three doubles. The components are read as integers and then
          // converted, without the masking used for the byte arrays, so negative and large values
          // are kept.
          for (int32_t i = 0; i < 3 && !has_error(ctx); ++i) {
            int32_t component = get_option_int(ctx, name, i);
            if (!has_error(ctx)) (config->*member)[i] = static_cast<double>(component);
          }
        }
      },
      entry.member);
}

// The array is taken by reference so that its length is deduced, and a row added to a step is
// picked up without a count to maintain. The first failing row ends the walk: rows before it are
// already copied, rows after it keep their old members.
template <size_t n>
void copy_entries(thread_struct* ctx, const flat_copy_entry (&entries)[n]) {
  for (const flat_copy_entry& entry : entries) {
    copy_entry(ctx, entry);
    CHECK_ERROR(ctx);
  }
}

// The options that go elsewhere than the record.
void copy_database_options(thread_struct* ctx) {
  // This option goes to the process-wide lock_databases and not to the record, so the last copy
  // made by any context decides it. It is stored at once, and a failure in a later option does not
  // undo it.
  bool locking = get_option_bool(ctx, "lock_databases_when_in_use", 0);
  CHECK_ERROR(ctx);
  lock_databases.store(locking);
  // May be null, which is tested only after all the options are read.
  database_info* database = ctx->run_state->database.get();
  // The six database values are collected in locals before any is stored. An error in one of them
  // therefore leaves the database_info wholly unchanged, with no mix of old and new sizes.
  int32_t read_cache_size = get_option_int(ctx, "database_read_cache_size", 0);
  CHECK_ERROR(ctx);
  int32_t access_chunk_size = get_option_int(ctx, "database_access_chunk_size", 0);
  CHECK_ERROR(ctx);
  int32_t segments = get_option_int(ctx, "num_database_segments", 0);
  CHECK_ERROR(ctx);
  double write_buffer_size = get_option_byte_size(ctx, "database_write_buffer_size", 0);
  CHECK_ERROR(ctx);
  double session_memory = get_option_byte_size(ctx, "maximum_session_memory_usage", 0);
  CHECK_ERROR(ctx);
  double disk_write_buffer_size = get_option_byte_size(ctx, "database_disk_write_buffer_size", 0);
  CHECK_ERROR(ctx);
  // Without a database there is nowhere to store the sizes, and that is not an error. The reads
  // above have still taken place, so a bad value is reported either way.
  if (!database) return;
  database->database_read_cache_size = read_cache_size;
  database->database_access_chunk_size = access_chunk_size;
  database->num_database_segments = segments;
  database->database_write_buffer_size = write_buffer_size;
  database->maximum_session_memory_usage = session_memory;
  database->database_disk_write_buffer_size = disk_write_buffer_size;
}

}  // namespace

// Builds the flags by OR-ing one bit for each letter, after a leading digit has been replaced by
// its preset. For example "2" becomes "egbp", which gives 0x4 | 0x800 | 0x2 | 0x10 = 0x816. An
// empty text gives 0 without an error, so a caller has to check the error state to tell that from
// a failure.
uint32_t parse_verbose_letters(thread_struct* ctx, const sstring& text) {
  // Indexed by the digit, so the order of the entries is their meaning. The range test below has
  // to match the number of entries.
  static const char* const presets[] = {"e",           "egb",         "egbp",           "egbpd",
                                        "egbfpdst",    "egbwpidslnt", "egbwfpidslamnt", "egbwfpidDslamnNt"};
  sstring letters = text;
  // Only the first character is tested, and a preset replaces the whole text. The digits 8 and 9
  // are outside the range, stay in the text and end as unknown letters.
  if (!text.empty() && text.char_at(0) >= '0' && text.char_at(0) <= '7') letters = presets[text.char_at(0) - '0'];
  uint32_t flags = 0;
  // Order and repetition do not matter, since setting a bit twice changes nothing: "be" and "ebb"
  // both give 0x6.
  for (int32_t i = 0; i < letters.length(); ++i) {
    char c = letters.char_at(i);
    uint32_t bit = 0;
    switch (c) {
      case 'w': bit = 0x1; break;
      case 'b': bit = 0x2; break;
      case 'e': bit = 0x4; break;
      case 'f': bit = 0x8; break;
      case 'p': bit = 0x10; break;
      case 'i': bit = 0x20; break;
      // Letters are case-sensitive: 'd' and 'D' set different bits, as do 'n' and 'N'.
      case 'd': bit = 0x40; break;
      case 'D': bit = 0x80; break;
      case 's': bit = 0x100; break;
      case 'l': bit = 0x200; break;
      case 'a': bit = 0x400; break;
      case 'g': bit = 0x800; break;
      case 'm': bit = 0x1000; break;
      case 'n': bit = 0x2000; break;
      case 'N': bit = 0x4000; break;
      // The value jumps from 0x4000 to 0x10000; no letter sets 0x8000.
      case 't': bit = 0x10000; break;
      case 'o': bit = 0x20000; break;
      case 'h': bit = 0x40000; break;
      // One unknown letter discards the whole text: for "ex" the bit already set by 'e' is dropped
      // and 0 is returned. A letter added to the switch should be added to the list in this
      // message too.
      default:
        RAISE_ERROR(ctx, std::string("Unknown verbose option: ") + literal_template_text(sstring(std::string(1, c))).c_str() + " valid options are egbwfpidDslamnNto");
        return 0;
    }
    flags |= bit;
  }
  return flags;
}

// Runs the steps in a fixed order and gives up at the first error, so a failure leaves the members
// of the earlier steps new and those of the later steps old. It writes the option values as they
// are, and so replaces values that derive_server_paths computed, such as database_directory and
// server_root; the derivation has to be repeated after a fresh copy.
void copy_options_to_config_struct(thread_struct* ctx) {
  copy_entries(ctx, step_one);
  CHECK_ERROR(ctx);
  // Kept apart from the rows because its targets are lock_databases and the run's database_info,
  // which a config_struct member pointer cannot reach.
  copy_database_options(ctx);
  CHECK_ERROR(ctx);
  copy_entries(ctx, step_two);
  CHECK_ERROR(ctx);
  copy_entries(ctx, step_three);
  CHECK_ERROR(ctx);
  // Verbose is text in the option table but a set of bits in the record, so it cannot be a plain
  // row. It is parsed before the assignment, and an unknown letter leaves the previous categories
  // in force and step four not run.
  sstring verbose_text = get_option_string(ctx, "verbose", 0);
  CHECK_ERROR(ctx);
  uint32_t verbose = parse_verbose_letters(ctx, verbose_text);
  CHECK_ERROR(ctx);
  ctx->config->verbose = verbose;
  copy_entries(ctx, step_four);
  CHECK_ERROR(ctx);
  // Reached only when every step succeeded. The function does not clear the flag on entry, so a
  // value of true from an earlier copy survives a failed one unless the caller resets it.
  ctx->config->flat_copy_current = true;
}

// Needs the flat copy to have run, because it reads members such as cgi_directory, server_root,
// config_name and the permissions straight from the record. The order inside matters: the option
// values come first, then the fallbacks for empty ones, then the image locations built from the
// results, and last the folders on disk.
void derive_server_paths(thread_struct* ctx) {
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  // The folder and URL get their final "/" here, where they are set.
  config->statistics_server_directory = with_final_slash(get_option_string(ctx, "statistics_server_directory", 0));
  CHECK_ERROR(ctx);
  config->statistics_server_url = with_final_slash(get_option_string(ctx, "statistics_server_url", 0));
  CHECK_ERROR(ctx);
  config->log_analysis_info_directory = get_option_string(ctx, "log_analysis_info_directory", 0);
  CHECK_ERROR(ctx);

  // The option text stays in log_analysis_info_directory, and the normalized form goes to a
  // separate member. The server directory is split in the same way, with its path also given a
  // final "/".
  config->log_analysis_info_path = normalize_local_pathname(config->log_analysis_info_directory);
  config->statistics_server_path = with_final_slash(normalize_local_pathname(config->statistics_server_directory));
  // A configured URL replaces the URL path entirely. Without one, a path already in the record is
  // kept, and "/" is used only when there is none, so repeating the derivation does not lose an
  // earlier path.
  if (!config->statistics_server_url.empty()) {
    config->statistics_server_url_path = config->statistics_server_url;
  } else if (config->statistics_server_url_path.empty()) {
    config->statistics_server_url_path = "/";
  }
  sstring web_server_root = info_directory_file("WebServerRoot/");
  // Server-relative mode overrides whatever was configured or kept above, so it has to come after
  // those assignments.
  if (run->server_relative_paths) {
    config->statistics_server_url_path = "/";
    config->statistics_server_path = web_server_root;
  }
  // An empty server path falls back to the same folder as server-relative mode. This must be
  // settled before the comparison that sets own_root and before "picts/" is appended.
  if (config->statistics_server_path.empty()) config->statistics_server_path = web_server_root;
  if (config->cgi_directory.empty()) config->cgi_directory = "/cgi-bin/";
  // Gives each configuration a data folder of its own: a config_name of "sales" leads to
  // "Databases/sales/" under the information directory. Without a name no folder can be formed,
  // and the member stays empty.
  if (config->database_directory.empty() && !config->config_name.empty()) {
    config->database_directory = info_directory_file("Databases/" + config->config_name + "/");
  }
  // The run's database must exist here; unlike copy_database_options, this does not test for null.
  // database_path is emptied along with the change of directory, so that no path belonging to a
  // previous directory remains.
  run->database->database_directory = config->database_directory;
  run->database->database_path = sstring();
  // Removes a single final "/", so "/var/www/" becomes "/var/www" and a root of just "/" becomes
  // empty. The text "http:/" is exempt and keeps its slash.
  if (!config->server_root.empty() && !(config->server_root == "http:/") && config->server_root.has_suffix_char('/')) {
    config->server_root = config->server_root.substr(0, config->server_root.length() - 1);
  }
  // The locations may just have changed, so an earlier preparation of the image folders no longer
  // counts.
  run->image_directories_prepared = false;
  // A run that is not online creates no folders here and leaves the image directory and URL prefix
  // as they were.
  if (run->online) {
    // Plain concatenation that relies on both values ending in "/". A URL path of "/" gives the
    // prefix "/picts/".
    run->builtin_images_directory = config->statistics_server_path + "picts/";
    run->image_url_prefix = config->statistics_server_url_path + "picts/";
    // True when the server path is the WebServerRoot folder, by fallback or because it was
    // configured to the same text. Only then are the folder's permissions passed through
    // own_web_permissions; another folder gets the configured value unchanged.
    bool own_root = config->statistics_server_path == web_server_root;
    int32_t root_permissions = config->server_directory_permissions;
    // The server folder comes before the pictures folder because the second lies inside the first.
    // A failure here ends the function before the pictures folder is tried.
    make_directory(ctx, config->statistics_server_path, true,
                   own_root ? own_web_permissions(root_permissions, true) : root_permissions);
    CHECK_ERROR(ctx);
    // The pictures folder gets the adjusted permissions whether or not the server folder is the
    // run's own.
    int32_t pictures_permissions = own_web_permissions(config->image_directory_permissions, true);
    make_directory(ctx, run->builtin_images_directory, true, pictures_permissions);
    CHECK_ERROR(ctx);
  }
}

// Works in one direction only: a true setting leaves threads_enabled as it is, so a later
// configuration cannot switch threads back on. It reads the member and not the option, so the flat
// copy has to come first.
void apply_multithreading_setting(thread_struct* ctx) {
  if (!ctx->config->use_multithreading) threads_enabled = false;
}
