// The finished picture: the captured image at its own pixel size with the
// annotations burnt in, in the order the view shows them. Annotations are in
// window coordinates; (px, py) lies at image pixel ((px - offset_x) * sx,
// (py - offset_y) * sy) with sx = W / max(1, display_width), likewise sy.
#pragma once

#include <QImage>
#include <QList>
#include <QPainter>
#include <QRect>
#include <functional>
#include <optional>

#include "app/core/area_overlay_editor/annotation_item.h"

namespace editor_compose {

// Where the picture lies in the window (logical pixels).
struct ImagePlacement {
  int offset_x = 0;
  int offset_y = 0;
  int display_width = 1;
  int display_height = 1;
};

// Image pixels per window pixel along each axis, for a picture of `image`.
double scale_x(const ImagePlacement& at, QSize image);
double scale_y(const ImagePlacement& at, QSize image);
// The blur's scale: max(sx, sy, 1).
double blur_scale(const ImagePlacement& at, QSize image);

// The blur item's rectangle in image pixels, ordered and cut to the picture
// (the right and bottom edges exclusive, so the last column and row can be
// covered); nullopt when it is narrower or lower than 2 pixels, or the item
// lacks a corner.
std::optional<QRect> blur_rect_in_image(const AnnotationItem& blur_item, const ImagePlacement& at, QSize image);

using DrawItem = std::function<void(QPainter&, const AnnotationItem&)>;
// Blurs the item's region of `source` into `work` (both the picture's size).
using BlurItem = std::function<void(QImage& work, const QImage& source, const AnnotationItem&)>;

// A new RGB888 picture of `original`'s size. Items are taken in list order: a
// run of drawn items is painted through a painter that maps window
// coordinates to image pixels (no clip); a blur item covers what lies beneath
// it with its region of `original` blurred, as the view shows it. No items: a
// copy of `original`. Failures of `draw` and `blur` reach the caller.
QImage compose(const QImage& original, const QList<AnnotationItem>& items, const ImagePlacement& at,
               const DrawItem& draw, const BlurItem& blur);

}  // namespace editor_compose
