// Placeholders for document operations that are not written yet.
#include <QTimer>
#include <algorithm>

#include "app/core/area_overlay_editor/area_overlay_editor.h"

void AreaOverlayEditorQt::save_image() {}
void AreaOverlayEditorQt::copy_to_clipboard() {}
void AreaOverlayEditorQt::hide_panels() {}
void AreaOverlayEditorQt::show_panels() { update_action_buttons_visibility(); }
void AreaOverlayEditorQt::position_panels() {}
void AreaOverlayEditorQt::sync_tools_heights() {}
void AreaOverlayEditorQt::_update_numbers_tool_icon() {}
void AreaOverlayEditorQt::_fade_in_to(double target_opacity) { setWindowOpacity(target_opacity); }
void AreaOverlayEditorQt::_show_panels_deferred(int delay_ms) { QTimer::singleShot(std::max(0, delay_ms), this, [this] { show_panels(); }); }

// Editor state helpers the pointer input needs.
QRect AreaOverlayEditorQt::_get_image_rect() const { return QRect(offset_x, offset_y, std::max(1, display_width), std::max(1, display_height)); }
QPoint AreaOverlayEditorQt::_clamp_point_to_image(const QPoint& p) const { const QRect r = _get_image_rect(); return QPoint(std::clamp(p.x(), r.left(), r.right()), std::clamp(p.y(), r.top(), r.bottom())); }
bool AreaOverlayEditorQt::_tool_supports_drag_entry() const { return QStringList{"pen", "line", "rectangle", "circle", "arrow", "blur"}.contains(current_tool); }
void AreaOverlayEditorQt::_begin_drawing_at(const QPoint& p) { drawing = true; start_point = p; current_point = p; temp_item.reset(); if (current_tool == QLatin1String("pen")) pen_points = {p}; }
bool AreaOverlayEditorQt::_can_capture_from_frozen_background() const { return !selection_screen_tiles.isEmpty() || selection_background_pixmap.has_value() || selection_background_image.has_value(); }
