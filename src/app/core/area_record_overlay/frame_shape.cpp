/*
 * Collects the parts of the window that stay visible, taken from the same box helpers that
 * painting uses. _painted_shape works around the resize preview while there is one and around the
 * area otherwise, adds the frame, label, knob and size boxes, and finishes with the buttons from
 * _controls_shape. A change to a painted box must go through its helper, or the shape cuts it off.
 */
#include "app/core/area_record_overlay/frame_shape.h"

#include <QPainterPath>

#include "app/core/area_record_overlay/area_record_overlay.h"

namespace record_frame {

// The band reaches m pixels to either side of the rectangle's edge, and an odd pen rounds up: pens
// 3 and 4 both give m = 2. A rect (100, 100, 200, 100) gives the outer box (98, 98, 204, 104) with
// the hole (102, 102, 196, 96).
QRegion outline_region(const QRect& rect, int pen_width) {
  const int m = (pen_width + 1) / 2;
  const QRect outer(rect.x() - m, rect.y() - m, rect.width() + 2 * m, rect.height() + 2 * m);
  return QRegion(outer).subtracted(QRegion(outer.adjusted(2 * m, 2 * m, -2 * m, -2 * m)));
}

QRegion rounded_region(const QRect& box, qreal radius) {
  if (box.isEmpty()) return {};
  QPainterPath path;
  path.addRoundedRect(QRectF(box), radius, radius);
  // The polygon's corners are rounded to whole pixels, so the intersection holds the result to the
  // box.
  return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill).intersected(box);
}

}  // namespace record_frame

QRegion AreaRecordOverlayQt::_painted_shape() const {
  const bool preview = _has_preview();
  const QRect shown = preview ? *resize_preview_rect : area_rect();
  const int label_height = label_row_height();
  const int top_y = shown.y() - label_height - 6;
  QRegion shape;
  if (preview)
    shape += record_frame::outline_region(shown, 3);
  else if (!is_recording_mode)
    shape += record_frame::outline_region(shown, 4);
  if (is_recording_mode) {
    shape += record_frame::rounded_region(_info_label_box(shown, top_y, label_height), label_height / 2.0);
  } else {
    shape += record_frame::rounded_region(_drag_label_box(shown, top_y, label_height), label_height / 2.0);
    // The handles' knobs, which hold their arcs and their hit squares.
    for (ResizeHandle handle : resize_handles.handles) {
      // The loop works on a copy, so placing the handle at `shown` leaves the stored handles
      // untouched.
      handle.update_rect(shown);
      shape += record_frame::rounded_region(_handle_knob_box(handle.rect), kHandleKnobRadius);
    }
  }
  if (preview) shape += _size_label_box(shown);
  return shape + _controls_shape();
}

QRegion AreaRecordOverlayQt::_controls_shape() const {
  QRegion shape;
  // The buttons' own rounded boxes (their sheets' radius).
  const auto add_button = [&](const QWidget* button, const QPoint& origin) {
    // isHidden reports an explicit hide, so a button still counts while only its parent window is
    // not on screen.
    if (button && !button->isHidden()) shape += record_frame::rounded_region(button->geometry().translated(origin), 10);
  };
  add_button(close_btn, QPoint());
  add_button(click_color_btn, QPoint());
  if (bottom_panel && !bottom_panel->isHidden()) {
    // The panel's buttons have geometry relative to the panel, so its position is added to reach
    // window coordinates.
    add_button(start_btn, bottom_panel->pos());
    add_button(stop_btn, bottom_panel->pos());
  }
  return shape;
}
