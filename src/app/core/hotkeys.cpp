#include "app/core/hotkeys.h"

#include <QCoreApplication>
#include <stdexcept>

#include "app/platform/platform.h"

HotkeyManager::HotkeyManager() {
  if (auto* app = QCoreApplication::instance()) {
    app->installNativeEventFilter(this);
    filter_installed_ = true;
  }
}

HotkeyManager::~HotkeyManager() { cleanup(); }

bool HotkeyManager::register_combo(const Json& combo, Callback callback) {
  if (!combo.is_string()) throw std::invalid_argument("hotkey combination must be a text");
  if (!platform::is_windows()) {
    last_error_ = QStringLiteral("Hotkeys work only on Windows");
    return false;
  }
  // The registration roads (system hot key, low-level hook, listener) come
  // with the trigger itself; until then none is available.
  unregister_print_screen();
  callback_ = std::move(callback);
  last_error_ = QStringLiteral("no hotkey road available");
  return false;
}

void HotkeyManager::unregister_print_screen() {
  registered_ = false;
  callback_ = nullptr;
}

QString HotkeyManager::get_last_info() const {
  if (!last_error_.isEmpty()) return last_error_;
  if (!last_info_.isEmpty()) return last_info_;
  return QStringLiteral("нет деталей (hook/hotkey не установлены)");
}

void HotkeyManager::cleanup() {
  unregister_print_screen();
  last_error_.clear();
  last_info_.clear();
  if (filter_installed_) {
    filter_installed_ = false;
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }
}

bool HotkeyManager::nativeEventFilter(const QByteArray&, void*, qintptr*) { return false; }
