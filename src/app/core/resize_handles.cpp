/*
 * Places eight hit squares just outside a rectangle, draws each as an arc and turns a drag of one
 * of them into a new rectangle. The squares are null until update_positions has run, so hit tests
 * find nothing before it. A drag runs from start_resize to end_resize; between them update_resize
 * works each time from the recorded press point and starting rectangle, not from its last result,
 * so no error builds up. The active handle is a pointer into the manager's own vector, which must
 * therefore keep its elements in place.
 */
#include "app/core/resize_handles.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QRectF>

namespace {

bool is_corner(HandlePosition p) {
  return p == HandlePosition::TOP_LEFT || p == HandlePosition::TOP_RIGHT ||
         p == HandlePosition::BOTTOM_RIGHT || p == HandlePosition::BOTTOM_LEFT;
}

}  // namespace

ResizeHandle::ResizeHandle(HandlePosition position) : position(position) {}

Qt::CursorShape ResizeHandle::get_cursor() const {
  switch (position) {
    case HandlePosition::TOP_LEFT:
    case HandlePosition::BOTTOM_RIGHT:
      return Qt::SizeFDiagCursor;
    case HandlePosition::TOP_RIGHT:
    case HandlePosition::BOTTOM_LEFT:
      return Qt::SizeBDiagCursor;
    case HandlePosition::TOP:
    case HandlePosition::BOTTOM:
      return Qt::SizeVerCursor;
    case HandlePosition::LEFT:
    case HandlePosition::RIGHT:
      return Qt::SizeHorCursor;
    case HandlePosition::NONE:
      break;
  }
  return Qt::ArrowCursor;
}

// For an area with left 100 and width 200, right() is 299. The left square starts at 100 - 2 - 14
// = 84 and covers 84 to 97, leaving columns 98 and 99 free; the right one starts at 299 + 2 + 1 =
// 302, leaving 300 and 301 free.
void ResizeHandle::update_rect(const QRect& image_rect) {
  const int half_size = SIZE / 2;
  const QPoint c = image_rect.center();
  const int left_x = image_rect.left() - OUTSET - SIZE;
  // The extra 1 makes up for the inclusive right() and bottom().
  const int right_x = image_rect.right() + OUTSET + 1;
  const int top_y = image_rect.top() - OUTSET - SIZE;
  const int bottom_y = image_rect.bottom() + OUTSET + 1;

  int x = 0;
  int y = 0;
  switch (position) {
    case HandlePosition::TOP_LEFT: x = left_x; y = top_y; break;
    case HandlePosition::TOP: x = c.x() - half_size; y = top_y; break;
    case HandlePosition::TOP_RIGHT: x = right_x; y = top_y; break;
    case HandlePosition::RIGHT: x = right_x; y = c.y() - half_size; break;
    case HandlePosition::BOTTOM_RIGHT: x = right_x; y = bottom_y; break;
    case HandlePosition::BOTTOM: x = c.x() - half_size; y = bottom_y; break;
    case HandlePosition::BOTTOM_LEFT: x = left_x; y = bottom_y; break;
    case HandlePosition::LEFT: x = left_x; y = c.y() - half_size; break;
    // Returns before the assignment, so the rect keeps its earlier value.
    case HandlePosition::NONE: return;
  }
  rect = QRect(x, y, SIZE, SIZE);
}

bool ResizeHandle::contains(const QPoint& point) const {
  // A rect that was never placed holds no point. Otherwise both edges count: a square at x 84
  // takes 84 to 97.
  if (rect.isEmpty()) return false;
  return point.x() >= rect.left() && point.x() <= rect.right() && point.y() >= rect.top() &&
         point.y() <= rect.bottom();
}

void ResizeHandle::draw(QPainter& painter) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);

  QRectF outer_rect(rect);
  if (is_corner(position)) {
    // A corner's box grows by 2 on each side, which is the CORNER_EXTRA / 2 that outer_clearance
    // reserves.
    const qreal e = CORNER_EXTRA / 2.0;
    outer_rect.adjust(-e, -e, e, e);
  }
  // The pen is centred on the arc's path, so the box shrinks by half the stroke to keep the line's
  // outer edge inside it: 14 becomes 11 for a side, 18 becomes 15 for a corner.
  const qreal s = STROKE / 2.0;
  outer_rect.adjust(s, s, -s, -s);

  QPen pen(QColor(245, 250, 255, 245), STROKE, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);

  // Sixteenths of a degree, counter-clockwise from three o'clock.
  int start_angle = 0;
  int span_angle = 0;
  // Side arcs span 140 degrees centred on the outward direction: TOP runs from 20 to 160, around
  // 90. Corner arcs are the quarter circle that faces outward.
  switch (position) {
    case HandlePosition::TOP: start_angle = 20 * 16; span_angle = 140 * 16; break;
    case HandlePosition::RIGHT: start_angle = -70 * 16; span_angle = 140 * 16; break;
    case HandlePosition::BOTTOM: start_angle = 200 * 16; span_angle = 140 * 16; break;
    case HandlePosition::LEFT: start_angle = 110 * 16; span_angle = 140 * 16; break;
    case HandlePosition::TOP_LEFT: start_angle = 90 * 16; span_angle = 90 * 16; break;
    case HandlePosition::TOP_RIGHT: start_angle = 0; span_angle = 90 * 16; break;
    case HandlePosition::BOTTOM_RIGHT: start_angle = 270 * 16; span_angle = 90 * 16; break;
    case HandlePosition::BOTTOM_LEFT: start_angle = 180 * 16; span_angle = 90 * 16; break;
    case HandlePosition::NONE: break;
  }
  painter.drawArc(outer_rect, start_angle, span_angle);
  painter.restore();
}

ResizeHandlesManager::ResizeHandlesManager() {
  handles.reserve(8);
  // This order decides which handle wins where squares overlap, as they do for a small area: with
  // left 100 and width 10, TOP_LEFT and TOP share column 97 and TOP_LEFT is returned.
  for (HandlePosition p : {HandlePosition::TOP_LEFT, HandlePosition::TOP, HandlePosition::TOP_RIGHT,
                           HandlePosition::RIGHT, HandlePosition::BOTTOM_RIGHT, HandlePosition::BOTTOM,
                           HandlePosition::BOTTOM_LEFT, HandlePosition::LEFT}) {
    handles.emplace_back(p);
  }
}

void ResizeHandlesManager::update_positions(const QRect& image_rect) {
  for (ResizeHandle& h : handles) h.update_rect(image_rect);
}

ResizeHandle* ResizeHandlesManager::get_handle_at(const QPoint& point) {
  for (ResizeHandle& h : handles) {
    if (h.contains(point)) return &h;
  }
  return nullptr;
}

void ResizeHandlesManager::start_resize(ResizeHandle& handle, const QPoint& pos, const QRect& current_rect) {
  active_handle = &handle;
  resize_start_pos = pos;
  resize_start_rect = current_rect;
}

// Only the edges the handle owns are moved, then each side is checked against MIN_SIZE. With left
// 100 and right 299, dragging LEFT by 170 gives left 270 and width 30; the clamp sets left to 299
// - 50 = 249, and right stays at 299.
std::optional<QRect> ResizeHandlesManager::update_resize(const QPoint& current_pos) const {
  if (!active_handle || !resize_start_pos || !resize_start_rect) return std::nullopt;
  const QPoint delta = current_pos - *resize_start_pos;
  const QRect& start = *resize_start_rect;
  QRect r = start;
  const HandlePosition p = active_handle->position;
  using HP = HandlePosition;

  if (p == HP::TOP_LEFT || p == HP::TOP || p == HP::TOP_RIGHT) r.setTop(start.top() + delta.y());
  if (p == HP::TOP_RIGHT || p == HP::RIGHT || p == HP::BOTTOM_RIGHT) r.setRight(start.right() + delta.x());
  if (p == HP::BOTTOM_RIGHT || p == HP::BOTTOM || p == HP::BOTTOM_LEFT) r.setBottom(start.bottom() + delta.y());
  if (p == HP::BOTTOM_LEFT || p == HP::LEFT || p == HP::TOP_LEFT) r.setLeft(start.left() + delta.x());

  // The moved edge goes MIN_SIZE away from the fixed one; with inclusive edges
  // that gives MIN_SIZE + 1.
  if (r.width() < MIN_SIZE) {
    // Dragging past the opposite edge gives a width below 1 and ends here too. The branch picks
    // the moved edge so that the fixed one stays; a TOP or BOTTOM drag of a too narrow area moves
    // its right edge.
    if (p == HP::LEFT || p == HP::TOP_LEFT || p == HP::BOTTOM_LEFT)
      r.setLeft(r.right() - MIN_SIZE);
    else
      r.setRight(r.left() + MIN_SIZE);
  }
  if (r.height() < MIN_SIZE) {
    if (p == HP::TOP || p == HP::TOP_LEFT || p == HP::TOP_RIGHT)
      r.setTop(r.bottom() - MIN_SIZE);
    else
      r.setBottom(r.top() + MIN_SIZE);
  }
  return r;
}

void ResizeHandlesManager::end_resize() {
  active_handle = nullptr;
  resize_start_pos.reset();
  resize_start_rect.reset();
}

void ResizeHandlesManager::shift_start_pos(const QPoint& delta) {
  // The recorded rectangle stays as it is; a shift of 10 in x makes the same pointer position
  // count as 10 less movement.
  if (resize_start_pos) *resize_start_pos += delta;
}

void ResizeHandlesManager::draw(QPainter& painter) const {
  for (const ResizeHandle& h : handles) h.draw(painter);
}
