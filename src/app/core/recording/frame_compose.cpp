/*
 * Blends the cursor picture and fading click discs into video frames. Two functions paint straight
 * into the image they are given; the other two copy the frame first and hand the copy to them.
 * Both painters work out a small rectangle and leave the pixel work to one shared helper, so the
 * cost follows the painted area, not the frame size. Time comes in as an argument, and the caller
 * owns the list of marks.
 */
#include "app/core/recording/frame_compose.h"

#include <QPainter>
#include <algorithm>
#include <cstring>

namespace recording {
namespace {

// Paints into the part `r` of `img` only: the toolkit's painter is slow on
// packed RGB, so the part goes through a premultiplied copy and back.
template <typename Paint>
void paint_part(QImage& img, const QRect& r, Paint paint) {
  const QRect part = r.intersected(img.rect());
  if (part.isEmpty()) return;
  QImage work = img.copy(part).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&work);
    // Lets the callback draw in frame coordinates although the work image holds only the part.
    p.translate(-part.topLeft());
    paint(p);
  }
  const QImage back = work.convertToFormat(img.format());
  // Counts pixel bytes only, without row padding: 5 pixels of 24 bits are 15 bytes in a 16-byte
  // row, and copying the 16th would overwrite the next pixel of the frame.
  const int bytes = back.width() * back.depth() / 8;
  const int x_offset = part.x() * img.depth() / 8;
  for (int y = 0; y < back.height(); ++y)
    std::memcpy(img.scanLine(part.y() + y) + x_offset, back.constScanLine(y), static_cast<size_t>(bytes));
}

}  // namespace

void paint_cursor(QImage& out, const QImage& cursor, int x, int y) {
  if (cursor.isNull() || cursor.width() <= 0 || cursor.height() <= 0) return;
  // The visible part of the cursor, clipped against the frame's edges.
  const int px = std::max(0, x);
  const int py = std::max(0, y);
  if (px >= out.width() || py >= out.height()) return;
  // Cursor columns cut off at the left: with x = -5 and a 32-pixel cursor, columns 5 to 31 land at
  // frame column 0.
  const int sx = std::max(0, -x);
  const int sy = std::max(0, -y);
  const int ex = std::min(cursor.width(), out.width() - x);
  const int ey = std::min(cursor.height(), out.height() - y);
  if (ex - sx <= 0 || ey - sy <= 0) return;
  const QRect source(sx, sy, ex - sx, ey - sy);
  paint_part(out, QRect(QPoint(px, py), source.size()), [&](QPainter& p) {
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(QPoint(px, py), cursor, source);
  });
}

QImage composite_cursor(const QImage& frame, const QImage& cursor, int x, int y) {
  if (cursor.isNull() || cursor.width() <= 0 || cursor.height() <= 0) return frame;
  QImage out = frame.copy();
  paint_cursor(out, cursor, x, y);
  return out;
}

void paint_click_highlights(QImage& out, const std::vector<ClickMark>& marks, double now,
                            const std::array<int, 3>& rgb) {
  const int w = out.width();
  const int h = out.height();
  for (const ClickMark& m : marks) {
    const int r = kClickMarkRadius;
    if (m.x < -r || m.y < -r || m.x > w + r || m.y > h + r) continue;
    // A mark half its life old gets alpha 110; the clamp keeps older marks, which the in-place
    // function does not drop, from going negative.
    const double fade = std::max(0.0, 1.0 - (now - m.t) / kClickMarkLife);
    const int alpha = static_cast<int>(220 * fade);
    const QRect disc(m.x - r, m.y - r, 2 * r, 2 * r);
    paint_part(out, disc.adjusted(-1, -1, 1, 1), [&](QPainter& p) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(rgb[0], rgb[1], rgb[2], alpha));
      p.drawEllipse(disc);
    });
  }
}

QImage draw_click_highlights(const QImage& frame, std::deque<ClickMark>& marks, double now,
                             const std::array<int, 3>& rgb) {
  if (marks.empty()) return frame;
  QImage out = frame.copy();
  // Shrinks the caller's own list, so expired marks do not pile up from frame to frame.
  std::erase_if(marks, [now](const ClickMark& m) { return now - m.t > kClickMarkLife; });
  paint_click_highlights(out, std::vector<ClickMark>(marks.begin(), marks.end()), now, rgb);
  return out;
}

}  // namespace recording
