// The editor's pointer input and what it drives: the selection, the cut from
// the frozen screens, strokes and shapes per tool, markers, the undo history,
// text entry, the window growth and the re-grab after a handle drag.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "app/core/area_overlay_editor.h"
#include "app/core/area_overlay_editor/blur.h"
#include "app/core/area_overlay_editor/interaction_rules.h"
#include "support/test_util.h"

using Bbox = AreaOverlayEditorQt::Bbox;
namespace ei = editor_interaction;

namespace {

// ---- arithmetic -----------------------------------------------------------

TEST(EditorRules, SelectionPointsAndArea) {
  // Areas exclude their right and bottom edges, so a pointer on the last pixel, 799, has to count
  // as 800 or the last column could never be selected. A point at 798 is left alone.
  const QRect screen(0, 0, 800, 600);
  struct Clamp {
    QPoint in;
    std::optional<QRect> limit;
    QPoint out;
  } clamps[] = {
      {{799, 599}, screen, {800, 600}},    // the last pixel reaches the far edge
      {{2000, -5}, screen, {800, 0}},      // beyond the screen
      {{798, 300}, screen, {798, 300}},    // inside: unchanged
      {{-40, 700}, screen, {0, 600}},
      {{-40, 700}, std::nullopt, {-40, 700}},  // no limit: not held
      {{-40, 700}, QRect(), {-40, 700}},
      {{100, 100}, QRect(-800, 0, 800, 600), {0, 100}},  // a screen left of the origin
  };
  for (const auto& c : clamps) EXPECT_EQ(ei::clamp_global_point(c.in, c.limit), c.out) << c.in.x() << "," << c.in.y();

  // The two corners are sorted first, then both sides must be at least 2 pixels: 100 to 102
  // passes, 100 to 101 gives no area.
  struct Area {
    QPoint a, b;
    std::optional<BBox> out;
  } areas[] = {
      {{100, 100}, {102, 150}, BBox{100, 100, 102, 150}},
      {{102, 150}, {100, 100}, BBox{100, 100, 102, 150}},  // dragged backwards
      {{100, 100}, {101, 150}, std::nullopt},             // 1 pixel wide
      {{100, 100}, {150, 100}, std::nullopt},
      {{0, 0}, {800, 600}, BBox{0, 0, 800, 600}},  // the whole screen from the clamped corner
  };
  for (const auto& c : areas) EXPECT_EQ(ei::selection_bbox(c.a, c.b), c.out) << c.b.x();
  // Without a press point there is no area, whatever the other corner is.
  EXPECT_FALSE(ei::selection_bbox(std::nullopt, QPoint(5, 5)));
  // The preview rectangle is sorted too but has no minimum size: x from 4 to 10 gives width 6, and
  // two equal points give an empty rectangle instead of nothing.
  EXPECT_EQ(ei::selection_rect(QPoint(10, 40), QPoint(4, 20)), QRect(4, 20, 6, 20));
  EXPECT_EQ(ei::selection_rect(QPoint(10, 40), QPoint(10, 40)), QRect(10, 40, 0, 0));
}

TEST(EditorRules, GrowthStep) {
  const QRect desk(0, 0, 3840, 1080);
  const QRect right_screen(1920, 0, 1920, 1080), left_screen(0, 0, 1920, 1080);
  // QRect built from two points includes the second one, so the right and bottom values given here
  // are the last pixels covered, not the edges after them.
  auto ltrb = [](int l, int t, int r, int b) { return QRect(QPoint(l, t), QPoint(r, b)); };
  // The window grows when the preview comes within 40 pixels of a side, by at most 60 to the left
  // per step: left 10 lacks 30, left -200 is cut to 60. The result is held to the desktop and is
  // at least 800 x 500. The shift is how far the window's origin moved left, which its content
  // must make up for; it is negative when the origin moves right, as from -50 to 0.
  struct Case {
    QRect window, preview;
    std::optional<QRect> desktop;
    bool changed;
    QRect geometry;
    QPoint shift;
  } cases[] = {
      {right_screen, ltrb(100, 100, 600, 500), desk, false, right_screen, {}},
      {right_screen, ltrb(10, 100, 600, 500), desk, true, QRect(1890, 0, 1950, 1080), {30, 0}},
      {right_screen, ltrb(-200, 100, 600, 500), desk, true, QRect(1860, 0, 1980, 1080), {60, 0}},
      {right_screen, ltrb(100, 10, 600, 500), desk, false, right_screen, {}},  // top held, height capped
      {left_screen, ltrb(10, 100, 600, 500), desk, true, QRect(0, 0, 1950, 1080), {0, 0}},
      {left_screen, ltrb(100, 100, 1900, 500), desk, true, QRect(0, 0, 1940, 1080), {0, 0}},
      {QRect(100, 100, 640, 480), ltrb(200, 200, 300, 300), desk, true, QRect(100, 100, 800, 500), {0, 0}},
      {QRect(-50, 0, 1920, 1080), ltrb(100, 100, 600, 500), desk, true, QRect(0, 0, 1920, 1080), {-50, 0}},
      {QRect(100, 100, 640, 480), ltrb(200, 200, 300, 300), std::nullopt, true, QRect(100, 100, 800, 500), {}},
  };
  for (const auto& c : cases) {
    const ei::GrowthStep s = ei::growth_step(c.window, c.preview, c.desktop);
    EXPECT_EQ(s.changed, c.changed) << c.preview.left();
    EXPECT_EQ(s.geometry, c.geometry) << c.preview.left();
    EXPECT_EQ(s.shift, c.shift) << c.preview.left();
  }
  // Left growth keeps the right edge on the screen.
  const auto s = ei::growth_step(right_screen, ltrb(10, 100, 600, 500), desk);
  // 1890 + 1950 and 1920 + 1920 are both 3840: the width takes up exactly what x gave away.
  EXPECT_EQ(s.geometry.x() + s.geometry.width(), right_screen.x() + right_screen.width());
}

TEST(EditorRules, ImageMoveDragLabelAndContentShift) {
  // The target is start plus drag, held between 0 and canvas minus image: 100 + 5000 becomes 1080
  // - 300 = 780. When the image is larger than the canvas the upper limit would be negative, and 0
  // wins.
  const QSize canvas(1920, 1080), image(400, 300);
  EXPECT_EQ(ei::image_move_target({100, 100}, {25, 10}, canvas, image), QPoint(125, 110));
  EXPECT_EQ(ei::image_move_target({100, 100}, {-500, 5000}, canvas, image), QPoint(0, 780));
  EXPECT_EQ(ei::image_move_target({100, 100}, {0, 0}, QSize(300, 200), image), QPoint(0, 0));
  // Label 6 px above the image, or at y = 2 when there is no room.
  EXPECT_EQ(ei::drag_area_rect(100, 100, 14, 80), QRect(105, 74, 104, 20));
  // The label is 14 + 6 = 20 high, so above an image at y 20 it would land at 20 - 6 - 20 = -6 and
  // is put at 2 instead.
  EXPECT_EQ(ei::drag_area_rect(0, 20, 14, 80), QRect(5, 2, 104, 20));

  AnnotationItem text;
  text.type = "text";
  text.rect = QRect(10, 20, 30, 40);
  text.pos = QPoint(2, 12);
  AnnotationItem pen;
  pen.type = "pen";
  pen.points = QList<QPoint>{{1, 1}, {2, 3}};
  AnnotationItem marker;
  marker.type = "number";
  marker.center = QPoint(5, 5);
  marker.radius = 15;
  QList<AnnotationItem> items{text, pen, marker};
  // Positions are shifted in whichever fields an item has. Sizes such as the marker's radius stay,
  // and fields that are unset must not come into being, as the last check on start shows.
  ei::shift_items(items, {25, 10});
  EXPECT_EQ(items[0].rect, QRect(35, 30, 30, 40));
  EXPECT_EQ(items[0].pos, QPoint(27, 22));
  EXPECT_EQ(items[1].points, (QList<QPoint>{{26, 11}, {27, 13}}));
  EXPECT_EQ(items[2].center, QPoint(30, 15));
  EXPECT_EQ(items[2].radius, 15);
  EXPECT_FALSE(items[2].start);
}

TEST(EditorRules, MarkerRecordsItsRingWidth) {
  // A later change of the line width must not restyle a placed marker.
  EXPECT_EQ(ei::number_item(QPoint(5, 5), Qt::red, 1, 1).width, 2);
  // The ring is at least 2 wide, so a line width of 1 is raised while 6 is kept.
  EXPECT_EQ(ei::number_item(QPoint(5, 5), Qt::red, 6, 1).width, 6);
}

TEST(EditorRules, CutFromFrozenScreens) {
  // Round half to even: 3 * 1.5 = 4.5 -> 4, 7 * 1.5 = 10.5 -> 10.
  EXPECT_EQ(ei::tile_source_rect(QRect(3, 0, 7, 4), QRect(0, 0, 100, 100), 1.5), QRect(4, 0, 10, 6));
  // A ratio of 0 is taken as 1. The source rectangle is relative to the tile, so x is 1925 - 1920
  // = 5.
  EXPECT_EQ(ei::tile_source_rect(QRect(1925, 5, 10, 10), QRect(1920, 0, 800, 600), 0), QRect(5, 5, 10, 10));

  const QList<QRect> two{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  // A cut counts as a single piece when one tile holds the whole area. The third area ends at y
  // 1050 while its screen ends at 1024, so it touches one tile and is still not single. An area of
  // zero width meets no tile.
  struct Case {
    BBox area;
    QList<int> tiles;
    bool single;
  } cases[] = {
      {{100, 100, 300, 200}, {0}, true},
      {{1900, 100, 1950, 200}, {0, 1}, false},
      {{2000, 1000, 2100, 1050}, {1}, false},  // partly below the smaller screen: full area on black
      {{5000, 5000, 5100, 5100}, {}, false},
      {{100, 100, 100, 200}, {}, false},
  };
  for (const auto& c : cases) {
    const auto plan = ei::plan_tile_cut(two, c.area);
    QList<int> got;
    for (const auto& p : plan.pieces) got.append(p.tile);
    EXPECT_EQ(got, c.tiles) << c.area.x1;
    EXPECT_EQ(plan.single_piece, c.single) << c.area.x1;
  }
}

TEST(EditorRules, ResizedAreaAndTextGeometry) {
  // The preview is in window coordinates, and the window's origin is added to get the desktop
  // area: 50 + 1920 = 1970. A handle dragged past the opposite side leaves a negative width, which
  // is turned round: 300 - 250 gives 50 to 300.
  EXPECT_EQ(ei::resized_area(QRect(100, 100, 500, 350), {0, 0}), (BBox{100, 100, 600, 450}));
  EXPECT_EQ(ei::resized_area(QRect(50, 100, 450, 300), {1920, 0}), (BBox{1970, 100, 2420, 400}));
  EXPECT_EQ(ei::resized_area(QRect(300, 100, -250, 300), {0, 0}), (BBox{50, 100, 300, 400}));
  EXPECT_FALSE(ei::resized_area(QRect(100, 100, 40, 300), {0, 0}));

  // Both sides get the margin of 8 twice and the height 2 more: 60 + 16 + 2 = 78. The width does
  // not fall below 160, so content of 30 is widened.
  EXPECT_EQ(ei::text_box_size(30, 20, 8, 20), QSize(160, 38));
  EXPECT_EQ(ei::text_box_size(300, 60, 8, 20), QSize(316, 78));
  // The committed rectangle is the box without its margins: 160 - 16 = 144 by 38 - 16 = 22. A box
  // smaller than its margins still yields a width of 1 and one line's height plus 2.
  EXPECT_EQ(ei::text_commit_rect({100, 50}, 8, QSize(160, 38), 20), QRect(108, 58, 144, 22));
  EXPECT_EQ(ei::text_commit_rect({0, 0}, 8, QSize(10, 10), 20), QRect(8, 8, 1, 22));
  const std::pair<int, int> sizes[] = {{1, 12}, {4, 12}, {5, 15}, {10, 30}};
  // Three points per unit of line width, with 12 as the floor: 4 gives 12 and 5 gives 15.
  for (auto [w, pt] : sizes) EXPECT_EQ(ei::text_font_size(w), pt);
}

// ---- the editor window ----------------------------------------------------

QImage sample(int w, int h) {
  // The colour encodes the position, so a picture cut or pasted one pixel off compares unequal.
  // Red and green repeat after 256 pixels.
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor(x % 256, y % 256, 90));
  return img;
}

// The point is in the widget's own coordinates, and the global one is derived from it. sendEvent
// returns after the handler has run, so a test can check the state on its next line.
void send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}
void press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton) { send(w, QEvent::MouseButtonPress, p, b, b); }
void move(QWidget* w, QPoint p, Qt::MouseButtons held = Qt::LeftButton) {
  send(w, QEvent::MouseMove, p, Qt::NoButton, held);
}
// The released button is named as the cause but is no longer among the held ones.
void release(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
  send(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}
// The moves matter: a press and release without one make no shape.
void drag(QWidget* w, QPoint a, QPoint b) {
  press(w, a);
  move(w, (a + b) / 2);
  move(w, b);
  release(w, b);
}

// The editors are held by QPointer because some tests let an editor delete itself on closing; such
// a pointer turns null, and the teardown then skips it instead of deleting twice.
class Interaction : public ::testing::Test {
 protected:
  void SetUp() override { TAVOL_REQUIRE_LAYOUT("one"); }
  // The image at window (100, 100), 400 x 300, on the one 1920 x 1080 screen.
  AreaOverlayEditorQt* editing(const QString& tool = "rectangle") {
    AreaOverlayEditorQt::Options o;
    o.last_tool = tool;
    o.color = "#00ff00";
    return track(new AreaOverlayEditorQt(nullptr, sample(400, 300), Bbox{100, 100, 500, 400}, "/tmp", o));
  }
  // With neither a picture nor a box the editor has nothing to edit yet and starts by letting an
  // area be selected.
  AreaOverlayEditorQt* selecting(AreaOverlayEditorQt::Options o) {
    o.start_with_selection = true;
    return track(new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp", std::move(o)));
  }
  AreaOverlayEditorQt* track(AreaOverlayEditorQt* e) {
    editors.append(e);
    return e;
  }
  void TearDown() override {
    for (auto& e : editors)
      if (e) delete e.data();
  }
  QList<QPointer<AreaOverlayEditorQt>> editors;
};

// The pointer is taken by reference so the wait watches the caller's own one. Deletion follows the
// closing later, from the event loop, so it cannot be checked straight away.
bool closes(QPointer<AreaOverlayEditorQt>& e) {
  return testutil::wait_until([&] { return e.isNull(); }, 3000);
}

TEST_F(Interaction, EachToolsDragMakesItsItem) {
  // A field left empty here must be unset in the item too: the arrow alone has a style, the blur
  // alone a radius and no width.
  struct Case {
    QString tool;
    std::optional<int> width;
    std::optional<QString> style;
    std::optional<int> radius;
    QPoint end;
  } cases[] = {
      {"line", 6, {}, {}, {499, 250}},
      {"rectangle", 6, {}, {}, {499, 250}},
      {"circle", 6, {}, {}, {499, 250}},
      {"arrow", 6, QStringLiteral("Обычная"), {}, {499, 250}},
      {"blur", {}, {}, 20, {500, 250}},  // covers the right column it reached
  };
  for (const auto& c : cases) {
    auto* e = editing(c.tool);
    press(e, {150, 150});
    move(e, {200, 180});
    ASSERT_TRUE(e->temp_item) << c.tool.toStdString();
    // The mark for an unfinished item is set for the blur, which is drawn as a placeholder while
    // dragged, and must be gone once the item is placed.
    EXPECT_EQ(e->temp_item->is_temp, c.tool == "blur" ? std::optional<bool>(true) : std::nullopt);
    move(e, {900, 250});  // past the image: held at its right column
    release(e, {900, 250});
    ASSERT_EQ(e->drawn_items.size(), 1) << c.tool.toStdString();
    const AnnotationItem& item = e->drawn_items[0];
    EXPECT_EQ(item.type, c.tool);
    EXPECT_EQ(item.start, QPoint(150, 150));
    EXPECT_EQ(item.end, c.end);
    EXPECT_EQ(item.width, c.width);
    EXPECT_EQ(item.style, c.style);
    EXPECT_EQ(item.radius, c.radius);
    EXPECT_FALSE(item.is_temp);
    EXPECT_EQ(item.color.has_value(), c.tool != "blur");
    EXPECT_FALSE(e->temp_item);
    // The starting state plus one for the finished drag; the moves in between add no step.
    EXPECT_EQ(e->history.size(), 2);
  }
}

TEST_F(Interaction, BlurDraggedToTheFarEdgeCoversTheLastColumnAndRow) {
  // A 200 x 100 area at window (100, 100); its picture has `ratio` pixels per logical pixel.
  struct Case {
    const char* what;
    double ratio;
    QPoint from, to;  // window points of the drag
  } cases[] = {
      {"past the corner", 1.0, {150, 130}, {900, 700}},
      {"onto the last pixel", 1.0, {150, 130}, {299, 199}},
      {"back from the corner", 1.0, {299, 199}, {150, 130}},
      {"past the corner", 1.5, {150, 130}, {900, 700}},
      {"back from beyond the corner", 1.5, {299, 199}, {150, 130}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " at ratio " << c.ratio);
    // At ratio 1.5 the same 200 x 100 area holds a 300 x 150 picture.
    const QImage picture = sample(int(200 * c.ratio), int(100 * c.ratio));
    AreaOverlayEditorQt::Options o;
    o.last_tool = "blur";
    auto* e = track(new AreaOverlayEditorQt(nullptr, picture, Bbox{100, 100, 300, 200}, "/tmp", o));
    ASSERT_EQ(QPoint(e->offset_x, e->offset_y), QPoint(100, 100));
    drag(e, c.from, c.to);
    ASSERT_EQ(e->drawn_items.size(), 1);
    const QImage file = e->compose_final_image();
    // From the press's pixel to the picture's right and bottom edges.
    const QRect region(QPoint(int(50 * c.ratio), int(30 * c.ratio)), QPoint(picture.width() - 1, picture.height() - 1));
    // At ratio 1.5 the region runs from (75, 45) to (299, 149) and the radius becomes 30. Blurring
    // the cut-out alone means that pixels around the region have no part in the result.
    const QImage want = editor_blur::blur_image_region(picture.copy(region), int(20 * c.ratio), 20);
    const QImage got = file.copy(region);
    // The last row and column are checked first, so that a blur ending one pixel short is reported
    // by its place; the whole region is compared after them.
    for (int x = 0; x < region.width(); ++x)
      ASSERT_EQ(got.pixelColor(x, region.height() - 1), want.pixelColor(x, region.height() - 1)) << "last row, x " << x;
    for (int y = 0; y < region.height(); ++y)
      ASSERT_EQ(got.pixelColor(region.width() - 1, y), want.pixelColor(region.width() - 1, y))
          << "last column, y " << y;
    EXPECT_TRUE(got == want);
  }
}

TEST_F(Interaction, StrokeEntryAndNoMoveNoItem) {
  auto* e = editing("pen");
  e->line_width = 10;
  press(e, {150, 150});
  // A click that never moved leaves neither an item nor a history step.
  release(e, {150, 150});
  EXPECT_TRUE(e->drawn_items.isEmpty());
  EXPECT_EQ(e->history.size(), 1);

  // A press outside the image, then the held button enters it.
  press(e, {50, 50});
  // The stroke begins when the held pointer first comes over the image, not at the press.
  EXPECT_FALSE(e->drawing);
  move(e, {120, 130});
  move(e, {130, 140});
  send(e, QEvent::MouseButtonRelease, {130, 140}, Qt::MiddleButton, Qt::LeftButton);  // only the left ends it
  EXPECT_TRUE(e->drawing);
  release(e, {130, 140});
  ASSERT_EQ(e->drawn_items.size(), 1);
  // The entering move acts as both press and first move, which is why its point is there twice.
  EXPECT_EQ(e->drawn_items[0].points, (QList<QPoint>{{120, 130}, {120, 130}, {130, 140}}));
  // The pen stores twice the line width.
  EXPECT_EQ(e->drawn_items[0].width, 20);
  EXPECT_EQ(e->drawn_items[0].color, QColor("#00ff00"));
}

TEST_F(Interaction, MarkersUndoAndClear) {
  auto* e = editing("numbers");
  // Plain widgets are enough for the panel, as the editor only shows, hides and enables them here.
  // They are children of the editor and go with it.
  auto* container = new QWidget(e);
  e->undo_clear_container = container;
  e->undo_btn = new QWidget(container);
  e->clear_btn = new QWidget(container);
  e->line_width = 3;
  for (int i = 0; i < 3; ++i) {
    press(e, {150 + 30 * i, 150});
    release(e, {150 + 30 * i, 150});
  }
  press(e, {50, 50});  // outside the image: no marker
  ASSERT_EQ(e->drawn_items.size(), 3);
  EXPECT_EQ(e->drawn_items[2].number, 3);
  EXPECT_EQ(e->drawn_items[2].radius, 24);
  EXPECT_EQ(e->drawn_items[2].size, 16);
  // A history state also keeps the next number to hand out, 4 after three markers.
  EXPECT_EQ(e->history.last().number_counter, 4);
  EXPECT_TRUE(container->isVisibleTo(e));

  e->undo();
  EXPECT_EQ(e->drawn_items.size(), 2);
  // Undo restores the counter along with the items, so the next marker is 3 again and the
  // numbering has no gap.
  EXPECT_EQ(e->number_counter, 3);
  press(e, {300, 300});
  EXPECT_EQ(e->drawn_items.last().number, 3);

  e->current_color = QColor(Qt::blue);
  // A placed marker keeps the colour it was made with.
  EXPECT_EQ(e->drawn_items.last().bg_color, QColor("#00ff00"));

  const auto entries = e->history.size();
  e->clear_all();
  EXPECT_TRUE(e->drawn_items.isEmpty());
  EXPECT_EQ(e->number_counter, 1);
  // Clearing adds an empty state on top of the history instead of wiping it; that is what lets the
  // undo below bring the markers back.
  EXPECT_EQ(e->history.size(), entries + 1);
  // The clearing can be undone from the panel: undo stays, clear has nothing to do.
  EXPECT_TRUE(container->isVisibleTo(e));
  EXPECT_TRUE(e->undo_btn->isEnabled());
  EXPECT_FALSE(e->clear_btn->isEnabled());
  e->undo();  // back to the three markers before the clearing
  EXPECT_EQ(e->drawn_items.size(), 3);
  EXPECT_TRUE(e->clear_btn->isEnabled());
  // Undone back to the first state: nothing to undo, nothing to clear.
  while (e->history.size() > 1) e->undo();
  EXPECT_TRUE(e->drawn_items.isEmpty());
  EXPECT_FALSE(container->isVisibleTo(e));
}

TEST_F(Interaction, HistoryRemembersTwentyStates) {
  auto* e = editing("rectangle");
  // The start plus 25 drags make 26 states, and the six oldest drop out. The oldest one left
  // therefore holds six items, the last of them from i = 5, starting at x 115.
  for (int i = 0; i < 25; ++i) drag(e, {110 + i, 110}, {200 + i, 200});
  ASSERT_EQ(e->history.size(), 20);
  for (int i = 0; i < 19; ++i) e->undo();
  EXPECT_EQ(e->drawn_items.size(), 6);
  EXPECT_EQ(e->drawn_items.last().start, QPoint(115, 110));
  e->undo();  // the oldest state stays
  EXPECT_EQ(e->drawn_items.size(), 6);
  EXPECT_EQ(e->history.size(), 1);
}

TEST_F(Interaction, UndoAfterImageMoveKeepsItemsOnThePicture) {
  auto* e = editing("line");
  drag(e, {150, 150}, {250, 200});
  drag(e, {160, 160}, {260, 210});
  // Move the image by its label 25 right and 10 down.
  const QPoint label = e->_drag_area_rect().center();
  // The label lies above the image, so this press grabs the picture instead of starting a line.
  press(e, label);
  EXPECT_TRUE(e->_dragging_window);
  move(e, label + QPoint(25, 10));
  release(e, label + QPoint(25, 10));
  EXPECT_EQ(QPoint(e->offset_x, e->offset_y), QPoint(125, 110));
  EXPECT_EQ(e->drawn_items[0].start, QPoint(175, 160));
  EXPECT_EQ(e->history.size(), 3);  // a move is no history step
  e->undo();
  ASSERT_EQ(e->drawn_items.size(), 1);
  // Items are stored in window coordinates, so the older states in the history had to be shifted
  // by (25, 10) as well. Otherwise this undo would put the line back at (150, 150), off its place
  // on the picture.
  EXPECT_EQ(e->drawn_items[0].start, QPoint(175, 160));
  EXPECT_EQ(e->drawn_items[0].end, QPoint(275, 210));
}

TEST_F(Interaction, SelectionReachesTheFarEdgesAndBecomesTheImage) {
  // One frozen screen: the selection is held to it.
  const QRect screen(0, 0, 1920, 1080);
  QPixmap frozen(screen.size());
  frozen.fill(QColor(10, 200, 30));
  AreaOverlayEditorQt::Options o;
  o.selection_screen_tiles = {ScreenTile{frozen, frozen, screen, 1.0}};
  o.selection_allowed_rect = screen;
  auto* e = selecting(o);
  ASSERT_EQ(e->geometry(), screen);
  press(e, {0, 0});
  // The press already covers one pixel, before there is any drag.
  EXPECT_EQ(e->selection_rect, QRect(0, 0, 1, 1));
  move(e, {2500, 1500});
  // The last pixel is released on, yet the area must end at 1920 and 1080, the edges after it.
  release(e, {1919, 1079});
  ASSERT_FALSE(e->selection_mode);
  EXPECT_EQ(e->bbox, (Bbox{0, 0, 1920, 1080}));
  ASSERT_TRUE(e->image);
  EXPECT_EQ(e->image->size(), screen.size());
  EXPECT_EQ(e->image->pixelColor(1919, 1079), QColor(10, 200, 30));
  EXPECT_EQ(QSize(e->display_width, e->display_height), screen.size());
  // Editing starts with a single state, so the selection itself cannot be undone.
  EXPECT_EQ(e->history.size(), 1);
  EXPECT_TRUE(e->editor_fullscreen && e->selection_finalized);
  EXPECT_EQ(e->geometry(), screen);
  EXPECT_EQ(QPoint(e->offset_x, e->offset_y), QPoint(0, 0));
}

TEST_F(Interaction, SelectionEndings) {
  // A click without a drag closes the editor; so does a right press.
  for (const auto button : {Qt::LeftButton, Qt::RightButton}) {
    // The editor may be gone right after the press, so the release is sent only if the pointer is
    // still set.
    QPointer<AreaOverlayEditorQt> e = selecting({});
    press(e, {300, 300}, button);
    if (e) release(e, {300, 300}, button);
    EXPECT_TRUE(closes(e));
  }
  // Selection-only: the area goes to the callback once, the window closes, no panels.
  QList<Bbox> got;
  AreaOverlayEditorQt::Options o;
  o.selection_only = true;
  // Collecting the areas in a list shows a second call as well as a wrong area.
  o.on_area_selected = [&](const Bbox& b) { got.append(b); };
  QPointer<AreaOverlayEditorQt> e = selecting(o);
  drag(e, {100, 100}, {102, 150});
  EXPECT_EQ(got, (QList<Bbox>{{100, 100, 102, 150}}));
  EXPECT_TRUE(closes(e));
}

TEST_F(Interaction, ScreensOfDifferentRatiosAndUncoveredDesktop) {
  // A 1.0 screen and a 2.0 screen side by side; the right one is shorter.
  QPixmap left(100, 100);
  left.fill(Qt::red);
  QPixmap right(200, 100);  // 100 x 50 logical at ratio 2
  right.fill(Qt::blue);
  right.setDevicePixelRatio(2.0);
  AreaOverlayEditorQt::Options o;
  o.selection_screen_tiles = {ScreenTile{left, left, QRect(0, 0, 100, 100), 1.0},
                              ScreenTile{right, right, QRect(100, 0, 100, 50), 2.0}};
  auto* e = selecting(o);
  // Across screens the result has logical size, 100 x 60, with the seam at x 50. Its point (90,
  // 50) is desktop (140, 70), below the right screen's end at 50.
  const auto across = e->_capture_from_frozen_tiles(Bbox{50, 20, 150, 80});
  ASSERT_TRUE(across);
  EXPECT_EQ(across->size(), QSize(100, 60));
  EXPECT_EQ(across->pixelColor(10, 10), QColor(Qt::red));
  EXPECT_EQ(across->pixelColor(90, 10), QColor(Qt::blue));
  EXPECT_EQ(across->pixelColor(90, 50), QColor(Qt::black));  // below the short screen
  // One screen that covers the area only in part still gives the whole area.
  const auto partial = e->_capture_from_frozen_tiles(Bbox{120, 30, 160, 90});
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->size(), QSize(40, 60));
  // This is desktop (125, 35), still on the right screen; the point checked next is (125, 80),
  // which no screen covers.
  EXPECT_EQ(partial->pixelColor(5, 5), QColor(Qt::blue));
  EXPECT_EQ(partial->pixelColor(5, 50), QColor(Qt::black));
  // Inside one scaled screen: that screen's device pixels, not resampled.
  const auto inside = e->_capture_from_frozen_tiles(Bbox{110, 10, 150, 40});
  ASSERT_TRUE(inside);
  // 40 x 30 logical pixels at ratio 2.
  EXPECT_EQ(inside->size(), QSize(80, 60));
  // An area that meets no screen gives no picture at all, not a black one.
  EXPECT_FALSE(e->_capture_from_frozen_tiles(Bbox{500, 500, 600, 600}));
}

TEST_F(Interaction, TextEntryCommitAndCancel) {
  auto* e = editing("text");
  e->line_width = 5;
  press(e, {100, 150});  // left image column
  ASSERT_TRUE(e->text_editing && e->text_input_widget);
  EXPECT_EQ(e->_text_input_font_size, 15);
  EXPECT_EQ(e->text_input_widget->pos(), QPoint(100, 150));
  EXPECT_EQ(e->text_input_widget->width(), 160);
  // Trailing blanks and empty lines are cut on commit, while leading spaces stay as typed.
  e->text_input_widget->setPlainText("  Hi  \n\n");
  // A press outside the box commits and starts nothing else.
  press(e, {400, 380});
  EXPECT_FALSE(e->text_editing);
  EXPECT_FALSE(e->drawing);
  ASSERT_EQ(e->drawn_items.size(), 1);
  const AnnotationItem& t = e->drawn_items[0];
  EXPECT_EQ(t.type, "text");
  EXPECT_EQ(t.text, "  Hi");
  EXPECT_EQ(t.pos, QPoint(100, 150));
  EXPECT_EQ(t.rect->topLeft(), QPoint(108, 158));
  // The box's 160 less a margin of 8 on both sides.
  EXPECT_EQ(t.rect->width(), 144);
  EXPECT_EQ(t.size, 15);
  EXPECT_EQ(e->history.size(), 2);

  // Return and Enter commit and Escape discards. Blank text makes no item even when committed, so
  // the item count goes 1, 1, 2 and the history gains a single state over the three rounds.
  struct Ending {
    QString text;
    int key;
    int items;
  } endings[] = {{" \n\t ", Qt::Key_Return, 1}, {"gone", Qt::Key_Escape, 1}, {"kept", Qt::Key_Enter, 2}};
  for (const auto& c : endings) {
    press(e, {200, 200});
    ASSERT_TRUE(e->text_input_widget);
    // The box is deleted some time after the key is handled, so the test keeps its own guarded
    // pointer to see it go.
    QPointer<QWidget> box = e->text_input_widget.data();
    e->text_input_widget->setPlainText(c.text);
    QKeyEvent key(QEvent::KeyPress, c.key, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &key);
    EXPECT_FALSE(e->text_editing);
    EXPECT_EQ(e->drawn_items.size(), c.items) << c.text.toStdString();
    EXPECT_TRUE(testutil::wait_until([&] { return box.isNull(); }, 2000));
  }
  EXPECT_EQ(e->history.size(), 3);
}

TEST_F(Interaction, HandleDragGrowsTheWindowAndRegrabsTheArea) {
  auto* e = editing("line");
  drag(e, {200, 200}, {300, 250});
  ASSERT_EQ(e->geometry(), QRect(0, 0, 1920, 1080));
  QList<Bbox> grabs;
  bool fail = false;
  // Replacing the grab keeps the real screen out of the test, records the requested areas and can
  // fail on demand by returning a null image.
  e->_grab_area = [&](const Bbox& b) {
    grabs.append(b);
    return fail ? QImage() : sample(b.width(), b.height());
  };
  // The left handle: 50 to the left.
  e->resize_handles.update_positions(e->_get_image_rect());
  const QPoint left_handle = e->resize_handles.handles[7].rect.center();
  press(e, left_handle);
  ASSERT_TRUE(e->is_resizing);
  move(e, left_handle - QPoint(50, 0));
  EXPECT_EQ(e->resize_preview_rect->left(), 50);
  release(e, left_handle - QPoint(50, 0));
  // The moves just change the preview; the screen is grabbed once, on release.
  ASSERT_EQ(grabs.size(), 1);
  EXPECT_EQ(grabs[0], (Bbox{50, 100, 500, 400}));
  EXPECT_EQ(e->bbox, grabs[0]);
  EXPECT_EQ(e->offset_x, 50);
  EXPECT_EQ(e->image->width(), 450);
  // The window itself did not move, so the line stays at its window point although the picture now
  // starts 50 further left.
  EXPECT_EQ(e->drawn_items[0].start, QPoint(200, 200));
  EXPECT_FALSE(e->is_resizing || e->resize_preview_rect);
  EXPECT_TRUE(e->isVisible());

  // A failed grab leaves everything, annotations included, as it was.
  fail = true;
  const auto image_before = *e->image;
  e->_resize_image_area(QRect(300, 300, 400, 400));
  EXPECT_EQ(grabs.size(), 2);
  EXPECT_EQ(e->bbox, (Bbox{50, 100, 500, 400}));
  EXPECT_EQ(*e->image, image_before);
  EXPECT_EQ(e->drawn_items[0].start, QPoint(200, 200));
  EXPECT_TRUE(e->isVisible());
  // The window must come back fully opaque after a failed grab too, or the user would be left with
  // an editor that cannot be seen.
  EXPECT_EQ(e->windowOpacity(), 1.0);
  // Too small: no grab at all.
  e->_resize_image_area(QRect(300, 300, 40, 400));
  EXPECT_EQ(grabs.size(), 2);
}

TEST_F(Interaction, GrowthShiftKeepsContentAndUndoInPlace) {
  auto* e = editing("line");
  drag(e, {200, 200}, {300, 250});
  drag(e, {210, 210}, {310, 260});
  e->setGeometry(100, 0, 1000, 1080);  // room on the left to grow into
  e->resize_handles.update_positions(e->_get_image_rect());
  e->resize_handles.start_resize(e->resize_handles.handles[7], QPoint(90, 250), e->_get_image_rect());
  e->resize_preview_rect = QRect(10, 100, 490, 300);
  e->_ensure_window_contains_rect(*e->resize_preview_rect);
  // The preview's left of 10 is 30 short of the margin of 40, so x goes from 100 to 70 and the
  // width from 1000 to 1030, with the right edge staying at 1100. Whatever is kept in window
  // coordinates then moves right by 30: image, preview, the drag's start and the items.
  EXPECT_EQ(e->geometry(), QRect(70, 0, 1030, 1080));
  EXPECT_EQ(e->offset_x, 130);
  EXPECT_EQ(e->resize_preview_rect->left(), 40);
  EXPECT_EQ(e->resize_handles.resize_start_pos, QPoint(120, 250));
  EXPECT_EQ(e->resize_handles.resize_start_rect->left(), 130);
  EXPECT_EQ(e->drawn_items[0].start, QPoint(230, 200));
  // The remaining state must carry the same shift, or the line would jump back to x 200.
  e->undo();
  ASSERT_EQ(e->drawn_items.size(), 1);
  EXPECT_EQ(e->drawn_items[0].start, QPoint(230, 200));
  // Far from the edges a step changes nothing.
  e->_ensure_window_contains_rect(QRect(300, 300, 100, 100));
  EXPECT_EQ(e->geometry(), QRect(70, 0, 1030, 1080));
}

TEST_F(Interaction, GrowthStepsDoNotNest) {
  auto* e = editing("line");
  e->setGeometry(300, 0, 1000, 1080);
  e->resize_handles.start_resize(e->resize_handles.handles[7], QPoint(90, 250), e->_get_image_rect());
  // Without this the posted move would not be taken as part of a handle drag.
  e->is_resizing = true;
  // A further move of the drag arrives while the step lets events run.
  QCoreApplication::postEvent(e, new QMouseEvent(QEvent::MouseMove, QPointF(-200, 250), QPointF(100, 250),
                                                 Qt::NoButton, Qt::LeftButton, Qt::NoModifier));
  e->resize_preview_rect = QRect(-100, 100, 600, 300);
  e->_ensure_window_contains_rect(*e->resize_preview_rect);
  // The preview's left of -100 asks for 140 and the step is cut to 60: 300 becomes 240. A nested
  // step would have taken the window on to 180.
  EXPECT_EQ(e->geometry().x(), 240);  // one step of 60, not two
  EXPECT_EQ(e->offset_x, 160);
  // The next move catches up from the state the nested one left.
  e->_ensure_window_contains_rect(*e->resize_preview_rect);
  // The preview is read afresh for this call and still lies too far left for one step, so another
  // 60 follow.
  EXPECT_EQ(e->geometry().x(), 180);
  EXPECT_EQ(e->offset_x, 220);
}

TEST_F(Interaction, CloseWhileEventsRunStopsTheHandler) {
  auto* raw = editing("line");
  // The editor can delete itself during the call below, and this pointer tells the test when it
  // has.
  QPointer<AreaOverlayEditorQt> e = raw;
  int grabs = 0;
  e->_grab_area = [&](const Bbox& b) {
    ++grabs;
    return sample(b.width(), b.height());
  };
  // An Escape that arrives while the re-grab lets events run.
  QTimer::singleShot(0, raw, [raw] {
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(raw, &esc);
  });
  e->_resize_image_area(QRect(100, 100, 300, 200));
  // The handler has to notice the closing once its events have run and stop before it grabs.
  EXPECT_EQ(grabs, 0);
  EXPECT_TRUE(closes(e));
}

}  // namespace
