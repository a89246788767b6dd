// Visitor sessions rebuilt from the raw session hits of a real build: the
// split rules, the session filters, the visitor statistics and the memory
// limit. The visitor is the client host; each test chooses hosts and times.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/xref_group.h"
#include "graphs/session.h"
#include "graphs/session_test_support.h"
#include "report/report_test_support.h"

namespace {

std::string session_profile(const std::string& log) { return session_profile_text("sess", log); }

struct session_database {
  explicit session_database(const std::vector<hit_line>& hits,
                            const std::function<std::string(const std::string&)>& profile = session_profile)
      : data("sess", log_of(hits), profile), page(data, "rfcf+sess+cm+vs") {
    ctx = page.ctx.get();
  }
  int32_t field(special_database_field role) const { return ctx->run_state->database_field_indices[role]; }
  // The sessions with the options as they stand: per visitor text, the
  // page texts of each session in order.
  std::map<std::string, std::vector<std::vector<std::string>>> sessions(session_information& information,
                                                                         bool apply_filters = true) {
    page_descriptor everything(ctx);
    read_raw_session_data(ctx, &everything, information);
    split_sessions(ctx, &everything, information, apply_filters);
    std::map<std::string, std::vector<std::vector<std::string>>> result;
    for (const auto& one : information.session_list) {
      std::vector<std::string> pages;
      for (const session_hit& hit : one->hits) pages.push_back(item_text(ctx, field(special_db_page), hit.page));
      result[item_text(ctx, field(special_db_visitor_id), one->visitor)].push_back(pages);
    }
    return result;
  }
  report_data data;
  live_request page;
  thread_struct* ctx = nullptr;
};

using page_lists = std::vector<std::vector<std::string>>;

}  // namespace

// Each visitor of the fixture shows one rule; the options of a case apply
// to every visitor, but only the case's visitor is checked.
TEST(Sessions, SplitRules) {
  session_database db({
      // Idle gaps: exactly the timeout, then one second more.
      {"10.0.1.1", 0, "/a.html"}, {"10.0.1.1", 1800, "/b.html"}, {"10.0.1.1", 3601, "/c.html"},
      // A logout page ends its session even when the next hit follows at once.
      {"10.0.1.2", 0, "/a.html"}, {"10.0.1.2", 10, "/logout.html"}, {"10.0.1.2", 11, "/b.html"},
      // Reloads A A B A; the reload's time keeps the session alive.
      {"10.0.1.3", 0, "/a.html"}, {"10.0.1.3", 1500, "/a.html"}, {"10.0.1.3", 3000, "/b.html"},
      {"10.0.1.3", 3100, "/a.html"},
      // Spans of exactly the maximum duration and one second more.
      {"10.0.1.4", 0, "/a.html"}, {"10.0.1.4", 1500, "/b.html"}, {"10.0.1.4", 3000, "/c.html"},
      {"10.0.1.4", 4500, "/b.html"}, {"10.0.1.4", 6000, "/c.html"}, {"10.0.1.4", 7200, "/a.html"},
      {"10.0.1.5", 0, "/a.html"}, {"10.0.1.5", 1500, "/b.html"}, {"10.0.1.5", 3000, "/c.html"},
      {"10.0.1.5", 4500, "/b.html"}, {"10.0.1.5", 6000, "/c.html"}, {"10.0.1.5", 7201, "/a.html"},
  });
  ASSERT_EQ(db.page.error, "");
  struct split_case {
    const char* name;
    int32_t timeout;
    int32_t max_duration;
    bool remove_reloads;
    const char* logout;
    const char* visitor;
    page_lists expected;
  };
  const split_case cases[] = {
      {"gap of the timeout stays, one more splits", 1800, 7200, true, "", "10.0.1.1",
       {{"/a.html", "/b.html"}, {"/c.html"}}},
      {"no timeout and no maximum: one session", 0, 0, true, "", "10.0.1.1", {{"/a.html", "/b.html", "/c.html"}}},
      {"no logout expression: one session", 1800, 7200, true, "", "10.0.1.2",
       {{"/a.html", "/logout.html", "/b.html"}}},
      {"logout page ends the session", 1800, 7200, true, "logout", "10.0.1.2",
       {{"/a.html", "/logout.html"}, {"/b.html"}}},
      {"reloads removed", 1800, 7200, true, "", "10.0.1.3", {{"/a.html", "/b.html", "/a.html"}}},
      {"reloads kept", 1800, 7200, false, "", "10.0.1.3", {{"/a.html", "/a.html", "/b.html", "/a.html"}}},
      {"span of the maximum duration kept", 1800, 7200, true, "", "10.0.1.4",
       {{"/a.html", "/b.html", "/c.html", "/b.html", "/c.html", "/a.html"}}},
      {"span one second over the maximum dropped", 1800, 7200, true, "", "10.0.1.5", {}},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.name);
    db.ctx->config->session_timeout = c.timeout;
    db.ctx->config->max_session_duration = c.max_duration;
    db.ctx->config->remove_reloads_from_sessions = c.remove_reloads;
    db.ctx->config->session_logout_regexp = sstring(c.logout);
    db.ctx->config->session_information_filters = sstring("nofilters");
    session_information information;
    auto sessions = db.sessions(information);
    ASSERT_FALSE(has_error(db.ctx)) << db.ctx->error_stream.str();
    EXPECT_EQ(sessions[c.visitor], c.expected);
  }
  // A dropped session is in no statistic, but its visitor was seen.
  session_information information;
  db.ctx->config->session_logout_regexp = sstring();
  auto sessions = db.sessions(information);
  EXPECT_EQ(information.visitor_count, 4u);
  uint32_t dropped = get_or_add_item_number(db.ctx, db.field(special_db_visitor_id), "10.0.1.5");
  EXPECT_EQ(information.visitors_in_sessions.at(dropped), 1);

  db.ctx->config->session_logout_regexp = sstring("(");
  session_information broken;
  db.sessions(broken);
  EXPECT_TRUE(has_error(db.ctx));
  EXPECT_NE(db.ctx->error_stream.str().find("{ERROR_COMPILING_REGEXP}"), std::string::npos)
      << db.ctx->error_stream.str();
}

// Three visitors with 1, 1 and 3 sessions (the third comes back after 40
// minutes each time); the filters narrow that list and never add items.
TEST(Sessions, StatisticsAndFilters) {
  session_database db({
      {"10.0.0.1", 0, "/a.html"}, {"10.0.0.1", 60, "/b.html"},
      {"10.0.0.2", 0, "/b.html"},
      {"10.0.0.3", 0, "/a.html"}, {"10.0.0.3", 2400, "/c.html"}, {"10.0.0.3", 4800, "/a.html"},
      {"10.0.0.3", 4830, "/b.html"},
  });
  ASSERT_EQ(db.page.error, "");
  thread_struct* ctx = db.ctx;
  page_descriptor everything(ctx);
  compute_session_information(ctx, &everything, true);
  ASSERT_FALSE(has_error(ctx)) << ctx->error_stream.str();
  session_information* information = current_session_information(ctx);
  ASSERT_NE(information, nullptr);
  EXPECT_EQ(information->session_count(), 5u);
  EXPECT_EQ(information->visitor_count, 3u);
  EXPECT_EQ(information->single_session_visitors, 2u);
  EXPECT_EQ(information->three_session_visitors, 1u);
  EXPECT_EQ(information->repeat_visitors, 1u);
  EXPECT_DOUBLE_EQ(information->average_sessions_per_visitor, 5.0 / 3);
  EXPECT_DOUBLE_EQ(information->median_sessions_per_visitor, 1);
  EXPECT_DOUBLE_EQ(information->total_hits, 7);
  EXPECT_DOUBLE_EQ(information->total_duration, 60 + 30);
  // The same page descriptor reuses the information.
  compute_session_information(ctx, &everything, true);
  EXPECT_EQ(current_session_information(ctx), information);
  // Other session options give other sessions.
  ctx->config->session_timeout = 0;
  compute_session_information(ctx, &everything, true);
  EXPECT_EQ(current_session_information(ctx)->session_count(), 3u);
  ctx->config->session_timeout = 1800;
  compute_session_information(ctx, &everything, true);
  information = current_session_information(ctx);
  ASSERT_EQ(information->session_count(), 5u);

  const char* second_visit = information->session_list[3]->session_id_text(ctx);
  EXPECT_STREQ(second_visit, "10.0.0.3:05/Mar/2024 10:40:00");

  int32_t visitor_field = db.field(special_db_visitor_id);
  int32_t page_field = db.field(special_db_page);
  uint32_t visitors_before = field_item_count(ctx, visitor_field);
  uint32_t pages_before = field_item_count(ctx, page_field);
  struct filter_case {
    std::string filter;
    bool apply_filters;
    size_t sessions;
  };
  const filter_case cases[] = {
      {"visitorid:10.0.0.3", true, 3},
      {"visitorid:10.9.9.9", true, 0},
      {"visitorid:10.0.0.3", false, 5},
      {"contains:/c.html", true, 1},
      {"contains:/nowhere.html", true, 0},
      {"sessionid:" + std::string(second_visit), false, 1},
      {"sessionid:10.0.0.3:01/Jan/2000 00:00:00", true, 5},
  };
  for (const filter_case& c : cases) {
    SCOPED_TRACE(c.filter);
    ctx->config->session_information_filters = sstring(c.filter);
    session_information filtered;
    auto sessions = db.sessions(filtered, c.apply_filters);
    ASSERT_FALSE(has_error(ctx)) << ctx->error_stream.str();
    EXPECT_EQ(filtered.session_count(), c.sessions);
  }
  // A session id that names no session clears the filter.
  EXPECT_EQ(ctx->config->session_information_filters, sstring());
  EXPECT_EQ(field_item_count(ctx, visitor_field), visitors_before);
  EXPECT_EQ(field_item_count(ctx, page_field), pages_before);

  // Two visitors with 2 and 4 sessions: the median is the mean of the middle.
  session_information two_and_four;
  two_and_four.session_list.resize(4);
  for (uint32_t visitor : {2u, 3u}) {
    two_and_four.session_list[visitor] = std::make_unique<session>(ctx, visitor, &two_and_four.memory_used);
    for (int i = 0; i < (visitor == 2 ? 2 : 4); ++i) {
      two_and_four.session_list[visitor]->add_hit(1000000 + i * 10000, 0);
    }
  }
  two_and_four.session_list.erase(two_and_four.session_list.begin(), two_and_four.session_list.begin() + 2);
  ctx->config->session_information_filters = sstring("nofilters");
  ctx->config->max_session_duration = 0;
  split_sessions(ctx, &everything, two_and_four, true);
  EXPECT_DOUBLE_EQ(two_and_four.median_sessions_per_visitor, 3);
}

// Each session's hit array counts 80 bytes or more; a limit below it is
// passed by the first hit, and the notice discards the information.
TEST(Sessions, MemoryLimit) {
  session_database db({{"10.0.0.1", 0, "/a.html"}, {"10.0.0.2", 0, "/b.html"}});
  ASSERT_EQ(db.page.error, "");
  thread_struct* ctx = db.ctx;
  database_info* database = ctx->run_state->database.get();
  page_descriptor everything(ctx);

  database->maximum_session_memory_usage = 1e9;
  compute_session_information(ctx, &everything, true);
  ASSERT_FALSE(has_error(ctx)) << ctx->error_stream.str();
  EXPECT_FALSE(check_session_memory_exceeded(ctx, true));
  ASSERT_NE(current_session_information(ctx), nullptr);
  // Two sessions of capacity 10: 160 bytes once the visitor lists are gone.
  EXPECT_EQ(current_session_information(ctx)->memory_used, 160);
  free_session_information(database);
  EXPECT_EQ(current_session_information(ctx), nullptr);

  database->maximum_session_memory_usage = 50;
  compute_session_information(ctx, &everything, true);
  ASSERT_FALSE(has_error(ctx)) << ctx->error_stream.str();
  EXPECT_TRUE(check_session_memory_exceeded(ctx, false));
  ASSERT_NE(current_session_information(ctx), nullptr);
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(check_session_memory_exceeded(ctx, true));
  std::fflush(stdout);
  std::string notice = testing::internal::GetCapturedStdout();
  EXPECT_EQ(current_session_information(ctx), nullptr);
  EXPECT_NE(notice.find("Session information too large"), std::string::npos) << notice;
  EXPECT_NE(notice.find("50 bytes"), std::string::npos) << notice;
  EXPECT_FALSE(check_session_memory_exceeded(ctx, true));
}

// The raw hits are filed per day: a page limited to one day reads that
// day's visitors only, and a page with another limit recomputes.
TEST(Sessions, ThePagesDatesChooseTheHits) {
  session_database db({{"10.0.0.1", 0, "/a.html"}, {"10.0.0.2", 86400 * 3, "/b.html"}});
  ASSERT_EQ(db.page.error, "");
  thread_struct* ctx = db.ctx;
  int32_t date_field = db.field(special_db_date_time);
  int32_t visitor_field = db.field(special_db_visitor_id);
  std::vector<uint32_t> items(size_t(date_field) + 1, 1);
  items[size_t(date_field)] = get_or_add_item_number(ctx, date_field, "08/Mar/2024 __:__:__");
  page_descriptor one_day(ctx, items);
  page_descriptor everything(ctx);
  ASSERT_FALSE(has_error(ctx)) << ctx->error_stream.str();

  compute_session_information(ctx, &everything, true);
  ASSERT_EQ(current_session_information(ctx)->session_count(), 2u);
  compute_session_information(ctx, &one_day, true);
  ASSERT_FALSE(has_error(ctx)) << ctx->error_stream.str();
  session_information* information = current_session_information(ctx);
  ASSERT_EQ(information->session_count(), 1u);
  EXPECT_STREQ(item_text(ctx, visitor_field, information->session_list[0]->visitor), "10.0.0.2");

  // A page limit drops the hits on other pages while reading.
  int32_t page_field = db.field(special_db_page);
  page_descriptor one_page(ctx);
  uint32_t page_a = get_or_add_item_number(ctx, page_field, "/a.html");
  one_page.set_limit_from_text(page_field, sstring("*" + std::to_string(page_a)));
  ASSERT_FALSE(has_error(ctx)) << ctx->error_stream.str();
  compute_session_information(ctx, &one_page, true);
  information = current_session_information(ctx);
  ASSERT_EQ(information->session_count(), 1u);
  EXPECT_STREQ(item_text(ctx, visitor_field, information->session_list[0]->visitor), "10.0.0.1");

  // A damaged day file is left out; the other days still count.
  std::ofstream(db.data.folder.path + "/Databases/sess/RawSessionData/" + std::to_string(items[size_t(date_field)]))
      << "not gzip data at all";
  free_session_information(ctx->run_state->database.get());
  compute_session_information(ctx, &everything, true);
  ASSERT_FALSE(has_error(ctx)) << ctx->error_stream.str();
  information = current_session_information(ctx);
  ASSERT_EQ(information->session_count(), 1u);
  EXPECT_STREQ(item_text(ctx, visitor_field, information->session_list[0]->visitor), "10.0.0.1");
}

// A session hit names its page by the page's own text, while the page field
// is counted by its levels (here cut at two, and remembered from the entry
// before): neither the level limit nor the text past a NUL may choose it.
TEST(Sessions, EachHitNamesItsWholePageWhateverItsLevelsAre) {
  auto profile = [](const std::string& log) {
    std::string text = session_profile_text("sess", log);
    auto swap = [&text](const std::string& from, const std::string& to) {
      size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    };
    swap("page 0 9 false", "page 0 2 false");
    swap("cross_reference_groups xref_groups_end", "cross_reference_groups date/time page xref_group_end xref_groups_end");
    return text;
  };
  session_database db({{"10.0.0.1", 0, "/a/b/c/d.html"},
                       {"10.0.0.1", 10, "/a/b/c/d.html"},
                       {"10.0.0.1", 20, "/a/b/x/e.html"},
                       {"10.0.0.1", 30, "/a/b/"},
                       {"10.0.0.1", 40, "/n%00a.html"},
                       {"10.0.0.1", 50, "/n%00b.html"},
                       {"10.0.0.1", 60, "/a/b/c/d.html"}},
                      profile);
  ASSERT_EQ(db.page.error, "");
  const auto& groups = db.ctx->run_state->database->xref_groups;
  ASSERT_TRUE(std::any_of(groups.begin(), groups.end(),
                          [&](const xref_group* group) { return group->holds(db.field(special_db_page)); }));
  db.ctx->config->session_information_filters = sstring("nofilters");
  db.ctx->config->remove_reloads_from_sessions = false;
  session_information information;
  auto sessions = db.sessions(information);
  ASSERT_FALSE(has_error(db.ctx)) << db.ctx->error_stream.str();
  // A directory's page is its default page; a decoded NUL ends the text.
  EXPECT_EQ(sessions["10.0.0.1"], (page_lists{{"/a/b/c/d.html", "/a/b/c/d.html", "/a/b/x/e.html", "/a/b/{default}",
                                               "/n", "/n", "/a/b/c/d.html"}}));
}

// Raw records name items by number: numbers past a field's items are
// ignored, and a visitor's hits come out in time order however they were
// filed.
TEST(Sessions, RawRecordsOutsideTheItemsAreIgnored) {
  session_database db({{"10.0.0.1", 0, "/a.html"}, {"10.0.0.1", 60, "/b.html"}});
  ASSERT_EQ(db.page.error, "");
  thread_struct* ctx = db.ctx;
  uint32_t visitor = get_or_add_item_number(ctx, db.field(special_db_visitor_id), "10.0.0.1");
  uint32_t page_a = get_or_add_item_number(ctx, db.field(special_db_page), "/a.html");
  uint32_t page_b = get_or_add_item_number(ctx, db.field(special_db_page), "/b.html");
  uint32_t day = get_or_add_item_number(ctx, db.field(special_db_date_time), "05/Mar/2024 __:__:__");
  const uint32_t records[][3] = {
      {1709633000, visitor, page_b}, {1709632000, visitor, page_a}, {1709632500, 99999, page_a},
      {1709632600, visitor, 99999},
  };
  std::string bytes;
  for (const auto& record : records) {
    for (uint32_t value : record) {
      for (int shift = 0; shift < 32; shift += 8) bytes += char((value >> shift) & 0xff);
    }
  }
  std::string path = db.data.folder.path + "/Databases/sess/RawSessionData/" + std::to_string(day);
  gzFile file = gzopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  gzwrite(file, bytes.data(), unsigned(bytes.size()));
  gzclose(file);

  session_information information;
  auto sessions = db.sessions(information);
  ASSERT_FALSE(has_error(ctx)) << ctx->error_stream.str();
  EXPECT_EQ(sessions, (std::map<std::string, page_lists>{{"10.0.0.1", {{"/a.html", "/b.html"}}}}));
  EXPECT_DOUBLE_EQ(information.total_hits, 2);
}
