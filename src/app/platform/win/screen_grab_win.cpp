/*
 * Copies rectangles of the screen into 24-bit RGB buffers through GDI. A grab clips the rectangle
 * to the virtual screen, copies that part into a DIB section and converts its rows into the
 * caller's buffer. The rectangle functions set up a grabber for a single call, while a
 * FrameGrabber keeps its own, so repeated frames reuse the section.
 */
#include "app/platform/screen_grab.h"

#include <windows.h>

#include "app/platform/win/win_dib.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// One screen DC, one memory DC and one DIB section, reused while the size fits.
class GdiGrabber {
 public:
  ~GdiGrabber() { release(); }

  // Needs room for height rows of dst_stride bytes and writes 3 * width bytes in each, leaving
  // padding alone. Parts off the screen come out black. When it returns false, dst is untouched.
  bool grab_rgb(int x, int y, int width, int height, uint8_t* dst, int dst_stride) {
    if (width <= 0 || height <= 0 || !dst) return false;
    // Only the part on the virtual screen is copied: a source reaching past it
    // is not defined to read as black (Wine copies nothing at all then).
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    // 64-bit sums cannot overflow. With x = -100, width 300 and a screen from 0 to 1920, x1 is 0
    // and x2 is 200: 200 columns are copied to column 100 of the section, and the 100 before them
    // stay black.
    const long long x1 = std::max<long long>(x, vx), y1 = std::max<long long>(y, vy);
    const long long x2 = std::min<long long>(static_cast<long long>(x) + width, static_cast<long long>(vx) + vw);
    const long long y2 = std::min<long long>(static_cast<long long>(y) + height, static_cast<long long>(vy) + vh);
    if (x1 >= x2 || y1 >= y2) return false;
    if (!ensure(width, height)) return false;
    const bool clipped = x1 != x || y1 != y || x2 - x1 != width || y2 - y1 != height;
    // The section may still hold an earlier grab, which would show in the parts the copy does not
    // reach.
    if (clipped) std::memset(bits_, 0, static_cast<size_t>(dib_w_) * static_cast<size_t>(height) * 4);
    if (!BitBlt(mem_dc_, static_cast<int>(x1 - x), static_cast<int>(y1 - y), static_cast<int>(x2 - x1),
                static_cast<int>(y2 - y1), screen_dc_, static_cast<int>(x1), static_cast<int>(y1),
                SRCCOPY | CAPTUREBLT))
      return false;
    // GDI may batch its calls; the copy must be finished before the pixels are read from memory.
    GdiFlush();
    const uint8_t* src = static_cast<const uint8_t*>(bits_);
    for (int row = 0; row < height; ++row) {
      // Rows are dib_w_ pixels apart, not width, as a reused section can be wider than the grab.
      const uint8_t* in = src + static_cast<size_t>(row) * static_cast<size_t>(dib_w_) * 4;
      uint8_t* out = dst + static_cast<size_t>(row) * static_cast<size_t>(dst_stride);
      for (int col = 0; col < width; ++col) {
        // The section stores blue, green, red and an unused byte; the output wants red first.
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out += 3;
        in += 4;
      }
    }
    return true;
  }

 private:
  bool ensure(int width, int height) {
    // An 800x600 section serves a 640x480 grab. One of 640x700 does not fit and replaces it with a
    // section of exactly that size.
    if (dib_ && width <= dib_w_ && height <= dib_h_) return true;
    release();
    screen_dc_ = GetDC(nullptr);
    if (!screen_dc_) return false;
    mem_dc_ = CreateCompatibleDC(screen_dc_);
    if (!mem_dc_) return false;
    BITMAPINFO bmi = win::top_down_32bit_info(width, height);
    dib_ = CreateDIBSection(mem_dc_, &bmi, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (!dib_ || !bits_) return false;
    old_ = SelectObject(mem_dc_, dib_);
    // Set last: after a setup that failed halfway the sizes are still 0, so the next call does not
    // reuse it but releases what was made.
    dib_w_ = width;
    dib_h_ = height;
    return true;
  }

  void release() {
    // The section must leave the device context before it can be deleted.
    if (mem_dc_ && old_) SelectObject(mem_dc_, old_);
    if (dib_) DeleteObject(dib_);
    if (mem_dc_) DeleteDC(mem_dc_);
    if (screen_dc_) ReleaseDC(nullptr, screen_dc_);
    screen_dc_ = nullptr;
    mem_dc_ = nullptr;
    dib_ = nullptr;
    old_ = nullptr;
    bits_ = nullptr;
    dib_w_ = dib_h_ = 0;
  }

  HDC screen_dc_ = nullptr;
  HDC mem_dc_ = nullptr;
  HBITMAP dib_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
  int dib_w_ = 0;
  int dib_h_ = 0;
};

std::optional<PixelBuffer> grab_rect(int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  PixelBuffer out;
  out.width = width;
  out.height = height;
  out.channels = 3;
  // A buffer too large to allocate becomes nullopt rather than an exception.
  try {
    out.data.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  } catch (...) {
    return std::nullopt;
  }
  GdiGrabber grabber;
  if (!grabber.grab_rgb(x, y, width, height, out.data.data(), width * 3)) return std::nullopt;
  return out;
}

// Keeps device contexts and pixels between frames without a lock, so calls must not overlap.
class WinFrameGrabber final : public FrameGrabber {
 public:
  bool grab_rgb(int x, int y, int width, int height, uint8_t* dst, int dst_stride) override {
    return gdi_.grab_rgb(x, y, width, height, dst, dst_stride);
  }
  std::optional<NativePoint> pointer_position() override {
    POINT p{};
    if (!GetCursorPos(&p)) return std::nullopt;
    return NativePoint{p.x, p.y};
  }

 private:
  GdiGrabber gdi_;
};

}  // namespace

std::optional<PixelBuffer> grab_physical_rect(int left, int top, int width, int height) {
  return grab_rect(left, top, width, height);
}

std::optional<PixelBuffer> grab_desktop_rect(int x1, int y1, int x2, int y2) {
  // x2 and y2 are exclusive: 10 to 110 is 100 wide. Swapped or equal corners give nullopt.
  return grab_rect(x1, y1, x2 - x1, y2 - y1);
}

std::unique_ptr<FrameGrabber> make_frame_grabber() { return std::make_unique<WinFrameGrabber>(); }

}  // namespace platform
