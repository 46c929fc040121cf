#include "app/core/screenshot/screenshot_manager.h"

#include <QTimer>

#include "app/ui/main_window.h"

ScreenshotManager::ScreenshotManager(ScreenCaptureMainWindow* parent_, SettingsManager* settings_)
    : parent(parent_), settings(settings_) {}

void ScreenshotManager::capture_area_screenshot(std::optional<bool> show_window_after) {
  if (!show_window_after.has_value() && parent) show_window_after = parent->isVisible();
  if (parent) {
    parent->update_status(QStringLiteral("Выделите область для скриншота..."));
    parent->hide();
  }
  const bool show_after = show_window_after.value_or(false);
  QTimer::singleShot(120, &guard_, [this, show_after] { _start_inline_editor(show_after); });
}

void ScreenshotManager::_start_inline_editor(bool show_window_after) {
  // The frozen-screen editor is not available yet: take the fallback road.
  _select_area_for_screenshot(show_window_after);
}

void ScreenshotManager::_select_area_for_screenshot(bool show_window_after) {
  // Without an area selector no area can be chosen: the request counts as cancelled.
  update_status(QStringLiteral("Скриншот отменён"));
  if (show_window_after && parent) parent->show();
}

void ScreenshotManager::update_status(const QString& message) {
  if (parent) parent->update_status(message);
}

void ScreenshotManager::update_editor_settings(const Json& tool, const Json& line_width, const Json& color) {
  if (!settings) return;
  settings->set("last_tool", tool);
  settings->set("line_width", line_width);
  settings->set("color", color);
}

void ScreenshotManager::show() {
  if (parent) parent->show();
}

void ScreenshotManager::raise_() {
  if (parent) parent->raise();
}

void ScreenshotManager::activateWindow() {
  if (parent) parent->activateWindow();
}

bool ScreenshotManager::isVisible() const { return parent ? parent->isVisible() : false; }

void ScreenshotManager::cleanup() {
  if (editor_window) {
    try {
      editor_window->close();
    } catch (...) {
    }
  }
  editor_window = nullptr;
}
