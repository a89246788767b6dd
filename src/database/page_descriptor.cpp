/*
 * Fills a descriptor with one root limit per database field, then replaces the limits that a list
 * of items, another descriptor or a filter text restricts. The valid flag is set only after the
 * last limit is in place, so a constructor that stops on an error leaves it false. Later readers
 * take the field count from the run state again and clip it to the limits held, then turn the
 * limits into option text, a key or a summary.
 */
#include "database/page_descriptor.h"

#include <algorithm>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/md5.h"
#include "core/thread_struct.h"
#include "database/itemnums.h"
#include "logformat/database_field_info.h"

// Nulling each pointer makes a second call harmless, since deleting null does nothing.
void release_page_descriptors(config_struct* config) {
  delete config->filters_page_descriptor;
  config->filters_page_descriptor = nullptr;
  delete config->apparent_statistics_root_page_descriptor;
  config->apparent_statistics_root_page_descriptor = nullptr;
}

void page_descriptor::construct() {
  limit_count = database_field_count(ctx->run_state);
  // The new slots are null, so a failure at field i leaves null limits after it.
  limits.resize(size_t(limit_count));
  for (int32_t i = 0; i < limit_count; ++i) {
    limits[size_t(i)] = std::make_unique<field_limit>(ctx, i, root_item_number_value);
    CHECK_ERROR(ctx);
  }
  valid = true;
}

page_descriptor::page_descriptor(thread_struct* ctx) : ctx(ctx) { construct(); }

page_descriptor::page_descriptor(thread_struct* ctx, const std::vector<uint32_t>& items) : ctx(ctx) {
  construct();
  CHECK_ERROR(ctx);
  // construct() has already set the flag, so it is cleared again while limits are replaced.
  valid = false;
  for (int32_t i = 0; i < limit_count && size_t(i) < items.size(); ++i) {
    limits[size_t(i)] = std::make_unique<field_limit>(ctx, i, items[size_t(i)]);
    CHECK_ERROR(ctx);
  }
  valid = true;
}

page_descriptor::page_descriptor(thread_struct* ctx, int32_t n, const page_descriptor& other) : ctx(ctx) {
  construct();
  CHECK_ERROR(ctx);
  valid = false;
  // With n = 3, five database fields and four limits in other, fields 0 to 2 are copied and the
  // rest stay at the root.
  int32_t copied = std::min<int32_t>(n, shared_field_count(other));
  for (int32_t i = 0; i < copied; ++i) limits[size_t(i)] = std::make_unique<field_limit>(*other.limits[size_t(i)]);
  incremental = other.incremental;
  valid = true;
}

page_descriptor::page_descriptor(const page_descriptor& other) : page_descriptor(other.ctx, other.limit_count, other) {}

int32_t page_descriptor::shared_field_count(const page_descriptor& other) const {
  int32_t fields = database_field_count(ctx->run_state);
  return std::min({fields, int32_t(limits.size()), int32_t(other.limits.size())});
}

void page_descriptor::set_limit(int32_t i, std::unique_ptr<field_limit> limit) { limits[size_t(i)] = std::move(limit); }

void page_descriptor::set_limit_from_text(int32_t i, const sstring& text) {
  // Parsing into a local first keeps the field's old limit when the text is refused.
  std::unique_ptr<field_limit> parsed = field_limit::parse(ctx, i, text);
  CHECK_ERROR(ctx);
  set_limit(i, std::move(parsed));
}

void page_descriptor::assign(const page_descriptor& other) {
  int32_t fields = shared_field_count(other);
  for (int32_t i = 0; i < fields; ++i)
    limits[size_t(i)] = field_limit::copy_without_date_range(*other.limits[size_t(i)]);
  incremental = other.incremental;
}

bool page_descriptor::equals(const page_descriptor& other) const {
  int32_t fields = database_field_count(ctx->run_state);
  // A descriptor with fewer limits than the database has fields is unequal before any limit is
  // compared; incremental plays no part.
  if (shared_field_count(other) < fields) return false;
  for (int32_t i = 0; i < fields; ++i) {
    if (limits[size_t(i)]->differs(*other.limits[size_t(i)])) return false;
  }
  return true;
}

sstring page_descriptor::to_text() {
  sstring text;
  int32_t fields = std::min(database_field_count(ctx->run_state), int32_t(limits.size()));
  for (int32_t i = 0; i < fields; ++i) {
    sstring form = limits[size_t(i)]->to_text();
    CHECK_ERROR_RETURN(ctx, sstring());
    if (form.empty()) continue;
    // Testing the text rather than i avoids stray commas: forms "", "a", "", "b" give "a,b".
    if (!text.empty()) text += ",";
    text += form;
  }
  return text.empty() ? sstring("nofilters") : text;
}

sstring page_descriptor::date_time_key() {
  int32_t field = ctx->run_state->database_field_indices[special_db_date_time];
  if (field < 0 || field >= int32_t(limits.size())) return "nodatetime";
  sstring description = limits[size_t(field)]->describe_plain();
  CHECK_ERROR_RETURN(ctx, sstring());
  return md5_hex_sstring(description).substr(0, 20);
}

sstring page_descriptor::summary_line() {
  std::string line = "[";
  int32_t fields = std::min(database_field_count(ctx->run_state), int32_t(limits.size()));
  for (int32_t i = 0; i < fields; ++i) {
    // Unlike to_text, no field is skipped, so a summary's place tells its field.
    if (i) line += ", ";
    sstring summary = limits[size_t(i)]->summarize();
    CHECK_ERROR_RETURN(ctx, sstring());
    line += summary.str();
  }
  return sstring(line + "]\n");
}

void apply_filters_option(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (!config->filters_page_descriptor) return;
  sstring text = config->filters_page_descriptor->to_text();
  CHECK_ERROR(ctx);
  set_option_string(ctx, "filters", 0, text);
  CHECK_ERROR(ctx);
  // Stored last, so a failure above leaves the record's old text.
  config->filters = text;
}
