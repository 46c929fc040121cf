#include "app/core/area_record_overlay/controls_layout.h"

#include <algorithm>

namespace record_frame {
namespace {
constexpr int kMargin = 8;
constexpr int kControlGap = 18;
constexpr int kCloseSideGap = 12;
constexpr int kCompactExtra = 16;
}  // namespace

ControlsPlacement place_controls(const ControlsInput& in) {
  const int W = in.window.width(), H = in.window.height();
  const int x = in.area.x(), y = in.area.y(), w = in.area.width(), h = in.area.height();
  const int c = in.clearance;
  const int pw = in.panel.width(), ph = in.panel.height();
  const int cw = in.close.width(), ch = in.close.height();

  int px = x + (w - pw) / 2;  // C++ division truncates toward zero
  int py = y + h + in.bottom_margin + c + 4;
  ControlsPlacement out;
  out.compact = std::max(0, h) < ch + ph + kControlGap + kCompactExtra;
  int close_x = 0, close_y = 0;
  if (out.compact) {
    close_x = x + w - cw;
    close_y = std::max(kMargin, y - (ch + ph + kControlGap + c + kMargin));
    px = std::max(kMargin, std::min(px, W - pw - kMargin));
    py = close_y + ch + kControlGap;
    const int top_handles_limit = y - c - kMargin - 2;
    if (py + ph > top_handles_limit) py = std::max(kMargin, top_handles_limit - ph);
    close_x = std::max(kMargin, std::min(close_x, W - cw - kMargin));
  } else {
    px = std::max(kMargin, std::min(px, W - pw - kMargin));
    py = std::max(kMargin, std::min(py, H - ph - kMargin));
    close_x = std::min(W - cw - kMargin, x + w + c + kCloseSideGap);
    close_y = std::max(kMargin, std::min(y, H - ch - kMargin));
  }
  out.panel = QPoint(px, py);
  out.close = QPoint(close_x, close_y);
  out.color = color_button_position(in.area, close_x, c, in.color_height);
  return out;
}

QPoint color_button_position(const QRect& area, std::optional<int> close_x, int clearance, int height) {
  const int x = close_x ? *close_x : area.x() + area.width() + clearance + 6;
  return QPoint(x, area.y() + area.height() - height);
}

}  // namespace record_frame
