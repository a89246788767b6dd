/*
 * Handles the options whose statements are not parsed value by value into the option table, and
 * the statistics font, which is parsed that way but written as a block. Every operation looks the
 * short name up in one process-wide registry and falls back to the tokens or statements kept in
 * the config_struct when the handler it needs is null. Handlers are found by short name, kept
 * tokens by long name, so renaming in kept tokens first needs the option table to get from one to
 * the other.
 */
#include "config/config_sections.h"

#include <cstring>
#include <map>
#include <string>

#include "config/get_from_config.h"
#include "core/config_struct.h"
#include "core/thread_struct.h"

namespace {

struct section_kind {
  const char* short_name;
  const char* end_word;  // null: the statement has one argument token
};

// The options whose statements go whole to a section reader.
const section_kind section_kinds[] = {
    {"lf", "filter_end"}, {"lpf", "filter_end"}, {"dfi", "field_end"}, {"crg", "xref_groups_end"},
    {"lsu", nullptr},     {"lfi", "field_end"},  {"vi", "view_end"},
};

// The map is built on the first call, so a registration made during static initialisation works
// whatever order the files are initialised in.
std::map<std::string, config_section_handlers>& registry() {
  static std::map<std::string, config_section_handlers> handlers;
  return handlers;
}

// The pointer stays good while other sections register, since map nodes do not move; erasing this
// entry or clearing the registry ends it.
const config_section_handlers* registered(const char* short_name) {
  auto found = registry().find(short_name);
  return found == registry().end() ? nullptr : &found->second;
}

const section_kind* find_section_kind(const char* short_name) {
  for (const section_kind& kind : section_kinds) {
    if (std::strcmp(kind.short_name, short_name) == 0) return &kind;
  }
  return nullptr;
}

// Keeps the tokens of the statement up to and including its end word.
void keep_section_tokens(thread_struct* ctx, config_command* command, token_position& position,
                         const char* description, token_position end) {
  // Dereferenced below without a test: the caller must have checked is_section_option, as
  // apply_config_command does.
  const section_kind* kind = find_section_kind(command->short_name);
  std::vector<sstring> tokens;
  while (true) {
    ++position;
    if (position == end) {
      // Steps back so that position rests on the last token consumed. The missing token is
      // numbered from 1: after "lf a b" two tokens are kept and number 3 is reported. Tokens kept
      // from an earlier statement stay untouched.
      --position;
      report_unexpected_config_token(ctx, kind->end_word ? kind->end_word : "String value", command, description,
                                     static_cast<int32_t>(tokens.size() + 1), nullptr);
      return;
    }
    tokens.push_back(*position);
    // The end word is pushed before this test, so it is kept and written back with the rest.
    // Without an end word the loop stops after one token.
    if (!kind->end_word || *position == kind->end_word) break;
  }
  ctx->config->flat_copy_current = false;
  ctx->config->kept_section_tokens[command->long_name] = std::move(tokens);
}

sstring write_kept_section(thread_struct* ctx, const config_command& command, bool short_form) {
  auto found = ctx->config->kept_section_tokens.find(command.long_name);
  // write_config_text leaves out an empty statement, so a section that was never read adds no
  // line.
  if (found == ctx->config->kept_section_tokens.end()) return sstring();
  std::string text = short_form ? command.short_name : command.long_name;
  text += " ";
  for (const sstring& token : found->second) {
    // The tokens were decoded once by the tokenizer; reading them back decodes once.
    text += quote_option_argument(token, 1).str();
    text += " ";
  }
  return sstring(text);
}

sstring write_kept_statistics_fonts(thread_struct* ctx, bool short_form) {
  std::string text;
  for (const auto& font : ctx->config->kept_statistics_fonts) {
    if (!text.empty()) text += "\n";
    // Calling to_text here would recurse without end, because it sends "sf" back to this writer.
    text += option_statement_text(ctx, *font, short_form).str();
  }
  return sstring(text);
}

const char* section_long_name(thread_struct* ctx, const char* short_name) {
  for (const auto& command : ctx->config->option_table) {
    if (std::strcmp(command->short_name, short_name) == 0) return command->long_name;
  }
  return nullptr;
}

// Points into the kept map, so a rename edits the tokens in place. Null when the table lacks the
// option or nothing was kept for it.
std::vector<sstring>* kept_tokens_of(thread_struct* ctx, const char* short_name) {
  const char* long_name = section_long_name(ctx, short_name);
  if (!long_name) return nullptr;
  auto found = ctx->config->kept_section_tokens.find(long_name);
  return found == ctx->config->kept_section_tokens.end() ? nullptr : &found->second;
}

void rename_token(sstring& token, const sstring& old_name, const sstring& new_name) {
  if (token == old_name) token = new_name;
}

// The members that may hold a field name: in the standard layout tokens 3,
// 6, 10, 11, 15 and 16 of each seventeen; in the numbered (version 5)
// layout, whose members stand in another order, tokens 3, 6, 10, 14, 16, 17.
void rename_in_kept_filters(std::vector<sstring>& tokens, const sstring& old_name, const sstring& new_name) {
  if (tokens.empty()) return;
  if (tokens[0] == "standard") {
    static const size_t members[] = {3, 6, 10, 11, 15, 16};
    // Records start after the word "standard", and member numbers count from 1, so member 3 of the
    // first record is tokens[3]. With 19 tokens the first record fits (1 + 17 <= 19) and the next
    // does not, which leaves the end word alone.
    for (size_t first = 1; first + 17 <= tokens.size(); first += 17) {
      for (size_t member : members) rename_token(tokens[first + member - 1], old_name, new_name);
    }
    return;
  }
  static const size_t numbered_members[] = {3, 6, 10, 14, 16, 17};
  // The record starts at tokens[2] here, so member 17 is tokens[18] and 19 tokens are the least
  // that can be indexed.
  if (tokens.size() >= 19) {
    for (size_t member : numbered_members) rename_token(tokens[2 + member - 1], old_name, new_name);
  }
}

// The standard layout gives each field as five tokens, its name first; in
// the numbered (version 5) layout the name is the only text of a statement.
void rename_in_kept_database_fields(std::vector<sstring>& tokens, const sstring& old_name, const sstring& new_name) {
  if (tokens.empty()) return;
  if (tokens[0] == "standard") {
    // The bound skips an incomplete group, and with it the closing end word.
    for (size_t name = 1; name + 5 <= tokens.size(); name += 5) rename_token(tokens[name], old_name, new_name);
    return;
  }
  for (sstring& token : tokens) rename_token(token, old_name, new_name);
}

void rename_in_kept_views(thread_struct* ctx, std::vector<sstring>& tokens, const sstring& old_name,
                          const sstring& new_name) {
  // The colons on both sides keep a rename of "page" from changing a longer name such as
  // "subpage".
  sstring old_reference = ":" + old_name + ":";
  sstring new_reference = ":" + new_name + ":";
  for (sstring& token : tokens) {
    if (token == "field:" + old_name) token = "field:" + new_name;
    token.replace_all_occurrences(ctx, old_reference.c_str(), new_reference.c_str());
    CHECK_ERROR(ctx);
  }
}

}  // namespace

void rename_log_field_in_sections(thread_struct* ctx, const sstring& old_name, const sstring& new_name) {
  for (const char* short_name : {"dfi", "lf", "lpf", "vi"}) {
    // A registered renamer takes the place of the token rename. Handlers without one still fall
    // through to the kept tokens.
    const config_section_handlers* handlers = registered(short_name);
    if (handlers && handlers->rename_log_field) {
      handlers->rename_log_field(ctx, old_name, new_name);
      CHECK_ERROR(ctx);
      continue;
    }
    std::vector<sstring>* tokens = kept_tokens_of(ctx, short_name);
    if (!tokens) continue;
    if (std::strcmp(short_name, "dfi") == 0) {
      rename_in_kept_database_fields(*tokens, old_name, new_name);
    } else if (std::strcmp(short_name, "vi") == 0) {
      rename_in_kept_views(ctx, *tokens, old_name, new_name);
      CHECK_ERROR(ctx);
    } else {
      rename_in_kept_filters(*tokens, old_name, new_name);
    }
    ctx->config->flat_copy_current = false;
  }
}

void register_config_section(const char* short_name, const config_section_handlers& handlers) {
  if (!handlers.read && !handlers.after_value && !handlers.write && !handlers.rename_log_field) {
    registry().erase(short_name);
  } else {
    // Replaces all four handlers at once; a later registration with only a writer drops an earlier
    // reader.
    registry()[short_name] = handlers;
  }
}

// Clears handlers only; tokens already kept in a config_struct remain.
void reset_config_sections() { registry().clear(); }

bool is_section_option(const char* short_name) { return find_section_kind(short_name) != nullptr; }

const char* config_section_end_word(const char* short_name) {
  const section_kind* kind = find_section_kind(short_name);
  return kind ? kind->end_word : nullptr;
}

bool has_section_writer(const char* short_name) {
  // "sf" is no section option, since its values are parsed one by one, but its statements are
  // still written together.
  return is_section_option(short_name) || std::strcmp(short_name, "sf") == 0;
}

void read_config_section(thread_struct* ctx, config_command* command, token_position& position,
                         const char* description, token_position end, int32_t source_kind) {
  const config_section_handlers* handlers = registered(command->short_name);
  if (handlers && handlers->read) {
    handlers->read(ctx, command, position, description, end, source_kind);
  } else {
    keep_section_tokens(ctx, command, position, description, end);
  }
  CHECK_ERROR(ctx);
}

void after_config_value(thread_struct* ctx, config_command* command, const char* description) {
  const config_section_handlers* handlers = registered(command->short_name);
  if (!handlers || !handlers->after_value) return;
  handlers->after_value(ctx, command, description);
  CHECK_ERROR(ctx);
}

bool has_statistics_font_hook() {
  const config_section_handlers* handlers = registered("sf");
  return handlers && handlers->after_value;
}

void keep_statistics_font_statement(thread_struct* ctx, const config_command& command) {
  auto& fonts = ctx->config->kept_statistics_fonts;
  auto text_type = [ctx](const config_command& font) {
    return font.values.empty() ? sstring() : font.values[0]->to_text(ctx, false);
  };
  sstring type = text_type(command);
  for (auto& font : fonts) {
    // The first value's text is the key. A second statement of the same type replaces the first in
    // its place, so A, B, A leaves the new A before B. The clone leaves the caller's command free
    // to go on to the option table.
    if (text_type(*font) == type) {
      font = command.clone();
      return;
    }
  }
  fonts.push_back(command.clone());
}

sstring write_config_section(thread_struct* ctx, const config_command& command, bool short_form) {
  const config_section_handlers* handlers = registered(command.short_name);
  if (handlers && handlers->write) {
    sstring text = handlers->write(ctx, short_form);
    CHECK_ERROR_RETURN(ctx, sstring());
    return text;
  }
  if (std::strcmp(command.short_name, "sf") == 0) return write_kept_statistics_fonts(ctx, short_form);
  return write_kept_section(ctx, command, short_form);
}
