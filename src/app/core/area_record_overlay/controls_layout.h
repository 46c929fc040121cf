// Where the recording frame's controls go around the area: the start/stop
// panel, the close button and the click-colour button, normal or compact.
// Window coordinates (logical pixels); positions are top-left corners.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

namespace record_frame {

struct ControlsInput {
  QSize window;          // the frame window's size
  QRect area;            // offset x, offset y, width, height
  QSize panel;           // the panel's size hint
  QSize close;           // the close button's size
  int color_width = 40;  // the click-colour button's size
  int color_height = 40;
  int bottom_margin = 6;
  int clearance = 18;    // the handles' band outside the area
  // The screens in window coordinates; none: the whole window is on a screen.
  QList<QRect> screens;
  // The labels painted in the row above the area (see drag_label_box and
  // info_label_box); an empty size: not painted.
  QSize drag_label;
  QSize info_label;
};

struct ControlsPlacement {
  bool compact = false;
  QPoint panel;
  QPoint close;
  QPoint color;
};

// Normal: the panel centred under the area beyond the handles, the close
// button right of the area at its top. Compact (an area lower than the close
// button, the panel and 34 pixels): both stacked above the area. Both are
// held 8 pixels inside the screen that holds the area's centre (inside the
// window) as far as it allows; the colour button takes the close button's
// column with its bottom on the area's bottom edge. Where that screen leaves
// no room below the area's handles, the panel goes inside the area's lower
// edge (left of the colour button's column); where it leaves no room right of
// them, the close button goes inside the area's upper right corner.
//
// Where that would lay a control over another or over the label row, or a
// control off that screen, the controls move; every other area keeps it. A
// compact stack rises clear of the labels, or goes below the area (the panel
// first, the close button under it) where there is no room above. Else the
// first free places are taken, those off the handles' band first: the close
// button beside, inside or above the area, the colour button in its column or
// beside it, the panel below, inside, beside the colour button or above. A
// screen too small for all of them keeps the usual placement. The colour
// button's place is kept free also while it is hidden, so that showing it
// covers nothing.
ControlsPlacement place_controls(const ControlsInput& in);

// The colour button's place: the close button's column (without one, right
// of the handles' band), its bottom edge on the area's bottom edge.
QPoint color_button_position(const QRect& area, std::optional<int> close_x, int clearance, int height);

// The part of the window the controls are held in: the screen (window
// coordinates) that holds the area's centre, else the one that shares most
// of the area, cut to the window; the whole window without one.
QRect controls_bounds(const QSize& window, const QRect& area, const QList<QRect>& screens);

// The label row above `area`, as painted: its top edge lies the label's
// height and 6 pixels above the area. The drag label starts 5 pixels right of
// the area's left edge, the info label ends 10 pixels left of its right edge.
int label_row_top(const QRect& area, int label_height);
QRect drag_label_box(const QRect& area, const QSize& size);
QRect info_label_box(const QRect& area, const QSize& size);

}  // namespace record_frame
