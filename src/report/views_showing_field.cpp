/*
 * Answers whether a field is still shown by scanning the loaded views and comparing subview type
 * strings.
 */
#include "report/views_showing_field.h"

#include "core/config_struct.h"
#include "core/thread_struct.h"
#include "report/view.h"

bool find_subview_showing_field(thread_struct* ctx, const sstring& field, sstring& subview_name,
                                sstring& view_name) {
  if (!ctx->config->views) return false;
  const sstring type = "field:" + field;
  for (const view* each : *ctx->config->views) {
    for (const auto& part : each->subviews) {
      // The whole type must match: for "page", "field:page" counts but "field:page_views" does
      // not.
      if (!(part->type == type)) continue;
      subview_name = part->name;
      view_name = each->name;
      return true;
    }
  }
  // Both output names keep the caller's values here.
  return false;
}
