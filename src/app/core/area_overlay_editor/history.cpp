// The annotation document's undo history and the two whole-document operations.
#include <QPointer>

#include "app/core/area_overlay_editor/area_overlay_editor.h"
#include "app/core/area_overlay_editor/interaction_rules.h"

namespace {
constexpr qsizetype kMaxHistory = 20;
}

void AreaOverlayEditorQt::save_state() {
  // The lists are shared copy-on-write: saving copies no points, and a later
  // change to drawn_items detaches it from the entry.
  history.append(HistoryEntry{drawn_items, number_counter, _content_shift});
  while (history.size() > kMaxHistory) history.removeFirst();
  update_action_buttons_visibility();
}

void AreaOverlayEditorQt::undo() {
  if (history.size() < 2) return;
  history.removeLast();
  const HistoryEntry& entry = history.last();
  drawn_items = entry.items;
  // The content may have moved since the save (image move, growth, re-grab).
  editor_interaction::shift_items(drawn_items, _content_shift - entry.origin);
  number_counter = entry.number_counter;
  _update_numbers_tool_icon();
  blur_cache.clear();
  update();
  update_action_buttons_visibility();
}

void AreaOverlayEditorQt::clear_all() {
  drawn_items.clear();
  number_counter = 1;
  _update_numbers_tool_icon();
  save_state();
  update();
  update_action_buttons_visibility();
}
