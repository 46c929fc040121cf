// The global keyboard combination trigger (system hot key, low-level hook,
// keyboard listener); also the application's native event filter.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/core/settings.h"

namespace platform {
class KeyboardListener;
}

// A keyboard combination as the trigger reads it: every space removed, lower
// case, tokens split at "+" (empty ones dropped); "ctrl", "alt" and "shift"
// are modifiers wherever they occur; the last other token is the main key.
struct ParsedHotkeyCombo {
  QString cleaned;  // the text without spaces, in lower case
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  QString main_key;  // the main key's token; empty when there is none
  int vk_code = 0;   // 0x2C for PrintScreen, 0x41 to 0x5A for a Latin letter; 0 on failure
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

class HotkeyManager : public QObject, public QAbstractNativeEventFilter {
 public:
  using Callback = std::function<void()>;

  // One system hot key in force.
  struct HotkeyRegistration {
    int id = 0;
    Callback callback;
  };
  // What the keyboard hook's procedure works with, fixed at installation.
  struct KeyboardHookProc {
    HotkeyManager* manager = nullptr;
    uint32_t vk_code = 0;
    bool require_ctrl = false;
    bool require_alt = false;
    bool require_shift = false;
    bool consume = false;
  };
  // One installed keyboard hook; the procedure's state lives until unhooked.
  struct KeyboardHookRegistration {
    uintptr_t hook = 0;
    Callback callback;
    std::unique_ptr<KeyboardHookProc> proc;
  };

  // Installs the native event filter when the application object exists.
  explicit HotkeyManager(QObject* parent = nullptr);
  ~HotkeyManager() override;
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // Puts `combo` (the text as stored) in force in place of every earlier
  // registration. False with the reason in last_error when it is not in
  // force; a combination that does not parse leaves the earlier one in force.
  // Throws std::invalid_argument when `combo` is not a text.
  bool register_combo(const Json& combo, Callback callback);
  bool register_print_screen(Callback callback);
  // Drops every hot key, hook and listener; a trigger already queued is dropped too.
  void unregister_print_screen();
  QString get_last_info() const;
  // Drops everything, empties both texts and takes the filter off the application.
  void cleanup();

  // Picks up WM_HOTKEY of a registered id; declines every other event.
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  bool is_filter_installed() const { return _filter_installed; }
  const std::map<QString, HotkeyRegistration>& hotkeys() const { return _hotkeys; }
  const std::map<QString, KeyboardHookRegistration>& keyboard_hooks() const { return _keyboard_hooks; }
  bool keyboard_listener_running() const { return _keyboard_listener != nullptr; }

  // The hook procedure: no allocation, no waiting, never throws; the trigger
  // is queued, never run here.
  static intptr_t low_level_keyboard_proc(void* context, int nCode, uintptr_t wParam, intptr_t lParam) noexcept;

  QString last_info;
  QString last_error;

 private:
  void _install_filter();
  bool _ensure_user32();
  bool _ensure_kernel32();
  bool _register_hotkey(const QString& name, uint32_t vk_code, uint32_t modifiers, const Callback& callback);
  void _unregister_hotkey(const QString& name);
  bool _register_keyboard_hook(const QString& name, uint32_t vk_code, const Callback& callback, bool require_ctrl,
                               bool require_alt, bool require_shift, bool consume);
  void _unregister_keyboard_hook(const QString& name);
  bool _start_keyboard_listener(bool need_ctrl, bool need_alt, bool need_shift, uint32_t vk_code,
                                const Callback& callback);
  void _stop_keyboard_listener();
  void _drop_all();
  // Queues one run of the trigger callback for a later turn of the UI
  // thread's loop. UI thread only; allocation-free.
  void _fire_callback();
  void _run_queued_trigger();
  // A required modifier is held when the system reports it down now; a flag
  // left on by a missed key-up is cleared.
  static bool _modifier_held(bool& flag, int generic_vk);

  bool _user32 = false;
  bool _kernel32 = false;
  std::map<QString, HotkeyRegistration> _hotkeys;
  std::map<QString, KeyboardHookRegistration> _keyboard_hooks;
  int _next_id = 1;
  bool _filter_installed = false;
  bool _native_filter_available = false;
  bool _ctrl_pressed = false;
  bool _alt_pressed = false;
  bool _shift_pressed = false;
  std::unique_ptr<platform::KeyboardListener> _keyboard_listener;
  struct ListenerCombo {
    bool need_ctrl, need_alt, need_shift;
    uint32_t vk_code;
  };
  std::optional<ListenerCombo> _keyboard_listener_combo;
  // Bumped whenever the listener stops, so a call it queued earlier is dropped.
  uint64_t _listener_generation = 0;

  Callback _trigger_callback;  // the callback of the registration in force
  int _pending_triggers = 0;
  QTimer _trigger_timer;
};
