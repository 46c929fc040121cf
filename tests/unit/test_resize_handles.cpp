/*
 * Checks the eight squares that surround a rectangle for resizing it: where they are placed, which
 * one a point hits, what rectangle a drag yields and what is painted. A handle has an empty
 * rectangle until update_positions or update_rect places it, so the hit and drawing tests place
 * the manager first. A drag runs through start_resize, update_resize and end_resize; the expected
 * results apply the pointer's offset from the start point to the start rectangle. Edges are
 * inclusive, as QRect counts them: x 100 with width 200 ends at 299.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "app/core/resize_handles.h"

namespace {

using HP = HandlePosition;

// The manager's list is compared with this order index by index. The order matters for hit tests
// too, since the earlier of two overlapping handles is found.
const HP kOrder[] = {HP::TOP_LEFT, HP::TOP,         HP::TOP_RIGHT, HP::RIGHT,
                     HP::BOTTOM_RIGHT, HP::BOTTOM, HP::BOTTOM_LEFT, HP::LEFT};

// Returns a reference into the manager's own list, so it lasts no longer than that manager. A
// position that has no handle, such as NONE, throws and fails the test.
ResizeHandle& handle(ResizeHandlesManager& m, HP p) {
  for (ResizeHandle& h : m.handles)
    if (h.position == p) return h;
  throw std::logic_error("no handle");
}

QImage transparent_image(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels; clearing them makes any alpha above 0 a trace of drawing.
  img.fill(Qt::transparent);
  return img;
}

}  // namespace

TEST(ResizeHandle, NewHandleIsEmptyAndNeverHit) {
  ResizeHandle h(HP::TOP_LEFT);
  EXPECT_TRUE(h.rect.isNull());
  // A null QRect stores the corners (0, 0) and (-1, -1), so these two points are the ones a
  // careless bounds check would accept.
  EXPECT_FALSE(h.contains(QPoint(0, 0)));
  EXPECT_FALSE(h.contains(QPoint(-1, -1)));

  ResizeHandlesManager m;
  EXPECT_EQ(m.get_handle_at(QPoint(0, 0)), nullptr);
  EXPECT_EQ(m.get_handle_at(QPoint(-10, -10)), nullptr);
}

TEST(ResizeHandle, CursorShapes) {
  const std::pair<HP, Qt::CursorShape> cases[] = {
      {HP::TOP_LEFT, Qt::SizeFDiagCursor}, {HP::BOTTOM_RIGHT, Qt::SizeFDiagCursor},
      {HP::TOP_RIGHT, Qt::SizeBDiagCursor}, {HP::BOTTOM_LEFT, Qt::SizeBDiagCursor},
      {HP::TOP, Qt::SizeVerCursor},         {HP::BOTTOM, Qt::SizeVerCursor},
      {HP::LEFT, Qt::SizeHorCursor},        {HP::RIGHT, Qt::SizeHorCursor},
      {HP::NONE, Qt::ArrowCursor},
  };
  for (auto [p, shape] : cases) EXPECT_EQ(ResizeHandle(p).get_cursor(), shape) << int(p);
}

TEST(ResizeHandle, PlacementTable) {
  struct Case {
    QRect area;
    HP pos;
    QPoint top_left;
  };
  // With inclusive edges this area ends at x 299 and y 149. TOP_LEFT starts at 100 - 14 - 2 = 84,
  // a 14 pixel square with a 2 pixel gap; TOP_RIGHT starts at 100 + 200 + 2 = 302; TOP is centred
  // on (100 + 299) / 2 = 199, less 7, giving 192.
  const QRect a(100, 50, 200, 100);
  // In the last row the right edge is -2, so the centre is -103 / 2 = -51 and the square starts at
  // -58; rounding down instead would give -59.
  const Case cases[] = {
      {a, HP::TOP_LEFT, {84, 34}},       {a, HP::TOP, {192, 34}},     {a, HP::TOP_RIGHT, {302, 34}},
      {a, HP::RIGHT, {302, 92}},         {a, HP::BOTTOM_RIGHT, {302, 152}}, {a, HP::BOTTOM, {192, 152}},
      {a, HP::BOTTOM_LEFT, {84, 152}},   {a, HP::LEFT, {84, 92}},
      // Centre from the inclusive right(), truncated toward zero.
      {QRect(0, 0, 101, 10), HP::TOP, {43, -16}},
      {QRect(-101, 0, 100, 10), HP::TOP, {-58, -16}},
  };
  for (const Case& c : cases) {
    ResizeHandle h(c.pos);
    h.update_rect(c.area);
    EXPECT_EQ(h.rect, QRect(c.top_left, QSize(14, 14))) << int(c.pos) << " area " << c.area.x();
  }

  // NONE keeps its rectangle; a new placement replaces the old one whole.
  ResizeHandle none(HP::NONE);
  none.update_rect(a);
  EXPECT_TRUE(none.rect.isNull());
  ResizeHandle tl(HP::TOP_LEFT);
  tl.update_rect(a);
  tl.update_rect(a.translated(10, 20));
  EXPECT_EQ(tl.rect, QRect(94, 54, 14, 14));
  EXPECT_FALSE(tl.contains(QPoint(84, 34)));
}

TEST(ResizeHandlesManager, HandlesInClockwiseOrderAndHitTest) {
  ResizeHandlesManager m;
  ASSERT_EQ(m.handles.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(m.handles[i].position, kOrder[i]);
  EXPECT_EQ(ResizeHandlesManager::outer_clearance(), 18);

  m.update_positions(QRect(100, 50, 200, 100));
  struct Hit {
    QPoint p;
    HP expected;  // NONE: no handle
  };
  // TOP_LEFT covers x 84 to 97 and y 34 to 47, so (97, 47) is its last pixel and 98 is outside.
  // RIGHT starts at x 302, which leaves 300 and 301 in the gap.
  const Hit hits[] = {
      {{84, 34}, HP::TOP_LEFT},  {{97, 47}, HP::TOP_LEFT}, {{98, 47}, HP::NONE},
      {{97, 48}, HP::NONE},      {{83, 40}, HP::NONE},     {{90, 40}, HP::TOP_LEFT},
      {{305, 95}, HP::RIGHT},    {{200, 100}, HP::NONE},   {{98, 92}, HP::NONE},
      {{99, 92}, HP::NONE},      {{300, 92}, HP::NONE},    {{301, 92}, HP::NONE},
      {{192, 165}, HP::BOTTOM},  {{84, 165}, HP::BOTTOM_LEFT},
  };
  for (const Hit& h : hits) {
    ResizeHandle* found = m.get_handle_at(h.p);
    if (h.expected == HP::NONE)
      EXPECT_EQ(found, nullptr) << h.p.x() << "," << h.p.y();
    else
      ASSERT_TRUE(found && found->position == h.expected) << h.p.x() << "," << h.p.y();
  }

  // Around a narrow area squares overlap; the earlier handle in the list wins.
  m.update_positions(QRect(100, 100, 8, 100));
  // The area's centre is (100 + 107) / 2 = 103, so TOP covers x 96 to 109 while TOP_LEFT reaches
  // 97. Point 96 lies in both and goes to TOP_LEFT; 98 lies in TOP alone.
  ASSERT_NE(m.get_handle_at(QPoint(96, 90)), nullptr);
  EXPECT_EQ(m.get_handle_at(QPoint(96, 90))->position, HP::TOP_LEFT);
  EXPECT_EQ(m.get_handle_at(QPoint(98, 90))->position, HP::TOP);
}

TEST(ResizeHandlesManager, UpdateResizeTable) {
  struct Case {
    QRect start;
    HP handle;
    QPoint pointer;
    QRect expected;
  };
  const QRect s(100, 100, 100, 100);  // right 199, bottom 199
  const QRect narrow(100, 100, 30, 120);
  // The drags start at (200, 200). RIGHT to 170 moves the edge by -30, giving width 70. Width 50
  // is still accepted, but 149 would give 49, and then the edge is set 50 from the opposite one,
  // which counts as 51 inclusive pixels. For LEFT that means 199 - 50 = 149, and for the narrow
  // rectangle 129 - 50 = 79.
  const Case cases[] = {
      {s, HP::RIGHT, {170, 200}, {100, 100, 70, 100}},
      {s, HP::RIGHT, {150, 200}, {100, 100, 50, 100}},
      {s, HP::RIGHT, {149, 200}, {100, 100, 51, 100}},
      {s, HP::RIGHT, {-100, 200}, {100, 100, 51, 100}},
      {s, HP::LEFT, {230, 200}, {130, 100, 70, 100}},
      {s, HP::LEFT, {500, 200}, {149, 100, 51, 100}},
      {s, HP::TOP, {250, 180}, {100, 80, 100, 120}},
      {s, HP::TOP, {200, 900}, {100, 149, 100, 51}},
      {s, HP::BOTTOM, {200, -900}, {100, 100, 100, 51}},
      {s, HP::BOTTOM_RIGHT, {210, 210}, {100, 100, 110, 110}},
      {s, HP::TOP_LEFT, {280, 280}, {149, 149, 51, 51}},
      {s, HP::BOTTOM_LEFT, {180, 230}, {80, 100, 120, 130}},
      {s, HP::TOP_RIGHT, {200, 200}, s},
      // A start rectangle narrower than 50 widens on the side the handle does not anchor.
      {narrow, HP::TOP, {200, 200}, {100, 100, 51, 120}},
      {narrow, HP::TOP_RIGHT, {200, 200}, {100, 100, 51, 120}},
      {narrow, HP::RIGHT, {200, 200}, {100, 100, 51, 120}},
      {narrow, HP::BOTTOM_RIGHT, {200, 200}, {100, 100, 51, 120}},
      {narrow, HP::BOTTOM, {200, 200}, {100, 100, 51, 120}},
      {narrow, HP::BOTTOM_LEFT, {200, 200}, {79, 100, 51, 120}},
      {narrow, HP::LEFT, {200, 200}, {79, 100, 51, 120}},
      {narrow, HP::TOP_LEFT, {200, 200}, {79, 100, 51, 120}},
  };
  for (const Case& c : cases) {
    ResizeHandlesManager m;
    QRect callers_rect = c.start;
    m.start_resize(handle(m, c.handle), QPoint(200, 200), callers_rect);
    callers_rect.translate(1000, 1000);  // the manager keeps its own copy
    const std::optional<QRect> r = m.update_resize(c.pointer);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.expected) << "handle " << int(c.handle) << " pointer " << c.pointer.x() << ","
                              << c.pointer.y();
    EXPECT_EQ(m.resize_start_rect, c.start);  // no state changes
  }
}

TEST(ResizeHandlesManager, DragLifecycleAndShift) {
  ResizeHandlesManager m;
  EXPECT_FALSE(m.is_resizing());
  EXPECT_FALSE(m.update_resize(QPoint(5, 5)).has_value());
  // Without a drag in progress the shift is ignored and must not create a start point.
  m.shift_start_pos(QPoint(10, 5));
  EXPECT_FALSE(m.resize_start_pos.has_value());
  EXPECT_FALSE(m.is_resizing());

  // A drag from (0, 0) is a drag like any other.
  m.start_resize(handle(m, HP::BOTTOM_RIGHT), QPoint(0, 0), QRect(-100, -100, 100, 100));
  EXPECT_TRUE(m.is_resizing());
  EXPECT_EQ(m.update_resize(QPoint(20, 10)), QRect(-100, -100, 120, 110));

  // Window grew up-left by (10, 5): start point and rectangle shift, the screen result stays.
  m.shift_start_pos(QPoint(10, 5));
  // shift_start_pos moves the start point alone, so the caller translates the rectangle itself.
  // Pointer (30, 15) less the new start (10, 5) is again (20, 10), hence the same 120 by 110 size.
  m.resize_start_rect->translate(10, 5);
  EXPECT_EQ(m.update_resize(QPoint(30, 15)), QRect(-90, -95, 120, 110));
  EXPECT_EQ(m.update_resize(QPoint(10, 5)), QRect(-90, -95, 100, 100));

  m.end_resize();
  EXPECT_FALSE(m.is_resizing());
  EXPECT_EQ(m.active_handle, nullptr);
  EXPECT_FALSE(m.resize_start_pos.has_value());
  EXPECT_FALSE(m.resize_start_rect.has_value());
  EXPECT_FALSE(m.update_resize(QPoint(30, 15)).has_value());
  m.end_resize();
  EXPECT_FALSE(m.is_resizing());
}

TEST(ResizeHandlesManager, DrawsArcsFacingAwayAndKeepsPainterState) {
  ResizeHandlesManager m;
  m.update_positions(QRect(100, 50, 200, 100));
  QImage img = transparent_image(400, 220);
  {
    QPainter p(&img);
    // An unusual pen and brush make a missing restore visible, and neither colour could pass
    // is_light below.
    const QPen pen(Qt::green, 7);
    const QBrush brush(Qt::blue);
    p.setPen(pen);
    p.setBrush(brush);
    m.draw(p);
    EXPECT_EQ(p.pen(), pen);
    EXPECT_EQ(p.brush(), brush);
    EXPECT_FALSE(p.testRenderHint(QPainter::Antialiasing));
  }
  auto alpha = [&](int x, int y) { return qAlpha(img.pixel(x, y)); };
  auto is_light = [&](int x, int y) {
    const QRgb c = QImage(img.convertToFormat(QImage::Format_ARGB32)).pixel(x, y);
    return qAlpha(c) > 200 && qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
  };
  // TOP_LEFT: quarter circle in (83.5, 33.5, 15, 15), centre (91, 41), facing up-left.
  EXPECT_TRUE(is_light(85, 35));  // the middle of the arc, at 135 degrees
  EXPECT_GT(alpha(90, 33), 0);    // near its ends
  EXPECT_GT(alpha(83, 40), 0);
  EXPECT_EQ(alpha(91, 41), 0);    // centre unfilled
  EXPECT_EQ(alpha(97, 47), 0);    // the side facing the area
  // TOP: arc 20..160 degrees in (193.5, 35.5, 11, 11), centre (199, 41).
  EXPECT_TRUE(is_light(199, 36));
  EXPECT_EQ(alpha(199, 46), 0);
  // RIGHT: arc -70..70 degrees, centre (309, 99).
  EXPECT_TRUE(is_light(314, 99));
  EXPECT_EQ(alpha(304, 99), 0);
  // Nothing inside the area or on its frame.
  EXPECT_EQ(alpha(200, 100), 0);
  EXPECT_EQ(alpha(100, 50), 0);
}
