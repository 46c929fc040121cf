// Where the recording frame lies and how its area moves: the canvas for an
// area, the window's growth around a resize preview, the drag and resize
// rules and the window mask. Logical pixels; screen and window rectangles are
// global, area and preview rectangles are window coordinates. Bbox values are
// (x1, y1, x2, y2) with x2 and y2 exclusive.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <optional>

#include "app/core/bbox.h"

namespace record_frame {

inline constexpr QRect kFallbackCanvas{0, 0, 1920, 1080};
inline constexpr QRect kFallbackDesktop{0, 0, 7680, 4320};
inline constexpr int kGrowthMargin = 60;
inline constexpr int kMinAreaSide = 50;
inline constexpr int kMinLeft = 20;

// The screen whose rectangle holds the area's centre (floored), else the
// primary screen's rectangle; the union of all screens with `all_screens`;
// the fallback canvas without screens.
QRect canvas_for_area(const QList<QRect>& screens, std::optional<QRect> primary, bool all_screens,
                      const BBox& area);

struct Growth {
  QRect geometry;  // the window's new geometry
  QPoint shift;    // how far the window's origin moved left and up
  bool changed = false;
};

// The window geometry that keeps `preview` (window coordinates) and its
// handles 60 pixels inside, its left and top edges held inside `desktop`.
Growth grow_for_preview(const QRect& window, const QRect& preview, const QRect& desktop);

// The area's offsets for a drag: the start offsets moved by `delta`, held
// inside the window (an area as large as the window or larger stays at 0).
QPoint drag_offsets(const QPoint& start_offsets, const QPoint& delta, const QSize& window,
                    const QSize& area);

// The area a finished resize leaves: none for a preview under 50 pixels in
// either side; otherwise the preview moved right and down to at least
// (20, top_pad), its size kept.
std::optional<QRect> resized_area(const QRect& preview, int top_pad);

// The area in global coordinates for a window at `window_origin`.
BBox capture_area_for(const QPoint& window_origin, const QRect& area);

// The window's own region without the recorded area (window coordinates),
// with `keep` (the controls that sit over the area) added back.
QRegion region_without_area(const QSize& window, const QRect& area, const QRegion& keep = QRegion());

// Screens of the application in the toolkit's order, and the primary screen's
// rectangle and virtual desktop; none without an application or a primary.
QList<QRect> application_screens();
std::optional<QRect> primary_screen_geometry();
std::optional<QRect> primary_virtual_geometry();

}  // namespace record_frame
