#include "app/core/area_record_overlay/controls_layout.h"

#include <algorithm>
#include <array>

namespace record_frame {
namespace {
constexpr int kMargin = 8;
constexpr int kControlGap = 18;
constexpr int kCloseSideGap = 12;
constexpr int kCompactExtra = 16;
constexpr int kLabelGap = 4;  // between a stack above the area and the label row
constexpr int kSideGap = 12;  // between two controls side by side

// The placement's frame of reference: the screen the controls are held in,
// the area, the sizes and the label row.
class Layout {
 public:
  explicit Layout(const ControlsInput& in)
      : in_(in), bounds_(controls_bounds(in.window, in.area, in.screens)) {
    int label_height = 0;
    if (!in.drag_label.isEmpty()) {
      labels_[label_count_++] = drag_label_box(in.area, in.drag_label);
      label_height = std::max(label_height, in.drag_label.height());
    }
    if (!in.info_label.isEmpty()) {
      labels_[label_count_++] = info_label_box(in.area, in.info_label);
      label_height = std::max(label_height, in.info_label.height());
    }
    const int y = in.area.y(), c = in.clearance;
    // A stack above the area ends clear of the handles' band and of the label row.
    stack_bottom_ = y - c - kMargin - 2;
    if (label_count_ > 0) stack_bottom_ = std::min(stack_bottom_, label_row_top(in.area, label_height) - kLabelGap);
  }

  // What the placement has always done; every area it serves without an
  // overlap keeps it.
  ControlsPlacement usual() const {
    const int x = in_.area.x(), y = in_.area.y(), w = in_.area.width(), h = in_.area.height();
    const int c = in_.clearance;
    const int pw = in_.panel.width(), ph = in_.panel.height();
    const int cw = in_.close.width(), ch = in_.close.height();
    int px = x + (w - pw) / 2;  // C++ division truncates toward zero
    int py = y + h + in_.bottom_margin + c + 4;
    ControlsPlacement out;
    out.compact = is_compact();
    int close_x = 0, close_y = 0;
    if (out.compact) {
      close_x = x + w - cw;
      close_y = std::max(top() + kMargin, y - (ch + ph + kControlGap + c + kMargin));
      px = clamp_x(px, pw);
      py = close_y + ch + kControlGap;
      const int top_handles_limit = y - c - kMargin - 2;
      if (py + ph > top_handles_limit) py = std::max(top() + kMargin, top_handles_limit - ph);
      close_x = clamp_x(close_x, cw);
      out.color = color_button_position(in_.area, close_x, c, in_.color_height);
    } else {
      close_x = x + w + c + kCloseSideGap;
      close_y = clamp_y(y, ch);
      if (close_x > right() - cw - kMargin) {
        // No room right of the handles: inside the area's upper right corner.
        close_x = clamp_x(x + w - cw - kMargin, cw);
        close_y = clamp_y(y + kMargin, ch);
      }
      out.color = color_button_position(in_.area, close_x, c, in_.color_height);
      px = clamp_x(px, pw);
      const int below = clamp_y(py, ph);
      if (below >= y + h + c) {
        py = below;
      } else {
        // No room below the handles: inside the area's lower edge, clear of the colour button.
        py = clamp_y(y + h - ph - kMargin, ph);
        const QRect color(out.color, QSize(in_.color_width, in_.color_height));
        if (QRect(px, py, pw, ph).intersects(color)) px = std::max(left() + kMargin, color.x() - pw);
      }
    }
    out.panel = QPoint(px, py);
    out.close = QPoint(close_x, close_y);
    return out;
  }

  // The compact stack (close button on top, the panel under it), above the
  // area clear of the labels, or below it (the panel first, the close button
  // under it), with the colour button at its first free place.
  std::optional<ControlsPlacement> stacked(bool above) const {
    ControlsPlacement out;
    out.compact = is_compact();
    const int ph = in_.panel.height(), ch = in_.close.height();
    if (above) {
      out.panel = QPoint(centred_panel_x(), stack_bottom_ - ph);
      out.close = QPoint(right_aligned_close_x(), out.panel.y() - kControlGap - ch);
    } else {
      out.panel = QPoint(centred_panel_x(), below_y());
      out.close = QPoint(right_aligned_close_x(), out.panel.y() + ph + kControlGap);
    }
    for (const QPoint& color : color_places(out.close)) {
      out.color = color;
      if (clear(out)) return out;
    }
    return std::nullopt;
  }

  // The first free places: the close button beside, inside or above the
  // area; the colour button in its column or beside it; the panel below or
  // inside the area, beside the colour button or above the area. Places off
  // the handles' band come first.
  std::optional<ControlsPlacement> first_free() const {
    const int x = in_.area.x(), y = in_.area.y(), w = in_.area.width();
    const int c = in_.clearance, cw = in_.close.width(), ch = in_.close.height();
    const std::array<QPoint, 6> closes = {
        QPoint(x + w + c + kCloseSideGap, y),       // right of the handles, at the top
        QPoint(x + w - cw - kMargin, y + kMargin),  // inside the upper right corner
        QPoint(x - c - kCloseSideGap - cw, y),      // left of the handles, at the top
        QPoint(x + w - cw, stack_bottom_ - ch),     // above the right end
        QPoint(x + w - cw, below_y()),              // below the right end
        QPoint(x + kMargin, y + kMargin),           // inside the upper left corner
    };
    ControlsPlacement out;
    out.compact = is_compact();
    for (bool off_handles : {true, false}) {
      for (const QPoint& close : closes) {
        out.close = QPoint(clamp_x(close.x(), cw), clamp_y(close.y(), ch));
        for (const QPoint& color : color_places(out.close)) {
          out.color = color;
          for (const QPoint& panel : panel_places(color)) {
            out.panel = panel;
            if (clear(out) && (!off_handles || !on_handles(out))) return out;
          }
        }
      }
    }
    return std::nullopt;
  }

  // Every control on the screen, none over another or over a label.
  bool clear(const ControlsPlacement& p) const {
    const QRect panel(p.panel, in_.panel), close(p.close, in_.close),
        color(p.color, QSize(in_.color_width, in_.color_height));
    const std::array<QRect, 3> controls = {panel, close, color};
    for (const QRect& r : controls)
      if (!bounds_.contains(r)) return false;
    if (panel.intersects(close) || panel.intersects(color) || close.intersects(color)) return false;
    for (int i = 0; i < label_count_; ++i)
      for (const QRect& r : controls)
        if (r.intersects(labels_[i])) return false;
    return true;
  }

 private:
  int left() const { return bounds_.x(); }
  int top() const { return bounds_.y(); }
  int right() const { return bounds_.x() + bounds_.width(); }
  int bottom() const { return bounds_.y() + bounds_.height(); }
  int clamp_x(int v, int size) const { return std::max(left() + kMargin, std::min(v, right() - size - kMargin)); }
  int clamp_y(int v, int size) const { return std::max(top() + kMargin, std::min(v, bottom() - size - kMargin)); }

  bool is_compact() const {
    return std::max(0, in_.area.height()) < in_.close.height() + in_.panel.height() + kControlGap + kCompactExtra;
  }
  int centred_panel_x() const {
    return clamp_x(in_.area.x() + (in_.area.width() - in_.panel.width()) / 2, in_.panel.width());
  }
  int right_aligned_close_x() const {
    return clamp_x(in_.area.x() + in_.area.width() - in_.close.width(), in_.close.width());
  }
  // The panel's row below the area, beyond the handles' band.
  int below_y() const { return in_.area.y() + in_.area.height() + in_.bottom_margin + in_.clearance + 4; }

  // The colour button in the close button's column with its bottom on the
  // area's bottom edge, else beside, under or above the close button.
  std::array<QPoint, 5> color_places(const QPoint& close) const {
    const int kw = in_.color_width, kh = in_.color_height;
    const int cw = in_.close.width(), ch = in_.close.height();
    return {color_button_position(in_.area, close.x(), in_.clearance, kh),
            QPoint(close.x() - kSideGap - kw, close.y() + (ch - kh) / 2),
            QPoint(close.x() + cw + kSideGap, close.y() + (ch - kh) / 2),
            QPoint(close.x(), close.y() + ch + kSideGap),
            QPoint(close.x(), close.y() - kSideGap - kh)};
  }

  // Whether a control lies on the handles' band around the area.
  bool on_handles(const ControlsPlacement& p) const {
    const QRect area = in_.area;
    const QRect band = area.adjusted(-in_.clearance, -in_.clearance, in_.clearance, in_.clearance);
    const std::array<QRect, 3> controls = {QRect(p.panel, in_.panel), QRect(p.close, in_.close),
                                           QRect(p.color, QSize(in_.color_width, in_.color_height))};
    for (const QRect& r : controls)
      if (r.intersects(band) && !area.contains(r)) return true;
    return false;
  }

  // The panel centred below the area (beyond the handles' band) and inside
  // its lower edge, left and right of the colour button, centred above the
  // area and inside its upper edge.
  std::array<QPoint, 6> panel_places(const QPoint& color) const {
    const int y = in_.area.y(), h = in_.area.height();
    const int pw = in_.panel.width(), ph = in_.panel.height();
    const int kw = in_.color_width, kh = in_.color_height;
    const int cx = centred_panel_x();
    const int beside_y = clamp_y(color.y() + (kh - ph) / 2, ph);
    return {QPoint(cx, below_y()),
            QPoint(cx, clamp_y(y + h - ph - kMargin, ph)),
            QPoint(clamp_x(color.x() - kSideGap - pw, pw), beside_y),
            QPoint(clamp_x(color.x() + kw + kSideGap, pw), beside_y),
            QPoint(cx, clamp_y(stack_bottom_ - ph, ph)),
            QPoint(cx, clamp_y(y + kMargin, ph))};
  }

  const ControlsInput& in_;
  const QRect bounds_;
  std::array<QRect, 2> labels_;
  int label_count_ = 0;
  int stack_bottom_ = 0;
};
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
  const Layout layout(in);
  const ControlsPlacement usual = layout.usual();
  if (layout.clear(usual)) return usual;
  if (usual.compact) {
    for (bool above : {true, false})
      if (const auto stacked = layout.stacked(above)) return *stacked;
  }
  if (const auto free = layout.first_free()) return *free;
  // A screen too small for all of them.
  return usual;
}

QPoint color_button_position(const QRect& area, std::optional<int> close_x, int clearance, int height) {
  const int x = close_x ? *close_x : area.x() + area.width() + clearance + 6;
  return QPoint(x, area.y() + area.height() - height);
}

int label_row_top(const QRect& area, int label_height) { return area.y() - label_height - 6; }

QRect drag_label_box(const QRect& area, const QSize& size) {
  return QRect(QPoint(area.x() + 5, label_row_top(area, size.height())), size);
}

QRect info_label_box(const QRect& area, const QSize& size) {
  return QRect(QPoint(area.x() + area.width() - size.width() - 10, label_row_top(area, size.height())), size);
}

}  // namespace record_frame
