#include "admin/option_rows.h"

#include "core/thread_struct.h"

namespace {
void not_built(thread_struct* ctx) { RAISE_ERROR(ctx, "The option rows are not available in this build"); }
}  // namespace

void write_option_rows(thread_struct* ctx, page_descriptor*, config_command*) { not_built(ctx); }
void write_option_table_start(thread_struct* ctx, bool, bool, bool) { not_built(ctx); }
void write_option_table_end(thread_struct* ctx) { not_built(ctx); }
void close_option_table(thread_struct* ctx) { not_built(ctx); }
void set_option_table_state(thread_struct* ctx, int32_t) { not_built(ctx); }
void write_checkbox_option_row(thread_struct* ctx, const sstring&, bool) { not_built(ctx); }
void write_integer_option_row(thread_struct* ctx, const sstring&, int32_t) { not_built(ctx); }
void write_size_option_row(thread_struct* ctx, const sstring&, double) { not_built(ctx); }
void write_permissions_option_row(thread_struct* ctx, const sstring&, int32_t) { not_built(ctx); }
void write_triple_option_row(thread_struct* ctx, const sstring&, int32_t, int32_t, int32_t, int32_t) { not_built(ctx); }
void write_option_row(thread_struct* ctx, const sstring&, const sstring&, int32_t, bool) { not_built(ctx); }
void write_log_format_chooser(thread_struct* ctx, page_descriptor*) { not_built(ctx); }
void write_log_source_matches(thread_struct* ctx) { not_built(ctx); }
