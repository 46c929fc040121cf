/*
 * Chooses the rectangle the editor window covers. The functions in editor_geometry decide from
 * screen rectangles handed to them, application_screens and primary_virtual_geometry read those
 * from Qt, and the editor's methods at the end join the two. Screens are read again on each call,
 * so a changed monitor layout is picked up without any reset.
 */
#include "app/core/area_overlay_editor/canvas_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "app/core/area_overlay_editor/area_overlay_editor.h"

namespace editor_geometry {

QRect virtual_geometry(const QList<QRect>& screens, std::optional<QRect> primary_virtual) {
  if (!screens.isEmpty()) {
    QRect r = screens.first();
    // The union also covers gaps between screens, so a point inside the result need not lie on a
    // screen.
    for (qsizetype i = 1; i < screens.size(); ++i) r = r.united(screens[i]);
    return r;
  }
  if (primary_virtual) return *primary_virtual;
  return QRect(0, 0, 1920, 1080);
}

QRect bbox_rect(const Bbox& bbox) {
  // Binds by position, so the order of the box's fields matters here.
  const auto [x1, y1, x2, y2] = bbox;
  // Widths in 64 bits: a far-apart pair of corners must not overflow.
  const long long w = std::max<long long>(1, static_cast<long long>(x2) - x1);
  const long long h = std::max<long long>(1, static_cast<long long>(y2) - y1);
  // The cap of 2^30 keeps the narrowing to int lossless. Reversed corners, such as x1 = 50 and x2
  // = 20, end up 1 wide at x1.
  return QRect(x1, y1, static_cast<int>(std::min<long long>(w, 1LL << 30)),
               static_cast<int>(std::min<long long>(h, 1LL << 30)));
}

std::optional<QRect> screen_geometry_for_bbox(const QList<QRect>& screens, const std::optional<Bbox>& bbox) {
  if (!bbox) return std::nullopt;
  const QRect area = bbox_rect(*bbox);
  for (const QRect& g : screens) {
    // Overlap is not enough: with two 1920-wide screens side by side, a box from x 1900 to 1940
    // matches neither, and the canvas falls back to the virtual geometry.
    if (g.contains(area)) return g;
  }
  return std::nullopt;
}

QRect canvas_geometry_for_bbox(const std::optional<QRect>& selection_allowed_rect, bool editor_fullscreen,
                               const QList<QRect>& screens, std::optional<QRect> primary_virtual,
                               const std::optional<Bbox>& bbox) {
  // Both conditions are needed; an allowed rectangle alone does not override the screen lookup.
  if (rect_is_set(selection_allowed_rect) && editor_fullscreen) return *selection_allowed_rect;
  if (auto screen = screen_geometry_for_bbox(screens, bbox)) return *screen;
  return virtual_geometry(screens, primary_virtual);
}

QList<QRect> application_screens() {
  QList<QRect> out;
  // Without an application object there are no screens to ask for, and the empty list leads
  // virtual_geometry to its fallbacks.
  if (!QGuiApplication::instance()) return out;
  for (QScreen* s : QGuiApplication::screens()) {
    if (s) out.append(s->geometry());
  }
  return out;
}

std::optional<QRect> primary_virtual_geometry() {
  if (!QGuiApplication::instance()) return std::nullopt;
  if (QScreen* s = QGuiApplication::primaryScreen()) return s->virtualGeometry();
  return std::nullopt;
}

}  // namespace editor_geometry

QRect AreaOverlayEditorQt::_get_virtual_geometry() const {
  return editor_geometry::virtual_geometry(editor_geometry::application_screens(),
                                           editor_geometry::primary_virtual_geometry());
}

std::optional<QRect> AreaOverlayEditorQt::_get_screen_geometry_for_bbox(const std::optional<Bbox>& box) const {
  if (!QGuiApplication::instance()) return std::nullopt;
  return editor_geometry::screen_geometry_for_bbox(editor_geometry::application_screens(), box);
}

QRect AreaOverlayEditorQt::_get_canvas_geometry_for_bbox(const std::optional<Bbox>& box) const {
  return editor_geometry::canvas_geometry_for_bbox(selection_allowed_rect, editor_fullscreen,
                                                   editor_geometry::application_screens(),
                                                   editor_geometry::primary_virtual_geometry(), box);
}
