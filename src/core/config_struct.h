// The configuration record of one run or one web request: it owns the option
// table and the profile's lists of named objects, and holds flat copies of
// the option values in members named as the options, so that the rest of
// the program reads a member instead of looking an option up. The copy is
// refreshed by copy_options_to_config_struct (post_config_copy) after every
// layer of option text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/sstring.h"

class config_command;
struct view;
struct statistics_font_table;
struct page_descriptor;
struct log_field_info;
struct log_filter;
struct log_source_info;
struct seen_data_record;

struct config_struct {
  config_struct();
  ~config_struct();
  config_struct(const config_struct&) = delete;
  config_struct& operator=(const config_struct&) = delete;

  // Cleared by every change of an option value; set by a complete flat copy.
  bool flat_copy_current = false;
  // Set by a section reader that met the older numbered form of version 5.
  bool format_conversion_pending = false;
  sstring get_hits_text;

  int32_t max_resident_configurations = 0;
  int32_t maximum_number_of_threads = 0;
  int32_t automatically_update_when_older_than = 0;
  bool safe_updates = false;
  sstring ip_numbers_cache_file;
  sstring smtp_server_hostname;
  sstring return_address;
  sstring actions_email_address;
  sstring view_email_address;
  sstring view_to_send_by_email;
  sstring view_email_subject;
  sstring running_statistics_url;
  sstring logout_url;
  bool server_side_include_mode = false;
  sstring log_to_write_pathname;
  sstring write_log_entry_for_page;
  bool generate_image = false;
  sstring config_name;
  bool look_up_ip_numbers = false;
  sstring dns_server;
  sstring secondary_dns_server;
  bool use_tcp_for_dns = false;
  bool use_passive_mode_for_ftp_transfers = false;
  int32_t maximum_simultaneous_dns_lookups = 0;
  bool look_up_ip_numbers_before_filtering = false;
  int32_t dns_timeout = 0;
  int32_t log_entry_pool_size = 0;
  bool never_look_up_ip_numbers = false;
  bool only_look_up_log_ip_numbers = false;
  bool use_3d_graphs = false;
  double light_direction_vector[3] = {0, 0, 0};
  int32_t temporary_files_lifespan = 0;
  std::vector<view*>* views = nullptr;                   // released with the run
  statistics_font_table* statistics_font_map = nullptr;  // released with the run
  bool web_server = false;
  int32_t web_server_port = 0;
  sstring trusted_hosts;
  sstring authentication_command_line;
  sstring cgi_directory;
  bool show_full_operating_system_details_in_errors = false;
  bool show_logo_in_administrative_header = false;
  uint8_t administrative_bar_color[3] = {0, 0, 0};
  sstring log_field_separator;
  bool european_dates = false;
  bool parse_only_with_filters = false;
  int32_t collected_entry_lifespan = 0;
  bool share_bar_box_images = false;
  sstring entry_name;
  sstring visitor_name;
  sstring omit_database_fields;
  sstring language_module_pathname;
  sstring support_email_address;
  sstring expire_database_data;
  bool process_previously_seen_data = false;
  sstring internal_scratch_option;
  sstring expanded_edit_limits_items;
  sstring expanded_session_paths;
  sstring master_process_id;
  sstring generate_html_to_directory;
  int32_t generate_html_click_depth = 0;
  int32_t page_hits_link_cutoff = 0;
  sstring export_pathname;
  bool require_password = false;
  sstring config_view_statistics_password;
  sstring command_line_password;
  bool allow_viewers_to_rebuild = false;
  sstring database_directory;
  double maximum_visitor_memory_usage = 0;
  int32_t default_permissions = 0666;
  int32_t database_file_permissions = 0666;
  int32_t database_directory_permissions = 01777;
  int32_t configuration_file_permissions = 0600;
  int32_t configuration_directory_permissions = 01777;
  int32_t temporary_config_file_permissions = 0777;
  int32_t default_configuration_file_permissions = 0600;
  int32_t password_file_permissions = 0666;
  int32_t image_file_permissions = 0666;
  int32_t image_directory_permissions = 0777;
  int32_t server_directory_permissions = 0777;
  int32_t log_analysis_info_directory_permissions = 01777;
  bool print_subitems = false;  // value 1 of print_subitems
  sstring print_subitems_text;  // value 2 of print_subitems
  sstring help_on;
  sstring show_configuration_status;
  page_descriptor* filters_page_descriptor = nullptr;  // built from filters
  sstring filters;
  sstring session_information_filters;
  sstring extra_session_columns;
  sstring page_paths_page;
  bool get_hits = false;
  sstring interview_page;
  sstring interview;
  bool count_hits = false;
  bool count_page_views = false;
  bool count_bandwidth = false;
  bool count_visitors = false;
  bool track_session_information = false;
  bool tally_hits_on_directories_only = false;
  bool omit_ip_numbers_from_host_hierarchy = false;
  int32_t session_timeout = 0;
  int32_t max_session_duration = 0;
  bool remove_reloads_from_sessions = false;
  sstring session_logout_regexp;
  int32_t database_freshness = 0;
  bool prompt_before_erasing_database = false;
  bool force_database_reload = false;
  bool allow_empty_log_source = false;
  sstring apparent_statistics_root;
  page_descriptor* apparent_statistics_root_page_descriptor = nullptr;  // built from apparent_statistics_root
  int32_t hash_table_starting_size = 0;
  int32_t hash_table_surplus_factor = 0;
  int32_t hash_table_expansion_factor = 0;
  int32_t log_block_size = 0;
  bool hide_in_user_menu = false;
  bool show_docs_links_in_stats = false;
  bool generate_bookmark = false;
  sstring reject_entries_before;
  sstring reject_entries_after;
  // The two reject dates as epoch seconds (resolve_log_date_format); the
  // built-in default of reject_entries_after means no upper bound.
  uint32_t reject_before_time = 0;
  uint32_t reject_after_time = 0xFFFFFFFFu;
  sstring read_from_config_file;
  sstring write_to_config_file;
  int32_t skip_log_entries = 0;
  int32_t skip_first_log_entries = 0;
  bool filter_before_skipping = false;
  bool skip_processed_filenames_on_update = false;
  bool skip_most_recent_file = false;
  // The console categories of the verbose letters (bits in thread_struct.h).
  // "egb" until the options are first copied, so that errors of start-up show.
  uint32_t verbose = 0x4 | 0x800 | 0x2;
  bool all_output_to_master_config = false;
  bool compact_tables = false;
  int32_t progress_page_interval = 0;
  bool use_progress_bar = false;
  bool show_advanced_progress_info = false;
  bool use_multithreading = false;
  int32_t max_cpu_usage_percent = 0;
  bool multithread_log_reading = false;
  int32_t log_parsing_threads = 0;
  int32_t log_filtering_threads = 0;
  int32_t database_feeding_threads = 0;
  int32_t database_consolidating_threads = 0;
  bool generate_path_reference_icons = false;
  bool show_full_instructions = false;
  bool show_hide_menus_affect_all_views = false;
  sstring page_header;
  sstring page_footer;
  sstring page_header_file;
  sstring page_footer_file;
  sstring page_frame_command;
  sstring sub_view_header;
  sstring sub_view_footer;
  bool preprocess_headers_and_footers = false;
  bool optimize = false;
  bool optimize_items = false;
  int32_t calendar_month_columns = 0;
  int32_t first_day_of_week = 0;
  int32_t max_table_item_length = 0;
  int32_t max_table_item_rows = 0;
  int32_t max_filter_menu_length = 0;
  int32_t sample_time_units = 0;
  int32_t expand_paths_greater_than = 0;
  int32_t max_table_bar_length = 0;
  int32_t table_bar_height = 0;
  sstring bar_unit_image;
  sstring left_bar_cap_image;
  sstring right_bar_cap_image;
  sstring hidden_views_url;
  uint8_t statistics_page_background_color[3] = {0, 0, 0};
  uint8_t view_sidebar_background_color[3] = {0, 0, 0};
  uint8_t bar_top_color[3] = {0, 0, 0};
  uint8_t bar_middle_color[3] = {0, 0, 0};
  uint8_t bar_bottom_color[3] = {0, 0, 0};
  uint8_t html_table_bar_color[3] = {0, 0, 0};
  uint8_t page_views_table_bar_color[3] = {0, 0, 0};
  uint8_t bandwidth_table_bar_color[3] = {0, 0, 0};
  uint8_t visitors_table_bar_color[3] = {0, 0, 0};
  uint8_t sessions_information_color[3] = {0, 0, 0};
  bool place_view_menu_at_top = false;
  sstring number_thousands_divider;
  sstring active_category;
  sstring active_statistics_view;
  bool show_statistics_credit_in_information_banner = false;
  bool show_only_remote_user_configurations = false;
  sstring administrative_remote_user;
  int32_t pie_chart_width = 0;
  int32_t pie_chart_height = 0;
  int32_t pie_chart_depth = 0;
  int32_t pie_chart_slice_minimum_degrees = 0;
  bool use_tables_for_legend_squares = false;
  bool use_tables_for_table_bars = false;
  bool make_graph_bars_clickable = false;
  bool stretch_bar_unit = false;
  int32_t ignore_last_points_for_equation = 0;
  int32_t date_line_graph_width = 0;
  int32_t date_line_graph_height = 0;
  int32_t date_bar_graph_height = 0;
  uint8_t date_line_graph_outline_color[3] = {0, 0, 0};
  uint8_t date_line_graph_equation_line_color[3] = {0, 0, 0};
  uint8_t date_line_graph_background_color[3] = {0, 0, 0};
  uint8_t date_line_graph_text_color[3] = {0, 0, 0};
  sstring date_offset;
  int32_t date_offset_seconds = -1;  // computed on first use by the log entry code
  bool use_regular_expressions_for_log_source = false;
  bool process_log_source_subdirectories = false;
  sstring write_accepted_entries_to_log;
  sstring server_root;
  sstring server_hostname;
  sstring log_analysis_info_directory;
  sstring log_analysis_info_path;  // derived by the configuration set-up
  sstring statistics_server_directory;
  sstring statistics_server_path;  // derived by the configuration set-up
  sstring statistics_server_url;
  sstring statistics_server_url_path;  // derived by the configuration set-up
  sstring security_mode;
  sstring configuration_mode;
  std::vector<log_field_info*> log_fields;
  sstring log_file_format;
  sstring log_data_type;
  sstring log_file_format_regular_expression;
  sstring log_format_autodetect_regular_expression;
  int32_t log_format_autodetect_lines = 0;
  sstring log_format_syslog_tag_regular_expression;
  sstring log_format_syslog_neighbours_regular_expression;
  sstring log_format_description_string;
  sstring apache_log_format_description_string;
  sstring detail_level;
  // The texts of log_date_format and log_time_format; the set-up turns them
  // into the two codes.
  sstring log_date_format;
  sstring log_time_format;
  int32_t log_date_format_code = 0;
  int32_t log_time_format_code = 0;
  sstring global_date_regular_expression;
  sstring global_date_filename_regular_expression;
  sstring default_log_date_year;
  bool look_up_location_with_geoip = false;
  bool ignore_quotes = false;
  bool treat_brackets_as_quotes = false;
  bool allow_spaces_in_listed_field_values = false;
  bool allow_newlines_inside_quotes = false;
  sstring ignore_newlines_after_log_line_regexp;
  bool common_log_format = false;
  bool ignore_format_lines = false;
  std::vector<seen_data_record*>* seen_data = nullptr;
  int32_t max_pie_chart_slices = 0;
  uint8_t* pie_slice_colors = nullptr;  // (max_pie_chart_slices + 1) x 3 bytes; released with the run
  std::vector<log_filter*> log_filter_list;
  std::vector<log_filter*> log_parsing_filter_list;
  // Shared pointers only so that the record can be destroyed where
  // config_command is not defined; each command has one owner.
  std::vector<std::shared_ptr<config_command>> option_table;  // empty until built
  std::vector<log_source_info*> log_sources;

  // The stand-in store of sections whose subsystem has not registered its
  // reader (config_sections): the tokens of the last statement, by short
  // name, and the statistics font statements, one per text type.
  std::map<sstring, std::vector<sstring>> kept_section_tokens;
  std::vector<std::shared_ptr<config_command>> kept_statistics_fonts;
};

// Subsystems that hang objects of their own types off the record (log
// fields, filters, log sources, seen data, page descriptors) register how to
// free them; the destructor runs every registered release in order.
// Registration happens at start-up, before any thread runs.
using config_struct_release = void (*)(config_struct* config);
void register_config_struct_release(config_struct_release release);
// Forgets every registered release.
void reset_config_struct_releases();
