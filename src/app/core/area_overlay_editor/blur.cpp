/*
 * Blurs a cut-out region of the picture and lays the result back over the original through a mask.
 * blur_image_region bounds the radius, derives the shrink and Gaussian steps and leaves the pixel
 * work to the imaging backend; feather_into_region then takes that result together with the
 * untouched region. As create_feather_mask fills with 255, that path ends in
 * composite_through_mask's early return. No state is kept here, and unusable input is reported by
 * exceptions.
 */
#include "app/core/area_overlay_editor/blur.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/conversions.h"
#include "app/core/area_overlay_editor/imaging_backend.h"

namespace editor_blur {

// nearbyint follows the current rounding mode; under the default one 2.5 gives 2 and 3.5 gives 4.
int round_half_even(double value) { return static_cast<int>(std::nearbyint(value)); }

BlurParameters blur_parameters(int blur_radius, int default_radius) {
  const int radius = blur_radius > 0 ? blur_radius : default_radius;
  BlurParameters p;
  p.safe_radius = std::clamp(radius, 6, 60);
  // Integer division: radius 30 gives downscale 5 and Gaussian 18, while any radius below 12 gives
  // downscale 1, so no shrinking.
  p.downscale = std::max(1, p.safe_radius / 6);
  p.gaussian_radius = std::max(2, p.safe_radius * 3 / 5);
  return p;
}

QImage blur_image_region(const QImage& region, int blur_radius, int default_radius) {
  if (region.isNull()) throw std::invalid_argument("no region to blur");
  const BlurParameters p = blur_parameters(blur_radius, default_radius);
  const QImage rgb = to_rgb_image(region);
  const int width = rgb.width();
  const int height = rgb.height();
  // Stays an invalid size unless shrinking applies. A 100 x 9 region at downscale 5 becomes 20 x
  // 2, the height being raised from 1.
  QSize small;
  if (std::min(width, height) >= 8 && p.downscale > 1)
    small = QSize(std::max(2, width / p.downscale), std::max(2, height / p.downscale));
  return editor_imaging::imaging_backend().blur(rgb, small, p.gaussian_radius);
}

QImage create_feather_mask(int width, int height, int feather) {
  (void)feather;
  QImage mask(std::max(1, width), std::max(1, height), QImage::Format_Grayscale8);
  mask.fill(255);
  return mask;
}

QImage composite_through_mask(const QImage& blurred, const QImage& original, const QImage& mask) {
  const QImage a = to_rgb_image(blurred);
  const QImage b = to_rgb_image(original);
  // The loops below index all three pictures by the same x and y, so unequal sizes would read out
  // of bounds.
  if (a.size() != b.size() || a.size() != mask.size()) throw std::invalid_argument("sizes differ");
  if (mask.format() != QImage::Format_Grayscale8) throw std::invalid_argument("mask is not 8-bit grey");
  bool full = true;
  for (int y = 0; full && y < mask.height(); ++y) {
    const uchar* row = mask.constScanLine(y);
    full = std::all_of(row, row + mask.width(), [](uchar m) { return m == 255; });
  }
  if (full) return a;
  QImage out(a.size(), QImage::Format_RGB888);
  for (int y = 0; y < a.height(); ++y) {
    const uchar* pa = a.constScanLine(y);
    const uchar* pb = b.constScanLine(y);
    const uchar* pm = mask.constScanLine(y);
    uchar* po = out.scanLine(y);
    for (int x = 0; x < a.width(); ++x) {
      const int m = pm[x];
      for (int c = 0; c < 3; ++c) {
        // Adding 127 rounds to nearest: blurred 10, original 11 and m 127 give 2805 / 255 = 11,
        // where plain truncation gives 10.
        po[3 * x + c] = static_cast<uchar>((pa[3 * x + c] * m + pb[3 * x + c] * (255 - m) + 127) / 255);
      }
    }
  }
  return out;
}

int feather_for_region(int width_px, int height_px, int blur_feather, double scale) {
  const int m = std::min(width_px, height_px);
  if (m <= 4) return 0;
  // With a smaller side of 20 and a wanted feather of 12 the limit is 9; a negative feather
  // becomes 0.
  return std::max(0, std::min(round_half_even(blur_feather * scale), m / 2 - 1));
}

QImage feather_into_region(const QImage& blurred, const QImage& region, int blur_feather, double scale) {
  const int feather = feather_for_region(region.width(), region.height(), blur_feather, scale);
  if (feather <= 0) return blurred;
  return composite_through_mask(blurred, region, create_feather_mask(region.width(), region.height(), feather));
}

}  // namespace editor_blur

QImage AreaOverlayEditorQt::_blur_image_region(const QImage& region, int radius) const {
  return editor_blur::blur_image_region(region, radius, blur_radius);
}
