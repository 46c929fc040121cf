// Runs a screenshot from the request to the editor; stands in for the main
// window towards the editor (`main_app`).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/core/settings.h"

class ScreenCaptureMainWindow;

class ScreenshotManager {
 public:
  explicit ScreenshotManager(ScreenCaptureMainWindow* parent = nullptr, SettingsManager* settings = nullptr);
  ScreenshotManager(const ScreenshotManager&) = delete;
  ScreenshotManager& operator=(const ScreenshotManager&) = delete;

  // Entry of every screenshot request; nullopt: decided by the main window's visibility.
  void capture_area_screenshot(std::optional<bool> show_window_after = std::nullopt);
  void _start_inline_editor(bool show_window_after = true);
  void _select_area_for_screenshot(bool show_window_after = true);

  // Forwarders for the editor.
  void update_status(const QString& message);
  void update_editor_settings(const Json& tool, const Json& line_width, const Json& color);
  void show();
  void raise_();
  void activateWindow();
  bool isVisible() const;

  void cleanup();

  ScreenCaptureMainWindow* parent = nullptr;
  SettingsManager* settings = nullptr;
  QPointer<QWidget> editor_window;

 private:
  QObject guard_;  // context of the deferred steps: they die with the manager
};
