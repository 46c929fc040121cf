#include "app/core/area_overlay_editor/area_overlay_editor.h"

namespace {
constexpr qsizetype kMaxHistory = 20;
}

void AreaOverlayEditorQt::save_state() {
  history.append(HistoryEntry{drawn_items, number_counter});
  while (history.size() > kMaxHistory) history.removeFirst();
  update_action_buttons_visibility();
}

void AreaOverlayEditorQt::update_action_buttons_visibility() {
  const bool has_items = !drawn_items.isEmpty();
  if (undo_clear_container) undo_clear_container->setVisible(has_items);
  if (undo_btn) undo_btn->setEnabled(has_items && history.size() > 1);
  if (clear_btn) clear_btn->setEnabled(has_items);
}
