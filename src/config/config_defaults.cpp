/*
 * Turns a static table of option declarations into the run's option table and reads the options'
 * default text from a data file. Each declaration's value words are split at blanks, expanded into
 * typed value objects with bounds, and moved into a command that the table then owns. Building the
 * table gives the values only the initial settings written in the declarations. The default text
 * is executed as configuration text in a separate step, and the same text can be searched for one
 * option's default without touching the table. Declaration order carries through to the table,
 * where it decides which of two equal names is found first.
 */
#include "config/config_defaults.h"

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/data_files.h"
#include "core/language_module.h"
#include "core/thread_struct.h"

namespace {

// One declared option. values lists the argument values in order, separated
// by blanks: text, path, bool, bool:true (initially true), size, perm, int
// (any 32-bit value), int>=N, intA..B, an optional ":initial" after an
// integer, and "N*" before a kind to repeat it. flags: P for CGI-protected,
// U for not saved.
struct option_declaration {
  // Also the key into the default text: built_in_option_value compares it, case included, with the
  // start of each line, so a name spelled differently there finds no default.
  const char* long_name;
  // Need not be unique: "lfi" belongs to both log_field_info and log_field_index.
  // check_config_values exempts options by this name, so renaming one of those also means changing
  // its list.
  const char* short_name;
  // An empty string declares an option without values, as for log_filters. A word that matches no
  // kind adds no value and raises no error, so a misspelling shows only as a missing argument.
  const char* values;
  // The obsolete category also takes an option out of check_config_values, so its values may stay
  // unset or unread.
  int32_t category;
  int32_t group;
  // Must be a string, never null, because it is searched with strchr. Empty means saved and not
  // CGI-protected; the letters may be combined in any order.
  const char* flags;
};

// Categories: 1 global_server, 2 global_security, 3 global_misc, 4 logsource,
// 5 logfield, 6 logformat, 7 loginfo, 8 filter, 9 database_fields, 10 xrefs,
// 11 structure, 12 database, 13 statsviews, 14 statsshow, 15 statssizes,
// 16 statscolors, 17 statsfonts, 18 statsmisc, 19 header, 20 security,
// 21 output, 22 network, 23 commandline, 24 internal, 25 obsolete.
// The order is the declaration order; lookups take the first match.
const option_declaration option_declarations[] = {
    // global options
    {"log_analysis_info_directory", "laid", "path", 23, 3, ""},
    {"statistics_server_directory", "ssd", "path", 23, 3, ""},
    {"statistics_server_url", "ssu", "text", 23, 3, ""},
    {"security_mode", "sm", "text", 23, 3, ""},
    {"web_server", "ws", "bool", 23, 0, ""},
    {"web_server_port", "wsp", "int>=0", 1, 17, "P"},
    {"max_resident_configurations", "mrc", "int>=0", 3, 17, ""},
    {"maximum_number_of_threads", "mnot", "int>=0", 3, 17, ""},
    {"temporary_files_lifespan", "tfl", "int>=0", 3, 5, ""},
    {"lock_databases_when_in_use", "ldwiu", "bool", 3, 5, ""},
    {"trusted_hosts", "th", "text", 2, 17, "P"},
    {"authentication_command_line", "acl", "text", 2, 17, "P"},
    {"show_full_operating_system_details_in_errors", "sfosdie", "bool", 2, 17, "P"},
    {"cgi_directory", "cd", "text", 1, 17, "P"},
    {"max_cpu_usage_percent", "mcup", "int1..100", 3, 5, ""},
    {"language_module_pathname", "lmp", "text", 3, 17, ""},
    {"support_email_address", "sea", "text", 3, 17, ""},
    {"use_multithreading", "um", "bool", 3, 5, ""},
    {"never_look_up_ip_numbers", "nluin", "bool:true", 3, 17, ""},
    {"only_look_up_log_ip_numbers", "olulin", "bool:true", 3, 17, ""},
    {"show_only_remote_user_configurations", "soruc", "bool", 2, 17, ""},
    {"administrative_remote_user", "aru", "text", 2, 17, ""},
    {"default_permissions", "dp", "perm", 2, 17, ""},
    {"database_file_permissions", "dfp", "perm", 2, 17, ""},
    {"database_directory_permissions", "ddp", "perm", 2, 17, ""},
    {"configuration_file_permissions", "cfp", "perm", 2, 17, ""},
    {"configuration_directory_permissions", "cdp", "perm", 2, 17, ""},
    {"temporary_config_file_permissions", "tcfp", "perm", 2, 17, ""},
    {"default_configuration_file_permissions", "dcfp", "perm", 2, 17, ""},
    {"password_file_permissions", "pfp", "perm", 2, 17, ""},
    {"image_file_permissions", "ifp", "perm", 2, 17, ""},
    {"image_directory_permissions", "idp", "perm", 2, 17, ""},
    {"server_directory_permissions", "sdp", "perm", 2, 17, ""},
    {"log_analysis_info_directory_permissions", "laidp", "perm", 2, 17, ""},
    {"server_hostname", "sh", "text", 1, 0, ""},
    {"show_logo_in_administrative_header", "sliah", "bool", 3, 17, "P"},
    {"administrative_bar_color", "abc", "3*int0..255", 3, 5, ""},
    // filter options
    {"log_parsing_filters", "lpf", "", 6, 8, ""},
    {"log_filters", "lf", "", 8, 7, ""},
    {"skip_log_entries", "sle", "int>=0", 7, 17, ""},
    {"skip_first_log_entries", "sfle", "int>=0", 25, 17, ""},
    {"filter_before_skipping", "fbs", "bool", 25, 17, ""},
    {"date_offset", "do", "text", 8, 4, ""},
    {"reject_entries_before", "reb", "text", 8, 17, ""},
    {"reject_entries_after", "rea", "text", 8, 17, ""},
    {"skip_processed_filenames_on_update", "spfou", "bool", 8, 17, ""},
    {"skip_most_recent_file", "smrf", "bool", 8, 17, ""},
    // server root
    {"server_root", "sr", "text", 7, 0, ""},
    // log source and format options
    {"log_field_info", "lfi", "", 5, 9, "P"},
    {"log_source_type", "lst", "text", 25, 9, ""},
    {"log_source_url", "lsu", "text", 4, 0, "P"},
    {"log_pathname", "lp", "path", 25, 0, "P"},
    {"log_regular_expression_directory", "lred", "path", 25, 0, "P"},
    {"log_filename_regular_expression", "lfre", "text", 25, 0, "P"},
    {"use_regular_expressions_for_log_source", "urefls", "bool", 25, 0, ""},
    {"log_source_ftp_server", "lsfs", "text", 25, 0, "P"},
    {"log_source_ftp_username", "lsfu", "text", 25, 0, "P"},
    {"log_source_ftp_password", "lsfp", "text", 25, 0, "P"},
    {"log_source_ftp_directory", "lsfd", "text", 25, 0, "P"},
    {"log_source_ftp_filename", "lsff", "text", 25, 0, "P"},
    {"log_command", "lc", "text", 25, 0, "P"},
    {"process_log_source_subdirectories", "plss", "bool", 25, 9, ""},
    {"log_file_format", "lff", "text", 6, 9, ""},
    {"log_data_type", "ldt", "text", 6, 9, ""},
    {"log_file_format_regular_expression", "lffre", "text", 6, 9, ""},
    {"log_format_autodetect_regular_expression", "lfare", "text", 6, 9, ""},
    {"log_format_autodetect_lines", "lfal", "int>=1:1", 6, 9, ""},
    {"log_format_syslog_tag_regular_expression", "lfstre", "text", 6, 9, "P"},
    {"log_format_syslog_neighbours_regular_expression", "lfsnre", "text", 6, 9, ""},
    {"log_format_description_string", "lfds", "text", 6, 9, ""},
    {"apache_log_format_description_string", "alfds", "text", 6, 9, ""},
    {"global_date_regular_expression", "gdre", "text", 6, 9, ""},
    {"global_date_filename_regular_expression", "gdfre", "text", 6, 9, ""},
    {"default_log_date_year", "dldy", "text", 6, 9, ""},
    {"detail_level", "dl", "text", 24, 9, ""},
    {"log_field_index", "lfi", "int>=0 3*text 2*int>=0 text 2*bool 4*text", 5, 14, "U"},
    {"log_date_format", "ldf", "text", 6, 9, ""},
    {"log_time_format", "ltf", "text", 6, 9, ""},
    {"ignore_quotes", "iq", "bool", 6, 9, ""},
    {"treat_brackets_as_quotes", "tbaq", "bool", 6, 9, ""},
    {"allow_newlines_inside_quotes", "aniq", "bool", 6, 9, ""},
    {"ignore_newlines_after_log_line_regexp", "inallr", "text", 6, 9, ""},
    {"allow_spaces_in_listed_field_values", "asilfv", "bool", 6, 9, ""},
    {"common_log_format", "clf", "bool", 6, 9, ""},
    {"parse_only_with_filters", "powf", "bool", 6, 9, ""},
    {"collected_entry_lifespan", "cel", "int>=0", 6, 9, ""},
    {"ignore_format_lines", "ifl", "bool", 6, 9, ""},
    {"log_field_separator", "lfs", "text", 6, 9, ""},
    {"european_dates", "ed", "bool:true", 25, 9, ""},
    {"write_accepted_entries_to_log", "waetl", "path", 23, 0, "P"},
    {"log_entry_pool_size", "leps", "int>=1", 7, 0, "P"},
    {"look_up_location_with_geoip", "lulwg", "bool", 7, 0, "P"},
    // run options
    {"configuration_mode", "cm", "text", 23, 17, ""},
    {"entry_name", "en", "text", 7, 17, ""},
    {"visitor_name", "vn", "text", 7, 17, ""},
    {"omit_database_fields", "odf", "text", 6, 17, ""},
    {"number_thousands_divider", "ntd", "text", 18, 17, ""},
    {"filters", "f", "text", 23, 17, ""},
    {"session_information_filters", "sif", "text", 23, 17, ""},
    {"extra_session_columns", "esc", "text", 18, 17, ""},
    {"page_paths_page", "ppp", "text", 24, 17, ""},
    {"get_hits", "gh", "bool", 23, 17, "U"},
    {"print_subitems", "ps", "bool text", 23, 17, ""},
    {"log_block_size", "lbs", "int>=1", 12, 17, ""},
    {"generate_bookmark", "gb", "bool", 24, 17, ""},
    {"internal_scratch_option", "iso", "text", 24, 17, ""},
    {"expanded_edit_limits_items", "eeli", "text", 24, 17, ""},
    {"expanded_session_paths", "esp", "text", 24, 17, ""},
    {"master_process_id", "mpi", "text", 24, 17, ""},
    {"place_view_menu_at_top", "pvmat", "bool", 14, 2, ""},
    // output options
    {"read_from_config_file", "rfcf", "text", 23, 5, ""},
    {"write_to_config_file", "wtcf", "text", 23, 5, "P"},
    {"config_name", "cn", "text", 24, 5, "P"},
    {"help_on", "ho", "text", 23, 5, ""},
    {"use_progress_bar", "upb", "bool", 21, 5, ""},
    {"show_advanced_progress_info", "sapi", "bool", 21, 5, ""},
    {"progress_page_interval", "ppi", "int>=1", 21, 5, ""},
    {"verbose", "v", "text", 23, 5, ""},
    {"all_output_to_master_config", "aotmc", "bool", 23, 5, ""},
    {"generate_html_to_directory", "ghtd", "path", 21, 5, "P"},
    {"generate_html_click_depth", "ghcd", "int>=0", 25, 5, ""},
    {"page_hits_link_cutoff", "phlc", "int>=0", 21, 5, ""},
    {"export_pathname", "ep", "path", 21, 5, "P"},
    {"show_configuration_status", "scs", "text", 24, 5, ""},
    // graph options
    {"date_line_graph_height", "dlgh", "int>=1", 15, 4, ""},
    {"date_bar_graph_height", "dbgh", "int>=1", 15, 4, ""},
    {"date_line_graph_width", "dlgw", "int>=1", 15, 4, ""},
    {"date_line_graph_background_color", "dlgbc", "3*int0..255", 16, 4, ""},
    {"date_line_graph_equation_line_color", "dlgelc", "3*int0..255", 16, 4, ""},
    {"date_line_graph_outline_color", "dlgoc", "3*int0..255", 16, 4, ""},
    {"date_line_graph_text_color", "dlgtc", "3*int0..255", 16, 4, ""},
    {"use_tables_for_legend_squares", "utfls", "bool", 25, 5, ""},
    {"pie_chart_slice_color", "pcsc", "int>=0 3*int0..255", 16, 11, "U"},
    // pie chart options
    {"ignore_last_points_for_equation", "ilpfe", "int>=0", 18, 4, ""},
    {"pie_chart_slice_minimum_degrees", "pcsmd", "int0..360", 15, 4, ""},
    {"max_pie_chart_slices", "mpcs", "int>=1", 15, 4, ""},
    {"pie_chart_height", "pch", "int>=1", 15, 4, ""},
    {"pie_chart_width", "pcw", "int>=1", 15, 4, ""},
    {"pie_chart_depth", "pcd", "int>=1", 15, 4, ""},
    {"light_direction_vector", "ldv", "3*int", 18, 3, ""},
    {"use_3d_graphs", "u3g", "bool", 18, 3, ""},
    // table options
    {"table_bar_height", "tbh", "int>=1", 15, 3, ""},
    {"max_table_item_length", "mtil", "int>=1", 15, 3, ""},
    {"max_table_item_rows", "mtir", "int>=1", 15, 3, ""},
    {"max_filter_menu_length", "mfml", "int>=1", 15, 3, ""},
    {"sample_time_units", "stu", "int>=1", 15, 3, ""},
    {"expand_paths_greater_than", "epgt", "int>=0", 15, 3, ""},
    {"calendar_month_columns", "cmc", "int1..12", 15, 3, ""},
    {"first_day_of_week", "fdow", "int1..7", 18, 3, ""},
    {"max_table_bar_length", "mtbl", "int>=1", 15, 3, ""},
    {"compact_tables", "ct", "bool", 18, 3, ""},
    {"use_tables_for_table_bars", "utftb", "bool", 25, 5, ""},
    {"stretch_bar_unit", "sbu", "bool", 25, 5, ""},
    {"generate_path_reference_icons", "gpri", "bool", 14, 3, ""},
    {"bar_bottom_color", "bbc", "3*int0..255", 25, 3, ""},
    {"bar_middle_color", "bmc", "3*int0..255", 25, 3, ""},
    {"bar_top_color", "btc", "3*int0..255", 25, 3, ""},
    {"html_table_bar_color", "tbc", "3*int0..255", 16, 3, ""},
    {"page_views_table_bar_color", "pvtbc", "3*int0..255", 16, 3, ""},
    {"bandwidth_table_bar_color", "btbc", "3*int0..255", 16, 3, ""},
    {"visitors_table_bar_color", "vtbc", "3*int0..255", 16, 3, ""},
    {"sessions_information_color", "sic", "3*int0..255", 16, 3, ""},
    {"bar_unit_image", "bui", "path", 25, 3, ""},
    {"right_bar_cap_image", "rbci", "path", 25, 3, ""},
    {"left_bar_cap_image", "lbci", "path", 25, 3, ""},
    {"view_info", "vi", "text", 13, 3, ""},
    {"statistics_font", "sf", "2*text int 2*bool text", 17, 3, ""},
    // header options
    {"page_header", "ph", "text", 19, 10, ""},
    {"page_header_file", "phf", "path", 19, 10, "P"},
    {"page_footer", "pf", "text", 19, 10, ""},
    {"page_footer_file", "pff", "path", 19, 10, "P"},
    {"page_frame_command", "pfc", "text", 19, 10, "P"},
    {"sub_view_header", "svh", "text", 19, 10, ""},
    {"sub_view_footer", "svf", "text", 19, 10, ""},
    {"preprocess_headers_and_footers", "phaf", "bool", 19, 10, ""},
    {"statistics_page_background_color", "spbc", "3*int0..255", 16, 4, ""},
    {"view_sidebar_background_color", "vsbc", "3*int0..255", 16, 4, ""},
    {"hidden_views_url", "hvu", "text", 18, 4, ""},
    // database options
    {"database_directory", "dd", "path", 12, 17, "P"},
    {"prompt_before_erasing_database", "pbed", "bool", 12, 17, ""},
    {"force_database_steal", "fds", "bool", 25, 17, ""},
    {"force_database_reload", "fdr", "bool", 25, 17, ""},
    {"allow_empty_log_source", "aels", "bool", 12, 17, ""},
    {"multithread_log_reading", "mlr", "bool", 24, 5, ""},
    {"log_parsing_threads", "lpt", "int>=1", 24, 5, ""},
    {"log_filtering_threads", "lft", "int>=1", 24, 5, ""},
    {"database_feeding_threads", "dft", "int>=1", 24, 5, ""},
    {"database_consolidating_threads", "dct", "int>=1", 24, 5, ""},
    {"database_write_buffer_size", "dwbs", "size", 12, 17, ""},
    {"maximum_visitor_memory_usage", "mvmu", "size", 12, 17, ""},
    {"database_read_cache_size", "drcs", "int>=0", 12, 17, ""},
    {"database_disk_write_buffer_size", "ddwbs", "size", 12, 17, ""},
    {"maximum_session_memory_usage", "msmu", "size", 12, 17, ""},
    {"automatically_update_when_older_than", "auwot", "int>=0", 12, 5, ""},
    {"safe_updates", "su", "bool", 12, 5, ""},
    {"database_freshness", "df", "int>=0", 12, 17, ""},
    {"database_access_chunk_size", "dacs", "int>=1", 12, 17, ""},
    {"hash_table_starting_size", "htss", "int>=1", 12, 17, ""},
    {"hash_table_surplus_factor", "htsf", "int1..9", 12, 17, ""},
    {"hash_table_expansion_factor", "htef", "int>=1", 12, 17, ""},
    {"num_database_segments", "nds", "int>=1", 12, 17, "P"},
    {"num_database_fields", "ndf", "int>=1", 25, 17, "P"},
    {"count_hits", "ch", "bool", 11, 17, "P"},
    {"count_page_views", "cpv", "bool", 11, 17, "P"},
    {"count_bandwidth", "cb", "bool", 11, 17, "P"},
    {"count_visitors", "cv", "bool", 11, 17, "P"},
    {"track_session_information", "tsi", "bool", 11, 17, "P"},
    {"tally_hits_on_directories_only", "thodo", "bool", 11, 17, "P"},
    {"omit_ip_numbers_from_host_hierarchy", "oinfhh", "bool", 11, 17, "P"},
    {"session_timeout", "st", "int>=0", 18, 17, ""},
    {"max_session_duration", "msd", "int>=0", 18, 17, ""},
    {"remove_reloads_from_sessions", "rrfs", "bool", 18, 17, ""},
    {"session_logout_regexp", "slr", "text", 18, 17, ""},
    {"apparent_statistics_root", "asr", "text", 20, 17, "P"},
    {"expire_database_data", "edd", "text", 12, 17, ""},
    {"process_previously_seen_data", "ppsd", "bool", 23, 17, ""},
    {"database_field_info", "dfi", "", 9, 13, "P"},
    {"cross_reference_groups", "crg", "text", 10, 17, "P"},
    // display options
    {"show_full_instructions", "sfi", "bool:true", 14, 2, ""},
    {"show_hide_menus_affect_all_views", "shmaav", "bool:true", 14, 2, ""},
    {"show_statistics_credit_in_information_banner", "ssciib", "bool:true", 14, 2, ""},
    {"active_category", "ac", "text", 24, 2, ""},
    {"active_statistics_view", "asv", "text", 18, 2, ""},
    {"interview_page", "ip", "text", 24, 3, ""},
    {"interview", "i", "text", 24, 3, ""},
    // network options
    {"look_up_ip_numbers", "luin", "bool:true", 22, 17, ""},
    {"dns_server", "ds", "text", 22, 17, "P"},
    {"secondary_dns_server", "sds", "text", 22, 17, "P"},
    {"use_tcp_for_dns", "utfd", "bool:true", 22, 17, "P"},
    {"use_passive_mode_for_ftp_transfers", "upmfft", "bool:true", 22, 17, "P"},
    {"maximum_simultaneous_dns_lookups", "msdl", "int>=1", 22, 17, "P"},
    {"look_up_ip_numbers_before_filtering", "luinbf", "bool:true", 22, 17, ""},
    {"dns_timeout", "dt", "int>=0", 22, 17, ""},
    {"ip_numbers_cache_file", "incf", "path", 22, 17, ""},
    {"smtp_server_hostname", "ssh", "text", 22, 17, ""},
    {"return_address", "ra", "text", 22, 17, ""},
    {"actions_email_address", "aea", "text", 22, 17, ""},
    {"view_email_address", "vea", "text", 22, 17, ""},
    {"view_to_send_by_email", "vtsbe", "text", 22, 17, ""},
    {"view_email_subject", "ves", "text", 22, 17, ""},
    {"running_statistics_url", "rsu", "text", 22, 17, ""},
    // view access options
    {"config_view_statistics_password", "cvsp", "text", 20, 17, ""},
    {"require_password", "rp", "bool", 20, 17, ""},
    {"command_line_password", "clp", "text", 23, 17, ""},
    {"allow_viewers_to_rebuild", "avtr", "bool", 20, 17, ""},
    {"hide_in_user_menu", "hium", "bool", 20, 17, ""},
    {"show_docs_links_in_stats", "sdlis", "bool", 20, 17, ""},
    {"logout_url", "lu", "text", 2, 17, ""},
    // server-side-include options
    {"server_side_include_mode", "ssim", "bool", 23, 0, ""},
    {"generate_image", "gi", "bool", 23, 0, ""},
    {"log_to_write_pathname", "ltwp", "path", 23, 0, ""},
    {"write_log_entry_for_page", "wlefp", "text", 23, 0, ""},
    // optimize options
    {"optimize", "o", "bool", 18, 1, ""},
    {"optimize_items", "oi", "bool", 18, 1, ""},
    {"make_graph_bars_clickable", "mgbc", "bool", 18, 5, ""},
    {"share_bar_box_images", "sbbi", "bool", 25, 1, ""},
};

// Ties the table to the constant in the header: adding or removing a declaration without changing
// declared_option_count stops the build. The same constant sizes the reservation in
// build_option_table.
static_assert(sizeof(option_declarations) / sizeof(option_declarations[0]) == declared_option_count);

// strtol stops at the first character that cannot belong to the number, so callers pass the rest
// of a word without cutting it: "3*int0..255" gives 3 and "0..255" gives 0. Text that does not
// start with a number also gives 0.
int32_t parse_bound(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

// Appends the values of one kind word of a declaration.
void add_declared_values(std::string kind, std::vector<std::unique_ptr<config_value>>& values) {
  // A word without a star stands for exactly one value.
  int32_t repeat = 1;
  size_t star = kind.find('*');
  if (star != std::string::npos) {
    // The count must be read before the next line drops it from the word. For "3*int0..255" repeat
    // becomes 3 and kind becomes "int0..255", which yields the three components of a colour.
    repeat = parse_bound(kind.c_str());
    kind = kind.substr(star + 1);
  }
  // Each turn creates a new object, so repeated arguments share no state and can be set to
  // different values. The vector owns them, in argument order.
  for (int32_t i = 0; i < repeat; ++i) {
    // All kinds but the integers are compared as whole words. A suffix such as ":initial" is
    // therefore not understood after "text" or "path"; such a word would fall through every branch
    // and add nothing.
    if (kind == "text") {
      values.push_back(std::make_unique<config_string_value>(""));
    } else if (kind == "path") {
      values.push_back(std::make_unique<config_pathname_value>(""));
    } else if (kind == "bool") {
      values.push_back(std::make_unique<config_boolean_value>(false));
    } else if (kind == "bool:true") {
      // Has a branch of its own because the general ":initial" parsing exists only for integers.
      // There is no "bool:false"; plain "bool" already starts as false.
      values.push_back(std::make_unique<config_boolean_value>(true));
    } else if (kind == "size") {
      // The limits are fixed here, from 0 up to the largest double, since the declaration syntax
      // has no way to give bounds for a size.
      values.push_back(std::make_unique<config_byte_size_value>(0, 0, DBL_MAX));
    } else if (kind == "perm") {
      values.push_back(std::make_unique<config_permissions_value>(0));
    } else if (kind.starts_with("int")) {
      // Drops the three letters "int" and leaves the bounds with the optional initial value:
      // ">=1:1", "0..255", or nothing for a plain "int".
      std::string bounds = kind.substr(3);
      int32_t initial = 0;
      size_t colon = bounds.find(':');
      if (colon != std::string::npos) {
        // The initial value is taken from behind the colon before the string is cut there. For
        // ">=1:1" initial becomes 1 and bounds becomes ">=1".
        initial = parse_bound(bounds.c_str() + colon + 1);
        bounds = bounds.substr(0, colon);
      }
      // These limits stay in force for whichever side the declaration leaves open: a plain "int"
      // keeps both, and "int>=0" replaces only the minimum.
      int32_t minimum = INT32_MIN;
      int32_t maximum = INT32_MAX;
      // Searched after the initial value has been cut off, so the position is valid in the string
      // that is parsed below.
      size_t range = bounds.find("..");
      if (bounds.starts_with(">=")) {
        minimum = parse_bound(bounds.c_str() + 2);
      } else if (range != std::string::npos) {
        minimum = parse_bound(bounds.c_str());
        // The minimum ended at the first dot; here the offset of 2 skips both dots. In "1..12" the
        // range is found at 1, so parsing resumes at 3 and gives 12. Both ends are allowed values.
        maximum = parse_bound(bounds.c_str() + range + 2);
      }
      // The initial value is passed on as declared and is not raised to the minimum here.
      // "int>=1:1" passes 1, 1, INT32_MAX; "int1..12" passes 0, 1, 12; "int" passes 0, INT32_MIN,
      // INT32_MAX.
      values.push_back(std::make_unique<config_integer_value>(initial, minimum, maximum));
    }
  }
}

// Builds one command by cutting the value list at blanks and letting add_declared_values append
// each word's values to one vector, so argument order is word order with repeats expanded. The
// list of log_field_index, "int>=0 3*text 2*int>=0 text 2*bool 4*text", gives 1+3+2+1+2+4 = 13
// values. The caller owns the result.
std::unique_ptr<config_command> declared_command(const option_declaration& declaration) {
  std::vector<std::unique_ptr<config_value>> values;
  std::string kinds = declaration.values;
  size_t start = 0;
  // For an empty list the loop never runs and the command is created without values. Two blanks in
  // a row would only produce an empty word, which adds nothing.
  while (start < kinds.size()) {
    size_t blank = kinds.find(' ', start);
    // The last word has no blank behind it, so the end of the string serves as its separator. In
    // "bool text" the first word ends at 4 and the second at 9.
    if (blank == std::string::npos) blank = kinds.size();
    add_declared_values(kinds.substr(start, blank - start), values);
    // After the last word this lies one past the length, which ends the loop: for "bool text"
    // start goes 0, 5, 10.
    start = blank + 1;
  }
  // The flag is the exception, so saved is true when the letter is absent. check_config_values
  // looks at saved options only, hence a U also exempts the option from that check.
  bool saved = std::strchr(declaration.flags, 'U') == nullptr;
  bool cgi_protected = std::strchr(declaration.flags, 'P') != nullptr;
  // Group comes before category here, the reverse of their order in option_declaration. Both are
  // int32_t there, so swapping them would compile without complaint and file the option wrongly.
  // The values move into the command, leaving the local vector with nothing to free.
  return std::make_unique<config_command>(saved, cgi_protected, declaration.group, declaration.category, 0,
                                          declaration.long_name, declaration.short_name, std::move(values));
}

}  // namespace

// Starts the table afresh, so commands added earlier through add_config_command are lost along
// with settings made on the old ones. The new values hold the declared initial settings; the
// default text is not applied here but by apply_default_config.
void build_option_table(thread_struct* ctx) {
  // Destroys the commands the table owns, so a pointer to one of them or to its values must not be
  // kept across a rebuild.
  ctx->config->option_table.clear();
  // Leaves room for 20 commands beyond the declared ones before the table must reallocate. This is
  // no limit, since adding more simply makes it grow.
  ctx->config->option_table.reserve(declared_option_count + 20);
  for (const option_declaration& declaration : option_declarations) {
    // Appending in array order keeps the first-match rule meaningful: a lookup of "lfi" meets
    // log_field_info before log_field_index. Moving a declaration past another with the same short
    // name changes which one is found.
    add_config_command(ctx, declared_command(declaration));
  }
  // Every command has just been replaced, so anything derived from the old table can no longer
  // count as current.
  ctx->config->flat_copy_current = false;
}

// Takes ownership; the caller's pointer is null afterwards. Names are not compared with those
// already present, so a duplicate is accepted and, standing later in the table, is hidden from
// first-match lookups. The function leaves flat_copy_current alone; build_option_table resets it
// once after its loop.
void add_config_command(thread_struct* ctx, std::unique_ptr<config_command> command) {
  ctx->config->option_table.push_back(std::move(command));
}

// Scans the default text itself instead of the option table, so the answer does not depend on what
// the run has set, and no context is needed. The first line that starts with the name wins. The
// result is the text as written, not converted to the option's kind or checked against its bounds.
sstring built_in_option_value(const char* long_name) {
  const data_file* file = find_data_file("default_option_text.txt");
  // A missing data file is not reported here and gives an empty string, whereas
  // apply_default_config raises an error for it.
  if (!file) return sstring();
  // The blank marks the end of the name. Without it, a search for "page_header" could stop at a
  // line for "page_header_file". The name must also begin in the first column, as an indented line
  // does not match.
  std::string prefix = std::string(long_name) + " ";
  for (unsigned long i = 0; i < file->line_count; ++i) {
    std::string_view line = file->lines[i];
    if (!line.starts_with(prefix)) continue;
    // Removes the name and exactly one blank. Further blanks stay part of the value, and quotes
    // behind them would then not be stripped because the text no longer starts with one.
    line.remove_prefix(prefix.size());
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // Trailing blanks have to be gone by now, since the last character must be the closing quote.
    // The length test keeps a lone quote, which is both first and last character, from making
    // size() - 2 wrap around. Only the outer pair goes: "a b" in quotes becomes a b, and an empty
    // pair becomes an empty string.
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
    return sstring(line);
  }
  // An option without a line gives the same result as one whose default is empty, so a caller
  // cannot tell the two apart.
  return sstring();
}

// Runs the whole default text through the configuration reader in one go, marked with
// source_defaults and labelled "(default config)" in place of a file name.
void apply_default_config(thread_struct* ctx) {
  const data_file* file = find_data_file("default_option_text.txt");
  // Unlike a lookup of a single default, this cannot go on without the file, because it would
  // leave the run without any of the defaults the text supplies.
  if (!file) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  std::string text;
  // Puts a line end behind every line, the last included. Without it the value on one line would
  // run into the option name on the next.
  for (unsigned long i = 0; i < file->line_count; ++i) text.append(file->lines[i]).append("\n");
  execute_config_text(ctx, sstring(text), "(default config)", source_defaults);
  CHECK_ERROR(ctx);
}
