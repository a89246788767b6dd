/*
 * Turns the program's arguments or a CGI query into the options of a run, and posted form fields
 * into option text. The arguments are split into words, which then go one of two ways: a command
 * line is executed as option text around the loading of the preferences, while a query either
 * answers with a page at once or goes on to set options. For a query the order matters: data
 * directory and preferences, then the user's identity, then the client's words. The results gather
 * in the run state, and a step that fails leaves its error on the context, which stops the steps
 * after it.
 */
#include "server/command_line_config.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "admin/config_menu.h"
#include "admin/config_page.h"
#include "admin/handle_cgi_form_submission.h"
#include "admin/info_directory.h"
#include "admin/interview.h"
#include "admin/preferences.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "server/main.h"
#include "server/option_help.h"
#include "server/passwords.h"
#include "server/start_pages.h"

namespace {

// The search resumes behind the inserted text, so a replacement is not scanned again. The text
// searched for must not be empty, since it would match at every position without end.
void replace_every(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool is_one_of(const sstring& word, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (word == name) return true;
  }
  return false;
}

// A missing field and a field sent empty give the same empty result.
sstring form_variable(thread_struct* ctx, const char* name) {
  const auto& form = ctx->run_state->form_variables;
  auto found = form.find(name);
  return found == form.end() ? sstring() : found->second;
}

void set_browser_flags(globals_struct* run) {
  const sstring& agent = run->request_user_agent;
  run->browser_is_msie = agent.includes("MSIE");
  run->browser_is_mac = agent.includes("Mac");
  run->browser_is_mozilla5 = agent.includes("Mozilla/5.0");
  run->browser_is_other = false;
}

// "25" as a row count; 0 for anything that is not 1 to 2147483647.
int32_t row_count_word(std::string_view text) {
  // Ten characters are the length of 2147483647, and ten digits always fit the 64-bit count, so
  // the range test at the end sees the true value: "2147483648" gives 0.
  if (text.empty() || text.size() > 10) return 0;
  int64_t count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    count = count * 10 + (c - '0');
  }
  return count <= INT32_MAX ? static_cast<int32_t>(count) : 0;
}

// Clears what an earlier query may have left in the run state, so that a directive absent from
// this query has no effect.
void reset_report_page_edits(globals_struct* run) {
  run->maximum_table_rows = 0;
  run->view_element_to_show = sstring();
  run->view_element_to_hide = sstring();
  run->sort_change_name = sstring();
  run->sort_change_values[0] = 0;
  run->sort_change_values[1] = 0;
}

// "rfcf" with the name as its one argument; the tokenizer's decoding gives
// back exactly the name that was checked.
sstring read_profile_statement(const sstring& name) { return "rfcf " + quote_option_argument(name, 1); }

void finish_with_start_flag(thread_struct* ctx) {
  ctx->run_state->startup_requested = !form_variable(ctx, "startup").empty();
}

void read_command_line(thread_struct* ctx, const std::vector<sstring>& words) {
  std::string text;
  for (size_t i = 1; i < words.size(); ++i) {
    std::string word = words[i].str();
    // Quotes inside an argument are encoded, because a raw one would act as a delimiter in the
    // joined option text.
    replace_every(word, "'", "%27");
    replace_every(word, "\"", "%22");
    text += word + " ";
  }
  // The same text runs before and after the preferences: first so that its options are in effect
  // while they load, then again so that the command line has the last word over them.
  execute_config_text(ctx, sstring(text), "command line", source_command_line);
  CHECK_ERROR(ctx);
  load_preferences(ctx);
  CHECK_ERROR(ctx);
  execute_config_text(ctx, sstring(text), "command line (2)", source_command_line);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  ensure_directory_separators(ctx);
  finish_with_start_flag(ctx);
}

// The session path edits of a query: the option esp with the path added,
// or with its first occurrence cut out.
void apply_session_path_edits(thread_struct* ctx, const sstring& added, const sstring& removed) {
  if (!added.empty()) {
    // The added text is joined on directly, with no separator put in between.
    sstring paths = get_option_string(ctx, "expanded_session_paths", 0);
    CHECK_ERROR(ctx);
    execute_config_text(ctx, "esp " + quote_option_argument(paths + added, 2), "(adding to esp)", source_internal);
    CHECK_ERROR(ctx);
  }
  if (!removed.empty()) {
    // The option is read again, so that a removal in the same query works on the list with the
    // addition in it.
    std::string paths = get_option_string(ctx, "expanded_session_paths", 0).str();
    CHECK_ERROR(ctx);
    // This is a plain substring match, not a match of whole entries: removing "/b" from "/a/b/b"
    // cuts the first one and leaves "/a/b". A text that does not occur leaves the option as it is.
    size_t at = paths.find(removed.str());
    if (at != std::string::npos) {
      paths.erase(at, removed.str().size());
      execute_config_text(ctx, "esp " + quote_option_argument(sstring(paths), 2), "(removing from esp)",
                          source_internal);
      CHECK_ERROR(ctx);
    }
  }
}

void read_query(thread_struct* ctx, std::vector<sstring>& words) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  set_browser_flags(run);

  // Has to come first, because the path of the preferences below is built from the data directory.
  find_info_directory(ctx, true);
  CHECK_ERROR(ctx);
  // A handler of the built-in server learns the data directory only from
  // the request; the preferences there (trusted hosts, the authentication
  // program) must be in place before the user is identified.
  sstring preferences = info_directory_file("DefaultConfig");
  if (!(default_config_path() == preferences)) {
    // Set before loading, as load_preferences is given no path. Once the paths agree, a later
    // query in this process skips the reload.
    set_default_config_path(preferences);
    load_preferences(ctx);
    CHECK_ERROR(ctx);
    copy_options_to_config_struct(ctx);
    CHECK_ERROR(ctx);
  }
  // Who asks must be known before any of the request's text becomes option
  // text: protected options depend on it.
  identify_request_user(ctx);
  CHECK_ERROR(ctx);
  // The help names the data directory to the administrator alone.
  if (words.size() == 3 && words[1] == "ho") {
    set_directory_word(ctx);
    CHECK_ERROR(ctx);
    config->help_on = words[2];
    write_option_help_page(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  reset_report_page_edits(run);

  std::string command_text;
  sstring added_session_path;
  sstring removed_session_path;
  for (size_t i = 1; i < words.size(); ++i) {
    std::string word = words[i].str();
    word.resize(url_decode_in_place(word.data()));
    // A word with a blank or a single quote is wrapped in double quotes to stay one word when the
    // words are joined: "my%20site" becomes "my site" in quotes. The page branches below therefore
    // strip the quotes from profile names.
    if (word.find_first_of(" '") != std::string::npos && !word.starts_with("\"")) word = "\"" + word + "\"";
    // Stored back in place, since the page choices below and the caller work with the decoded
    // words.
    words[i] = sstring(word);
    const sstring& decoded = words[i];
    // Directives with these prefixes are kept out of the option text and go to the run state or
    // the path edits. The number cut off is the prefix length, 9 for "addtoesp:", so the two must
    // change together.
    if (decoded.has_prefix("addtoesp:")) {
      added_session_path = decoded.substr_from(9);
      run->session_path_page = added_session_path;
    } else if (decoded.has_prefix("maxrows:")) {
      // Only a whole positive row count is taken; anything else keeps the
      // subview's own limit.
      run->maximum_table_rows = row_count_word(decoded.view().substr(8));
    } else if (decoded.has_prefix("cgionly_changesort:")) {
      std::vector<sstring> parts = split_directive_parts(ctx, decoded);
      CHECK_ERROR(ctx);
      // The first part is the directive's own name. Parts left out keep the empty name and the
      // zeros set by reset_report_page_edits, and atoi gives 0 for a text that is no number.
      if (parts.size() > 1) run->sort_change_name = parts[1];
      if (parts.size() > 2) run->sort_change_values[0] = std::atoi(parts[2].c_str());
      if (parts.size() > 3) run->sort_change_values[1] = std::atoi(parts[3].c_str());
    } else if (decoded.has_prefix("cgionly_showviewelement_")) {
      run->view_element_to_show = decoded.substr_from(24);
    } else if (decoded.has_prefix("cgionly_hideviewelement_")) {
      run->view_element_to_hide = decoded.substr_from(24);
    } else if (decoded.has_prefix("removefromesp:")) {
      removed_session_path = decoded.substr_from(14);
      run->session_path_page = removed_session_path;
    } else {
      command_text += word + " ";
    }
  }
  run->query_option_text = sstring(command_text);
  // A view request has the form "view", profile, optional item. Its words are arguments, not
  // options, so this flag keeps them from being executed as option text below.
  bool view_request = (words.size() == 3 || words.size() == 4) && words[1] == "view";

  check_statistics_server_directory(ctx);
  CHECK_ERROR(ctx);
  choose_admin_password(ctx);
  CHECK_ERROR(ctx);

  // The count includes the program name and the directives taken out above, so "menu" with a
  // "maxrows:" word counts 3 and does not match the menu branch.
  size_t count = words.size();
  if (count == 3 && words[1] == "open") {
    sstring name = words[2];
    name.strip_quotes();
    // The name comes from the client, so it must pass this check before it is built into a
    // statement that reads a profile.
    check_cgi_config_name(ctx, name);
    CHECK_ERROR(ctx);
    execute_config_text(ctx, read_profile_statement(name), "opening configuration", source_command_line);
    CHECK_ERROR(ctx);
    handle_config_menu_page(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  // Two requests share this branch. "deleteconfig" passes false for deleted, and a fourth word
  // "again" sets the last argument. "configdeleted" passes true and hands on its fourth word, if
  // there is one.
  if (((count == 3 || count == 4) && words[1] == "configdeleted") ||
      (count == 3 && words[1] == "deleteconfig") || (count == 4 && words[1] == "deleteconfig" && words[3] == "again")) {
    sstring name = words[2];
    name.strip_quotes();
    const bool deleted = words[1] == "configdeleted";
    show_profile_deletion(ctx, name, deleted, deleted && count == 4 ? words[3] : sstring(), !deleted && count == 4);
    CHECK_ERROR(ctx);
    return;
  }
  if ((count == 2 || count == 3) && words[1] == "user") {
    write_main_menu(ctx, true);
    CHECK_ERROR(ctx);
    return;
  }
  if (count == 2 && is_one_of(words[1], {"menu", "oldmainmenu", "mainmenu", "admin"})) {
    write_main_menu(ctx, words[1] == "menu");
    CHECK_ERROR(ctx);
    return;
  }
  if ((count == 2 || count == 3) && words[1] == "logout") {
    write_logout_page(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  if (count == 2 && is_one_of(words[1], {"browse", "open"})) {
    write_open_config_page(ctx, words[1] == "browse");
    CHECK_ERROR(ctx);
    return;
  }

  // The page branches above have returned by now, so only queries that go on to views, options or
  // the bare main menu get here.
  create_default_config_file_if_missing(ctx);
  CHECK_ERROR(ctx);

  if (view_request) {
    sstring name = words[2];
    name.strip_quotes();
    // A query "view+" ends in an empty third word and is caught here.
    if (name.empty()) {
      RAISE_ERROR(ctx, "{ERROR_MUST_SPECIFY_CONFIG_ON_VIEW}");
      return;
    }
    check_cgi_config_name(ctx, name);
    CHECK_ERROR(ctx);
    // The command stands behind the profile statement in the same text, so it is applied after the
    // profile's own settings.
    execute_config_text(ctx, read_profile_statement(name) + " cm vs", "viewing stats", source_command_line);
    CHECK_ERROR(ctx);
    if (count == 4) run->requested_item = words[3];
    copy_options_to_config_struct(ctx);
    CHECK_ERROR(ctx);
  }

  if (!command_text.empty() && !view_request) {
    // Brackets and braces travel through the decoding as plain words and are put back afterwards:
    // "[a]" is decoded as "LBRACKETaRBRACKET".
    replace_every(command_text, "[", "LBRACKET");
    replace_every(command_text, "]", "RBRACKET");
    replace_every(command_text, "{", "LCURLY");
    replace_every(command_text, "}", "RCURLY");
    // Query text is decoded, never template-expanded: a "{...}" from the
    // client must not reach option values or directives.
    std::string decoded = decode_without_expansion(ctx, command_text.c_str());
    CHECK_ERROR(ctx);
    replace_every(decoded, "LBRACKET", "[");
    replace_every(decoded, "RBRACKET", "]");
    replace_every(decoded, "LCURLY", "{");
    replace_every(decoded, "RCURLY", "}");
    // A raw "#" would start a comment and drop the rest of the text. The encoding has to follow
    // the decoding step, which would undo it.
    replace_every(decoded, "#", "%23");
    execute_config_text(ctx, sstring(decoded), "CGI command line", source_cgi);
    CHECK_ERROR(ctx);
    copy_options_to_config_struct(ctx);
    CHECK_ERROR(ctx);
  }

  // Tested once the query's options have reached the config struct. Leaving here skips the path
  // edits, the main menu and the startup flag.
  if (config->server_side_include_mode) return;
  if (info_directory().empty()) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  ensure_directory_separators(ctx);

  // Runs after the query's option text, so the edits apply on top of a path list which that text
  // may have set.
  apply_session_path_edits(ctx, added_session_path, removed_session_path);
  CHECK_ERROR(ctx);

  // A query without words shows the main menu. The exception is a posted form with fields where no
  // administrator password was chosen: it carries on, so that its fields are not answered with the
  // menu.
  if (!view_request && count == 1 && !(run->posted_form_field_count > 0 && !run->admin_password_chosen)) {
    copy_options_to_config_struct(ctx);
    CHECK_ERROR(ctx);
    write_main_menu(ctx, !(config->security_mode == "browse_and_modify"));
    CHECK_ERROR(ctx);
    return;
  }
  finish_with_start_flag(ctx);
}

}  // namespace

std::vector<sstring> split_command_line_words(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  std::vector<std::string> arguments;
  for (int32_t i = 0; i < run->argument_count; ++i) {
    const char* argument = run->argument_values ? run->argument_values[i] : nullptr;
    arguments.push_back(argument ? argument : "");
  }
  // The first word is reserved for the program name, and both readers start at the second. A name
  // is therefore filled in when the arguments have none, or an option would be skipped in its
  // place.
  if (arguments.empty()) arguments.push_back(program_name.empty() ? "varnelt" : program_name.str());
  if (arguments[0].empty()) arguments[0] = program_name.empty() ? "varnelt" : program_name.str();
  // The query string counts only when no argument follows the program name; it is added as one
  // argument and split at its plus signs like the others.
  if (arguments.size() < 2 && !run->request_query_string.empty()) {
    arguments.push_back(run->request_query_string.str());
  }

  std::vector<sstring> words;
  for (std::string argument : arguments) {
    replace_every(argument, "\\*", "*");
    argument = url_escape_link_text(ctx, sstring(argument), false).str();
    replace_every(argument, "'", "%27");
    // Empty words are kept, because the page choices go by position and count: "a++b" gives "a",
    // an empty word and "b", and a trailing plus gives an empty last word.
    size_t start = 0;
    while (true) {
      size_t plus = argument.find('+', start);
      words.emplace_back(argument.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
  }
  return words;
}

void read_command_line_config(thread_struct* ctx) {
  std::vector<sstring> words = split_command_line_words(ctx);
  // Stored before reading, so that code called on the way finds the words in the run state.
  ctx->run_state->words = words;
  if (!ctx->run_state->cgi_mode) {
    read_command_line(ctx, words);
    CHECK_ERROR(ctx);
    return;
  }
  read_query(ctx, words);
  // read_query has decoded the words in place, so they are stored again, and before the error
  // check so that a failed query leaves them decoded too.
  ctx->run_state->words = words;
  CHECK_ERROR(ctx);
}

void convert_form_field_to_command(thread_struct* ctx, const sstring& field_name, const sstring& field_value) {
  globals_struct* run = ctx->run_state;
  std::string name = field_name.str();
  std::string value = field_value.str();
  // Encoded before the value is wrapped below, so that a quote inside it cannot close the wrapping
  // quotes.
  replace_every(value, "\"", "%22");
  // A "#" would start a comment and drop the rest of the form's option text.
  replace_every(value, "#", "%23");
  // Quoted whenever a byte could end the value, so that it stays one value.
  if (value.empty() || value.find_first_of(" '\t\r\n") != std::string::npos) value = "\"" + value + "\"";

  // An underscore followed by a digit marks one part of a value sent in several fields; the text
  // before the first such place is the option's name.
  size_t part_start = std::string::npos;
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '_' && name[i + 1] >= '0' && name[i + 1] <= '9') {
      part_start = i;
      break;
    }
  }
  if (part_start != std::string::npos) {
    std::string base = name.substr(0, part_start);
    std::vector<size_t> underscores;
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '_') underscores.push_back(i);
    }
    // The number behind the last underscore is the count of parts, and the one behind the third
    // underscore from the end is this part: "log_text_2_of_3" is part 2 of 3 of "log_text". With
    // fewer than three underscores the part follows the first one, so "a_2_3" also reads as 2 of
    // 3.
    int32_t parts = std::atoi(name.c_str() + underscores.back() + 1);
    size_t part_underscore = underscores.size() >= 3 ? underscores[underscores.size() - 3] : underscores.front();
    int32_t part = std::atoi(name.c_str() + part_underscore + 1);
    bool pending = !run->pending_form_base.empty();
    // Parts of two options cannot be mixed, since there is one buffer: a started option must be
    // complete before parts of another arrive.
    if (pending && !(run->pending_form_base == base)) {
      set_literal_language_variable(ctx, "PARAM1", run->pending_form_base);
      set_literal_language_variable(ctx, "PARAM2", base);
      RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_VALUE_CGI}");
      return;
    }
    // Parts must start at 1 and rise by one. After part 1, part 3 raises because 3 is not 1 + 1.
    if ((pending && part != run->pending_form_part + 1) || (!pending && part != 1)) {
      set_literal_language_variable(ctx, "PARAM1", field_name + field_value);
      RAISE_ERROR(ctx, "{ERROR_OUT_OF_SEQUENCE}");
      return;
    }
    run->pending_form_part = part;
    run->pending_form_base = base;
    // Each part was quoted on its own, so the parts become separate values: "a" and "b c" collect
    // as a followed by "b c" in its quotes.
    run->pending_form_values += " " + value;
    // No statement is written until the last part is in; then the buffer and the name are cleared
    // for the next option.
    if (part < parts) return;
    value = run->pending_form_values.str();
    run->pending_form_values = sstring();
    run->pending_form_base = sstring();
    name = base;
  } else {
    run->pending_form_part = 1;
  }
  // Only the first dash becomes a blank, so "a-b-c" turns into the two words "a" and "b-c".
  size_t dash = name.find('-');
  if (dash != std::string::npos) name[dash] = ' ';
  replace_every(value, "+", " ");
  std::string statement = name + " " + (value.empty() ? std::string("\"\"") : value) + " ";
  // The statement is collected here, not executed. Its closing blank lets the next field's
  // statement follow directly.
  run->pending_option_text += statement;
}
