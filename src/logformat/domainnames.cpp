#include "logformat/domainnames.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/data_files.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "logformat/derived_log_fields.h"
#include "net/get_hostname.h"

namespace {

using domain_entry = std::pair<std::string_view, std::string_view>;  // domain, name

// The compiled-in table, sorted by domain; its texts are the data file's lines.
const std::vector<domain_entry>& domain_table() {
  static const std::vector<domain_entry> table = [] {
    std::vector<domain_entry> entries;
    const data_file* file = find_data_file("lists/TopLevelDomains.txt");
    if (!file) return entries;
    for (unsigned long i = 0; i < file->line_count; ++i) {
      std::string_view line = file->lines[i];
      size_t blank = line.find(' ');
      if (line.empty() || line[0] == '#' || blank == std::string_view::npos || blank == 0) continue;
      entries.emplace_back(line.substr(0, blank), line.substr(blank + 1));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }();
  return table;
}

}  // namespace

const char* top_level_domain_name(std::string_view domain) {
  // Domains are at most 63 characters; a longer text is no domain.
  char lower[64];
  if (domain.empty() || domain.size() >= sizeof lower) return nullptr;
  for (size_t i = 0; i < domain.size(); ++i) {
    char c = domain[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view key(lower, domain.size());
  const std::vector<domain_entry>& table = domain_table();
  auto found = std::lower_bound(table.begin(), table.end(), key,
                                [](const domain_entry& entry, std::string_view k) { return entry.first < k; });
  if (found == table.end() || found->first != key) return nullptr;
  // The name runs to the end of its line, which the table keeps NUL-terminated.
  return found->second.data();
}

const char* domain_description(thread_struct* ctx, const char* host, bool append_domain, bool describe_addresses) {
  const char* last_dot = std::strrchr(host, '.');
  if (!last_dot) return nullptr;
  if (is_dotted_quad(host)) {
    if (!describe_addresses) return nullptr;
    const derived_field_texts* texts = load_derived_field_texts(ctx);
    CHECK_ERROR_RETURN(ctx, nullptr);
    return texts->ip_address.c_str();
  }
  std::string_view domain(last_dot + 1);
  const char* name = top_level_domain_name(domain);
  if (!name) return nullptr;
  if (!append_domain) return name;
  char lower[64];
  size_t length = domain.size();
  for (size_t i = 0; i < length; ++i) {
    char c = domain[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  lower[length] = '\0';
  const char* result = temp_concat4(ctx, name, " (", lower, ")");
  CHECK_ERROR_RETURN(ctx, nullptr);
  return result;
}

const char* referrer_domain_description(thread_struct* ctx, const char* referrer) {
  const derived_field_texts* texts = load_derived_field_texts(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  if (referrer[0] == '(' && texts->no_referrer == referrer) return texts->no_referrer.c_str();
  const char* scheme_end = std::strstr(referrer, "://");
  if (!scheme_end) return texts->not_an_url.c_str();
  const char* host_start = scheme_end + 3;
  const char* host_end = std::strchr(host_start, '/');
  if (!host_end) return texts->not_an_url.c_str();
  const char* host = temp_copy_bytes(ctx, host_start, static_cast<int32_t>(host_end - host_start));
  CHECK_ERROR_RETURN(ctx, nullptr);
  const char* description = domain_description(ctx, host, true, true);
  CHECK_ERROR_RETURN(ctx, nullptr);
  return description;
}
