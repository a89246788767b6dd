/*
 * Reads and writes the two option files in the database folder. Writing turns options into text
 * and puts it in place through a replacement file; reading splits the text into tokens and walks
 * them, applying structural statements and stepping over others. The walk moves one shared token
 * position, so whatever consumes a statement must leave it on that statement's last token. Two
 * flags, for the reading itself and for a pending conversion, are set around the walk and put back
 * afterwards. The information file is read by the general option reader instead, which is why its
 * values are escaped on writing.
 */
#include "database/database_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_sections.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "config/reconfigure.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/load_database.h"
#include "database/xref_group.h"
#include "logformat/date_normalize.h"

namespace {

// The structure of a database: what it counts, its segment count, its log
// fields, database fields and cross-reference groups. mrde, iinid, lmt and
// ldsb name options of older releases.
const char* const structure_short_names[] = {"mrde", "sle", "lmt", "ch",  "cpv", "cv",  "cb",
                                             "nds",  "iinid", "ldsb", "lfi", "crg", "dfi"};

// Drops one leading dash, so "-sle" and "sle" find the same option. An empty token comes back
// unchanged, because its first character is the terminator.
const char* without_dash(const char* name) { return *name == '-' ? name + 1 : name; }

// Gives the first match in table order, or null. The pointer is borrowed: the option table keeps
// ownership.
config_command* find_option(thread_struct* ctx, const char* name) {
  for (const auto& command : ctx->config->option_table) {
    if (command->matches_name(name)) return command.get();
  }
  return nullptr;
}

void warn(thread_struct* ctx, const char* description, const sstring& name, const char* what) {
  console_print(ctx, console_warnings,
                std::string("Warning: ") + what + " \"" + name.c_str() + "\" in " + description +
                    ": a database's configuration keeps only its structure.\n");
}

// Consumes a statement without applying it: its values are parsed into a
// copy, a section's tokens are passed up to its end word.
void skip_statement(thread_struct* ctx, const config_command& command, token_position& position,
                    const char* description, token_position end) {
  if (is_section_option(command.short_name)) {
    // Entered with the position on the section's name and left on its end word, so the caller's
    // loop steps to the next statement. A section kind without an end word gives up one token
    // only. A section that is cut short stops on the last token, which ends the caller's walk.
    const char* end_word = config_section_end_word(command.short_name);
    while (position + 1 != end) {
      ++position;
      if (!end_word || *position == end_word) return;
    }
    return;
  }
  // Parsing is what tells how many tokens the values take. Doing it on a clone moves the position
  // while the option in the table keeps its values.
  std::unique_ptr<config_command> copy = command.clone();
  for (size_t i = 0; i < copy->values.size(); ++i) {
    copy->values[i]->get_from_config(ctx, copy.get(), description, static_cast<int32_t>(i + 1), position, end);
    CHECK_ERROR(ctx);
  }
}

sstring config_file_path(thread_struct* ctx) { return database_path(ctx) + "config"; }
sstring info_file_path(thread_struct* ctx) { return database_path(ctx) + "info"; }

void write_whole_file(thread_struct* ctx, const sstring& path, const sstring& text) {
  replacement_file file;
  // The steps are chained, so a failed open or write keeps commit from running and the error path
  // drops the replacement.
  bool written = file.open(path, ctx->config->database_file_permissions) &&
                 file.write(text.c_str(), uint64_t(text.length())) && file.commit(!database_syncs_deferred(ctx));
  if (!written) {
    // Taken before abandon, whose own system calls could overwrite errno and so change the
    // reported reason.
    int error = errno;
    file.abandon();
    raise_write_error(ctx, path, error);
  }
}

// The option text reading of the information file decodes %XX once; "&"
// before digits and "#" would be read as an escape and a comment.
std::string escaped_info_value(const sstring& text) {
  // One pass over the source keeps inserted percent signs from being escaped again: a%b becomes
  // a%25b, not a%2525b.
  std::string escaped;
  for (char c : text.view()) {
    switch (c) {
      case '"': escaped += "%22"; break;
      case '%': escaped += "%25"; break;
      case '&': escaped += "%26"; break;
      case '#': escaped += "%23"; break;
      case '\n': escaped += "%0A"; break;
      case '\r': escaped += "%0D"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

void walk_database_config_tokens(thread_struct* ctx, const std::vector<sstring>& tokens, const char* description);

}  // namespace

// The comparison is exact, so a caller has to remove a leading dash first.
bool is_database_structure_option(const char* short_name) {
  for (const char* name : structure_short_names) {
    if (std::strcmp(name, short_name) == 0) return true;
  }
  return false;
}

sstring database_config_text(thread_struct* ctx) {
  std::string text;
  std::vector<std::string> sections_written;
  for (const auto& command : ctx->config->option_table) {
    if (!command->saved || !is_database_structure_option(command->short_name)) continue;
    // Options that share a short name share their section.
    if (is_section_option(command->short_name)) {
      // The first table entry with a section's name writes it and later ones are passed over.
      // Plain options do not come through here, so two of them sharing a short name would each
      // write a line.
      bool written = false;
      for (const std::string& name : sections_written) written = written || name == command->short_name;
      if (written) continue;
      sections_written.push_back(command->short_name);
    }
    sstring statement = command->to_text(ctx, true);
    // On an error the partial text is dropped and an empty one returned, so callers must test the
    // error state, not the length.
    CHECK_ERROR_RETURN(ctx, sstring());
    text += statement.str();
    text += "\n";
  }
  return sstring(text);
}

void write_database_config(thread_struct* ctx) {
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  // Nothing reaches the disk until the whole text exists, so an error while copying or building
  // leaves an earlier file as it was.
  sstring text = database_config_text(ctx);
  CHECK_ERROR(ctx);
  write_whole_file(ctx, config_file_path(ctx), text);
  CHECK_ERROR(ctx);
}

void execute_database_config_text(thread_struct* ctx, const sstring& text, const char* description) {
  std::vector<sstring> tokens;
  split_config_tokens(ctx, text.c_str(), description, source_profile, tokens);
  CHECK_ERROR(ctx);
  // As for any option text: a numbered version 5 form met here asks for the
  // conversion at the end of this text only.
  bool outer_conversion_pending = ctx->config->format_conversion_pending;
  ctx->config->format_conversion_pending = false;
  // The earlier value is saved, not assumed to be false, so that this reading can run inside
  // another one.
  bool outer_reading = ctx->run_state->reading_database_config;
  ctx->run_state->reading_database_config = true;
  walk_database_config_tokens(ctx, tokens, description);
  ctx->run_state->reading_database_config = outer_reading;
  // As in the interpreter, the flag is still set while the conversion runs.
  if (!has_error(ctx) && ctx->config->format_conversion_pending) convert_version_5_profile(ctx);
  // Put back before the error check, because that check returns and would otherwise leave this
  // text's flag to the outer reading.
  ctx->config->format_conversion_pending = outer_conversion_pending;
  CHECK_ERROR(ctx);
}

namespace {

// Each round starts on a statement's name and takes one of four ways: a structural option is
// applied, another known option is skipped with its values, a structural name that the table lacks
// is still applied, and anything else ends the walk. Ending there raises no error, and the
// statements applied before it stay in force.
void walk_database_config_tokens(thread_struct* ctx, const std::vector<sstring>& tokens, const char* description) {
  token_position end = tokens.data() + tokens.size();
  for (token_position position = tokens.data(); position < end; ++position) {
    const char* name = without_dash(position->c_str());
    config_command* command = find_option(ctx, name);
    if (command && is_database_structure_option(command->short_name)) {
      apply_config_command(ctx, position, description, end, source_profile);
      CHECK_ERROR(ctx);
    } else if (command) {
      warn(ctx, description, *position, "ignored option");
      skip_statement(ctx, *command, position, description, end);
      CHECK_ERROR(ctx);
    } else if (is_database_structure_option(name) || std::strcmp(name, "log_modification_time") == 0 ||
               std::strcmp(name, "log_data_seen_before") == 0) {
      // Structural names of older releases: the option model knows them.
      apply_config_command(ctx, position, description, end, source_profile);
      CHECK_ERROR(ctx);
    } else {
      // How many tokens an unknown statement takes cannot be known.
      warn(ctx, description, *position, "stopped at the unknown statement");
      return;
    }
  }
}

}  // namespace

void read_database_config(thread_struct* ctx) {
  sstring path = config_file_path(ctx);
  // A missing file is no error: the function returns before any set-up, so options, groups and
  // date format stay as they are.
  if (!file_exists(path)) return;
  sstring text;
  read_file_text(ctx, path, text);
  CHECK_ERROR(ctx);
  execute_database_config_text(ctx, text, path.c_str());
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  struct stat status;
  // When stat fails, the time kept earlier stays and the reading goes on.
  if (stat(path.c_str(), &status) == 0) ctx->run_state->database->config_file_time = uint32_t(status.st_mtime);
  set_up_xref_groups(ctx);
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
}

sstring database_info_text(thread_struct* ctx) {
  const database_info* database = ctx->run_state->database.get();
  sstring text("processed_filenames \"" + escaped_info_value(database->processed_filenames) + "\"\n");
  // The second statement is written only when the flag is set; otherwise the file says nothing
  // about entry sizes.
  if (database->no_entry_sizes) text += "entry_sizes \"none\"\n";
  return text;
}

void write_database_info(thread_struct* ctx) {
  write_whole_file(ctx, info_file_path(ctx), database_info_text(ctx));
  CHECK_ERROR(ctx);
}

void read_database_info(thread_struct* ctx) {
  sstring path = info_file_path(ctx);
  if (!file_exists(path)) return;
  sstring text;
  read_file_text(ctx, path, text);
  CHECK_ERROR(ctx);
  // Unlike "config", this text does not pass the structural filter; it runs as ordinary option
  // text, marked as coming from the database information.
  execute_config_text(ctx, text, path.c_str(), source_database_info);
  CHECK_ERROR(ctx);
}
