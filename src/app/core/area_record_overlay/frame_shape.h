// The recording frame's window shape where no compositing manager runs: there
// every translucent pixel shows as black, so the window keeps only what it
// paints (frame line, labels, handles on dark knobs, controls) and the desktop
// around the area stays visible and takes the pointer. Window coordinates.
#pragma once

#include <QRect>
#include <QRegion>

namespace record_frame {

// The band that QPainter::drawRect strokes along `rect` with a pen `pen_width` wide.
QRegion outline_region(const QRect& rect, int pen_width);

// `box` with its corners rounded at `radius`, as drawRoundedRect fills it.
QRegion rounded_region(const QRect& box, qreal radius);

}  // namespace record_frame
