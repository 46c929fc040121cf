/*
 * Reads the left button once: the top bit means down now, the lowest bit pressed since an earlier
 * query.
 */
#include "app/platform/mouse_buttons.h"

#include <windows.h>

namespace platform {

LeftButtonState query_left_button() {
  const SHORT state = GetAsyncKeyState(VK_LBUTTON);
  LeftButtonState out;
  out.down = (static_cast<unsigned short>(state) & 0x8000u) != 0;
  out.pressed_since = (static_cast<unsigned short>(state) & 0x0001u) != 0;
  return out;
}

}  // namespace platform
