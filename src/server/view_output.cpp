#include "server/view_output.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/page_buffer.h"
#include "core/file_utilities.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/database.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "logformat/date_normalize.h"
#include "net/cgi_output.h"
#include "report/generate_html_header.h"
#include "report/generate_html_page.h"
#include "report/report_data_available.h"
#include "server/handler_process.h"
#include "server/post_config_setup.h"
#include "server/request_text.h"
#include "server/send_view_by_email.h"

namespace {

bool is_mode(thread_struct* ctx, const char* mode) { return ctx->config->configuration_mode == mode; }

// A page can never show data outside the apparent statistics root: each
// field's limit that the root's does not include becomes the root's.
void clamp_to_statistics_root(thread_struct* ctx, page_descriptor& descriptor) {
  page_descriptor* root = ctx->config->apparent_statistics_root_page_descriptor;
  if (!root) return;
  int32_t count = std::min(root->limit_count, descriptor.limit_count);
  for (int32_t field = 0; field < count; ++field) {
    bool inside = root->limit(field)->includes(*descriptor.limit(field));
    CHECK_ERROR(ctx);
    if (inside) continue;
    descriptor.set_limit(field, field_limit::copy_without_date_range(*root->limit(field)));
    CHECK_ERROR(ctx);
  }
}

void restore_viewing_options(thread_struct* ctx, page_descriptor& descriptor) {
  execute_config_text(ctx, ctx->saved_view_options, "(internal config restoring viewing options)", 0);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  build_filter_page_descriptors(ctx);
  CHECK_ERROR(ctx);
  if (ctx->config->filters_page_descriptor) descriptor.assign(*ctx->config->filters_page_descriptor);
}

// The profile's name made safe for a file name of the Exports folder.
std::string export_file_stem(const sstring& config_name) {
  std::string name = to_file_name_safe(config_name).str();
  for (char& c : name) {
    if (c == ' ' || c == '"' || c == '\'') c = '_';
  }
  return name;
}

// The serving process hands out the Exports folder without a login, so an
// export's name carries 128 random bits: only the browser sent to it knows it.
// The folder's earlier exports go as they become stale.
sstring new_export_file_name(thread_struct* ctx, const sstring& folder, const sstring& config_name) {
  remove_stale_exports(folder);
  sstring token = random_token(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  return sstring(export_file_stem(config_name) + "-" + token.str() + ".csv");
}

// The table of the page as CSV into the statistics folder's Exports, and a
// header that sends the browser there.
void write_export_file(thread_struct* ctx, page_descriptor* descriptor) {
  config_struct* config = ctx->config;
  auto buffer = std::make_unique<page_buffer>(ctx, 100);
  CHECK_ERROR(ctx);
  ctx->export_buffer = buffer.get();
  generate_report_page(ctx, descriptor);
  ctx->export_buffer = nullptr;
  CHECK_ERROR(ctx);
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  sstring folder = config->statistics_server_path + "Exports";
  make_directory(ctx, folder, true, config->temporary_config_file_permissions);
  CHECK_ERROR(ctx);
  sstring name = new_export_file_name(ctx, folder, config->config_name);
  CHECK_ERROR(ctx);
  write_text_file(ctx, folder + "/" + name, buffer->c_str());
  CHECK_ERROR(ctx);
  add_extra_response_header(ctx, "Refresh: 0; URL=" + config->statistics_server_url_path + "Exports/" + name);
  set_option_string(ctx, "internal_scratch_option", 0, sstring());
  CHECK_ERROR(ctx);
  config->internal_scratch_option = sstring();
}

// A file of export_pathname chosen from a web request could be anywhere the
// server may write.
void check_export_pathname(thread_struct* ctx, const sstring& path) {
  globals_struct* run = ctx->run_state;
  bool from_web = run->cgi_mode || run->web_server_mode;
  if (!from_web) return;
  if (has_parent_segment(path.view()) || !ctx->is_administrator) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_EXPORT_PATHNAME_REFUSED}");
  }
}

// The page's date graph as the whole response: a GIF picture. Standard
// output gets it in blocks; a web request's answer is its task's result
// file, written whole.
void send_report_image(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  const sstring& path = run->report_image_path;
  if (path.empty() || !file_exists(path)) {
    // The page drew no date graph.
    RAISE_ERROR(ctx, "{ERROR_NO_REPORT_IMAGE}");
    return;
  }
  sstring picture;
  read_file_text(ctx, path, picture);
  CHECK_ERROR(ctx);
  std::string length = "Content-length: " + std::to_string(picture.length()) + "\r\n\r\n";
  if (handler_page_buffer) {
    // A web request's answer is the task's result, which the server sends
    // with the type it names.
    std::string result = std::string(result_content_type_prefix) + "image/gif\r\n" +
                         ctx->extra_response_headers.str() + length + picture.str();
    publish_task_result(ctx, sstring(std::move(result)), false);
    return;
  }
  std::string head = "Content-Length: " + std::to_string(picture.length()) + "\nContent-type: image/gif\n\n";
  std::fwrite(head.data(), 1, head.size(), stdout);
  std::fwrite(picture.c_str(), 1, picture.length(), stdout);
  std::fflush(stdout);
}

}  // namespace

void remove_stale_exports(const sstring& folder) {
  std::error_code error;
  auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(folder.str(), error)) {
    // An export's name: a stem, "-", 32 hexadecimal digits and ".csv".
    std::string name = entry.path().filename().string();
    if (name.size() < 1 + 32 + 4 || !name.ends_with(".csv") || name[name.size() - 37] != '-' ||
        !is_token_text(sstring(name.substr(name.size() - 36, 32)))) {
      continue;
    }
    std::error_code ignored;
    auto written = std::filesystem::last_write_time(entry.path(), ignored);
    if (!ignored && now - written > std::chrono::seconds(export_lifespan_seconds)) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

void output_view(thread_struct* ctx, page_descriptor* descriptor) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  page_descriptor copy(*descriptor);
  CHECK_ERROR(ctx);
  if (!ctx->saved_view_options.empty()) {
    restore_viewing_options(ctx, copy);
    CHECK_ERROR(ctx);
  }
  clamp_to_statistics_root(ctx, copy);
  CHECK_ERROR(ctx);

  run->page = std::make_unique<page_buffer>(ctx, 100);
  CHECK_ERROR(ctx);
  if (!run->database->open) {
    initialize_database_items(ctx);
    CHECK_ERROR(ctx);
  }

  if (config->internal_scratch_option == "exportvisible" || config->internal_scratch_option == "exportall") {
    // A caller that exports to a file has its own buffer.
    if (!ctx->export_buffer) {
      write_export_file(ctx, &copy);
      CHECK_ERROR(ctx);
      run->page = std::make_unique<page_buffer>(ctx, 100);
      CHECK_ERROR(ctx);
    }
  }

  generate_page_header(ctx);
  CHECK_ERROR(ctx);
  generate_report_page(ctx, &copy);
  CHECK_ERROR(ctx);
  generate_info_bar(ctx, &copy);
  CHECK_ERROR(ctx);

  if (is_mode(ctx, "export_view_table")) return;
  if (config->generate_image) {
    send_report_image(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  if (is_mode(ctx, "send_view_by_email")) {
    send_view_message(ctx, run->page->c_str(), run->page->length());
    CHECK_ERROR(ctx);
    return;
  }
  if (is_mode(ctx, "generate_html_files")) return;
  deliver_task_result(ctx, sstring(run->page->c_str()));
  CHECK_ERROR(ctx);
  send_page_as_response(ctx);
  CHECK_ERROR(ctx);
}

bool begin_offline_view(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  bool was_online = run->online;
  run->online = false;
  set_up_database_options(ctx);
  if (has_error(ctx)) run->online = was_online;
  return was_online;
}

void prepare_view(thread_struct* ctx) {
  build_pie_chart_colors(ctx);
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  build_filter_page_descriptors(ctx);
}

void generate_page_to_file(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  check_export_pathname(ctx, config->export_pathname);
  CHECK_ERROR(ctx);
  prepare_view(ctx);
  CHECK_ERROR(ctx);
  bool was_online = begin_offline_view(ctx);
  CHECK_ERROR(ctx);

  // Without "exportvisible" or "exportall" the file holds the HTML page;
  // with either, the table's CSV.
  bool csv = config->internal_scratch_option == "exportvisible" || config->internal_scratch_option == "exportall";
  auto export_text = std::make_unique<page_buffer>(ctx, 100);
  if (csv) ctx->export_buffer = export_text.get();
  page_descriptor fresh(ctx);
  run->report_note_error = sstring();
  run->session_filters_left_out = sstring();
  if (!has_error(ctx)) output_view(ctx, &fresh);
  ctx->export_buffer = nullptr;
  run->online = was_online;
  std::unique_ptr<page_buffer> page = std::move(run->page);
  CHECK_ERROR(ctx);
  // A table with nothing to write says why, as its page does, rather than
  // leaving an empty file that reads as an answer.
  if (csv && export_text->length() == 0 && raise_report_answer_note(ctx)) return;
  const char* text = csv ? export_text->c_str() : page->c_str();

  const sstring& path = config->export_pathname;
  if (path.empty()) {
    // A command-line run keeps standard output for the export alone.
    size_t length = csv ? export_text->length() : page->length();
    print_action_output(ctx, std::string_view(text, length));
  } else {
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (!file) {
      set_literal_language_variable(ctx, "PARAM1", path);
      RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
      return;
    }
    size_t length = csv ? export_text->length() : page->length();
    bool written = std::fwrite(text, 1, length, file) == length;
    if (std::fclose(file) != 0) written = false;
    if (!written) {
      set_literal_language_variable(ctx, "PARAM1", path);
      RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
      return;
    }
  }
  // The page's filter bar says which filters its session reports leave
  // out; a CSV has no bar.
  if (csv && !run->session_filters_left_out.empty()) {
    set_literal_language_variable(ctx, "PARAM1", run->session_filters_left_out);
    const char* word = expand_and_decode_text(ctx, "{EXPORT_SESSION_FILTERS_LEFT_OUT}\n");
    CHECK_ERROR(ctx);
    // A CSV written to the console is read whole from it: the word goes
    // beside it, to the error stream.
    if (path.empty()) {
      std::fputs(word, stderr);
      std::fflush(stderr);
    } else {
      console_print(ctx, console_always, word);
    }
  }
}
