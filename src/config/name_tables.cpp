/*
 * Defines the constant name arrays, the interview maps and the icon names shared across the
 * process. The arrays are constant data, while the maps and icon strings are ordinary globals that
 * init_global_name_tables resets to a known starting state. Each array takes its size from a count
 * in the header, so names and counts have to change together: an extra name does not compile, and
 * a missing one leaves a null pointer at the end.
 */
#include "config/name_tables.h"

const char* const subview_type_names[subview_type_count] = {
    "date_graph",      "days_of_week_computed", "average_days_of_week", "hours_of_day_computed",
    "average_hours_of_day", "search_terms_computed", "sessions_summary", "sessions",
    "session_paths",   "session_page_paths",    "entry_pages",          "exit_pages",
    "time_per_page",   "session_visitors",      "overview",             "calendar",
};

const char* const filter_type_names[filter_type_count] = {"if_a_then_b_else_c", "if_a_then_b_c", "do_b_then_c",
                                                          "do_b"};

const char* const filter_statement_names[filter_statement_count] = {
    "goto_next_filter",
    "accept_as_page_view",
    "accept_as_hit",
    "reject",
    "replace_first",
    "replace_last",
    "replace_all",
    "replace_after",
    "set_field",
    "copy_field",
    "copy_field_regexp",
    "convert_field_regexp",
    "convert_field_map",
    "rewrite_field_using_rules",
    "add_suffix_to_field",
    "add_prefix_to_field",
    "add_numerically_to_variable",
    "set_variable",
    "concatenate",
    "concatenate2",
    "convert_to_lowercase",
    "convert_to_uppercase",
    "dns_lookup",
    "goto_filter_number",
    "collect_field_regexp",
    "collect_field_regexp2",
    "collect_multiple_fields_regexp",
    "collect_multiple_fields_regexp_listed",
    "rekey_collected_entry",
    "reverse_rekey_collected_entry",
    "accept_collected_entry",
    "accept_collected_entry_regexp",
    "accept_collected_entry_regexp_carryover",
    "accept_multiple_fields_regexp",
    "set_field_from_command",
    "set_fields_from_tcpip_server",
};

const char* const filter_expression_type_names[filter_expression_type_count] = {
    "none", "entire_line", "value", "variable", "regular_expression", "filter_number_result",
    "filter_number_accepts", "filter_number_rejects",
};

const char* const filter_operator_names[filter_operator_count] = {
    "equals",      "not_equals", "contains", "starts_with",          "ends_with",
    "less_than",   "greater_than", "greater_than_or_equal", "less_than_or_equal", "older_than",
    "and",         "or",         "matches_using_regexp", "matches_using_wildcards", "url_on_host",
};

const char* const log_source_type_names[log_source_type_count] = {"local", "ftp", "http", "command"};

// Positions start at 0 here, without a leading null entry: "table_text" is 0 and "calendar_year"
// is 24. Inserting a name in the middle shifts the code of the names after it.
const char* const text_type_names[text_type_count] = {
    "table_text",   "table_heading", "table_average", "table_total",       "instructions",
    "menu_label",   "menu_contents", "pie_chart_label", "filters_label",   "filters_text",
    "subview_name", "row_number",    "toolbar",       "infobar",           "label",
    "value",        "overview_text", "overview_view_link", "notes",        "text",
    "path_text",    "title_bar",     "calendar_day",  "calendar_month",    "calendar_year",
};

// The null entry keeps position 0 free, so codes match positions directly: "page" is 1 and "flat"
// is 13. Code that walks the table must start at 1 or test for null before reading a name.
const char* const log_field_type_names[log_field_type_count + 1] = {
    nullptr, "page", "url", "date/time", "date", "time", "host", "visitorid",
    "response", "agent", "size", "integer", "hierarchical", "flat",
};

// Same layout as the log field types: "global_server" is 1 and "obsolete" is 25, with null at 0.
const char* const option_category_names[option_category_count + 1] = {
    nullptr,         "global_server", "global_security", "global_misc", "logsource",   "logfield",
    "logformat",     "loginfo",       "filter",          "database_fields", "xrefs",   "structure",
    "database",      "statsviews",    "statsshow",       "statssizes",  "statscolors", "statsfonts",
    "statsmisc",     "header",        "security",        "output",      "network",     "commandline",
    "internal",      "obsolete",
};

// The values are plain function pointers. Looking up an absent key with operator[] would insert a
// null one, so use find.
std::map<sstring, interview_page_writer> interview_page_table;
std::map<sstring, std::vector<sstring>> interview_flow_table;
bool interview_tables_built = false;

sstring collapsed_icon_name;
sstring expanded_icon_name;
sstring checked_icon_name;
sstring unchecked_icon_name;

// The icon strings are empty until this runs. The flag is reset together with both maps, so that
// it cannot report tables as built after they were emptied.
void init_global_name_tables() {
  interview_page_table.clear();
  interview_flow_table.clear();
  interview_tables_built = false;
  collapsed_icon_name = "right.gif";
  expanded_icon_name = "down.gif";
  checked_icon_name = "check.gif";
  unchecked_icon_name = "uncheck.gif";
}
