/*
 * Keeps the one record of functions that the layers above supply, and writes report fonts and
 * notes through it. The font functions fall back to empty markup, so a note still appears as plain
 * text while no fonts are registered.
 */
#include "report/report_page_hooks.h"

#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"

namespace {

// Its pointers are null until registration, so code that goes through page_hooks() tests a pointer
// before calling it.
report_page_hooks registered_hooks;

}  // namespace

// Copies the whole record; changing the caller's record afterwards has no effect.
void register_report_page_hooks(const report_page_hooks& hooks) { registered_hooks = hooks; }

const report_page_hooks& page_hooks() { return registered_hooks; }

sstring report_font_opening(thread_struct* ctx, int32_t type) {
  if (!registered_hooks.font_opening) return sstring();
  return registered_hooks.font_opening(ctx, type);
}

sstring report_font_closing(thread_struct* ctx, int32_t type) {
  if (!registered_hooks.font_closing) return sstring();
  return registered_hooks.font_closing(ctx, type);
}

void open_report_font(thread_struct* ctx, int32_t type) {
  // The markup is fetched and checked for an error before any of it goes into the page.
  sstring text = report_font_opening(ctx, type);
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, text);
  CHECK_ERROR(ctx);
}

void close_report_font(thread_struct* ctx, int32_t type) {
  sstring text = report_font_closing(ctx, type);
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, text);
  CHECK_ERROR(ctx);
}

void write_report_note(thread_struct* ctx, const char* template_text) {
  open_report_font(ctx, report_text_notes);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, template_text);
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_notes);
  CHECK_ERROR(ctx);
}

void write_not_available_note(thread_struct* ctx, const sstring& what) {
  // Escaped here, so callers pass plain text; set before the template below is expanded.
  set_literal_language_variable(ctx, "PARAM1", html_escape(what.view()));
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<p align=\"center\">");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_notes);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{REPORT_PART_NOT_AVAILABLE}");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_notes);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</p>\n");
  CHECK_ERROR(ctx);
}
