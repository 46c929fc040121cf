// Runs a screen recording from the area choice to the saved video.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "app/core/settings.h"

class ScreenCaptureMainWindow;

class RecordingManager {
 public:
  explicit RecordingManager(ScreenCaptureMainWindow* parent = nullptr, SettingsManager* settings = nullptr);
  ~RecordingManager();
  RecordingManager(const RecordingManager&) = delete;
  RecordingManager& operator=(const RecordingManager&) = delete;

  void start_area_recording(bool show_window_after = true);
  void stop_recording();
  void cleanup();

  ScreenCaptureMainWindow* parent = nullptr;
  SettingsManager* settings = nullptr;
  bool is_recording = false;
  QPointer<QTimer> record_timer;

 private:
  void _choose_record_area(bool show_window_after);
  QObject guard_;
};
