/*
 * Turns a tail, a tip, a stroke width and a style name into the shaft's end and the head's
 * triangle. The style's factors scale a base size, which sets how far the shaft is shortened and
 * where the two rear corners lie.
 */
#include "app/core/area_overlay_editor/arrow_head.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace arrow_head {

StyleFactors style_factors(const QString& style_name) {
  static const std::array<std::pair<QString, StyleFactors>, 5> kStyles = {{
      {QStringLiteral("Обычная"), {1.5, 0.7}},
      {QStringLiteral("Короткая"), {1.2, 0.7}},
      {QStringLiteral("Длинная"), {2.0, 0.8}},
      {QStringLiteral("Широкая"), {1.5, 1.2}},
      {QStringLiteral("Тонкая"), {1.5, 0.4}},
  }};
  for (const auto& [name, factors] : kStyles)
    if (name == style_name) return factors;
  // Unknown names get the table's first entry, so its order matters.
  return kStyles[0].second;
}

ArrowGeometry arrow_geometry(const QPoint& start, const QPoint& end, int width, const QString& style_name) {
  const double dx = end.x() - start.x();
  const double dy = end.y() - start.y();
  const double length = std::sqrt(dx * dx + dy * dy);
  // Also keeps the division by length below from dividing by zero.
  if (length <= 0) return {start, std::nullopt};

  const StyleFactors f = style_factors(style_name);
  const double base_size = std::max(10.0, width * 3.0);
  const double head_len = f.length * base_size;
  const double head_w = f.half_width * base_size;

  // Width 3 in the default style gives base 10 and a head 15 long, so a 100-pixel arrow keeps 0.85
  // of its shaft.
  const double ratio = std::max(0.0, length - head_len) / length;
  const QPoint shaft_end(static_cast<int>(std::trunc(start.x() + dx * ratio)),
                         static_cast<int>(std::trunc(start.y() + dy * ratio)));

  const double angle = std::atan2(dy, dx);
  const double spread = std::atan2(head_w, head_len);
  // Both corners lie behind the tip, turned by the spread to either side of the reversed
  // direction.
  const double angle_left = angle + std::numbers::pi - spread;
  const double angle_right = angle - std::numbers::pi + spread;
  const double base_dist = std::sqrt(head_len * head_len + head_w * head_w);
  const auto corner = [&](double a) {
    return QPoint(static_cast<int>(std::trunc(end.x() + base_dist * std::cos(a))),
                  static_cast<int>(std::trunc(end.y() + base_dist * std::sin(a))));
  };
  return {shaft_end, Triangle{end, corner(angle_left), corner(angle_right)}};
}

}  // namespace arrow_head
