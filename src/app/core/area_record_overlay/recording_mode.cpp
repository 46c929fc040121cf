// Recording mode, the start request, the ring pointer, closing, the
// countdown and hiding the frame for a capture.
#include <QCloseEvent>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>

#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/cursor_drawing.h"

void AreaRecordOverlayQt::_on_start_clicked() {
  try {
    // The button is disabled before the signal goes out, so a second click cannot send another
    // request meanwhile. It is not enabled again here.
    if (start_btn) start_btn->setEnabled(false);
  } catch (...) {
    return;
  }
  try {
    emit start_requested();
  } catch (...) {
  }
}

void AreaRecordOverlayQt::set_recording_mode(bool enabled) {
  is_recording_mode = enabled;
  if (start_btn && stop_btn) {
    try {
      if (enabled) {
        start_btn->hide();
        stop_btn->show();
        if (close_btn) {
          close_btn->show();
          close_btn->raise();
        }
        recording_start_time = _now();
        recording_duration = 0.0;
        // Starting from the current size keeps the maximum out of the info label until the area
        // grows and shrinks again.
        _max_width = capture_area.width();
        _max_height = capture_area.height();
        // Starting an active timer would restart its interval, hence the check.
        if (!duration_timer->isActive()) duration_timer->start(100);
        _create_custom_cursor();
      } else {
        stop_btn->hide();
        start_btn->show();
        if (close_btn) {
          close_btn->show();
          close_btn->raise();
        }
        if (duration_timer->isActive()) duration_timer->stop();
        recording_start_time.reset();
        recording_duration = 0.0;
        _max_width = 0;
        _max_height = 0;
        _restore_cursor();
      }
    } catch (...) {
    }
  }
  // The panel is fitted after the buttons have been swapped, and this also runs if either button
  // is absent.
  _resize_for_panel();
  // The repaint tick runs in both modes: it also follows the compositing manager.
  if (!animation_timer->isActive()) animation_timer->start(200);
  _update_click_button_visibility();
  update();
}

void AreaRecordOverlayQt::_create_custom_cursor() {
  try {
    QPixmap pixmap(44, 44);
    pixmap.fill(Qt::transparent);
    {
      // The inner scope ends the painter before the cursor takes the pixmap. The ring's centre
      // (22, 22) is also the hot spot, the middle of the 44 pixel square.
      QPainter painter(&pixmap);
      painter.setRenderHint(QPainter::Antialiasing);
      draw_cursor_circle(painter, 22, 22);
    }
    _custom_cursor = QCursor(pixmap, 22, 22);
  } catch (...) {
    _custom_cursor.reset();
  }
}

void AreaRecordOverlayQt::_set_pointer(const QCursor& cursor) { setCursor(cursor); }

void AreaRecordOverlayQt::_restore_cursor() {
  try {
    _set_pointer(Qt::ArrowCursor);
    _custom_cursor.reset();
    _cursor_in_capture_area = false;
  } catch (...) {
  }
}

// Each timer is stopped in its own try block, so an exception from one does not leave the next
// running.
void AreaRecordOverlayQt::closeEvent(QCloseEvent* event) {
  try {
    if (animation_timer->isActive()) animation_timer->stop();
  } catch (...) {
  }
  try {
    if (countdown_timer && countdown_timer->isActive()) countdown_timer->stop();
  } catch (...) {
  }
  try {
    if (duration_timer && duration_timer->isActive()) duration_timer->stop();
  } catch (...) {
  }
  event->accept();
}

void AreaRecordOverlayQt::start_countdown(double seconds) {
  // NaN or infinity counts as a countdown that is already over.
  if (!std::isfinite(seconds)) {
    emit countdown_finished();
    return;
  }
  // Clamping comes before the cast, which would be undefined for huge values. The fraction is
  // dropped and at least one tick remains: 3.9 gives 3, and 0.4 or -5 gives 1.
  countdown_value = std::max(1, static_cast<int>(std::clamp(seconds, -1e6, 1e6)));
  countdown_timer->start(1000);
  update();
}

void AreaRecordOverlayQt::_on_countdown_tick() {
  try {
    countdown_value -= 1;
    if (countdown_value <= 0) {
      // The timer is stopped and the value cleared before the signal, so a handler can start a new
      // countdown without this tick undoing it.
      countdown_timer->stop();
      countdown_value = 0;
      update();
      emit countdown_finished();
    } else {
      update();
    }
  } catch (...) {
  }
}

void AreaRecordOverlayQt::set_hidden_for_capture(bool hidden) {
  // The flag is set before hiding, so a paint that still arrives draws nothing.
  _hidden_for_capture = hidden;
  if (hidden) {
    hide();
  } else {
    show();
    raise();
    _apply_exclude_from_capture();
  }
  update();
}
