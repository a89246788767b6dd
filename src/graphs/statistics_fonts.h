// The HTML fonts of report text: a per-profile table of 25 text types
// (table cells, headings, menus, labels, notes, calendar days ...), each
// with a face, a relative size, bold, italics and a colour. Report writers
// reach the tags through their page hooks (open_report_font); the option
// statistics_font / sf sets one type, and the option editor shows the table
// as a form.
#pragma once

#include <cstdint>
#include <map>

#include "core/sstring.h"

struct thread_struct;
struct config_struct;
class config_command;

// The text types, by the index callers pass; text_type_names
// (config/name_tables.h) gives the names profiles and forms use.
enum text_type : int32_t {
  text_type_table_text,
  text_type_table_heading,
  text_type_table_average,
  text_type_table_total,
  text_type_instructions,
  text_type_menu_label,
  text_type_menu_contents,
  text_type_pie_chart_label,
  text_type_filters_label,
  text_type_filters_text,
  text_type_subview_name,
  text_type_row_number,
  text_type_toolbar,
  text_type_infobar,
  text_type_label,
  text_type_value,
  text_type_overview_text,
  text_type_overview_view_link,
  text_type_notes,
  text_type_text,
  text_type_path_text,
  text_type_title_bar,
  text_type_calendar_day,
  text_type_calendar_month,
  text_type_calendar_year,
};

struct statistics_font_entry {
  // A font family list; empty gives the font tag no face.
  sstring face;
  // The HTML relative size, written with its sign.
  int32_t size = 0;
  bool bold = false;
  bool italics = false;
  // Six hexadecimal digits without "#".
  sstring colour;
};

// config_struct::statistics_font_map: every type has an entry once the
// table exists; the map's byte order of the names is the order of the
// profile's statements and of the form.
struct statistics_font_table {
  std::map<sstring, statistics_font_entry> entries;
};

// Plugs the option's statements and their text into the option
// interpreter. Once at start-up.
void register_statistics_font_option();
// Frees the table of a record; registered as a release of the record.
void release_statistics_fonts(config_struct* config);

// The profile's table with the built-in defaults of all 25 types, replacing
// any table it had.
void create_default_statistics_fonts(thread_struct* ctx);

// The font tag of the type (and "<i>", "<b>" after it), and the closing
// tags in reverse order, for callers to pair around their text; empty with
// "{ERROR_INTERNAL_MISC}" for a type out of range.
sstring statistics_font_opening(thread_struct* ctx, int32_t type);
sstring statistics_font_closing(thread_struct* ctx, int32_t type);

// Called by the option interpreter after each value of a statistics_font
// statement: stores the entry of its text type, so the last call stores all
// six values. A name that is not a text type fails as an unexpected token
// ("Text type", parameter 1) and changes nothing.
void apply_statistics_font_option(thread_struct* ctx, config_command* command, const char* description);
// One statement per text type, in the table's order ("sf" and "t"/"f" in
// the short form); every text encoded to read back as written.
sstring write_statistics_font_options(thread_struct* ctx, bool short_form);

// The option editor's form of the table: per type a face choice, size,
// bold, italics and colour, in fields "sf-<type>_1_of_5" to "_5_of_5".
void write_statistics_fonts_form(thread_struct* ctx);
