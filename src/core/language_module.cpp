#include "core/language_module.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/data_files.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/make_directory.h"
#include "core/platform.h"
#include "core/text_encoding.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"

const char* const language_module_names[language_module_count] = {"Stats", "Docs", "Options",  "Messages",
                                                                  "Admin", "FAQ",  "Templates"};

bool language_debug_mode = false;

namespace {

language_module_reader& registered_reader() {
  static language_module_reader reader;
  return reader;
}

// Without a registered reader no module text can be read: every text is
// then its own name.
void run_module_text(thread_struct* ctx, const sstring& text, const char* description) {
  if (registered_reader().run_module_text) registered_reader().run_module_text(ctx, text, description);
}

// Settings: the built-in texts of SUPPORT_EMAIL and PRODUCT_URL.
constexpr const char* builtin_support_email = "support@varnelt.example";
constexpr const char* builtin_product_url = "https://www.varnelt.example/";

// Without a Languages folder the compiled-in modules are run in this order.
constexpr const char* in_memory_module_order[language_module_count] = {"Stats", "Messages", "Docs",     "Options",
                                                                       "Admin", "FAQ",      "Templates"};

constexpr int32_t languages_folder_permissions = 0750;
constexpr int32_t debug_text_limit = 40;

sstring upper_case(const sstring& name) {
  sstring key = name;
  key.to_upper();
  return key;
}

sstring languages_directory() { return info_directory_file("Languages/"); }

sstring shortened_for_debug(const sstring& text) {
  return text.length() > debug_text_limit ? text.substr(0, debug_text_limit) + "..." : text;
}

void trace_variable(thread_struct* ctx, const char* kind, const sstring& name, const sstring& text) {
  if (!debug_stream(ctx, console_memory)) return;
  console_print(ctx, console_memory,
                std::string("Set ") + kind + " variable " + shortened_for_debug(name).str() + " = " +
                    shortened_for_debug(text).str() + "\n");
}

// The compiled-in English text of a module, or null for any other name.
const data_file* builtin_module(const sstring& module) {
  for (const char* name : language_module_names) {
    if (module == name) return find_data_file(std::string("languages/English-") + name + ".txt");
  }
  return nullptr;
}

std::string builtin_module_text(const data_file* file) {
  std::string text;
  for (unsigned long i = 0; i < file->line_count; ++i) text.append(file->lines[i]).append("\n");
  return text;
}

// The cache of shared tables lives in the main context's run state, so that
// every run of the process finds the tables built by another.
globals_struct* cache_owner(thread_struct* ctx) {
  thread_struct* main = main_context.load();
  if (main && main->run_state) return main->run_state;
  return ctx->run_state;
}

void read_module_file(thread_struct* ctx, const sstring& path) {
  sstring text;
  read_file_text(ctx, path, text);
  CHECK_ERROR(ctx);
  run_module_text(ctx, text, path.c_str());
  CHECK_ERROR(ctx);
}

void write_builtin_module(thread_struct* ctx, const data_file* builtin, const sstring& path) {
  int32_t previous_permissions = ctx->creation_permissions;
  set_creation_permissions(ctx, languages_folder_permissions);
  write_text_file(ctx, path, builtin_module_text(builtin).c_str());
  set_creation_permissions(ctx, previous_permissions);
  CHECK_ERROR(ctx);
}

// The first entry of the Languages folder that is some version of the
// language's module, or empty.
sstring older_translation(thread_struct* ctx, const sstring& language, const sstring& module) {
  if (ctx->language_file_names.empty()) {
    std::vector<std::string> names;
    if (!list_directory(languages_directory().str(), names)) {
      set_error_parameters(ctx, {languages_directory()});
      RAISE_ERROR(ctx, "{ERROR_READ_DIR_CONTENTS}");
      return sstring();
    }
    for (std::string& name : names) ctx->language_file_names.emplace_back(std::move(name));
  }
  sstring prefix = language + "-" + module + "-v";
  for (const sstring& name : ctx->language_file_names) {
    if (name.has_prefix_sstring(prefix)) return name;
  }
  return sstring();
}

void load_language_module(thread_struct* ctx, const sstring& language, const sstring& module) {
  sstring path = language_module_path(language, module);
  if (file_exists(path)) {
    read_module_file(ctx, path);
    CHECK_ERROR(ctx);
    return;
  }
  // The English file is written only when missing, so that an
  // administrator's edits of it survive the loading of another language.
  sstring english = language_module_path("English", module);
  const data_file* builtin = builtin_module(module);
  if (!builtin) return;
  if (!file_exists(english)) {
    write_builtin_module(ctx, builtin, english);
    CHECK_ERROR(ctx);
  }
  read_module_file(ctx, english);
  CHECK_ERROR(ctx);
  if (language == "English") return;

  sstring translation = older_translation(ctx, language, module);
  CHECK_ERROR(ctx);
  if (translation.empty()) return;
  read_module_file(ctx, languages_directory() + translation);
  CHECK_ERROR(ctx);
}

void set_builtin_language_variables(thread_struct* ctx, language_table& table) {
  const auto& texts = table.entries();
  auto module_defines = [&](const char* name) { return texts.count(name) > 0; };
  const sstring& program = ctx->run_state->program_link_base;

  table.set_global(ctx, "VERSION", version_string());
  table.set_global(ctx, "PLATFORM", "Linux");
  table.set_global(ctx, "VADUDERURIRINFO_DIRECTORY", info_directory());
  std::string user = running_user_name();
  if (!user.empty()) table.set_global(ctx, "RUNNING_USERNAME", user);
  if (module_defines("PRODUCT_NAME")) {
    table.set_global(ctx, "PRODUCT_EXECUTABLE", program);
    table.set_global(ctx, "PRODUCT_EXECUTABLE_DOCS", program);
    if (!module_defines("SUPPORT_EMAIL")) table.set_global(ctx, "SUPPORT_EMAIL", builtin_support_email);
    if (!module_defines("PRODUCT_URL")) table.set_global(ctx, "PRODUCT_URL", builtin_product_url);
    if (!module_defines("COPYRIGHT_HOLDER")) table.set_global(ctx, "COPYRIGHT_HOLDER", "Quorvander");
  } else {
    table.set_global(ctx, "PRODUCT_NAME", "Varnelt");
    table.set_global(ctx, "PRODUCT_EXECUTABLE", program);
    table.set_global(ctx, "PRODUCT_EXECUTABLE_DOCS", "varnelt");
    table.set_global(ctx, "PRODUCT_EXECUTABLE_DOCS_WIN32", "Varnelt6CL.exe");
    if (!module_defines("SUPPORT_EMAIL")) table.set_global(ctx, "SUPPORT_EMAIL", builtin_support_email);
    table.set_global(ctx, "PRODUCT_URL", builtin_product_url);
    table.set_global(ctx, "COPYRIGHT_HOLDER", "Quorvander");
  }
  set_error_occurred_at_text(table.lookup(ctx, "STACK_TRACE_ERROR_OCCURRED_AT"));
}

// Fills the run's new table with the seven modules of the language; false
// when the Languages folder could not be had and only the compiled-in texts
// were read.
bool build_language_table(thread_struct* ctx, language_table& table, const sstring& language) {
  // The compiled-in English texts come first, so that a name added by a
  // newer program still has a text when the files were written by an older
  // one; the files then override them.
  for (const char* module : in_memory_module_order) {
    run_module_text(ctx, builtin_module_text(builtin_module(module)), "language module");
    CHECK_ERROR_RETURN(ctx, false);
  }
  bool folder = make_directory(ctx, languages_directory(), false, languages_folder_permissions);
  if (folder) {
    for (const char* module : language_module_names) {
      load_language_module(ctx, language, module);
      CHECK_ERROR_RETURN(ctx, false);
    }
  }
  table.write_protected = false;
  set_builtin_language_variables(ctx, table);
  table.write_protected = true;
  CHECK_ERROR_RETURN(ctx, false);
  return folder;
}

// Runs under the language-module lock.
void load_language_tables(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  // The interpreter writes into the table the run points to; pointing at it
  // first also keeps a failed load from being tried again in this run.
  auto table = std::make_shared<language_table>();
  run->language_table = table;

  if (config && !config->flat_copy_current && !config->option_table.empty() && registered_reader().copy_options) {
    registered_reader().copy_options(ctx);
    CHECK_ERROR(ctx);
  }
  sstring language = config ? config->language_module_pathname : sstring();
  if (language.empty()) {
    language = "English";
    if (config) config->language_module_pathname = language;
  }
  sstring refused_name;
  if (!is_valid_language_name(language)) {
    refused_name = language;
    language = "English";
  }

  // Tables are shared per data directory and language: a run that moves to
  // another data directory reads (and writes out) that directory's modules.
  globals_struct* owner = cache_owner(ctx);
  sstring cache_key = languages_directory() + language;
  auto cached = owner->loaded_language_tables.find(cache_key);
  if (cached != owner->loaded_language_tables.end()) {
    run->language_table = cached->second;
  } else {
    bool complete = build_language_table(ctx, *table, language);
    CHECK_ERROR(ctx);
    // Without its folder (a data directory not made yet) the table is not
    // kept: the next load reads and writes the files once the folder exists.
    if (complete) owner->loaded_language_tables[cache_key] = table;
  }
  if (!refused_name.empty()) {
    // The run keeps the English texts, so the message reads as a sentence.
    set_local_language_variable(ctx, "PARAM1", percent_encode_all(ctx, refused_name.c_str()));
    RAISE_ERROR(ctx, "{ERROR_INVALID_LANGUAGE_NAME}");
    return;
  }
}

// False only when this call loaded the language and the load failed; an
// error that stood before the call is put aside during the load and kept.
bool load_language_if_needed(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  thread_lock_guard variables_guard(ctx, run->language_variables_lock);
  if (run->language_table) return true;
  thread_lock_guard module_guard(ctx, language_module_lock());
  if (run->language_table) return true;
  if (has_error(ctx)) {
    saved_error_state standing(ctx);
    load_language_tables(ctx);
    standing.restore(ctx);
    return true;
  }
  load_language_tables(ctx);
  return !has_error(ctx);
}

}  // namespace

void register_language_module_reader(const language_module_reader& reader) { registered_reader() = reader; }

void store_language_module_entry(thread_struct* ctx, const sstring& name, const sstring& text) {
  language_table* table = ctx->run_state->language_table.get();
  if (!table) {
    set_local_language_variable(ctx, "PARAM1", location_text(__FILE__, __LINE__));
    RAISE_ERROR(ctx, "{ERROR_INTERNAL_MISC}");
    return;
  }
  table->write_protected = false;
  table->set_global(ctx, name, text);
  table->write_protected = true;
  CHECK_ERROR(ctx);
}

sstring language_table::lookup(thread_struct* ctx, const sstring& name) const {
  sstring key = upper_case(name);
  const auto& locals = ctx->run_state->language_variables;
  auto local = locals.find(key);
  if (local != locals.end()) return local->second;
  if (!public_texts_.empty() && texts_for_everyone(ctx)) {
    auto variant = public_texts_.find(key);
    if (variant != public_texts_.end()) return variant->second;
  }
  auto shared = texts_.find(key);
  if (shared != texts_.end()) return shared->second;
  return name;
}

bool language_table::is_defined(thread_struct* ctx, const sstring& name) const {
  sstring key = upper_case(name);
  return texts_.count(key) > 0 || ctx->run_state->language_variables.count(key) > 0;
}

void language_table::set_global(thread_struct* ctx, const sstring& name, const sstring& text) {
  if (write_protected) {
    set_local_language_variable(ctx, "PARAM1", location_text(__FILE__, __LINE__));
    RAISE_ERROR(ctx, "{ERROR_INTERNAL_MISC}");
    return;
  }
  trace_variable(ctx, "global", name, text);
  sstring key = upper_case(name);
  texts_[key] = text;
  constexpr std::string_view public_suffix = "_PUBLIC";
  if (key.view().ends_with(public_suffix)) {
    public_texts_[sstring(key.view().substr(0, key.view().size() - public_suffix.size()))] = text;
  }
}

void set_local_language_variable(thread_struct* ctx, const sstring& name, const sstring& text) {
  trace_variable(ctx, "local", name, text);
  ctx->run_state->language_variables[upper_case(name)] = text;
}

void unset_local_language_variable(thread_struct* ctx, const sstring& name) {
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, run->language_variables_lock);
  run->language_variables.erase(upper_case(name));
}

void set_language_variable(thread_struct* ctx, const sstring& name, const sstring& text) {
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, run->language_variables_lock);
  if (!load_language_if_needed(ctx)) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  set_local_language_variable(ctx, name, text);
}

sstring literal_template_text(const sstring& text) {
  // Only what the expander or the final decoding would act on is encoded,
  // so that the value stays readable where it is shown undecoded.
  std::string literal;
  for (char c : text.view()) {
    if (c == '%' || c == '{' || c == '}' || c == '[' || c == ']') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
      literal += code;
    } else {
      literal += c;
    }
  }
  return sstring(std::move(literal));
}

void set_literal_language_variable(thread_struct* ctx, const sstring& name, const sstring& text) {
  set_language_variable(ctx, name, literal_template_text(text));
}

sstring get_language_text(thread_struct* ctx, const sstring& name) {
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, run->language_variables_lock);
  if (!load_language_if_needed(ctx)) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return sstring();
  }
  return run->language_table->lookup(ctx, name);
}

bool language_variable_defined(thread_struct* ctx, const sstring& name) {
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, run->language_variables_lock);
  if (!load_language_if_needed(ctx)) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return false;
  }
  return run->language_table->is_defined(ctx, name);
}

sstring field_name_text(thread_struct* ctx, const sstring& name) {
  sstring key = "FIELD_NAME_" + name;
  if (!language_variable_defined(ctx, key)) return name;
  return get_language_text(ctx, key);
}

void ensure_language_loaded(thread_struct* ctx) {
  if (!load_language_if_needed(ctx)) append_error_trace(ctx, __FILE__, __LINE__);
}

sstring language_module_path(const sstring& language, const sstring& module) {
  return languages_directory() + language + "-" + module + "-v" + version_string();
}

bool is_valid_language_name(const sstring& language) {
  if (language.empty()) return false;
  for (char c : language.view()) {
    bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ' ';
    if (!allowed) return false;
  }
  return true;
}

void set_directory_word(thread_struct* ctx) {
  const sstring& agent = ctx->run_state->request_user_agent;
  bool folder_system = agent.includes("MacOS") || agent.includes("Windows");
  set_language_variable(ctx, "DIRECTORY_WORD",
                        folder_system ? "{DIRECTORY_WORD_FOLDER}" : "{DIRECTORY_WORD_DIRECTORY}");
  CHECK_ERROR(ctx);
}

void set_entry_and_visitor_names(thread_struct* ctx) {
  const sstring& entry = ctx->config->entry_name;
  const sstring& visitor = ctx->config->visitor_name;
  set_language_variable(ctx, "ENTRY_NAME",
                        entry == "hit" || entry == "default" ? sstring("{DEFAULT_ENTRY_NAME}") : entry);
  CHECK_ERROR(ctx);
  set_language_variable(ctx, "VISITOR_NAME", visitor == "default" ? sstring("{DEFAULT_VISITOR_NAME}") : visitor);
  CHECK_ERROR(ctx);
}
