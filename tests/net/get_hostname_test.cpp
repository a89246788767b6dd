#include "net/get_hostname.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

TEST(HostNames, DottedQuads) {
  // Only the shape counts: 999 and an empty part pass, while a missing part, a final dot or a
  // trailing letter does not.
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.1", true},  {"999.1.1.1", true},      {"1..2.3", true},         {"10.0.0", false},
      {"10.0.0.1.", false}, {"host1.example", false}, {"", false},             {"10.0.0.1a", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_dotted_quad(text), expected) << text;
}

TEST(HostNames, AddressesAsNumbers) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"10.0.0.1", 167772161u}, {"1.2.3", 16909056u}, {"300.0.0.0", 300u << 24}, {"", 0u}, {"255.255.255.255", 0xFFFFFFFFu},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ip_text_to_number(text), expected) << text;
  EXPECT_EQ(ip_text_to_number(nullptr), 0u);
}

TEST(HostNames, ResolvingAndQualifying) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  EXPECT_STREQ(resolve_to_ip_address(ctx, "127.0.0.1"), "127.0.0.1");
  EXPECT_STREQ(resolve_to_ip_address(ctx, "localhost"), "127.0.0.1");
  EXPECT_FALSE(has_error(ctx)) << t.error_text();

  // A URL where a host is expected names no host; the resolver is not asked.
  for (const char* text : {"x.org/logs", "intranet.example.org:8080"}) {
    test_run u;
    if (std::string(text).find(':') != std::string::npos) {
      resolve_unqualified_host(u.ctx.get(), text);
    } else {
      resolve_to_ip_address(u.ctx.get(), text);
    }
    EXPECT_EQ(u.error_text(), "{ERROR_INVALID_HOSTNAME}") << text;
  }
  // A name with a dot comes back unchanged; one without is replaced by its address.
  EXPECT_EQ(resolve_unqualified_host(ctx, "intranet.example.org").str(), "intranet.example.org");
  EXPECT_EQ(resolve_unqualified_host(ctx, "localhost").str(), "127.0.0.1");

  // The final dot is dropped after .com but kept after .de.
  EXPECT_STREQ(fully_qualify_host_name(ctx, "host1.example.com."), "host1.example.com");
  EXPECT_STREQ(fully_qualify_host_name(ctx, "host1.example.de."), "host1.example.de.");
  EXPECT_STREQ(fully_qualify_host_name(ctx, "192.168.1.1"), "192.168.1.1");
  EXPECT_STREQ(first_host_label(ctx, "web1.example.org"), "web1");
  EXPECT_STREQ(first_host_label(ctx, "web1"), "web1");
  EXPECT_FALSE(has_error(ctx)) << t.error_text();
}

TEST(HostNames, ReverseLookUps) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  EXPECT_STREQ(reverse_lookup_ip(ctx, "127.0.0.1"), "localhost");
  EXPECT_STREQ(reverse_lookup_ip(ctx, "999.1.1.1"), "999.1.1.1") << "not an address the resolver can take";
  t.config->never_look_up_ip_numbers = true;
  EXPECT_STREQ(reverse_lookup_ip(ctx, "127.0.0.1"), "127.0.0.1");
  EXPECT_TRUE(is_dotted_quad(local_ip_address(ctx)));
  EXPECT_STRNE(local_host_name(ctx), "");
  EXPECT_FALSE(has_error(ctx));
}
