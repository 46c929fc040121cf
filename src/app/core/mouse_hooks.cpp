#include "app/core/mouse_hooks.h"

#include <exception>

#include "app/platform/platform.h"

MouseHookManager::MouseHookManager(Callback callback) : callback_(std::move(callback)) {
  poll_timer_.setInterval(10);
  QObject::connect(&poll_timer_, &QTimer::timeout, &emitter_, [this] { _poll_buttons(); });
  QObject::connect(&emitter_, &MouseChordEmitter::triggered, &emitter_, [this] { _on_triggered(); });
}

MouseHookManager::~MouseHookManager() { poll_timer_.stop(); }

void MouseHookManager::set_callback(Callback callback) { callback_ = std::move(callback); }

bool MouseHookManager::setup_hooks(bool two_buttons_mode) {
  if (!platform::is_windows()) {
    last_error_ = QStringLiteral("Mouse hooks work only on Windows");
    return false;
  }
  if (enabled_) {
    last_info_ = QStringLiteral("hook already enabled");
    return true;
  }
  two_buttons_mode_ = two_buttons_mode;
  enabled_ = true;
  poll_timer_.start();
  return true;
}

void MouseHookManager::remove_hooks() {
  if (!enabled_) return;
  poll_timer_.stop();
  enabled_ = false;
  if (last_error_.isEmpty()) last_info_ = QStringLiteral("mouse hook removed");
}

void MouseHookManager::_poll_buttons() {
  // The button state is read here once the chord detection is in place.
}

void MouseHookManager::_on_triggered() {
  if (!callback_) return;
  try {
    callback_();
  } catch (const std::exception& e) {
    last_error_ = QString::fromUtf8(e.what());
  } catch (...) {
    last_error_ = QStringLiteral("callback failed");
  }
}
