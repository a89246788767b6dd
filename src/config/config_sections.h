// Options whose statements other subsystems read and write themselves (log
// fields, database fields, log filters, cross-reference groups, views, log
// sources, statistics fonts) plug their reader and writer in here. Until a
// subsystem registers, a stand-in keeps the section's tokens verbatim in the
// config_struct and writes them back unchanged, so no profile loses data.
// Registration happens at start-up, before any thread runs.
#pragma once

#include <cstdint>

#include "config/config_types.h"
#include "core/sstring.h"

// Consumes the whole statement whose name token stands at position, up to
// the section's end word, and leaves position on the last token consumed.
using config_section_reader = void (*)(thread_struct* ctx, config_command* command, token_position& position,
                                       const char* description, token_position end, int32_t source_kind);
// The whole section (or every statement of the option) as option text.
using config_section_writer = sstring (*)(thread_struct* ctx, bool short_form);
// Called after each value of a statement is parsed into command (the
// statistics font stores its entry as soon as the text type is known).
using config_value_hook = void (*)(thread_struct* ctx, config_command* command, const char* description);
// Renames a log field wherever the section's objects name it.
using config_section_renamer = void (*)(thread_struct* ctx, const sstring& old_name, const sstring& new_name);

struct config_section_handlers {
  config_section_reader read = nullptr;
  config_value_hook after_value = nullptr;
  config_section_writer write = nullptr;
  config_section_renamer rename_log_field = nullptr;
};

// short_name is one of "lf", "lpf", "dfi", "crg", "lsu", "lfi", "vi" (read
// and write) or "sf" (after_value and write). Registering empty handlers
// restores the stand-in.
void register_config_section(const char* short_name, const config_section_handlers& handlers);
// Every section back to the stand-in.
void reset_config_sections();

// True for the short names whose statements are handed whole to a reader.
bool is_section_option(const char* short_name);
// The word that ends a section statement; null for a section of one
// argument token or a short name that is no section.
const char* config_section_end_word(const char* short_name);
bool has_section_writer(const char* short_name);

// Used by apply_config_command and config_command::to_text.
void read_config_section(thread_struct* ctx, config_command* command, token_position& position,
                         const char* description, token_position end, int32_t source_kind);
// The statistics font's per-value step: the registered hook, else nothing.
void after_config_value(thread_struct* ctx, config_command* command, const char* description);
// The statistics font statement once all values are parsed: with no hook
// registered, the stand-in keeps one statement per text type.
void keep_statistics_font_statement(thread_struct* ctx, const config_command& command);
bool has_statistics_font_hook();
sstring write_config_section(thread_struct* ctx, const config_command& command, bool short_form);

// Renames a log field in the database fields ("dfi"), log filters ("lf",
// "lpf") and views ("vi") that are held by the stand-in, in their kept
// tokens, and in the sections whose reader registered a renamer (views).
// The parsed database fields and filters are renamed by rename_log_field.
void rename_log_field_in_sections(thread_struct* ctx, const sstring& old_name, const sstring& new_name);
