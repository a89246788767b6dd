// What a thread keeps from line to line for the domain and referrer
// descriptions (the last host described) and for choosing each field's
// derivation (the run's roles): every line gets the answer it would get on
// its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "logformat/domainnames.h"
#include "logformat/log_entry.h"
#include "log_test_support.h"

TEST(RememberedDescriptions, HostsInARowGetTheAnswersOfHostsAlone) {
  log_test_run t;
  t.profile(combined_access_profile());
  thread_struct* ctx = t.ctx.get();
  // Repeats, a host without a description between two with one, and a
  // dotted quad after a name that ends in digits.
  const char* hosts[] = {"a.example.de", "a.example.de", "gateway",    "gateway",      "b.example.de",
                         "10.0.0.1",     "10.0.0.1",     "example.qq", "a.example.de", "a.example.DE"};
  for (const char* host : hosts) {
    const char* alone = domain_description(ctx, host, true, true);
    std::string expected = alone ? alone : "(none)";
    const char* remembered = host_domain_description(ctx, host);
    EXPECT_EQ(remembered ? std::string(remembered) : "(none)", expected) << host;
  }

  // One host under other pages, texts that are no URL between them, and a
  // host that a longer one starts with.
  const std::pair<const char*, const char*> referrers[] = {
      {"http://www.example.ch/a.html", "Switzerland (ch)"},
      {"http://www.example.ch/b.html?x=1", "Switzerland (ch)"},
      {"-", "Unknown (not a URL)"},
      {"http://www.example.ch/", "Switzerland (ch)"},
      {"http://www.example.c/", nullptr},
      {"http://www.example.c/x", nullptr},
      {"http://www.example.ch/", "Switzerland (ch)"},
      {"(no referrer)", "(no referrer)"},
      {"ftp://10.0.0.1/", "IP Address"},
      {"http://www.example.ch", "Unknown (not a URL)"},
      {"http://www.example.ch/c", "Switzerland (ch)"},
  };
  for (const auto& [referrer, expected] : referrers) {
    const char* description = referrer_domain_description(ctx, referrer);
    if (!expected) {
      EXPECT_EQ(description, nullptr) << referrer;
    } else {
      EXPECT_STREQ(description, expected) << referrer;
    }
  }
  EXPECT_FALSE(has_error(ctx)) << t.error_text();
}

TEST(RememberedDescriptions, RolesChangedBetweenLinesChooseTheNewDerivation) {
  log_test_run t;
  t.profile(combined_access_profile());
  thread_struct* ctx = t.ctx.get();
  int32_t agent = t.field("agent");
  int32_t* special = t.run->log_field_indices;
  const char* line = "192.0.2.1 - - [05/Mar/2004:10:22:41 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"Agent/1.0\"";
  log_entry entry(ctx, line);
  EXPECT_STREQ(entry.field_value(ctx, agent), "Agent/1.0");

  // The agent field now names the log file.
  int32_t file_name = special[special_log_filename];
  special[special_log_filename] = agent;
  entry.assign_line(ctx, line, "access_log.1");
  EXPECT_STREQ(entry.field_value(ctx, agent), "access_log.1");

  special[special_log_filename] = file_name;
  entry.assign_line(ctx, line, "access_log.2");
  EXPECT_STREQ(entry.field_value(ctx, agent), "Agent/1.0");
  EXPECT_FALSE(has_error(ctx)) << t.error_text();
}
