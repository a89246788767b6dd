#include "report/generate_html_label.h"

#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/page_descriptor.h"
#include "net/cgi_output.h"
#include "report/generate_html_row.h"

void write_row_label_cell(thread_struct* ctx, const table_layout& layout, page_descriptor* descriptor,
                          page_descriptor* row_descriptor, int32_t field, const report_row& row) {
  sstring label = row.values.label;
  if (label.empty() && field >= 0) {
    label = row_descriptor->limit(field)->describe();
    CHECK_ERROR(ctx);
  }
  if (!ctx->export_buffer) {
    add_three_to_cgi(ctx, "<td bgcolor=\"#f0f0f0\">\n", layout.text_open.c_str(), "&nbsp;");
    CHECK_ERROR(ctx);
  }
  write_table_cell_text(ctx, label);
  CHECK_ERROR(ctx);
  end_table_cell(ctx, layout, false);
  CHECK_ERROR(ctx);
  if (!ctx->export_buffer) {
    add_text_to_cgi(ctx, "\n");
    CHECK_ERROR(ctx);
  }
}
