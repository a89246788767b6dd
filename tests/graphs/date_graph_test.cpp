// Date graphs: the power-law fit and the percentile sample, the value-label
// steps, and report pages of a built database whose graph images are decoded
// for their size and colours and whose image maps and menus are read back.
#include "graphs/date_graph.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "graphs/date_graph_drawing.h"
#include "graphs/date_graph_trend.h"
#include "graphs/shading.h"
#include "report/page_links.h"
#include "report/report_test_support.h"

namespace {

// ---- The fit, the percentile and the label steps

// A range and hits series whose gain since the first middle is exactly
// a x elapsed^b.
void power_law_points(double a, double b, int count, date_graph_range& range, date_graph_series& hits) {
  double previous_gain = 0;
  for (int i = 0; i < count; ++i) {
    double middle = 1700000000.0 + 43200 + 86400.0 * i;
    range.middle_times.push_back(middle);
    double gain = i == 0 ? 0 : a * std::pow(middle - range.middle_times[0], b);
    hits.values.push_back(i == 0 ? 7 : gain - previous_gain);
    previous_gain = gain;
  }
}

TEST(DateGraphTrend, FitRecoversAnExactPowerLaw) {
  for (int ignored : {0, 1, 2}) {
    date_graph_range range;
    date_graph_series hits;
    power_law_points(0.02, 1.5, 10, range, hits);
    power_law_fit fit = fit_power_law(range, hits, ignored);
    SCOPED_TRACE(ignored);
    EXPECT_EQ(fit.n, 9 - ignored);
    EXPECT_TRUE(fit.enough_data());
    EXPECT_NEAR(fit.b, 1.5, 1e-9);
    EXPECT_NEAR(fit.a, 0.02, 1e-9);
    EXPECT_NEAR(fit.r_squared, 1.0, 1e-9);
  }
}

TEST(DateGraphTrend, AFitWithoutSpreadInTimeHasNoEquation) {
  struct fit_case {
    const char* name;
    std::vector<double> values;
    int32_t ignored;
  };
  const fit_case cases[] = {
      // One usable point: the spread of the times is zero.
      {"OneUsablePoint", {3, 4, 5}, 1},
      // Points taken, none usable (nothing gained after the first period).
      {"NoGain", {3, 0, 0, 9}, 1},
      {"SinglePeriod", {8}, 0},
  };
  for (const fit_case& c : cases) {
    SCOPED_TRACE(c.name);
    date_graph_range range;
    date_graph_series hits;
    for (size_t i = 0; i < c.values.size(); ++i) range.middle_times.push_back(1800 + 3600.0 * i);
    hits.values = c.values;
    power_law_fit fit = fit_power_law(range, hits, c.ignored);
    EXPECT_FALSE(fit.enough_data());
  }
}

TEST(DateGraphTrend, PercentileSampleIndex) {
  // Fewer than three samples have no 95th percentile.
  const std::pair<size_t, int32_t> cases[] = {{0, -1}, {1, -1}, {2, -1}, {3, 1}, {20, 18}, {100, 94}, {365, 345}};
  for (const auto& [count, index] : cases) EXPECT_EQ(percentile_sample_index(count), index) << count;
}

TEST(DateGraphTrend, EveryMonthCountsInThePercentileThoughItsStepsDrift) {
  config_struct config;
  globals_struct run(&config);
  thread_struct ctx(&run, &config);
  config.sample_time_units = 1;
  // Ten years of months, each with more bytes than the one before. Steps of
  // 31 days pass over a short month now and then.
  std::vector<report_row> rows(120);
  std::vector<date_graph_row> timeline;
  for (int i = 0; i < 120; ++i) {
    int32_t month = i % 12 + 1, year = 2015 + i / 12;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = 1;
    rows[size_t(i)].values.bytes = 1000.0 * (i + 1);
    date_graph_row entry;
    entry.row = &rows[size_t(i)];
    entry.start = tm_to_epoch_seconds(fields);
    entry.length = double(days_in_month(month, year)) * seconds_per_day;
    timeline.push_back(entry);
  }
  date_graph_area area;
  date_graph_series bytes;
  date_graph_range range;
  date_graph_layout layout;
  double result = compute_95th_percentile_bandwidth(&ctx, timeline, nullptr, 31 * seconds_per_day, area, bytes,
                                                    range, layout);
  // Near the 95th of the 120 months; a walk that lost its place in the rows
  // would find no bytes in the later years.
  EXPECT_GT(result, 108000);
  EXPECT_LT(result, 120000);
}

TEST(DateGraphTrend, PeriodsOfMonthsAndYearsAreNamedByTheNearestUnit) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {28 * seconds_per_day, seconds_per_month}, {31 * seconds_per_day, seconds_per_month},
      {365 * seconds_per_day, seconds_per_year}, {366 * seconds_per_day, seconds_per_year},
      {seconds_per_day, seconds_per_day},        {seconds_per_hour, seconds_per_hour},
      {60, 60},                                  {1, 1}};
  for (const auto& [length, unit] : cases) EXPECT_EQ(nearest_time_unit(length), unit) << length;
}

TEST(DateGraphLabels, ValueLabelSteps) {
  struct step_case {
    double total;
    int32_t measure;
    double step;
  };
  const step_case cases[] = {
      {5, measure_hits, 1},     {19, measure_hits, 1},          {20, measure_page_views, 10},
      {1000, measure_hits, 100}, {3000, measure_bytes, 1024},   {1, measure_bytes, 0.5},
      {4, measure_bytes, 2},     {2500000, measure_visitors, 1000000},
  };
  for (const step_case& c : cases) {
    EXPECT_EQ(value_label_step(c.total, c.measure), c.step) << c.total << " measure " << c.measure;
  }
}

// ---- Report pages

std::string log_line(int day, const char* month, int year, int hour, int bytes, int index) {
  char text[256];
  std::snprintf(text, sizeof text,
                "10.0.0.%d - - [%02d/%s/%d:%02d:00:00 +0000] \"GET /p%d.html HTTP/1.1\" 200 %d \"-\" \"agent\"\n",
                index % 200, day, month, year, hour, index % 7, bytes);
  return text;
}

// December 2023; January to April 2024 (a leap year), with more hits each
// day in January.
std::string three_months_log() {
  std::string log;
  int index = 0;
  auto add_day = [&](int day, const char* month, int year, int hits) {
    for (int i = 0; i < hits; ++i) log += log_line(day, month, year, 8 + i % 10, 1000 + 37 * i, index++);
  };
  for (int day = 20; day <= 31; ++day) add_day(day, "Dec", 2023, 2);
  for (int day = 1; day <= 31; ++day) add_day(day, "Jan", 2024, 2 + day / 3);
  for (int day = 1; day <= 29; ++day) add_day(day, "Feb", 2024, 3);
  add_day(3, "Mar", 2024, 3);
  add_day(5, "Apr", 2024, 2);
  return log;
}

const char* const graph_views =
    "view_info\n"
    "  standard\n"
    "  \"Graph\" inherit collapsed\n"
    "    \"Graph\" \"date_graph\" \"inherit\" true true chronologically "
    "HitsBarGraph,HitsCumulativeGraph,HitsEquation,BytesBarGraph,95thPercentileInfo 0 0 0 collapsed\n"
    "    subview_end\n"
    "  \"Latest first\" inherit collapsed\n"
    "    \"Latest first\" \"date_graph\" \"inherit\" true true reverse_chronologically "
    "HitsBarGraph,HitsCumulativeGraph,HitsEquation,BytesBarGraph 0 0 0 collapsed\n"
    "    subview_end\n"
    "  \"Hits only\" inherit collapsed\n"
    "    \"Hits only\" \"date_graph\" \"inherit\" true true chronologically HitsCumulativeGraph 0 0 0 collapsed\n"
    "    subview_end\n"
    "  \"Percentile only\" inherit collapsed\n"
    "    \"Percentile only\" \"date_graph\" \"inherit\" true true chronologically 95thPercentileInfo 0 0 0 collapsed\n"
    "    subview_end\n"
    "  view_end\n";

report_data& graph_data() {
  static report_data data(three_months_log(), graph_views);
  return data;
}

struct map_area {
  std::vector<int> coords;
  std::string query;
};

std::vector<map_area> map_areas(const std::string& page) {
  std::vector<map_area> areas;
  std::regex area("<area shape=poly coords=\"([0-9,-]+)\" href=\"[^\"?]*\\?([^\"]*)\">");
  for (std::sregex_iterator it(page.begin(), page.end(), area), end; it != end; ++it) {
    map_area found;
    std::string numbers = (*it)[1].str();
    for (size_t start = 0; start <= numbers.size();) {
      size_t comma = numbers.find(',', start);
      if (comma == std::string::npos) comma = numbers.size();
      found.coords.push_back(std::stoi(numbers.substr(start, comma - start)));
      start = comma + 1;
    }
    found.query = (*it)[2].str();
    areas.push_back(found);
  }
  return areas;
}

// The graph image a page shows, decoded; null when the page shows none.
struct decoded_image {
  explicit decoded_image(const std::string& page) {
    std::smatch match;
    if (!std::regex_search(page, match, std::regex(" src=[^ >]*/TempImages/([^ >]*\\.gif)>"))) return;
    path = graph_data().folder.path + "/stats/TempImages/" + match[1].str();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return;
    image = gdImageCreateFromGif(file);
    std::fclose(file);
  }
  ~decoded_image() {
    if (image) gdImageDestroy(image);
  }
  int width() const { return gdImageSX(image); }
  int height() const { return gdImageSY(image); }
  bool has_colour(int x, int y, const uint8_t rgb[3]) const {
    int c = gdImageGetPixel(image, x, y);
    return gdImageRed(image, c) == rgb[0] && gdImageGreen(image, c) == rgb[1] && gdImageBlue(image, c) == rgb[2];
  }
  // Pixels of exactly one colour within rows top to bottom.
  int count_colour(const uint8_t rgb[3], int top, int bottom) const {
    int count = 0;
    for (int y = top; y < bottom && y < height(); ++y) {
      for (int x = 0; x < width(); ++x) count += has_colour(x, y, rgb);
    }
    return count;
  }
  std::string path;
  gdImagePtr image = nullptr;
};

std::string view_query(const std::string& view) {
  return "rfcf+report+cm+vs+asv+" + encode_url_text(sstring(view), true).str();
}

// The query of a bar's link, the bars counted in time order and graph by
// graph.
std::string follow_bar(const std::string& page, size_t bar) {
  std::vector<map_area> areas = map_areas(page);
  return bar < areas.size() ? areas[bar].query : "";
}

const uint8_t red[3] = {255, 0, 0};
const uint8_t trend_colour[3] = {204, 0, 0};

}  // namespace

TEST(DateGraphPage, YearsMonthsAndDaysWithTheirPercentileRenderAndLinkDown) {
  report_data& data = graph_data();
  // The whole log: two years, the second a leap year of 366 days.
  live_request years(data, view_query("Graph"));
  ASSERT_EQ(years.error, "");
  ASSERT_NE(years.page.find("<map name=\"linegraph-1.map\">"), std::string::npos) << years.page;
  EXPECT_NE(years.page.find("bit/sec"), std::string::npos);
  EXPECT_NE(years.page.find("year)"), std::string::npos);
  // Two years, each with a hits and a bytes bar.
  ASSERT_EQ(map_areas(years.page).size(), 4u);

  live_request months(data, follow_bar(years.page, 1));
  ASSERT_EQ(months.error, "");
  EXPECT_NE(months.page.find("month)"), std::string::npos) << months.page;
  // January to April.
  ASSERT_EQ(map_areas(months.page).size(), 8u);

  live_request days(data, follow_bar(months.page, 0));
  ASSERT_EQ(days.error, "");
  std::vector<map_area> areas = map_areas(days.page);
  ASSERT_EQ(areas.size(), 62u);  // 31 days, in two bar graphs
  EXPECT_NE(days.page.find("day)"), std::string::npos);
  EXPECT_NE(days.page.find("Equation of graph"), std::string::npos);
  EXPECT_NE(days.page.find("linear growth"), std::string::npos);

  decoded_image image(days.page);
  ASSERT_NE(image.image, nullptr) << image.path;
  // 130 + 50 + 50 for the graphs, and labels such as "31/Jan/2024" (11
  // characters) under them.
  EXPECT_EQ(image.width(), 564);
  EXPECT_EQ(image.height(), 130 + 50 + 50 + 6 * 11 + 4);
  EXPECT_EQ(gdImageGetPixel(image.image, 0, 0), gdImageGetTransparent(image.image));

  // The middle of each hits bar is the measure's colour lit from the front;
  // January's last day, with the most hits, has the tallest bar.
  const config_struct* config = days.ctx->config;
  const double front[3] = {0, -1, 0};
  uint8_t hits_front[3], bytes_front[3];
  shade_rgb(days.ctx.get(), front, config->html_table_bar_color, hits_front);
  shade_rgb(days.ctx.get(), front, config->bandwidth_table_bar_color, bytes_front);
  const map_area& last_hits = areas[30];
  const map_area& first_hits = areas[0];
  int last_top = last_hits.coords[5], first_top = first_hits.coords[5];
  EXPECT_LT(last_top, first_top);
  EXPECT_TRUE(image.has_colour((last_hits.coords[4] + last_hits.coords[8]) / 2, (last_top + last_hits.coords[7]) / 2,
                               hits_front));
  // The bytes bars lie under the half-tone of the percentile's samples: of
  // two neighbouring pixels one is the bar's, the other red.
  const map_area& bytes_bar = areas[31 + 15];
  int x = (bytes_bar.coords[4] + bytes_bar.coords[8]) / 2, y = bytes_bar.coords[7] - 1;
  EXPECT_TRUE(image.has_colour(x, y, bytes_front) != image.has_colour(x + 1, y, bytes_front));
  EXPECT_TRUE(image.has_colour(x, y, red) != image.has_colour(x + 1, y, red));
  // The trend over the hits cumulative graph; the percentile's marks on the
  // bytes bar graph only.
  EXPECT_GT(image.count_colour(trend_colour, 0, 130), 20);
  EXPECT_EQ(image.count_colour(red, 0, 180), 0);
  EXPECT_GT(image.count_colour(red, 180, 230), 20);
}

TEST(DateGraphPage, SampleSizeMenu) {
  report_data& data = graph_data();
  live_request chosen(data, view_query("Graph") + "+stu+10");
  ASSERT_EQ(chosen.error, "");
  size_t select = chosen.page.find("<select name=cgionly_samplesize");
  ASSERT_NE(select, std::string::npos) << chosen.page;
  std::string menu = chosen.page.substr(select, chosen.page.find("</select>", select) - select);
  size_t options = 0;
  for (size_t at = menu.find("<option"); at != std::string::npos; at = menu.find("<option", at + 1)) ++options;
  EXPECT_EQ(options, 11u);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(menu, match, std::regex("<option selected value=\"[^\"]*\\+stu\\+([0-9]+)\"> ([0-9]+)")));
  EXPECT_EQ(match[1].str(), "10");
  EXPECT_EQ(match[2].str(), "10");
}

TEST(DateGraphPage, ReverseOrderPutsTheNewestPeriodLeftAndShowsNoEquation) {
  report_data& data = graph_data();
  live_request years(data, view_query("Graph"));
  live_request months(data, follow_bar(years.page, 1));
  std::string january = follow_bar(months.page, 0);
  // The same days in the view that shows the latest first.
  std::string query = std::regex_replace(january, std::regex("\\+asv\\+[0-9]+"), "+asv+1");
  live_request days(data, query);
  ASSERT_EQ(days.error, "");
  std::vector<map_area> areas = map_areas(days.page);
  ASSERT_EQ(areas.size(), 62u) << days.page;
  // In time order, the oldest first: the oldest day's bar is at the right.
  EXPECT_GT(areas[0].coords[8], areas[30].coords[8]);
  EXPECT_EQ(days.page.find("Equation of graph"), std::string::npos);
  EXPECT_EQ(days.page.find("Not enough data points"), std::string::npos);
  decoded_image image(days.page);
  ASSERT_NE(image.image, nullptr);
  EXPECT_EQ(image.count_colour(trend_colour, 0, image.height()), 0);
}

TEST(DateGraphPage, AGraphWithoutSpreadInTimeDrawsNoTrendAndSaysSo) {
  report_data& data = graph_data();
  live_request years(data, view_query("Graph"));
  ASSERT_EQ(years.error, "");
  struct graph_case {
    const char* name;
    size_t year;
    const char* more;
  };
  // 2023 has one month; of the four months of 2024 the fit takes one when
  // it leaves out the last two.
  const graph_case cases[] = {{"OnePeriod", 0, ""}, {"OneUsablePoint", 1, "+ilpfe+2"}};
  for (const graph_case& c : cases) {
    SCOPED_TRACE(c.name);
    live_request months(data, follow_bar(years.page, c.year) + c.more);
    ASSERT_EQ(months.error, "");
    EXPECT_NE(months.page.find("( Not enough data points to compute equation )"), std::string::npos)
        << months.page;
    EXPECT_EQ(months.page.find("Equation of graph"), std::string::npos);
    EXPECT_EQ(months.page.find("nan"), std::string::npos);
    decoded_image image(months.page);
    ASSERT_NE(image.image, nullptr);
    EXPECT_EQ(image.count_colour(trend_colour, 0, 130), 0);
  }
}

TEST(DateGraphPage, FlatGraphsHiddenGraphsAndBarsThatLeadNowhere) {
  report_data& data = graph_data();
  // Without 3-D and with only a cumulative graph shown, there are no bars
  // to click and the image is the one graph and its labels.
  live_request flat(data, view_query("Hits only") + "+u3g+f");
  ASSERT_EQ(flat.error, "");
  EXPECT_NE(flat.page.find("<map name=\"linegraph-1.map\">\n</map>"), std::string::npos) << flat.page;
  decoded_image image(flat.page);
  ASSERT_NE(image.image, nullptr);
  // Years are labelled "2023" and "2024".
  EXPECT_EQ(image.height(), 130 + 6 * 4 + 4);
  // Flat: the hits colour itself fills the cumulative graph's front.
  const uint8_t* hits = flat.ctx->config->html_table_bar_color;
  EXPECT_GT(image.count_colour(hits, 0, 130), 100);

  // Bars that are not clickable lead nowhere.
  live_request unclickable(data, view_query("Graph") + "+mgbc+f");
  ASSERT_EQ(unclickable.error, "");
  EXPECT_NE(unclickable.page.find("<map name=\"linegraph-1.map\">\n</map>"), std::string::npos);
  EXPECT_NE(unclickable.page.find(" usemap=#linegraph-1.map"), std::string::npos);

  // No graph shown: an empty legend and map, no image, and the percentile
  // still computed and written.
  live_request none(data, view_query("Percentile only"));
  ASSERT_EQ(none.error, "");
  EXPECT_NE(none.page.find("<table align=center><tr>\n</tr></table>\n<map name=\"linegraph-1.map\">\n</map>\n"),
            std::string::npos)
      << none.page;
  EXPECT_EQ(none.page.find("<img border=0"), std::string::npos);
  EXPECT_NE(none.page.find("bit/sec"), std::string::npos);
}
