/*
 * Exports a profile's report as static HTML pages, one folder per date/time filter. The export
 * starts with one queued page; while a page is written, its links ask static_link_target, which
 * queues pages not yet known, and the loop runs until the queue is empty. The run state points to
 * the shared export state during this time. Names are hashes of filters and view, so a link can be
 * written before its page exists and a later run finds the same files. Cleaning has to come first,
 * because generation keeps the pages it finds.
 */
#include "report/static_html_export.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/md5.h"
#include "core/page_buffer.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/field_limit.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "database/tally.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// Page names are cut to this length, and cleaning recognises folders, pages and charts by it. The
// date/time keys that name the folders must have the same length, or cleaning passes them over.
constexpr size_t page_name_length = 20;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A name the export made: a date/time key, or the start of a page or
// picture name.
bool starts_with_generated_name(std::string_view name) {
  // Longer names pass if their first 20 characters fit, which admits the ending and the chart
  // suffixes: 0123456789abcdef0123.html passes, while index.html is too short.
  if (name.size() < page_name_length) return false;
  for (size_t i = 0; i < page_name_length; ++i) {
    if (!is_lower_hex(name[i])) return false;
  }
  return true;
}

// The page's first table, its pictures and its links all come from the
// page descriptor; two records are one page when the descriptors are equal
// and the view is the same.
bool is_done_or_pending(const static_export_state& state, page_descriptor* descriptor, int32_t view_index) {
  // The done list counts too: it already holds the page being written, so a page that links to
  // itself is found here.
  for (const auto* list : {&state.pending_pages, &state.done_pages}) {
    for (const auto& page : *list) {
      if (page->view_index == view_index && page->descriptor->equals(*descriptor)) return true;
    }
  }
  return false;
}

// Makes an independent page with a descriptor of its own, since each list owns its entries.
// Returns null when copying the descriptor fails.
std::unique_ptr<static_page> copy_page(thread_struct* ctx, const static_page& page) {
  auto copy = std::make_unique<static_page>();
  copy->descriptor = std::make_unique<page_descriptor>(*page.descriptor);
  CHECK_ERROR_RETURN(ctx, nullptr);
  copy->view_index = page.view_index;
  copy->depth = page.depth;
  return copy;
}

// "hits=...; page views=...; bytes=...; visitors=..." of a descriptor: what
// a folder's pages were written from.
sstring totals_text(thread_struct* ctx, page_descriptor* descriptor) {
  // The text is stored and later compared as a whole, so the same totals must give the same
  // characters. For 12 hits, 5 page views, 2048 bytes and 3 visitors it is "hits=12; page views=5;
  // bytes=2048.00; visitors=3". A change of format makes the next run discard the folders it
  // finds.
  hit_totals totals = tally_page_hits(ctx, descriptor);
  CHECK_ERROR_RETURN(ctx, sstring());
  char bytes[64];
  std::snprintf(bytes, sizeof bytes, "%.2f", totals.bytes);
  return sstring("hits=" + std::to_string(totals.hits) + "; page views=" + std::to_string(totals.page_views) +
                 "; bytes=" + bytes + "; visitors=" + std::to_string(totals.visitors));
}

// Returns before expanding when the message would not be shown. The key may use the PARAM
// variables, which the caller sets beforehand.
void print_statistics_message(thread_struct* ctx, const char* key) {
  if (!(ctx->config->verbose & console_statistics)) return;
  const char* text = expand_and_decode_text(ctx, key);
  CHECK_ERROR(ctx);
  console_print(ctx, console_statistics, text);
}

// Sets PARAM1, PARAM2 and so on, in the order of the list. The values are literal because paths
// and filter texts may contain braces that must not be expanded.
void set_literal_parameters(thread_struct* ctx, std::initializer_list<sstring> values) {
  int index = 1;
  for (const sstring& value : values) {
    set_literal_language_variable(ctx, sstring("PARAM" + std::to_string(index++)), value);
  }
}

// A web request chooses neither the folder nor whether files are written:
// only the administrator may, and never outside the folder named.
void check_output_directory_request(thread_struct* ctx, const sstring& path) {
  globals_struct* run = ctx->run_state;
  // A run from the command line may write where it likes; the checks apply to requests through CGI
  // or the built-in web server.
  if (!run->cgi_mode && !run->web_server_mode) return;
  if (!ctx->is_administrator || has_parent_step(path.view())) {
    set_literal_parameters(ctx, {path});
    RAISE_ERROR(ctx, "{ERROR_GENERATE_HTML_DIRECTORY_REFUSED}");
  }
}

// The output folder as an absolute path without "." or ".." parts, with its
// final "/".
sstring canonical_directory(const sstring& path) {
  std::filesystem::path given(normalize_local_pathname(path).str());
  std::error_code error;
  // The error_code form reports failure without throwing. The path is then used as it was given.
  std::filesystem::path absolute = std::filesystem::absolute(given, error);
  if (error) absolute = given;
  // Normalising works on the text alone: the folder need not exist yet and symbolic links are not
  // followed. "/srv/a/../b" becomes "/srv/b/".
  return with_final_slash(sstring(absolute.lexically_normal().string()));
}

// Step B: keeps each date/time folder whose totals still match the
// database under the same options; removes what the export made of the
// others.
void clean_static_output(thread_struct* ctx, const sstring& out) {
  print_statistics_message(ctx, "{MSG_GENERATE_HTML_CLEANING}\n");
  CHECK_ERROR(ctx);
  // The options as text stand for everything besides the data that shapes the pages. If they
  // differ from the stored text, every generated folder is out of date.
  sstring options = write_config_text(ctx, false, false, false, false, false);
  CHECK_ERROR(ctx);

  // Without a stored file the options count as changed, so generated folders of unknown origin are
  // removed.
  bool changed = true;
  if (file_exists(out + "config")) {
    sstring stored;
    read_file_text(ctx, out + "config", stored);
    CHECK_ERROR(ctx);
    changed = !(stored == options);
  }
  if (changed) {
    print_statistics_message(ctx, "{MSG_GENERATE_HTML_CONFIG_CHANGED}\n");
    CHECK_ERROR(ctx);
  }

  std::vector<std::string> names;
  list_directory(out.str(), names);
  std::vector<sstring> files;
  std::vector<sstring> folders;
  for (const std::string& name : names) {
    // Only names of exactly 20 lower-case hex digits are considered, so the pictures folder, the
    // index page, the options file and a user's own files in the output folder are left alone.
    if (name.size() != page_name_length || !starts_with_generated_name(name)) continue;
    sstring entry = out + sstring(name);
    if (!changed && file_exists(entry + "/filters")) {
      sstring filters_text;
      read_file_text(ctx, entry + "/filters", filters_text);
      CHECK_ERROR(ctx);
      // A missing file leaves this text empty, which equals no totals text, so the folder is
      // removed.
      sstring stored_totals;
      if (file_exists(entry + "/hits")) {
        read_file_text(ctx, entry + "/hits", stored_totals);
        CHECK_ERROR(ctx);
      }
      page_descriptor descriptor(ctx);
      CHECK_ERROR(ctx);
      // The stored filters are turned back into a descriptor and tallied against the present
      // database, which shows whether the folder's data has changed since it was written.
      parse_page_descriptor(ctx, descriptor, filters_text);
      CHECK_ERROR(ctx);
      sstring totals = totals_text(ctx, &descriptor);
      CHECK_ERROR(ctx);
      bool same = totals == stored_totals;
      set_literal_parameters(ctx, {entry + "/", totals, stored_totals});
      print_statistics_message(ctx, same ? "{MSG_GENERATE_HTML_SKIPPING_DIR}\n"
                                         : "{MSG_GENERATE_HTML_DELETE_DIRECTORY}\n");
      CHECK_ERROR(ctx);
      // A kept folder skips the lists below, so its pages stay and generation will find them.
      if (same) continue;
    }
    (is_directory(entry) ? folders : files).push_back(entry);
  }

  for (const sstring& folder : folders) {
    std::vector<std::string> inside;
    list_directory(folder.str(), inside);
    for (const std::string& name : inside) {
      // Charts begin with the name of their page, so the same test of the first 20 characters
      // finds both.
      bool generated = starts_with_generated_name(name) && (name.ends_with(".html") || name.ends_with(".gif"));
      if (name == "hits" || name == "filters" || generated) files.push_back(folder + "/" + sstring(name));
    }
  }
  // What cannot be removed (a file of the user's in a folder) stays quietly.
  for (const sstring& file : files) delete_file(ctx, file, false);
  // Files go before folders, since a folder has to be empty to be removed.
  for (const sstring& folder : folders) delete_directory(ctx, folder, false);

  // Unchanged, the file keeps its time, as the kept folders do.
  if (!changed) return;
  // Written after the removals: if an error ends the cleaning earlier, the old text remains and
  // the next run sees the change again.
  write_file_text(ctx, options, out + "config");
  CHECK_ERROR(ctx);
}

// The run's picture and statistics locations, which a page of the export
// points elsewhere; restored when the export ends, however it ends.
struct saved_page_locations {
  // The constructor copies the present values and the destructor puts them back, so each way out
  // of the enclosing block restores them, error returns included. The thread structure must
  // outlive this object.
  explicit saved_page_locations(thread_struct* ctx)
      : ctx(ctx),
        online(ctx->run_state->online),
        builtin_images_directory(ctx->run_state->builtin_images_directory),
        image_url_prefix(ctx->run_state->image_url_prefix),
        image_directory(ctx->run_state->image_directory),
        image_url(ctx->run_state->image_url),
        request_image_directory(ctx->run_state->request_image_directory),
        request_image_url(ctx->run_state->request_image_url),
        statistics_server_path(ctx->config->statistics_server_path),
        statistics_server_url_path(ctx->config->statistics_server_url_path) {}
  ~saved_page_locations() {
    globals_struct* run = ctx->run_state;
    run->online = online;
    run->builtin_images_directory = builtin_images_directory;
    run->image_url_prefix = image_url_prefix;
    run->image_directory = image_directory;
    run->image_url = image_url;
    run->request_image_directory = request_image_directory;
    run->request_image_url = request_image_url;
    // Cleared, not restored, because the picture directories have just changed and must be
    // prepared again for the next use.
    run->image_directories_prepared = false;
    ctx->config->statistics_server_path = statistics_server_path;
    ctx->config->statistics_server_url_path = statistics_server_url_path;
    // The export state is a local variable of the caller, so the pointer must not outlive it. Null
    // also tells static_link_target that no export is running.
    run->static_export = nullptr;
  }
  thread_struct* ctx;
  bool online;
  sstring builtin_images_directory, image_url_prefix, image_directory, image_url;
  sstring request_image_directory, request_image_url;
  sstring statistics_server_path, statistics_server_url_path;
};

// Step E2: "(" the restricting limits ") (view: " name ")", on the console
// under the verbose letter s and as the progress label.
void report_page_progress(thread_struct* ctx, page_descriptor* descriptor, const sstring& view_name) {
  sstring summaries;
  for (int32_t field = 0; field < descriptor->limit_count; ++field) {
    field_limit* limit = descriptor->limit(field);
    bool restricting = limit->is_restricting(false);
    CHECK_ERROR(ctx);
    if (!restricting) continue;
    sstring summary = limit->summarize();
    CHECK_ERROR(ctx);
    // A leading space in a summary would follow the parenthesis or line break directly.
    if (summary.has_prefix_char(' ')) summary = summary.substr_from(1);
    if (!summaries.empty()) summaries += ",\n";
    summaries += summary;
  }
  if (summaries.empty()) {
    summaries = expand_and_decode_text(ctx, "{LIMITS_ALL_LOG_DATA}");
    CHECK_ERROR(ctx);
  }
  sstring label = "(" + summaries + ")  (view: " + view_name + ")";
  if (!ctx->run_state->cgi_mode) {
    // The label contains item names from the log, so it goes in as a literal parameter.
    set_literal_parameters(ctx, {label});
    print_statistics_message(ctx, "{MSG_GENERATING_PAGE}");
    CHECK_ERROR(ctx);
  }
  // Names from the log may contain angle brackets, which are escaped because the progress label
  // can be shown in a page.
  set_progress_label(ctx, sstring(escape_angle_brackets(ctx, label.c_str())));
  update_progress(ctx, -1);
  CHECK_ERROR(ctx);
}

// Step E: one page into its date/time folder, unless it is there already.
void generate_static_page(thread_struct* ctx, static_export_state& state, const static_page& page) {
  // Writes one page in this order: folder and its records, the open file, the locations and
  // options for this page, the view's output into the run's page buffer, and finally the buffer
  // into the file. The run state and configuration stay changed afterwards; generate_html_files
  // restores them after the last page.
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  const report_page_hooks& hooks = page_hooks();
  if (!hooks.output_view || !hooks.build_pie_chart_colors) {
    RAISE_INTERNAL_ERROR(ctx);  // registered at start-up
    return;
  }
  reset_temp_strings(ctx);
  hooks.build_pie_chart_colors(ctx);
  CHECK_ERROR(ctx);
  build_filter_page_descriptors(ctx);
  CHECK_ERROR(ctx);

  std::vector<view*>& views = profile_views(ctx);
  sstring view_name;
  // An index outside the list leaves the name empty, which affects the progress label alone.
  if (page.view_index >= 0 && size_t(page.view_index) < views.size()) view_name = views[size_t(page.view_index)]->name;
  report_page_progress(ctx, page.descriptor.get(), view_name);
  CHECK_ERROR(ctx);

  // Pages with the same date/time filter get the same key and share a folder.
  sstring key = page.descriptor->date_time_key();
  CHECK_ERROR(ctx);
  sstring folder = state.output_directory + key;
  make_directory(ctx, folder, true, config->server_directory_permissions);
  CHECK_ERROR(ctx);
  folder += "/";
  state.page_name = static_page_name(ctx, page.descriptor.get(), page.view_index);
  CHECK_ERROR(ctx);

  // The first page of a folder writes both records from one descriptor, so that cleaning can parse
  // the filters and tally the same data again. If a run stops between the two writes, the missing
  // totals make the next cleaning remove the folder.
  if (!file_exists(folder + "filters")) {
    sstring filters_text = page.descriptor->to_text();
    CHECK_ERROR(ctx);
    write_file_text(ctx, filters_text, folder + "filters");
    CHECK_ERROR(ctx);
    sstring totals = totals_text(ctx, page.descriptor.get());
    CHECK_ERROR(ctx);
    write_file_text(ctx, totals, folder + "hits");
    CHECK_ERROR(ctx);
  }

  sstring page_path = folder + state.page_name + ".html";
  // The name stands for the filters and the view, and cleaning has already removed outdated
  // folders, so an existing file is the page wanted.
  if (file_exists(page_path)) {
    set_literal_parameters(ctx, {page_path});
    print_statistics_message(ctx, "{MSG_GENERATE_HTML_SKIPPING_FILE}\n");
    return;
  }
  // The e flag, a glibc extension, keeps the open file from passing to programs the process
  // starts.
  std::FILE* file = std::fopen(page_path.c_str(), "we");
  if (!file) {
    set_literal_parameters(ctx, {page_path});
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}");
    return;
  }
  // A page left empty by a failure would be taken as written by the next
  // run, which keeps existing pages.
  bool complete = false;
  // The guard holds references, so it sees later changes: a null file means already closed, and
  // complete set to true keeps the file. Any earlier return closes the file and deletes it.
  struct page_file_guard {
    std::FILE*& file;
    const sstring& path;
    bool& complete;
    ~page_file_guard() {
      if (file) std::fclose(file);
      if (!complete) std::remove(path.c_str());
    }
  } guard{file, page_path, complete};

  run->online = false;
  // The loop that called this function owns the page and keeps it until the function returns, so
  // the pointer holds while links are made.
  state.current_page = &page;
  state.page_depth = page.depth;
  config->statistics_server_path = folder;
  config->statistics_server_url_path = sstring();
  sstring pictures = state.output_directory + "picts/";
  run->builtin_images_directory = pictures;
  run->image_directory = pictures;
  // Pages lie one folder below the output directory, so the shared pictures are one step up. The
  // directory above is the same place as seen by the file system.
  run->image_url_prefix = "../picts/";
  run->image_url = "../picts/";
  // The charts' names follow this prefix: beginning with the page's name
  // they do not collide with the charts of other pages of the folder.
  run->request_image_directory = folder + state.page_name;
  // The page and its charts share a folder, so the address needs no path.
  run->request_image_url = state.page_name;
  make_directory(ctx, pictures, true, config->server_directory_permissions);
  CHECK_ERROR(ctx);

  set_up_database_options(ctx);
  CHECK_ERROR(ctx);
  // The index, not the name: two views may share a name.
  sstring view_number(std::to_string(page.view_index));
  // The value is set as an option and in the struct. The options are copied over the struct after
  // the view is written, so the two must agree.
  set_option_string(ctx, "active_statistics_view", 0, view_number);
  CHECK_ERROR(ctx);
  config->active_statistics_view = view_number;
  if (config->filters_page_descriptor) {
    // The page's filters replace those of the configuration, first as a descriptor, then as an
    // option, then as text. This overwrites the descriptor the export started from, which is why
    // generate_html_files queues a copy.
    config->filters_page_descriptor->assign(*page.descriptor);
    apply_filters_option(ctx);
    CHECK_ERROR(ctx);
    config->filters = config->filters_page_descriptor->to_text();
    CHECK_ERROR(ctx);
  }

  hooks.output_view(ctx, page.descriptor.get());
  CHECK_ERROR(ctx);
  // Copying the options would overwrite this setting, so it is carried across the call.
  bool advanced_progress = config->show_advanced_progress_info;
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  config->show_advanced_progress_info = advanced_progress;

  // Taking the buffer leaves the run without one, so the next page does not continue this text.
  std::unique_ptr<page_buffer> text = std::move(run->page);
  size_t length = text ? text->length() : 0;
  bool written = length == 0 || std::fwrite(text->c_str(), 1, length, file) == length;
  // Buffered text may reach the disk only on closing, so a full disk can show up here first. The
  // pointer is cleared even after a failed close, since a stream must not be closed twice.
  if (std::fclose(file) != 0) written = false;
  file = nullptr;
  if (!written) {
    set_literal_parameters(ctx, {page_path});
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}");
    return;
  }
  complete = true;
}

// Step C: newest first; each taken page is remembered as done before it is
// written, so that its own links do not queue it again.
void generate_pending_static_pages(thread_struct* ctx, static_export_state& state) {
  while (!state.pending_pages.empty()) {
    // Taking from the back follows the newest links first: if a page queues B and then C, C and
    // the pages it leads to are written before B.
    std::unique_ptr<static_page> page = std::move(state.pending_pages.back());
    state.pending_pages.pop_back();
    // The done list gets a copy because the page itself is still needed for writing.
    std::unique_ptr<static_page> done = copy_page(ctx, *page);
    CHECK_ERROR(ctx);
    state.done_pages.push_back(std::move(done));
    generate_static_page(ctx, state, *page);
    CHECK_ERROR(ctx);
  }
}

// Step D: the entry page, which sends the browser to the first page.
void write_static_index_page(thread_struct* ctx, const sstring& out, int32_t first_view) {
  config_struct* config = ctx->config;
  build_filter_page_descriptors(ctx);
  CHECK_ERROR(ctx);
  // The entry page leads to the configured root filters, or to a descriptor without filters when
  // none are configured. The local pointer fresh owns the substitute until the function ends.
  page_descriptor* root = config->apparent_statistics_root_page_descriptor;
  std::unique_ptr<page_descriptor> fresh;
  if (!root) {
    fresh = std::make_unique<page_descriptor>(ctx);
    CHECK_ERROR(ctx);
    root = fresh.get();
  }
  // The index lies in the output directory itself, so this path needs no step up, unlike the links
  // between pages.
  sstring target = static_page_file(ctx, root, first_view);
  CHECK_ERROR(ctx);

  // The title shows the profile's name inside markup, hence the escaping. The parameter must be
  // set before the title is expanded.
  set_literal_parameters(ctx, {sstring(escape_html(config->config_name.view()))});
  std::string page =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n";
  page += expand_and_decode_text(ctx, "<title>{STATISTICS_REPORT_TITLE}</title>\n");
  CHECK_ERROR(ctx);
  page += "<meta http-equiv=\"Refresh\" content=\"0; URL=" + target.str() + "\">\n";
  page += "</head>\n<body bgcolor=\"#ffffff\">\n<font size=\"+1\"><center><br><br>\n";
  page += expand_and_decode_text(ctx, "{OFFLINE_REPORT_LABEL}<p>");
  CHECK_ERROR(ctx);
  page += "\n<a href=\"" + target.str();
  // The text begins with the quote that ends the link's address opened just before.
  page += expand_and_decode_text(ctx, "\">{OFFLINE_VIEW_STATISTICS}</a>.</center></font><p>\n");
  CHECK_ERROR(ctx);
  page += "</body>\n</html>\n";

  sstring path = out + "index.html";
  if (file_exists(path)) {
    sstring existing;
    read_file_text(ctx, path, existing);
    CHECK_ERROR(ctx);
    // An identical index is left alone and keeps its file time.
    if (existing.view() == page) return;
  }
  std::FILE* file = std::fopen(path.c_str(), "we");
  // A file that could not be opened also counts as not written, so the three failures of opening,
  // writing and closing share one message.
  bool written = file && std::fwrite(page.data(), 1, page.size(), file) == page.size();
  if (file && std::fclose(file) != 0) written = false;
  if (!written) {
    set_literal_parameters(ctx, {path});
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}");
  }
}

// Steps A1 to A3: the folder the files go to, created.
sstring prepare_output_directory(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // The path is checked before anything is created and before it is normalised, since normalising
  // takes out the parent steps that the check looks for.
  check_output_directory_request(ctx, config->generate_html_to_directory);
  CHECK_ERROR_RETURN(ctx, sstring());
  if (config->generate_html_to_directory.empty()) {
    sstring offline = info_directory_file("Offline/");
    make_directory(ctx, offline, true, config->log_analysis_info_directory_permissions);
    CHECK_ERROR_RETURN(ctx, sstring());
    // Without a configured folder the export goes to one named after the profile. The choice is
    // stored as an option and in the struct, so later readers of either see the folder used.
    sstring path = offline + config->config_name + "/";
    set_option_string(ctx, "generate_html_to_directory", 0, path);
    CHECK_ERROR_RETURN(ctx, sstring());
    config->generate_html_to_directory = path;
  }
  sstring out = canonical_directory(config->generate_html_to_directory);
  make_directory(ctx, out, true, config->log_analysis_info_directory_permissions);
  CHECK_ERROR_RETURN(ctx, sstring());
  return out;
}

}  // namespace

// Hashes the filters' text, a slash and the view's index, and keeps the first 20 of the 32 hex
// digits. The same filters and view give the same name in every run, which is what lets a run
// recognise existing pages. A change here orphans the pages of earlier exports.
sstring static_page_name(thread_struct* ctx, page_descriptor* descriptor, int32_t view_index) {
  sstring text = descriptor->to_text();
  CHECK_ERROR_RETURN(ctx, sstring());
  return md5_hex_sstring(text + "/" + std::to_string(view_index)).substr(0, int32_t(page_name_length));
}

// The path is relative to the output directory: date/time key, slash, page name and ending. It has
// to match the folder and file that generate_static_page builds from the same two functions.
sstring static_page_file(thread_struct* ctx, page_descriptor* descriptor, int32_t view_index) {
  sstring key = descriptor->date_time_key();
  CHECK_ERROR_RETURN(ctx, sstring());
  sstring name = static_page_name(ctx, descriptor, view_index);
  CHECK_ERROR_RETURN(ctx, sstring());
  return key + "/" + name + ".html";
}

// Decides whether a link in a static page leads anywhere, and queues its page if it is new.
// Returns the address with its double quotes, or an empty string when no export is running or no
// link should be made.
sstring static_link_target(thread_struct* ctx, page_descriptor* to, int32_t view_index) {
  globals_struct* run = ctx->run_state;
  static_export_state* state = run->static_export;
  if (!state) return sstring();
  bool known = is_done_or_pending(*state, to, view_index);
  // A table's items lead to new pages only up to the subview's depth; links
  // to the page itself (in another view) and to known pages always stand.
  subview* part = run->current_subview;
  // Outside a subview, the depth limit of the view's first subview applies.
  if (!part && run->current_view && !run->current_view->subviews.empty()) {
    part = run->current_view->subviews.front().get();
  }
  // With maxDepthOffline 2, pages of depth 0 and 1 may lead to new pages, of depth 1 and 2; a page
  // of depth 2 adds none, which keeps the export finite.
  bool deep_enough = part && state->page_depth < part->maxDepthOffline;
  bool same_page = state->current_page && state->current_page->descriptor->equals(*to);
  if (!deep_enough && !same_page && !known) return sstring();
  if (!known) {
    auto page = std::make_unique<static_page>();
    // The queued page outlives the caller's descriptor, so it gets its own copy.
    page->descriptor = std::make_unique<page_descriptor>(*to);
    CHECK_ERROR_RETURN(ctx, sstring());
    page->view_index = view_index;
    page->depth = state->page_depth + 1;
    state->pending_pages.push_back(std::move(page));
  }
  sstring file = static_page_file(ctx, to, view_index);
  CHECK_ERROR_RETURN(ctx, sstring());
  // The step up leads from the folder of the page being written to the output directory, under
  // which the target's path starts.
  return "\"../" + file + "\"";
}

// Runs the whole export: prepares the folder, cleans it, writes pages until none is pending,
// restores the configuration and writes the index.
void generate_html_files(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  sstring out = prepare_output_directory(ctx);
  CHECK_ERROR(ctx);
  // Kept in the run state, where the caller can read the folder after the export.
  run->html_output_directory = out;
  start_progress_phase(ctx, sstring(), 0);
  clean_static_output(ctx, out);
  CHECK_ERROR(ctx);

  static_export_state state;
  state.output_directory = out;
  int32_t first_view = -1;
  // Each page sets these to its own; the rest of the run sees the profile's.
  sstring saved_filters = config->filters;
  sstring saved_view = config->active_statistics_view;
  {
    // The inner block ends the changed locations before the index is written, and also when an
    // error returns from inside it. The export state is declared outside, so it still exists when
    // the pointer to it is cleared.
    saved_page_locations restore(ctx);
    run->online = false;
    run->static_export = &state;
    std::vector<view*>& views = profile_views(ctx);
    for (size_t index = 0; index < views.size(); ++index) {
      // The export starts with the first view that shows something. If there is none, the index
      // stays -1 and no page is queued.
      if (!views[index]->has_subview_shown()) continue;
      first_view = int32_t(index);
      break;
    }
    if (first_view >= 0 && config->filters_page_descriptor) {
      auto page = std::make_unique<static_page>();
      page->descriptor = std::make_unique<page_descriptor>(*config->filters_page_descriptor);
      CHECK_ERROR(ctx);
      page->view_index = first_view;
      state.pending_pages.push_back(std::move(page));
    }
    generate_pending_static_pages(ctx, state);
    CHECK_ERROR(ctx);
  }
  set_option_string(ctx, "filters", 0, saved_filters);
  CHECK_ERROR(ctx);
  // Option and struct are both set back, as each page had changed both.
  config->filters = saved_filters;
  set_option_string(ctx, "active_statistics_view", 0, saved_view);
  CHECK_ERROR(ctx);
  config->active_statistics_view = saved_view;
  finish_progress(ctx);
  if (run->cgi_mode) {
    // The pages' buffers were moved out into files, so a CGI request needs a new one for its own
    // answer.
    run->page = std::make_unique<page_buffer>(ctx, 100);
    CHECK_ERROR(ctx);
  }
  write_static_index_page(ctx, out, first_view);
  CHECK_ERROR(ctx);
}
