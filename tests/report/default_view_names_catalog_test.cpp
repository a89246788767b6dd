// The default view names of every built-in log format description, made
// from its database field names by the language's plural rules: a field
// name that is already plural keeps its ending, and an acronym reads as one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../logformat/log_format_samples_support.h"
#include "report/default_views.h"
#include "report/view.h"
#include "report/view_info.h"

namespace {

// The names of the views and of the summary's subviews that a profile of
// the format gets; by_type gathers them by their subview's type ("field:"
// and the database field each is made from).
std::vector<std::string> default_view_names(const log_format_list& catalog, const log_format_description& format,
                                            std::map<std::string, std::set<std::string>>& by_type) {
  std::vector<std::string> names;
  std::string file = std::filesystem::path(format.file_name.str()).filename().string();
  const sample_case* c = registered_sample_case(file + ".log");
  format_test_run t;
  register_view_info_section();
  t.use_catalog(catalog);
  if (c && c->syslog_label) t.load(c->syslog_label);
  t.load(format.label.str());
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // A format whose fields a header line names gets them from its sample's.
  if (c) {
    for (const std::string& line : read_lines(log_format_fixture(c->file))) {
      if (!line.starts_with("#")) break;
      const char* kind = log_format_header_kind(line.c_str(), false);
      if (!kind) continue;
      parse_log_format_header_line(t.ctx.get(), line.c_str(), kind);
      break;
    }
  }
  create_default_views(t.ctx.get());
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  if (!t.config->views) return names;
  for (const view* each : *t.config->views) {
    names.push_back(each->name.str());
    for (const auto& part : each->subviews) by_type[part->type.str()].insert(part->name.str());
  }
  return names;
}

bool ends_with(std::string text, const std::string& ending) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text.ends_with(ending);
}

}  // namespace

// Every description's profile, its fields from the sample's header where a
// header names them: a field name that ends in a plural s keeps it, without
// a second ending ("flagses"); one in -x takes -es, not -s ("prefixs"); and
// no two views of a profile share a name. The fields that the rules alone
// cannot name read as a person writes them.
TEST(DefaultViewNames, ReadAsPluralsOnceForEveryDescription) {
  unsynced_files scratch;
  format_test_run catalog;
  catalog.detect({""});
  ASSERT_TRUE(catalog.run->log_format_catalog);
  std::map<std::string, std::set<std::string>> by_type;
  size_t described = 0;
  for (const auto& entry : catalog.run->log_format_catalog->entries) {
    // A syslog header is never a profile's format on its own.
    if (entry->log_data_type == "syslog") continue;
    SCOPED_TRACE(entry->label.str());
    std::set<std::string> seen;
    for (const std::string& name : default_view_names(*catalog.run->log_format_catalog, *entry, by_type)) {
      EXPECT_TRUE(seen.insert(name).second) << "two views named " << name;
    }
    ++described;
  }
  EXPECT_GT(described, 100u);

  // The catalog's field names that end in an s and are singular.
  const char* const singular_in_s[] = {"status", "address", "class", "process", "virus", "access"};
  size_t plural_already = 0;
  for (const auto& [type, names] : by_type) {
    if (!type.starts_with("field:")) continue;
    std::string field = type.substr(std::strlen("field:"));
    std::string last = field.substr(field.find_last_of(" -") + 1);
    for (char& c : last) c = char(std::tolower(static_cast<unsigned char>(c)));
    bool singular = std::ranges::any_of(singular_in_s, [&](const char* word) { return last.ends_with(word); });
    std::string ending;
    if (last.ends_with("x") || (last.ends_with("s") && singular)) ending = last + "es";
    else if (last.ends_with("s")) ending = last, ++plural_already;
    if (ending.empty()) continue;
    for (const std::string& name : names) EXPECT_TRUE(ends_with(name, ending)) << field << ": " << name;
  }
  EXPECT_GE(plural_already, 5u);

  const std::pair<const char*, const char*> fields[] = {
      {"TCP flags", "TCP flags"},         {"recipients", "Recipients"},
      {"search terms", "Search terms"},   {"dsn", "DSNs"},
      {"dn", "DNs"},                      {"uid", "UIDs"},
      {"client info", "Client info"},     {"forwarded for", "Forwarded for"},
      {"server service used", "Server services used"},
  };
  for (const auto& [field, name] : fields) {
    EXPECT_EQ(by_type[std::string("field:") + field], std::set<std::string>{name}) << field;
  }
}
