// Samples of the built-in log format descriptions through a whole build of
// the program, with the profile that loading the format makes: the figures
// of the database against a count of the sample by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "loaded_format_build_support.h"

namespace {

struct sample_build_case {
  const char* sample;
  const char* label;
  // A get_hits filter ("" for none) and the hits it selects.
  std::vector<std::pair<std::string, uint64_t>> hits;
};

// A day of a rotated nagios.log, in either time stamp: 40 alerts and
// notifications, six of them about print01, the first after 271 lines of
// rotation and states. nginx's main format: two requests straight from
// their clients, three forwarded for 203.0.113.9.
const std::vector<std::pair<std::string, uint64_t>> rotated_nagios_hits = {
    {"", 40},
    {"singlefilter:date/time:12/Jan/2016", 40},
    {"singlefilter:event type:SERVICE ALERT", 18},
    {"singlefilter:event type:HOST ALERT", 5},
    {"singlefilter:event type:SERVICE NOTIFICATION", 10},
    {"singlefilter:event type:HOST NOTIFICATION", 7},
    {"singlefilter:host:print01", 6},
};
const sample_build_case sample_build_cases[] = {
    {"NagiosRotated.log", "Nagios Log Format", rotated_nagios_hits},
    {"NagiosReadableDates.log", "Nagios Log Format (readable dates)", rotated_nagios_hits},
    {"ApacheCombinedForwardedFor.log",
     "nginx main Log Format (combined with X-Forwarded-For)",
     {{"", 8}, {"singlefilter:forwarded for:203.0.113.9", 3}, {"singlefilter:forwarded for:-", 2}}},
};

}  // namespace

TEST(LogFormatSampleBuild, FiguresAreThoseCountedInTheSample) {
  for (const sample_build_case& c : sample_build_cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    build_loaded_format(data, std::string("log_formats/") + c.sample, {c.label});
    for (const auto& [filter, hits] : c.hits) EXPECT_EQ(hits_of(data, filter), hits) << filter;
  }
}
