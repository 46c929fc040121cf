// No user-level keyboard listener on Linux: the keyboard trigger reports that
// it cannot start.
#include "app/platform/keyboard_listener.h"

namespace platform {

bool keyboard_listener_available() { return false; }

std::unique_ptr<KeyboardListener> start_keyboard_listener(ListenedKeyCallback, ListenedKeyCallback,
                                                          std::string* error) {
  if (error) *error = "no keyboard listener on this system";
  return nullptr;
}

}  // namespace platform
