#include "app/core/recording/frame_compose.h"

#include <QPainter>
#include <algorithm>

namespace recording {

QImage composite_cursor(const QImage& frame, const QImage& cursor, int x, int y) {
  if (cursor.isNull() || cursor.width() <= 0 || cursor.height() <= 0) return frame;
  QImage out = frame.copy();
  // The visible part of the cursor, clipped against the frame's edges.
  const int px = std::max(0, x);
  const int py = std::max(0, y);
  if (px >= out.width() || py >= out.height()) return out;
  const int sx = std::max(0, -x);
  const int sy = std::max(0, -y);
  const int ex = std::min(cursor.width(), out.width() - x);
  const int ey = std::min(cursor.height(), out.height() - y);
  if (ex - sx <= 0 || ey - sy <= 0) return out;
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.drawImage(QPoint(px, py), cursor, QRect(sx, sy, ex - sx, ey - sy));
  return out;
}

QImage draw_click_highlights(const QImage& frame, std::deque<ClickMark>& marks, double now,
                             const std::array<int, 3>& rgb) {
  if (marks.empty()) return frame;
  QImage out = frame.copy();
  const int w = out.width();
  const int h = out.height();
  std::erase_if(marks, [now](const ClickMark& m) { return now - m.t > kClickMarkLife; });
  QPainter p(&out);
  p.setPen(Qt::NoPen);
  for (const ClickMark& m : marks) {
    const int r = kClickMarkRadius;
    if (m.x < -r || m.y < -r || m.x > w + r || m.y > h + r) continue;
    const double fade = std::max(0.0, 1.0 - (now - m.t) / kClickMarkLife);
    const int alpha = static_cast<int>(220 * fade);
    p.setBrush(QColor(rgb[0], rgb[1], rgb[2], alpha));
    p.drawEllipse(QRect(m.x - r, m.y - r, 2 * r, 2 * r));
  }
  return out;
}

}  // namespace recording
