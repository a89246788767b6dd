// The site's domain in the referrer filter of the web formats, as Quick
// Start writes it there, through a whole build: links from the site's own
// pages are "(internal referrer)", and nothing else is.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "loaded_format_build_support.h"

namespace {

const char* const combined = "Apache/NCSA Combined Log Format";

// The profile of the combined format with the domain in place of the
// filter's placeholder ("" leaves it), built from the sample.
void build_with_site_domain(build_data& data, const std::string& domain) {
  std::ifstream in(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/site_domain_referrers.log");
  std::ofstream(data.log()) << in.rdbuf();
  std::string profile = loaded_format_profile({combined}, data);
  const std::string placeholder = "(your site domain)";
  size_t at = profile.find(placeholder);
  ASSERT_NE(at, std::string::npos) << profile;
  if (!domain.empty()) profile.replace(at, placeholder.size(), domain);
  std::ofstream(data.file("Configs/demo")) << profile;
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
}

}  // namespace

// Thirteen requests: four from search engines' result pages that name the
// site in their query (Google's result links with its address in "url=",
// Bing and DuckDuckGo searches for it); five from the site's own pages,
// with and without "www.", in capitals, on ports 443 and 8080, without a
// path; three from other hosts that name the site (a subdomain of its own,
// a host that starts with its name, a page whose query links it); one with
// none. Search engines and phrases are the same whether the domain is
// given or not, in either form; the five are internal once it is.
TEST(SiteDomainBuild, OnlyTheSitesOwnPagesAreInternalReferrers) {
  const std::vector<std::pair<std::string, uint64_t>> same_for_every_domain = {
      {"", 13},
      {"singlefilter:search engine:Google", 2},
      {"singlefilter:search engine:Bing", 1},
      {"singlefilter:search engine:DuckDuckGo", 1},
      {"singlefilter:search phrase:blue widgets", 1},
      {"singlefilter:search phrase:example shop", 1},
      {"singlefilter:search phrase:example.org prices", 1},
      {"singlefilter:search phrase:www.example.org contact", 1},
      {"singlefilter:referrer:(no referrer)", 1},
  };
  // As typed, and as Quick Start keeps a typed address (without scheme and path).
  for (const std::string domain : {"", "www.example.org", "example.org", "Example.ORG:8443"}) {
    SCOPED_TRACE(domain);
    build_data data;
    build_with_site_domain(data, domain);
    for (const auto& [filter, hits] : same_for_every_domain) EXPECT_EQ(hits_of(data, filter), hits) << filter;
    EXPECT_EQ(hits_of(data, "singlefilter:referrer:(internal referrer)"), domain.empty() ? 0u : 5u);
  }
}
