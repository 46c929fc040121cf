// The real desktop grabs on Linux: the X root window through X11Grabber.
#pragma once

#include <memory>
#include <optional>

#include "app/platform/screen_grab.h"

namespace platform::x11 {

// grab_desktop_rect on the X root window; one connection for the process.
std::optional<PixelBuffer> desktop_grab(int x1, int y1, int x2, int y2);

// A frame grabber with a connection of its own, reconnecting after a break.
std::unique_ptr<FrameGrabber> make_x11_frame_grabber();

}  // namespace platform::x11
