// Pointer input: the selection drag, then per tool and state in the editing
// view (image move, handle resize, text box, markers, strokes and shapes).
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <tuple>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/inline_text_edit.h"
#include "app/core/area_overlay_editor/interaction_rules.h"
#include "app/core/area_overlay_editor/surface.h"
#include "app/core/capture/region_grab.h"

namespace {

// Notes every close request that reaches the editor, so that code waiting on
// pending events can tell that the window went away under it.
class CloseWatch : public QObject {
 public:
  // Being a child of the editor, the watch is destroyed with it, so editor_ needs no check of its
  // own.
  CloseWatch(AreaOverlayEditorQt* editor) : QObject(editor), editor_(editor) { editor->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The flag is set when the request arrives, before the editor has handled it. Returning false
    // below lets the event travel on to the editor as usual.
    if (watched == editor_ && event->type() == QEvent::Close) editor_->_close_seen = true;
    return false;
  }

 private:
  AreaOverlayEditorQt* editor_;
};

const QString kDragLabel = QStringLiteral("⇔ Перетащить");

}  // namespace

// Runs the waiting events and tells whether the editor can still be used. The watch is installed
// on the first call, before any event runs. Callers must return without touching a member when
// this gives false, since the object may already be destroyed.
bool AreaOverlayEditorQt::_process_events_still_open() {
  if (!_close_watch) _close_watch = new CloseWatch(this);
  QPointer<AreaOverlayEditorQt> self(this);
  QApplication::processEvents();
  // The guarded pointer is tested first, because reading _close_seen from a destroyed editor would
  // be invalid.
  return self && !self->_close_seen;
}

// The panels are children of the editor, so their geometry() and pos share the same coordinates.
bool AreaOverlayEditorQt::_event_in_panel(const QPoint& pos) const {
  try {
    for (const QPointer<QWidget>& w : {tools_panel, save_panel, close_btn})
      if (w && w->geometry().contains(pos)) return true;
  } catch (...) {
  }
  return false;
}

// The area is measured from the label text in this font, so changing kDragLabel or the font
// changes where a press starts moving the image.
QRect AreaOverlayEditorQt::_drag_area_rect() const {
  QFont font(QStringLiteral("Arial"), 9);
  font.setBold(true);
  const QFontMetrics fm(font);
  return editor_interaction::drag_area_rect(offset_x, offset_y, fm.height(), fm.horizontalAdvance(kDragLabel));
}

bool AreaOverlayEditorQt::_is_in_drag_area(const QPoint& pos) const { return _drag_area_rect().contains(pos); }

void AreaOverlayEditorQt::_update_selection_rect() {
  selection_rect = editor_interaction::selection_rect(selection_start, selection_current);
}

QPoint AreaOverlayEditorQt::_clamp_global_point(const QPoint& point) const {
  // Without a limit of its own the selection stays on the window, whose far
  // edges count as reachable too.
  if (editor_geometry::rect_is_set(selection_allowed_rect))
    return editor_interaction::clamp_global_point(point, selection_allowed_rect);
  return editor_interaction::clamp_global_point(point, geometry());
}

// Works on the global points, not the window ones. An empty result makes the release handler close
// the editor instead of capturing.
std::optional<AreaOverlayEditorQt::Bbox> AreaOverlayEditorQt::_get_selection_bbox() const {
  return editor_interaction::selection_bbox(selection_start_global, selection_current_global);
}

void AreaOverlayEditorQt::mouseDoubleClickEvent(QMouseEvent* event) {
  // A double click is one more press.
  mousePressEvent(event);
}

// The first case that matches uses up the press, in this order: open text box, unfinished
// selection, drag label, panel, resize handle, then the current tool on the image. Reordering the
// cases changes which one wins where they overlap.
void AreaOverlayEditorQt::mousePressEvent(QMouseEvent* event) {
  try {
    const QPoint pos = event->position().toPoint();
    const QPoint gpos = event->globalPosition().toPoint();
    const Qt::MouseButton button = event->button();

    if (text_editing && text_input_widget) {
      // A press outside the box only ends the text input; it does not also start a new shape or
      // marker.
      if (!text_input_widget->geometry().contains(pos)) _finish_text_input();
      return;
    }

    if (selection_mode && !selection_finalized) {
      if (button == Qt::LeftButton) {
        if (_capturing) return;  // the finished area is being turned into the image
        selection_active = true;
        // The point is clamped in global coordinates and then mapped back, so the window point and
        // the global point describe the same place.
        const QPoint g = _clamp_global_point(gpos);
        selection_start = mapFromGlobal(g);
        selection_current = selection_start;
        selection_start_global = g;
        selection_current_global = g;
        selection_rect = QRect(*selection_start, *selection_start);
        if (!selection_only && (!tools_panel || !save_panel || !close_btn)) create_panels();
        update();
      } else if (button == Qt::RightButton) {
        close();
      }
      return;
    }

    if (button != Qt::LeftButton) return;

    if (_is_in_drag_area(pos)) {
      _dragging_window = true;
      _drag_start_pos = gpos;
      // The offset at the press is kept so that every move can work from it and the total
      // distance, instead of adding up small steps.
      _drag_start_offset = QPoint(offset_x, offset_y);
      setCursor(QCursor(Qt::ClosedHandCursor));
      return;
    }
    if (_event_in_panel(pos)) return;

    // The image may have moved or changed size since the handles were last placed, so they are
    // placed again before the hit test.
    resize_handles.update_positions(_get_image_rect());
    if (ResizeHandle* handle = resize_handles.get_handle_at(pos)) {
      resize_handles.start_resize(*handle, pos, _get_image_rect());
      is_resizing = true;
      hide_panels();
      setCursor(QCursor(handle->get_cursor()));
      return;
    }

    if (!_get_image_rect().contains(pos)) return;
    const QPoint p = _clamp_point_to_image(pos);
    if (current_tool == QLatin1String("text")) {
      _start_text_input(p);
      return;
    }
    if (current_tool == QLatin1String("numbers")) {
      // The marker takes the counter's value from before the increment, and the tool icon is
      // refreshed after it.
      AnnotationItem item = editor_interaction::number_item(p, current_color, line_width, number_counter);
      number_counter += 1;
      _update_numbers_tool_icon();
      drawn_items.append(std::move(item));
      save_state();
      update();
      return;
    }
    // Only marks the start. The item itself is made by the first move, so a click without movement
    // adds nothing.
    _begin_drawing_at(p);
  } catch (...) {
  }
}

void AreaOverlayEditorQt::mouseMoveEvent(QMouseEvent* event) {
  try {
    const QPoint pos = event->position().toPoint();
    const QPoint gpos = event->globalPosition().toPoint();

    if (selection_mode && !selection_finalized) {
      // A release clears selection_active, so moves that arrive while the area is being captured
      // leave the selection alone.
      if (selection_active && selection_start) {
        const QPoint g = _clamp_global_point(gpos);
        selection_current = mapFromGlobal(g);
        selection_current_global = g;
        // The old rectangle is kept because the repaint must cover what was drawn there as well as
        // the new position.
        const std::optional<QRect> before = selection_rect;
        _update_selection_rect();
        if (!selection_only) position_panels();
        // Only the frames, labels and the pixels between them change.
        update(selection_overlay_damage(before, selection_rect));
      }
      return;
    }

    if (_dragging_window) {
      const QPoint delta = gpos - _drag_start_pos.value_or(gpos);
      const QRect canvas = _get_canvas_geometry_for_bbox(bbox);
      // For example, with an offset of 100 at the press and the pointer 40 further right, the
      // wanted offset is 140. If the target comes back as 140 and the image already stands at 130,
      // the content is shifted by the remaining 10.
      const QPoint target = editor_interaction::image_move_target(
          _drag_start_offset.value_or(QPoint(offset_x, offset_y)), delta, canvas.size(),
          QSize(display_width, display_height));
      const QPoint shift = target - QPoint(offset_x, offset_y);
      if (!shift.isNull()) {
        offset_x = target.x();
        offset_y = target.y();
        // The drawn content gets the same shift as the image, so annotations stay on the spot they
        // mark.
        _shift_all_content(shift.x(), shift.y());
        update();
      }
      position_panels();
      return;
    }

    if (is_resizing && resize_handles.is_resizing()) {
      hide_panels();
      if (const std::optional<QRect> r = resize_handles.update_resize(pos)) {
        resize_preview_rect = r;
        // The editor may be gone or closing after the next call, so the guard is taken before it
        // and tested before any member is used.
        QPointer<AreaOverlayEditorQt> self(this);
        _ensure_window_contains_rect(*r);
        if (!self || _close_seen) return;
        update();
      }
      return;
    }

    const bool over_panel = _event_in_panel(pos);
    // Returning on a handle also keeps a held button from starting a stroke there.
    if (!over_panel && !drawing) {
      resize_handles.update_positions(_get_image_rect());
      if (const ResizeHandle* handle = resize_handles.get_handle_at(pos)) {
        setCursor(QCursor(handle->get_cursor()));
        return;
      }
    }
    if (!over_panel && _is_in_drag_area(pos))
      setCursor(QCursor(Qt::OpenHandCursor));
    else if (!drawing && !is_resizing)
      setCursor(QCursor(Qt::CrossCursor));

    // Lets a drag that began outside the image start drawing where it enters. It applies only to
    // tools drawn by dragging; text and numbers act on the press itself.
    if (!drawing && (event->buttons() & Qt::LeftButton) && _tool_supports_drag_entry() &&
        _get_image_rect().contains(pos) && !over_panel)
      _begin_drawing_at(_clamp_point_to_image(pos));
    if (!drawing) return;

    // When the pointer leaves the image during a stroke, the stroke continues along the image's
    // edge.
    const QPoint p = _clamp_point_to_image(pos);
    current_point = p;
    if (current_tool == QLatin1String("pen")) {
      // pen_points holds the start point from _begin_drawing_at(), so the item built on the first
      // move begins there. Later moves add each point to both lists.
      pen_points.append(p);
      if (temp_item && temp_item->type == QLatin1String("pen") && temp_item->points) {
        // The record owns its list: growing it in place keeps a long stroke cheap.
        temp_item->points->append(p);
      } else {
        AnnotationItem item;
        item.type = QStringLiteral("pen");
        item.points = pen_points;
        item.color = current_color;
        item.width = editor_interaction::stroke_width(line_width);
        temp_item = std::move(item);
      }
    } else if (auto item = editor_interaction::shape_item(current_tool, start_point.value_or(p), p, current_color,
                                                          line_width, arrow_style, blur_radius)) {
      // The clamped points stop at the last pixel, so a blur that touches the right or bottom edge
      // is widened by one to take that pixel in.
      if (item->type == QLatin1String("blur"))
        std::tie(item->start, item->end) = editor_surface::blur_corners(_get_image_rect(), *item->start, *item->end);
      temp_item = std::move(item);
    }
    update();
  } catch (...) {
  }
}

void AreaOverlayEditorQt::mouseReleaseEvent(QMouseEvent* event) {
  try {
    const QPoint gpos = event->globalPosition().toPoint();
    const Qt::MouseButton button = event->button();
    QPointer<AreaOverlayEditorQt> self(this);

    if (selection_mode && !selection_finalized) {
      if (button == Qt::RightButton) {
        close();
        return;
      }
      if (button != Qt::LeftButton || !selection_active) return;
      // Cleared first, so that neither a second release nor a move during the capture can act on
      // this selection again.
      selection_active = false;
      const QPoint g = _clamp_global_point(gpos);
      selection_current = mapFromGlobal(g);
      selection_current_global = g;
      _update_selection_rect();
      const std::optional<Bbox> area = _get_selection_bbox();
      if (!area) {
        close();
        return;
      }
      if (selection_only) {
        // An exception from the callback must not keep the window open, and the callback may
        // itself destroy the editor, hence the test of self before closing.
        try {
          if (on_area_selected) on_area_selected(*area);
        } catch (...) {
        }
        if (self) close();
        return;
      }
      const double opacity = windowOpacity();
      // A fully transparent window is remembered as 1.0, so the stored opacity never stands for an
      // invisible window.
      _transition_prev_opacity = opacity == 0.0 ? 1.0 : opacity;
      _transition_hide_requested = false;
      _transition_defer_hide = false;
      // With a frozen background the pixels are already stored, so the window may stay visible for
      // now. Otherwise it has to be made transparent, and the pending events run, before the area
      // is captured, or the editor could appear in the image.
      if (_can_capture_from_frozen_background()) {
        _transition_defer_hide = true;
      } else {
        _capturing = true;  // no second selection while pending events run
        try {
          hide_panels();
          setWindowOpacity(0.0);
          // The editor is closing or destroyed at this point, so not even _capturing is reset.
          if (!_process_events_still_open()) return;
          _transition_hide_requested = true;
        } catch (...) {
          // If hiding fails, the capture still goes ahead, with the flag saying that the window
          // was not hidden.
          _transition_hide_requested = false;
        }
        _capturing = false;
      }
      _capture_selected_area(*area);
      return;
    }

    if (button != Qt::LeftButton) return;

    if (_dragging_window) {
      _dragging_window = false;
      setCursor(QCursor(Qt::CrossCursor));
      return;
    }

    if (is_resizing) {
      // A handle that was pressed and released without a move has no preview, so the image keeps
      // its size.
      if (resize_preview_rect) {
        const QRect preview = *resize_preview_rect;
        _resize_image_area(preview);
        if (!self || _close_seen) return;
        resize_preview_rect.reset();
      }
      resize_handles.end_resize();
      is_resizing = false;
      show_panels();
      setCursor(QCursor(Qt::CrossCursor));
      return;
    }

    if (drawing) {
      drawing = false;
      if (temp_item) {
        temp_item->is_temp.reset();
        drawn_items.append(std::move(*temp_item));
        // Moving the item out leaves the optional still holding an emptied item; without the reset
        // the next check would take it for a shape in progress.
        temp_item.reset();
        save_state();
        update();
      }
    }
  } catch (...) {
  }
}
