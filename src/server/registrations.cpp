#include "server/registrations.h"

#include "admin/admin_page.h"
#include "admin/browse_for_pathname.h"
#include "admin/config_choice.h"
#include "admin/config_menu.h"
#include "admin/config_page.h"
#include "admin/delete_pages.h"
#include "admin/handle_cgi_form_submission.h"
#include "admin/interview.h"
#include "admin/options_editor.h"
#include "admin/tree_editor.h"
#include "config/config_sections.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "config/reconfigure.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/progress.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/build_threads.h"
#include "database/collected_entry_stage.h"
#include "database/database.h"
#include "database/page_descriptor.h"
#include "database/read_log.h"
#include "database/xref_group.h"
#include "graphs/builtin_images.h"
#include "graphs/date_graph.h"
#include "graphs/generate_calendar.h"
#include "graphs/generate_overview.h"
#include "graphs/generate_search_terms.h"
#include "graphs/generate_session_paths.h"
#include "graphs/generate_session_reports.h"
#include "graphs/generate_weekday_hour_tables.h"
#include "graphs/pie_chart.h"
#include "graphs/session.h"
#include "graphs/session_filter_page.h"
#include "graphs/shading.h"
#include "graphs/statistics_fonts.h"
#include "logformat/collected_entries.h"
#include "logformat/database_field_info.h"
#include "logformat/database_setup_hooks.h"
#include "logformat/derived_log_fields.h"
#include "logformat/generate_search_terms_table.h"
#include "logformat/generate_spiders_table.h"
#include "logformat/generate_worms_table.h"
#include "logformat/log_field_info.h"
#include "logformat/log_file_format.h"
#include "logformat/log_filter.h"
#include "logsource/log_source_info.h"
#include "net/cgi_output.h"
#include "report/default_views.h"
#include "report/report_page_hooks.h"
#include "report/view.h"
#include "report/view_info.h"
#include "report/views_showing_field.h"
#include "server/actions.h"
#include "server/cleanup.h"
#include "server/command_line_config.h"
#include "server/do_commands.h"
#include "server/error_report.h"
#include "server/handler_process.h"
#include "server/option_help.h"
#include "server/passwords.h"
#include "server/post_config_setup.h"
#include "server/progress_page.h"
#include "server/resident_run_hooks.h"
#include "server/scheduling.h"
#include "server/start_pages.h"
#include "server/task_log.h"
#include "server/view_output.h"

namespace {

// Sessions computed on a database go with it; only its owner closes it.
void close_database_and_sessions(globals_struct* run_state) {
  database_info* database = run_state->database.get();
  if (database && database->owner == run_state) free_session_information(database);
  close_database(run_state);
}

// The server's share of the set-up before the option editor, a profile's
// menu or its information page.
void prepare_admin_page_run(thread_struct* ctx) {
  copy_interview_options(ctx);
  CHECK_ERROR(ctx);
  build_pie_chart_colors(ctx);
  CHECK_ERROR(ctx);
  platform_setup_hook(ctx);
  CHECK_ERROR(ctx);
  restore_default_output_stream(ctx);
  CHECK_ERROR(ctx);
}

}  // namespace

void register_program_hooks() {
  // Message texts (core) are option text, and name options, links, formats
  // and images.
  register_language_module_reader({run_language_module_text, copy_options_to_config_struct});
  register_config_entry_handler(source_language_module, read_language_module_entry);
  register_template_option_texts({option_value_for_template, option_label_for_template});
  register_template_directive("FULLLINK:", full_link_directive);
  register_template_directive("LOGFORMATS", log_format_list_directive);
  register_template_directive("IMAGE:", image_directive);

  // The lists by which derived log fields recognise search engines, spiders
  // and worms.
  register_config_entry_handler(source_search_engines, read_search_engine_entry);
  register_config_entry_handler(source_spiders, read_spider_entry);
  register_config_entry_handler(source_worms, read_worm_entry);
  // The schedule file's entries go to the scheduler's list.
  register_config_entry_handler(source_schedule, read_schedule_entry);

  // The field set-up of log formats closes and prepares the database.
  register_database_setup_hooks({close_database_and_sessions, clear_xref_groups, reset_xref_matrix,
                                 initialize_database_items, add_field_item_tables});

  // A profile of version 5 is converted by the log field, database and view
  // code.
  register_version_5_conversion({create_derived_log_fields, build_log_field_index_map, find_special_database_fields,
                                 initialize_database_items, create_default_views});

  // A build that accepted no entry shows its page.
  register_rejected_build_page(write_all_rejected_page);

  // The option editor runs the server's set-up steps, checks the login,
  // opens the database for the view list and returns to the main menu.
  options_editor_hooks editor;
  editor.prepare_run = prepare_admin_page_run;
  editor.require_authentication = require_authentication;
  editor.connect_to_database = connect_to_database;
  editor.write_main_menu = write_main_menu;
  register_options_editor_hooks(editor);

  // Multi-line entries are collected in entries of the build's pool and go
  // through its stages when complete.
  register_collected_entry_hooks(
      {acquire_log_entry, release_log_entry, process_collected_log_entry, collection_line_count});

  // Reading a profile shows the expired-session page and upgrades older
  // field names.
  register_profile_reading_hooks({write_session_expired_page, upgrade_profile_field_names});

  // What higher layers hang off the configuration record goes with it.
  register_config_struct_release(release_page_descriptors);
  register_config_struct_release(release_pie_slice_colors);
  register_config_struct_release(release_views);
  register_config_struct_release(release_statistics_fonts);

  // Report pages write their text in the profile's statistics fonts.
  report_page_hooks page_parts;
  page_parts.font_opening = statistics_font_opening;
  page_parts.font_closing = statistics_font_closing;
  page_parts.shade_rgb = shade_rgb;
  page_parts.write_builtin_image = write_builtin_image;
  page_parts.write_label_with_help_link = write_label_with_help_link;
  page_parts.write_option_toggle_link = write_option_toggle_link;
  page_parts.write_admin_title_bar = write_admin_title_bar;
  page_parts.form_token_field = form_token_field;
  page_parts.authenticate_request = authenticate_request;
  page_parts.collect_weekday_hour_rows = collect_weekday_hour_rows;
  page_parts.generate_calendar_page = generate_calendar_page;
  page_parts.generate_overview_page = generate_overview_page;
  page_parts.collect_search_terms_rows = collect_search_terms_rows;
  page_parts.generate_date_graph = generate_date_graph;
  page_parts.generate_pie_chart = generate_pie_chart;
  page_parts.check_session_memory_exceeded = check_session_memory_exceeded;
  page_parts.generate_session_paths = generate_session_paths;
  page_parts.generate_session_page_paths = generate_session_page_paths;
  page_parts.write_session_filter_page = handle_session_filter_request;
  page_parts.generate_sessions_summary = generate_sessions_summary;
  page_parts.generate_session_clickstream = generate_session_clickstream;
  page_parts.collect_entry_exit_page_rows = collect_entry_exit_page_rows;
  page_parts.collect_time_per_page_rows = collect_time_per_page_rows;
  page_parts.collect_session_visitor_rows = collect_session_visitor_rows;
  page_parts.collect_session_rows = collect_session_rows;
  page_parts.build_pie_chart_colors = build_pie_chart_colors;
  page_parts.output_view = output_view;
  register_report_page_hooks(page_parts);

  // Interview pages carry the administrative title bar and the login's
  // anti-forgery field; the tasks past the login need the administrator.
  register_interview_hooks({write_admin_title_bar, form_token_field, require_authentication});
  // The administrator password asked again waits its turn and counts like
  // every other password check.
  register_reentered_password_check(check_reentered_password);
  // The file browser lists the server's directories: the administrator's only.
  register_file_browser_hooks({require_authentication});
  // The administration page clears stale task files before it lists tasks.
  register_task_file_cleanup(clean_task_files);
  // A profile's menu and information page: the login, the main menu, the
  // run's set-up and a background task's result.
  register_config_menu_hooks({require_authentication, write_main_menu, prepare_admin_page_run, deliver_task_result});

  // Progress reports of every layer publish the server's progress page.
  register_progress_publisher(report_task_progress);
  // Steps that no cancel can undo settle a cancel first.
  register_point_of_no_return_handler(pass_task_point_of_no_return);

  // Resident profiles take up open databases and release run states.
  register_resident_config_hooks(program_resident_config_hooks());

  // The profile lists of the administrative pages follow the user's rights.
  register_start_page_hooks();

  // The form dispatcher reaches the server's pages, logins and option text.
  form_submission_hooks forms;
  forms.require_authentication = require_authentication;
  forms.write_main_menu = write_main_menu;
  forms.write_open_config_page = write_open_config_page;
  forms.write_logout_page = write_logout_page;
  forms.generate_scheduler_page = generate_scheduler_page;
  forms.show_documentation = show_documentation;
  forms.write_docs_search_results = write_docs_search_results;
  forms.generate_bug_report_form = generate_bug_report_form;
  forms.send_bug_report = send_bug_report;
  forms.answer_cancel_button = answer_cancel_button;
  forms.convert_form_field_to_command = convert_form_field_to_command;
  forms.canonicalize_configuration_mode = canonicalize_configuration_mode;
  forms.record_last_operation = record_last_operation;
  register_form_submission_hooks(forms);
  register_tree_editor_hooks({has_tree_editor_input, apply_tree_editor_action});
  // The log filter editor's parts link to the filters' help.
  register_filter_editor_help_link(write_label_with_help_link);
  register_schedule_list_hooks({schedule_entries, create_scheduled_action, write_schedule_file});
  // A database field that a subview shows is not deleted.
  register_subview_showing_field(find_subview_showing_field);
}

void register_section_readers() {
  register_log_source_section();
  register_log_field_info_section();
  register_log_filter_sections();
  register_database_field_info_section();
  register_cross_reference_groups_section();
  register_view_info_section();
  register_statistics_font_option();
}

void register_everything() {
  register_program_hooks();
  register_section_readers();
}

void reset_registrations() {
  register_language_module_reader({});
  reset_template_registrations();
  reset_config_entry_handlers();
  reset_config_sections();
  reset_config_struct_releases();
  register_profile_reading_hooks({});
  register_database_setup_hooks({});
  register_version_5_conversion({});
  register_rejected_build_page(nullptr);
  register_options_editor_hooks({});
  register_collected_entry_hooks({});
  register_report_page_hooks({});
  register_interview_hooks({});
  register_reentered_password_check(nullptr);
  register_file_browser_hooks({});
  register_task_file_cleanup(nullptr);
  register_config_menu_hooks({});
  register_progress_publisher(nullptr);
  register_point_of_no_return_handler(nullptr);
  register_resident_config_hooks({});
  register_profile_access_hooks({});
  register_form_submission_hooks({});
  register_tree_editor_hooks({});
  register_filter_editor_help_link(nullptr);
  register_schedule_list_hooks({});
  register_subview_showing_field(nullptr);
}
