/*
 * Serves screen grabs from functions a test installs, with fallbacks when none is set. Physical
 * grabs fall back to a computed colour pattern, while desktop and frame grabs fall back to the X11
 * backend. Each call copies its function under the mutex and runs it after unlocking, so the
 * function may itself use these controls. Settings are read per call, so a change also reaches
 * frame grabbers that already exist.
 */
#include "app/platform/screen_grab.h"
#include "app/platform/sim/capture_sim.h"
#include "app/platform/sim/sim_control.h"
#include "app/platform/x11/screen_grab_x11.h"

#include <atomic>
#include <mutex>

namespace platform {
namespace {

using RectGrab = std::function<std::optional<PixelBuffer>(int, int, int, int)>;
using FrameGrab = std::function<bool(int, int, int, int, uint8_t*, int)>;
using PointerFn = std::function<std::optional<NativePoint>()>;

struct GrabState {
  // An empty function here, or in the other function fields, selects the fallback.
  RectGrab physical;
  std::vector<sim::PhysicalGrabRequest> physical_requests;
  bool desktop_fails = false;
  RectGrab desktop;
  int desktop_calls = 0;
  // Makes grab_rgb fail but leaves pointer_position working.
  bool frame_fails = false;
  FrameGrab frame;
  PointerFn pointer;
};

std::mutex g_mutex;
GrabState g_state;

const bool g_registered = sim::detail::register_reset([] {
  std::lock_guard lock(g_mutex);
  g_state = GrabState{};
});

// Makes a test image whose pixels tell their own screen position: the first channel is the column,
// the second the row, each modulo 256, and the third is constant. With left 250, the pixel at x =
// 10 holds (250 + 10) & 255 = 4. Negative positions wrap too: -1 gives 255.
std::optional<PixelBuffer> pattern_grab(int left, int top, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  PixelBuffer out;
  out.width = width;
  out.height = height;
  out.channels = 3;
  // Widened before multiplying, so that large sizes do not overflow int. Rows are packed with no
  // padding.
  out.data.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  uint8_t* p = out.data.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      *p++ = static_cast<uint8_t>((left + x) & 255);
      *p++ = static_cast<uint8_t>((top + y) & 255);
      *p++ = 90;
    }
  }
  return out;
}

class SimFrameGrabber final : public FrameGrabber {
 public:
  bool grab_rgb(int x, int y, int width, int height, uint8_t* dst, int dst_stride) override {
    FrameGrab fn;
    {
      std::lock_guard lock(g_mutex);
      // Failure is checked first, so it wins over an installed function and leaves dst unwritten.
      if (g_state.frame_fails) return false;
      fn = g_state.frame;
    }
    if (fn) return fn(x, y, width, height, dst, dst_stride);
    return real_->grab_rgb(x, y, width, height, dst, dst_stride);
  }

  std::optional<NativePoint> pointer_position() override {
    PointerFn fn;
    {
      std::lock_guard lock(g_mutex);
      fn = g_state.pointer;
    }
    if (fn) return fn();
    return real_->pointer_position();
  }

 private:
  // Created with each grabber, even when a test function ends up answering all its calls.
  std::unique_ptr<FrameGrabber> real_ = x11::make_x11_frame_grabber();
};

}  // namespace

std::optional<PixelBuffer> grab_physical_rect(int left, int top, int width, int height) {
  RectGrab fn;
  {
    std::lock_guard lock(g_mutex);
    // Recorded before the grab, so requests that yield no image, such as those with zero width,
    // are listed too.
    g_state.physical_requests.push_back({left, top, width, height});
    fn = g_state.physical;
  }
  return fn ? fn(left, top, width, height) : pattern_grab(left, top, width, height);
}

std::optional<PixelBuffer> grab_desktop_rect(int x1, int y1, int x2, int y2) {
  RectGrab fn;
  {
    std::lock_guard lock(g_mutex);
    // Refused calls are counted as well.
    ++g_state.desktop_calls;
    if (g_state.desktop_fails) return std::nullopt;
    fn = g_state.desktop;
  }
  // Takes two corners, unlike the physical grab, which takes a position and a size.
  return fn ? fn(x1, y1, x2, y2) : x11::desktop_grab(x1, y1, x2, y2);
}

std::unique_ptr<FrameGrabber> make_frame_grabber() { return std::make_unique<SimFrameGrabber>(); }

namespace sim {
void set_physical_grab(RectGrab fn) {
  std::lock_guard lock(g_mutex);
  g_state.physical = std::move(fn);
}
std::vector<PhysicalGrabRequest> physical_grab_requests() {
  std::lock_guard lock(g_mutex);
  return g_state.physical_requests;
}
void set_desktop_grab_fails(bool fails) {
  std::lock_guard lock(g_mutex);
  g_state.desktop_fails = fails;
}
void set_desktop_grab(RectGrab fn) {
  std::lock_guard lock(g_mutex);
  g_state.desktop = std::move(fn);
}
int desktop_grab_calls() {
  std::lock_guard lock(g_mutex);
  return g_state.desktop_calls;
}
void set_frame_grab_fails(bool fails) {
  std::lock_guard lock(g_mutex);
  g_state.frame_fails = fails;
}
void set_frame_grab(FrameGrab fn) {
  std::lock_guard lock(g_mutex);
  g_state.frame = std::move(fn);
}
void set_frame_pointer(PointerFn fn) {
  std::lock_guard lock(g_mutex);
  g_state.pointer = std::move(fn);
}
}  // namespace sim
}  // namespace platform
