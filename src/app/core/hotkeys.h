// The global keyboard combination trigger; also the application's native event filter.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QString>
#include <functional>

#include "app/core/settings.h"

// A keyboard combination as the trigger reads it: every space removed, lower
// case, tokens split at "+" (empty ones dropped); "ctrl", "alt" and "shift"
// are modifiers wherever they occur; the last other token is the main key.
struct ParsedHotkeyCombo {
  QString cleaned;  // the text without spaces, in lower case
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  QString main_key;  // the main key's token; empty when there is none
  int vk_code = 0;   // 0x2C for PrintScreen, the upper-case code of a letter; 0 on failure
  // Empty when the combination is usable, else "Empty combo",
  // "No main key in combo" or "Unsupported key '<token>'".
  QString error;

  bool ok() const { return error.isEmpty(); }
  // Same keys: same modifiers and the same main key code.
  bool same_keys(const ParsedHotkeyCombo& other) const {
    return ok() && other.ok() && ctrl == other.ctrl && alt == other.alt && shift == other.shift &&
           vk_code == other.vk_code;
  }
};

ParsedHotkeyCombo parse_hotkey_combo(const QString& combo);

class HotkeyManager : public QAbstractNativeEventFilter {
 public:
  using Callback = std::function<void()>;

  HotkeyManager();
  ~HotkeyManager() override;
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // Registers `combo` (text as stored). False with the reason as error text
  // when it cannot be registered; throws std::invalid_argument when `combo`
  // is not a text.
  bool register_combo(const Json& combo, Callback callback);
  void unregister_print_screen();
  QString get_last_info() const;
  void cleanup();

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  bool is_filter_installed() const { return filter_installed_; }

 private:
  Callback callback_;
  bool filter_installed_ = false;
  bool registered_ = false;
  QString last_error_;
  QString last_info_;
};
