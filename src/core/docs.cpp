/*
 * Fetches documentation and FAQ texts from the language table and returns them expanded and
 * decoded. Both functions load the language first and check for a standing error after each step.
 */
#include "core/docs.h"

#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"

sstring get_docs_page_text(thread_struct* ctx, const sstring& page, bool title) {
  ensure_language_loaded(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  sstring name = sstring(title ? "DOCS_PAGE_TITLE_" : "DOCS_PAGE_CONTENTS_") + page;
  bool defined = language_variable_defined(ctx, name);
  CHECK_ERROR_RETURN(ctx, sstring());
  // An undefined page shows its own name instead of raising an error.
  if (!defined) return page;
  const char* text = expand_and_decode_sstring(ctx, "{" + name + "}");
  CHECK_ERROR_RETURN(ctx, sstring());
  return text;
}

sstring get_faq_page_text(thread_struct* ctx, const sstring& entry, bool title) {
  ensure_language_loaded(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  if (title) {
    const char* text = expand_and_decode_sstring(ctx, "{FAQ_TITLE_" + entry + "}");
    CHECK_ERROR_RETURN(ctx, sstring());
    return text;
  }
  // Must precede the expansion of {FAQ_PAGE}, which is the same text for each entry and learns the
  // entry from this variable.
  set_literal_language_variable(ctx, "FAQPAGENAME", entry);
  CHECK_ERROR_RETURN(ctx, sstring());
  const char* text = expand_and_decode_text(ctx, "{FAQ_PAGE}");
  CHECK_ERROR_RETURN(ctx, sstring());
  return text;
}
