#include "app/core/area_overlay_editor/area_overlay_editor.h"

namespace {
constexpr qsizetype kMaxHistory = 20;
}

void AreaOverlayEditorQt::save_state() {
  history.append(HistoryEntry{drawn_items, number_counter});
  while (history.size() > kMaxHistory) history.removeFirst();
  update_action_buttons_visibility();
}
