/*
 * Each writer ignores its text and raises one shared error on the context, so callers learn of it
 * from the context, not from a return value.
 */
#include "server/cgi_output.h"

#include "core/thread_struct.h"

namespace {

void raise_not_available(thread_struct* ctx) { RAISE_ERROR(ctx, "Writing pages is not available in this build"); }

}  // namespace

void add_expanded_text(thread_struct* ctx, const char* text) { raise_not_available(ctx); }

void add_text_to_cgi(thread_struct* ctx, const char* text) { raise_not_available(ctx); }

void send_html_header(thread_struct* ctx) { raise_not_available(ctx); }

void finish_response(thread_struct* ctx) { raise_not_available(ctx); }
