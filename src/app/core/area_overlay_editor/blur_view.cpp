// Blur items in the editor view: the checkered placeholder while dragged, and
// the blurred copy of the picture under a placed item, kept in `blur_cache`.
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/blur.h"
#include "app/core/area_overlay_editor/composition.h"
#include "app/core/area_overlay_editor/conversions.h"

namespace editor_blur {

QString cache_key(int img_x, int img_y, int width, int height, int radius, double dpr) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, dpr);
  std::string ratio(buf, res.ptr);
  if (ratio.find_first_of(".eEn") == std::string::npos) ratio += ".0";
  return QStringLiteral("%1,%2,%3,%4,%5,%6")
      .arg(img_x)
      .arg(img_y)
      .arg(width)
      .arg(height)
      .arg(radius)
      .arg(QString::fromStdString(ratio));
}

}  // namespace editor_blur

namespace {

constexpr int kCheckerSquare = 10;

void draw_placeholder(QPainter& p, const QRect& r) {
  p.save();
  p.fillRect(r, QColor(255, 255, 255, 150));
  p.setPen(QPen(QColor(100, 150, 255), 2, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r);
  p.setPen(Qt::NoPen);
  // Whole cells from the top-left corner; the last ones may reach past the
  // rectangle (the caller's clip still holds).
  for (int y = r.y(); y < r.y() + r.height(); y += kCheckerSquare) {
    for (int x = r.x(); x < r.x() + r.width(); x += kCheckerSquare) {
      const bool white = ((y - r.y()) / kCheckerSquare + (x - r.x()) / kCheckerSquare) % 2 == 0;
      p.fillRect(QRect(x, y, kCheckerSquare, kCheckerSquare),
                 white ? QColor(255, 255, 255, 100) : QColor(230, 230, 230, 100));
    }
  }
  p.restore();
}

void draw_outline(QPainter& p, const QRect& r) {
  p.save();
  p.setPen(QPen(QColor(100, 150, 255, 150), 2, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r);
  p.restore();
}

}  // namespace

void AreaOverlayEditorQt::draw_blur_item(QPainter& painter, const AnnotationItem& blur_item) {
  QRect rect;
  try {
    const QPoint a = blur_item.start.value();
    const QPoint b = blur_item.end.value();
    rect = QRect(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
    if (rect.width() <= 0 || rect.height() <= 0) return;
    if (blur_item.is_temp.value_or(false)) {
      draw_placeholder(painter, rect);
      return;
    }

    // The part over the picture is blurred; a part beyond it is not drawn.
    const QRect in_image = rect.translated(-offset_x, -offset_y) & QRect(0, 0, display_width, display_height);
    if (in_image.isEmpty()) return;
    if (!background_pixmap || background_pixmap->isNull()) throw std::runtime_error("no picture to blur");

    const int radius = blur_item.radius.value_or(blur_radius);
    const double dpr = background_pixmap->devicePixelRatio();
    // The same device rectangle the exported picture blurs, so the view and
    // the file agree pixel for pixel.
    const editor_compose::ImagePlacement at{offset_x, offset_y, display_width, display_height};
    const QSize device = background_pixmap->size();
    const std::optional<QRect> region_rect = editor_compose::blur_rect_in_image(blur_item, at, device);
    if (region_rect) {
      const double scale = editor_compose::blur_scale(at, device);
      const QString key = editor_blur::cache_key(in_image.x(), in_image.y(), in_image.width(), in_image.height(),
                                                 radius, dpr);
      QPixmap blurred_pixmap;
      if (const QPixmap* hit = blur_cache.use(key)) {
        blurred_pixmap = *hit;
      } else {
        const QImage region = qpixmap_to_rgb_image(background_pixmap->copy(*region_rect));
        if (region.size() != region_rect->size()) throw std::runtime_error("region copy failed");
        const QImage blurred = editor_blur::feather_into_region(
            _blur_image_region(region, editor_blur::round_half_even(radius * scale)), region, blur_feather, scale);
        blurred_pixmap = QPixmap::fromImage(blurred);
        // A failed conversion is a failure, not a white result to keep.
        if (blurred_pixmap.isNull()) throw std::runtime_error("pixmap conversion failed");
        blurred_pixmap.setDevicePixelRatio(dpr);
        blur_cache.insert(key, blurred_pixmap);
      }
      painter.drawPixmap(QPointF(offset_x + region_rect->x() / editor_compose::scale_x(at, device),
                                 offset_y + region_rect->y() / editor_compose::scale_y(at, device)),
                         blurred_pixmap);
    }
    draw_outline(painter, rect);
  } catch (...) {
    if (rect.width() <= 0 || rect.height() <= 0) return;
    painter.save();
    painter.fillRect(rect, QColor(200, 200, 200, 100));
    painter.restore();
  }
}
