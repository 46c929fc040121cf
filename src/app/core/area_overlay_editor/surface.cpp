/*
 * Works out where the image lies in the editor window, keeps points on it, and supplies the
 * selection background. The free functions hold the arithmetic and depend only on their arguments,
 * while the methods feed them the editor's offsets, display size and current tool. The pointer
 * handlers rely on these methods to place, clamp and start strokes.
 */
#include "app/core/area_overlay_editor/surface.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/blur.h"

namespace editor_surface {

// Cuts towards zero, so -3.7 becomes -3, and keeps each side at least 1.
QRect image_rect(double offset_x, double offset_y, double display_width, double display_height) {
  const int x = static_cast<int>(std::trunc(offset_x));
  const int y = static_cast<int>(std::trunc(offset_y));
  const int w = std::max(1, static_cast<int>(std::trunc(display_width)));
  const int h = std::max(1, static_cast<int>(std::trunc(display_height)));
  return QRect(x, y, w, h);
}

// right() and bottom() are the last pixels inside: with left 100 and width 50, an x of 200 becomes
// 149.
QPoint clamp_point(const QRect& rect, const QPoint& point) {
  return QPoint(std::max(rect.left(), std::min(point.x(), rect.right())),
                std::max(rect.top(), std::min(point.y(), rect.bottom())));
}

// Moves only the larger coordinate, and only when it sits on the last pixel. On an image spanning
// 100 to 149, corners 120 and 149 become 120 and 150, a difference of 30 that covers all columns
// from 120 to 149.
std::pair<QPoint, QPoint> blur_corners(const QRect& image, QPoint a, QPoint b) {
  const auto reach = [](int& p, int& q, int last) {
    int& far = p >= q ? p : q;
    if (far == last) far = last + 1;
  };
  reach(a.rx(), b.rx(), image.right());
  reach(a.ry(), b.ry(), image.bottom());
  return {a, b};
}

QSize device_size(const QSize& window, double dpr) {
  return QSize(editor_blur::round_half_even(window.width() * dpr), editor_blur::round_half_even(window.height() * dpr));
}

bool is_drag_entry_tool(const QString& tool) {
  static const QStringList kTools = {QStringLiteral("pen"),    QStringLiteral("line"), QStringLiteral("rectangle"),
                                     QStringLiteral("circle"), QStringLiteral("arrow"), QStringLiteral("blur")};
  return kTools.contains(tool);
}

}  // namespace editor_surface

QRect AreaOverlayEditorQt::_get_image_rect() const {
  return editor_surface::image_rect(offset_x, offset_y, display_width, display_height);
}

QPoint AreaOverlayEditorQt::_clamp_point_to_image(const QPoint& point) const {
  return editor_surface::clamp_point(_get_image_rect(), point);
}

bool AreaOverlayEditorQt::_tool_supports_drag_entry() const { return editor_surface::is_drag_entry_tool(current_tool); }

// Drops any unfinished item, so the first move builds a new one instead of extending the old.
void AreaOverlayEditorQt::_begin_drawing_at(const QPoint& point) {
  drawing = true;
  start_point = point;
  current_point = point;
  temp_item.reset();
  if (current_tool == QLatin1String("pen")) pen_points = {point};
}

std::optional<QPixmap> AreaOverlayEditorQt::_get_selection_background_pixmap() {
  if (!selection_background_pixmap) return std::nullopt;
  const QSize target = size();
  // The cached pixmap is matched by window size alone, so replacing the source at an unchanged
  // size requires clearing the cache.
  if (_selection_bg_scaled && _selection_bg_scaled_size == target) return _selection_bg_scaled;
  const QPixmap& source = *selection_background_pixmap;
  QPixmap result = source;
  // Compares in device pixels: a 2880 by 1620 source fits a 1920 by 1080 window at a ratio of 1.5
  // and is used unscaled.
  if (source.size() != editor_surface::device_size(target, selection_background_dpr))
    result = source.isNull() ? QPixmap() : source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  _selection_bg_scaled = result;
  _selection_bg_scaled_size = target;
  return result;
}

// One stored source is enough for the release handler to skip hiding the window before the
// capture.
bool AreaOverlayEditorQt::_can_capture_from_frozen_background() const {
  return !selection_screen_tiles.isEmpty() || selection_background_image.has_value() ||
         selection_background_pixmap.has_value();
}
