#include "admin/batch_profiles.h"

#include <memory>
#include <string>
#include <vector>

#include "admin/config_choice.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "graphs/statistics_fonts.h"
#include "logformat/log_filter.h"
#include "logsource/log_source_info.h"
#include "net/cgi_output.h"

namespace {

const char* const list_file_name = "CreateManyConfigsData.txt";

void add_plain(thread_struct* ctx, const std::string& text) { add_text_to_cgi(ctx, text.c_str()); }

void add_in_menu_label_font(thread_struct* ctx, const char* text) {
  sstring opening = statistics_font_opening(ctx, text_type_menu_label);
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, opening);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, text);
  CHECK_ERROR(ctx);
  sstring closing = statistics_font_closing(ctx, text_type_menu_label);
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, closing);
  CHECK_ERROR(ctx);
}


// Every string value of the profile's options, with the template's name
// replaced. The entries are replaced by changed copies, never changed in
// place, since a table entry may be shared with a saved copy of the table.
// Global options are not part of a profile and stay as they are.
void replace_in_string_options(thread_struct* ctx, const sstring& from, const sstring& to) {
  for (std::shared_ptr<config_command>& entry : ctx->config->option_table) {
    if (entry->category <= last_global_category) continue;
    bool has_string = false;
    for (const auto& value : entry->values) has_string = has_string || value->is_string();
    if (!has_string) continue;
    std::unique_ptr<config_command> copy = entry->clone();
    // clone marks the copy saved; an option that is never written stays so.
    copy->saved = entry->saved;
    for (const auto& value : copy->values) {
      if (!value->is_string()) continue;
      auto* text_value = static_cast<config_string_value*>(value.get());
      text_value->is_used = true;
      sstring text = text_value->text;
      text.replace_all_occurrences(ctx, from.c_str(), to.c_str());
      CHECK_ERROR(ctx);
      text_value->set(ctx, text);
    }
    entry = std::move(copy);
  }
}

// One line of the list: the template read afresh, its name replaced by the
// new one, the line's own options applied, the profile written.
void create_profile_from_template(thread_struct* ctx, const sstring& template_name, const sstring& name,
                                  const sstring& options) {
  read_web_config_file(ctx, template_name, source_profile);
  CHECK_ERROR(ctx);
  // Dividers, "..", control characters and a trailing blank: the name
  // becomes a file name in "Configs".
  check_profile_name(ctx, name);
  CHECK_ERROR(ctx);
  replace_in_string_options(ctx, template_name, name);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  substitute_in_log_filters(ctx, template_name.c_str(), name.c_str(), true);
  CHECK_ERROR(ctx);
  substitute_in_log_filters(ctx, template_name.c_str(), name.c_str(), false);
  CHECK_ERROR(ctx);
  replace_in_log_sources(ctx, template_name, name);
  CHECK_ERROR(ctx);
  // A template whose own name differs from its file name would otherwise
  // give every new profile the template's name, and with it its database.
  set_option_string(ctx, "config_name", 0, name);
  CHECK_ERROR(ctx);
  if (!options.empty()) {
    // Form text: the administrator's profile options, but no global option
    // and no reading of other profiles.
    execute_config_text(ctx, options, "(adding command line options into config)", source_form);
    CHECK_ERROR(ctx);
  }
  // The interview's own place is no part of the new profile.
  execute_config_text(ctx, "i \"\" ip \"\"", "(internal config before writing config file)", source_internal);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  write_config_file(ctx, name);
  CHECK_ERROR(ctx);
}

// The lines of a list as a browser or a hand-written file sends it: LF, CR LF
// and CR all end a line (a list pasted with bare LFs is still a list).
std::vector<sstring> split_profile_list_lines(const sstring& text) {
  std::vector<sstring> lines;
  std::string_view rest = text.view();
  while (!rest.empty()) {
    size_t end = rest.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      lines.emplace_back(rest);
      break;
    }
    lines.emplace_back(rest.substr(0, end));
    size_t next = end + 1;
    if (rest[end] == '\r' && next < rest.size() && rest[next] == '\n') ++next;
    rest.remove_prefix(next);
  }
  return lines;
}

}  // namespace

void interview_page_createmanyconfigs(thread_struct* ctx) {
  sstring list_text;
  sstring list_path = info_directory_file(list_file_name);
  if (file_exists(list_path)) {
    read_file_text(ctx, list_path, list_text);
    CHECK_ERROR(ctx);
  }
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_createmanyconfigs}<p>\n");
  CHECK_ERROR(ctx);
  add_plain(ctx, "<table align=\"center\" border=\"0\">\n<tr><td align=\"right\" valign=\"top\">\n");
  CHECK_ERROR(ctx);
  add_in_menu_label_font(ctx, "<b>{TEMPLATE_LABEL}</b>:\n");
  CHECK_ERROR(ctx);
  add_plain(ctx, "</td><td valign=\"top\">\n");
  CHECK_ERROR(ctx);
  write_config_select(ctx, "cgionly_template_config", sstring(), sstring(), false, true, true, false, false);
  CHECK_ERROR(ctx);
  add_plain(ctx, "<br><br>\n</td></tr>\n<tr><td align=\"right\" valign=\"top\">\n");
  CHECK_ERROR(ctx);
  add_in_menu_label_font(ctx, "{CONFIGURATION_NAMES_LABEL}:\n");
  CHECK_ERROR(ctx);
  add_plain(ctx, "</td><td>\n<textarea name=\"cgionly_confignames\" rows=\"15\" cols=\"60\" wrap=\"off\">\n" +
                     escape_html(list_text.view()) + "</textarea>\n</td></tr>\n</table>\n");
  CHECK_ERROR(ctx);
}

void interview_page_createdmanyconfigs(thread_struct* ctx) {
  // The page writes profiles.
  require_posted_form(ctx);
  CHECK_ERROR(ctx);
  const sstring task = ctx->config->interview;
  const sstring page = ctx->config->interview_page;
  const sstring template_name = form_field_value(ctx, "cgionly_template_config");
  set_literal_language_variable(ctx, "TEMPLATE_CONFIG_NAME", sstring(escape_html(template_name.view())));
  CHECK_ERROR(ctx);
  sstring list_text = form_field_value(ctx, "cgionly_confignames");
  list_text += "\r\n";
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_createdmanyconfigs1}<p>\n");
  CHECK_ERROR(ctx);
  add_plain(ctx, "<ul>\n");
  CHECK_ERROR(ctx);

  // Written before any profile, so that a failing line leaves the list to
  // be offered again. Option text may hold passwords.
  int32_t previous_permissions = effective_creation_permissions(ctx);
  set_creation_permissions(ctx, 0600);
  write_file_text(ctx, list_text, info_directory_file(list_file_name));
  set_creation_permissions(ctx, previous_permissions);
  CHECK_ERROR(ctx);

  // The template is a profile of its own folder, never a path.
  check_profile_name(ctx, template_name);
  CHECK_ERROR(ctx);
  for (const sstring& line : split_profile_list_lines(list_text)) {
    if (line.empty()) continue;
    if (template_name.empty()) {
      set_literal_language_variable(ctx, "PARAM1", template_name);
      set_literal_language_variable(ctx, "PARAM2", info_directory_file("Configs/"));
      RAISE_ERROR(ctx, "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}");
      return;
    }
    int32_t bar = line.find_char('|');
    sstring name = bar < 0 ? line : line.substr(0, bar);
    sstring options = bar < 0 ? sstring() : line.substr_from(bar + 1);
    create_profile_from_template(ctx, template_name, name, options);
    CHECK_ERROR(ctx);
    std::string item = "<li> <b>" + escape_html(name.view()) + "</b>";
    if (!options.empty()) item += " &nbsp;&nbsp;&nbsp; (<code>" + escape_html(options.view()) + "</code>)";
    add_plain(ctx, item + "<br>\n");
    CHECK_ERROR(ctx);
  }
  // The driver's button bar follows on the same task and page.
  set_option_string(ctx, "interview", 0, task);
  CHECK_ERROR(ctx);
  set_option_string(ctx, "interview_page", 0, page);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  add_plain(ctx, "</ul><p>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_createdmanyconfigs2}<p>\n");
  CHECK_ERROR(ctx);
}
