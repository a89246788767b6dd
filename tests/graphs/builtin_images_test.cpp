// The built-in pictures: every one decodes as a GIF of its listed size, a
// few pixels show what it is, files are written whole and once, blank.gif
// is a transparent spacer built under the image lock, and unknown names
// are refused.
#include "graphs/builtin_images.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "graphs/gif_data.h"
#include "logformat/log_test_support.h"
#include "report/view_test_support.h"

namespace {

// A run whose built-in images go to a scratch folder of its own. The pictures member is
// constructed before the constructor body runs, so its path is ready there. The directory setting
// ends in a slash, as the file name follows it directly.
struct picture_run : scratch_data_directory, log_test_run {
  picture_run() { run->builtin_images_directory = sstring(pictures.path + "/"); }

  // Returns the composed error text and clears the error, so the next call in the same test starts
  // without one. The text is copied out before the clearing.
  std::string message() {
    compose_error_message(ctx.get());
    std::string text = ctx->error_message.str();
    clear_error_state(ctx.get());
    return text;
  }

  scratch_folder pictures;
};

// Reads in binary mode so the bytes compare exactly. A file that cannot be opened gives an empty
// string.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The decoded picture; nullptr when it is no GIF.
gdImagePtr decode(const std::string& bytes) {
  // gd takes a non-const pointer, hence the cast. The caller owns the picture and must release it
  // with gdImageDestroy.
  return gdImageCreateFromGifPtr(int(bytes.size()), const_cast<char*>(bytes.data()));
}

// The defaulted comparison lets EXPECT_EQ and EXPECT_NE check the three channels at once.
struct rgb {
  int r, g, b;
  bool operator==(const rgb&) const = default;
};

// gdImageGetPixel gives a colour index, which has to be looked up channel by channel before it can
// be compared between pictures, since each GIF has its own palette.
rgb colour_at(gdImagePtr image, int x, int y) {
  int index = gdImageGetPixel(image, x, y);
  return {gdImageRed(image, index), gdImageGreen(image, index), gdImageBlue(image, index)};
}

// gd reports -1 when a picture has no transparent colour, and then no pixel counts as transparent.
bool transparent_at(gdImagePtr image, int x, int y) {
  return gdImageGetTransparent(image) >= 0 && gdImageGetPixel(image, x, y) == gdImageGetTransparent(image);
}

}  // namespace

// Walks the table beside a list of expected entries, so an added, removed or moved picture needs
// the same change here. The size found by decoding and the size stored in the table are checked
// separately, because they can differ: docs_mmc1.gif is drawn 284 high but listed as 271, and many
// entries list 0 by 0.
TEST(BuiltinImages, EveryPictureDecodesAtItsSizeInTheTableOrder) {
  // name, drawn width and height, and the size the table gives pages.
  struct entry {
    const char* name;
    int width, height, table_width, table_height;
  };
  const char* const menu_icons[] = {"addlogdata.gif",   "rebuilddb.gif",     "editoptions.gif",
                                    "createconfig.gif", "createmanyconfigs.gif", "databaseinfo.gif",
                                    "deleteconfig.gif", "modifydefaultconfig.gif", "modifyprefs.gif",
                                    "generatehtml.gif", "sendviewbyemail.gif", "logout.gif",
                                    "openconfig.gif",   "quickstart.gif",    "saveas.gif",
                                    "scheduling.gif"};
  const char* const later_menu_icons[] = {"updatedb.gif", "expiredatabase.gif", "convertdatabase.gif",
                                          "viewdocs.gif", "viewstats.gif",      "admin.gif"};
  // The list is put together in table order: 31 small pictures, 16 menu icons, 4 logo and page
  // pictures, 6 later menu icons and 6 documentation pictures, 63 in all.
  std::vector<entry> expected = {
      {"x.gif", 14, 12, 0, 0},        {"duplicate.gif", 14, 12, 0, 0},  {"drive.gif", 14, 12, 0, 0},
      {"arrowminus.gif", 23, 14, 0, 0}, {"arrowplus.gif", 23, 14, 0, 0}, {"arrownoexp.gif", 23, 14, 0, 0},
      {"all.gif", 14, 12, 0, 0},      {"downarrow.gif", 9, 12, 0, 0},   {"uparrow.gif", 12, 12, 0, 0},
      {"lower.gif", 14, 12, 0, 0},    {"anim.gif", 64, 59, 0, 0},       {"dir.gif", 14, 12, 0, 0},
      {"file.gif", 14, 12, 0, 0},     {"go.gif", 14, 12, 0, 0},         {"host.gif", 14, 12, 0, 0},
      {"net.gif", 14, 12, 0, 0},      {"question.gif", 10, 10, 0, 0},   {"time.gif", 14, 12, 0, 0},
      {"check.gif", 9, 9, 0, 0},      {"uncheck.gif", 9, 9, 0, 0},      {"down.gif", 11, 6, 0, 0},
      {"down14.gif", 14, 12, 0, 0},   {"ddown.gif", 14, 12, 0, 0},      {"right.gif", 6, 11, 0, 0},
      {"right14.gif", 14, 12, 0, 0},  {"rright.gif", 14, 12, 0, 0},     {"info.gif", 12, 12, 0, 0},
      {"lock.gif", 12, 12, 0, 0},     {"defbbarl.gif", 2, 12, 0, 0},    {"defbbarr.gif", 3, 12, 0, 0},
      {"defbbaru.gif", 1, 12, 0, 0},
  };
  for (const char* name : menu_icons) expected.push_back({name, 25, 25, 0, 0});
  expected.insert(expected.end(), {{"logo.gif", 90, 30, 90, 30},
                                   {"docslogo.gif", 92, 44, 0, 0},
                                   {"titleedge.gif", 1, 2, 0, 0},
                                   {"docspicture.gif", 350, 47, 0, 0}});
  for (const char* name : later_menu_icons) expected.push_back({name, 25, 25, 0, 0});
  expected.insert(expected.end(), {{"docs_wwwroot_directory.gif", 400, 283, 400, 272},
                                   {"docs_mmc1.gif", 400, 284, 400, 271},
                                   {"docs_cgibin_VD.gif", 400, 376, 400, 376},
                                   {"docs_cgibin_permission.gif", 400, 407, 400, 407},
                                   {"docs_varnelt_permission.gif", 400, 415, 400, 415},
                                   {"docs_varnelt_VD.gif", 400, 376, 400, 376}});
  ASSERT_EQ(expected.size(), 63u);

  // The table ends with an entry whose name is null. The count is asserted before the loop below,
  // which indexes both lists with the same i.
  size_t count = 0;
  while (builtin_image_table[count].name) ++count;
  ASSERT_EQ(count, expected.size());
  for (size_t i = 0; i < count; ++i) {
    const builtin_image& image = builtin_image_table[i];
    const entry& want = expected[i];
    EXPECT_STREQ(image.name, want.name) << i;
    EXPECT_EQ(image.width, want.table_width) << want.name;
    EXPECT_EQ(image.height, want.table_height) << want.name;
    // A whole file: the GIF trailer is its last byte.
    ASSERT_GT(image.length, 6u) << want.name;
    // The length was asserted to be above 6, so these six bytes and the last byte can be read.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.bytes), 6), "GIF89a") << want.name;
    EXPECT_EQ(image.bytes[image.length - 1], 0x3B) << want.name;
    gdImagePtr decoded = gdImageCreateFromGifPtr(int(image.length), const_cast<unsigned char*>(image.bytes));
    ASSERT_TRUE(decoded) << want.name;
    EXPECT_EQ(gdImageSX(decoded), want.width) << want.name;
    EXPECT_EQ(gdImageSY(decoded), want.height) << want.name;
    gdImageDestroy(decoded);
  }
}

TEST(BuiltinImages, PicturesShowWhatTheyAre) {
  // Gives nullptr for a name the table does not have, as well as for bytes that do not decode. The
  // caller destroys the picture.
  auto decoded = [](const char* name) {
    const builtin_image* image = find_builtin_image(name);
    return image ? gdImageCreateFromGifPtr(int(image->length), const_cast<unsigned char*>(image->bytes)) : nullptr;
  };
  // The default table bar is the default bar colour in its middle rows,
  // and clear above and below so that neighbouring bars stay apart.
  for (const char* name : {"defbbarl.gif", "defbbaru.gif", "defbbarr.gif"}) {
    gdImagePtr bar = decoded(name);
    ASSERT_TRUE(bar) << name;
    // The bars are 12 pixels high, so rows 0 and 11 are the first and the last. Row 5 is tested in
    // the last column, which is x = 1, 0 and 2 for the widths 2, 1 and 3.
    EXPECT_TRUE(transparent_at(bar, 0, 0)) << name;
    EXPECT_TRUE(transparent_at(bar, 0, 11)) << name;
    EXPECT_FALSE(transparent_at(bar, gdImageSX(bar) - 1, 5)) << name;
    gdImageDestroy(bar);
  }
  gdImagePtr unit = decoded("defbbaru.gif");
  EXPECT_EQ(colour_at(unit, 0, 5), (rgb{102, 102, 255}));
  gdImageDestroy(unit);

  // A check box: white inside with a mark, an empty one without.
  gdImagePtr check = decoded("check.gif");
  gdImagePtr uncheck = decoded("uncheck.gif");
  // The same corner colour ties the two boxes together, so the pixel near the middle of the 9 by 9
  // picture is what tells them apart.
  EXPECT_EQ(colour_at(check, 0, 0), colour_at(uncheck, 0, 0));
  EXPECT_NE(colour_at(check, 4, 5), (rgb{255, 255, 255}));
  EXPECT_EQ(colour_at(uncheck, 4, 5), (rgb{255, 255, 255}));
  gdImageDestroy(check);
  gdImageDestroy(uncheck);

  // Icons stand on a clear background; the delete cross is red.
  gdImagePtr cross = decoded("x.gif");
  // The cross is 14 by 12, so this is its bottom left corner.
  EXPECT_TRUE(transparent_at(cross, 0, 11));
  EXPECT_EQ(colour_at(cross, 3, 2).r, 204);
  gdImageDestroy(cross);

  // The menu icons differ from one another.
  const builtin_image* first = find_builtin_image("addlogdata.gif");
  for (const char* name : {"rebuilddb.gif", "updatedb.gif", "expiredatabase.gif", "admin.gif"}) {
    const builtin_image* other = find_builtin_image(name);
    ASSERT_TRUE(other) << name;
    // The length is passed explicitly because GIF data may contain zero bytes, which would cut
    // short a string built from the pointer alone.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(other->bytes), other->length),
              std::string(reinterpret_cast<const char*>(first->bytes), first->length))
        << name;
  }

  // anim.gif loops through several frames.
  const builtin_image* anim = find_builtin_image("anim.gif");
  std::string bytes(reinterpret_cast<const char*>(anim->bytes), anim->length);
  // The application extension of this name carries the loop count of an animated GIF.
  EXPECT_NE(bytes.find("NETSCAPE2.0"), std::string::npos);
  size_t frames = 0;
  // These three bytes start a graphic control extension, the block that precedes a frame and holds
  // its delay. They are counted in the raw bytes because gdImageCreateFromGifPtr returns a single
  // picture.
  for (size_t at = bytes.find("\x21\xF9\x04"); at != std::string::npos; at = bytes.find("\x21\xF9\x04", at + 1)) {
    ++frames;
  }
  EXPECT_GE(frames, 2u);
}

TEST(BuiltinImages, APictureIsWrittenWholeOnceWithItsTableSize) {
  picture_run r;
  // Both start at -1, a value the table does not use, so a changed value shows that the call has
  // set it.
  int32_t width = -1, height = -1;
  write_builtin_image(r.ctx.get(), "logo.gif", width, height);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(width, 90);
  EXPECT_EQ(height, 30);
  const builtin_image* logo = find_builtin_image("logo.gif");
  std::string written = file_text(r.pictures.file("logo.gif"));
  EXPECT_EQ(written, std::string(reinterpret_cast<const char*>(logo->bytes), logo->length));

  write_builtin_image(r.ctx.get(), "x.gif", width, height);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  // The table lists no size for x.gif, so 0 by 0 replaces the 90 by 30 left from the logo. The
  // file itself still holds the full 14 by 12 picture.
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  gdImagePtr cross = decode(file_text(r.pictures.file("x.gif")));
  ASSERT_TRUE(cross);
  EXPECT_EQ(gdImageSX(cross), 14);
  gdImageDestroy(cross);

  // Four bytes of 210 inside a picture are picture data like any other.
  const unsigned char marked[] = {'G', 'I', 'F', 210, 210, 210, 210, 1, 2, 0x3B};
  // The ten bytes are not a decodable GIF, which does not matter here: they are written as they
  // are, with the length taken from the argument.
  write_builtin_image_bytes(r.ctx.get(), sstring(r.pictures.file("marked.gif")), marked, sizeof marked);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(file_text(r.pictures.file("marked.gif")), std::string(reinterpret_cast<const char*>(marked), sizeof marked));

  // A file already there is left alone, even a replaced one.
  std::ofstream(r.pictures.file("logo.gif"), std::ios::binary) << "mine";
  // The temporary stream above is closed at the end of its statement, so the replaced content is
  // on disk before this call.
  write_builtin_image(r.ctx.get(), "logo.gif", width, height);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(file_text(r.pictures.file("logo.gif")), "mine");
  // The size was 0 after x.gif, so 90 shows that the table size is given even when the file is
  // left alone.
  EXPECT_EQ(width, 90);
}

TEST(BuiltinImages, BlankIsATransparentSpacerMadeUnderTheImageLock) {
  picture_run r;
  int32_t width = -1, height = -1;
  write_builtin_image(r.ctx.get(), "blank.gif", width, height);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  // The call takes the lock for the drawing and has to give it back before it returns.
  EXPECT_FALSE(r.run->holds_image_lock);
  gdImagePtr blank = decode(file_text(r.pictures.file("blank.gif")));
  ASSERT_TRUE(blank);
  EXPECT_EQ(gdImageSX(blank), 14);
  EXPECT_EQ(gdImageSY(blank), 12);
  EXPECT_TRUE(transparent_at(blank, 0, 0));
  // The opposite corner of the 14 by 12 picture, so the transparency is not just that of the first
  // pixel.
  EXPECT_TRUE(transparent_at(blank, 13, 11));
  gdImageDestroy(blank);

  // A caller drawing a graph keeps the lock it holds.
  std::filesystem::remove(r.pictures.file("blank.gif"));
  // The file was removed first, since an existing one is left alone and nothing would be drawn
  // while the lock is held.
  enter_image_lock(r.ctx.get());
  write_builtin_image(r.ctx.get(), "blank.gif", width, height);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  // The inner call must not release a lock it did not take, or the caller would go on drawing
  // without it.
  EXPECT_TRUE(r.run->holds_image_lock);
  leave_image_lock(r.ctx.get());
  EXPECT_TRUE(std::filesystem::exists(r.pictures.file("blank.gif")));

  // Written once.
  std::ofstream(r.pictures.file("blank.gif"), std::ios::binary) << "mine";
  // Calling the builder directly shows that it leaves an existing file alone by itself, without
  // help from write_builtin_image.
  build_blank_gif(r.ctx.get());
  EXPECT_EQ(file_text(r.pictures.file("blank.gif")), "mine");
}

TEST(BuiltinImages, UnknownNameAndUnwritableFolderAreErrors) {
  picture_run r;
  int32_t width = -1, height = -1;
  write_builtin_image(r.ctx.get(), "nosuch.gif", width, height);
  EXPECT_EQ(r.message(), "Unknown image name: nosuch.gif");
  // An unknown name leaves the caller's size untouched and creates no file.
  EXPECT_EQ(width, -1);
  EXPECT_TRUE(std::filesystem::is_empty(r.pictures.path));

  // A folder that is not there: the file cannot be created.
  r.run->builtin_images_directory = sstring(r.pictures.file("missing") + "/");
  // go.gif is copied from the table and blank.gif is drawn, so both ways of making a file meet the
  // missing folder.
  for (const char* name : {"go.gif", "blank.gif"}) {
    write_builtin_image(r.ctx.get(), name, width, height);
    // rfind with position 0 finds the text only at the very start, so this tests the beginning of
    // the message and lets further text follow the file name.
    EXPECT_EQ(r.message().rfind("Unable to create file " + r.pictures.file("missing/") + name, 0), 0u) << name;
    // A failure while making blank.gif must release the image lock too, or the lock would stay
    // held after the error.
    EXPECT_FALSE(r.run->holds_image_lock) << name;
  }
}

TEST(BuiltinImages, NothingIsWrittenWhilePagesShowNoImages) {
  picture_run r;
  // A served run without a statistics folder has nowhere to show them.
  r.run->online = true;
  r.config->statistics_server_path = sstring();
  int32_t width = -1, height = -1;
  // Even the unknown name passes without an error, so the check for shown images comes before the
  // name is looked up.
  for (const char* name : {"logo.gif", "blank.gif", "nosuch.gif"}) {
    write_builtin_image(r.ctx.get(), name, width, height);
    EXPECT_FALSE(has_error(r.ctx.get())) << name;
  }
  // The size is left alone as well, so a caller must set its own starting values before the call.
  EXPECT_EQ(width, -1);
  EXPECT_TRUE(std::filesystem::is_empty(r.pictures.path));
}
