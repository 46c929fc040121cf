// Arrow geometry: the shaft's end and the head's triangle for a style, as
// plain arithmetic on window-local logical pixels. Drawing lives in
// item_drawing.cpp.
#pragma once

#include <QPoint>
#include <QString>
#include <optional>

namespace arrow_head {

// Head length and half-width as multiples of max(10, width * 3).
struct StyleFactors {
  double length = 1.5;
  double half_width = 0.7;
};

// Factors of "Обычная", "Короткая", "Длинная", "Широкая", "Тонкая" (exact
// names); any other name gets those of "Обычная".
StyleFactors style_factors(const QString& style_name);

struct Triangle {
  QPoint tip;
  QPoint left;   // p1, each coordinate truncated toward zero
  QPoint right;  // p2
};

struct ArrowGeometry {
  QPoint shaft_end;               // start itself when the arrow is no longer than its head
  std::optional<Triangle> head;  // none for a zero-length arrow
};

// Shaft and head of an arrow from `start` (tail) to `end` (tip) drawn with a
// stroke `width` in the named style.
ArrowGeometry arrow_geometry(const QPoint& start, const QPoint& end, int width, const QString& style_name);

}  // namespace arrow_head
