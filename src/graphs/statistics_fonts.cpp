/*
 * Keeps the fonts of report text in a table on the config record and turns its entries into
 * opening and closing HTML tags. The table is made from built-in defaults the first time it is
 * needed, then changed by option statements, written back as statements, or shown as a form.
 * Entries are keyed by the text type's name, while callers of the tag functions pass an index that
 * text_type_names translates. The option reader, the option writer and the form all use the same
 * value order: face, size, bold, italics, colour.
 */
#include "graphs/statistics_fonts.h"

#include <string>

#include "config/config_sections.h"
#include "config/config_types.h"
#include "config/get_from_config.h"
#include "config/name_tables.h"
#include "core/config_struct.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"

namespace {

const char* const verdana_list = "Verdana,Arial,Helvetica,Geneva,SunSans-Regular,Swiss";

// One row of default_fonts. Rows are found by position alone, so their order must match both the
// text_type values and text_type_names.
struct default_font {
  bool verdana;  // else no face
  int32_t size;
  bool bold;
  bool italics;
};

// The built-in fonts, by text type index; every colour is black.
const default_font default_fonts[text_type_count] = {
    {true, -2, false, false},  // table_text
    {true, -2, true, false},   // table_heading
    {true, -2, false, false},  // table_average
    {true, -2, true, false},   // table_total
    {false, -1, false, false}, // instructions
    {true, -1, true, false},   // menu_label
    {true, -2, false, false},  // menu_contents
    {true, -2, true, false},   // pie_chart_label
    {true, -1, false, false},  // filters_label
    {true, -1, true, false},   // filters_text
    {true, 0, true, false},    // subview_name
    {true, -2, false, false},  // row_number
    {true, -2, false, false},  // toolbar
    {true, -2, false, false},  // infobar
    {true, -1, true, false},   // label
    {true, -1, false, false},  // value
    {false, -1, false, false}, // overview_text
    {true, -1, false, false},  // overview_view_link
    {false, -1, false, true},  // notes
    {false, -1, false, false}, // text
    {true, -2, false, false},  // path_text
    {true, 2, true, false},    // title_bar
    {false, -2, false, false}, // calendar_day
    {false, 0, true, false},   // calendar_month
    {false, 2, true, false},   // calendar_year
};

// Creates the defaults on first use, so the other functions need no set-up call. The reference
// holds only until the table is released or replaced.
statistics_font_table& font_table(thread_struct* ctx) {
  if (!ctx->config->statistics_font_map) create_default_statistics_fonts(ctx);
  return *ctx->config->statistics_font_map;
}

// The entry of a type index; null, with "{ERROR_INTERNAL_MISC}", when there
// is none.
const statistics_font_entry* entry_of(thread_struct* ctx, int32_t type) {
  // The range is checked before the index reaches text_type_names; a type whose name is missing
  // from the table fails in the same way as one out of range.
  if (type >= 0 && type < text_type_count) {
    statistics_font_table& table = font_table(ctx);
    auto found = table.entries.find(text_type_names[type]);
    if (found != table.entries.end()) return &found->second;
  }
  RAISE_INTERNAL_ERROR(ctx);
  return nullptr;
}

bool is_text_type(const sstring& name) {
  for (const char* known : text_type_names) {
    if (name == known) return true;
  }
  return false;
}

// The cast is unchecked: the caller must know that the value at this index exists and is a string.
const sstring& string_value(const config_command& command, size_t index) {
  return static_cast<const config_string_value*>(command.values[index].get())->text;
}

const char* boolean_text(bool value, bool short_form) {
  if (short_form) return value ? "t" : "f";
  return value ? "true" : "false";
}

// A browser sends nothing for an unchecked box, so the hidden field supplies "false" for it. A
// checked box sends both under the same name, "false" first and then "true".
void write_check_box_cell(thread_struct* ctx, const sstring& field, bool checked) {
  add_string_to_cgi(ctx, "<td align=center>\n<input type=\"hidden\" name=" + field +
                             " value=false><input type=checkbox value=true " + (checked ? "checked" : "") +
                             " name=" + field + ">\n</td>\n");
}

// One choice of a face select box: selected when it is the entry's face.
void write_font_face_option(thread_struct* ctx, const statistics_font_entry& entry, const sstring& face,
                            const sstring& label) {
  add_string_to_cgi(ctx, "<option value=\"" + escape_html(face.view()) + "\"" +
                             (entry.face == face ? " selected" : "") + ">" + escape_html(label.view()));
}

}  // namespace

void register_statistics_font_option() {
  config_section_handlers handlers;
  handlers.after_value = apply_statistics_font_option;
  handlers.write = write_statistics_font_options;
  register_config_section("sf", handlers);
}

// Clearing the pointer makes a second release harmless, and makes font_table build the defaults
// again when next asked.
void release_statistics_fonts(config_struct* config) {
  delete config->statistics_font_map;
  config->statistics_font_map = nullptr;
}

void create_default_statistics_fonts(thread_struct* ctx) {
  auto table = new statistics_font_table();
  for (int32_t type = 0; type < text_type_count; ++type) {
    const default_font& font = default_fonts[type];
    statistics_font_entry& entry = table->entries[text_type_names[type]];
    entry.face = font.verdana ? verdana_list : "";
    entry.size = font.size;
    entry.bold = font.bold;
    entry.italics = font.italics;
    entry.colour = "000000";
  }
  // The old table goes before the new one is hung in: release deletes whatever the record points
  // to, so the reverse order would free the new table.
  release_statistics_fonts(ctx->config);
  ctx->config->statistics_font_map = table;
}

sstring statistics_font_opening(thread_struct* ctx, int32_t type) {
  const statistics_font_entry* entry = entry_of(ctx, type);
  CHECK_ERROR_RETURN(ctx, sstring());
  // Faces and colours may come from a form: escaped like any page text.
  std::string text = "<font color=\"#" + escape_html(entry->colour.view()) + "\" size=";
  // std::to_string writes a minus but no plus, and HTML reads a size without a sign as absolute.
  // So 2 becomes "+2", 0 becomes "+0" and -1 stays "-1".
  text += (entry->size >= 0 ? "+" : "") + std::to_string(entry->size);
  if (!entry->face.empty()) text += " face=\"" + escape_html(entry->face.view()) + "\"";
  text += ">";
  if (entry->italics) text += "<i>";
  if (entry->bold) text += "<b>";
  return sstring(text);
}

// Reads the entry again instead of remembering what was opened, so the entry must not change
// between the two calls, or the bold and italics tags would no longer pair.
sstring statistics_font_closing(thread_struct* ctx, int32_t type) {
  const statistics_font_entry* entry = entry_of(ctx, type);
  CHECK_ERROR_RETURN(ctx, sstring());
  std::string text;
  if (entry->bold) text += "</b>";
  if (entry->italics) text += "</i>";
  return sstring(text + "</font>");
}

// Expects six values from the first call on: name, face, size, bold, italics and colour, of the
// types cast to below.
void apply_statistics_font_option(thread_struct* ctx, config_command* command, const char* description) {
  // Comes before the name check, so the values count as used even when the statement is refused.
  for (const auto& value : command->values) value->is_used = true;
  const sstring& name = string_value(*command, 0);
  if (!is_text_type(name)) {
    report_unexpected_config_token(ctx, "Text type", command, description, 1, &name);
    return;
  }
  // The name was checked above; the map's index operator would otherwise add an entry for an
  // unknown one.
  statistics_font_entry& entry = font_table(ctx).entries[name];
  entry.face = string_value(*command, 1);
  entry.size = static_cast<const config_integer_value*>(command->values[2].get())->value;
  entry.bold = static_cast<const config_boolean_value*>(command->values[3].get())->value;
  entry.italics = static_cast<const config_boolean_value*>(command->values[4].get())->value;
  entry.colour = string_value(*command, 5);
}

// Walks the map, so the statements come in the order of the names and not of the text_type values.
// Each line gives the values in the order that apply_statistics_font_option reads them; the
// built-in notes font ends in size -1, then f and t in the short form.
sstring write_statistics_font_options(thread_struct* ctx, bool short_form) {
  std::string text;
  for (const auto& [name, entry] : font_table(ctx).entries) {
    text += short_form ? "sf " : "statistics_font ";
    text += encode_string_value(name, true).str() + " ";
    text += encode_string_value(entry.face, true).str() + " ";
    text += std::to_string(entry.size) + " ";
    text += std::string(boolean_text(entry.bold, short_form)) + " ";
    text += std::string(boolean_text(entry.italics, short_form)) + " ";
    text += encode_string_value(entry.colour, true).str() + " \n";
  }
  return sstring(text);
}

// Writes one table row per text type, and first makes the default table if the profile has none.
void write_statistics_fonts_form(thread_struct* ctx) {
  const statistics_font_table& table = font_table(ctx);
  add_text_to_cgi(ctx, "<table align=center>\n<tr>\n<td></td>\n");
  for (const char* heading : {"<td align=center><b>{FONT_FACE}</b></td>\n", "<td align=center><b>{FONT_SIZE}</b></td>\n",
                              "<td align=center><b>{FONT_BOLD}</b></td>\n",
                              "<td align=center><b>{FONT_ITALICS}</b></td>\n",
                              "<td align=center><b>{FONT_COLOR}</b></td>\n"}) {
    add_expanded_text(ctx, heading);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</tr>\n");

  const char* default_face_label = expand_and_decode_text(ctx, "{FONT_FACE_DEFAULT}");
  CHECK_ERROR(ctx);
  sstring default_label = default_face_label;
  for (const auto& [name, entry] : table.entries) {
    // The number in a field name is the place of the value after the type name, so
    // "sf-notes_3_of_5" is the bold setting of notes, value 3 of its statement.
    sstring field = "sf-" + name;
    add_text_to_cgi(ctx, "<tr>\n");
    add_expanded_string(ctx, "<td align=right><b>{TEXT_TYPE_" + name + "}:</b></td>\n");
    CHECK_ERROR(ctx);
    add_string_to_cgi(ctx, "<td align=center>\n<select name=" + field + "_1_of_5>\n");
    // The entry's own face is always a choice, so that saving the form
    // keeps it, also when it is empty or one the list does not offer.
    write_font_face_option(ctx, entry, "", default_label);
    write_font_face_option(ctx, entry, "Times", "Times");
    write_font_face_option(ctx, entry, verdana_list, verdana_list);
    // Only a face outside the three fixed choices gets a fourth option, which is then the selected
    // one; without this test a fixed face would be listed twice.
    if (!entry.face.empty() && !(entry.face == "Times") && !(entry.face == verdana_list)) {
      write_font_face_option(ctx, entry, entry.face, entry.face);
    }
    add_text_to_cgi(ctx, "</select>\n</td>\n");
    // Two characters are room for a sign and one digit, as in "-2".
    add_string_to_cgi(ctx, "<td align=center><input type=text name=" + field + "_2_of_5 size=2 maxlength=2 value=" +
                               std::to_string(entry.size) + "></td>\n");
    write_check_box_cell(ctx, field + "_3_of_5", entry.bold);
    write_check_box_cell(ctx, field + "_4_of_5", entry.italics);
    add_string_to_cgi(ctx, "<td align=center><input type=text size=6 maxlength=6 name=" + field +
                               "_5_of_5 value=\"" + escape_html(entry.colour.view()) + "\"></td>\n");
    add_text_to_cgi(ctx, "</tr>\n");
  }
  add_text_to_cgi(ctx, "</table>\n");
}
