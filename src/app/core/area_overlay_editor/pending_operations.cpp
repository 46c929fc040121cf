// Placeholders for document operations that are not written yet.
#include <QPainter>

#include "app/core/area_overlay_editor/area_overlay_editor.h"

void AreaOverlayEditorQt::undo() {}
void AreaOverlayEditorQt::clear_all() {}
void AreaOverlayEditorQt::draw_item(QPainter&, const AnnotationItem&) {}
