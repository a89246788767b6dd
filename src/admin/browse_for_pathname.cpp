/*
 * Lets a user walk through the server's directories in a web page and pick a path for a pathname
 * option or a log source. Each click is a new request: the command, the current path and the
 * profile name travel in hidden form fields, and the buttons act on the path that comes back. The
 * entry point checks who is asking, resolves the command, saves the options being edited, then
 * builds the page in a buffer of its own and sends it. A picked entry ends the walk, and control
 * returns to the caller without a page. The authentication hook has to be registered before
 * requests other than the installer's are served.
 */
#include "admin/browse_for_pathname.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

#include "admin/admin_page_parts.h"
#include "admin/info_directory.h"
#include "admin/interview.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/page_buffer.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "logsource/log_source_info.h"
#include "net/cgi_output.h"
#include "report/generate_html_image.h"

namespace {

// Stands for the top level in the path field. It has no leading slash, so it cannot be mistaken
// for a real directory, whose path starts with one once shown_directory has handled it.
constexpr const char* top_level = "__top__";

// The static is created on first use, so hooks can be registered even while other static objects
// are still being set up. Until then the hooks are empty, which the entry point checks.
file_browser_hooks& hooks() {
  static file_browser_hooks registered;
  return registered;
}

void add(thread_struct* ctx, const std::string& text) { add_text_to_cgi(ctx, text.c_str()); }

// A browser sends a submit button's name only when that button was used, so a value that is not
// empty means it was pressed.
bool pressed(thread_struct* ctx, const char* name) { return !form_field_value(ctx, name).empty(); }

// What a browse command names: the option's label for the title and the
// path the first page starts from.
struct browse_target {
  sstring label;
  sstring start_path;
  // Set for "lsu" commands; the page's language variable then gets plain "lsu" without the index.
  bool log_source = false;
};

// The command comes from the request: only "lsu" with an index in range
// and the short names of pathname options are browsed for.
void resolve_browse_command(thread_struct* ctx, const sstring& command, browse_target& target) {
  if (command.has_prefix("lsu")) {
    target.log_source = true;
    target.label = "{BROWSE_FOR_LOG_SOURCE_LABEL}";
    std::string_view index = command.view().substr(3);
    // A bare "lsu" names no existing source, so browsing starts without a path, which leads to the
    // top level.
    if (index.empty()) return;
    const std::vector<log_source_info*>& sources = ctx->config->log_sources;
    size_t number = 0;
    // At most six digits are accepted, so the number cannot overflow. Once a character fails the
    // test, digits stays false: "lsu12" gives 12 and needs at least 13 sources, while "lsu1x" ends
    // in the error below.
    bool digits = index.size() <= 6;
    for (char c : index) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) number = number * 10 + static_cast<size_t>(c - '0');
    }
    if (digits && number < sources.size()) {
      target.start_path = sources[number]->pathname;
      return;
    }
  } else {
    for (const auto& option : ctx->config->option_table) {
      if (!(command == option->short_name) || option->values.size() != 1) continue;
      // The short name matched but the option holds no pathname, so the search stops and the
      // command is reported as unknown.
      if (!dynamic_cast<config_pathname_value*>(option->values[0].get())) break;
      target.label = option->label(ctx);
      target.start_path = get_option_string(ctx, option->long_name, 0);
      CHECK_ERROR(ctx);
      return;
    }
  }
  // The error page escapes the whole message.
  set_literal_language_variable(ctx, "PARAM1", command);
  RAISE_ERROR(ctx, "{ERROR_BROWSE_FOR_UNKNOWN}");
}

// Before the first administrator password exists, whoever installs the
// system chooses the temporary directory ("ssd") and may list the server's
// directories for it. Never once a password or an external login exists.
bool installer_may_browse(thread_struct* ctx, const sstring& command) {
  if (!(command == "ssd") || ctx->is_administrator) return false;
  if (!ctx->config->authentication_command_line.empty()) return false;
  if (ctx->run_state->server_relative_paths) return false;
  bool allowed = may_choose_server_directory(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  return allowed;
}


// Saves the options of the request where the next page reads them back
// ("rfcf"), and returns that path; the installer's answers only ever go to
// a temporary profile.
sstring save_edited_profile(thread_struct* ctx, bool installer) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  // During an interview, or for the installer, the options go to a temporary file and its path is
  // returned. Otherwise the named profile itself is overwritten and its name is returned.
  if (installer || !config->interview.empty()) {
    sstring path = temporary_config_file_pathname(ctx, "interview");
    CHECK_ERROR_RETURN(ctx, sstring());
    run->edited_profile_pathname = path;
    write_config_file_path(ctx, path, false);
    CHECK_ERROR_RETURN(ctx, sstring());
    return path;
  }
  // The form's "rfcf" is read before any option: its name stands when the
  // profile does not name itself.
  const sstring profile = config->read_from_config_file.empty() ? run->form_profile_name : config->read_from_config_file;
  // Without a name there is nothing to write to; the empty name is returned and no error is
  // raised.
  if (profile.empty()) return profile;
  write_config_file(ctx, profile);
  CHECK_ERROR_RETURN(ctx, sstring());
  return profile;
}

bool has_prefix_ignoring_case(const sstring& text, const char* prefix) {
  std::string_view view = text.view();
  size_t length = std::char_traits<char>::length(prefix);
  if (view.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(view[i])) != prefix[i]) return false;
  }
  return true;
}

// The directory to show, from the current path and the buttons pressed.
sstring shown_directory(thread_struct* ctx, sstring path) {
  if (pressed(ctx, "cgionly_goto")) {
    sstring name = form_field_value(ctx, "cgionly_gotodirname");
    if (name.has_prefix_char('/')) {
      path = name;
    } else if (!name.empty()) {
      // A relative name is read in the shown directory; the top level is "/".
      path = (path == top_level ? sstring("/") : path) + name;
    }
  }
  // Remote sources cannot be browsed.
  if (has_prefix_ignoring_case(path, "ftp://")) {
    RAISE_ERROR(ctx, "{ERROR_BROWSE_FOR_FTP}");
    return sstring();
  }
  // Directory links end in a blank, so that a directory is told from a file.
  if (path.has_suffix_char(' ')) path = path.substr(0, path.length() - 1);
  if (!(path == top_level)) path = normalize_local_pathname(path);
  // A path that is empty or not absolute falls back to the top level. This also keeps the marker
  // itself unchanged.
  if (path.empty() || !path.has_prefix_char('/')) path = top_level;
  if (!(path == top_level) && !path.has_suffix_char('/')) {
    // What follows the last slash is dropped, so an option set to "/var/log/a.log" opens the
    // browser in "/var/log/".
    path = path.substr(0, path.rfind_char('/') + 1);
  }
  if (pressed(ctx, "cgionly_uptotop") && !(form_field_value(ctx, "cgionly_linkclicked") == "true")) {
    path = top_level;
  }
  if (pressed(ctx, "cgionly_upone") && !(path == top_level)) {
    std::string text = path.str();
    // The path ends in a slash here, so that one is removed first and then the last name:
    // "/var/log/" becomes "/var/". For "/" nothing remains, and the top level is shown.
    text.pop_back();
    while (!text.empty() && text.back() != '/') text.pop_back();
    path = text.empty() ? sstring(top_level) : sstring(text);
  }
  return path;
}

// The name is appended to the shown directory, "/srv/" and "logs" giving "/srv/logs", and an empty
// name is ignored. A failure is written into the page as a message and not raised, so the listing
// still follows.
void create_requested_directory(thread_struct* ctx, const sstring& path) {
  sstring name = form_field_value(ctx, "cgionly_createdirname");
  if (name.empty()) return;
  sstring directory = (path == top_level ? sstring("/") : path) + name;
  if (make_directory(ctx, directory, false, ctx->config->image_directory_permissions)) return;
  set_literal_language_variable(ctx, "PARAM1", escape_html(directory.view()));
  add_expanded_text(ctx, "<center><font color=\"ff0000\">{ERROR_CREATE_DIRECTORY}</font></center><p>\n");
  CHECK_ERROR(ctx);
}

// Sent unexpanded, because the style and script are full of braces, which mark language keys in
// expanded text. directoryClicked puts the new path in the form and resets the selection to
// "none", so the next request shows another page; fileSelected fills in the selection, which ends
// the browsing. When the decoded bytes are not valid UTF-8, decodeURIComponent throws and unescape
// takes over.
const char* const page_head[] = {
    "<style type=\"text/css\">\n",
    "<!--\n",
    "a{text-decoration:none}\n",
    "//-->\n",
    "</style>\n",
    "<script type=\"text/javascript\">\n",
    "<!--\n",
    // The links carry their argument encoded (encode_script_argument).
    "function decodeArgument(text) {\n",
    "  text = text.replace(/_/g, '%');\n",
    "  try { return decodeURIComponent(text); } catch (e) { return unescape(text); }\n",
    "}\n",
    "function directoryClicked(file) {\n",
    "  document.browseForm.cgionly_browse_for_pathname.value = decodeArgument(file);\n",
    "  document.browseForm.cgionly_browse_fileselected.value = 'none';\n",
    "  document.browseForm.cgionly_scriptsubmit.value = true;\n",
    "  document.browseForm.submit();\n",
    "}\n",
    "function fileSelected(file) {\n",
    "  document.browseForm.cgionly_browse_fileselected.value = decodeArgument(file);\n",
    "  document.browseForm.cgionly_scriptsubmit.value = true;\n",
    "  document.browseForm.submit();\n",
    "}\n",
    "//-->\n",
    "</script>\n",
    "</head>\n",
    "<body bgcolor=\"#ffffff\">\n",
};

// The four tags stay empty while shown is false, so the rows test shown before using one and
// otherwise write text marks such as "[D]".
struct page_pictures {
  bool shown = false;
  sstring go, directory, drive, file;
};

// Each row starts with a link that picks the entry. For a directory, the icon and the label are
// further links that open it, while a file's icon and label are plain. That is how a directory can
// be either chosen or entered.
void write_entry_rows(thread_struct* ctx, const sstring& path, const page_pictures& pictures) {
  std::unique_ptr<std::vector<browse_entry>> entries;
  if (path == top_level) {
    entries = list_top_level_entries(ctx);
  } else {
    entries = std::make_unique<std::vector<browse_entry>>();
    list_directory_entries(ctx, path.c_str(), entries.get());
  }
  CHECK_ERROR(ctx);
  // The order allows equal entries, so it is turned into a strict one.
  std::stable_sort(entries->begin(), entries->end(),
                   [](const browse_entry& a, const browse_entry& b) { return !browse_entry_less(b, a); });
  add_expanded_text(ctx, "<table border=0 cellspacing=0 cellpadding=2>\n"
                         "<tr><td align=center valign=top><b>{BROWSE_NAME}</b></td><td></td>"
                         "<td align=right><b>{BROWSE_SIZE}</b></td></tr>\n");
  CHECK_ERROR(ctx);
  std::string rows;
  for (const browse_entry& entry : *entries) {
    sstring full = entry.pathname;
    if (entry.kind != 0 && !full.has_suffix_char('/')) full += "/";
    std::error_code error;
    std::filesystem::path file(full.str());
    bool directory = std::filesystem::is_directory(file, error);
    uintmax_t size = directory ? 0 : std::filesystem::file_size(file, error);
    // On failure file_size returns the largest value of its type, which would be shown as an
    // enormous size; 0 is shown instead.
    if (error) size = 0;

    rows += "<tr><td valign=bottom><a href=\"JavaScript:fileSelected('" + encode_script_argument(full).str() +
            "');\">" + (pictures.shown ? pictures.go.str() : std::string("&gt;&gt;")) + "</a>\n";
    std::string label = escape_html(entry.label.view());
    if (entry.kind != 0) {
      // The blank added here marks the path as a directory link; shown_directory takes it off
      // again in the next request.
      std::string open = "<a href=\"JavaScript:directoryClicked('" + encode_script_argument(full + " ").str() + "');\">";
      std::string icon = entry.kind == 2 ? (pictures.shown ? pictures.drive.str() : std::string("[H] "))
                                         : (pictures.shown ? pictures.directory.str() : std::string("[D] "));
      rows += open + icon + "</a>" + open + label + "</a>";
    } else {
      rows += (pictures.shown ? pictures.file.str() : std::string("[F] ")) + label;
    }
    rows += "</td><td></td><td valign=bottom align=right>";
    if (path == top_level || directory) {
      rows += "-";
    } else {
      rows += format_count_or_bytes(ctx, false, static_cast<double>(size), false, false, true, false).str();
    }
    rows += "</td></tr>\n";
  }
  add(ctx, rows);
  CHECK_ERROR(ctx);
}

void write_page_text(thread_struct* ctx, const sstring& command, const sstring& profile, sstring path,
                     const page_pictures& pictures, bool may_create) {
  add(ctx, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<title>{BROWSING_TITLE}</title>\n");
  CHECK_ERROR(ctx);
  std::string head;
  for (const char* line : page_head) head += line;
  add(ctx, head);
  CHECK_ERROR(ctx);
  write_admin_title_bar(ctx, "{BROWSING_TITLE}");
  CHECK_ERROR(ctx);
  add(ctx, "<form name=\"browseForm\" action=\"" + escape_html(program_link_name(ctx).view()) + "\" method=\"POST\">\n");
  CHECK_ERROR(ctx);
  form_start_hook(ctx);
  CHECK_ERROR(ctx);
  add(ctx, "<input type=\"hidden\" name=\"cgionly_browse_fileselected\" value=\"none\">\n" +
               hidden_field("cgionly_browse_for_command", command) +
               "<input type=\"hidden\" name=\"cgionly_scriptsubmit\" value=\"\">\n" + hidden_field("rfcf", profile) +
               "<center>\n");
  CHECK_ERROR(ctx);
  set_language_variable(ctx, "IMAGES_AVAILABLE", pictures.shown ? "true" : "false");
  add_expanded_text(ctx, "{BROWSE_INSTRUCTIONS}\n");
  CHECK_ERROR(ctx);
  add(ctx, "</center>\n<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"5\"><tr><td>\n");
  CHECK_ERROR(ctx);

  // Settled before anything uses it: the new directory is created in this path, the hidden field
  // carries it to the next request, and the listing reads it. Creation comes before the listing,
  // so a new directory already appears in it.
  path = shown_directory(ctx, path);
  CHECK_ERROR(ctx);
  if (may_create && pressed(ctx, "cgionly_createdir")) {
    create_requested_directory(ctx, path);
    CHECK_ERROR(ctx);
  }

  // The path is outside text: escaped for the page, and never expanded.
  set_literal_language_variable(ctx, "BROWSE_FOR_PATHNAME", escape_html(path.view()));
  add(ctx, hidden_field("cgionly_browse_for_pathname", path) +
               "<center>\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"10\">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<tr><td colspan=\"2\" bgcolor=\"#e0e0e0\"><font size=\"+1\"><b>{BROWSE_CONTENTS_OF_LABEL}"
                         "</b></font></td></tr>\n<tr><td>\n");
  CHECK_ERROR(ctx);
  write_entry_rows(ctx, path, pictures);
  CHECK_ERROR(ctx);

  add(ctx, "</table></td>\n<td valign=\"top\">\n");
  CHECK_ERROR(ctx);
  std::string controls =
      "<center><input type=\"submit\" value=\"{BROWSE_UP_TO_TOP_LEVEL_BUTTON}\" name=\"cgionly_uptotop\"></center><p>\n"
      "<center><input type=\"submit\" value=\"{BROWSE_UP_A_LEVEL_BUTTON}\" name=\"cgionly_upone\"></center><p>\n"
      "<p align=\"center\">\n<input type=\"text\" name=\"cgionly_gotodirname\"><br>\n"
      "<input type=\"submit\" name=\"cgionly_goto\" value=\"{BROWSE_GOTO_BUTTON}\"><br>\n</p>\n";
  if (may_create) {
    controls += "<hr><p>\n<p align=\"center\">\n<input type=\"text\" name=\"cgionly_createdirname\"><br>\n"
                "<input type=\"submit\" name=\"cgionly_createdir\" value=\"{BROWSE_CREATE_BUTTON}\"><br>\n</p>\n";
  }
  add_expanded_text(ctx, controls.c_str());
  CHECK_ERROR(ctx);
  add(ctx, "</td>\n</tr></table>\n<p>\n</center>\n</td></tr></table>\n</form>\n</body>\n</html>\n");
  CHECK_ERROR(ctx);
}

}  // namespace

void register_file_browser_hooks(const file_browser_hooks& registered) { hooks() = registered; }

// Letters, digits, "/", "." and "-" stay; any other byte becomes an underscore and two hex digits.
// The underscore itself is encoded too, so decoding is unambiguous: "a b_c" becomes "a_20b_5fc".
// The result holds no quote and can stand between the single quotes of a script link.
// decodeArgument in the page head reverses it, so the two have to change together.
sstring encode_script_argument(const sstring& text) {
  static const char digits[] = "0123456789abcdef";
  std::string encoded;
  for (char c : text.view()) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '/' || c == '.' || c == '-') {
      encoded += c;
    } else {
      encoded += '_';
      encoded += digits[byte >> 4];
      encoded += digits[byte & 15];
    }
  }
  return sstring(std::move(encoded));
}

// Returns without an error only when an entry has been picked. After sending a page it raises
// no_error_exit_text, so callers that check for errors stop there and add nothing to the finished
// response.
void write_pathname_browser_page(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  sstring picked = form_field_value(ctx, "cgionly_browse_fileselected");
  sstring command = form_field_value(ctx, "cgionly_browse_for_command");
  // The first request comes from another page and may lack the field; later ones carry it in the
  // browser's own form.
  if (command.empty()) command = run->path_browser_target;

  // Every command needs the administrator; only the installer's "ssd"
  // before the first password is exempt, and then lists only.
  bool installer = installer_may_browse(ctx, command);
  CHECK_ERROR(ctx);
  if (!installer) {
    // With no hook registered nobody can be authenticated, so the request fails here and does not
    // go on unchecked.
    if (!hooks().require_authentication) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    hooks().require_authentication(ctx);
    CHECK_ERROR(ctx);
  }

  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  page_pictures pictures;
  // The "ssd" page does without pictures, whoever asks for it, and its rows use the text marks.
  if (!(command == "ssd")) {
    pictures.shown = images_are_enabled(ctx);
    CHECK_ERROR(ctx);
  }
  if (pictures.shown) {
    pictures.go = build_image_tag(ctx, "go.gif", 14, 12, false);
    CHECK_ERROR(ctx);
    pictures.directory = build_image_tag(ctx, "dir.gif", 14, 12, false);
    CHECK_ERROR(ctx);
    pictures.drive = build_image_tag(ctx, "drive.gif", 14, 12, false);
    CHECK_ERROR(ctx);
    pictures.file = build_image_tag(ctx, "file.gif", 14, 12, false);
    CHECK_ERROR(ctx);
    set_language_variable(ctx, "GO_ICON", pictures.go);
  }

  browse_target target;
  resolve_browse_command(ctx, command, target);
  CHECK_ERROR(ctx);
  sstring path = form_field_value(ctx, "cgionly_browse_for_pathname");
  if (path.empty()) {
    std::string_view start = target.start_path.view();
    // Only the first line of the start value is used: "/a\r\n/b" gives "/a". With no line end both
    // searches return npos, and the whole text is taken.
    path = sstring(start.substr(0, std::min(start.find('\n'), start.find('\r'))));
  }
  // The command is known to be a short name or "lsu" and digits.
  set_language_variable(ctx, "BROWSE_FOR_COMMAND", target.log_source ? sstring("lsu") : command);
  set_language_variable(ctx, "BROWSE_FOR_LABEL", target.label);
  CHECK_ERROR(ctx);

  // "none" is what the form sends when no entry was picked. For a real pick the function leaves
  // before anything is saved or written, with the language variables for the command and label
  // already set.
  if (!picked.empty() && !(picked == "none")) return;

  if (!installer) {
    // The profile being edited is saved.
    require_posted_form(ctx);
    CHECK_ERROR(ctx);
  }
  // Saved before the page is built, since the form's "rfcf" field has to name the place where the
  // next request finds these options.
  sstring profile = save_edited_profile(ctx, installer);
  CHECK_ERROR(ctx);

  // Collected whole, so that a failure half-way sends none of it.
  std::unique_ptr<page_buffer> outer = std::move(run->page);
  run->page = std::make_unique<page_buffer>(ctx, 100);
  // Creating the buffer may itself report an error. It is tested here without returning, because
  // an early return would skip putting the outer page back.
  if (!has_error(ctx)) write_page_text(ctx, command, profile, path, pictures, !installer);
  std::unique_ptr<page_buffer> page = std::move(run->page);
  // Put back before the error check, so that an error message goes to the outer page and not into
  // the half-built one.
  run->page = std::move(outer);
  CHECK_ERROR(ctx);
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, page->c_str());
  CHECK_ERROR(ctx);
  page_end_hook(0);
  finish_response(ctx, false);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, no_error_exit_text);
}

// Appends to the given entries and does not clear them. A directory that cannot be opened adds
// nothing and raises no error, so the page shows an empty table. Entries are marked 1 for a
// directory and 0 for anything else.
void list_directory_entries(thread_struct* ctx, const char* directory, std::vector<browse_entry>* entries) {
  sstring folder = normalize_local_pathname(directory);
  if (!folder.has_suffix_char('/')) folder += "/";
  std::unique_ptr<directory_listing> listing = directory_listing::open(folder);
  if (!listing) return;
  while (const char* name = listing->next(ctx, false)) {
    browse_entry entry;
    entry.label = name;
    entry.pathname = folder + name;
    entry.kind = is_directory(entry.pathname) ? 1 : 0;
    entries->push_back(std::move(entry));
  }
}

// The top level holds the entries of "/". It differs from browsing "/" itself in that the page
// shows "-" for every size.
std::unique_ptr<std::vector<browse_entry>> list_top_level_entries(thread_struct* ctx) {
  auto entries = std::make_unique<std::vector<browse_entry>>();
  list_directory_entries(ctx, "/", entries.get());
  return entries;
}

// Higher kinds come first, so directories (1) stand before files (0). Equal entries compare as
// true in both directions, which a sort does not accept; write_entry_rows therefore swaps the
// arguments and negates the result.
bool browse_entry_less(const browse_entry& a, const browse_entry& b) {
  if (a.kind != b.kind) return a.kind > b.kind;
  if (a.kind == 2) {
    // Takes the character before ":)", so "Data (C:)" gives "C". A label without that pattern
    // gives a null character and sorts first.
    auto letter = [](const sstring& label) {
      size_t end = label.view().find(":)");
      return end == std::string_view::npos || end == 0 ? '\0' : label.view()[end - 1];
    };
    return !(letter(a.label) > letter(b.label));
  }
  std::string_view x = a.label.view();
  std::string_view y = b.label.view();
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    int p = std::toupper(static_cast<unsigned char>(x[i]));
    int q = std::toupper(static_cast<unsigned char>(y[i]));
    if (p != q) return p < q;
  }
  // All shared characters match without regard to case, so the shorter name comes first: "Log"
  // before "logs". Names that differ only in case count as equal and keep the order in which they
  // were listed.
  return x.size() <= y.size();
}
