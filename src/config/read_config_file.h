// The option text language: execute_config_text is the one entry for every
// option text (profiles, preferences, the command line, web queries, the
// defaults, internal statements, language modules, lists); the tokenizer
// splits it into tokens (quotes, comments, %XX and &NNN decoding) and hands
// them to the interpreter (reconfigure).
#pragma once

#include <cstdint>
#include <vector>

#include "core/globals_struct.h"
#include "core/sstring.h"

struct thread_struct;

// Nothing happens for an empty text; errors pass on with a trace line.
void execute_config_text(thread_struct* ctx, const sstring& text, const char* description, int32_t source_kind);
// Language modules are option text of source kind 10: the text of one
// module run for the language tables (register_language_module_reader), and
// the handler of the kind's entries, which stores each in the tables.
void run_language_module_text(thread_struct* ctx, const sstring& text, const char* description);
void read_language_module_entry(thread_struct* ctx, int32_t source_kind, const std::vector<sstring>& fields,
                                const char* description);
void execute_config_text_c(thread_struct* ctx, const char* text, const char* description, int32_t source_kind);
// Tokenizes up to the first NUL byte and interprets the tokens; an
// unterminated quote ("{ERROR_UNTERMINATED_QUOTE}") applies nothing.
void tokenize_config_text(thread_struct* ctx, const char* text, const char* description, int32_t source_kind);
// The tokenizer alone: the tokens of text, or the error with none.
void split_config_tokens(thread_struct* ctx, const char* text, const char* description, int32_t source_kind,
                         std::vector<sstring>& tokens);

// Option text files by name: profiles ("Configs"), bookmarks ("Bookmarks"),
// temporary profiles ("TempConfigs"), the preferences file and rewrite rules.

// Decodes the name once (%XX, then backslash-quote to quote); an empty name
// or "ccstartup" reads nothing. A name that is the preferences path or begins
// with "/" is the path; any other is looked up in "Configs", then
// "Bookmarks", then (kind 16) "RewriteRules". After a profile (kind 2) the
// registered step runs (profile_reading_hooks below).
void read_config_file(thread_struct* ctx, const sstring& name, int32_t source_kind);
// The same for a profile name from a web query or form, already decoded
// exactly once by its caller: checked with check_cgi_config_name and read
// only when the file lies inside "Configs", "Bookmarks" or "TempConfigs" of
// the data directory, or is the preferences file.
void read_web_config_file(thread_struct* ctx, const sstring& name, int32_t source_kind);

// The name by which a page refers to a profile file: a temporary profile by
// its place in the data directory ("TempConfigs/..."), so that no page shows
// where the server keeps its files; any other name as it is. Reading and
// writing a profile from the web take both forms.
sstring web_profile_name(const sstring& path);

// The endings of the copies that a build keeps beside a profile's database
// ("web__su" for "web"): its working copy, and the old copy a safe update
// moves aside; the second of each serves where the first names another
// profile's database. No new profile's name may end in one of them.
inline constexpr const char* working_copy_suffixes[] = {"__su", "__su2"};
inline constexpr const char* old_copy_suffixes[] = {"__old", "__old2"};

// Writes the option table as option text, to a temporary file renamed into
// place. A plain name goes to "Configs", made when missing, as reading
// finds it there; in a web run every name is confined like a web name,
// elsewhere a name holding "/" is the path. A name ending in a blank is
// refused. The file gets the thread's creation permissions, else
// configuration_file_permissions.
void write_config_file(thread_struct* ctx, const sstring& name);

// The file at exactly this path, for paths the program made itself (the
// preferences file): no decoding, no look-up in the profile folders.
void read_config_file_path(thread_struct* ctx, const sstring& path, int32_t source_kind);
// Writes the option table to exactly this path. When the file cannot be
// created: false, silently with quiet_when_uncreatable, else with
// "{ERROR_CREATE_FILE}" (PARAM1 = the path).
bool write_config_file_path(thread_struct* ctx, const sstring& path, bool quiet_when_uncreatable);

// Refuses ("{ERROR_DIR_DIVIDER_IN_CGI}") a web profile name that holds a
// parent step, or "/", "\" or ":" unless it is a path into "Configs" or
// "TempConfigs" of the data directory (or "TempConfigs/..." within it) or the
// preferences file.
void check_cgi_config_name(thread_struct* ctx, const sstring& name);
// For a profile name from a request that is joined to "Configs",
// "Databases" or "TempConfigs": no "/" or "\", not "." or "..", no control
// characters, at most 220 bytes and no blank at the end. The empty name
// passes (it names no profile).
void check_profile_name(thread_struct* ctx, const sstring& name);
// The name of the file that the path leads to (symbolic links followed)
// directly in the folder of the data directory ("Configs", "Bookmarks");
// empty for a path anywhere else.
sstring profile_file_name(const sstring& path, const char* folder);
// True when the path resolves (symbolic links followed) into "Configs",
// "Bookmarks" or "TempConfigs" of the data directory, or to the preferences file.
bool path_inside_profile_folders(const sstring& path);

// What reading a profile needs of the layers above, registered at start-up:
// the page shown when a temporary profile has gone (the session expired),
// which ends the request, and the step run on every profile just read (the
// upgrade of older log field names). Without them a missing temporary
// profile is a missing profile, and a profile is used as read.
struct profile_reading_hooks {
  void (*write_expired_profile_page)(thread_struct* ctx, const sstring& path) = nullptr;
  void (*after_profile_read)(thread_struct* ctx, const sstring& path) = nullptr;
};
void register_profile_reading_hooks(const profile_reading_hooks& hooks);
