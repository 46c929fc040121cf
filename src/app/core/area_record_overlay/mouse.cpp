// Moving the area by its drag label and resizing it by its handles, before
// and during a recording; the window's growth and replacing the area.
#include <QApplication>
#include <QMouseEvent>

#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/area_record_overlay/frame_geometry.h"

// Press and hover both ask this before they look at handles or the drag label, so the panel and
// the close button win where they overlap.
bool AreaRecordOverlayQt::_over_interactive(const QPoint& pos) const {
  return (bottom_panel && bottom_panel->geometry().contains(pos)) ||
         (close_btn && close_btn->geometry().contains(pos));
}

void AreaRecordOverlayQt::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = event->position().toPoint();
  if (_over_interactive(pos)) {
    QWidget::mousePressEvent(event);
    return;
  }
  if (ResizeHandle* handle = resize_handles.get_handle_at(pos)) {
    // The press point and the area at this moment are the base from which update_resize derives
    // the preview on later moves.
    resize_handles.start_resize(*handle, pos, area_rect());
    is_resizing = true;
    _hide_controls();
    _set_pointer(handle->get_cursor());
    _cursor_in_capture_area = false;
    return;
  }
  if (_is_in_drag_area(pos)) {
    dragging = true;
    // Global coordinates keep the drag distance independent of the window's own origin.
    drag_offset = event->globalPosition().toPoint();
    // Moves are computed from these start offsets and not from the previous step, so clamping
    // loses nothing. From offset 100, a pull 150 to the left is held at 0, and coming back to 50
    // left of the start gives 50.
    _drag_start_offset = QPoint(offset_x, offset_y);
    _set_pointer(Qt::ClosedHandCursor);
    _cursor_in_capture_area = false;
    event->accept();
    return;
  }
  event->ignore();
}

void AreaRecordOverlayQt::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (is_resizing) {
    resize_preview_rect = resize_handles.update_resize(pos);
    QPointer<AreaRecordOverlayQt> self(this);
    // Growth lets pending events run, which may close the frame.
    if (resize_preview_rect) _ensure_window_contains_rect(*resize_preview_rect);
    // The guarded pointer is null if the object was deleted while events ran, and update() would
    // then touch freed memory.
    if (self) update();
    return;
  }
  // Without the left button held, the move is treated as plain hovering even if `dragging` is
  // still set.
  if (dragging && (event->buttons() & Qt::LeftButton)) {
    const QPoint delta = event->globalPosition().toPoint() - drag_offset;
    const QPoint offsets = record_frame::drag_offsets(_drag_start_offset, delta, size(),
                                                      QSize(area_width, area_height));
    offset_x = offsets.x();
    offset_y = offsets.y();
    _sync_capture_area();
    _resize_for_panel();
    update();
    event->accept();
    return;
  }
  if (_over_interactive(pos)) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  if (ResizeHandle* handle = resize_handles.get_handle_at(pos)) {
    _set_pointer(handle->get_cursor());
    _cursor_in_capture_area = false;
    return;
  }
  if (_is_in_drag_area(pos)) {
    _set_pointer(Qt::OpenHandCursor);
    _cursor_in_capture_area = false;
    QWidget::mouseMoveEvent(event);
    return;
  }
  if (area_rect().contains(pos) && is_recording_mode && _custom_cursor) {
    // The ring pointer is set once on entry and not on each move. Code that sets another pointer
    // clears this flag, otherwise the ring would not come back on re-entry.
    if (!_cursor_in_capture_area) {
      _set_pointer(*_custom_cursor);
      _cursor_in_capture_area = true;
    }
  } else {
    _set_pointer(Qt::ArrowCursor);
    _cursor_in_capture_area = false;
  }
  event->ignore();
}

void AreaRecordOverlayQt::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  if (is_resizing) {
    if (resize_preview_rect) {
      const QRect preview = *resize_preview_rect;
      // The preview is applied while it still exists; resetting it afterwards lets painting return
      // to the area.
      _apply_resize(preview);
      resize_preview_rect.reset();
    }
    resize_handles.end_resize();
    is_resizing = false;
    _show_controls();
    _set_pointer(Qt::ArrowCursor);
    _cursor_in_capture_area = false;
    update();
    return;
  }
  if (_over_interactive(event->position().toPoint()))
    QWidget::mouseReleaseEvent(event);
  else
    event->ignore();
  dragging = false;
  _drag_start_offset = QPoint();
  _set_pointer(Qt::ArrowCursor);
  _cursor_in_capture_area = false;
}

// A preview under 50 pixels on a side changes nothing, so the area from before the resize stays.
// With top_pad 60, a preview (5, 10, 300, 200) becomes the area (20, 60, 300, 200).
void AreaRecordOverlayQt::_apply_resize(const QRect& new_rect) {
  try {
    const std::optional<QRect> area = record_frame::resized_area(new_rect, top_pad);
    if (!area) return;
    offset_x = area->x();
    offset_y = area->y();
    area_width = area->width();
    area_height = area->height();
    _sync_capture_area();
    if (is_recording_mode) {
      // The maxima only grow here: shrinking from 800 to 600 wide keeps 800, which then shows up
      // in the info label.
      _max_width = std::max(_max_width, area_width);
      _max_height = std::max(_max_height, area_height);
    }
    _resize_for_panel();
    resize_handles.update_positions(area_rect());
    update();
  } catch (...) {
  }
}

void AreaRecordOverlayQt::update_capture_area(const BBox& new_area) {
  capture_area = new_area;
  // An empty or inverted box still gives a side of at least 1.
  area_width = std::max(1, new_area.x2 - new_area.x1);
  area_height = std::max(1, new_area.y2 - new_area.y1);
  canvas_geometry = _get_canvas_geometry(new_area);
  setGeometry(canvas_geometry);
  // Offsets are relative to the canvas, so it has to be chosen first: an area starting at (2020,
  // 150) on a canvas at (1920, 0) gets the offsets (100, 150).
  offset_x = new_area.x1 - canvas_geometry.left();
  offset_y = new_area.y1 - canvas_geometry.top();
  _update_capture_mask();
  _resize_for_panel();
  update();
}

// `rect` is both input and output. When the window grows 50 pixels to the left, a preview at x 10
// moves to x 60 and so keeps its place on the screen. The stored start point and start rectangle
// of the resize need the same shift, or the next mouse move would make the preview jump.
void AreaRecordOverlayQt::_ensure_window_contains_rect(QRect& rect) {
  try {
    const QRect desktop = record_frame::primary_virtual_geometry().value_or(record_frame::kFallbackDesktop);
    const record_frame::Growth growth = record_frame::grow_for_preview(geometry(), rect, desktop);
    if (!growth.changed) return;
    setGeometry(growth.geometry);
    if (!growth.shift.isNull()) {
      rect.translate(growth.shift);
      resize_handles.shift_start_pos(growth.shift);
      if (resize_handles.resize_start_rect) resize_handles.resize_start_rect->translate(growth.shift);
      // The area keeps its place on the screen while the origin moves, so
      // capture_area stays the window origin plus the offset.
      offset_x += growth.shift.x();
      offset_y += growth.shift.y();
    }
    _update_capture_mask();
  } catch (...) {
  }
  // A handler run here may delete this object, so no member is touched after this call. Calls that
  // change nothing return earlier and do not get here.
  QApplication::processEvents();
}
