// Every format that comes inside syslog lines behind every syslog header:
// the profile that loading the pair makes, with visitors asked for, has
// each log field once and passes the field check a build makes before it
// reads, so that no header and format clash on a field name.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../logformat/log_format_test_support.h"
#include "database/read_log.h"

TEST(SyslogHeaderMerge, EveryFormatSetsUpBehindEveryHeader) {
  format_test_run t;
  t.detect({""});
  ASSERT_TRUE(t.run->log_format_catalog);
  std::vector<std::string> headers, formats;
  for (const auto& entry : t.run->log_format_catalog->entries) {
    if (entry->log_data_type == "syslog") headers.push_back(entry->label.str());
    if (entry->log_data_type == "syslog_required") formats.push_back(entry->label.str());
  }
  ASSERT_GE(headers.size(), 4u);
  ASSERT_GE(formats.size(), 30u);
  t.run->form_variables[sstring("ip")] = sstring("structure");
  t.run->form_variables[sstring("cv")] = sstring("t");
  for (const std::string& header : headers) {
    for (const std::string& format : formats) {
      SCOPED_TRACE(format + " behind " + header);
      t.load(header);
      t.load(format);
      ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
      std::set<std::string> names;
      for (const std::string& name : t.log_field_names()) EXPECT_TRUE(names.insert(name).second) << name;
      check_field_setup(t.ctx.get());
      EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
      clear_error_state(t.ctx.get());
    }
  }
}
