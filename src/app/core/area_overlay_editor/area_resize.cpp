// A finished handle drag: the new area is grabbed afresh with the window out
// of the way, and the annotations keep their place over the screen.
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <thread>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/interaction_rules.h"
#include "app/core/capture/region_grab.h"

void AreaOverlayEditorQt::_convert_item_to_global(AnnotationItem& item, const QPoint& window_pos) {
  // Annotation points are relative to the window's corner, so adding the window's position gives
  // screen coordinates; _convert_item_to_local subtracts it again.
  editor_interaction::shift_item(item, window_pos);
}

void AreaOverlayEditorQt::_convert_item_to_local(AnnotationItem& item, const QPoint& window_pos) {
  editor_interaction::shift_item(item, -window_pos);
}

void AreaOverlayEditorQt::_resize_image_area(const QRect& new_rect) {
  // The grab below lets events run, and the window may be closed and deleted meanwhile; the
  // guarded pointer is checked before the editor is touched again.
  QPointer<AreaOverlayEditorQt> self(this);
  try {
    const std::optional<Bbox> area = editor_interaction::resized_area(new_rect, geometry().topLeft());
    if (!area) return;
    // From here the panels are gone, and create_panels() rebuilds them even when the grab failed
    // and the old picture was kept.
    _release_panels();
    undo_btn = nullptr;
    clear_btn = nullptr;
    _capture_resized_area(area->x1, area->y1, area->width(), area->height());
    if (!self || _close_seen) return;
    create_panels();
    QTimer::singleShot(0, this, [this] { position_panels(); });
  } catch (...) {
    if (self) show();
  }
}

void AreaOverlayEditorQt::_capture_resized_area(int global_x, int global_y, int global_width, int global_height) {
  const double opacity = windowOpacity();
  // An opacity of 0 is taken as 1, so that restoring it cannot leave the window invisible.
  const double prev_opacity = opacity == 0.0 ? 1.0 : opacity;
  try {
    setWindowOpacity(0.0);
    if (!_process_events_still_open()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    hide();
    if (!_process_events_still_open()) return;

    const Bbox new_bbox{global_x, global_y, global_x + global_width, global_y + global_height};
    const QImage new_image = _grab_area ? _grab_area(new_bbox) : grab_region(GrabArea(new_bbox)).image;
    if (new_image.isNull() || new_image.width() == 0 || new_image.height() == 0) {
      // Nothing changes: the old picture, area, place and annotations stay.
      setWindowOpacity(prev_opacity);
      show();
      return;
    }

    // Read before setGeometry() moves the window, since the annotations are still relative to this
    // corner.
    const QPoint old_window_pos = geometry().topLeft();
    const QRect canvas = _get_canvas_geometry_for_bbox(new_bbox);
    // Everything that may fail comes before the annotations are touched.
    QImage first = new_image.copy();
    QImage second = new_image.copy();
    original_image = std::move(first);
    image = std::move(second);
    bbox = new_bbox;
    _refresh_background_pixmap(global_width, global_height);
    // Where the picture starts inside the window, whose canvas may begin at another point than the
    // area.
    offset_x = global_x - canvas.left();
    offset_y = global_y - canvas.top();
    blur_cache.clear();
    setGeometry(canvas);
    setWindowOpacity(prev_opacity);
    show();

    const QPoint new_window_pos = canvas.topLeft();
    // With the window going from (100, 50) to (80, 50), an item at (10, 10) is at (110, 60) on
    // screen and becomes (30, 10).
    for (AnnotationItem& item : drawn_items) {
      _convert_item_to_global(item, old_window_pos);
      _convert_item_to_local(item, new_window_pos);
    }
    // Moves by the same amount as the items, (20, 0) in that example, so that an undo can place
    // older history entries correctly.
    _content_shift += old_window_pos - new_window_pos;
    update();
  } catch (...) {
    try {
      setWindowOpacity(prev_opacity);
    } catch (...) {
    }
    show();
  }
}
