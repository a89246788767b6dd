// The pages of the web interface that exist in this build.
#include "server/start_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_test_support.h"
#include "config/profile_test_support.h"

TEST(StartPages, TheExpiredSessionPageEscapesTheProfileName) {
  data_directory d;
  configured_run r;
  std::string page =
      session_expired_page_text(r.ctx.get(), sstring(d.file("TempConfigs/1/client/\"><script>x<\\script>"))).str();
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("value=\"&quot;&gt;&lt;script&gt;x&lt;\\script&gt;\""), std::string::npos) << page;
  EXPECT_NE(page.find("You can view the statistics for this configuration again"), std::string::npos);

  std::string interview = session_expired_page_text(r.ctx.get(), sstring(d.file("TempConfigs/1/interview"))).str();
  EXPECT_NE(interview.find("You can go to the Administrative Menu by clicking below.<p>"), std::string::npos);
  EXPECT_EQ(interview.find("name=rfcf"), std::string::npos);
}
