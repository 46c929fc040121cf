/*
 * Converts between QImage and QPixmap and prepares the editor's background from its current
 * picture. The picture is first brought to plain RGB888, then becomes a pixmap of the same pixel
 * size, and finally gets a device pixel ratio that makes it fit the wanted logical size without
 * resampling.
 */
#include "app/core/area_overlay_editor/conversions.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/core/area_overlay_editor/area_overlay_editor.h"

QImage to_rgb_image(const QImage& picture) {
  if (picture.isNull()) return QImage();
  // Pixels only: a scale factor would make the painter draw the picture smaller.
  QImage source = picture;
  source.setDevicePixelRatio(1.0);
  if (source.format() == QImage::Format_RGB888) return source.copy();
  if (source.hasAlphaChannel()) {
    QImage flat(source.size(), QImage::Format_RGB888);
    flat.fill(Qt::white);
    QPainter p(&flat);
    // Blends by alpha over the white fill, so a fully transparent pixel ends up white whatever
    // colour it carries.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(0, 0, source);
    p.end();
    return flat;
  }
  return source.convertToFormat(QImage::Format_RGB888);
}

QPixmap rgb_image_to_qpixmap(const QImage& picture) {
  const int w = picture.width();
  const int h = picture.height();
  const QImage rgb = to_rgb_image(picture);
  try {
    QImage img = rgb;
    if (img.isNull() || img.format() != QImage::Format_RGB888 || img.size() != picture.size()) {
      img = QImage(w, h, QImage::Format_RGB888);
      img.fill(Qt::white);
    }
    img.setDevicePixelRatio(1.0);
    QPixmap pm = QPixmap::fromImage(img);
    // A null pixmap is an error only for a picture with pixels; a null picture passes through and
    // gives a null pixmap.
    if (pm.isNull() && w > 0 && h > 0) throw std::runtime_error("pixmap conversion failed");
    return pm;
  } catch (...) {
    QPixmap pm(w, h);
    pm.fill(QColor(255, 255, 255));
    return pm;
  }
}

QImage qpixmap_to_rgb_image(const QPixmap& pixmap) {
  QImage img = pixmap.toImage().convertToFormat(QImage::Format_RGB888);
  img.setDevicePixelRatio(1.0);
  return img;
}

double background_dpr(int image_w, int image_h, int target_w, int target_h) {
  const double safe_w = std::max(1, target_w);
  const double safe_h = std::max(1, target_h);
  // 1920 x 1080 in 960 x 600 gives max(2.0, 1.8, 1.0) = 2.0 and shows at 960 x 540. The larger
  // ratio makes both axes fit, and the floor of 1.0 keeps small pictures from being enlarged.
  const double dpr = std::max({image_w / safe_w, image_h / safe_h, 1.0});
  return std::isfinite(dpr) ? dpr : 1.0;
}

void AreaOverlayEditorQt::_refresh_background_pixmap(int target_w, int target_h) {
  const int safe_w = std::max(1, target_w);
  const int safe_h = std::max(1, target_h);
  const QImage picture = image.value_or(QImage());
  QPixmap pm = rgb_image_to_qpixmap(picture);
  // Only the ratio changes here; the pixmap keeps all of the picture's pixels.
  pm.setDevicePixelRatio(background_dpr(picture.width(), picture.height(), safe_w, safe_h));
  background_pixmap = pm;
  display_width = safe_w;
  display_height = safe_h;
}
