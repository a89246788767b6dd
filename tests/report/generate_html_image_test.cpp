// Image tags and the pictures behind them: a "dim_" variant made once from
// its base, unknown and unsafe names refused, sizes, and the "cid:" tags of
// an e-mailed view.
#include "report/generate_html_image.h"

#include <gd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../core/file_test_helpers.h"
#include "core/md5.h"
#include "database/page_descriptor.h"
#include "report/static_html_export.h"
#include "view_test_support.h"

namespace {

// Joins a scratch data directory and a log run with a separate folder that plays the server's
// picture directory. As a member, pictures is built before the constructor body runs, so its path
// can be used there. Everything a test writes goes to a fresh folder, so no case sees the pictures
// of another run.
struct image_run : scratch_data_directory, log_test_run {
  image_run() {
    run->builtin_images_directory = sstring(pictures.path + "/");
    run->image_url_prefix = "/picts/";
  }

  // A palette GIF whose entries are black, grey 100, white, and a red one
  // marked transparent.
  void write_base(const std::string& name) {
    // The image is four pixels wide and one high, with pixel x painted in palette entry x, so a
    // reader can check each colour by looking at one pixel.
    gdImagePtr image = gdImageCreate(4, 1);
    int colours[] = {gdImageColorAllocate(image, 0, 0, 0), gdImageColorAllocate(image, 100, 100, 100),
                     gdImageColorAllocate(image, 255, 255, 255), gdImageColorAllocate(image, 200, 0, 0)};
    // The red entry is marked transparent to show that transparency exempts a colour from
    // lightening.
    gdImageColorTransparent(image, colours[3]);
    for (int x = 0; x < 4; ++x) gdImageSetPixel(image, x, 0, colours[x]);
    std::FILE* file = std::fopen(pictures.file(name).c_str(), "wb");
    gdImageGif(image, file);
    std::fclose(file);
    gdImageDestroy(image);
  }

  // Returns the pending error as text and clears it. The text is copied before the clear, and
  // afterwards the context can be used again without the old error.
  std::string message() {
    compose_error_message(ctx.get());
    std::string text = ctx->error_message.str();
    clear_error_state(ctx.get());
    return text;
  }

  scratch_folder pictures;
};

}  // namespace

TEST(Images, OnlyTheBuiltInPicturesOfTheServerIgnoreTheImageOption) {
  image_run r;
  static_export_state exporting;
  struct mode_case {
    const char* name;
    picture_kind kind;
    static_export_state* export_state;
    int option;
    int mode;
  };
  // The report and exported rows expect the option unchanged. The other two expect it without
  // write permission for group and others: 0666 & ~022 is 0644, and 0660 & ~022 is 0640.
  const mode_case cases[] = {
      {"chart.gif", picture_kind::report, nullptr, 0666, 0666},
      {"builtin.gif", picture_kind::builtin, nullptr, 0666, 0644},
      {"group.gif", picture_kind::builtin, nullptr, 0660, 0640},
      {"exported.gif", picture_kind::builtin, &exporting, 0666, 0666},  // part of the export's output
  };
  for (const mode_case& c : cases) {
    r.config->image_file_permissions = c.option;
    r.run->static_export = c.export_state;
    write_picture_file(r.ctx.get(), sstring(r.pictures.file(c.name)), "GIF89a", 6, c.kind);
    ASSERT_FALSE(has_error(r.ctx.get())) << c.name << r.error_text();
    EXPECT_EQ(mode_of(r.pictures.file(c.name)), c.mode) << c.name;
  }
  // exporting is declared after r and so is destroyed first; the run must not be left pointing at
  // it.
  r.run->static_export = nullptr;
}

TEST(Images, ADimVariantIsMadeOnceWithLightenedColours) {
  image_run r;
  r.write_base("x.gif");
  // With width and height 0 the tag says 16 by 16, although the base is 4 by 1, so the default
  // does not come from the picture.
  sstring tag = build_image_tag(r.ctx.get(), "dim_x.gif", 0, 0, false);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(tag, "<img border=\"0\" width=\"16\" height=\"16\" src=\"/picts/dim_x.gif\">");

  std::FILE* file = std::fopen(r.pictures.file("dim_x.gif").c_str(), "rb");
  ASSERT_TRUE(file);
  gdImagePtr image = gdImageCreateFromGif(file);
  std::fclose(file);
  ASSERT_TRUE(image);
  // The opaque greys fit 192 + c / 4 in whole numbers: 0 gives 192, 100 gives 217 and 255 gives
  // 255. The transparent red keeps 200, 0, 0.
  const int expected[4][3] = {{192, 192, 192}, {217, 217, 217}, {255, 255, 255}, {200, 0, 0}};
  for (int x = 0; x < 4; ++x) {
    // Goes through the pixel's index to its colour, so the test does not depend on the order of
    // the palette in the written file.
    int index = gdImageGetPixel(image, x, 0);
    EXPECT_EQ(gdImageRed(image, index), expected[x][0]) << x;
    EXPECT_EQ(gdImageGreen(image, index), expected[x][1]) << x;
    EXPECT_EQ(gdImageBlue(image, index), expected[x][2]) << x;
  }
  gdImageDestroy(image);

  // Made once: without its base, the variant still only is referred to.
  std::filesystem::remove(r.pictures.file("x.gif"));
  // Making the variant again would need the removed base. The sizes 14 and 12 are not zero, so
  // they replace the default.
  tag = build_image_tag(r.ctx.get(), "dim_x.gif", 14, 12, false);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(tag, "<img border=\"0\" width=\"14\" height=\"12\" src=\"/picts/dim_x.gif\">");
}

TEST(Images, UnknownAndUnsafeNamesAreRefused) {
  // A variant whose base is unknown fails on its base, and reads no file.
  const char* const names[][2] = {{"nosuch.gif", "nosuch.gif"}, {"dim_nosuch.gif", "nosuch.gif"},
                                  {"../x.gif", "../x.gif"},     {"a/b.gif", "a/b.gif"},
                                  {"x\".gif", "x\".gif"}};
  // Each name gets its own run, so neither an earlier error nor an earlier file can affect the
  // result. The empty folder afterwards shows that a refused name leaves no variant behind.
  for (const auto& [name, unknown] : names) {
    image_run r;
    EXPECT_EQ(build_image_tag(r.ctx.get(), name, 0, 0, false), "") << name;
    EXPECT_EQ(r.message(), std::string("Unknown image name: ") + unknown) << name;
    EXPECT_TRUE(std::filesystem::is_empty(r.pictures.path)) << name;
  }
  // A picture whose base is not there is an error of the base.
  image_run r;
  // y.gif exists but holds no GIF data. The variant cannot be made from it, and the message names
  // the base rather than dim_y.gif.
  std::FILE* broken = std::fopen(r.pictures.file("y.gif").c_str(), "wb");
  std::fputs("not a gif", broken);
  std::fclose(broken);
  build_image_tag(r.ctx.get(), "dim_y.gif", 0, 0, false);
  EXPECT_EQ(r.message(), "Unable to read file " + r.pictures.file("y.gif"));
}

TEST(Images, AnEmailedViewRefersToPicturesAsInlineParts) {
  image_run r;
  r.write_base("x.gif");
  r.write_base("anim.gif");
  r.config->configuration_mode = "send_view_by_email";
  // A "cid:" address refers to a part of the same mail by its content id. The id here is the MD5
  // of the bare file name, without the URL prefix.
  EXPECT_EQ(build_image_tag(r.ctx.get(), "x.gif", 0, 0, false),
            "<img border=\"0\" width=\"16\" height=\"16\" src=\"cid:" + md5_hex_sstring("x.gif").str() + "\">");
  // anim.gif keeps its server address even in the mail mode, and its given size is used as usual.
  EXPECT_EQ(build_image_tag(r.ctx.get(), "anim.gif", 3, 4, false),
            "<img border=\"0\" width=\"3\" height=\"4\" src=\"/picts/anim.gif\">");
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
}
