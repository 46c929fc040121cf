/*
 * Does the rectangle arithmetic behind the recording frame: which part of the desktop its window
 * covers, how that window grows and how the area moves or resizes within it. The functions keep no
 * state; the screen queries at the end supply the lists and rectangles the others take as
 * arguments. Window coordinates are used for the area and preview, desktop coordinates for screens
 * and the capture box, and capture_area_for() converts from the first to the second.
 */
#include "app/core/area_record_overlay/frame_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "app/core/capture/region_grab.h"

namespace record_frame {

QRect canvas_for_area(const QList<QRect>& screens, std::optional<QRect> primary, bool all_screens,
                      const BBox& area) {
  if (screens.isEmpty()) return kFallbackCanvas;
  if (all_screens) {
    QRect united = screens.front();
    for (qsizetype i = 1; i < screens.size(); ++i) united = united.united(screens[i]);
    return united;
  }
  // Summed as long long so that two large coordinates cannot overflow an int. An area from 100 to
  // 500 has its centre at 300.
  const QPoint centre(capture::floor_div2(static_cast<long long>(area.x1) + area.x2),
                      capture::floor_div2(static_cast<long long>(area.y1) + area.y2));
  for (const QRect& s : screens)
    if (s.contains(centre)) return s;
  // The centre can fall in a gap between screens or outside them all.
  return primary.value_or(screens.front());
}

Growth grow_for_preview(const QRect& window, const QRect& preview, const QRect& desktop) {
  // A resize drag may pull one edge past the other, which leaves right() below left(); the minimum
  // and maximum make the order certain.
  const int min_x = std::min(preview.left(), preview.right());
  const int max_x = std::max(preview.left(), preview.right());
  const int min_y = std::min(preview.top(), preview.bottom());
  const int max_y = std::max(preview.top(), preview.bottom());
  int shift_x = min_x < kGrowthMargin ? kGrowthMargin - min_x : 0;
  int shift_y = min_y < kGrowthMargin ? kGrowthMargin - min_y : 0;
  int new_x = window.x() - shift_x;
  int new_y = window.y() - shift_y;
  const int new_w = std::max(window.width() + shift_x, max_x + kGrowthMargin);
  const int new_h = std::max(window.height() + shift_y, max_y + kGrowthMargin);
  // The shift tells how far the contents must move to stay in place on the desktop, so it loses
  // whatever the origin could not move. With the window at 30, a shift of 50 and the desktop
  // starting at 0, the origin would be -20; it becomes 0 and the shift 30.
  if (new_x < desktop.left()) {
    shift_x -= desktop.left() - new_x;
    new_x = desktop.left();
  }
  if (new_y < desktop.top()) {
    shift_y -= desktop.top() - new_y;
    new_y = desktop.top();
  }
  const int needed_w = std::min(new_w, desktop.width());
  const int needed_h = std::min(new_h, desktop.height());
  Growth g;
  g.shift = QPoint(shift_x, shift_y);
  g.changed = needed_w != window.width() || needed_h != window.height() || shift_x != 0 || shift_y != 0;
  g.geometry = g.changed ? QRect(new_x, new_y, needed_w, needed_h) : window;
  return g;
}

QPoint drag_offsets(const QPoint& start_offsets, const QPoint& delta, const QSize& window,
                    const QSize& area) {
  // An area larger than the window gets a limit of 0, which also keeps std::clamp's bounds in
  // order. In a 1920 wide window a 400 wide area stops at 1520.
  const int max_x = std::max(0, window.width() - area.width());
  const int max_y = std::max(0, window.height() - area.height());
  return QPoint(std::clamp(start_offsets.x() + delta.x(), 0, max_x),
                std::clamp(start_offsets.y() + delta.y(), 0, max_y));
}

std::optional<QRect> resized_area(const QRect& preview, int top_pad) {
  // No value means the preview is too small to become an area.
  if (preview.width() < kMinAreaSide || preview.height() < kMinAreaSide) return std::nullopt;
  return QRect(std::max(kMinLeft, preview.x()), std::max(top_pad, preview.y()), preview.width(),
               preview.height());
}

// The far corner is exclusive: origin (1920, 0) and an area at (10, 20) sized 300 by 200 give
// 1930, 20, 2230, 220.
BBox capture_area_for(const QPoint& window_origin, const QRect& area) {
  const int x1 = window_origin.x() + area.x();
  const int y1 = window_origin.y() + area.y();
  return {x1, y1, x1 + area.width(), y1 + area.height()};
}

QRegion region_without_area(const QSize& window, const QRect& area, const QRegion& keep) {
  QRegion region(QRect(QPoint(0, 0), window));
  region -= QRegion(area);
  // United last, so that controls lying over the area survive the cut.
  return region.united(keep);
}

QList<QRect> application_screens() {
  QList<QRect> out;
  // The empty list makes canvas_for_area() use the fallback canvas.
  if (!qGuiApp) return out;
  for (QScreen* s : QGuiApplication::screens()) out.push_back(s->geometry());
  return out;
}

std::optional<QRect> primary_screen_geometry() {
  if (!qGuiApp) return std::nullopt;
  if (QScreen* p = QGuiApplication::primaryScreen()) return p->geometry();
  return std::nullopt;
}

std::optional<QRect> primary_virtual_geometry() {
  if (!qGuiApp) return std::nullopt;
  if (QScreen* p = QGuiApplication::primaryScreen()) return p->virtualGeometry();
  return std::nullopt;
}

}  // namespace record_frame
