// Canvas geometry: pure rules over screen lists, and the editor window's
// placement on the offscreen platform with the sibling screen lists.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include "app/core/area_overlay_editor.h"
#include "support/test_util.h"

using editor_geometry::Bbox;

namespace {

const QRect kA(-1920, 0, 1920, 1080);  // left of the primary one
const QRect kB(0, 0, 2560, 1440);

TEST(CanvasRules, VirtualGeometryAndFallbacks) {
  EXPECT_EQ(editor_geometry::virtual_geometry({kA, kB}), QRect(-1920, 0, 4480, 1440));
  EXPECT_EQ(editor_geometry::virtual_geometry({QRect(0, 0, 1920, 1080)}), QRect(0, 0, 1920, 1080));
  EXPECT_EQ(editor_geometry::virtual_geometry({}, QRect(5, 5, 100, 100)), QRect(5, 5, 100, 100));
  EXPECT_EQ(editor_geometry::virtual_geometry({}), QRect(0, 0, 1920, 1080));
}

std::string describe(const std::optional<Bbox>& b) {
  if (!b) return "none";
  const auto [x1, y1, x2, y2] = *b;
  return std::to_string(x1) + "," + std::to_string(y1) + "," + std::to_string(x2) + "," + std::to_string(y2);
}

TEST(CanvasRules, ScreenThatWhollyHoldsTheArea) {
  const QList<QRect> one{QRect(0, 0, 1920, 1080)};
  struct Case {
    QList<QRect> screens;
    std::optional<Bbox> bbox;
    std::optional<QRect> expected;
  } cases[] = {
      {one, Bbox{1800, 0, 1920, 100}, one[0]},  // last column 1919 is on the screen
      {one, Bbox{1800, 0, 1921, 100}, std::nullopt},
      {one, Bbox{0, 0, 0, 0}, one[0]},  // taken as the pixel at the origin
      {one, std::nullopt, std::nullopt},
      {{kA, kB}, Bbox{-100, 10, 100, 200}, std::nullopt},  // crosses x 0
      {{kA, kB}, Bbox{10, 10, 2000, 1400}, kB},
      {{kA, kB}, Bbox{-1800, 100, -1000, 700}, kA},
      {{kA, kB}, Bbox{-1000, 700, -1800, 100}, kA},  // reversed: one pixel at (x1, y1)
      {{kA, kB}, Bbox{100, 1200, 200, 1300}, kB},
      {{kA, kB}, Bbox{-100, 1200, -50, 1300}, std::nullopt},  // the strip below A
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editor_geometry::screen_geometry_for_bbox(c.screens, c.bbox), c.expected)
        << describe(c.bbox);
  }
}

TEST(CanvasRules, CanvasChoice) {
  const QList<QRect> screens{kA, kB};
  const QRect allowed(0, 0, 2560, 1440);
  const Bbox on_a{-1800, 100, -1000, 700};
  // The allowed rectangle wins only while editing full-canvas, even for an area elsewhere.
  EXPECT_EQ(editor_geometry::canvas_geometry_for_bbox(allowed, true, screens, {}, on_a), allowed);
  EXPECT_EQ(editor_geometry::canvas_geometry_for_bbox(allowed, false, screens, {}, on_a), kA);
  // A null allowed rectangle counts as unset.
  EXPECT_EQ(editor_geometry::canvas_geometry_for_bbox(QRect(), true, screens, {}, on_a), kA);
  EXPECT_EQ(editor_geometry::canvas_geometry_for_bbox(std::nullopt, true, screens, {}, Bbox{-5, 0, 5, 10}),
            QRect(-1920, 0, 4480, 1440));
  EXPECT_EQ(editor_geometry::canvas_geometry_for_bbox(std::nullopt, true, screens, {}, std::nullopt),
            QRect(-1920, 0, 4480, 1440));
}

QImage filled(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_RGB888);
  img.fill(c);
  return img;
}

struct EditorCloser {
  QPointer<AreaOverlayEditorQt> e;
  ~EditorCloser() {
    if (e) e->close();
    QApplication::processEvents();
  }
};

TEST(EditorWindowPlacement, TwoScreensNegativeOrigin) {
  TAVOL_REQUIRE_LAYOUT("two");
  AreaOverlayEditorQt::Options opts;
  // Editing on the screen left of the primary one: the picture sits at its global place.
  auto* ed = new AreaOverlayEditorQt(nullptr, filled(1200, 900, Qt::blue), Bbox{-1800, 100, -1000, 700}, "/tmp");
  EditorCloser guard{ed};
  EXPECT_EQ(ed->geometry(), kA);
  EXPECT_EQ(ed->offset_x, 120);
  EXPECT_EQ(ed->offset_y, 100);
  EXPECT_EQ(ed->display_width, 800);
  EXPECT_EQ(ed->display_height, 600);
  EXPECT_DOUBLE_EQ(ed->background_pixmap->devicePixelRatio(), 1.5);  // a live grab at 150 %
  // An area across both screens takes the whole desktop.
  auto* wide = new AreaOverlayEditorQt(nullptr, filled(200, 100, Qt::red), Bbox{-100, 0, 100, 100}, "/tmp");
  EditorCloser guard2{wide};
  EXPECT_EQ(wide->geometry(), QRect(-1920, 0, 4480, 1440));
  EXPECT_EQ(wide->offset_x, 1820);
  EXPECT_EQ(wide->offset_y, 0);
  // Selecting without an allowed rectangle covers the union; with one, exactly that.
  auto* sel = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp");
  EditorCloser guard3{sel};
  EXPECT_EQ(sel->geometry(), QRect(-1920, 0, 4480, 1440));
  EXPECT_EQ(sel->offset_x, 0);
  EXPECT_EQ(sel->offset_y, 0);
  opts.start_with_selection = true;
  opts.selection_allowed_rect = kA;
  auto* one = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp", opts);
  EditorCloser guard4{one};
  EXPECT_EQ(one->geometry(), kA);
  EXPECT_EQ(one->_get_canvas_geometry_for_bbox(Bbox{10, 10, 20, 20}), kB);  // not editing yet
  one->editor_fullscreen = true;
  EXPECT_EQ(one->_get_canvas_geometry_for_bbox(Bbox{10, 10, 20, 20}), kA);
}

ScreenTile frozen(const QRect& geom, double dpr, QColor c) {
  QPixmap pm(qRound(geom.width() * dpr), qRound(geom.height() * dpr));
  pm.fill(c);
  pm.setDevicePixelRatio(dpr);
  QPixmap preview(geom.size());
  preview.fill(c);
  return ScreenTile{pm, preview, geom, dpr};
}

TEST(EditorWindowPlacement, SelectionOverFrozenScreens) {
  TAVOL_REQUIRE_LAYOUT("two");
  AreaOverlayEditorQt::Options opts;
  opts.start_with_selection = true;
  opts.selection_screen_tiles = {frozen(kA, 1.5, Qt::red), frozen(kB, 1.0, Qt::blue)};
  auto* ed = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp", opts);
  EditorCloser guard{ed};
  EXPECT_TRUE(ed->isVisible());
  EXPECT_EQ(ed->geometry(), QRect(-1920, 0, 4480, 1440));
  ASSERT_EQ(ed->selection_screen_tiles.size(), 2);
  EXPECT_EQ(ed->selection_screen_tiles[0].geom, kA);
  EXPECT_EQ(ed->selection_screen_tiles[0].pixmap.size(), QSize(2880, 1620));
  // Only the screen under the pointer frozen: the window covers just that screen.
  opts.selection_screen_tiles = {frozen(kA, 1.5, Qt::red)};
  opts.selection_allowed_rect = kA;
  auto* single = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp", opts);
  EditorCloser guard2{single};
  EXPECT_EQ(single->geometry(), kA);
}

TEST(EditorWindowPlacement, OneScreen) {
  TAVOL_REQUIRE_LAYOUT("one");
  auto* ed = new AreaOverlayEditorQt(nullptr, filled(400, 200, Qt::green), Bbox{100, 200, 500, 400}, "/tmp");
  EditorCloser guard{ed};
  EXPECT_EQ(ed->_get_virtual_geometry(), QRect(0, 0, 1920, 1080));
  EXPECT_EQ(ed->_get_screen_geometry_for_bbox(Bbox{1800, 0, 1921, 100}), std::nullopt);
  EXPECT_EQ(ed->_get_canvas_geometry_for_bbox(Bbox{1800, 0, 1921, 100}), QRect(0, 0, 1920, 1080));
  EXPECT_EQ(ed->geometry(), QRect(0, 0, 1920, 1080));
  EXPECT_EQ(ed->offset_x, 100);
  EXPECT_EQ(ed->offset_y, 200);
  EXPECT_EQ(ed->display_width, 400);
  EXPECT_EQ(ed->display_height, 200);
}

}  // namespace
