/*
 * Computes the top-left corners of the editor's controls from plain sizes and rectangles, without
 * touching a widget. place() first asks visible_band() for the usable height, then fixes the tools
 * panel, then the natural places of the right-hand column, and at last pushes that column up from
 * the tools panel. The order matters, because the column's limits depend on the final height of
 * the tools panel. Where space runs out, the limit at the band's top wins over the wanted gaps.
 */
#include "app/core/area_overlay_editor/panel_placement.h"

#include <algorithm>

namespace panel_placement {

Band visible_band(int window_h, int window_top, const std::optional<QRect>& available) {
  Band b{0, window_h};
  if (available) {
    // Turns the global work area into window coordinates: a window at 0 that is 1080 high, with a
    // work area from 30 and 1010 high, gives [30, 1040).
    b.top = std::max(0, available->top() - window_top);
    b.bottom = std::min(window_h, available->top() + available->height() - window_top);
  }
  if (b.bottom <= b.top) b = Band{0, window_h};
  return b;
}

namespace {

// Pushes a control that would cross the window's right edge back left, but
// never nearer than the margin to the left edge.
int fit_right(int x, int w, int window_w) {
  // In a 1920-wide window a control 60 wide at x = 1900 moves to 1852.
  if (x + w > window_w) return std::max(kMargin, window_w - w - kMargin);
  return x;
}

}  // namespace

Placement place(const Input& in) {
  const int base_x = in.anchor.x();
  const int base_y = in.anchor.y();
  const int img_w = in.anchor.width();
  const int img_h = in.anchor.height();
  const int W = in.window.width();
  const int edge_gap = kMargin + in.handles_clearance + kMargin;
  const Band band = visible_band(in.window.height(), in.window_top, in.available);
  const int tools_h = in.sizes.tools_h;
  const int sp_w = in.sizes.save.width();
  const int sp_h = in.sizes.save.height();
  const int cw = in.sizes.close.width();
  const int ch = in.sizes.close.height();
  const bool has_group = in.sizes.undo_clear.has_value();
  const int uc_w = has_group ? in.sizes.undo_clear->width() : 0;
  const int uc_h = has_group ? in.sizes.undo_clear->height() : 0;

  // Tools panel: centred under a wide area, aligned with a narrow one.
  int tools_x = base_x + std::max(0, (img_w - kToolsPanelWidth) / 2);
  const int tools_y_below = base_y + img_h + edge_gap;
  const int tools_y_above = base_y + img_h - tools_h - kMargin;
  const int min_tools_y = band.top + kMargin;
  // The outer max keeps the range from turning inside out when the band is shorter than the panel.
  const int max_tools_y = std::max(min_tools_y, band.bottom - tools_h - kMargin);
  // With the area at y = 100, a gap of 16, a panel 60 high and a band of 0 to 800, the limit is
  // 732. An area 500 high puts the panel at 616; one 700 high would need 816, so it goes inside at
  // 732.
  int tools_y = tools_y_below <= max_tools_y ? tools_y_below : tools_y_above;
  tools_y = std::min(tools_y, max_tools_y);
  tools_x = fit_right(tools_x, kToolsPanelWidth, W);
  tools_y = std::max(tools_y, min_tools_y);

  // The right column needs room above the tools panel.
  const int required_right_stack_h = sp_h + ch + (has_group ? uc_h + 2 * kStackGap : kStackGap);
  // Save 100, close 50 and group 90 high need 252 with two gaps; from a band top of 0 the panel
  // may not start above 268.
  const int min_tools_y_for_right_stack = band.top + kMargin + required_right_stack_h + kMargin;
  const bool lowered = tools_y < min_tools_y_for_right_stack;
  if (lowered) tools_y = std::min(max_tools_y, min_tools_y_for_right_stack);

  // Natural places of the column.
  int save_x = fit_right(base_x + img_w + edge_gap, sp_w, W);
  int save_y = base_y + img_h - sp_h - kMargin;
  const int min_save_y = band.top + kMargin;
  const int max_save_y = std::max(min_save_y, band.bottom - sp_h - kMargin);
  save_y = std::max(std::min(save_y, max_save_y), min_save_y);

  const int close_x = fit_right(save_x, cw, W);
  const int min_close_y = band.top + kMargin;
  const int max_close_y = std::max(min_close_y, band.bottom - ch - kMargin);
  int close_y = std::min(std::max(base_y, min_close_y), max_close_y);

  int uc_x = 0, uc_y = 0, min_uc_y = 0, max_uc_y = 0;
  if (has_group) {
    uc_x = fit_right(close_x, uc_w, W);
    min_uc_y = band.top + kMargin;
    max_uc_y = std::max(min_uc_y, band.bottom - uc_h - kMargin);
    uc_y = std::max(std::min(close_y + ch + kCloseToGroupGap, max_uc_y), min_uc_y);
  }

  // Keep the column above the tools panel; stacked up from it when the panel
  // had to be lowered for the column's sake.
  const int tools_top_limit = tools_y - kMargin;
  if (tools_top_limit < band.bottom) {
    // Worked from the bottom up, each control limited by the one below it. Continuing the example
    // with the panel lowered to 268: save at 160, group at 64, close at 8, which is just the top
    // margin. A lowered panel starts from the lowest allowed places, not the natural ones, so the
    // column stays packed against it.
    save_y = std::max(min_save_y, std::min(lowered ? max_save_y : save_y, tools_top_limit - sp_h));
    int close_limit_y = 0;
    if (has_group) {
      uc_y = std::max(min_uc_y, std::min(lowered ? max_uc_y : uc_y, save_y - kStackGap - uc_h));
      close_limit_y = uc_y - kStackGap - ch;
    } else {
      close_limit_y = save_y - kStackGap - ch;
    }
    close_y = std::max(min_close_y, std::min(lowered ? max_close_y : close_y, close_limit_y));
  }

  Placement p{QPoint(tools_x, tools_y), QPoint(save_x, save_y), QPoint(close_x, close_y), std::nullopt};
  if (has_group) p.undo_clear = QPoint(uc_x, uc_y);
  return p;
}

}  // namespace panel_placement
