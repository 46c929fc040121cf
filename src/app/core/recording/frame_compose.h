// Drawing into a recorded frame: the cursor picture and the click highlights.
#pragma once

#include <QImage>
#include <array>
#include <deque>
#include <vector>

#include "app/core/capture/region_grab.h"

namespace recording {

// The cursor picture blended onto a copy of `frame` through its alpha with
// its top-left at (x, y), cut at every edge of the frame. `frame` itself
// stays as it is; a cursor without pixels gives the frame back.
QImage composite_cursor(const QImage& frame, const QImage& cursor, int x, int y);

// The same, drawn into `frame` itself (no copy when it is not shared).
void paint_cursor(QImage& frame, const QImage& cursor, int x, int y);

// One left-button press: the click point in frame pixels and the monotonic
// time it was noticed.
struct ClickMark {
  int x = 0;
  int y = 0;
  double t = 0;
};

inline constexpr double kClickMarkLife = 0.3;
inline constexpr int kClickMarkRadius = 20;

// Drops the marks older than their life, then draws the others, oldest
// first, as filled discs fading from 220 to 0 alpha onto a copy of `frame`.
// Marks farther than the radius outside the frame stay but are not drawn.
// Without marks the frame itself comes back.
QImage draw_click_highlights(const QImage& frame, std::deque<ClickMark>& marks, double now,
                             const std::array<int, 3>& rgb);

// Draws the given marks (none dropped) into `frame` itself.
void paint_click_highlights(QImage& frame, const std::vector<ClickMark>& marks, double now,
                            const std::array<int, 3>& rgb);

}  // namespace recording
