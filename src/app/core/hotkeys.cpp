#include "app/core/hotkeys.h"

#include <QCoreApplication>
#include <QStringList>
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

ParsedHotkeyCombo parse_hotkey_combo(const QString& combo) {
  ParsedHotkeyCombo out;
  out.cleaned = QString(combo).remove(QLatin1Char(' ')).toLower();
  const QStringList tokens = out.cleaned.split(QLatin1Char('+'), Qt::SkipEmptyParts);
  if (tokens.isEmpty()) {
    out.error = QStringLiteral("Empty combo");
    return out;
  }
  for (const QString& token : tokens) {
    if (token == QLatin1String("ctrl"))
      out.ctrl = true;
    else if (token == QLatin1String("alt"))
      out.alt = true;
    else if (token == QLatin1String("shift"))
      out.shift = true;
    else
      out.main_key = token;
  }
  if (out.main_key.isEmpty()) {
    out.error = QStringLiteral("No main key in combo");
    return out;
  }
  if (out.main_key == QLatin1String("printscreen") || out.main_key == QLatin1String("prtsc")) {
    out.vk_code = 0x2C;
  } else if (out.main_key.size() == 1 && out.main_key.at(0).isLetter()) {
    out.vk_code = out.main_key.at(0).toUpper().unicode();
  } else {
    out.error = QStringLiteral("Unsupported key '") + out.main_key + QLatin1Char('\'');
  }
  return out;
}
