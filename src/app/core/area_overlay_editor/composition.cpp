/*
 * Burns the annotations into a copy of the captured picture at its full pixel size. compose walks
 * the items in list order and leaves the actual drawing and blurring to the caller's callbacks.
 * The scale functions and blur_rect_in_image are also used by the editor view, so a change to
 * their rounding moves the blur both there and in the result.
 */
#include "app/core/area_overlay_editor/composition.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/core/area_overlay_editor/conversions.h"

namespace editor_compose {

double scale_x(const ImagePlacement& at, QSize image) {
  return static_cast<double>(image.width()) / std::max(1, at.display_width);
}
double scale_y(const ImagePlacement& at, QSize image) {
  return static_cast<double>(image.height()) / std::max(1, at.display_height);
}
double blur_scale(const ImagePlacement& at, QSize image) {
  return std::max({scale_x(at, image), scale_y(at, image), 1.0});
}

std::optional<QRect> blur_rect_in_image(const AnnotationItem& blur_item, const ImagePlacement& at, QSize image) {
  if (!blur_item.start || !blur_item.end || image.isEmpty()) return std::nullopt;
  const double sx = scale_x(at, image);
  const double sy = scale_y(at, image);
  // Truncates toward zero: offset 10 and scale 1.5 put window x 21 at 16.5, hence column 16.
  auto to_x = [&](int px) { return static_cast<long long>(std::trunc((px - at.offset_x) * sx)); };
  auto to_y = [&](int py) { return static_cast<long long>(std::trunc((py - at.offset_y) * sy)); };
  long long x1 = to_x(blur_item.start->x()), x2 = to_x(blur_item.end->x());
  long long y1 = to_y(blur_item.start->y()), y2 = to_y(blur_item.end->y());
  // The corners come in drag order, so a drag to the left or upwards arrives reversed.
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  x1 = std::clamp<long long>(x1, 0, image.width());
  x2 = std::clamp<long long>(x2, 0, image.width());
  y1 = std::clamp<long long>(y1, 0, image.height());
  y2 = std::clamp<long long>(y2, 0, image.height());
  if (x2 - x1 < 2 || y2 - y1 < 2) return std::nullopt;
  return QRect(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2 - x1), static_cast<int>(y2 - y1));
}

QImage compose(const QImage& original, const QList<AnnotationItem>& items, const ImagePlacement& at,
               const DrawItem& draw, const BlurItem& blur) {
  const QImage source = to_rgb_image(original);
  if (items.isEmpty() || source.isNull()) return source.copy();
  // Painted in the 32-bit format the window is painted in, so antialiased
  // edges and text blend to the same values as on the screen.
  QImage work = source.convertToFormat(QImage::Format_RGB32);
  if (work.isNull()) throw std::runtime_error("cannot convert the picture");
  const double sx = scale_x(at, work.size());
  const double sy = scale_y(at, work.size());

  for (qsizetype i = 0; i < items.size();) {
    if (items[i].type == QStringLiteral("blur")) {
      // The blur reads the untouched source, so annotations painted earlier under it are covered,
      // not blurred along.
      blur(work, source, items[i]);
      ++i;
      continue;
    }
    // One painter serves a whole run of drawn items and ends before the next blur writes to the
    // same image.
    QPainter painter(&work);
    if (!painter.isActive()) throw std::runtime_error("cannot paint on the picture");
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // Scale must be set before translate, as Qt applies the later call to points first. With
    // offset 10 and scale 2, window x 15 maps to 10; the reverse order would give 20.
    painter.scale(sx, sy);
    painter.translate(-at.offset_x, -at.offset_y);
    for (; i < items.size() && items[i].type != QStringLiteral("blur"); ++i) draw(painter, items[i]);
    painter.end();
  }
  return to_rgb_image(work);
}

}  // namespace editor_compose
