// The region blur shared by the editor view and the exported picture, and the
// feather mask that goes with it. Pictures are RGB888 QImages.
#pragma once

#include <QImage>

namespace editor_blur {

// How a radius (in the region's own pixels) turns into the blur's steps.
struct BlurParameters {
  int safe_radius = 6;      // the radius bounded to 6..60
  int downscale = 1;        // shrink factor before the Gaussian (1: none)
  int gaussian_radius = 3;  // the Gaussian's standard deviation, pixels
};

// `blur_radius` 0 or below stands for `default_radius`.
BlurParameters blur_parameters(int blur_radius, int default_radius);

// A new RGB888 picture of the region's size: shrunk by `downscale` (averaging)
// and enlarged back when the smaller side is at least 8, then a Gaussian with
// the edge pixels repeated. Throws on a failure of the imaging library or a
// null region.
QImage blur_image_region(const QImage& region, int blur_radius, int default_radius);

// An 8-bit grey mask of width x height (255 takes the blurred pixel). The
// mask is uniformly 255; a Gaussian of `feather` over it changes nothing, so
// none is run.
QImage create_feather_mask(int width, int height, int feather);

// `blurred` over `original` through `mask` (all the same size): blurred where
// the mask is 255, original where 0, proportionally between.
QImage composite_through_mask(const QImage& blurred, const QImage& original, const QImage& mask);

// The feather in the region's pixels: 0 when the smaller side is 4 or less,
// else round-half-even(blur_feather * scale) limited to 0..(min side / 2 - 1).
int feather_for_region(int width_px, int height_px, int blur_feather, double scale);

// `blurred` (the blur of `region`, same size) feathered into `region` by
// feather_for_region's feather; `blurred` itself when that is 0.
QImage feather_into_region(const QImage& blurred, const QImage& region, int blur_feather, double scale);

// Nearest integer, an exact half to the even neighbour.
int round_half_even(double value);

}  // namespace editor_blur
