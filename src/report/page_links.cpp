#include "report/page_links.h"

#include <memory>
#include <string>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/page_descriptor.h"
#include "database/tally.h"
#include "report/view.h"

namespace {

bool is_action(const sstring& mode, const char* name) { return mode == name; }

// The database field the target view shows, or -1.
int32_t displayed_field(thread_struct* ctx, int32_t view_index) {
  std::vector<view*>& views = profile_views(ctx);
  if (view_index < 0 || size_t(view_index) >= views.size()) return -1;
  view* target = views[size_t(view_index)];
  if (target->subviews.size() != 1) return -1;
  const subview& part = *target->subviews.front();
  if (part.field_index != -1) return part.field_index;
  if (part.is(subview_date_graph)) return ctx->run_state->database_field_indices[special_db_date_time];
  return -1;
}

}  // namespace

sstring encode_url_part(const sstring& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text.view()) {
    unsigned char byte = static_cast<unsigned char>(c);
    bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                 std::string_view("-_.~/:,;*").find(c) != std::string_view::npos;
    if (plain) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += hex[byte >> 4];
      encoded += hex[byte & 15];
    }
  }
  return sstring(std::move(encoded));
}

bool links_available(thread_struct* ctx) {
  config_struct* config = ctx->config;
  return ctx->run_state->online ||
         (is_action(config->configuration_mode, "send_view_by_email") && !config->running_statistics_url.empty());
}

page_link make_page_link(thread_struct* ctx, page_descriptor* to, int32_t view, const sstring& extra_words,
                         const sstring& anchor, bool forced) {
  page_link link;
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  int32_t field = displayed_field(ctx, view);
  if (field >= 0 && field < int32_t(to->limits.size())) {
    link.label = to->limit(field)->describe();
    CHECK_ERROR_RETURN(ctx, link);
  }

  sstring base;
  sstring profile;
  if (is_action(config->configuration_mode, "send_view_by_email") && !run->online) {
    if (config->running_statistics_url.empty()) return link;
    base = config->running_statistics_url;
    profile = config->config_name;
  } else if (run->online) {
    base = program_link_name(ctx);
    profile = config->read_from_config_file.empty() ? run->temporary_profile_path : config->read_from_config_file;
  } else {
    // Pages written to files link nowhere until the static export names
    // their files.
    return link;
  }

  std::string target = "\"" + base.str() + "?rfcf+%22" + encode_url_part(profile).str() + "%22+cm+vs";
  if (view != -1) {
    sstring text = to->to_text();
    CHECK_ERROR_RETURN(ctx, link);
    target += "+filters+" + encode_url_part(text).str() + "+asv+" + std::to_string(view);
  }
  if (!extra_words.empty()) target += "+" + extra_words.str();
  if (!anchor.empty()) target += "#" + encode_url_part(anchor).str();
  target += "\"";
  link.target = sstring(std::move(target));
  return link;
}

void descend_single_child_items(thread_struct* ctx, page_descriptor* descriptor, int32_t field, bool forced,
                                int32_t depth) {
  if (field < 0 || field == ctx->run_state->database_field_indices[special_db_date_time]) return;
  field_limit* limit = descriptor->limit(field);
  if (!forced) {
    bool restricting = limit->is_restricting(true);
    CHECK_ERROR(ctx);
    if (!restricting) return;
  }
  page_descriptor probe(*descriptor);
  CHECK_ERROR(ctx);
  uint32_t only = 0;
  int32_t with_data = 0;
  for (uint32_t item = limit->first_item(depth); item != 0 && with_data < 2; item = limit->next_item()) {
    probe.set_limit(field, std::make_unique<field_limit>(ctx, field, item));
    hit_totals counts = tally_page_hits(ctx, &probe);
    CHECK_ERROR(ctx);
    if (counts.hits > 0 || counts.bytes > 0) {
      only = item;
      ++with_data;
    }
  }
  CHECK_ERROR(ctx);
  if (with_data != 1) return;
  descriptor->set_limit(field, std::make_unique<field_limit>(ctx, field, only));
  CHECK_ERROR(ctx);
  descend_single_child_items(ctx, descriptor, field, forced, depth + 1);
  CHECK_ERROR(ctx);
}
