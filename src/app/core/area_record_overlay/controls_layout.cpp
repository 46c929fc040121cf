#include "app/core/area_record_overlay/controls_layout.h"

#include <algorithm>

namespace record_frame {
namespace {
constexpr int kMargin = 8;
constexpr int kControlGap = 18;
constexpr int kCloseSideGap = 12;
constexpr int kCompactExtra = 16;
}  // namespace

QRect controls_bounds(const QSize& window, const QRect& area, const QList<QRect>& screens) {
  const QRect whole(QPoint(0, 0), window);
  QRect best;
  long long best_shared = 0;
  for (const QRect& screen : screens) {
    const QRect s = screen.intersected(whole);
    if (s.isEmpty()) continue;
    if (s.contains(area.center())) return s;
    const QRect shared = s.intersected(area);
    const long long n = shared.isEmpty() ? 0 : static_cast<long long>(shared.width()) * shared.height();
    if (n > best_shared) {
      best_shared = n;
      best = s;
    }
  }
  return best.isEmpty() ? whole : best;
}

ControlsPlacement place_controls(const ControlsInput& in) {
  const QRect b = controls_bounds(in.window, in.area, in.screens);
  const int left = b.x(), top = b.y(), right = b.x() + b.width(), bottom = b.y() + b.height();
  const int x = in.area.x(), y = in.area.y(), w = in.area.width(), h = in.area.height();
  const int c = in.clearance;
  const int pw = in.panel.width(), ph = in.panel.height();
  const int cw = in.close.width(), ch = in.close.height();
  const auto clamp_x = [&](int v, int size) { return std::max(left + kMargin, std::min(v, right - size - kMargin)); };
  const auto clamp_y = [&](int v, int size) { return std::max(top + kMargin, std::min(v, bottom - size - kMargin)); };

  int px = x + (w - pw) / 2;  // C++ division truncates toward zero
  int py = y + h + in.bottom_margin + c + 4;
  ControlsPlacement out;
  out.compact = std::max(0, h) < ch + ph + kControlGap + kCompactExtra;
  int close_x = 0, close_y = 0;
  if (out.compact) {
    close_x = x + w - cw;
    close_y = std::max(top + kMargin, y - (ch + ph + kControlGap + c + kMargin));
    px = clamp_x(px, pw);
    py = close_y + ch + kControlGap;
    const int top_handles_limit = y - c - kMargin - 2;
    if (py + ph > top_handles_limit) py = std::max(top + kMargin, top_handles_limit - ph);
    close_x = clamp_x(close_x, cw);
    out.color = color_button_position(in.area, close_x, c, in.color_height);
  } else {
    close_x = x + w + c + kCloseSideGap;
    close_y = clamp_y(y, ch);
    if (close_x > right - cw - kMargin) {
      // No room right of the handles: inside the area's upper right corner.
      close_x = clamp_x(x + w - cw - kMargin, cw);
      close_y = clamp_y(y + kMargin, ch);
    }
    out.color = color_button_position(in.area, close_x, c, in.color_height);
    px = clamp_x(px, pw);
    const int below = clamp_y(py, ph);
    if (below >= y + h + c) {
      py = below;
    } else {
      // No room below the handles: inside the area's lower edge, clear of the colour button.
      py = clamp_y(y + h - ph - kMargin, ph);
      const QRect color(out.color, QSize(in.color_width, in.color_height));
      if (QRect(px, py, pw, ph).intersects(color)) px = std::max(left + kMargin, color.x() - pw);
    }
  }
  out.panel = QPoint(px, py);
  out.close = QPoint(close_x, close_y);
  return out;
}

QPoint color_button_position(const QRect& area, std::optional<int> close_x, int clearance, int height) {
  const int x = close_x ? *close_x : area.x() + area.width() + clearance + 6;
  return QPoint(x, area.y() + area.height() - height);
}

}  // namespace record_frame
