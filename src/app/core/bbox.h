// An area of the virtual desktop in global logical pixels: x1, y1 inclusive,
// x2, y2 exclusive.
#pragma once

#include <QRect>

struct BBox {
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;

  int width() const { return x2 - x1; }
  int height() const { return y2 - y1; }
  bool has_area() const { return width() > 0 && height() > 0; }
  // The same pixels as a QRect (whose right() and bottom() are inclusive).
  QRect to_rect() const { return QRect(x1, y1, x2 - x1, y2 - y1); }
  static BBox from_rect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

  friend bool operator==(const BBox&, const BBox&) = default;
};
