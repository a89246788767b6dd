/*
 * Turns a profile's views into the token text of their option section and back, and carries a log
 * field's new name into them. Reading and writing mirror each other: a view is its name, filter
 * and state, then its subviews up to "subview_end", and the views run up to "view_end". The
 * readers pull tokens through one shared position in the order in which the writers put them, so a
 * token added, dropped or moved on one side needs the same change on the other. A view joins the
 * profile's list only once it has been read completely.
 */
#include "report/view_info.h"

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "config/config_sections.h"
#include "config/get_from_config.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "logformat/database_field_info.h"
#include "report/view.h"

namespace {

const char* boolean_text(bool value, bool short_form) {
  if (short_form) return value ? "t" : "f";
  return value ? "true" : "false";
}

// The reader tests for "expanded" alone, so that word has to stay the same on both sides.
const char* state_text(bool expanded) { return expanded ? "expanded" : "collapsed"; }

// A name equal to the word that ends its list gets its "_" encoded, so that
// it reads back as a name.
sstring encoded_name(const sstring& name, const char* end_word) {
  // For example, the name "view_end" becomes "view%255Fend". "%25" is the escape of "%", so the
  // first decoding leaves "view%5Fend", which is not the end word, and the second gives back
  // "view_end".
  sstring encoded = encode_string_value(name, true);
  if (name == end_word) encoded.mutable_str().replace(encoded.find_char('_'), 1, "%255F");
  return encoded;
}

std::string joined_elements(const std::vector<sstring>& names) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += ",";
    joined += names[i].str();
  }
  return joined;
}

// One token as a string; true when the tokenizer gave exactly end_word,
// before the value's own decoding.
bool read_name_or_end(thread_struct* ctx, config_command* command, const char* description, int32_t& parameter,
                      token_position& position, token_position end, const char* end_word, sstring& name) {
  // The read leaves position on the token it took, which is why the raw token can still be
  // compared afterwards.
  read_config_string(ctx, command, description, parameter, position, end, name);
  CHECK_ERROR_RETURN(ctx, false);
  return *position == end_word;
}

void read_subview_text(thread_struct* ctx, subview& read, config_command* command, token_position& position,
                       const char* description, token_position end) {
  int32_t parameter = 1;
  // The end word stands where the next subview's name would be, so the name has to be read before
  // it is known whether a subview follows. With end_marker set, nothing but the name has been
  // filled in.
  read.end_marker = read_name_or_end(ctx, command, description, parameter, position, end, "subview_end", read.name);
  CHECK_ERROR(ctx);
  if (read.end_marker) return;
  read_config_string(ctx, command, description, parameter, position, end, read.type);
  CHECK_ERROR(ctx);
  // The type facts are worked out as soon as the type is known; read_view_text needs field_type
  // once the subview is complete.
  read.compute_type_info(false, false);
  CHECK_ERROR(ctx);
  read_config_string(ctx, command, description, parameter, position, end, read.filter);
  CHECK_ERROR(ctx);
  read_config_boolean(ctx, command, description, parameter, position, end, read.show);
  CHECK_ERROR(ctx);
  read_config_boolean(ctx, command, description, parameter, position, end, read.showOffline);
  CHECK_ERROR(ctx);
  read_config_string(ctx, command, description, parameter, position, end, read.sortBy);
  CHECK_ERROR(ctx);
  sstring shown;
  read_config_string(ctx, command, description, parameter, position, end, shown);
  CHECK_ERROR(ctx);
  if (shown == "(defaults)") {
    // The default row limits and depth that come with it are replaced below.
    read.compute_type_info(true, true);
    CHECK_ERROR(ctx);
  } else {
    // Emptied first, so that the list holds only the elements that the text names.
    read.shown_elements.clear();
    split_text(shown, ",", read.shown_elements);
  }
  read_config_integer(ctx, command, description, parameter, position, end, 0, INT_MAX, read.maxTableRows);
  CHECK_ERROR(ctx);
  read_config_integer(ctx, command, description, parameter, position, end, 0, INT_MAX, read.maxTableRowsOffline);
  CHECK_ERROR(ctx);
  read_config_integer(ctx, command, description, parameter, position, end, 0, INT_MAX, read.maxDepthOffline);
  CHECK_ERROR(ctx);
  sstring state;
  read_config_string(ctx, command, description, parameter, position, end, state);
  CHECK_ERROR(ctx);
  // Any word other than "expanded" counts as collapsed and raises no error.
  read.expanded = state == "expanded";
}

void read_view_text(thread_struct* ctx, view& read, config_command* command, token_position& position,
                    const char* description, token_position end) {
  int32_t parameter = 1;
  read.end_marker = read_name_or_end(ctx, command, description, parameter, position, end, "view_end", read.name);
  CHECK_ERROR(ctx);
  if (read.end_marker) return;
  read_config_string(ctx, command, description, parameter, position, end, read.filter);
  CHECK_ERROR(ctx);
  sstring state;
  read_config_string(ctx, command, description, parameter, position, end, state);
  CHECK_ERROR(ctx);
  read.expanded = state == "expanded";

  while (true) {
    // A fresh subview for each round. The one that meets the end word is only a marker and is
    // freed on return, as is a half-read one after an error.
    auto part = std::make_unique<subview>(ctx);
    CHECK_ERROR(ctx);
    read_subview_text(ctx, *part, command, position, description, end);
    CHECK_ERROR(ctx);
    if (part->end_marker) return;
    // The six characters skipped are "field:", so "field:page" looks up "page". The test comes
    // after the whole subview has been read: its tokens are then used up, and the next round
    // starts at the next name.
    if (part->field_type && find_database_field(ctx, part->type.substr_from(6).c_str()) == -1) continue;
    read.subviews.push_back(std::move(part));
  }
}

// The colons on both sides keep the match to whole names: renaming "page" changes ":page:" but
// leaves ":pages:" as it is.
void replace_field_reference(thread_struct* ctx, sstring& filter, const sstring& old_name, const sstring& new_name) {
  sstring old_reference = ":" + old_name + ":";
  sstring new_reference = ":" + new_name + ":";
  filter.replace_all_occurrences(ctx, old_reference.c_str(), new_reference.c_str());
}

// The eleven tokens of one subview, each followed by a blank.
sstring write_subview_text(const subview& written, bool short_form) {
  // The order here is the order of the reads in read_subview_text. The short form changes only the
  // two flags, to "t" or "f".
  std::string text;
  text += encoded_name(written.name, "subview_end").str() + " ";
  text += encode_string_value(written.type, true).str() + " ";
  text += encode_string_value(written.filter, true).str() + " ";
  text += std::string(boolean_text(written.show, short_form)) + " ";
  text += std::string(boolean_text(written.showOffline, short_form)) + " ";
  text += encode_string_value(written.sortBy, false).str() + " ";
  text += encode_string_value(sstring(joined_elements(written.shown_elements)), false).str() + " ";
  text += std::to_string(written.maxTableRows) + " ";
  text += std::to_string(written.maxTableRowsOffline) + " ";
  text += std::to_string(written.maxDepthOffline) + " ";
  text += std::string(state_text(written.expanded)) + " ";
  return sstring(text);
}

// The view's name, filter and state lines, a line per subview and
// "    subview_end".
sstring write_view_text(const view& written, bool short_form) {
  std::string text;
  text += "  " + encoded_name(written.name, "view_end").str() + "\n";
  text += "    " + encode_string_value(written.filter, false).str() + "\n";
  text += std::string("    ") + state_text(written.expanded) + "\n";
  for (const auto& part : written.subviews) text += "    " + write_subview_text(*part, short_form).str() + "\n";
  // Written even when the view has no subviews, since the loop in read_view_text stops only at
  // this word or at an error.
  text += "    subview_end\n";
  return sstring(text);
}

}  // namespace

void register_view_info_section() {
  config_section_handlers handlers;
  handlers.read = read_view_info;
  handlers.write = write_view_info;
  handlers.rename_log_field = rename_log_field_in_views;
  register_config_section("vi", handlers);
}

sstring write_view_info(thread_struct* ctx, bool short_form) {
  std::string text = short_form ? "vi" : "view_info";
  text += "\n  standard\n";
  // A profile without a view list still gets the layout word and the end word, which read back as
  // an empty list.
  if (ctx->config->views) {
    for (const view* written : *ctx->config->views) text += write_view_text(*written, short_form).str();
  }
  text += "  view_end";
  return sstring(text);
}

void read_view_info(thread_struct* ctx, config_command* command, token_position& position, const char* description,
                    token_position end, int32_t source_kind) {
  sstring layout;
  int32_t parameter = 1;
  read_config_string(ctx, command, description, parameter, position, end, layout);
  CHECK_ERROR(ctx);
  // Tested before the list is reset below, so a wrong layout word costs the profile nothing.
  if (!(layout == "standard")) {
    set_literal_language_variable(ctx, "PARAM1", description);
    RAISE_ERROR(ctx, "{ERROR_INVALID_VI_LAYOUT}");
    return;
  }
  bool keep = source_kind != source_format_detection && source_kind != source_profile_list;
  // From here on the former views are gone. If a later view raises an error, the list keeps the
  // new ones completed before it.
  if (keep && source_kind != source_syslog_format) reset_view_list(ctx->run_state);

  while (true) {
    auto read = std::make_unique<view>(ctx);
    read_view_text(ctx, *read, command, position, description, end);
    CHECK_ERROR(ctx);
    if (read->end_marker) return;
    // The list holds plain pointers, so release hands the view over to it. A view that is not kept
    // is freed at the end of the round, but it had to be read all the same to bring position to
    // "view_end".
    if (keep) profile_views(ctx).push_back(read.release());
  }
}

void rename_log_field_in_views(thread_struct* ctx, const sstring& old_name, const sstring& new_name) {
  if (!ctx->config->views) return;
  sstring old_type = "field:" + old_name;
  for (view* each : *ctx->config->views) {
    replace_field_reference(ctx, each->filter, old_name, new_name);
    CHECK_ERROR(ctx);
    for (auto& part : each->subviews) {
      // The type is compared as a whole, so only a subview of exactly this field changes its type.
      // Its filter may mention the field whatever the type is, and is therefore searched in every
      // case.
      if (part->type == old_type) part->type = "field:" + new_name;
      replace_field_reference(ctx, part->filter, old_name, new_name);
      CHECK_ERROR(ctx);
    }
  }
}
