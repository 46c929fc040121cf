// No asynchronous button state on Linux: the left button reads as up.
#include "app/platform/mouse_buttons.h"

namespace platform {

LeftButtonState query_left_button() { return {}; }

}  // namespace platform
