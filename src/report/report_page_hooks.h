// What the report pages ask of the layers above the report engine: the
// fonts of report text, the shading and writing of built-in pictures, the
// help links of labels, the charts, and the special reports with their row
// collectors. The server registers what exists at start-up; the page
// writers of the report engine call through these. A chart or special
// report that nothing registered is named as not available in its place on
// the page, so that the tables of the same page still show.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"
#include "report/report_row.h"

struct thread_struct;
struct page_descriptor;

// The text types of report fonts that the report pages use, numbered as
// the statistics fonts number them.
enum report_text_type : int32_t {
  report_text_table_text = 0,
  report_text_table_heading = 1,
  report_text_table_average = 2,
  report_text_table_total = 3,
  report_text_instructions = 4,
  report_text_menu_label = 5,
  report_text_menu_contents = 6,
  report_text_filters_label = 8,
  report_text_filters_text = 9,
  report_text_subview_name = 10,
  report_text_row_number = 11,
  report_text_toolbar = 12,
  report_text_infobar = 13,
  report_text_label = 14,
  report_text_value = 15,
  report_text_notes = 18,
  report_text_text = 19,
};

struct report_page_hooks {
  // The markup around report text of a text type (statistics fonts).
  sstring (*font_opening)(thread_struct* ctx, int32_t type) = nullptr;
  sstring (*font_closing)(thread_struct* ctx, int32_t type) = nullptr;
  // The colour lit as a face with the normal is lit.
  void (*shade_rgb)(thread_struct* ctx, const double normal[3], const uint8_t colour[3], uint8_t shaded[3]) = nullptr;
  // Makes a built-in picture exist in the pictures folder; its size when
  // the table knows one.
  void (*write_builtin_image)(thread_struct* ctx, const sstring& name, int32_t& width, int32_t& height) = nullptr;
  // The label with its help icon linking to a documentation entry.
  void (*write_label_with_help_link)(thread_struct* ctx, const char* entry, const char* label) = nullptr;
  // Who the request's user is; a login page ends the request.
  void (*authenticate_request)(thread_struct* ctx) = nullptr;
  // The arrow and label links that turn a Boolean display option over.
  void (*write_option_toggle_link)(thread_struct* ctx, page_descriptor* page, bool check_box_icons,
                                   const sstring& name, bool value, const sstring& extra, const char* label) = nullptr;
  // The filter editor's pages: the administrative title bar, and the
  // anti-forgery field that opens every form (empty without a login).
  void (*write_admin_title_bar)(thread_struct* ctx, const sstring& title) = nullptr;
  sstring (*form_token_field)(thread_struct* ctx) = nullptr;

  // Charts: the pie chart returns its width.
  int32_t (*generate_pie_chart)(thread_struct* ctx, page_descriptor* descriptor, int32_t field,
                                std::vector<report_row>& rows, const sstring& image_name, int32_t widest) = nullptr;
  void (*generate_date_graph)(thread_struct* ctx, page_descriptor* descriptor, int32_t field,
                              std::vector<report_row>& rows, const sstring& image_name) = nullptr;

  // Special reports of the current subview.
  void (*generate_overview_page)(thread_struct* ctx, page_descriptor* descriptor) = nullptr;
  void (*generate_calendar_page)(thread_struct* ctx, page_descriptor* descriptor) = nullptr;
  void (*generate_sessions_summary)(thread_struct* ctx, page_descriptor* descriptor) = nullptr;
  void (*generate_session_paths)(thread_struct* ctx, page_descriptor* descriptor) = nullptr;
  void (*generate_session_page_paths)(thread_struct* ctx, page_descriptor* descriptor) = nullptr;
  void (*generate_session_clickstream)(thread_struct* ctx, int32_t flag) = nullptr;
  bool (*check_session_memory_exceeded)(thread_struct* ctx, bool write_notice) = nullptr;
  // The session filter page: applies a posted choice, then writes the page
  // (ending the run with "No error -- exit") or returns so that the report
  // follows.
  void (*write_session_filter_page)(thread_struct* ctx) = nullptr;

  // Row collectors of the special tables: each appends rows and sums the
  // totals.
  void (*collect_weekday_hour_rows)(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                                    row_values& totals, bool weekday, bool average) = nullptr;
  void (*collect_search_terms_rows)(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                                    row_values& totals) = nullptr;
  void (*collect_entry_exit_page_rows)(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                                       row_values& totals, bool entry) = nullptr;
  void (*collect_time_per_page_rows)(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                                     row_values& totals) = nullptr;
  void (*collect_session_visitor_rows)(thread_struct* ctx, page_descriptor* descriptor,
                                       std::vector<report_row>& rows, row_values& totals) = nullptr;
  void (*collect_session_rows)(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                               row_values& totals) = nullptr;

  // A page of the static export: the pie chart colours of the profile, and
  // the view of the descriptor produced into the run's page buffer.
  void (*build_pie_chart_colors)(thread_struct* ctx) = nullptr;
  void (*output_view)(thread_struct* ctx, page_descriptor* descriptor) = nullptr;
};

// Replaces every hook; an empty record unregisters them all.
void register_report_page_hooks(const report_page_hooks& hooks);
const report_page_hooks& page_hooks();

// The font markup of a text type, written into the page; nothing while no
// fonts are registered.
void open_report_font(thread_struct* ctx, int32_t type);
void close_report_font(thread_struct* ctx, int32_t type);
sstring report_font_opening(thread_struct* ctx, int32_t type);
sstring report_font_closing(thread_struct* ctx, int32_t type);
// A note on the page (the template expanded) in the notes' font.
void write_report_note(thread_struct* ctx, const char* template_text);

// The note that stands on a page for a report whose drawing layer is not
// registered (the report layer used alone, as its tests do); what names it
// (a subview type, "pie chart") is shown escaped.
void write_not_available_note(thread_struct* ctx, const sstring& what);
