// Where the editor's controls go around the edited area. Window-local logical
// pixels; the window's top and the screen's work area are global. Rectangles
// are read as (x, y, width, height); no edge is exclusive here.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

namespace panel_placement {

inline constexpr int kToolsPanelWidth = 600;
inline constexpr int kMargin = 8;
inline constexpr int kStackGap = 6;
inline constexpr int kCloseToGroupGap = 10;

// The sizes the placement works with: the tools panel's height (its width is
// always 600), the copy/save panel, the close button and the undo/clear group
// (none when the group was not built).
struct Sizes {
  int tools_h = 0;
  QSize save;
  QSize close;
  std::optional<QSize> undo_clear;
};

struct Input {
  QRect anchor;                   // the image or the selection
  QSize window;                   // the editor window's size
  int window_top = 0;             // global y of the window's top edge
  std::optional<QRect> available; // the work area of the window's screen, if known
  Sizes sizes;
  int handles_clearance = 0;      // band the resize handles take outside the area
};

// Top-left corners of the four controls; undo_clear is set exactly when the
// group exists.
struct Placement {
  QPoint tools;
  QPoint save;
  QPoint close;
  std::optional<QPoint> undo_clear;

  bool operator==(const Placement&) const = default;
};

// The window-local y range [top, bottom) that lies in the screen's work area;
// the whole window height when there is no work area or they do not overlap.
struct Band {
  int top = 0;
  int bottom = 0;
  bool operator==(const Band&) const = default;
};
Band visible_band(int window_h, int window_top, const std::optional<QRect>& available);

// Tools panel under the area (inside it, above the bottom edge, when there is
// no room below), the column of close button, undo/clear group and copy/save
// panel beside the right edge, all kept in the band and inside the window's
// width, the column above the tools panel.
Placement place(const Input& in);

}  // namespace panel_placement
