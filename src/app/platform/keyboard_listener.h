// A user-level keyboard listener: every key press and release of the desktop,
// reported on a thread of the listener's own. It only observes; no key is held
// back from the rest of the system.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// A key as the listener reports it: one of a few special keys, or a character
// key with the character it produces (0 when it produces none).
struct ListenedKey {
  enum class Kind {
    Character,
    PrintScreen,
    Ctrl,
    CtrlLeft,
    CtrlRight,
    Alt,
    AltLeft,
    AltRight,
    Shift,
    ShiftLeft,
    ShiftRight,
    Other,
  };
  Kind kind = Kind::Other;
  char32_t character = 0;  // Character kind only

  friend bool operator==(const ListenedKey&, const ListenedKey&) = default;
};

// The facility's name, as the diagnostic texts give it.
inline constexpr const char* kKeyboardListenerName = "keyboard";

class KeyboardListener {
 public:
  // Stops the listener (see stop()).
  virtual ~KeyboardListener() = default;
  // Ends the listener and waits for its thread: once it returns, neither
  // callback runs again. Not from inside a callback. Idempotent.
  virtual void stop() = 0;
};

// Called on the listener's thread, one event at a time, in order.
using ListenedKeyCallback = std::function<void(const ListenedKey&)>;

// Whether the facility can be used at all on this system.
bool keyboard_listener_available();

// Starts a listener on a thread of its own. nullptr when it cannot start, with
// the reason in *error (when given). Any thread; the callbacks must not throw.
std::unique_ptr<KeyboardListener> start_keyboard_listener(ListenedKeyCallback on_press,
                                                          ListenedKeyCallback on_release,
                                                          std::string* error = nullptr);

}  // namespace platform
