// Pie charts drawn from rows a test makes: the image decoded for its size
// and the colours of its slices, the rest slice past the slice and row
// limits, the column each image name chooses, nothing at all for a column
// without counts, and the error of an image file that cannot be written.
#include "graphs/pie_chart.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/page_buffer.h"
#include "report/report_page_hooks.h"
#include "server/post_config_setup.h"
#include "report/view_test_support.h"

namespace {

struct rgb {
  int red, green, blue;
  bool operator==(const rgb& other) const {
    return red == other.red && green == other.green && blue == other.blue;
  }
};

std::ostream& operator<<(std::ostream& out, const rgb& colour) {
  return out << "(" << colour.red << ", " << colour.green << ", " << colour.blue << ")";
}

void no_builtin_image(thread_struct*, const sstring&, int32_t&, int32_t&) {}

// A page table's subview on a live page whose statistics folder is a
// scratch folder, with the default pie options of the profile.
struct pie_run : view_test_run {
  pie_run() {
    saved_hooks = page_hooks();
    report_page_hooks hooks = saved_hooks;
    // Images count as enabled only where built-in pictures can be written.
    if (!hooks.write_builtin_image) hooks.write_builtin_image = no_builtin_image;
    register_report_page_hooks(hooks);

    part = std::make_unique<subview>(ctx.get(), sstring("field:page"));
    part->maxTableRows = 25;
    run->current_subview = part.get();
    run->subview_number = 1;
    run->page = std::make_unique<page_buffer>(ctx.get(), 100);
    run->online = true;
    run->cgi_mode = true;
    run->source_ip = "127.0.0.1";
    config->statistics_server_directory = sstring(stats.path + "/");
    config->statistics_server_path = sstring(stats.path + "/");
    config->statistics_server_url = "/stats/";
    build_pie_chart_colors(ctx.get());
  }
  ~pie_run() { register_report_page_hooks(saved_hooks); }

  std::vector<report_row> rows_of(const std::vector<uint64_t>& hits) {
    std::vector<report_row> rows(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) rows[i].values.hits = hits[i];
    return rows;
  }

  // The HTML the chart writes.
  std::string draw(std::vector<report_row> rows, const char* image_name = "hpc-1.gif") {
    generate_pie_chart(ctx.get(), nullptr, -1, rows, sstring(image_name), 0);
    leave_image_lock(ctx.get());
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return run->page->c_str();
  }

  // The image decoded; null when no file was written.
  gdImagePtr image(const char* image_name = "hpc-1.gif") {
    std::string path = run->request_image_directory.str() + image_name;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return nullptr;
    decoded.reset(gdImageCreateFromGif(file));
    std::fclose(file);
    return decoded.get();
  }

  // The colour at the angle the chart's slices are measured by (0 at the
  // bottom, growing toward the right), a fraction of the way out.
  rgb colour_at(double angle, double fraction = 0.6) {
    int x = int(75 + std::sin(angle) * 75 * fraction);
    int y = int(37 + std::cos(angle) * 37.5 * fraction);
    int index = gdImageGetPixel(decoded.get(), x, y);
    return {gdImageRed(decoded.get(), index), gdImageGreen(decoded.get(), index), gdImageBlue(decoded.get(), index)};
  }

  struct image_deleter {
    void operator()(gdImagePtr image) const { gdImageDestroy(image); }
  };
  scratch_folder stats;
  report_page_hooks saved_hooks;
  std::unique_ptr<subview> part;
  std::unique_ptr<gdImage, image_deleter> decoded;
};

constexpr double turn = 6.2831853;

// Slice colours 1, 2 and 10 of the defaults as the upper face shows them
// under the default light (intensity 0.843), and white there.
const rgb lit_slice_1 = {85, 85, 214};
const rgb lit_slice_2 = {128, 0, 128};
const rgb lit_slice_10 = {128, 42, 42};
const rgb lit_white = {214, 214, 214};

}  // namespace

TEST(PieChart, DefaultChartIsNinetyHighWithItsRimAndMap) {
  pie_run r;
  std::string html = r.draw(r.rows_of({1, 1}));
  gdImagePtr image = r.image();
  ASSERT_NE(image, nullptr) << html;
  EXPECT_EQ(gdImageSX(image), 150);
  EXPECT_EQ(gdImageSY(image), 90);
  // Equal rows: the first slice is the right half, the second the left.
  EXPECT_EQ(r.colour_at(turn / 4), lit_slice_1);
  EXPECT_EQ(r.colour_at(3 * turn / 4), lit_slice_2);
  // The rim below the front edge is a darker shade of the slice in front.
  int rim = gdImageGetPixel(image, 85, 82);
  int red = gdImageRed(image, rim);
  EXPECT_EQ(red, gdImageGreen(image, rim));
  EXPECT_LT(red, lit_slice_1.red);
  EXPECT_GT(gdImageBlue(image, rim), 2 * red);
  // Outside the ellipse and its rim the picture is transparent.
  EXPECT_EQ(gdImageGetPixel(image, 0, 0), gdImageGetTransparent(image));
  EXPECT_EQ(gdImageGetPixel(image, 2, 88), gdImageGetTransparent(image));

  EXPECT_NE(html.find("<map name=hpie1>\n"), std::string::npos) << html;
  EXPECT_NE(html.find("</map>\n<tr><td>\n<br><img border=0 width=150 height=90 src=" + r.run->request_image_url.str() +
                      "hpc-1.gif usemap=#hpie1>\n</td></tr>\n"),
            std::string::npos)
      << html;
  // Rows without items (no drill-down target) get no areas.
  EXPECT_EQ(html.find("<area"), std::string::npos) << html;
  // The caption in the lightened hits colour (102 102 255).
  EXPECT_NE(html.find("<tr><td align=\"center\" bgcolor=\"#d1d1ff\">"), std::string::npos) << html;
  EXPECT_NE(html.find("Hits\n"), std::string::npos) << html;
}

TEST(PieChart, FlatChartHasNoRimAndFullColours) {
  pie_run r;
  r.config->use_3d_graphs = false;
  std::string html = r.draw(r.rows_of({1, 1}));
  gdImagePtr image = r.image();
  ASSERT_NE(image, nullptr) << html;
  EXPECT_EQ(gdImageSX(image), 150);
  EXPECT_EQ(gdImageSY(image), 75);
  EXPECT_EQ(r.colour_at(turn / 4), (rgb{102, 102, 255}));
  EXPECT_EQ(r.colour_at(3 * turn / 4), (rgb{153, 0, 153}));
  EXPECT_NE(html.find("width=150 height=75 src="), std::string::npos) << html;
}

TEST(PieChart, OneRowFillsTheWholeEllipseInTheFirstColour) {
  pie_run r;
  r.draw(r.rows_of({7}));
  ASSERT_NE(r.image(), nullptr);
  for (double angle : {0.1, 1.6, 3.1, 4.7, 6.2}) EXPECT_EQ(r.colour_at(angle), lit_slice_1) << angle;
}

TEST(PieChart, RowsPastTheSliceLimitFormOneWhiteRestSlice) {
  pie_run r;
  // 30 equal rows: 19 coloured slices (20 slices, one kept for the rest),
  // then rows 20 to 30 as the rest, white lit as the upper face.
  r.draw(r.rows_of(std::vector<uint64_t>(30, 1)));
  ASSERT_NE(r.image(), nullptr);
  EXPECT_EQ(r.colour_at(0.5 / 30 * turn), lit_slice_1);
  EXPECT_EQ(r.colour_at(9.5 / 30 * turn, 0.8), lit_slice_10);
  EXPECT_NE(r.colour_at(18.5 / 30 * turn, 0.8), lit_white);
  for (double slice : {19.5, 25.0, 29.5}) EXPECT_EQ(r.colour_at(slice / 30 * turn, 0.8), lit_white) << slice;
}

TEST(PieChart, RowLimitOfTheSubviewLowersTheSliceLimit) {
  pie_run r;
  r.part->maxTableRows = 10;
  r.draw(r.rows_of(std::vector<uint64_t>(30, 1)));
  ASSERT_NE(r.image(), nullptr);
  EXPECT_EQ(r.colour_at(9.5 / 30 * turn, 0.8), lit_slice_10);
  for (double slice : {10.5, 20.0, 29.5}) EXPECT_EQ(r.colour_at(slice / 30 * turn, 0.8), lit_white) << slice;
}

TEST(PieChart, RowsThatFitExactlyKeepTheLastColour) {
  pie_run r;
  r.part->maxTableRows = 2;
  r.draw(r.rows_of({1, 1, 2}));
  ASSERT_NE(r.image(), nullptr);
  // The third row starts the rest slice, but it is the whole rest: it keeps
  // colour 3 (255 102 51, lit).
  EXPECT_EQ(r.colour_at(3 * turn / 4), (rgb{214, 85, 42}));
}

TEST(PieChart, ImageNameChoosesTheColumn) {
  struct chart_case {
    const char* image_name;
    const char* map_name;
    const char* caption;
  };
  const chart_case cases[] = {
      {"hpc-1.gif", "hpie1", "Hits\n"},           {"pvpc-1.gif", "pvpie1", "Page Views\n"},
      {"bpc-1.gif", "bpie1", "Bandwidth\n"},      {"vpc-1.gif", "vpie1", "Visitors\n"},
      {"spc-1.gif", "spie1", "Sessions\n"},
  };
  for (const chart_case& c : cases) {
    pie_run r;
    // Each column but the chosen one has its larger count in the second row.
    std::vector<report_row> rows(2);
    std::string prefix = c.image_name;
    auto counts = [&](const char* column) { return prefix.rfind(column, 0) == 0 ? 3 : 1; };
    rows[0].values = row_values(counts("hpc"), counts("pvpc"), counts("bpc"), counts("vpc"));
    rows[0].values.sessions = counts("spc");
    rows[1].values = row_values(4 - counts("hpc"), 4 - counts("pvpc"), 4 - counts("bpc"), 4 - counts("vpc"));
    rows[1].values.sessions = 4 - counts("spc");
    std::string html = r.draw(rows, c.image_name);
    ASSERT_NE(r.image(c.image_name), nullptr) << c.image_name << html;
    // The first row's slice covers three quarters of the turn.
    EXPECT_EQ(r.colour_at(0.6 * turn), lit_slice_1) << c.image_name;
    EXPECT_EQ(r.colour_at(0.9 * turn), lit_slice_2) << c.image_name;
    EXPECT_NE(html.find(std::string("<map name=") + c.map_name + ">"), std::string::npos) << html;
    EXPECT_NE(html.find(c.caption), std::string::npos) << html;
  }
}

TEST(PieChart, ColumnWithoutCountsWritesNothing) {
  pie_run r;
  std::string html = r.draw(r.rows_of({5, 3}), "bpc-1.gif");
  EXPECT_EQ(html, "");
  EXPECT_EQ(r.image("bpc-1.gif"), nullptr);
}

TEST(PieChart, ImageThatCannotBeWrittenIsAnErrorWithItsPath) {
  pie_run r;
  prepare_image_directories(r.ctx.get());
  std::string path = r.run->request_image_directory.str() + "hpc-1.gif";
  std::filesystem::create_directories(path + "/in-the-way");
  std::vector<report_row> rows = r.rows_of({1, 1});
  generate_pie_chart(r.ctx.get(), nullptr, -1, rows, sstring("hpc-1.gif"), 0);
  EXPECT_TRUE(has_error(r.ctx.get()));
  EXPECT_EQ(r.error_text(), "{ERROR_CREATE_FILE}");
  EXPECT_EQ(get_language_text(r.ctx.get(), "PARAM1").str(), path);
  // The page gets nothing of the chart; the caller releases the lock.
  EXPECT_EQ(std::string(r.run->page->c_str()), "");
  leave_image_lock(r.ctx.get());
}

// A profile may name a picture whose height and rim overflow 32 bits
// together: refused as too large, with the size it would have had.
TEST(PieChart, PictureTooLargeForItsSizeIsAnOutOfMemoryErrorWithItsSize) {
  pie_run r;
  r.config->pie_chart_height = 2147483647;
  std::vector<report_row> rows = r.rows_of({1, 1});
  generate_pie_chart(r.ctx.get(), nullptr, -1, rows, sstring("hpc-1.gif"), 0);
  leave_image_lock(r.ctx.get());
  EXPECT_EQ(r.error_text(), "{ERROR_OUT_OF_MEMORY2}");
  EXPECT_EQ(get_language_text(r.ctx.get(), "PARAM1").str(), std::to_string(150 * (2147483647ll + 15)));
  EXPECT_EQ(std::string(r.run->page->c_str()), "");
}
