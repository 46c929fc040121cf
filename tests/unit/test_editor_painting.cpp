// The editor window's paint pass rendered into a picture, and every item kind
// drawn on a plain picture.
#include <gtest/gtest.h>

#include <QPainter>
#include <QPointer>

#include "app/core/area_overlay_editor.h"
#include "app/core/compositing.h"
#include "support/test_util.h"

using Bbox = AreaOverlayEditorQt::Bbox;

namespace {

// Four quadrants of distinct colours.
QImage quadrants(int w, int h) {
  // QImage leaves its pixels uninitialised here, so the four fills must cover the whole picture.
  // The right and bottom parts take `w - w / 2` and `h - h / 2` to leave no gap at odd sizes: a
  // width of 5 splits into 2 and 3.
  QImage img(w, h, QImage::Format_RGB888);
  QPainter p(&img);
  p.fillRect(0, 0, w / 2, h / 2, QColor(200, 40, 40));
  p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(40, 200, 40));
  p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(40, 40, 200));
  p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(220, 220, 60));
  return img;
}

// Empty render flags leave out the window background and child widgets, so the picture holds just
// what the editor's own paint pass draws. It starts fully transparent, which lets the tests read
// the alpha of the dimming where nothing opaque lies beneath it.
QImage render(AreaOverlayEditorQt* e) {
  QImage img(e->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(0);
  e->render(&img, QPoint(), QRegion(), {});
  return img;
}

// The result of laying black with this alpha over an opaque colour. A red of 200 under alpha 155
// gives 200 * 100 / 255 = 78. The integer division cuts the fraction off, so compare the result
// through expect_near, whose tolerance absorbs the rounding.
QColor dimmed(QColor c, int alpha) {
  const auto f = [&](int v) { return v * (255 - alpha) / 255; };
  return QColor(f(c.red()), f(c.green()), f(c.blue()));
}

// Alpha is compared as well, so a colour from dimmed() also demands an opaque pixel, while
// QColor(0, 0, 0, 96) demands a translucent one.
void expect_near(QColor got, QColor want, const char* what, int tol = 2) {
  EXPECT_NEAR(got.red(), want.red(), tol) << what;
  EXPECT_NEAR(got.green(), want.green(), tol) << what;
  EXPECT_NEAR(got.blue(), want.blue(), tol) << what;
  EXPECT_NEAR(got.alpha(), want.alpha(), tol) << what;
}

// The area is cut to the picture first, so a rectangle reaching past the edge is fine. One wholly
// outside yields false, which would let an EXPECT_FALSE pass without looking at a pixel.
bool any_pixel(const QImage& img, const QRect& r, const std::function<bool(QColor)>& pred) {
  const QRect in = r & img.rect();
  for (int y = in.top(); y <= in.bottom(); ++y)
    for (int x = in.left(); x <= in.right(); ++x)
      if (pred(img.pixelColor(x, y))) return true;
  return false;
}

// None of the quadrant colours passes, not even undimmed: the brightest, (220, 220, 60), fails on
// blue. A hit therefore means label text and not the picture below it.
bool whitish(QColor c) { return c.red() > 200 && c.green() > 200 && c.blue() > 200; }

// Holds one editor at a time. A test builds it through selection_over() or editing(), may set its
// public members directly, and then reads the pixels that render() returns.
class PaintTest : public ::testing::Test {
 protected:
  // Closing has to end in the editor's deletion, which may come later through the event loop, so
  // the wait watches the QPointer turn null. The pointer is also null when a test has already
  // closed its editor or built none.
  void TearDown() override {
    if (editor) editor->close();
    testutil::wait_until([&] { return editor.isNull(); });
  }
  // Starts in the selection phase on a 640x480 area. With a picture, one tile covers that whole
  // area at scale 1.0, so window and tile coordinates are the same; with nullopt there is no
  // frozen screen at all.
  AreaOverlayEditorQt* selection_over(std::optional<QImage> tile) {
    AreaOverlayEditorQt::Options opts;
    opts.start_with_selection = true;
    opts.selection_allowed_rect = QRect(0, 0, 640, 480);
    if (tile) {
      const QPixmap pm = QPixmap::fromImage(*tile);
      opts.selection_screen_tiles = {ScreenTile{pm, pm, QRect(0, 0, 640, 480), 1.0}};
    }
    editor = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp", opts);
    return editor;
  }
  // Starts directly in the editing phase. The box gives left, top, right and bottom, so its extent
  // should match the picture: {100, 80, 300, 180} goes with 200x100.
  AreaOverlayEditorQt* editing(const QImage& picture, const Bbox& box) {
    editor = new AreaOverlayEditorQt(nullptr, picture, box, "/tmp");
    return editor;
  }
  // A QPointer clears itself when the editor is destroyed, which is what the waits for deletion
  // rely on.
  QPointer<AreaOverlayEditorQt> editor;
};

TEST_F(PaintTest, SelectionOverlayOverAFrozenTile) {
  const QImage tile = quadrants(640, 480);
  auto* e = selection_over(tile);
  ASSERT_EQ(e->size(), QSize(640, 480));

  QImage img = render(e);  // no selection: only the dimmed screen
  expect_near(img.pixelColor(10, 10), dimmed(tile.pixelColor(10, 10), 155), "dim without selection");
  expect_near(img.pixelColor(600, 400), dimmed(tile.pixelColor(600, 400), 155), "dim without selection");

  // The optional holds a value here, and the rectangle is not null in Qt's sense because its
  // height is 150. The paint pass has to treat it as empty to give the same picture.
  e->selection_rect = QRect(100, 100, 0, 150);  // zero wide: the same
  EXPECT_EQ(render(e), img);

  e->selection_rect = QRect(250, 180, 200, 150);
  img = render(e);
  expect_near(img.pixelColor(50, 50), dimmed(tile.pixelColor(50, 50), 155), "outside");
  // Exact equality, without tolerance: inside the selection the tile must appear unchanged, not
  // dimmed and brightened again.
  for (QPoint p : {QPoint(260, 190), QPoint(440, 320), QPoint(330, 250)})
    EXPECT_EQ(img.pixelColor(p), tile.pixelColor(p)) << "inside " << p.x() << "," << p.y();
  EXPECT_EQ(img.pixelColor(250, 250), QColor(255, 0, 0)) << "frame";
  EXPECT_EQ(img.pixelColor(350, 180), QColor(255, 0, 0)) << "frame";
  // Label baseline 12 above the selection, 60 right of its left edge.
  EXPECT_TRUE(any_pixel(img, QRect(310, 154, 90, 14), whitish));
  // With the label placed above, nothing whitish may appear under the selection, whose last row is
  // 329.
  EXPECT_FALSE(any_pixel(img, QRect(250, 332, 200, 40), whitish));

  // These two selections pin the switch point: a top edge at 31 sends the label below, 32 keeps it
  // above. Below, the search starts at y 141, 10 under the selection's end at 131.
  e->selection_rect = QRect(250, 31, 90, 100);  // no room above: below, 8 right of the edge
  img = render(e);
  EXPECT_FALSE(any_pixel(img, QRect(240, 0, 200, 28), whitish));
  EXPECT_TRUE(any_pixel(img, QRect(258, 141, 80, 14), whitish));
  e->selection_rect = QRect(250, 32, 90, 100);  // room above
  EXPECT_TRUE(any_pixel(render(e), QRect(258, 6, 80, 14), whitish));
}

TEST_F(PaintTest, TilesThatLeaveAGapShowTheDesktopThere) {
  const QImage tile = quadrants(320, 480);
  auto* e = selection_over(std::nullopt);
  const QPixmap pm = QPixmap::fromImage(tile);
  // The tile covers just the left half of the window, so x from 320 on has no frozen picture. The
  // selection spans x 200 to 499 and crosses that border, which gives a point inside and outside
  // on both sides.
  e->selection_screen_tiles = {ScreenTile{pm, pm, QRect(0, 0, 320, 480), 1.0}};
  e->selection_rect = QRect(200, 100, 300, 200);
  const QImage img = render(e);
  expect_near(img.pixelColor(100, 50), dimmed(tile.pixelColor(100, 50), 155), "tile outside");
  EXPECT_EQ(img.pixelColor(500, 400), QColor(0, 0, 0, 155)) << "gap outside";
  EXPECT_EQ(img.pixelColor(250, 150), tile.pixelColor(250, 150)) << "tile inside";
  // Inside the selection the tiles are painted over the dimming instead of the dimming being
  // erased. Where no tile lies, the dimming therefore stays, unlike the case without any tiles,
  // where the selection becomes a clear hole.
  EXPECT_EQ(img.pixelColor(400, 150), QColor(0, 0, 0, 155)) << "gap inside: the tiles drawn again, none there";
}

TEST_F(PaintTest, DragDamageHoldsEveryChangedPixel) {
  auto* e = selection_over(quadrants(640, 480));
  // Each step is compared with the one before it. The sequence covers a selection appearing,
  // growing, moving its label from above to below (top edge 25 is under the limit of 32), becoming
  // empty and disappearing.
  const std::optional<QRect> steps[] = {std::nullopt,           QRect(100, 100, 1, 1),  QRect(100, 100, 97, 40),
                                        QRect(100, 100, 250, 200), QRect(90, 25, 260, 275), QRect(300, 200, 5, 0),
                                        QRect(20, 30, 600, 440),  std::nullopt};
  for (size_t i = 1; i < std::size(steps); ++i) {
    e->selection_rect = steps[i - 1];
    // Both states are painted in full, so their difference shows what really changed. A changed
    // pixel missing from the damage would stay stale on screen when just that region is repainted.
    const QImage before = render(e);
    e->selection_rect = steps[i];
    const QImage after = render(e);
    const QRegion damage = e->selection_overlay_damage(steps[i - 1], steps[i]);
    for (int y = 0; y < after.height(); ++y)
      for (int x = 0; x < after.width(); ++x)
        if (before.pixel(x, y) != after.pixel(x, y)) ASSERT_TRUE(damage.contains(QPoint(x, y))) << i << ": " << x << "," << y;
  }
  // A small move leaves the selection's middle and the far window alone.
  const QRegion small = e->selection_overlay_damage(QRect(100, 100, 250, 200), QRect(100, 100, 252, 201));
  // The other half of the contract: returning the whole window as damage would satisfy the loop
  // above but defeat the purpose of partial repaints.
  EXPECT_FALSE(small.contains(QPoint(220, 200)));
  EXPECT_FALSE(small.contains(QPoint(600, 450)));
}

TEST_F(PaintTest, SelectionWithoutAFrozenPictureIsAClearHole) {
  auto* e = selection_over(std::nullopt);
  e->selection_rect = QRect(100, 100, 200, 100);
  const QImage img = render(e);
  EXPECT_EQ(img.pixelColor(20, 20), QColor(0, 0, 0, 155));
  // The dimming has to be erased here, not covered: painting a transparent colour over it in the
  // normal mode would leave alpha 155 in place.
  EXPECT_EQ(img.pixelColor(200, 150).alpha(), 0);
  EXPECT_EQ(img.pixelColor(100, 150), QColor(255, 0, 0));
}

TEST_F(PaintTest, EditorViewDimsFramesAndBadges) {
  const QImage picture = quadrants(200, 100);
  auto* e = editing(picture, Bbox{100, 80, 300, 180});
  // The coordinates below depend on these offsets: a picture pixel is the window point minus (100,
  // 80), so (150, 130) shows picture pixel (50, 50).
  ASSERT_EQ(e->offset_x, 100);
  ASSERT_EQ(e->offset_y, 80);
  QImage img = render(e);
  expect_near(img.pixelColor(20, 20), QColor(0, 0, 0, 96), "outside");
  expect_near(img.pixelColor(400, 130), QColor(0, 0, 0, 96), "outside");
  EXPECT_EQ(img.pixelColor(150, 130), picture.pixelColor(50, 50)) << "picture at its place";
  EXPECT_EQ(img.pixelColor(250, 150), picture.pixelColor(150, 70));
  // The points lie just inside the area, whose last row is 179, so the frame covers the picture's
  // own edge pixels.
  EXPECT_EQ(img.pixelColor(101, 130), QColor(255, 0, 0)) << "frame";
  EXPECT_EQ(img.pixelColor(200, 178), QColor(255, 0, 0)) << "frame";
  // The badge, 6 above the area, its box starting 5 right of the area's edge.
  const QFontMetrics fm([] {
    // Has to match the font the badge is drawn with, since the expected box height and text width
    // are measured from it instead of being fixed numbers that would depend on the installed
    // fonts.
    QFont f("Arial");
    f.setPointSize(9);
    f.setBold(true);
    return f;
  }());
  const int label_height = fm.height() + 6;
  // The middle of the badge's height, at an x between the box's start at 105 and the text at 117,
  // so the box colour is read without any glyph. With a font height of 14 the box is 20 high,
  // spans y 54 to 74 and is read at 64.
  const QColor badge = img.pixelColor(110, 80 - 6 - label_height / 2);
  EXPECT_GT(badge.alpha(), 200);
  EXPECT_NEAR(badge.red(), 50, 8);
  EXPECT_TRUE(any_pixel(img, QRect(117, 80 - 6 - label_height, fm.horizontalAdvance("⇔ Перетащить"), label_height),
                        whitish));
  EXPECT_FALSE(e->resize_handles.handles.front().rect.isNull()) << "handles placed";

  // Area at the window's top: the badge stays at y 2, over the picture.
  e->offset_y = 0;
  img = render(e);
  // The picture's top-left quadrant has a red of 200 at this point, so a value under 100 shows
  // that the badge was painted after the picture.
  EXPECT_LT(img.pixelColor(110, 2 + label_height / 2).red(), 100) << "badge over the picture";
}

// Where no compositing manager runs, the translucent dimming would show as
// black: the editor view paints the frozen screen under it instead.
TEST_F(PaintTest, OutsideTheAreaTheDimmingLiesOnTheFrozenScreenWithoutACompositor) {
  const QImage tile = quadrants(640, 480);
  struct Row {
    bool composited;
    std::function<QColor(QPoint)> outside;
  } rows[] = {
      {true, [](QPoint) { return QColor(0, 0, 0, 96); }},
      {false, [&](QPoint p) { return dimmed(tile.pixelColor(p), 96); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.composited ? "composited" : "no compositor");
    // The answer is global and not part of the editor, so it is set before the editor is built and
    // given back with nullopt after the loop, to keep it from reaching other tests.
    compositing::set_answer_for_tests(r.composited);
    auto* e = selection_over(tile);
    // Takes the editor from selection to editing. The area is cut from the tile at the same place,
    // so the tile's pixel at the window point is what should show, with no offset to subtract.
    e->_capture_selected_area(Bbox{100, 80, 300, 180});
    ASSERT_TRUE(e->selection_finalized);
    const QImage img = render(e);
    for (QPoint p : {QPoint(20, 20), QPoint(600, 40), QPoint(40, 400), QPoint(600, 400), QPoint(200, 300)})
      expect_near(img.pixelColor(p), r.outside(p), "outside");
    EXPECT_EQ(img.pixelColor(150, 130), tile.pixelColor(150, 130)) << "the area undimmed";
    // The fixture tracks a single editor, so this one must be gone before the next row replaces
    // the pointer.
    e->close();
    testutil::wait_until([&] { return editor.isNull(); });
  }
  compositing::set_answer_for_tests(std::nullopt);
}

TEST_F(PaintTest, ResizePreviewShadesAndLabels) {
  const QImage picture = quadrants(200, 100);
  auto* e = editing(picture, Bbox{100, 80, 300, 180});
  e->is_resizing = true;
  e->resize_preview_rect = QRect(60, 100, 300, 140);  // left out, top in, bottom out
  const QImage img = render(e);
  // Two layers meet here: the window's dimming of 96 outside the preview and the strip's shade of
  // 160. Together they give 160 + 96 * (255 - 160) / 255 = 195. Inside the preview the strip has
  // just its 160.
  expect_near(img.pixelColor(63, 90), QColor(0, 0, 0, 160 + 96 * 95 / 255), "left strip above the preview");
  expect_near(img.pixelColor(80, 150), QColor(0, 0, 0, 160), "left strip");
  expect_near(img.pixelColor(200, 220), QColor(0, 0, 0, 160), "below the picture");
  expect_near(img.pixelColor(20, 20), QColor(0, 0, 0, 96), "outside");
  EXPECT_EQ(img.pixelColor(150, 120), picture.pixelColor(50, 40));
  // The size label's box at the preview's centre.
  EXPECT_TRUE(any_pixel(img, QRect(150, 160, 120, 20), [](QColor c) {
    return std::abs(c.red() - 0) < 20 && std::abs(c.green() - 120) < 20 && std::abs(c.blue() - 215) < 20;
  }));
  EXPECT_FALSE(any_pixel(img, QRect(0, 0, 640, 480), [](QColor c) { return c == QColor(255, 0, 0); }))
      << "no red frame while resizing";
}

TEST_F(PaintTest, ItemsAreClippedToThePictureAndDrawnInOrder) {
  const QImage picture = quadrants(200, 100);
  auto* e = editing(picture, Bbox{100, 80, 300, 180});
  // The line runs on to x 450 while the picture ends at 300, so one point before the edge and one
  // beyond it show the clipping.
  e->temp_item = AnnotationItem{
      .type = "line", .start = QPoint(150, 130), .end = QPoint(450, 130), .color = QColor(Qt::cyan), .width = 6};
  // List order is paint order. The blur covers x 110 to 200, so it changes the arrow at 150 and
  // leaves it pure magenta at 240.
  e->drawn_items = {
      AnnotationItem{.type = "arrow", .start = QPoint(120, 100), .end = QPoint(280, 100), .color = QColor(Qt::magenta),
                     .width = 6, .style = "Обычная"},
      AnnotationItem{.type = "blur", .start = QPoint(110, 90), .end = QPoint(200, 110), .radius = 20},
  };
  const QImage img = render(e);
  EXPECT_EQ(img.pixelColor(250, 130), QColor(Qt::cyan)) << "item in progress";
  EXPECT_NE(img.pixelColor(350, 130), QColor(Qt::cyan)) << "cut at the picture's edge";
  EXPECT_NE(img.pixelColor(150, 100), QColor(Qt::magenta)) << "the later blur lies over the arrow";
  EXPECT_EQ(img.pixelColor(240, 100), QColor(Qt::magenta));
}

// Items on a plain white picture through the same draw_item the window uses.
class ItemTest : public PaintTest {
 protected:
  // The editor is needed because draw_item is its member and reads its state, such as line_width.
  // Its own picture does not appear in these tests.
  void SetUp() override { editing(quadrants(100, 100), Bbox{0, 0, 100, 100}); }
  QImage draw(const AnnotationItem& item, qreal dpr = 1.0, QSize logical = {240, 160}) {
    // The picture has logical * dpr real pixels, while the painter works in logical units. Item
    // coordinates stay the same at any dpr, but pixelColor() takes device pixels: at 2.0, logical
    // (100, 50) is read at (200, 100).
    QImage img(logical * dpr, QImage::Format_RGB888);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    editor->draw_item(p, item);
    return img;
  }
};

TEST_F(ItemTest, EveryKindDrawsWhereItLies) {
  const QColor blue(0, 0, 255);
  struct Case {
    const char* name;
    AnnotationItem item;
    // Points in `on` must have the exact stroke colour and points in `off` must be pure white, so
    // both have to keep clear of antialiased edges. A 6 wide line at y 20 fills rows 17 to 22,
    // hence 22 is on and 26 is off.
    QList<QPoint> on, off;
  } cases[] = {
      {"line", {.type = "line", .start = QPoint(20, 20), .end = QPoint(200, 20), .color = blue, .width = 6},
       {{100, 20}, {100, 22}}, {{100, 26}, {210, 20}}},
      {"arrow shaft and head",
       {.type = "arrow", .start = QPoint(20, 80), .end = QPoint(200, 80), .color = blue, .width = 4,
        .style = "Широкая"},
       {{60, 80}, {185, 88}, {185, 72}, {195, 80}}, {{60, 86}, {185, 97}, {205, 80}}},
      {"rectangle outline",
       {.type = "rectangle", .start = QPoint(40, 30), .end = QPoint(140, 120), .color = blue, .width = 4},
       {{40, 75}, {140, 75}, {90, 30}, {90, 120}}, {{90, 75}, {30, 75}}},
      {"rectangle dragged backwards",
       {.type = "rectangle", .start = QPoint(140, 120), .end = QPoint(40, 30), .color = blue, .width = 4},
       {{40, 75}, {140, 75}}, {{90, 75}}},
      {"ellipse", {.type = "circle", .start = QPoint(40, 30), .end = QPoint(140, 120), .color = blue, .width = 4},
       {{40, 75}, {140, 75}, {90, 30}}, {{90, 75}, {42, 32}}},
      {"pen", {.type = "pen", .points = QList<QPoint>{{20, 20}, {100, 100}, {180, 20}}, .color = blue, .width = 6},
       {{60, 60}, {140, 60}, {100, 100}}, {{100, 40}, {20, 100}}},
      {"pen of one point", {.type = "pen", .points = QList<QPoint>{{50, 50}}, .color = blue, .width = 20}, {},
       {{50, 50}}},
      {"stroke defaults", {.type = "line", .start = QPoint(20, 20), .end = QPoint(200, 20)}, {{100, 20}},
       {{100, 23}}},
  };
  for (const auto& c : cases) {
    const QImage img = draw(c.item);
    // An item without a colour is expected in red, which the "stroke defaults" case relies on.
    const QColor want = c.item.color.value_or(QColor(Qt::red));
    for (QPoint p : c.on) EXPECT_EQ(img.pixelColor(p), want) << c.name << " on " << p.x() << "," << p.y();
    for (QPoint p : c.off) EXPECT_EQ(img.pixelColor(p), QColor(Qt::white)) << c.name << " off " << p.x() << "," << p.y();
  }
}

TEST_F(ItemTest, TextAndMarkers) {
  const auto blue_in = [](const QImage& img, QRect r) {
    // White also has a high blue value, so the low red is what tells ink from paper. The loose
    // limits accept antialiased glyph edges.
    return any_pixel(img, r, [](QColor c) { return c.blue() > 150 && c.red() < 100; });
  };
  const QColor blue(0, 0, 255);
  // Two lines from the box's corner; nothing outside it.
  QImage img = draw({.type = "text", .color = blue, .size = 12, .rect = QRect(20, 20, 150, 60), .pos = QPoint(12, 12),
                     .text = "Аб\nВг"});
  EXPECT_TRUE(blue_in(img, QRect(20, 20, 40, 20)));
  EXPECT_TRUE(blue_in(img, QRect(20, 40, 40, 25)));
  // The item's pos of (12, 12) lies outside the box, so text wrongly started from there would show
  // up in these margins.
  EXPECT_FALSE(blue_in(img, QRect(0, 0, 240, 19)));
  EXPECT_FALSE(blue_in(img, QRect(0, 0, 19, 160)));
  // Without a valid box: one line from the baseline point.
  img = draw({.type = "text", .color = blue, .size = 12, .rect = QRect(20, 20, 0, 60), .pos = QPoint(30, 100),
              .text = "Аб"});
  EXPECT_TRUE(blue_in(img, QRect(30, 85, 40, 16)));
  EXPECT_FALSE(blue_in(img, QRect(0, 0, 240, 80)));

  // A ring with all the digits inside, no filled disc.
  img = draw({.type = "number", .width = 3, .radius = 40, .center = QPoint(120, 80), .bg_color = blue,
              .number = 123, .size = 16});
  // The ring is centred on the radius: its left side lies at 120 - 40 = 80, and a width of 3
  // covers about 78.5 to 81.5.
  EXPECT_TRUE(blue_in(img, QRect(79, 78, 3, 4))) << "ring";
  EXPECT_FALSE(blue_in(img, QRect(88, 76, 4, 8))) << "inside the ring";
  EXPECT_TRUE(blue_in(img, QRect(95, 68, 12, 22))) << "first digit";
  EXPECT_TRUE(blue_in(img, QRect(130, 68, 12, 22))) << "last digit";
}

// Blue pixels across the row from `from` for `span` pixels.
int blue_run(const QImage& img, QPoint from, int span) {
  int n = 0;
  // Blending blue into white leaves the blue channel at 255 and lowers red, so red under 128
  // counts a pixel that is more than half covered. The count thus approximates the stroke's width.
  for (int x = from.x(); x < from.x() + span; ++x) n += img.pixelColor(x, from.y()).blue() > 200 &&
                                                       img.pixelColor(x, from.y()).red() < 128;
  return n;
}

TEST_F(ItemTest, MarkerKeepsItsRingWidth) {
  const QColor blue(0, 0, 255);
  AnnotationItem marker{.type = "number", .width = 3, .radius = 40, .center = QPoint(120, 80), .bg_color = blue,
                        .number = 1, .size = 16};
  editor->line_width = 8;  // changed after placing
  // The run covers x 70 to 89, which holds the ring's left side around 80 and stops well before
  // the digit at the centre. The tolerance of 1 allows for partly covered edge pixels.
  EXPECT_NEAR(blue_run(draw(marker), {70, 80}, 20), 3, 1);
  marker.width.reset();  // a record without one follows the current width
  EXPECT_NEAR(blue_run(draw(marker), {70, 80}, 20), 8, 1);
}

TEST_F(ItemTest, StrokeScalesWithTheDevice) {
  const AnnotationItem line{
      .type = "line", .start = QPoint(20, 50), .end = QPoint(200, 50), .color = QColor(0, 0, 255), .width = 4};
  const QImage img = draw(line, 2.0);
  int covered = 0, partial = 0;
  for (int y = 0; y < img.height(); ++y) {
    // Device column 200 is logical x 100, the line's middle, away from the caps. Four logical
    // units make 8 device rows, 96 to 103, whose edges fall on whole pixels, so no row may be
    // partly covered.
    const QColor c = img.pixelColor(200, y);
    covered += c == QColor(0, 0, 255);
    partial += c != QColor(0, 0, 255) && c != QColor(Qt::white);
  }
  EXPECT_EQ(covered, 8);
  EXPECT_EQ(partial, 0);
}

TEST_F(ItemTest, PainterStateLeftBehind) {
  QImage img(50, 50, QImage::Format_RGB888);
  QPainter p(&img);
  const QPen pen(QColor(1, 2, 3), 7);
  const QFont font("Arial", 21);
  for (const char* kind : {"no-such-kind", "text", "number"}) {
    // Set afresh for each kind, so that a change leaked by one does not spoil the check of the
    // next. The pixels are irrelevant here, which is why the picture is not filled.
    p.setPen(pen);
    p.setFont(font);
    p.setBrush(Qt::NoBrush);
    editor->draw_item(p, {.type = kind, .center = QPoint(20, 20), .pos = QPoint(5, 20), .text = "x"});
    EXPECT_EQ(p.pen(), pen) << kind;
    EXPECT_EQ(p.font(), font) << kind;
    EXPECT_EQ(p.brush(), QBrush(Qt::NoBrush)) << kind;
  }
  editor->draw_item(p, {.type = "line", .start = QPoint(1, 1), .end = QPoint(9, 9), .color = QColor(Qt::green),
                        .width = 5});
  // Stroke items are the exception: their pen stays on the painter, with round caps and joins.
  // Code drawing after a stroke item has to set its own pen.
  EXPECT_EQ(p.pen(), QPen(QColor(Qt::green), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Start and end share x 1, so the blur's area has no width. It must leave the pen of the line
  // before it in place.
  editor->draw_item(p, {.type = "blur", .start = QPoint(1, 1), .end = QPoint(1, 9)});  // no stroke pen
  EXPECT_EQ(p.pen(), QPen(QColor(Qt::green), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

}  // namespace
