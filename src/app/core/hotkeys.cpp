/*
 * Turns a text such as "ctrl+shift+s" into a system-wide trigger for one callback. register_combo
 * parses the text, drops what was in force, then tries a system hot key, a low-level hook or both,
 * and a keyboard listener only when neither took. All three routes end in _fire_callback, which
 * only counts the trigger and starts a zero-length timer; _run_queued_trigger then runs the
 * callback from the event loop. The listener reports on a thread of its own, so its triggers are
 * first posted to the manager's thread, where the counter, the timer and the callback are used
 * without a lock.
 */
#include "app/core/hotkeys.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>
#include <array>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "app/platform/input_hooks.h"
#include "app/platform/keyboard_listener.h"
#include "app/platform/platform.h"

namespace {

QString yes_no(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }

bool is_key_message(uintptr_t m) {
  return m == platform::kWmKeyDown || m == platform::kWmSysKeyDown || m == platform::kWmKeyUp ||
         m == platform::kWmSysKeyUp;
}

using Key = platform::ListenedKey;
using Kind = platform::ListenedKey::Kind;

// The state one started listener's callbacks share; made afresh per start.
struct ListenerState {
  bool need_ctrl = false, need_alt = false, need_shift = false;
  bool target_print_screen = false;
  char32_t target_letter = 0;  // lower case
  std::function<void()> fire;  // queues the trigger; called on the listener's thread
  std::mutex mutex;
  // The keys down; a small fixed set, so that a key event allocates nothing.
  std::array<Key, 32> pressed{};
  size_t count = 0;

  bool has(const Key& k) const {
    for (size_t i = 0; i < count; ++i)
      if (pressed[i] == k) return true;
    return false;
  }
  // A modifier that is not required passes without a look at the keys, so an extra one held down
  // does not block the match: with only Ctrl required, Ctrl+Shift plus the letter fires too.
  bool match_mod(bool mod, Kind a, Kind b, Kind c) const {
    return !mod || has({a, 0}) || has({b, 0}) || has({c, 0});
  }
  // Runs with the mutex held by on_press, so fire must only queue work and never wait for the UI
  // thread.
  void try_fire() {
    if (!match_mod(need_ctrl, Kind::Ctrl, Kind::CtrlLeft, Kind::CtrlRight)) return;
    if (!match_mod(need_alt, Kind::Alt, Kind::AltLeft, Kind::AltRight)) return;
    if (!match_mod(need_shift, Kind::Shift, Kind::ShiftLeft, Kind::ShiftRight)) return;
    if (target_print_screen) {
      if (!has({Kind::PrintScreen, 0})) return;
    } else {
      bool found = false;
      // The character may arrive in upper case, for instance with Shift held, so 'S' is lowered to
      // 's' before it is compared with target_letter.
      for (size_t i = 0; i < count && !found; ++i)
        found = pressed[i].kind == Kind::Character && pressed[i].character != 0 &&
                QChar::toLower(static_cast<char32_t>(pressed[i].character)) == target_letter;
      if (!found) return;
    }
    fire();
  }
  void on_press(const Key& key) noexcept {
    try {
      std::lock_guard lock(mutex);
      // A key already held is not stored again, so a single release removes it. Once 32 keys are
      // down, further ones are left out.
      if (!has(key) && count < pressed.size()) pressed[count++] = key;
      try_fire();
    } catch (...) {
    }
  }
  void on_release(const Key& key) noexcept {
    try {
      std::lock_guard lock(mutex);
      for (size_t i = 0; i < count; ++i) {
        if (pressed[i] == key) {
          // The order of the keys has no meaning, so the last one fills the gap: releasing A from
          // {A, B, C} leaves {C, B} with count 2.
          pressed[i] = pressed[--count];
          break;
        }
      }
    } catch (...) {
    }
  }
};

}  // namespace

HotkeyManager::HotkeyManager(QObject* parent) : QObject(parent) {
  // A single shot of zero length fires once control is back in the event loop, which takes the
  // callback out of the hook procedure and the event filter that asked for it.
  _trigger_timer.setSingleShot(true);
  _trigger_timer.setInterval(0);
  QObject::connect(&_trigger_timer, &QTimer::timeout, this, [this] { _run_queued_trigger(); });
  _install_filter();
}

HotkeyManager::~HotkeyManager() { cleanup(); }

// Without an application object both flags stay false, and register_combo tries again later.
void HotkeyManager::_install_filter() {
  if (auto* app = QCoreApplication::instance()) {
    app->installNativeEventFilter(this);
    _filter_installed = true;
    _native_filter_available = true;
  }
}

bool HotkeyManager::_ensure_user32() {
  if (!_user32) _user32 = platform::is_windows();
  return _user32;
}

bool HotkeyManager::_ensure_kernel32() {
  if (!_kernel32) _kernel32 = platform::is_windows();
  return _kernel32;
}

bool HotkeyManager::register_combo(const Json& combo, Callback callback) {
  if (!combo.is_string()) throw std::invalid_argument("hotkey combination must be a text");
  if (!platform::is_windows()) {
    last_error = QStringLiteral("Hotkeys work only on Windows");
    return false;
  }
  // The manager may have been built before the application object. Without the filter nothing here
  // would see the messages of a system hot key.
  if (!_native_filter_available && QCoreApplication::instance()) _install_filter();

  const ParsedHotkeyCombo parsed = parse_hotkey_combo(QString::fromStdString(combo.get<std::string>()));
  if (!parsed.ok()) {
    last_error = parsed.error;
    return false;
  }
  const QString name = QStringLiteral("hotkey:") + parsed.cleaned;
  unregister_print_screen();
  // Stored only after the drop, which clears _trigger_callback, and before any route is opened, so
  // that the first trigger already finds it.
  _trigger_callback = callback;

  const uint32_t vk = static_cast<uint32_t>(parsed.vk_code);
  // Keeps the system from sending further hot key messages while the combination is held down.
  uint32_t modifiers = platform::kModNoRepeat;
  if (parsed.alt) modifiers |= platform::kModAlt;
  if (parsed.ctrl) modifiers |= platform::kModControl;
  if (parsed.shift) modifiers |= platform::kModShift;

  const bool print_screen = vk == static_cast<uint32_t>(platform::kVkSnapshot);
  // PrintScreen gets the hook, which also swallows the key press, as well as the system hot key. A
  // letter gets the hook only when the filter is unavailable, and its press is then passed on.
  bool hook_ok = false;
  if (print_screen || !_native_filter_available)
    hook_ok = _register_keyboard_hook(name, vk, callback, parsed.ctrl, parsed.alt, parsed.shift, print_screen);
  const bool hotkey_ok = _native_filter_available && _register_hotkey(name, vk, modifiers, callback);

  if (hook_ok || hotkey_ok) {
    last_info = QStringLiteral("Hook: ") + yes_no(hook_ok) + QStringLiteral(", RegisterHotKey: ") + yes_no(hotkey_ok);
    // One route is enough. The other may have left its reason in last_error, which get_last_info
    // would show in preference to last_info.
    last_error.clear();
    return true;
  }
  if (_start_keyboard_listener(parsed.ctrl, parsed.alt, parsed.shift, vk, callback)) {
    last_info = QString::fromLatin1(platform::kKeyboardListenerName) +
                QStringLiteral(" fallback active (сработает без блокировки системных обработчиков)");
    last_error.clear();
    return true;
  }
  _trigger_callback = nullptr;
  last_error = QStringLiteral("Failed to set hook and RegisterHotKey");
  return false;
}

bool HotkeyManager::register_print_screen(Callback callback) {
  return register_combo("ctrl+alt+printscreen", std::move(callback));
}

bool HotkeyManager::_register_hotkey(const QString& name, uint32_t vk_code, uint32_t modifiers,
                                     const Callback& callback) {
  _ensure_user32();
  _ensure_kernel32();
  if (!_user32) {
    last_error = QStringLiteral("user32 is unavailable");
    return false;
  }
  // The id is used up even when the registration fails. As numbers are not handed out again, a
  // message still queued for a dropped hot key matches no entry in _hotkeys.
  const int id = _next_id++;
  if (!platform::RegisterHotKey(id, modifiers, vk_code)) {
    const uint32_t code = _kernel32 ? platform::GetLastError() : 0;
    last_error = QStringLiteral("RegisterHotKey failed (id=%1, err=%2)").arg(id).arg(code);
    return false;
  }
  _hotkeys[name] = HotkeyRegistration{id, callback};
  return true;
}

void HotkeyManager::_unregister_hotkey(const QString& name) {
  auto it = _hotkeys.find(name);
  if (it == _hotkeys.end()) return;
  const int id = it->second.id;
  _hotkeys.erase(it);
  platform::UnregisterHotKey(id);
}

bool HotkeyManager::_register_keyboard_hook(const QString& name, uint32_t vk_code, const Callback& callback,
                                            bool require_ctrl, bool require_alt, bool require_shift,
                                            bool consume) {
  _ensure_user32();
  _ensure_kernel32();
  if (!_user32 || !_kernel32) {
    last_error = QStringLiteral("user32/kernel32 unavailable for hook");
    return false;
  }
  // The hook keeps the raw pointer to this block as its context. Moving the unique_ptr into the
  // map leaves the block where it is, so the pointer holds; on failure the block is freed on
  // return.
  auto proc = std::make_unique<KeyboardHookProc>(
      KeyboardHookProc{this, vk_code, require_ctrl, require_alt, require_shift, consume});
  // Flags from an earlier hook may miss key-ups made while none was installed.
  _ctrl_pressed = _alt_pressed = _shift_pressed = false;
  const uintptr_t hook = platform::SetWindowsHookExW(platform::kWhKeyboardLL, &low_level_keyboard_proc, proc.get());
  if (!hook) {
    last_error = QStringLiteral("SetWindowsHookExW failed (err=%1)").arg(platform::GetLastError());
    return false;
  }
  _keyboard_hooks[name] = KeyboardHookRegistration{hook, callback, std::move(proc)};
  return true;
}

void HotkeyManager::_unregister_keyboard_hook(const QString& name) {
  auto it = _keyboard_hooks.find(name);
  if (it == _keyboard_hooks.end() || !_user32) return;
  KeyboardHookRegistration reg = std::move(it->second);
  _keyboard_hooks.erase(it);
  platform::UnhookWindowsHookEx(reg.hook);
  // reg (and its procedure's state) goes only now, after the unhooking.
}

// The result is the system's answer alone; the flag is only ever lowered here, never raised.
bool HotkeyManager::_modifier_held(bool& flag, int generic_vk) {
  const bool down = (platform::GetAsyncKeyState(generic_vk) & platform::kKeyDownBit) != 0;
  if (!down) flag = false;
  return down;
}

// The system waits for this procedure on each key stroke, hence only flags are set and a trigger
// counted. An exception is caught here and the key is passed on as usual.
intptr_t HotkeyManager::low_level_keyboard_proc(void* context, int nCode, uintptr_t wParam,
                                                intptr_t lParam) noexcept {
  bool swallow = false;
  try {
    if (nCode == platform::kHcAction && is_key_message(wParam) && lParam != 0 && context) {
      const auto* bound = static_cast<const KeyboardHookProc*>(context);
      HotkeyManager& m = *bound->manager;
      const bool down = wParam == platform::kWmKeyDown || wParam == platform::kWmSysKeyDown;
      const uint32_t vk = reinterpret_cast<const platform::KbdLLHookStruct*>(lParam)->vkCode;
      using namespace platform;
      // The left, right and generic codes of a modifier all feed one flag, since a combination
      // does not tell the sides apart.
      if (vk == uint32_t(kVkLControl) || vk == uint32_t(kVkRControl) || vk == uint32_t(kVkControl))
        m._ctrl_pressed = down;
      if (vk == uint32_t(kVkMenu) || vk == uint32_t(kVkLMenu) || vk == uint32_t(kVkRMenu)) m._alt_pressed = down;
      if (vk == uint32_t(kVkLShift) || vk == uint32_t(kVkRShift) || vk == uint32_t(kVkShift))
        m._shift_pressed = down;
      if (vk == bound->vk_code && down &&
          (!bound->require_ctrl || _modifier_held(m._ctrl_pressed, kVkControl)) &&
          (!bound->require_alt || _modifier_held(m._alt_pressed, kVkMenu)) &&
          (!bound->require_shift || _modifier_held(m._shift_pressed, kVkShift))) {
        m._fire_callback();
        swallow = bound->consume;
      }
    }
  } catch (...) {
    swallow = false;
  }
  // A non-zero result keeps the key from going further. Only the press that fired with consume set
  // ends here; its key-up and all other events go down the hook chain.
  if (swallow) return 1;
  return platform::CallNextHookEx(nCode, wParam, lParam);
}

bool HotkeyManager::_start_keyboard_listener(bool need_ctrl, bool need_alt, bool need_shift, uint32_t vk_code,
                                             const Callback&) {
  const QString facility = QString::fromLatin1(platform::kKeyboardListenerName);
  if (!platform::keyboard_listener_available()) {
    last_error = facility + QStringLiteral(" is unavailable");
    return false;
  }
  // Both callbacks hold the state through a shared_ptr, so it lives as long as the listener keeps
  // either of them.
  auto state = std::make_shared<ListenerState>();
  if (vk_code == uint32_t(platform::kVkSnapshot)) {
    state->target_print_screen = true;
  } else if (vk_code >= 0x41 && vk_code <= 0x5A) {
    // Letter codes run from 0x41 in alphabetical order: 0x53 - 0x41 = 18, and 'a' + 18 is 's'.
    state->target_letter = char32_t(vk_code - 0x41 + 'a');
  } else {
    last_error = QStringLiteral("Unsupported vk_code for fallback: %1").arg(vk_code);
    return false;
  }
  state->need_ctrl = need_ctrl;
  state->need_alt = need_alt;
  state->need_shift = need_shift;
  // Every drop raises the number. A listener started at 1 queues calls that carry 1; after the
  // next drop the manager stands at 2 and ignores them.
  const uint64_t generation = _listener_generation;
  // The call reaches the manager only on the UI thread, and only while it
  // lives and this listener is still the one in force.
  state->fire = [this, generation] {
    QMetaObject::invokeMethod(
        this, [this, generation] {
          if (generation == _listener_generation) _fire_callback();
        },
        Qt::QueuedConnection);
  };
  std::string error;
  try {
    _keyboard_listener = platform::start_keyboard_listener([state](const Key& k) { state->on_press(k); },
                                                           [state](const Key& k) { state->on_release(k); }, &error);
  } catch (const std::exception& e) {
    error = e.what();
    _keyboard_listener.reset();
  }
  if (!_keyboard_listener) {
    last_error = facility + QStringLiteral(" listener failed: ") + QString::fromStdString(error);
    return false;
  }
  _keyboard_listener_combo = ListenerCombo{need_ctrl, need_alt, need_shift, vk_code};
  return true;
}

void HotkeyManager::_stop_keyboard_listener() {
  if (_keyboard_listener) {
    try {
      // The listener's callbacks must not block on the UI thread, or this wait and theirs would
      // hold each other up.
      _keyboard_listener->stop();  // waits for the listener's thread
    } catch (...) {
    }
  }
  _keyboard_listener.reset();
  _keyboard_listener_combo.reset();
  ++_listener_generation;
}

void HotkeyManager::_drop_all() {
  // The names are copied first because unregistering erases from the map, which would invalidate
  // the iterator of a loop over it.
  std::vector<QString> names;
  for (const auto& [name, reg] : _hotkeys) names.push_back(name);
  for (const QString& n : names) _unregister_hotkey(n);
  names.clear();
  for (const auto& [name, reg] : _keyboard_hooks) names.push_back(name);
  for (const QString& n : names) _unregister_keyboard_hook(n);
  _stop_keyboard_listener();
  // Triggers counted for the old combination must not run the callback that register_combo stores
  // next.
  _pending_triggers = 0;
  _trigger_timer.stop();
  _trigger_callback = nullptr;
}

void HotkeyManager::unregister_print_screen() { _drop_all(); }

QString HotkeyManager::get_last_info() const {
  if (!last_error.isEmpty()) return last_error;
  if (!last_info.isEmpty()) return last_info;
  return QStringLiteral("нет деталей (hook/hotkey не установлены)");
}

void HotkeyManager::cleanup() {
  _drop_all();
  last_info.clear();
  last_error.clear();
  if (_filter_installed) {
    // The application object may already be gone when the destructor gets here.
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    _filter_installed = false;
  }
}

void HotkeyManager::_fire_callback() {
  ++_pending_triggers;
  // Several triggers in one turn share one timer start: three raise the counter to 3, and each run
  // restarts the timer until it reaches zero.
  if (!_trigger_timer.isActive()) _trigger_timer.start();
}

void HotkeyManager::_run_queued_trigger() {
  if (_pending_triggers <= 0) return;
  --_pending_triggers;
  // The callback may itself register or drop a combination, which replaces _trigger_callback, so a
  // copy is run. The timer is restarted before the call so that such a drop can still stop it.
  const Callback callback = _trigger_callback;
  // Each trigger runs on a turn of its own.
  if (_pending_triggers > 0) _trigger_timer.start();
  if (!callback) return;
  try {
    callback();
  } catch (...) {
  }
}

bool HotkeyManager::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
  if (!platform::is_windows()) return false;
  try {
    QString type = QString::fromUtf8(eventType);
    type.remove(QChar::ReplacementCharacter);
    if (type != QLatin1String("windows_generic_MSG") && type != QLatin1String("windows_dispatcher_MSG"))
      return false;
    const std::optional<int> id = platform::hotkey_id_of_message(message);
    if (!id) return false;
    // The id alone decides. A match is only queued here, and returning true ends the handling of
    // the message.
    for (const auto& [name, reg] : _hotkeys) {
      if (reg.id != *id) continue;
      _fire_callback();
      if (result) *result = 0;
      return true;
    }
  } catch (...) {
  }
  return false;
}

ParsedHotkeyCombo parse_hotkey_combo(const QString& combo) {
  ParsedHotkeyCombo out;
  // "Ctrl + Shift + S" becomes "ctrl+shift+s", which sets ctrl and shift, makes "s" the main key
  // and gives the code 0x53.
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
  } else if (out.main_key.size() == 1 && out.main_key.at(0) >= QLatin1Char('a') && out.main_key.at(0) <= QLatin1Char('z')) {
    // Only Latin letters: no key event carries the code of another letter.
    out.vk_code = out.main_key.at(0).toUpper().unicode();
  } else {
    out.error = QStringLiteral("Unsupported key '") + out.main_key + QLatin1Char('\'');
  }
  return out;
}
