// Hiding and showing the panels as a group, the undo/clear state, the fade-in.
#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QTimer>
#include <algorithm>

#include "app/core/area_overlay_editor/area_overlay_editor.h"

void AreaOverlayEditorQt::hide_panels() {
  for (QWidget* w : {tools_panel.data(), save_panel.data(), close_btn.data()})
    if (w) w->hide();
  std::optional<QRect> old;
  if (undo_clear_container) {
    old = undo_clear_container->geometry();
    undo_clear_container->hide();
    undo_clear_container->move(-99999, -99999);
    undo_clear_container->update();
  }
  if (old && old->width() > 0 && old->height() > 0) update(old->adjusted(-8, -8, 8, 8));
  // Nothing of a hidden control may stay on the translucent window.
  update();
  repaint();
}

void AreaOverlayEditorQt::show_panels() {
  for (QWidget* w : {tools_panel.data(), save_panel.data(), close_btn.data(), undo_clear_container.data()})
    if (w) w->show();
  update();
  update_action_buttons_visibility();
}

void AreaOverlayEditorQt::update_action_buttons_visibility() {
  const bool has_items = !drawn_items.isEmpty();
  const bool can_undo = history.size() > 1;
  // Undo stays within reach while there is a step to go back to, also after
  // everything was cleared.
  if (undo_clear_container) undo_clear_container->setVisible(has_items || can_undo);
  if (undo_btn) undo_btn->setEnabled(can_undo);
  if (clear_btn) clear_btn->setEnabled(has_items);
}

void AreaOverlayEditorQt::_fade_in_to(double target_opacity) {
  try {
    if (_fade_in_anim) _fade_in_anim->stop();
    setWindowOpacity(0.0);
    auto anim = std::make_shared<QPropertyAnimation>(this, QByteArrayLiteral("windowOpacity"));
    anim->setDuration(180);
    anim->setStartValue(0.0);
    anim->setEndValue(target_opacity);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->start();
    _fade_in_anim = std::move(anim);
  } catch (...) {
    try {
      setWindowOpacity(target_opacity);
    } catch (...) {
    }
  }
}

void AreaOverlayEditorQt::_show_panels_deferred(int delay_ms) {
  // Tied to the window: a window destroyed first runs nothing.
  QTimer::singleShot(std::max(0, delay_ms), this, [this] { show_panels(); });
}
