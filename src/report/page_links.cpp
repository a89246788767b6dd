/*
 * Builds the link targets of report pages and writes some of them out as HTML. A target is a query
 * of words separated by "+": the profile, the filters of the page descriptor, the view and any
 * extra words. make_page_link is the centre; the field links and the written links go through it
 * and read an empty target as "no link". The descriptor passed in decides the filters, and
 * descend_single_child_items can narrow it beforehand so that a link skips levels with a single
 * choice.
 */
#include "report/page_links.h"

#include <memory>
#include <string>

#include "config/name_tables.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/superitems.h"
#include "database/tally.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "net/cgi_output.h"
#include "report/generate_html_label.h"
#include "report/static_html_export.h"
#include "report/view.h"

namespace {

// Log field types (log_field_type_names) whose values have no levels.
constexpr int32_t log_field_type_agent = 9;
constexpr int32_t log_field_type_size = 10;
constexpr int32_t log_field_type_integer = 11;
constexpr int32_t log_field_type_flat = 13;

bool is_mode(thread_struct* ctx, const char* mode) { return ctx->config->configuration_mode == mode; }

// The database field the target view shows, or -1.
int32_t displayed_field(thread_struct* ctx, int32_t view_index) {
  // A view has a displayed field only if it consists of exactly one subview. A view of -1, an
  // index past the end and a view of several subviews all give -1, and links to them are neither
  // labelled nor redirected. A date graph without a field of its own counts as showing the date
  // and time field.
  std::vector<view*>& views = profile_views(ctx);
  if (view_index < 0 || size_t(view_index) >= views.size()) return -1;
  view* target = views[size_t(view_index)];
  if (target->subviews.size() != 1) return -1;
  const subview& part = *target->subviews.front();
  if (part.field_index != -1) return part.field_index;
  if (part.is(subview_date_graph)) return ctx->run_state->database_field_indices[special_db_date_time];
  return -1;
}

// "%" is not plain, so text that is already encoded can be encoded again and later decoded step by
// step. Neither are "+", which separates the query's words, and the double quote, which ends the
// link's attribute.
bool is_plain_url_byte(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
         std::string_view("._~/:*;,-").find(char(byte)) != std::string_view::npos;
}

void append_url_encoded(std::string& out, std::string_view text) {
  append_percent_encoded(out, text, is_plain_url_byte);
}

// A link that cannot drill further into the displayed field goes to the
// overview: a field without levels, the field's bottom level, or an item
// without sub-items.
bool redirect_to_overview(thread_struct* ctx, page_descriptor* to, int32_t field) {
  field_limit* limit = to->limit(field);
  database_field_info* info = ctx->run_state->database->database_fields[size_t(field)];
  log_field_info* log_field = info->log_field(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  // A database field without a log field gets type 0, which is none of the flat types, so the
  // first test cannot redirect it.
  int32_t type = log_field ? log_field->type_code(ctx) : 0;
  CHECK_ERROR_RETURN(ctx, false);
  bool flat_kind = type == log_field_type_agent || type == log_field_type_size ||
                   type == log_field_type_integer || type == log_field_type_flat;
  bool restricting = limit->is_restricting(true);
  CHECK_ERROR_RETURN(ctx, false);
  if (flat_kind && restricting) return true;
  // Applies to fields that hide their bottom levels. With a suppressBottom of 3, an item at level
  // 3 goes to the overview while one at level 2 goes on to the next test. The run state is told as
  // well that the zoom limit was reached.
  if (!info->includeBottom && info->suppressBottom != 0) {
    sstring text = limit->describe_plain();
    CHECK_ERROR_RETURN(ctx, false);
    std::unique_ptr<superitems> levels(create_superitems(ctx, field, text.c_str(), false, false));
    CHECK_ERROR_RETURN(ctx, false);
    if (levels && levels->level() >= info->suppressBottom) {
      ctx->run_state->zoom_limit_reached = true;
      return true;
    }
  }
  uint32_t expansion = limit->expansion_count(0);
  CHECK_ERROR_RETURN(ctx, false);
  return expansion == 0;
}

}  // namespace

// Each byte that is not plain becomes "%" and two hex digits, high half first: a space, 0x20,
// becomes %20. The cast to unsigned keeps bytes from 0x80 up from giving a negative index into the
// digits.
void append_percent_encoded(std::string& out, std::string_view text, bool (*plain)(unsigned char)) {
  static const char hex[] = "0123456789ABCDEF";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (plain(byte)) {
      out += c;
    } else {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
}

sstring encode_query_value(const sstring& value) {
  // Decoded three times on its way to an option: once as a query word, then
  // by the option text's tokenizer and by the value itself.
  std::string encoded(value.view());
  // Each pass encodes the percent signs of the one before: a space becomes %20, then %2520, then
  // %252520, and three decodings lead back to the space.
  for (int pass = 0; pass < 3; ++pass) {
    std::string next;
    append_url_encoded(next, encoded);
    encoded.swap(next);
  }
  // The enclosing quotes are added after the passes and so are encoded once. They turn into real
  // quotes at the first decoding, in time for the tokenizer to keep the value together.
  return sstring("%22" + encoded + "%22");
}

// A single pass, unlike encode_query_value, so this suits text that is decoded once.
sstring encode_url_text(const sstring& value, bool quoted) {
  std::string text = quoted ? "%22" : "";
  append_url_encoded(text, value.view());
  if (quoted) text += "%22";
  return sstring(std::move(text));
}

bool links_available(thread_struct* ctx) {
  config_struct* config = ctx->config;
  return ctx->run_state->online || (is_mode(ctx, "send_view_by_email") && !config->running_statistics_url.empty());
}

// A link that cannot be made comes back with an empty target, though its label may already be set
// for use as plain text. forced skips both reasons to divert or drop a link: the redirection to
// the overview and the cutoff by hits.
page_link make_page_link(thread_struct* ctx, page_descriptor* to, int32_t view, const sstring& extra_words,
                         const sstring& anchor, bool forced) {
  page_link link;
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  int32_t field = displayed_field(ctx, view);
  bool to_overview = false;
  if (field >= 0 && field < to->limit_count) {
    link.label = to->limit(field)->describe();
    CHECK_ERROR_RETURN(ctx, link);
    if (!forced) {
      to_overview = redirect_to_overview(ctx, to, field);
      CHECK_ERROR_RETURN(ctx, link);
    }
  }

  // The cutoff is for pages made offline. With a cutoff of 5, an item with 4 hits gets no link and
  // one with 5 does.
  if (config->page_hits_link_cutoff > 1 && !run->online) {
    hit_totals counts = tally_page_hits(ctx, to);
    CHECK_ERROR_RETURN(ctx, link);
    if (!forced && counts.hits < uint64_t(config->page_hits_link_cutoff)) return link;
  }

  sstring base;
  sstring profile;
  // Tested before the online case: a view sent by e-mail is read elsewhere, so its links need the
  // configured address even if the run is online.
  if (is_mode(ctx, "send_view_by_email")) {
    if (config->running_statistics_url.empty()) return link;
    base = config->running_statistics_url;
    profile = config->config_name;
  } else if (run->online) {
    base = program_link_name(ctx);
    profile = web_profile_name(config->read_from_config_file.empty() ? run->temporary_profile_path
                                                                      : config->read_from_config_file);
  } else if (run->static_export) {
    // Pages of the static export link to their files.
    link.target = static_link_target(ctx, to, view);
    return link;
  } else {
    // A page written to a file links nowhere.
    return link;
  }

  std::string target = "\"";
  append_url_encoded(target, base.view());
  target += "?rfcf+" + encode_query_value(profile).str() + "+cm+vs";
  // A view of -1 leaves out the filters along with the view, so the link carries just the profile
  // and any extra words.
  if (view != -1) {
    sstring text = to->to_text();
    CHECK_ERROR_RETURN(ctx, link);
    target += "+filters+" + encode_query_value(text).str() + "+asv+";
    target += to_overview ? std::string("overview") : std::to_string(view);
  }
  // Extra words are added as they are, so the caller has to encode whatever in them is not plain.
  // The anchor follows because a fragment ends a URL.
  if (!extra_words.empty()) target += "+" + extra_words.str();
  if (!anchor.empty()) {
    target += "#";
    append_url_encoded(target, anchor.view());
  }
  target += "\"";
  link.target = sstring(std::move(target));
  return link;
}

// Takes the first shown view whose single subview has this field. A field that no such view
// displays gets a label without a target.
page_link make_field_link(thread_struct* ctx, page_descriptor* to, int32_t field, const sstring& extra_words,
                          bool forced) {
  std::vector<view*>& views = profile_views(ctx);
  for (size_t index = 0; index < views.size(); ++index) {
    view* each = views[index];
    if (!each->has_subview_shown() || each->subviews.size() != 1) continue;
    if (each->subviews.front()->field_index != field) continue;
    return make_page_link(ctx, to, int32_t(index), extra_words, sstring(), forced);
  }
  page_link link;
  if (field >= 0 && field < to->limit_count) {
    link.label = to->limit(field)->describe();
    CHECK_ERROR_RETURN(ctx, link);
  }
  return link;
}

void write_page_link(thread_struct* ctx, page_descriptor* to, int32_t view, const sstring& extra_words,
                     const char* label) {
  // Forced, so the link leads to the view that was asked for. Without a target nothing at all is
  // written, not even the label.
  page_link link = make_page_link(ctx, to, view, extra_words, sstring(), true);
  CHECK_ERROR(ctx);
  if (link.target.empty()) return;
  sstring text;
  if (label && *label) {
    text = expand_and_decode_text(ctx, label);
  } else {
    text = report_table_title(ctx, nullptr);
  }
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, "<a href=", link.target.c_str(), ">");
  CHECK_ERROR(ctx);
  add_two_to_cgi(ctx, text.c_str(), "</a>");
  CHECK_ERROR(ctx);
}

// Narrows the descriptor in place for as long as exactly one sub-item has data. If /a/ has data
// only in /a/b/, and that in two pages, it ends at /a/b/. The date and time field is left alone,
// and so is an unrestricted field unless forced.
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
  // The second sub-item with data settles the matter, so the loop stops there and spares the
  // remaining tallies. The probe is narrowed in place of the descriptor, whose limit is being
  // iterated.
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
  // This replaces the limit that the loop was reading, so limit must not be used from here on; the
  // recursive call fetches the new one and works one depth further down.
  descriptor->set_limit(field, std::make_unique<field_limit>(ctx, field, only));
  CHECK_ERROR(ctx);
  descend_single_child_items(ctx, descriptor, field, forced, depth + 1);
  CHECK_ERROR(ctx);
}
