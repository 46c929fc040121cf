// The editor's drawing surface: image rectangle, clamping, drag entry, the
// start of a drawing, the selection background cache and the frozen-picture test.
#include <gtest/gtest.h>

#include <QPointer>

#include "app/core/area_overlay_editor.h"
#include "app/core/area_overlay_editor/surface.h"
#include "support/test_util.h"

namespace {

// clamp_point gets the rectangle image_rect has just made, so the two are checked as a pair. A
// QRect ends at left + width - 1, so 10 + 300 - 1 = 309 and 20 + 200 - 1 = 219 are the largest
// results. The 10.7, 20.2 row pins truncation of the origin, where rounding would give 11. The 0 x
// -5 row pins a least size of 1 x 1, which leaves one pixel to clamp to.
TEST(EditorSurface, ImageRectAndClamping) {
  struct Case {
    double x, y, w, h;
    QRect rect;
    QPoint in, out;
  } cases[] = {
      {10, 20, 300, 200, QRect(10, 20, 300, 200), {5, 5}, {10, 20}},
      {10, 20, 300, 200, QRect(10, 20, 300, 200), {400, 500}, {309, 219}},
      {10, 20, 300, 200, QRect(10, 20, 300, 200), {310, 220}, {309, 219}},  // one past: last pixel
      {10, 20, 300, 200, QRect(10, 20, 300, 200), {150, 100}, {150, 100}},
      {10.7, 20.2, 300, 200, QRect(10, 20, 300, 200), {10, 20}, {10, 20}},
      {10, 20, 0, -5, QRect(10, 20, 1, 1), {400, -3}, {10, 20}},  // empty image: the corner
  };
  for (const auto& c : cases) {
    const QRect r = editor_surface::image_rect(c.x, c.y, c.w, c.h);
    EXPECT_EQ(r, c.rect) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    EXPECT_EQ(editor_surface::clamp_point(r, c.in), c.out) << c.in.x() << "," << c.in.y();
  }
}

TEST(EditorSurface, DeviceSizeRoundsHalfToEven) {
  // 1002 * 1.25 = 1252.5 goes down to the even 1252; rounding halves up would give 1253.
  EXPECT_EQ(editor_surface::device_size({1002, 600}, 1.25), QSize(1252, 750));
  EXPECT_EQ(editor_surface::device_size({1003, 600}, 1.5), QSize(1504, 900));  // 1504.5
  EXPECT_EQ(editor_surface::device_size({1000, 600}, 1.5), QSize(1500, 900));
}

class SurfaceTest : public ::testing::Test {
 protected:
  AreaOverlayEditorQt* open_selection(AreaOverlayEditorQt::Options opts = {}) {
    // Set after the caller's options arrive, so a test cannot open the editor in another mode
    // through this helper.
    opts.start_with_selection = true;
    editor = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp", std::move(opts));
    return editor;
  }
  void TearDown() override {
    if (editor) editor->close();
    // close() does not have to destroy the editor at once; the QPointer turns null when the object
    // is really gone, and the next test should not start before that.
    testutil::wait_until([&] { return editor.isNull(); });
  }
  QPointer<AreaOverlayEditorQt> editor;
};

TEST_F(SurfaceTest, DragEntryAndStartOfADrawing) {
  auto* e = open_selection();
  for (const char* tool : {"pen", "line", "rectangle", "circle", "arrow", "blur"}) {
    e->current_tool = tool;
    EXPECT_TRUE(e->_tool_supports_drag_entry()) << tool;
  }
  for (const char* tool : {"text", "numbers", "", "Pen"}) {
    e->current_tool = tool;
    EXPECT_FALSE(e->_tool_supports_drag_entry()) << tool;
  }

  // A leftover preview item is planted before each start, to show that beginning a drawing drops
  // it.
  e->temp_item = AnnotationItem{.type = "line"};
  e->current_tool = "pen";
  e->_begin_drawing_at({50, 60});
  EXPECT_TRUE(e->drawing);
  EXPECT_EQ(e->pen_points, QList<QPoint>{QPoint(50, 60)});
  EXPECT_FALSE(e->temp_item);

  e->current_tool = "line";
  e->_begin_drawing_at({70, 80});
  EXPECT_EQ(e->start_point, QPoint(70, 80));
  EXPECT_EQ(e->current_point, QPoint(70, 80));
  EXPECT_EQ(e->pen_points, QList<QPoint>{QPoint(50, 60)});  // kept for other tools
  EXPECT_FALSE(e->temp_item);
}

TEST_F(SurfaceTest, SelectionBackgroundIsPreparedOncePerWindowSize) {
  auto* e = open_selection();
  // Without a source picture the result is an empty optional, and the failed request must not mark
  // the cache as filled.
  EXPECT_FALSE(e->_get_selection_background_pixmap());
  EXPECT_FALSE(e->_selection_bg_scaled || e->_selection_bg_scaled_size);

  // A pixmap that has exactly the window's device size is handed out as it is; another one is
  // scaled to the logical window size. 1002 * 1.25 gives 1252, so 1252 x 750 passes through and
  // 1253 x 750 becomes 1002 x 600.
  struct Case {
    QSize window;
    double dpr;
    QSize pixmap;
    QSize result;  // the pixmap itself when equal to `pixmap`
  } cases[] = {
      {{1000, 600}, 1.5, {1500, 900}, {1500, 900}},
      {{1000, 600}, 1.5, {1499, 900}, {1000, 600}},
      {{1002, 600}, 1.25, {1252, 750}, {1252, 750}},
      {{1002, 600}, 1.25, {1253, 750}, {1002, 600}},
  };
  for (const auto& c : cases) {
    QPixmap source(c.pixmap);
    source.fill(Qt::green);
    e->selection_background_pixmap = source;
    e->selection_background_dpr = c.dpr;
    e->_selection_bg_scaled.reset();
    e->_selection_bg_scaled_size.reset();
    e->resize(c.window);
    ASSERT_EQ(e->size(), c.window);

    const auto first = e->_get_selection_background_pixmap();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), c.result) << c.pixmap.width();
    // Copies of a QPixmap that share their data have the same cacheKey, so equal keys prove that
    // no second pixmap was made.
    if (c.result == c.pixmap) EXPECT_EQ(first->cacheKey(), source.cacheKey()) << "not shared";
    EXPECT_EQ(e->_get_selection_background_pixmap()->cacheKey(), first->cacheKey()) << "not cached";

    // The window size is the cache's key. 100 rows more must cause a new pixmap, and the old
    // source no longer fits the device size either.
    e->resize(c.window + QSize(0, 100));
    const auto other = e->_get_selection_background_pixmap();
    EXPECT_NE(other->cacheKey(), first->cacheKey());
    EXPECT_EQ(e->_selection_bg_scaled_size, c.window + QSize(0, 100));
  }

  e->selection_background_pixmap = QPixmap();  // null: stays null, scaled or not
  // Only the pixmap is dropped. The recorded size still equals the window's, so the empty pixmap
  // alone has to trigger the preparation. The result is a filled optional holding a null pixmap,
  // unlike the empty optional without a source.
  e->_selection_bg_scaled.reset();
  EXPECT_TRUE(e->_get_selection_background_pixmap()->isNull());
}

// The picture, the pixmap and the tiles are tried one at a time, each cleared before the next, so
// that each positive answer rests on a single source.
TEST_F(SurfaceTest, FrozenPictureTest) {
  auto* e = open_selection();
  EXPECT_FALSE(e->_can_capture_from_frozen_background());
  e->selection_background_image = QImage(4, 4, QImage::Format_RGB888);
  EXPECT_TRUE(e->_can_capture_from_frozen_background());
  e->selection_background_image.reset();
  e->selection_background_pixmap = QPixmap(4, 4);
  EXPECT_TRUE(e->_can_capture_from_frozen_background());
  e->selection_background_pixmap.reset();
  e->selection_screen_tiles = {ScreenTile{}};  // contents are not examined
  EXPECT_TRUE(e->_can_capture_from_frozen_background());
}

}  // namespace
