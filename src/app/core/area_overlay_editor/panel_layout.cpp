// Placing and sizing the controls around the edited area.
#include <QBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/panel_placement.h"
#include "app/core/area_overlay_editor/width_chooser.h"

std::optional<QRect> AreaOverlayEditorQt::_panel_anchor() const {
  // While selecting, the controls follow the selection, and without a valid one there is nothing
  // to place them against. Otherwise they follow the edited picture.
  if (selection_mode) {
    if (!selection_rect || !selection_rect->isValid()) return std::nullopt;
    return *selection_rect;
  }
  return QRect(offset_x, offset_y, display_width, display_height);
}

// Collects sizes and screen data into a panel_placement::Input, lets place() decide and moves the
// widgets. Does nothing until the three required controls exist.
void AreaOverlayEditorQt::position_panels() {
  if (!tools_panel || !save_panel || !close_btn) return;
  const std::optional<QRect> anchor = _panel_anchor();
  if (!anchor) return;

  panel_placement::Input in;
  in.anchor = *anchor;
  in.sizes.tools_h = tools_panel->sizeHint().height();
  tools_panel->resize(panel_placement::kToolsPanelWidth, in.sizes.tools_h);
  try {
    // The handles' outer band widens the gap to the controls; if it cannot be obtained, placement
    // goes on without it.
    in.handles_clearance = resize_handles.outer_clearance();
  } catch (...) {
    in.handles_clearance = 0;
  }
  in.window = size();
  in.window_top = geometry().y();
  // With no screen known, available stays unset and the whole window height counts as usable.
  if (QScreen* s = screen()) in.available = s->availableGeometry();

  // Has to come before the size hints are read, because a change of mode refits the panels.
  _set_right_controls_compact(false);
  in.sizes.save = save_panel->sizeHint();
  if (undo_clear_container) in.sizes.undo_clear = undo_clear_container->sizeHint();
  in.sizes.close = close_btn->size();

  const panel_placement::Placement p = panel_placement::place(in);
  tools_panel->move(p.tools);
  save_panel->move(p.save);
  close_btn->move(p.close);
  // Moved controls repaint what they uncover; the window's own picture is unchanged.
  if (undo_clear_container && p.undo_clear) undo_clear_container->move(*p.undo_clear);
}

void AreaOverlayEditorQt::_set_right_controls_compact(bool compact) {
  // Does work just when the mode changes, so repeated calls from position_panels are cheap.
  if (_right_controls_compact == compact) return;
  if (save_panel_layout) save_panel_layout->setDirection(QBoxLayout::TopToBottom);
  if (undo_clear_layout) undo_clear_layout->setDirection(QBoxLayout::TopToBottom);
  for (QWidget* w : {save_panel.data(), undo_clear_container.data()}) {
    if (!w) continue;
    w->adjustSize();
    w->setFixedSize(w->sizeHint());
  }
  _right_controls_compact = compact;
}

void AreaOverlayEditorQt::sync_tools_heights() {
  if (!close_btn || !tools_panel) return;
  int h = close_btn->height();
  // The close button sets the height for the tool row; 50 stands in while it has no height.
  if (h <= 0) h = 50;
  // A combo box without entries keeps its own height.
  if (width_combo && width_combo->count() > 0) {
    width_combo->setMinimumHeight(h);
    width_combo->setMaximumHeight(h);
  }
  for (QWidget* w : {static_cast<QWidget*>(color_btn.data()), undo_btn.data(), clear_btn.data()})
    if (w) w->setFixedSize(h, h);
  for (const auto& [id, btn] : tool_buttons)
    if (btn) btn->setFixedSize(h, h);
}

void AreaOverlayEditorQt::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  try {
    // If positioning throws, the height sync is skipped too, and the window keeps its new size.
    position_panels();
    sync_tools_heights();
  } catch (...) {
  }
}
