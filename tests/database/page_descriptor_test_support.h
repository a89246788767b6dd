// A run with the database test profile open and a few items in its page
// and date/time fields, for the field limit and page descriptor tests; and
// the error message a failure would report.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/compute_subs.h"
#include "database/database_test_support.h"
#include "database/field_limit.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "database/superitems.h"

struct report_test_run : database_test_run {
  // Page items: 1 "/" (the root), 2 "/a/", 3 "/a/x.html", 4 "/b/".
  report_test_run() {
    initialize_database_items(ctx.get());
    for (const char* page : {"/a/", "/a/x.html", "/b/"}) add(f_page, page);
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
  }

  std::unique_ptr<field_limit> parse(int32_t field, const std::string& text) {
    return field_limit::parse(ctx.get(), field, sstring(text));
  }
  // The items of a limit parsed from text, or {0} when the parse failed.
  std::vector<uint32_t> items(int32_t field, const std::string& text) {
    std::unique_ptr<field_limit> limit = parse(field, text);
    if (!limit) return {0};
    return limit->items();
  }
  // The expanded message the standing error would report, then the error
  // cleared.
  std::string message() {
    compose_error_message(ctx.get());
    std::string text = ctx->error_message.str();
    clear_error_state(ctx.get());
    return text;
  }
  // Records parent's sub-items, as a build does.
  void hierarchy(int32_t field, const char* parent, const std::vector<const char*>& children) {
    for (const char* child : children) record_subitem(ctx.get(), field, add(field, parent), add(field, child));
  }
  // Numbers a value and every level above it, recording each level as a
  // sub-item of the next, as a build does; the value's item.
  uint32_t add_levels(int32_t field, const char* value) {
    std::unique_ptr<superitems> walk(create_superitems(ctx.get(), field, value, true, true));
    uint32_t item = uint32_t(walk->item_number());
    while (walk->level() >= 0 && walk->item_number() > 0) walk->next();
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return item;
  }
  // The items of every field of a descriptor.
  static std::vector<std::vector<uint32_t>> field_items(const page_descriptor& descriptor) {
    std::vector<std::vector<uint32_t>> items;
    for (const auto& limit : descriptor.limits) items.push_back(limit->items());
    return items;
  }
};
