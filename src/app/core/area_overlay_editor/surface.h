// Arithmetic of the drawing surface: the image rectangle inside the editor
// window and the device size a frozen background must have to be drawn one to
// one. Window-local logical pixels; QRect's inclusive right()/bottom().
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <utility>

namespace editor_surface {

// (offset_x, offset_y) with display_width x display_height, each truncated
// toward zero, the size at least 1 x 1.
QRect image_rect(double offset_x, double offset_y, double display_width, double display_height);

// The nearest point of `rect` (on its last column/row, never one past it).
QPoint clamp_point(const QRect& rect, const QPoint& point);

// The corners of a blur dragged inside `image`: the blur leaves out its far
// column and row, so a larger corner coordinate on the image's last column
// (row) moves one past it and the blur reaches the image's edge.
std::pair<QPoint, QPoint> blur_corners(const QRect& image, QPoint a, QPoint b);

// The window size in device pixels, each side rounded half to even.
QSize device_size(const QSize& window, double dpr);

// Tools that start a drawing when the held left button is dragged into the image.
bool is_drag_entry_tool(const QString& tool);

}  // namespace editor_surface
