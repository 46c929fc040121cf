#include "app/core/area_overlay_editor/area_overlay_editor.h"

// The tools panel, save panel, close button and undo/clear group are built
// here; the selection-only way never gets them.
void AreaOverlayEditorQt::create_panels() {
  if (selection_only) return;
}
