// Build-time tool: draws the program's built-in pictures (icons, bar caps,
// menu icons, logos and the pictures of the documentation) with libgd and
// writes them as byte arrays for src/graphs/gif_data.cpp to include.
// Usage: draw_builtin_images <output.inc>
#include <gd.h>
#include <gdfonts.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct rgb {
  int r, g, b;
};

const rgb kOutline{51, 51, 51};
const rgb kWhite{255, 255, 255};
const rgb kPaper{250, 250, 250};
const rgb kGrey{153, 153, 153};
const rgb kLightGrey{221, 221, 221};
const rgb kBlue{51, 85, 170};
const rgb kLightBlue{170, 200, 240};
const rgb kBarBlue{102, 102, 255};
const rgb kRed{204, 0, 0};
const rgb kGreen{0, 153, 51};
const rgb kFolder{240, 200, 80};
const rgb kFolderEdge{160, 120, 20};
const rgb kGold{220, 170, 40};

// A palette picture whose background is transparent. The background is a
// colour no picture uses, so that white stays opaque.
class canvas {
 public:
  canvas(int width, int height, bool transparent = true) : image_(gdImageCreate(width, height)) {
    int background = transparent ? colour({255, 0, 255}) : colour(kWhite);
    if (transparent) gdImageColorTransparent(image_, background);
  }
  ~canvas() { gdImageDestroy(image_); }
  canvas(const canvas&) = delete;
  canvas& operator=(const canvas&) = delete;

  gdImagePtr image() const { return image_; }
  int width() const { return gdImageSX(image_); }
  int height() const { return gdImageSY(image_); }

  int colour(rgb c) {
    int index = gdImageColorExact(image_, c.r, c.g, c.b);
    return index >= 0 ? index : gdImageColorAllocate(image_, c.r, c.g, c.b);
  }
  void pixel(int x, int y, rgb c) { gdImageSetPixel(image_, x, y, colour(c)); }
  void line(int x0, int y0, int x1, int y1, rgb c, int thickness = 1) {
    gdImageSetThickness(image_, thickness);
    gdImageLine(image_, x0, y0, x1, y1, colour(c));
    gdImageSetThickness(image_, 1);
  }
  void fill(int x0, int y0, int x1, int y1, rgb c) { gdImageFilledRectangle(image_, x0, y0, x1, y1, colour(c)); }
  void frame(int x0, int y0, int x1, int y1, rgb c) { gdImageRectangle(image_, x0, y0, x1, y1, colour(c)); }
  void box(int x0, int y0, int x1, int y1, rgb inside, rgb edge) {
    fill(x0, y0, x1, y1, inside);
    frame(x0, y0, x1, y1, edge);
  }
  void polygon(std::vector<gdPoint> points, rgb c) {
    gdImageFilledPolygon(image_, points.data(), int(points.size()), colour(c));
  }
  void outlined_polygon(std::vector<gdPoint> points, rgb inside, rgb edge) {
    gdImageFilledPolygon(image_, points.data(), int(points.size()), colour(inside));
    gdImagePolygon(image_, points.data(), int(points.size()), colour(edge));
  }
  void disc(int cx, int cy, int diameter, rgb c) { gdImageFilledEllipse(image_, cx, cy, diameter, diameter, colour(c)); }
  void ring(int cx, int cy, int diameter, rgb c) { gdImageArc(image_, cx, cy, diameter, diameter, 0, 360, colour(c)); }
  void arc(int cx, int cy, int diameter, int from, int to, rgb c) {
    gdImageArc(image_, cx, cy, diameter, diameter, from, to, colour(c));
  }
  void text(int x, int y, const std::string& s, rgb c) {
    gdImageString(image_, gdFontGetSmall(), x, y, reinterpret_cast<unsigned char*>(const_cast<char*>(s.c_str())),
                  colour(c));
  }
  // Small pictures drawn from rows of '#' (the colour) and '.' (nothing).
  void glyph(int x, int y, const std::vector<std::string>& rows, rgb c) {
    for (size_t row = 0; row < rows.size(); ++row) {
      for (size_t column = 0; column < rows[row].size(); ++column) {
        if (rows[row][column] == '#') pixel(x + int(column), y + int(row), c);
      }
    }
  }

  std::vector<unsigned char> gif() const {
    int size = 0;
    void* bytes = gdImageGifPtr(image_, &size);
    std::vector<unsigned char> out(static_cast<unsigned char*>(bytes), static_cast<unsigned char*>(bytes) + size);
    gdFree(bytes);
    return out;
  }

 private:
  gdImagePtr image_;
};

// --- Shapes shared by several pictures ---

void page(canvas& c, int x0, int y0, int x1, int y1) {
  int fold = (x1 - x0) / 3;
  c.outlined_polygon({{x0, y0}, {x1 - fold, y0}, {x1, y0 + fold}, {x1, y1}, {x0, y1}}, kPaper, kOutline);
  c.line(x1 - fold, y0, x1 - fold, y0 + fold, kOutline);
  c.line(x1 - fold, y0 + fold, x1, y0 + fold, kOutline);
}

void page_lines(canvas& c, int x0, int x1, int y0, int y1, int step) {
  for (int y = y0; y <= y1; y += step) c.line(x0, y, x1, y, kGrey);
}

void folder(canvas& c, int x0, int y0, int x1, int y1) {
  int tab = (x1 - x0) * 2 / 5;
  c.box(x0, y0, x0 + tab, y0 + 2, kFolder, kFolderEdge);
  c.box(x0, y0 + 2, x1, y1, kFolder, kFolderEdge);
}

void cylinder(canvas& c, int cx, int top, int width, int height, rgb body) {
  int half = width / 2;
  int lid = width / 3;
  c.fill(cx - half, top + lid / 2, cx + half, top + height - lid / 2, body);
  gdImageFilledEllipse(c.image(), cx, top + height - lid / 2, width, lid, c.colour(body));
  gdImageArc(c.image(), cx, top + height - lid / 2, width, lid, 0, 180, c.colour(kOutline));
  c.line(cx - half, top + lid / 2, cx - half, top + height - lid / 2, kOutline);
  c.line(cx + half, top + lid / 2, cx + half, top + height - lid / 2, kOutline);
  gdImageFilledEllipse(c.image(), cx, top + lid / 2, width, lid, c.colour(kLightBlue));
  gdImageEllipse(c.image(), cx, top + lid / 2, width, lid, c.colour(kOutline));
}

void plus_sign(canvas& c, int cx, int cy, int arm, rgb colour) {
  c.fill(cx - arm, cy - 1, cx + arm, cy + 1, colour);
  c.fill(cx - 1, cy - arm, cx + 1, cy + arm, colour);
}

void minus_sign(canvas& c, int cx, int cy, int arm, rgb colour) { c.fill(cx - arm, cy - 1, cx + arm, cy + 1, colour); }

void cross(canvas& c, int x0, int y0, int x1, int y1, rgb colour, int thickness) {
  c.line(x0, y0, x1, y1, colour, thickness);
  c.line(x1, y0, x0, y1, colour, thickness);
}

void up_arrow(canvas& c, int cx, int top, int bottom, int half, rgb colour) {
  c.polygon({{cx - half, top + half}, {cx, top}, {cx + half, top + half}}, colour);
  c.fill(cx - half / 2, top + half, cx + half / 2, bottom, colour);
}

void clock_face(canvas& c, int cx, int cy, int diameter) {
  c.disc(cx, cy, diameter, kWhite);
  c.ring(cx, cy, diameter, kOutline);
  c.line(cx, cy, cx, cy - diameter / 2 + 2, kOutline);
  c.line(cx, cy, cx + diameter / 3, cy, kOutline);
}

// --- The pictures ---

using drawing = std::function<void(canvas&)>;

void draw_x(canvas& c) { cross(c, 3, 2, 10, 9, kRed, 2); }

void draw_duplicate(canvas& c) {
  c.box(1, 0, 8, 7, kPaper, kOutline);
  c.box(5, 4, 12, 11, kPaper, kOutline);
  c.line(7, 7, 10, 7, kGrey);
  c.line(7, 9, 10, 9, kGrey);
}

void draw_drive(canvas& c) {
  c.box(1, 3, 12, 9, kLightGrey, kOutline);
  c.line(3, 6, 7, 6, kOutline);
  c.fill(9, 5, 10, 6, kGreen);
}

void draw_tree_arrow(canvas& c, int sign) {
  int start = 4;
  if (sign != 0) {
    c.box(1, 3, 9, 11, kWhite, kOutline);
    c.line(3, 7, 7, 7, kOutline);
    if (sign > 0) c.line(5, 5, 5, 9, kOutline);
    start = 10;
  }
  c.line(start, 7, 16, 7, kGrey);
  c.polygon({{16, 3}, {21, 7}, {16, 11}}, kOutline);
}

void draw_all(canvas& c) {
  c.fill(2, 1, 6, 5, kBarBlue);
  c.fill(8, 1, 12, 5, kBarBlue);
  c.fill(2, 6, 6, 10, kBarBlue);
  c.fill(8, 6, 12, 10, kBarBlue);
}

void draw_downarrow(canvas& c) {
  c.fill(3, 0, 5, 6, kOutline);
  c.polygon({{0, 6}, {8, 6}, {4, 11}}, kOutline);
}

void draw_uparrow(canvas& c) { up_arrow(c, 5, 0, 11, 5, kOutline); }

void draw_lower(canvas& c) {
  c.fill(2, 0, 3, 8, kOutline);
  c.fill(2, 7, 9, 8, kOutline);
  c.polygon({{9, 4}, {13, 7}, {9, 11}}, kOutline);
}

void draw_dir(canvas& c) { folder(c, 1, 1, 12, 10); }

void draw_file(canvas& c) {
  page(c, 3, 0, 11, 11);
  page_lines(c, 5, 9, 5, 9, 2);
}

void draw_go(canvas& c) {
  c.disc(7, 6, 11, kGreen);
  c.polygon({{5, 3}, {9, 6}, {5, 9}}, kWhite);
}

void draw_host(canvas& c) {
  c.box(1, 0, 12, 8, kLightBlue, kOutline);
  c.fill(6, 9, 7, 10, kOutline);
  c.line(3, 11, 10, 11, kOutline);
}

void draw_net(canvas& c) {
  c.disc(7, 6, 11, kLightBlue);
  c.ring(7, 6, 11, kBlue);
  gdImageEllipse(c.image(), 7, 6, 5, 11, c.colour(kBlue));
  c.line(2, 6, 12, 6, kBlue);
}

void draw_question(canvas& c) {
  c.glyph(1, 0, {".######.", "##....##", "##....##", "......##", "....###.", "...##...", "...##...", "........",
                 "...##...", "...##..."},
          kBlue);
}

void draw_time(canvas& c) { clock_face(c, 7, 6, 11); }

void draw_check_box(canvas& c, bool checked) {
  c.box(0, 0, 8, 8, kWhite, kOutline);
  if (!checked) return;
  c.glyph(2, 2, {"....#", "...##", "#.##.", "###..", ".#..."}, kOutline);
}

void draw_down(canvas& c) { c.polygon({{0, 0}, {10, 0}, {5, 5}}, kOutline); }
void draw_down14(canvas& c) { c.polygon({{3, 4}, {11, 4}, {7, 8}}, kOutline); }

void draw_ddown(canvas& c) {
  c.polygon({{3, 1}, {11, 1}, {7, 5}}, kOutline);
  c.polygon({{3, 6}, {11, 6}, {7, 10}}, kOutline);
}

void draw_right(canvas& c) { c.polygon({{0, 0}, {5, 5}, {0, 10}}, kOutline); }
void draw_right14(canvas& c) { c.polygon({{5, 2}, {9, 6}, {5, 10}}, kOutline); }

void draw_rright(canvas& c) {
  c.polygon({{2, 2}, {6, 6}, {2, 10}}, kOutline);
  c.polygon({{7, 2}, {11, 6}, {7, 10}}, kOutline);
}

void draw_info(canvas& c) {
  c.disc(6, 6, 11, kBlue);
  c.glyph(5, 3, {".#.", "...", "##.", ".#.", ".#.", ".#.", "###"}, kWhite);
}

void draw_lock(canvas& c) {
  c.frame(3, 0, 8, 6, kOutline);
  c.frame(4, 1, 7, 6, kOutline);
  c.box(1, 5, 10, 11, kGold, kOutline);
  c.fill(5, 7, 6, 9, kOutline);
}

// Table bars: 12 rows, lit on top, shaded below, clear above and below so
// that the bars of neighbouring rows stay apart.
const rgb kBarRows[12] = {{0, 0, 0},      {170, 170, 255}, {136, 136, 255}, {102, 102, 255},
                          {102, 102, 255}, {102, 102, 255}, {102, 102, 255}, {102, 102, 255},
                          {92, 92, 230},  {82, 82, 204},   {61, 61, 153},   {0, 0, 0}};

void draw_bar_column(canvas& c, int x, double darken) {
  for (int y = 1; y < 11; ++y) {
    rgb row = kBarRows[y];
    c.pixel(x, y, {int(row.r * darken), int(row.g * darken), int(row.b * darken)});
  }
}

void draw_bar_left(canvas& c) {
  draw_bar_column(c, 0, 0.8);
  draw_bar_column(c, 1, 1);
}

void draw_bar_right(canvas& c) {
  draw_bar_column(c, 0, 1);
  draw_bar_column(c, 1, 0.7);
  draw_bar_column(c, 2, 0.5);
}

void draw_bar_unit(canvas& c) { draw_bar_column(c, 0, 1); }

// Menu icons share a tile; the symbol on it tells them apart.
void menu_tile(canvas& c) {
  c.box(1, 1, 23, 23, {232, 236, 246}, {120, 130, 170});
  c.line(2, 2, 22, 2, kWhite);
  c.line(2, 2, 2, 22, kWhite);
}

drawing menu_icon(std::function<void(canvas&)> symbol) {
  return [symbol](canvas& c) {
    menu_tile(c);
    symbol(c);
  };
}

void sliders(canvas& c, int x0, int x1) {
  const int knob[3] = {x0 + 3, x1 - 4, (x0 + x1) / 2};
  for (int i = 0; i < 3; ++i) {
    int y = 7 + i * 5;
    c.line(x0, y, x1, y, kOutline);
    c.box(knob[i] - 1, y - 2, knob[i] + 1, y + 2, kBarBlue, kOutline);
  }
}

void symbol_addlogdata(canvas& c) {
  for (int y = 5; y <= 17; y += 3) c.line(5, y, y % 2 ? 15 : 12, y, kOutline);
  plus_sign(c, 17, 17, 4, kGreen);
}

void symbol_rebuilddb(canvas& c) {
  cylinder(c, 12, 4, 12, 16, kBarBlue);
  c.arc(12, 12, 18, 200, 340, kGreen);
  c.polygon({{18, 5}, {22, 9}, {17, 10}}, kGreen);
}

void symbol_editoptions(canvas& c) {
  c.outlined_polygon({{5, 17}, {16, 6}, {19, 9}, {8, 20}}, kGold, kOutline);
  c.outlined_polygon({{5, 17}, {8, 20}, {4, 21}}, kPaper, kOutline);
  c.fill(16, 6, 17, 7, kRed);
}

void symbol_createconfig(canvas& c) {
  page(c, 5, 4, 16, 20);
  plus_sign(c, 17, 17, 4, kGreen);
}

void symbol_createmanyconfigs(canvas& c) {
  page(c, 8, 3, 18, 16);
  page(c, 5, 6, 15, 20);
  plus_sign(c, 18, 18, 3, kGreen);
}

void symbol_databaseinfo(canvas& c) {
  cylinder(c, 10, 4, 12, 16, kBarBlue);
  c.disc(17, 16, 9, kBlue);
  c.fill(17, 13, 17, 13, kWhite);
  c.fill(17, 15, 17, 19, kWhite);
}

void symbol_deleteconfig(canvas& c) {
  page(c, 5, 4, 16, 20);
  cross(c, 13, 13, 20, 20, kRed, 2);
}

void symbol_modifydefaultconfig(canvas& c) {
  page(c, 4, 3, 20, 21);
  for (int i = 0; i < 3; ++i) {
    int y = 9 + i * 4;
    c.line(7, y, 17, y, kOutline);
    c.fill(8 + i * 4, y - 1, 9 + i * 4, y + 1, kBarBlue);
  }
}

void symbol_modifyprefs(canvas& c) { sliders(c, 5, 19); }

void symbol_generatehtml(canvas& c) {
  page(c, 5, 3, 19, 21);
  c.line(11, 9, 8, 12, kBlue, 2);
  c.line(8, 12, 11, 15, kBlue, 2);
  c.line(13, 9, 16, 12, kBlue, 2);
  c.line(16, 12, 13, 15, kBlue, 2);
}

void symbol_sendviewbyemail(canvas& c) {
  c.box(4, 7, 20, 18, kPaper, kOutline);
  c.line(4, 7, 12, 13, kOutline);
  c.line(20, 7, 12, 13, kOutline);
}

void symbol_logout(canvas& c) {
  c.box(5, 4, 13, 20, {180, 130, 80}, kOutline);
  c.fill(11, 12, 11, 12, kGold);
  c.fill(14, 11, 17, 13, kRed);
  c.polygon({{17, 8}, {21, 12}, {17, 16}}, kRed);
}

void symbol_openconfig(canvas& c) {
  c.box(4, 6, 9, 8, kFolder, kFolderEdge);
  c.box(4, 8, 18, 19, kFolder, kFolderEdge);
  c.outlined_polygon({{7, 12}, {21, 12}, {18, 19}, {4, 19}}, {250, 225, 130}, kFolderEdge);
}

void symbol_quickstart(canvas& c) {
  c.outlined_polygon({{13, 3}, {6, 13}, {11, 13}, {9, 21}, {18, 10}, {13, 10}, {16, 3}}, kGold, kOutline);
}

void symbol_saveas(canvas& c) {
  c.box(5, 4, 19, 20, kBlue, kOutline);
  c.fill(8, 5, 16, 10, kWhite);
  c.fill(14, 6, 15, 9, kBlue);
  c.fill(8, 14, 16, 19, kLightGrey);
}

void symbol_scheduling(canvas& c) { clock_face(c, 12, 12, 17); }

void symbol_updatedb(canvas& c) {
  cylinder(c, 10, 6, 12, 15, kBarBlue);
  up_arrow(c, 18, 3, 14, 4, kGreen);
}

void symbol_expiredatabase(canvas& c) {
  cylinder(c, 10, 4, 12, 16, kBarBlue);
  minus_sign(c, 18, 17, 4, kRed);
}

void symbol_convertdatabase(canvas& c) {
  cylinder(c, 7, 6, 8, 12, kBarBlue);
  cylinder(c, 18, 6, 8, 12, kGreen);
  c.line(9, 20, 15, 20, kOutline);
  c.polygon({{14, 18}, {17, 20}, {14, 22}}, kOutline);
}

void symbol_viewdocs(canvas& c) {
  c.outlined_polygon({{3, 6}, {12, 8}, {12, 20}, {3, 18}}, kPaper, kOutline);
  c.outlined_polygon({{12, 8}, {21, 6}, {21, 18}, {12, 20}}, kPaper, kOutline);
  c.line(5, 10, 10, 11, kGrey);
  c.line(5, 13, 10, 14, kGrey);
  c.line(14, 11, 19, 10, kGrey);
  c.line(14, 14, 19, 13, kGrey);
}

void symbol_viewstats(canvas& c) {
  c.line(4, 20, 20, 20, kOutline);
  c.line(4, 4, 4, 20, kOutline);
  c.box(6, 13, 9, 19, kBarBlue, kOutline);
  c.box(11, 8, 14, 19, kGreen, kOutline);
  c.box(16, 11, 19, 19, kRed, kOutline);
}

void symbol_admin(canvas& c) {
  c.disc(8, 12, 9, kGold);
  c.ring(8, 12, 9, kOutline);
  c.disc(8, 12, 3, {232, 236, 246});
  c.fill(12, 11, 20, 13, kGold);
  c.fill(17, 14, 18, 16, kGold);
  c.fill(20, 14, 20, 15, kGold);
}

// Logos are shapes only: rising bars under a sweep.
void draw_logo_shape(canvas& c, int left, int bottom, int bar_width, int step, int tallest) {
  const rgb colours[4] = {{120, 150, 230}, {90, 120, 220}, {60, 90, 200}, {30, 60, 170}};
  for (int i = 0; i < 4; ++i) {
    int x = left + i * step;
    int height = tallest * (i + 2) / 5;
    c.box(x, bottom - height, x + bar_width, bottom, colours[i], kOutline);
  }
  int right = left + 3 * step + bar_width;
  for (int t = 0; t < 3; ++t) {
    gdImageArc(c.image(), right + 4, bottom + tallest / 2 + t, 2 * (right - left) + 8, 2 * tallest, 180, 270,
               c.colour({230, 120, 30}));
  }
}

void draw_logo(canvas& c) {
  draw_logo_shape(c, 6, 26, 7, 11, 22);
  c.fill(55, 10, 84, 13, {30, 60, 170});
  c.fill(55, 17, 76, 20, {90, 120, 220});
}

void draw_docslogo(canvas& c) {
  draw_logo_shape(c, 8, 38, 9, 14, 32);
  c.fill(68, 14, 88, 18, {30, 60, 170});
  c.fill(68, 24, 82, 28, {90, 120, 220});
}

void draw_titleedge(canvas& c) {
  c.pixel(0, 0, {102, 102, 204});
  c.pixel(0, 1, {204, 204, 255});
}

void draw_docspicture(canvas& c) {
  for (int x = 0; x < c.width(); ++x) {
    int shade = 60 + x * 150 / c.width();
    c.line(x, 0, x, c.height() - 1, {shade / 2, shade / 2 + 20, 120 + shade / 2});
  }
  for (int i = 0; i < 6; ++i) {
    int x = 250 + i * 14;
    int height = 8 + i * 5;
    c.fill(x, 40 - height, x + 9, 40, {230, 236, 255});
  }
}

// Documentation pictures: a plain window with a folder tree on the left
// and, on the right, what the page explains.
void docs_window(canvas& c, const std::string& title) {
  int w = c.width(), h = c.height();
  c.box(0, 0, w - 1, h - 1, {236, 236, 236}, kOutline);
  c.fill(1, 1, w - 2, 18, {40, 70, 150});
  c.text(8, 3, title, kWhite);
  for (int i = 0; i < 3; ++i) c.box(w - 18 - i * 16, 4, w - 6 - i * 16, 14, kLightGrey, kOutline);
  c.box(8, 26, 150, h - 9, kWhite, kGrey);
  c.box(158, 26, w - 9, h - 9, kWhite, kGrey);
}

// A folder tree; the entry at "selected" is highlighted.
void docs_tree(canvas& c, const std::vector<std::pair<int, std::string>>& entries, size_t selected) {
  for (size_t i = 0; i < entries.size(); ++i) {
    int depth = entries[i].first;
    int x = 16 + depth * 16;
    int y = 34 + int(i) * 20;
    if (depth > 0) {
      c.line(x - 9, y - 12, x - 9, y + 5, kGrey);
      c.line(x - 9, y + 5, x - 2, y + 5, kGrey);
    }
    folder(c, x, y, x + 13, y + 10);
    if (i == selected) c.fill(x + 17, y - 1, x + 21 + 6 * int(entries[i].second.size()), y + 11, kBlue);
    c.text(x + 19, y - 1, entries[i].second, i == selected ? kWhite : kOutline);
  }
}

void docs_check_rows(canvas& c, int x, int y, const std::vector<std::pair<std::string, bool>>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    int top = y + int(i) * 22;
    c.box(x, top, x + 10, top + 10, kWhite, kOutline);
    if (rows[i].second) c.glyph(x + 3, top + 3, {"....#", "...##", "#.##.", "###..", ".#..."}, kOutline);
    c.text(x + 18, top - 1, rows[i].first, kOutline);
  }
}

void docs_buttons(canvas& c) {
  int y = c.height() - 36;
  c.box(c.width() - 150, y, c.width() - 90, y + 18, kLightGrey, kOutline);
  c.text(c.width() - 127, y + 3, "OK", kOutline);
  c.box(c.width() - 80, y, c.width() - 20, y + 18, kLightGrey, kOutline);
  c.text(c.width() - 68, y + 3, "Cancel", kOutline);
}

const std::vector<std::pair<int, std::string>> kWebTree = {
    {0, "Web server"}, {1, "wwwroot"}, {2, "cgi-bin"}, {2, "images"}, {2, "varnelt"}, {1, "logs"}};

void draw_docs_wwwroot_directory(canvas& c) {
  docs_window(c, "Web server folders");
  docs_tree(c, kWebTree, 1);
  const char* files[] = {"cgi-bin", "images", "varnelt", "index.html"};
  for (int i = 0; i < 4; ++i) {
    int y = 36 + i * 20;
    if (i < 3) {
      folder(c, 168, y, 181, y + 10);
    } else {
      page(c, 170, y - 1, 179, y + 11);
    }
    c.text(188, y - 1, files[i], kOutline);
  }
}

void draw_docs_mmc1(canvas& c) {
  docs_window(c, "Server console");
  docs_tree(c, kWebTree, 0);
  c.fill(159, 27, c.width() - 10, 42, kLightGrey);
  c.text(166, 28, "Name", kOutline);
  c.text(276, 28, "State", kOutline);
  const char* sites[] = {"Default site", "Test site"};
  for (int i = 0; i < 2; ++i) {
    int y = 50 + i * 20;
    c.box(166, y, 177, y + 8, kLightBlue, kOutline);
    c.text(184, y - 2, sites[i], kOutline);
    c.text(276, y - 2, "Running", kGreen);
  }
}

void draw_docs_virtual_directory(canvas& c, size_t selected, const std::string& alias) {
  docs_window(c, "Virtual directory");
  docs_tree(c, kWebTree, selected);
  c.text(170, 36, "Alias:", kOutline);
  c.box(230, 33, 380, 49, kWhite, kOutline);
  c.text(236, 35, alias, kOutline);
  c.text(170, 64, "Folder:", kOutline);
  c.box(230, 61, 380, 77, kWhite, kOutline);
  c.text(236, 63, "/srv/" + alias, kOutline);
  c.line(300, 80, 300, 110, kBlue, 2);
  c.polygon({{294, 108}, {306, 108}, {300, 116}}, kBlue);
  folder(c, 286, 122, 314, 142);
  docs_buttons(c);
}

void draw_docs_permission(canvas& c, size_t selected, bool execute) {
  docs_window(c, "Permissions");
  docs_tree(c, kWebTree, selected);
  c.text(170, 34, "Allow:", kOutline);
  docs_check_rows(c, 176, 56, {{"Read", true}, {"Write", false}, {"Run scripts", true}, {"Execute", execute}});
  docs_buttons(c);
}

struct picture {
  const char* name;
  int width;
  int height;
  drawing draw;
};

// The animation: a ring of dots, one of them lit, going round.
std::vector<unsigned char> draw_anim() {
  const int frames = 8;
  std::vector<unsigned char> out;
  int size = 0;
  // Takes size after the call that set it.
  auto append = [&out, &size](void* bytes) {
    out.insert(out.end(), static_cast<unsigned char*>(bytes), static_cast<unsigned char*>(bytes) + size);
    gdFree(bytes);
  };
  for (int frame = 0; frame < frames; ++frame) {
    canvas c(64, 59, false);
    // The same colours in the same order in every frame: one global palette.
    int lit = c.colour(kBlue);
    int dim = c.colour(kLightGrey);
    for (int dot = 0; dot < frames; ++dot) {
      double angle = dot * 2 * std::numbers::pi / frames;
      int x = 32 + int(std::lround(20 * std::cos(angle)));
      int y = 29 + int(std::lround(20 * std::sin(angle)));
      gdImageFilledEllipse(c.image(), x, y, 9, 9, dot == frame ? lit : dim);
    }
    if (frame == 0) append(gdImageGifAnimBeginPtr(c.image(), &size, 1, 0));
    append(gdImageGifAnimAddPtr(c.image(), &size, 0, 0, 0, 10, gdDisposalNone, nullptr));
  }
  append(gdImageGifAnimEndPtr(&size));
  return out;
}

std::vector<picture> pictures() {
  return {
      {"x.gif", 14, 12, draw_x},
      {"duplicate.gif", 14, 12, draw_duplicate},
      {"drive.gif", 14, 12, draw_drive},
      {"arrowminus.gif", 23, 14, [](canvas& c) { draw_tree_arrow(c, -1); }},
      {"arrowplus.gif", 23, 14, [](canvas& c) { draw_tree_arrow(c, 1); }},
      {"arrownoexp.gif", 23, 14, [](canvas& c) { draw_tree_arrow(c, 0); }},
      {"all.gif", 14, 12, draw_all},
      {"downarrow.gif", 9, 12, draw_downarrow},
      {"uparrow.gif", 12, 12, draw_uparrow},
      {"lower.gif", 14, 12, draw_lower},
      {"anim.gif", 64, 59, nullptr},
      {"dir.gif", 14, 12, draw_dir},
      {"file.gif", 14, 12, draw_file},
      {"go.gif", 14, 12, draw_go},
      {"host.gif", 14, 12, draw_host},
      {"net.gif", 14, 12, draw_net},
      {"question.gif", 10, 10, draw_question},
      {"time.gif", 14, 12, draw_time},
      {"check.gif", 9, 9, [](canvas& c) { draw_check_box(c, true); }},
      {"uncheck.gif", 9, 9, [](canvas& c) { draw_check_box(c, false); }},
      {"down.gif", 11, 6, draw_down},
      {"down14.gif", 14, 12, draw_down14},
      {"ddown.gif", 14, 12, draw_ddown},
      {"right.gif", 6, 11, draw_right},
      {"right14.gif", 14, 12, draw_right14},
      {"rright.gif", 14, 12, draw_rright},
      {"info.gif", 12, 12, draw_info},
      {"lock.gif", 12, 12, draw_lock},
      {"defbbarl.gif", 2, 12, draw_bar_left},
      {"defbbarr.gif", 3, 12, draw_bar_right},
      {"defbbaru.gif", 1, 12, draw_bar_unit},
      {"addlogdata.gif", 25, 25, menu_icon(symbol_addlogdata)},
      {"rebuilddb.gif", 25, 25, menu_icon(symbol_rebuilddb)},
      {"editoptions.gif", 25, 25, menu_icon(symbol_editoptions)},
      {"createconfig.gif", 25, 25, menu_icon(symbol_createconfig)},
      {"createmanyconfigs.gif", 25, 25, menu_icon(symbol_createmanyconfigs)},
      {"databaseinfo.gif", 25, 25, menu_icon(symbol_databaseinfo)},
      {"deleteconfig.gif", 25, 25, menu_icon(symbol_deleteconfig)},
      {"modifydefaultconfig.gif", 25, 25, menu_icon(symbol_modifydefaultconfig)},
      {"modifyprefs.gif", 25, 25, menu_icon(symbol_modifyprefs)},
      {"generatehtml.gif", 25, 25, menu_icon(symbol_generatehtml)},
      {"sendviewbyemail.gif", 25, 25, menu_icon(symbol_sendviewbyemail)},
      {"logout.gif", 25, 25, menu_icon(symbol_logout)},
      {"openconfig.gif", 25, 25, menu_icon(symbol_openconfig)},
      {"quickstart.gif", 25, 25, menu_icon(symbol_quickstart)},
      {"saveas.gif", 25, 25, menu_icon(symbol_saveas)},
      {"scheduling.gif", 25, 25, menu_icon(symbol_scheduling)},
      {"logo.gif", 90, 30, draw_logo},
      {"docslogo.gif", 92, 44, draw_docslogo},
      {"titleedge.gif", 1, 2, draw_titleedge},
      {"docspicture.gif", 350, 47, draw_docspicture},
      {"updatedb.gif", 25, 25, menu_icon(symbol_updatedb)},
      {"expiredatabase.gif", 25, 25, menu_icon(symbol_expiredatabase)},
      {"convertdatabase.gif", 25, 25, menu_icon(symbol_convertdatabase)},
      {"viewdocs.gif", 25, 25, menu_icon(symbol_viewdocs)},
      {"viewstats.gif", 25, 25, menu_icon(symbol_viewstats)},
      {"admin.gif", 25, 25, menu_icon(symbol_admin)},
      {"docs_wwwroot_directory.gif", 400, 283, draw_docs_wwwroot_directory},
      {"docs_mmc1.gif", 400, 284, draw_docs_mmc1},
      {"docs_cgibin_VD.gif", 400, 376, [](canvas& c) { draw_docs_virtual_directory(c, 2, "cgi-bin"); }},
      {"docs_cgibin_permission.gif", 400, 407, [](canvas& c) { draw_docs_permission(c, 2, true); }},
      {"docs_varnelt_permission.gif", 400, 415, [](canvas& c) { draw_docs_permission(c, 4, false); }},
      {"docs_varnelt_VD.gif", 400, 376, [](canvas& c) { draw_docs_virtual_directory(c, 4, "varnelt"); }},
  };
}

// "x.gif" -> "gif_x", "docs_mmc1.gif" -> "gif_docs_mmc1".
std::string symbol_name(const std::string& name) {
  std::string symbol = "gif_";
  for (char ch : name.substr(0, name.rfind('.'))) symbol += (std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  return symbol;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_builtin_images <output.inc>\n");
    return 2;
  }
  std::string out =
      "// Generated by tools/draw_builtin_images.cpp. Do not edit.\n"
      "// Each array is one whole GIF file; its length is its size.\n";
  for (const picture& p : pictures()) {
    std::vector<unsigned char> bytes;
    if (p.draw) {
      canvas c(p.width, p.height);
      p.draw(c);
      bytes = c.gif();
    } else {
      bytes = draw_anim();
    }
    out += "static const unsigned char " + symbol_name(p.name) + "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i % 20 == 0) out += "\n   ";
      out += " " + std::to_string(bytes[i]) + ",";
    }
    out += "\n};\n";
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "draw_builtin_images: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
