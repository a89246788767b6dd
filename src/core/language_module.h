// Language texts: every word the program shows is a named text of the
// language table, loaded once per process and language from the seven
// language modules in "Languages" of the data directory (the compiled-in
// English modules are written there when missing), plus the run's local
// variables (PARAM1 to PARAM5 before an error, and the like). Lookups see the
// run's local variables first. The template expander turns "{NAME}" into text.
#pragma once

#include <map>

#include "core/sstring.h"

struct thread_struct;

// The texts of one language: upper-case name to unexpanded text. Shared by
// every run of the process once built; only the loader writes into it.
class language_table {
 public:
  // The run's local variable, else this table's text (its public variant,
  // "<NAME>_PUBLIC", where there is one and the texts are for everyone:
  // texts_for_everyone), else name as given.
  sstring lookup(thread_struct* ctx, const sstring& name) const;
  // In this table, or else among the run's local variables.
  bool is_defined(thread_struct* ctx, const sstring& name) const;
  // Raises "{ERROR_INTERNAL_MISC}" and changes nothing while write-protected.
  void set_global(thread_struct* ctx, const sstring& name, const sstring& text);
  // Every text in name order.
  const std::map<sstring, sstring>& entries() const { return texts_; }

  bool write_protected = true;

 private:
  std::map<sstring, sstring> texts_;
  // The public variants by the name they stand for.
  std::map<sstring, sstring> public_texts_;
};

// The four operations the rest of the program uses. Each loads the run's
// language first when needed; a failed load leaves its error in ctx (the
// variable is then not set, the text is empty, defined is false).
void set_language_variable(thread_struct* ctx, const sstring& name, const sstring& text);
// The same for text from outside (a token, a name, a path, a value): "%",
// braces and brackets are %XX-encoded, so that a message shows it as
// written and never expands a "{KEY}" in it.
void set_literal_language_variable(thread_struct* ctx, const sstring& name, const sstring& text);
// That encoding, for outside text placed inside a template.
sstring literal_template_text(const sstring& text);
// The local variable, else the language text, else the name itself.
sstring get_language_text(thread_struct* ctx, const sstring& name);
bool language_variable_defined(thread_struct* ctx, const sstring& name);
// A field's name as the language gives it: FIELD_NAME_<name> when defined,
// else the name itself.
sstring field_name_text(thread_struct* ctx, const sstring& name);
// Loads the language named by language_module_pathname into the run, once
// per process and language. Every later call of the run does nothing, even
// after a failed load.
void ensure_language_loaded(thread_struct* ctx);

// The unlocked core of set_language_variable.
void set_local_language_variable(thread_struct* ctx, const sstring& name, const sstring& text);
// Removes the run's local variable of that name (a text of the language
// table of the same name shows again); nothing when there is none.
void unset_local_language_variable(thread_struct* ctx, const sstring& name);

// The modules are option text, which the option layer reads: it registers
// how a module's text is run (each entry reaching store_language_module_entry)
// and how the record's option values are copied before the language's name
// is read from it. Registered at start-up; an empty reader unregisters, and
// without one every text is its own name.
struct language_module_reader {
  void (*run_module_text)(thread_struct* ctx, const sstring& text, const char* description) = nullptr;
  void (*copy_options)(thread_struct* ctx) = nullptr;
};
void register_language_module_reader(const language_module_reader& reader);
// One entry of the module being read, stored in the run's new table.
void store_language_module_entry(thread_struct* ctx, const sstring& name, const sstring& text);
// Set by main when the program's name contains "lmd": the tokens of every
// module are traced.
extern bool language_debug_mode;

// The module names, in the order they are loaded.
constexpr int32_t language_module_count = 7;
extern const char* const language_module_names[language_module_count];
// "Languages/<language>-<module>-v<version>" in the data directory.
sstring language_module_path(const sstring& language, const sstring& module);
// Language names are file-name parts: A-Z, a-z, 0-9, "_", "-" and blanks.
bool is_valid_language_name(const sstring& language);

// DIRECTORY_WORD: "{DIRECTORY_WORD_FOLDER}" for browsers on MacOS and
// Windows, else "{DIRECTORY_WORD_DIRECTORY}".
void set_directory_word(thread_struct* ctx);
// ENTRY_NAME and VISITOR_NAME from the options entry_name and visitor_name.
void set_entry_and_visitor_names(thread_struct* ctx);
