/*
 * Checks how language texts are loaded from module files, which are named by language, module and
 * version, and how lookups fall back to English and to the compiled-in texts. The fixture gives
 * each test an empty data directory; a test may plant module files there, then makes a test_run,
 * sets the language in its configuration and triggers the load, either directly or by a first
 * lookup. Files must be planted before that load, because a run keeps the table it has loaded.
 * Where a test needs files from an earlier run, it makes that run in an inner block first.
 */
#include "core/language_module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/template_expander.h"
#include "test_support.h"

namespace {

const char* const module_names[] = {"Stats", "Docs", "Options", "Messages", "Admin", "FAQ", "Templates"};

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened gives an empty
// string.
std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces any existing content, but does not create folders: a test that writes before the first
// load must create the Languages folder itself.
void write_whole(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A data directory of its own; each test_run made afterwards starts with an
// empty cache of loaded languages.
struct LanguageModules : ::testing::Test {
  // The scratch folder is a member, so it exists by the time this body runs, although it is
  // declared last.
  LanguageModules() { set_info_directory((data.path + "/").c_str()); }
  // The body runs before the members are destroyed, so the global setting stops naming the scratch
  // folder before that folder's own destructor runs.
  ~LanguageModules() override { set_info_directory(""); }

  std::string languages() const { return data.path + "/Languages"; }
  // For example, French, Stats and 6.5.9 give "French-Stats-v6.5.9" in the Languages folder. The
  // default version is the one the program itself writes.
  std::string module_file(const std::string& language, const std::string& module,
                          const std::string& version = "6.5.11") const {
    return languages() + "/" + language + "-" + module + "-v" + version;
  }
  std::vector<std::string> language_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(languages())) {
      names.push_back(entry.path().filename().string());
    }
    // The directory iterator promises no order, so the names are sorted to allow comparison with a
    // sorted list.
    std::sort(names.begin(), names.end());
    return names;
  }

  scratch_folder data;
};

// Returns the stored text with its placeholders still in it, such as {PARAM1}; use expanded() to
// have them filled in.
std::string text_of(test_run& t, const char* name) { return get_language_text(t.ctx.get(), name).str(); }

std::string expanded(test_run& t, const char* text) { return expand_and_decode_text(t.ctx.get(), text); }

// Tells whether a file was written again: replacing it by a new file changes the inode, and
// rewriting it in place changes the modification time. Nanoseconds matter because two runs in one
// test can fall within the same second.
struct file_identity {
  ino_t inode;
  int64_t modified_nanoseconds;
  bool operator==(const file_identity&) const = default;
};

file_identity identity_of(const std::string& path) {
  // Starts zeroed, so a failed stat gives a defined value rather than garbage.
  struct stat status {};
  stat(path.c_str(), &status);
  return {status.st_ino, int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

}  // namespace

TEST_F(LanguageModules, EnglishModulesAreWrittenOnceThenRead) {
  std::map<std::string, file_identity> first_identities;
  {
    test_run t;
    ensure_language_loaded(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    std::vector<std::string> expected;
    for (const char* module : module_names) expected.push_back(std::string("English-") + module + "-v6.5.11");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(language_files(), expected);
    // Each file is the compiled-in module exactly.
    for (const char* module : module_names) {
      // The expected text comes from the source tree, so this also catches a build whose
      // compiled-in modules differ from the text files.
      std::string builtin = read_whole(std::string(VARNELT_SOURCE_DIR) + "/data/languages/English-" + module + ".txt");
      EXPECT_EQ(read_whole(module_file("English", module)), builtin) << module;
      first_identities[module] = identity_of(module_file("English", module));
    }
    EXPECT_EQ(text_of(t, "ERROR_WRITE_FILE"), "Unable to write file {PARAM1}");
  }
  // This run has no loaded language to reuse, so it must go to the files that the first run left,
  // and reading them must not touch them.
  test_run second;
  ensure_language_loaded(second.ctx.get());
  ASSERT_FALSE(has_error(second.ctx.get()));
  for (const char* module : module_names) {
    EXPECT_TRUE(identity_of(module_file("English", module)) == first_identities[module]) << module << " was rewritten";
  }
  EXPECT_EQ(text_of(second, "MONTH_Jan"), "Jan");
  EXPECT_EQ(language_files().size(), 7u);
}

TEST_F(LanguageModules, HandEditedProductNameIsHonoured) {
  {
    // This run exists only to make the default files, which are then edited.
    test_run t;
    ensure_language_loaded(t.ctx.get());
  }
  std::string stats = read_whole(module_file("English", "Stats"));
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. It
  // guards the edit below, which replaces the first line whatever that line is.
  ASSERT_EQ(stats.rfind("#PRODUCT_NAME \"Product Name\"\n", 0), 0u);
  // The rest of the file is taken from its first newline on, so only the first line changes and
  // loses its leading "#".
  write_whole(module_file("English", "Stats"), "PRODUCT_NAME \"Acme Stats\"" + stats.substr(stats.find('\n')));

  test_run t;
  t.run->program_link_base = "acme-cgi";
  set_language_variable(t.ctx.get(), "PARAM1", "/tmp/x");
  EXPECT_EQ(text_of(t, "PRODUCT_NAME"), "Acme Stats");
  EXPECT_EQ(text_of(t, "PRODUCT_EXECUTABLE_DOCS"), "acme-cgi");
  EXPECT_FALSE(language_variable_defined(t.ctx.get(), "PRODUCT_EXECUTABLE_DOCS_WIN32"));
  // Expansion is nested: the message itself contains the product name, so the edited name must
  // show up inside a text from another module.
  EXPECT_EQ(expanded(t, "{ERROR_FILE_IS_DIRECTORY}"),
            "Acme Stats expected file /tmp/x to be a file; instead, that is a directory.");
}

TEST_F(LanguageModules, NamesMissingFromOlderFilesKeepTheirBuiltInText) {
  {
    // Loads once so that the other six modules exist in full and only Messages is cut down below.
    test_run t;
    ensure_language_loaded(t.ctx.get());
  }
  // A module file written by an older program that lacks most names.
  write_whole(module_file("English", "Messages"), "ERROR_WRITE_FILE \"Cannot write {PARAM1}\"\n");
  test_run t;
  set_language_variable(t.ctx.get(), "PARAM1", "/x");
  EXPECT_EQ(expanded(t, "{ERROR_WRITE_FILE}"), "Cannot write /x");
  // This name is no longer in the file, so its text can come only from the compiled-in module.
  EXPECT_EQ(expanded(t, "{ERROR_READ_FILE}"), "Unable to read file /x");
}

TEST_F(LanguageModules, BuiltInVariables) {
  test_run t;
  // The extension shows the difference between two variables below: PRODUCT_EXECUTABLE keeps
  // "varnelt.cgi", while PRODUCT_EXECUTABLE_DOCS drops the ".cgi".
  t.run->program_link_base = "varnelt.cgi";
  ensure_language_loaded(t.ctx.get());
  EXPECT_EQ(text_of(t, "PRODUCT_NAME"), "Varnelt");
  EXPECT_EQ(text_of(t, "PLATFORM"), "Linux");
  EXPECT_EQ(text_of(t, "VERSION"), "6.5.11");
  EXPECT_EQ(text_of(t, "VADUDERURIRINFO_DIRECTORY"), data.path + "/");
  EXPECT_EQ(text_of(t, "PRODUCT_EXECUTABLE"), "varnelt.cgi");
  EXPECT_EQ(text_of(t, "PRODUCT_EXECUTABLE_DOCS"), "varnelt");
  EXPECT_EQ(text_of(t, "COPYRIGHT_HOLDER"), "Quorvander");
  EXPECT_TRUE(language_variable_defined(t.ctx.get(), "RUNNING_USERNAME"));
  // Loading sets the "occurred at" text of error traces.
  RAISE_ERROR(t.ctx.get(), "{ERROR_X}");
  EXPECT_TRUE(t.ctx->error_trace.has_prefix("\n    Error occurred at: tests/core/language_module_test.cpp:"))
      << t.ctx->error_trace;
  // The text is global to the process, so it is reset here to keep it out of the traces of later
  // tests.
  set_error_occurred_at_text("");
}

TEST_F(LanguageModules, OlderTranslationOverlaysEnglish) {
  std::filesystem::create_directory(languages());
  // The file's version, 6.5.9, is below the current 6.5.11, which makes it an overlay. It also
  // covers both forms of a value, quoted and bare, and percent decoding: %C3%A9 becomes the two
  // UTF-8 bytes of one accented letter.
  write_whole(module_file("French", "Stats", "6.5.9"), "MONTH_Feb \"f%C3%A9vrier\"\nWEEKDAY_1 dimanche\n");
  test_run t;
  t.config->language_module_pathname = "French";
  ensure_language_loaded(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(text_of(t, "MONTH_Feb"), "f\xC3\xA9vrier");
  EXPECT_EQ(text_of(t, "WEEKDAY_1"), "dimanche");
  // The French file lacks this name, so the English text shows through.
  EXPECT_EQ(text_of(t, "MONTH_Jan"), "Jan");
  EXPECT_EQ(text_of(t, "ERROR_READ_FILE"), "Unable to read file {PARAM1}");
  // The English files were written for the missing French modules; no
  // French file was made.
  std::vector<std::string> files = language_files();
  // One planted French file and seven English modules.
  EXPECT_EQ(files.size(), 8u);
  EXPECT_TRUE(std::find(files.begin(), files.end(), "English-Stats-v6.5.11") != files.end());
}

TEST_F(LanguageModules, CurrentTranslationReplacesTheEnglishModule) {
  std::filesystem::create_directory(languages());
  // The same file at the current version takes the place of the English module instead of lying
  // over it, so no English Stats file needs to be written.
  write_whole(module_file("French", "Stats"), "MONTH_Jan janv\n");
  test_run t;
  t.config->language_module_pathname = "French";
  ensure_language_loaded(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(text_of(t, "MONTH_Jan"), "janv");
  // Only the French file is read for Stats; what it lacks keeps the
  // built-in English text rather than showing a bare name.
  EXPECT_EQ(text_of(t, "MONTH_Feb"), "Feb");
  EXPECT_FALSE(std::filesystem::exists(module_file("English", "Stats")));
  EXPECT_TRUE(std::filesystem::exists(module_file("English", "Messages")));
}

TEST_F(LanguageModules, AdministratorEditsOfEnglishSurviveAnotherLanguage) {
  std::filesystem::create_directory(languages());
  write_whole(module_file("English", "Stats"), "MONTH_Jan Janvier-edited\n");
  test_run t;
  // No German file exists, so every module falls back to English, and the edited English file must
  // be read as it stands rather than written anew.
  t.config->language_module_pathname = "German";
  ensure_language_loaded(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(read_whole(module_file("English", "Stats")), "MONTH_Jan Janvier-edited\n");
  EXPECT_EQ(text_of(t, "MONTH_Jan"), "Janvier-edited");
}

TEST_F(LanguageModules, LanguageNameOutsideTheAllowedCharactersIsRefused) {
  // The name becomes part of a file path, so separators and dots are refused wherever they appear.
  // Spaces, underscores, hyphens and digits are accepted, as the checks after the loop show.
  const char* refused[] = {"../../etc/passwd", "French/x", "Fr.ench", "Fran\\cais", ".."};
  for (const char* name : refused) {
    test_run t;
    t.config->language_module_pathname = name;
    ensure_language_loaded(t.ctx.get());
    ASSERT_TRUE(has_error(t.ctx.get())) << name;
    EXPECT_EQ(t.error_text(), "{ERROR_INVALID_LANGUAGE_NAME}");
    compose_error_message(t.ctx.get());
    EXPECT_TRUE(t.ctx->error_message.has_prefix((std::string("Invalid language name \"") + name + "\"").c_str()))
        << t.ctx->error_message;
    // The error must be cleared before the lookup, which is meant to show that the run is usable
    // after the refusal.
    clear_error_state(t.ctx.get());
    // The run goes on with the English texts.
    EXPECT_EQ(text_of(t, "MONTH_Jan"), "Jan");
  }
  // No refused name may have left a file behind.
  for (const auto& file : language_files()) EXPECT_EQ(file.rfind("English-", 0), 0u) << file;
  EXPECT_TRUE(is_valid_language_name("Brazilian Portuguese"));
  EXPECT_TRUE(is_valid_language_name("zh_TW-2"));
  EXPECT_FALSE(is_valid_language_name(""));
}

TEST_F(LanguageModules, EmptyLanguageMeansEnglish) {
  test_run t;
  ensure_language_loaded(t.ctx.get());
  // The load stores the name it settled on in the configuration.
  EXPECT_EQ(t.config->language_module_pathname, "English");
}

TEST_F(LanguageModules, ModuleEndingWithANameWithoutTextFails) {
  std::filesystem::create_directory(languages());
  // The last module, so that the messages are loaded by then.
  write_whole(module_file("Tiny", "Templates"), "STYLE_SHEET none\nLAST_NAME\n");
  test_run t;
  t.config->language_module_pathname = "Tiny";
  ensure_language_loaded(t.ctx.get());
  ASSERT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(t.error_text(), "{ERROR_EXPECTED_LANG_MOD_VALUE}");
  // Composing turns the placeholder into readable text, which needs the Messages module to be
  // loaded already.
  compose_error_message(t.ctx.get());
  EXPECT_EQ(t.ctx->error_message,
            "Expected value for language module variable LAST_NAME; found end of module instead.");
}

TEST_F(LanguageModules, WithoutALanguagesFolderTheCompiledInTextsAreUsed) {
  // The parent of this directory is missing as well, so the module files cannot be written. The
  // load must then succeed from memory and leave no partial path behind.
  set_info_directory((data.path + "/missing/parent/").c_str());
  test_run t;
  t.config->language_module_pathname = "French";
  ensure_language_loaded(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(text_of(t, "WEEKDAY_1"), "Sunday");
  EXPECT_FALSE(std::filesystem::exists(data.path + "/missing"));
}

TEST_F(LanguageModules, LookupsIgnoreCaseAndLocalVariablesShadowForOneRun) {
  {
    test_run t;
    thread_struct* ctx = t.ctx.get();
    EXPECT_EQ(text_of(t, "field_name_PAGE"), "page");
    // An unknown name comes back as its own text, so text_of cannot tell whether a name is
    // defined; language_variable_defined can.
    EXPECT_EQ(text_of(t, "No_Such_Key"), "No_Such_Key");
    // Local values win over the loaded table and match without regard to case, so three spellings
    // of this name reach the same value.
    set_language_variable(ctx, "FIELD_NAME_page", "leaf");
    EXPECT_EQ(text_of(t, "FIELD_NAME_PAGE"), "leaf");
    EXPECT_TRUE(language_variable_defined(ctx, "field_name_page"));
    EXPECT_FALSE(language_variable_defined(ctx, "No_Such_Key"));
  }
  // A new run does not inherit the local value and sees the module's text again.
  test_run next;
  EXPECT_EQ(text_of(next, "FIELD_NAME_page"), "page");
}

TEST_F(LanguageModules, ALoadedTableCannotBeWrittenByAnotherRun) {
  test_run t;
  ensure_language_loaded(t.ctx.get());
  // Once loaded, the table refuses global writes with an internal error and keeps its old value,
  // as the last check shows.
  t.run->language_table->set_global(t.ctx.get(), "MONTH_Jan", "changed");
  EXPECT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
  clear_error_state(t.ctx.get());
  EXPECT_EQ(text_of(t, "MONTH_Jan"), "Jan");
}

TEST_F(LanguageModules, EntryVisitorAndDirectoryWords) {
  // "hit" and "default" both select the translatable entry name, and "default" does so for
  // visitors; other words are used literally. The expected values keep their braces because
  // text_of does not expand.
  struct {
    const char* entry_option;
    const char* visitor_option;
    const char* entry_name;
    const char* visitor_name;
  } names[] = {
      {"hit", "default", "{DEFAULT_ENTRY_NAME}", "{DEFAULT_VISITOR_NAME}"},
      {"default", "visitor", "{DEFAULT_ENTRY_NAME}", "visitor"},
      {"request", "host", "request", "host"},
  };
  for (const auto& c : names) {
    test_run t;
    t.config->entry_name = c.entry_option;
    t.config->visitor_name = c.visitor_option;
    set_entry_and_visitor_names(t.ctx.get());
    EXPECT_EQ(text_of(t, "ENTRY_NAME"), c.entry_name);
    EXPECT_EQ(text_of(t, "VISITOR_NAME"), c.visitor_name);
  }
  struct {
    const char* user_agent;
    const char* word;
  } agents[] = {{"Mozilla/5.0 (Windows NT 10.0)", "folder"},
                {"Mozilla/5.0 (MacOS)", "folder"},
                {"Mozilla/5.0 (X11; Linux x86_64)", "directory"}};
  for (const auto& c : agents) {
    test_run t;
    t.run->request_user_agent = c.user_agent;
    set_directory_word(t.ctx.get());
    EXPECT_EQ(expanded(t, "{DIRECTORY_WORD}"), c.word) << c.user_agent;
  }
}

TEST_F(LanguageModules, DebugLinesShortenLongTexts) {
  test_run t;
  ensure_language_loaded(t.ctx.get());
  // Turned on only after the load, so the load's own debug lines stay out of the captured output.
  t.config->verbose = console_memory;
  testing::internal::CaptureStdout();
  set_language_variable(t.ctx.get(), "LONG", std::string(100, 'x'));
  // Both streams may still hold text in their buffers, which must come out before the capture
  // ends.
  t.ctx->console_stream->flush();
  std::cout.flush();
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("Set local variable LONG = " + std::string(40, 'x') + "...\n"), std::string::npos) << output;
}

TEST_F(LanguageModules, EveryEnglishTextExpands) {
  test_run t;
  ensure_language_loaded(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  const auto& texts = t.run->language_table->entries();
  EXPECT_GT(texts.size(), 1000u);
  for (const auto& [name, text] : texts) {
    // Puts braces around each name, so MONTH_Jan is expanded as {MONTH_Jan}, along with whatever
    // its text refers to in turn.
    expand_and_decode_sstring(t.ctx.get(), sstring("{") + name + "}");
    EXPECT_FALSE(has_error(t.ctx.get())) << name << ": " << t.error_text();
    // Clearing the error lets the loop report every faulty text, not just the first.
    clear_error_state(t.ctx.get());
  }
  EXPECT_EQ(expanded(t, "{COMMAND_LINE_HELP}")
                .rfind("Varnelt 6.5.11: server log analysis.\n\nUsage:\n  varnelt [options]\n", 0),
            0u);
}
