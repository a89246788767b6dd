#include "report/generate_html_header.h"

#include <cstdio>
#include <string>

#include "core/config_struct.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"

void write_report_page_scripts(thread_struct* ctx) {
  std::string text = "<script type=\"text/javascript\">\n<!--\n";
  for (const char* name : {"editFilters", "clearAllFilters", "editSessionFilters", "clearAllSessionFilters"}) {
    text += std::string("function ") + name + "() {\n  document.pageForm.cgionly_" + name + ".value = true;\n" +
            "  document.pageForm.cgionly_scriptsubmit.value = true;\n  document.pageForm.submit();\n}\n";
  }
  text += "function docsLink(url) {\n  w = window.open(url, 'varnelt_docs');\n  w.focus();\n}\n";
  text += "//-->\n</script>\n<style type=\"text/css\">\n<!--\na{text-decoration:none}\n//-->\n</style>\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

void generate_page_header(thread_struct* ctx) {
  add_text_to_cgi(ctx,
                  "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n<title>");
  CHECK_ERROR(ctx);
  // The title names the profile, which is the administrator's text; it is
  // shown as text all the same.
  const char* title = expand_and_decode_text(ctx, "{STATISTICS_TITLE}");
  CHECK_ERROR(ctx);
  add_two_to_cgi(ctx, html_escape(title).c_str(), "</title>\n");
  CHECK_ERROR(ctx);
  write_report_page_scripts(ctx);
  CHECK_ERROR(ctx);
  const uint8_t* background = ctx->config->statistics_page_background_color;
  char body[64];
  std::snprintf(body, sizeof body, "</head>\n<body bgcolor=\"#%02x%02x%02x\">\n", background[0], background[1],
                background[2]);
  add_text_to_cgi(ctx, body);
  CHECK_ERROR(ctx);
}

void generate_info_bar(thread_struct* ctx, page_descriptor* descriptor) {
  add_text_to_cgi(ctx, "</body>\n</html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
}
