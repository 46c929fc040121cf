// The recording frame's arithmetic: control placement, canvas choice, window
// growth, drag and resize rules, the window mask and the label texts.
#include <gtest/gtest.h>

#include <string>

#include "app/core/area_record_overlay/controls_layout.h"
#include "app/core/area_record_overlay/frame_geometry.h"
#include "app/core/area_record_overlay/frame_shape.h"
#include "app/core/area_record_overlay/info_label.h"

using namespace record_frame;

// Points read as "(x, y)" in a failure.
void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }

namespace {

struct PlacementRow {
  QRect area;
  bool compact;
  QPoint panel, close, color;
  QSize window{1920, 1080};
  QList<QRect> screens{};  // window coordinates; none: the window is one screen
};

// 40 x 40 buttons, a 164 x 52 panel, clearance 18; a 1920 x 1080 window
// unless a row says otherwise.
TEST(RecordFrameControls, PlacementAroundTheArea) {
  const QList<QRect> two_screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  const PlacementRow rows[] = {
      {{400, 300, 800, 450}, false, {718, 778}, {1230, 300}, {1230, 710}},
      {{400, 300, 800, 126}, false, {718, 454}, {1230, 300}, {1230, 386}},
      {{400, 300, 800, 125}, true, {718, 220}, {1160, 164}, {1160, 385}},
      {{400, 300, 800, 100}, true, {718, 220}, {1160, 164}, {1160, 360}},
      {{400, 60, 300, 80}, true, {468, 8}, {660, 8}, {660, 100}},
      {{10, 300, 101, 200}, false, {8, 528}, {141, 300}, {141, 460}},
      // Room below only up to the handles' band: the panel still below, at the window's bottom.
      {{400, 300, 800, 700}, false, {718, 1020}, {1230, 300}, {1230, 960}},
      // The whole screen: the panel inside the lower edge, the close button
      // inside the upper right corner, the colour button under it.
      {{0, 0, 1920, 1080}, false, {878, 1020}, {1872, 8}, {1872, 1040}},
      // Near the bottom edge: the panel inside the lower edge.
      {{400, 300, 800, 740}, false, {718, 980}, {1230, 300}, {1230, 1000}},
      // At the right edge: the close button inside the upper right corner.
      {{1400, 300, 520, 400}, false, {1578, 728}, {1872, 308}, {1872, 660}},
      // Both: the panel inside the lower edge, left of the colour button.
      {{1700, 900, 200, 150}, false, {1688, 990}, {1852, 908}, {1852, 1010}},
      // The window spans two screens, the right one lower: held on the area's screen.
      {{2000, 300, 800, 700}, false, {2318, 940}, {2830, 300}, {2830, 960}, {3200, 1080}, two_screens},
      {{2000, 300, 800, 450}, false, {2318, 778}, {2830, 300}, {2830, 710}, {3200, 1080}, two_screens},
      {{2800, 600, 400, 424}, false, {2918, 964}, {3152, 608}, {3152, 984}, {3200, 1080}, two_screens},
      {{2000, 40, 800, 100}, true, {2318, 8}, {2760, 8}, {2760, 100}, {3200, 1080}, two_screens},
  };
  for (const PlacementRow& r : rows) {
    ControlsInput in;
    in.window = r.window;
    in.screens = r.screens;
    in.area = r.area;
    in.panel = QSize(164, 52);
    in.close = QSize(40, 40);
    const ControlsPlacement p = place_controls(in);
    SCOPED_TRACE(testing::Message() << "area " << r.area.x() << "," << r.area.y() << " " << r.area.width()
                                    << "x" << r.area.height());
    EXPECT_EQ(p.compact, r.compact);
    EXPECT_EQ(p.panel, r.panel);
    EXPECT_EQ(p.close, r.close);
    EXPECT_EQ(p.color, r.color);
    // Every control on a screen, the panel clear of the colour button.
    const QRect bounds = r.screens.isEmpty() ? QRect(QPoint(0, 0), r.window) : controls_bounds(r.window, r.area, r.screens);
    const QRect panel(p.panel, in.panel), close(p.close, in.close), color(p.color, QSize(40, 40));
    EXPECT_TRUE(bounds.contains(panel)) << "panel";
    EXPECT_TRUE(bounds.contains(close)) << "close button";
    EXPECT_TRUE(bounds.contains(color)) << "colour button";
    EXPECT_FALSE(panel.intersects(color));
  }
}

// The label row's boxes, as painted: 109 x 28 for the drag label and 200 x 28
// for the info label at its widest, about what the program's fonts give.
const QSize kDragLabel(109, 28);
const QSize kInfoLabel(200, 28);

TEST(RecordFrameControls, LabelBoxesInTheRowAboveTheArea) {
  const QRect area(400, 100, 200, 100);
  EXPECT_EQ(label_row_top(area, 28), 66);
  EXPECT_EQ(drag_label_box(area, kDragLabel), QRect(405, 66, 109, 28));
  EXPECT_EQ(info_label_box(area, kInfoLabel), QRect(390, 66, 200, 28));
}

// With the label the frame paints (the drag label with the start panel, the
// info label with the stop panel): an area with room keeps the placement
// above; where two things would lie over each other, the controls move.
TEST(RecordFrameControls, PlacementClearOfTheLabels) {
  struct Row {
    const char* what;
    QRect area;
    bool recording;
    QPoint panel, close, color;
  } rows[] = {
      {"room below", {400, 300, 800, 450}, false, {718, 778}, {1230, 300}, {1230, 710}},
      {"room above a compact area", {400, 300, 800, 100}, false, {718, 220}, {1160, 164}, {1160, 360}},
      {"room above a compact area, recording", {400, 300, 800, 100}, true, {702, 220}, {1160, 164}, {1160, 360}},
      {"the whole screen", {0, 0, 1920, 1080}, false, {878, 1020}, {1872, 8}, {1872, 1040}},
      {"narrow at the left edge", {0, 0, 160, 1080}, false, {8, 1020}, {190, 8}, {190, 1040}},
      // A narrow compact area: the stack rises clear of the label.
      {"narrow compact: the stack rises", {400, 300, 200, 100}, false, {418, 210}, {560, 152}, {560, 360}},
      {"narrow compact, recording", {400, 300, 200, 100}, true, {402, 210}, {560, 152}, {560, 360}},
      // No room above the area: the stack goes below it, the panel first.
      {"no room above", {400, 100, 200, 100}, false, {418, 228}, {560, 298}, {560, 160}},
      {"no room above, recording", {400, 100, 200, 100}, true, {402, 228}, {560, 298}, {560, 160}},
      {"no room above the label", {400, 60, 300, 80}, false, {468, 168}, {660, 238}, {660, 100}},
      // Short at the top: the colour button's column would reach above the
      // screen; it stands left of the close button.
      {"short at the top", {600, 0, 300, 20}, false, {668, 48}, {860, 118}, {808, 118}},
      // No room below and the colour button in the panel's way inside the
      // area: the panel stands right of the colour button.
      {"narrow at the left edge, recording", {0, 0, 160, 1080}, true, {242, 1020}, {190, 8}, {190, 1040}},
      {"narrower at the left edge", {0, 0, 100, 1080}, false, {182, 1020}, {130, 8}, {130, 1040}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ControlsInput in;
    in.window = QSize(1920, 1080);
    in.area = r.area;
    in.panel = QSize(r.recording ? 196 : 164, 52);
    in.close = QSize(40, 40);
    (r.recording ? in.info_label : in.drag_label) = r.recording ? kInfoLabel : kDragLabel;
    const ControlsPlacement p = place_controls(in);
    EXPECT_EQ(p.panel, r.panel);
    EXPECT_EQ(p.close, r.close);
    EXPECT_EQ(p.color, r.color);
  }
}

// Over one 1920 x 1080 screen, areas from 20 x 20 up, sizes and positions
// every 40 pixels: the panel, the close button, the colour button and the
// label lie on the screen and clear of each other, for the start panel under
// the drag label, the stop panel under the info label, and either without labels.
TEST(RecordFrameControls, NoAreaLaysTheControlsOverEachOther) {
  struct Mode {
    const char* what;
    QSize panel, drag_label, info_label;
  } modes[] = {
      {"start panel, drag label", {164, 52}, kDragLabel, {}},
      {"stop panel, info label", {196, 52}, {}, kInfoLabel},
      {"start panel", {164, 52}, {}, {}},
      {"stop panel", {196, 52}, {}, {}},
  };
  const QRect screen(0, 0, 1920, 1080);
  for (const Mode& m : modes) {
    long faults = 0;
    std::string first;
    ControlsInput in;
    in.window = screen.size();
    in.panel = m.panel;
    in.close = QSize(40, 40);
    in.drag_label = m.drag_label;
    in.info_label = m.info_label;
    for (int w = 20; w <= screen.width(); w += 40)
      for (int h = 20; h <= screen.height(); h += 40)
        for (int x = 0; x + w <= screen.width(); x += 40)
          for (int y = 0; y + h <= screen.height(); y += 40) {
            in.area = QRect(x, y, w, h);
            const ControlsPlacement p = place_controls(in);
            const QRect panel(p.panel, in.panel), close(p.close, in.close), color(p.color, QSize(40, 40));
            const QRect label = !m.drag_label.isEmpty()   ? drag_label_box(in.area, m.drag_label)
                                : !m.info_label.isEmpty() ? info_label_box(in.area, m.info_label)
                                                          : QRect();
            const char* fault = nullptr;
            if (!screen.contains(panel) || !screen.contains(close) || !screen.contains(color))
              fault = "a control off the screen";
            else if (panel.intersects(close))
              fault = "panel over close button";
            else if (panel.intersects(color))
              fault = "panel over colour button";
            else if (close.intersects(color))
              fault = "close button over colour button";
            else if (panel.intersects(label) || close.intersects(label) || color.intersects(label))
              fault = "a control over the label";
            if (fault && faults++ < 5)
              first += "\n  " + std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) + "," +
                       std::to_string(y) + ": " + fault;
          }
    EXPECT_EQ(faults, 0) << m.what << first;
  }
}

TEST(RecordFrameControls, BoundsAreTheScreenOfTheAreasCentre) {
  const QSize window(3200, 1080);
  const QList<QRect> two = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
  EXPECT_EQ(controls_bounds(window, QRect(100, 100, 400, 300), two), two[0]);
  EXPECT_EQ(controls_bounds(window, QRect(1800, 100, 400, 300), two), two[1]);  // centre at 1999
  // The centre (2049, 1029) on neither: the screen that shares most of the area.
  EXPECT_EQ(controls_bounds(window, QRect(1850, 1000, 400, 60), two), two[1]);
  EXPECT_EQ(controls_bounds(window, QRect(100, 100, 400, 300), {}), QRect(0, 0, 3200, 1080));
  // Screens beyond the window are cut to it.
  EXPECT_EQ(controls_bounds(QSize(1920, 1080), QRect(100, 100, 400, 300), {QRect(-1920, 0, 3840, 1440)}),
            QRect(0, 0, 1920, 1080));
}

TEST(RecordFrameControls, ColourButtonWithoutCloseButtonStandsRightOfTheHandles) {
  EXPECT_EQ(color_button_position(QRect(400, 300, 800, 450), std::nullopt, 18, 40), QPoint(1224, 710));
}

struct CanvasRow {
  const char* what;
  bool all_screens;
  BBox area;
  QRect canvas;
};

TEST(RecordFrameCanvas, ScreenUnderTheCentreAllScreensOrPrimary) {
  const QList<QRect> two = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 2560, 1440)};
  const QList<QRect> left_of_origin = {QRect(-1920, 0, 1920, 1080), QRect(0, 0, 2560, 1440)};
  struct Case {
    QList<QRect> screens;
    QRect primary;
    CanvasRow row;
  };
  const Case cases[] = {
      {two, two[0], {"first screen", false, {100, 100, 740, 580}, QRect(0, 0, 1920, 1080)}},
      {two, two[0], {"second screen", false, {2000, 200, 2640, 680}, QRect(1920, 0, 2560, 1440)}},
      {two, two[0], {"all screens", true, {2000, 200, 2640, 680}, QRect(0, 0, 4480, 1440)}},
      {two, two[1], {"centre on no screen", false, {100, 1200, 300, 1400}, two[1]}},
      // (-1, ...) + (0, ...) centres at -1 (floored), which is on the left screen.
      {left_of_origin, left_of_origin[1], {"floored centre", false, {-1, 10, 0, 20}, left_of_origin[0]}},
      {left_of_origin, left_of_origin[1], {"right edge is outside", false, {-10, 10, 10, 20}, left_of_origin[1]}},
      {left_of_origin, left_of_origin[1], {"union left of origin", true, {10, 10, 20, 20}, QRect(-1920, 0, 4480, 1440)}},
      {{}, QRect(), {"no screens", true, {10, 10, 20, 20}, QRect(0, 0, 1920, 1080)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.what);
    EXPECT_EQ(canvas_for_area(c.screens, c.primary, c.row.all_screens, c.row.area), c.row.canvas);
  }
}

struct GrowthRow {
  const char* what;
  QRect window, preview, desktop;
  QRect geometry;
  QPoint shift;
  bool changed;
};

TEST(RecordFrameGrowth, KeepsThePreviewSixtyPixelsInside) {
  const QRect one(0, 0, 1920, 1080), two(0, 0, 4480, 1440);
  const GrowthRow rows[] = {
      {"grows left on the second screen", {1920, 0, 2560, 1440}, {30, 100, 400, 300}, two,
       {1890, 0, 2590, 1440}, {30, 0}, true},
      {"held at the desktop's left edge", one, {10, 100, 400, 300}, one, one, {0, 0}, false},
      {"right edge limited by the desktop", one, {1500, 100, 401, 300}, one, one, {0, 0}, false},
      {"keeps the full shift in the width", one, {10, 100, 400, 300}, two, {0, 0, 1970, 1080}, {0, 0}, true},
      {"grows up and down", {0, 200, 1920, 800}, {100, 20, 400, 900}, two, {0, 160, 1920, 979}, {0, 40}, true},
      {"margin kept already", one, {60, 60, 400, 300}, one, one, {0, 0}, false},
  };
  for (const GrowthRow& r : rows) {
    SCOPED_TRACE(r.what);
    const Growth g = grow_for_preview(r.window, r.preview, r.desktop);
    EXPECT_EQ(g.geometry, r.geometry);
    EXPECT_EQ(g.shift, r.shift);
    EXPECT_EQ(g.changed, r.changed);
  }
}

TEST(RecordFrameDrag, OffsetsStayInsideTheWindow) {
  struct Row {
    QPoint start, delta;
    QSize area;
    QPoint expected;
  } rows[] = {
      {{100, 100}, {50, -30}, {500, 300}, {150, 70}},
      {{100, 100}, {-500, -500}, {500, 300}, {0, 0}},
      {{100, 100}, {5000, 5000}, {500, 300}, {1420, 780}},
      {{0, 100}, {300, 0}, {1920, 300}, {0, 100}},  // as wide as the window
      {{0, 100}, {300, 0}, {2500, 300}, {0, 100}},  // wider than the window
  };
  for (const Row& r : rows) EXPECT_EQ(drag_offsets(r.start, r.delta, QSize(1920, 1080), r.area), r.expected);
}

TEST(RecordFrameResize, MinimumSideAndNearestEdges) {
  struct Row {
    QRect preview;
    std::optional<QRect> area;
  } rows[] = {
      {{100, 100, 640, 480}, QRect(100, 100, 640, 480)},
      {{5, 100, 400, 300}, QRect(20, 100, 400, 300)},
      {{100, 10, 400, 300}, QRect(100, 30, 400, 300)},
      {{-40, -40, 400, 300}, QRect(20, 30, 400, 300)},
      {{100, 100, 49, 300}, std::nullopt},
      {{100, 100, 300, 49}, std::nullopt},
      {{100, 100, 50, 50}, QRect(100, 100, 50, 50)},
  };
  for (const Row& r : rows) EXPECT_EQ(resized_area(r.preview, 30), r.area);
}

TEST(RecordFrameMask, AreaIsCutOutAndAControlOverItKept) {
  const QRegion r = region_without_area(QSize(1920, 1080), QRect(100, 100, 500, 300), QRect(560, 360, 40, 40));
  EXPECT_TRUE(r.contains(QPoint(99, 100)));
  EXPECT_FALSE(r.contains(QPoint(100, 100)));
  EXPECT_FALSE(r.contains(QPoint(599, 399 - 40)));
  EXPECT_TRUE(r.contains(QPoint(600, 399)));
  EXPECT_TRUE(r.contains(QPoint(570, 370)));  // the kept control
  EXPECT_TRUE(r.contains(QPoint(1919, 1079)));
  EXPECT_EQ(capture_area_for(QPoint(-1920, 0), QRect(100, 50, 640, 480)), (BBox{-1820, 50, -1180, 530}));
}

// The pieces of the window's shape where no compositing manager runs.
TEST(RecordFrameShape, OutlineBandAndRoundedBoxes) {
  struct Row {
    const char* what;
    QRegion region;
    QPoint point;
    bool inside;
  } rows[] = {
      // drawRect of (100, 100, 200, 100) with a 4-pixel pen strokes 98..101 and 298..301.
      {"outline: outer edge", outline_region(QRect(100, 100, 200, 100), 4), {98, 150}, true},
      {"outline: beyond it", outline_region(QRect(100, 100, 200, 100), 4), {97, 150}, false},
      {"outline: inner edge", outline_region(QRect(100, 100, 200, 100), 4), {101, 150}, true},
      {"outline: the area", outline_region(QRect(100, 100, 200, 100), 4), {102, 150}, false},
      {"outline: right side", outline_region(QRect(100, 100, 200, 100), 4), {301, 150}, true},
      {"outline: bottom side", outline_region(QRect(100, 100, 200, 100), 3), {200, 201}, true},
      {"outline: below it", outline_region(QRect(100, 100, 200, 100), 3), {200, 202}, false},
      {"rounded: centre", rounded_region(QRect(10, 10, 100, 30), 15), {60, 25}, true},
      {"rounded: middle of an edge", rounded_region(QRect(10, 10, 100, 30), 15), {60, 10}, true},
      {"rounded: cut corner", rounded_region(QRect(10, 10, 100, 30), 15), {11, 11}, false},
      {"rounded: outside", rounded_region(QRect(10, 10, 100, 30), 15), {60, 41}, false},
      {"rounded: empty box", rounded_region(QRect(), 15), {0, 0}, false},
  };
  for (const Row& r : rows) EXPECT_EQ(r.region.contains(r.point), r.inside) << r.what;
}

TEST(RecordFrameLabels, DurationSizeAndMaximum) {
  struct Row {
    double seconds;
    const char* text;
  } durations[] = {{0.9, "0:00"}, {59.99, "0:59"}, {60, "1:00"}, {599, "9:59"}, {600, "10:00"},
                   {3599, "59:59"}, {3600, "1:00:00"}, {3725.5, "1:02:05"}, {-3, "0:00"}};
  for (const Row& r : durations) EXPECT_EQ(duration_text(r.seconds), QString::fromUtf8(r.text)) << r.seconds;

  EXPECT_EQ(info_text(65, 800, 600, 800, 600), QStringLiteral("● 1:05 | 800×600"));
  EXPECT_EQ(info_text(760, 640, 480, 800, 600), QStringLiteral("● 12:40 | 640×480 (max: 800×600)"));
  EXPECT_EQ(info_text(1, 640, 600, 800, 600), QStringLiteral("● 0:01 | 640×600 (max: 800×600)"));
  EXPECT_EQ(size_label_text(640, 480), QStringLiteral("640 × 480 px"));
}

}  // namespace
