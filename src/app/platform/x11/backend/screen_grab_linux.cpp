// Screen pixels on Linux: the desktop and the frame grabber read the X root
// window; monitors are not grabbed one by one at physical resolution here.
#include "app/platform/screen_grab.h"
#include "app/platform/x11/screen_grab_x11.h"

namespace platform {

std::optional<PixelBuffer> grab_physical_rect(int, int, int, int) { return std::nullopt; }

std::optional<PixelBuffer> grab_desktop_rect(int x1, int y1, int x2, int y2) {
  return x11::desktop_grab(x1, y1, x2, y2);
}

std::unique_ptr<FrameGrabber> make_frame_grabber() { return x11::make_x11_frame_grabber(); }

}  // namespace platform
