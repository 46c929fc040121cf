// Grabs of the X root window through a connection of its own (MIT-SHM when
// the server offers it). One instance serves one thread at a time.
#pragma once

#include <cstdint>
#include <optional>

#include "app/platform/screen_grab.h"

struct xcb_connection_t;

namespace platform::x11 {

class X11Grabber {
 public:
  X11Grabber();
  ~X11Grabber();
  X11Grabber(const X11Grabber&) = delete;
  X11Grabber& operator=(const X11Grabber&) = delete;

  // Connected to a server whose root visual is 24-bit true colour.
  // False once the connection has broken.
  bool ok() const;
  bool uses_shm() const { return shm_seg_ != 0; }

  // Root-window pixels as RGB into dst; the part outside the root is black.
  bool grab_rgb(int x, int y, int width, int height, uint8_t* dst, int dst_stride);
  std::optional<NativePoint> pointer_position();

 private:
  bool ensure_shm(uint32_t bytes);
  void drop_shm();
  const uint8_t* fetch(int x, int y, int w, int h, void** reply_to_free);

  xcb_connection_t* conn_ = nullptr;
  uint32_t root_ = 0;
  int root_w_ = 0;
  int root_h_ = 0;
  bool usable_ = false;
  bool shm_available_ = false;
  uint32_t shm_seg_ = 0;
  int shm_id_ = -1;
  uint8_t* shm_addr_ = nullptr;
  uint32_t shm_size_ = 0;
};

}  // namespace platform::x11
