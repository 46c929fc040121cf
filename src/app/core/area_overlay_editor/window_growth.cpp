// Room for a handle drag: the window grows towards the preview, and when its
// origin moves, everything kept in window coordinates moves the other way.
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/interaction_rules.h"

void AreaOverlayEditorQt::_ensure_window_contains_rect(const QRect& rect) {
  // A move delivered while a step lets events run must not start a step of
  // its own inside it; the next move after it catches up.
  if (_growing) return;
  std::optional<QRect> desktop;
  if (QScreen* primary = QGuiApplication::primaryScreen()) desktop = primary->virtualGeometry();
  const editor_interaction::GrowthStep step = editor_interaction::growth_step(geometry(), rect, desktop);
  if (!step.changed) return;

  setGeometry(step.geometry);
  const QPoint shift = step.shift;
  if (!shift.isNull()) {
    offset_x += shift.x();
    offset_y += shift.y();
    if (resize_preview_rect) resize_preview_rect->translate(shift);
    resize_handles.shift_start_pos(shift);
    if (resize_handles.resize_start_rect) resize_handles.resize_start_rect->translate(shift);
    _shift_all_content(shift.x(), shift.y());
  }
  _growing = true;
  QPointer<AreaOverlayEditorQt> self(this);
  const bool open = _process_events_still_open();
  if (!self) return;
  _growing = false;
  if (!open) return;
  position_panels();
}

void AreaOverlayEditorQt::_shift_all_content(int dx, int dy) {
  const QPoint d(dx, dy);
  if (d.isNull()) return;
  editor_interaction::shift_items(drawn_items, d);
  if (temp_item) editor_interaction::shift_item(*temp_item, d);
  if (start_point) *start_point += d;
  if (current_point) *current_point += d;
  for (QPoint& p : pen_points) p += d;
  _content_shift += d;
}
