#include "app/core/recording.h"

#include "app/ui/main_window.h"

RecordingManager::RecordingManager(ScreenCaptureMainWindow* parent_, SettingsManager* settings_)
    : parent(parent_), settings(settings_) {}

RecordingManager::~RecordingManager() {
  if (record_timer) record_timer->stop();
}

void RecordingManager::start_area_recording(bool show_window_after) {
  if (parent) {
    parent->update_status(QStringLiteral("Выделите область для записи..."));
    parent->hide();
    parent->hide_to_tray();
  }
  QTimer::singleShot(300, &guard_, [this, show_window_after] { _choose_record_area(show_window_after); });
}

void RecordingManager::_choose_record_area(bool) {
  // The area choice and the recording frame are added with the recording itself.
}

void RecordingManager::stop_recording() {
  if (!is_recording) return;
  is_recording = false;
  if (record_timer) record_timer->stop();
}

void RecordingManager::cleanup() {
  stop_recording();
  if (record_timer) {
    record_timer->stop();
    record_timer->deleteLater();
  }
  record_timer = nullptr;
}
