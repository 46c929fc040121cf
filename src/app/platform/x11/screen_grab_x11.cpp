#include "app/platform/x11/screen_grab_x11.h"
#include "app/platform/x11/x11_grabber.h"

#include <mutex>

namespace platform::x11 {
namespace {

class X11FrameGrabber final : public FrameGrabber {
 public:
  bool grab_rgb(int x, int y, int width, int height, uint8_t* dst, int dst_stride) override {
    if (!x11_ || !x11_->ok()) x11_ = std::make_unique<X11Grabber>();
    return x11_->grab_rgb(x, y, width, height, dst, dst_stride);
  }

  std::optional<NativePoint> pointer_position() override {
    if (!x11_) x11_ = std::make_unique<X11Grabber>();
    return x11_->pointer_position();
  }

 private:
  std::unique_ptr<X11Grabber> x11_;
};

}  // namespace

std::optional<PixelBuffer> desktop_grab(int x1, int y1, int x2, int y2) {
  static std::mutex m;
  static std::unique_ptr<X11Grabber> grabber;
  const int w = x2 - x1, h = y2 - y1;
  if (w <= 0 || h <= 0) return std::nullopt;
  std::lock_guard lock(m);
  if (!grabber || !grabber->ok()) grabber = std::make_unique<X11Grabber>();
  if (!grabber->ok()) return std::nullopt;
  PixelBuffer out;
  out.width = w;
  out.height = h;
  out.channels = 3;
  out.data.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  if (!grabber->grab_rgb(x1, y1, w, h, out.data.data(), w * 3)) {
    grabber.reset();  // reconnect next time
    return std::nullopt;
  }
  return out;
}

std::unique_ptr<FrameGrabber> make_x11_frame_grabber() {
  return std::make_unique<X11FrameGrabber>();
}

}  // namespace platform::x11
