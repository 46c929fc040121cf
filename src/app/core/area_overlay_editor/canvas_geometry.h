// Where the editor window lies: the rectangle of all screens, the one screen
// that wholly holds an area, and the canvas chosen for an area. Global logical
// pixels; bbox values are (x1, y1, x2, y2) with x2 and y2 exclusive.
#pragma once

#include <QList>
#include <QRect>
#include <optional>

#include "app/core/bbox.h"

namespace editor_geometry {

using Bbox = BBox;

// Bounding rectangle of the screens; without screens the primary screen's
// virtual geometry when there is one, else 1920 x 1080 at the origin.
QRect virtual_geometry(const QList<QRect>& screens, std::optional<QRect> primary_virtual = std::nullopt);

// The area as a rectangle of at least 1 x 1 at (x1, y1).
QRect bbox_rect(const Bbox& bbox);

// The first screen that contains every pixel of the area, or none.
std::optional<QRect> screen_geometry_for_bbox(const QList<QRect>& screens, const std::optional<Bbox>& bbox);

// The allowed rectangle (when set, not null, and the editor edits full-canvas),
// else the screen holding the area, else the virtual geometry.
QRect canvas_geometry_for_bbox(const std::optional<QRect>& selection_allowed_rect, bool editor_fullscreen,
                               const QList<QRect>& screens, std::optional<QRect> primary_virtual,
                               const std::optional<Bbox>& bbox);

// A rectangle counts as set only when present and not null.
inline bool rect_is_set(const std::optional<QRect>& r) { return r.has_value() && !r->isNull(); }

// Geometries of the application's screens, in the toolkit's order.
QList<QRect> application_screens();
// The primary screen's virtual geometry, when the toolkit names one.
std::optional<QRect> primary_virtual_geometry();

}  // namespace editor_geometry
