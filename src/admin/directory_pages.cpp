#include "admin/directory_pages.h"

#include <string>

#include "admin/option_rows.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "net/get_hostname.h"
#include "report/generate_html_image.h"

namespace {

constexpr int32_t no_length_limit = 2147483647;

void add_plain(thread_struct* ctx, const std::string& text) { add_text_to_cgi(ctx, text.c_str()); }

// The Host header is request text: it may only name a host (a name, an
// IPv4 address or a bracketed IPv6 address) and a port.
bool is_host_and_port(const sstring& host) {
  if (host.empty() || host.length() > 255) return false;
  for (char c : host.view()) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

sstring suggested_server_host(thread_struct* ctx) {
  const globals_struct* run = ctx->run_state;
  if (is_host_and_port(run->request_host)) return run->request_host;
  thread_struct* main = main_context.load();
  const globals_struct* main_run = main && main->run_state ? main->run_state : run;
  sstring address = main_run->stats_server_ip;
  // A request handler may not know the address the server computed; the
  // address the server was told to serve on, else this machine's, is the same.
  if (!is_host_and_port(address)) address = ctx->config->server_hostname;
  if (!is_host_and_port(address)) {
    address = local_ip_address(ctx);
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  const char* full = fully_qualify_host_name(ctx, address.c_str());
  CHECK_ERROR_RETURN(ctx, sstring());
  sstring host = resolve_unqualified_host(ctx, full);
  CHECK_ERROR_RETURN(ctx, sstring());
  return host;
}

void interview_page_vaduderuririnfo(thread_struct* ctx) {
  if (ctx->run_state->info_directory_read_only) {
    set_literal_language_variable(ctx, "RUNNING_USER", escape_html(running_user_name()));
    add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_vaduderuririnfo_readonly}<p>\n\n");
  } else {
    add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_vaduderuririnfo}<p>\n");
  }
  CHECK_ERROR(ctx);
}

void interview_page_sd(thread_struct* ctx) {
  config_struct* config = ctx->config;
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_sd}<p>\n");
  CHECK_ERROR(ctx);
  // The server's host name was set up with the run.
  sstring host = suggested_server_host(ctx);
  CHECK_ERROR(ctx);
  const sstring documents = get_language_text(ctx, "PRODUCT_EXECUTABLE_DOCS");
  CHECK_ERROR(ctx);
  config->statistics_server_url = "http://" + host + "/" + documents + "/";
  // No pictures on this page: the directory they would be served from is
  // what the page asks for. Without a statistics path the image check says no.
  config->statistics_server_path = sstring();
  // A template for the user to edit.
  config->statistics_server_directory = "/full/path/to/web/site/root/" + documents;
  write_option_table_start(ctx, false, false, true);
  CHECK_ERROR(ctx);
  write_option_row(ctx, "ssd", config->statistics_server_directory, no_length_limit, true);
  CHECK_ERROR(ctx);
  write_option_row(ctx, "ssu", config->statistics_server_url, no_length_limit, false);
  CHECK_ERROR(ctx);
  write_option_table_end(ctx);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_sd_bottom}<p>\n");
  CHECK_ERROR(ctx);
  // The directory is not chosen yet: for the rest of the request this
  // default tells the image check that another web server cannot serve
  // pictures.
  const sstring program = get_language_text(ctx, "PRODUCT_EXECUTABLE");
  CHECK_ERROR(ctx);
  config->statistics_server_directory = "../html/" + program;
  config->statistics_server_path = config->statistics_server_directory + "/";
}

void interview_page_checksd(thread_struct* ctx) {
  config_struct* config = ctx->config;
  const uint8_t* color = config->administrative_bar_color;
  add_plain(ctx, "<table align=\"center\" border=\"1\"><tr><td width=\"110\" height=\"50\" align=\"center\" "
                 "valign=\"center\" bgcolor=\"" +
                     shaded_color_text(color[0], color[1], color[2], -1.0).str() + "\">\n");
  CHECK_ERROR(ctx);
  // Served from the directory just chosen: the user sees at once whether
  // the directory and the URL agree.
  write_image_tag(ctx, "logo.gif", 90, 30, false);
  CHECK_ERROR(ctx);
  add_plain(ctx, "</td></tr></table><p>\n");
  CHECK_ERROR(ctx);
  set_literal_language_variable(ctx, "PICTS_DIRECTORY", escape_html(ctx->run_state->builtin_images_directory.view()));
  // The built-in server has no URL option: its pictures are under the derived path.
  const sstring& url =
      config->statistics_server_url.empty() ? config->statistics_server_url_path : config->statistics_server_url;
  set_literal_language_variable(ctx, "SERVER_URL", escape_html(url.view()));
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_checksd}<p>\n");
  CHECK_ERROR(ctx);
}

void interview_page_movevaduderuririnfo(thread_struct* ctx) {
  add_plain(ctx, "<input type=\"hidden\" name=\"movevaduderuririnfo\" value=\"t\">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_movevaduderuririnfo}<p>\n");
  CHECK_ERROR(ctx);
}
