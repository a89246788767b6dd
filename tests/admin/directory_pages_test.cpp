// The installation pages' own decisions: the read-only data directory text
// names the user the program runs as, and the suggested statistics URL
// takes the request's Host header only when it is a host and port.
#include "admin/directory_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "core/config_struct.h"
#include "core/page_buffer.h"
#include "core/platform.h"
#include "logformat/log_format_test_support.h"

namespace {

// The page functions write into the run's page buffer, so one is installed before a test calls
// them, and page() reads the text back.
struct directory_pages_run : format_test_run {
  directory_pages_run() {
    run->online = true;
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
  }
  std::string page() const { return run->page->c_str(); }
};

TEST(DirectoryPages, DataDirectoryPageSaysWhetherItIsMissingOrReadOnly) {
  directory_pages_run missing;
  interview_page_vaduderuririnfo(missing.ctx.get());
  ASSERT_FALSE(has_error(missing.ctx.get())) << missing.error_text();
  EXPECT_NE(missing.page().find("could not create one"), std::string::npos) << missing.page();

  // A second run gives an empty buffer, so text of the first page cannot satisfy the checks below.
  directory_pages_run read_only;
  read_only.run->info_directory_read_only = true;
  interview_page_vaduderuririnfo(read_only.ctx.get());
  ASSERT_FALSE(has_error(read_only.ctx.get())) << read_only.error_text();
  std::string user = running_user_name();
  // Without a user name the brackets disappear too. A user "web" would give "runs as (web)."
  std::string expected = user.empty() ? "runs as." : "runs as (" + user + ").";
  EXPECT_NE(read_only.page().find("cannot create files in it"), std::string::npos) << read_only.page();
  EXPECT_NE(read_only.page().find(expected), std::string::npos) << read_only.page();
}

TEST(DirectoryPages, SuggestedHostIsTheHostHeaderOnlyWhenItNamesAHost) {
  // A header that passes is used whole, keeping its port and the brackets of an IPv6 address. An
  // empty one, or one with a blank, a quote, an angle bracket or a slash, gives way to the
  // configured host.
  struct {
    const char* header;
    const char* host;
  } cases[] = {
      {"stats.example.org:8080", "stats.example.org:8080"},
      {"[::1]:8987", "[::1]:8987"},
      {"", "10.1.2.3"},
      {"a b", "10.1.2.3"},
      {"x\"><script>", "10.1.2.3"},
      {"evil/path", "10.1.2.3"},
  };
  for (const auto& c : cases) {
    directory_pages_run r;
    r.run->request_host = c.header;
    r.config->server_hostname = "10.1.2.3";
    EXPECT_EQ(suggested_server_host(r.ctx.get()).str(), c.host) << c.header;
    // Falling back is a normal result and must not leave an error on the run.
    EXPECT_FALSE(has_error(r.ctx.get())) << r.error_text();
  }
}

}  // namespace
