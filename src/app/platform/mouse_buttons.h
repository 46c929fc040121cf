// user32: the state of the left mouse button (GetAsyncKeyState).
#pragma once

namespace platform {

struct LeftButtonState {
  bool down = false;           // bit 15: held at the moment of the call
  bool pressed_since = false;  // bit 0: pressed since the previous query
};

// Calls GetAsyncKeyState with VK_LBUTTON. Everything false where the call
// cannot be made.
LeftButtonState query_left_button();

}  // namespace platform
