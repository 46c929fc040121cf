// Screen pixels: one monitor at physical resolution, a desktop rectangle, and
// a grabber that one thread keeps for repeated grabs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

// Packed rows, top row first: 3 bytes a pixel (red, green, blue) or 4 (red,
// green, blue, alpha).
struct PixelBuffer {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<uint8_t> data;
};

// One monitor's rectangle in physical desktop pixels, as RGB. Each call opens
// and closes its own grabbing context. nullopt when the grab fails.
std::optional<PixelBuffer> grab_physical_rect(int left, int top, int width, int height);

// A rectangle of the desktop (x2, y2 exclusive) in the desktop's own
// coordinates. Parts outside the desktop are black; nullopt when nothing of it
// can be read. Safe on any thread.
std::optional<PixelBuffer> grab_desktop_rect(int x1, int y1, int x2, int y2);

struct NativePoint {
  int x = 0;
  int y = 0;
};

// Repeated grabs from one thread (not shareable between threads). Coordinates
// are native desktop pixels.
class FrameGrabber {
 public:
  virtual ~FrameGrabber() = default;
  // Writes width x height RGB pixels into dst (rows dst_stride bytes apart).
  // Parts outside the desktop are black. False when nothing can be read.
  virtual bool grab_rgb(int x, int y, int width, int height, uint8_t* dst, int dst_stride) = 0;
  // The pointer position, nullopt when it cannot be read.
  virtual std::optional<NativePoint> pointer_position() = 0;
};

// A grabber for the calling thread; never null (its grabs may fail).
std::unique_ptr<FrameGrabber> make_frame_grabber();

}  // namespace platform
