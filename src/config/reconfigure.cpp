/*
 * Applies a list of tokens in order: each sets options, forms part of an entry handed on by its
 * source kind, or steers the reading ("$if", "$endif", "$notsupported"). The loop in
 * interpret_config_tokens owns the position; helpers move it by reference and leave it on the last
 * token they used, since the loop itself steps on to the next. Handlers, directive readers and
 * conversion steps sit in tables that must be filled by the register functions before text that
 * needs them is read. A pending format conversion waits until the last token has been applied, and
 * then runs option text through this same interpreter.
 */
#include "config/reconfigure.h"

#include <map>
#include <string>

#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/thread_struct.h"

namespace {

// The static inside the function is built at the first call, so a registration finds the table
// ready however early it comes.
std::map<int32_t, config_entry_handler>& entry_handlers() {
  static std::map<int32_t, config_entry_handler> handlers;
  return handlers;
}

std::map<int32_t, config_directive_reader>& directive_readers() {
  static std::map<int32_t, config_directive_reader> readers;
  return readers;
}

// Takes the next token into field; false at the end of the tokens.
bool take_next(token_position& position, token_position end, std::vector<sstring>& fields) {
  // position stands on the last token used, so the candidate is position + 1. On failure neither
  // position nor fields has changed.
  if (position + 1 == end) return false;
  ++position;
  fields.push_back(*position);
  return true;
}

void raise_with_name(thread_struct* ctx, const char* key, const sstring& name) {
  set_literal_language_variable(ctx, "PARAM1", name);
  RAISE_ERROR(ctx, key);
}

// Language module and database information statements: a name and its value.
void read_name_value_pair(thread_struct* ctx, token_position& position, token_position end,
                          std::vector<sstring>& fields) {
  fields.push_back(*position);
  if (!take_next(position, end, fields)) raise_with_name(ctx, "{ERROR_EXPECTED_LANG_MOD_VALUE}", fields[0]);
}

void read_schedule_entry(thread_struct* ctx, token_position& position, token_position end,
                         std::vector<sstring>& fields) {
  fields.push_back(*position);
  // The token at position is the first field and the loop adds eight, so an entry has at least
  // nine.
  for (int32_t i = 1; i < 9; ++i) {
    if (!take_next(position, end, fields)) {
      RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_SCHEDULE_FILE_END}");
      return;
    }
  }
  // A tenth field is optional. A following "scheduled" is left alone, so that the main loop steps
  // on to it and it becomes the first field of the next entry.
  if (position + 1 != end && !(position[1] == "scheduled")) take_next(position, end, fields);
}

void read_list_entry(thread_struct* ctx, int32_t source_kind, token_position& position, token_position end,
                     std::vector<sstring>& fields) {
  fields.push_back(*position);
  // A search engine entry has three fields, the other lists have two. The || stops at the first
  // missing field, so one error covers either gap.
  if (source_kind == source_search_engines) {
    if (!take_next(position, end, fields) || !take_next(position, end, fields)) {
      raise_with_name(ctx, "{ERROR_MISSING_SEARCH_ENGINE_REGEXP}", fields[0]);
    }
    return;
  }
  if (!take_next(position, end, fields)) {
    raise_with_name(ctx,
                    source_kind == source_spiders ? "{ERROR_MISSING_SPIDER_SUBSTRING}" : "{ERROR_MISSING_WORM_SUBSTRING}",
                    fields[0]);
  }
}

// One entry of a list-like source kind, from position.
void read_entry(thread_struct* ctx, token_position& position, token_position end, const char* description,
                int32_t source_kind) {
  if (source_kind == source_rewrite_rules) {
    auto reader = directive_readers().find(source_kind);
    if (reader == directive_readers().end()) {
      RAISE_INTERNAL_ERROR(ctx);  // start-up registers a reader for every kind
      return;
    }
    reader->second(ctx, position, end, description);
    CHECK_ERROR(ctx);
    return;
  }
  std::vector<sstring> fields;
  if (source_kind == source_language_module || source_kind == source_database_info) {
    read_name_value_pair(ctx, position, end, fields);
  } else if (source_kind == source_schedule) {
    read_schedule_entry(ctx, position, end, fields);
  } else {
    read_list_entry(ctx, source_kind, position, end, fields);
  }
  CHECK_ERROR(ctx);
  // Database statements skip the handler table and go straight to the run's database, which must
  // therefore exist before such text is read.
  if (source_kind == source_database_info) {
    ctx->run_state->database->apply_statement(ctx, fields[0], fields[1]);
    CHECK_ERROR(ctx);
    return;
  }
  auto handler = entry_handlers().find(source_kind);
  if (handler == entry_handlers().end()) {
    RAISE_INTERNAL_ERROR(ctx);  // start-up registers a handler for every kind
    return;
  }
  handler->second(ctx, source_kind, fields, description);
  CHECK_ERROR(ctx);
}

// This relies on the numeric order of the source kinds: profiles (2) are option text, language
// modules (10) and rewrite rules (16) are entries. A new kind must be numbered on the right side
// of source_language_module.
bool is_entry_kind(int32_t source_kind) { return source_kind >= source_language_module; }

// "$if variable == value": on a differing value, skips to the next "$endif".
void handle_if(thread_struct* ctx, token_position& position, token_position end) {
  // The difference counts "$if" itself, so four means that position[1] to position[3] can be read.
  if (end - position < 4) {
    RAISE_ERROR(ctx, "{ERROR_UNTERMINATED_IF}");
    return;
  }
  const sstring& variable = position[1];
  const sstring& op = position[2];
  const sstring& value = position[3];
  if (!(op == "==")) {
    raise_with_name(ctx, "{ERROR_ILLEGAL_IF_OPERATOR}", op);
    return;
  }
  if (!option_exists(ctx, variable.c_str())) {
    RAISE_ERROR(ctx, std::string("Unknown variable \"") + literal_template_text(variable).c_str() + "\" in $if construct");
    return;
  }
  config_command* command = find_command_by_name(ctx, variable.c_str());
  CHECK_ERROR(ctx);
  sstring current;
  // Only the first value counts. An option without values compares as empty text, so it equals a
  // quoted empty value.
  if (!command->values.empty()) {
    config_value* first = command->values[0].get();
    first->is_used = true;
    current = first->to_text(ctx, false);
  }
  // Noted before the comparison, so values that do not match are collected too.
  if (variable == "detail_level" && ctx->run_state->detail_levels_seen) {
    ctx->run_state->detail_levels_seen->push_back(value);
  }
  // Now on the value: after a match the main loop goes on with the first token of the body, and
  // later passes over its "$endif".
  position += 3;
  if (current == value) return;
  while (true) {
    ++position;
    if (position == end) {
      // Back on to the last token, so that the caller's position does not rest on end.
      --position;
      RAISE_ERROR(ctx, "{ERROR_UNTERMINATED_IF}");
      return;
    }
    if (*position == "$endif") return;
  }
}

bool is_any_of(const sstring& token, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (token == name) return true;
  }
  return false;
}

// "rfcf" on the command line or in a web query reads the profile at once.
void read_profile_now(thread_struct* ctx, token_position position, token_position end, int32_t source_kind) {
  // position is a copy here, so the caller still stands on "rfcf" and passes that token, with the
  // name after it, to apply_config_command.
  if (position + 1 == end) {
    RAISE_ERROR(ctx, "Unexpected end of configuration");
    return;
  }
  sstring name = position[1];
  // A name from a web request was decoded once already (by the tokenizer);
  // it is checked and used exactly as it stands.
  if (source_kind == source_cgi || ctx->run_state->cgi_mode) {
    // The length test keeps a lone quote from counting as both the opening and the closing one. A
    // quoted "web" has 5 bytes, and the 3 from index 1 remain.
    if (name.length() >= 2 && name.has_prefix_char('"') && name.has_suffix_char('"')) {
      name = name.substr(1, name.length() - 2);
    }
    ctx->current_config_file = name;
    read_web_config_file(ctx, name, source_profile);
    CHECK_ERROR(ctx);
    return;
  }
  // Unlike the web branch, read_config_file decodes the name once more.
  read_config_file(ctx, name, source_profile);
  CHECK_ERROR(ctx);
}

version_5_conversion_steps& conversion_steps() {
  static version_5_conversion_steps steps;
  return steps;
}

// A step that was not registered stops the conversion with an internal error instead of being
// passed over. The caller checks for errors after each step.
void run_conversion_step(thread_struct* ctx, void (*step)(thread_struct* ctx)) {
  if (!step) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  step(ctx);
}

}  // namespace

void register_version_5_conversion(const version_5_conversion_steps& steps) { conversion_steps() = steps; }

void convert_version_5_profile(thread_struct* ctx) {
  const version_5_conversion_steps& steps = conversion_steps();
  run_conversion_step(ctx, steps.create_derived_log_fields);
  CHECK_ERROR(ctx);
  run_conversion_step(ctx, steps.build_log_field_index_map);
  CHECK_ERROR(ctx);
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  // Items are set up only for a database that this run owns and that is not open; otherwise its
  // field list stays untouched.
  if (database && database->owner == run && !database->open) {
    // Numbered statements may have left positions empty. The item tables
    // keep host and visitor id items in their compact form by the special
    // field numbers, so those are found on the final numbering first.
    std::erase(database->database_fields, nullptr);
    run_conversion_step(ctx, steps.find_special_database_fields);
    CHECK_ERROR(ctx);
    run_conversion_step(ctx, steps.initialize_database_items);
    CHECK_ERROR(ctx);
  }
  // Runs in either case; after the branch above it is the second pass.
  run_conversion_step(ctx, steps.find_special_database_fields);
  CHECK_ERROR(ctx);
  run_conversion_step(ctx, steps.create_default_views);
  CHECK_ERROR(ctx);

  // Two blanks meet where the pieces join, which is harmless: the tokenizer keeps no empty token
  // unless it was quoted.
  std::string options = "cv f ";
  if (get_option_string(ctx, "log_file_format", 0) == "ApacheExtended") {
    options += " ldf dd/mmm/yyyy:hh:mm:ss ltf dd/mmm/yyyy:hh:mm:ss tbaq t ";
  }
  // This comes back into interpret_config_tokens while the conversion is still marked pending. The
  // inner call clears the mark on entry and restores it at its end, so the conversion does not
  // start itself again.
  execute_config_text_c(ctx, options.c_str(), "Setting v5 conversion options", source_internal);
  CHECK_ERROR(ctx);
}

// One handler per kind: a later registration replaces the earlier one, and a null handler removes
// it.
void register_config_entry_handler(int32_t source_kind, config_entry_handler handler) {
  if (handler) {
    entry_handlers()[source_kind] = handler;
  } else {
    entry_handlers().erase(source_kind);
  }
}

// Null removes the reader here too. read_entry looks up a reader for source_rewrite_rules alone;
// one registered for another kind is not called.
void register_config_directive_reader(int32_t source_kind, config_directive_reader reader) {
  if (reader) {
    directive_readers()[source_kind] = reader;
  } else {
    directive_readers().erase(source_kind);
  }
}

// Afterwards entries that need a handler or reader raise an internal error until one is registered
// again. The conversion steps stay registered.
void reset_config_entry_handlers() {
  entry_handlers().clear();
  directive_readers().clear();
}

void interpret_config_tokens(thread_struct* ctx, const std::vector<sstring>& tokens, const char* description,
                             int32_t source_kind) {
  config_struct* config = ctx->config;
  // A text run from inside another (an obsolete option's replacement) must
  // not lose the outer text's pending conversion.
  bool outer_conversion_pending = config->format_conversion_pending;
  config->format_conversion_pending = false;
  if (source_kind == source_format_detection || source_kind == source_log_format) {
    // The set then holds only names that this text marks with "$notsupported", none from a format
    // read before.
    ctx->run_state->not_supported_set.clear();
  }

  // Positions are plain pointers into tokens, so the vector must not change during the loop. An
  // empty one gives no rounds.
  token_position end = tokens.data() + tokens.size();
  for (token_position position = tokens.data(); position < end; ++position) {
    const sstring& token = *position;
    if (token == "$notsupported") {
      if (position + 1 == end) {
        RAISE_ERROR(ctx, "{ERROR_UNTERMINATED_IF}");
        return;
      }
      ++position;
      ctx->run_state->not_supported_set[*position] = "true";
      continue;
    }
    if (token == "$if") {
      handle_if(ctx, position, end);
      CHECK_ERROR(ctx);
      continue;
    }
    if (token == "$endif") continue;

    // Tested after the "$" words, so "$if" and "$endif" also work between the entries of a list or
    // language module.
    if (is_entry_kind(source_kind)) {
      read_entry(ctx, position, end, description, source_kind);
      CHECK_ERROR(ctx);
      continue;
    }

    config->flat_copy_current = false;
    if ((source_kind == source_command_line || source_kind == source_cgi) &&
        is_any_of(token, {"rfcf", "-rfcf", "read_from_config_file", "-read_from_config_file"})) {
      read_profile_now(ctx, position, end, source_kind);
      CHECK_ERROR(ctx);
    }
    // Done at once, before the tokens that follow, because a later "rfcf" name is looked up below
    // the information directory. position stays on the option, so apply_config_command still gets
    // it with its value.
    if (source_kind == source_command_line && position + 1 != end &&
        is_any_of(token, {"laid", "-laid", "log_analysis_info_directory", "-log_analysis_info_directory"})) {
      use_named_info_directory(ctx, position[1], true);
      CHECK_ERROR(ctx);
    }
    apply_config_command(ctx, position, description, end, source_kind);
    CHECK_ERROR(ctx);
  }

  // The scans of formats and profiles keep none of the sections they read:
  // there is nothing of the text to convert, and the run's own profile must
  // stay as it is.
  if (config->format_conversion_pending && source_kind != source_format_detection &&
      source_kind != source_profile_list) {
    convert_version_5_profile(ctx);
    CHECK_ERROR(ctx);
  }
  config->format_conversion_pending = outer_conversion_pending;
}
