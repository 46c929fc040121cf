/*
 * Reads rectangles of the X root window and the pointer position over a private xcb connection,
 * and hands pixels out as packed RGB. The constructor decides once whether the root's pixel layout
 * is one the copy loop understands and whether MIT-SHM answers. grab_rgb() then clips the request
 * to the root, lets fetch() obtain the pixels and reorders their bytes into the caller's buffer.
 * fetch() prefers a shared segment kept between grabs, and turns to a plain GetImage reply when
 * that fails.
 */
#include "app/platform/x11/x11_grabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::x11 {

// An early return leaves usable_ false, so grab_rgb() refuses. xcb_connect() returns an object
// even when connecting failed, so conn_ is kept for the destructor to disconnect.
X11Grabber::X11Grabber() {
  if (!std::getenv("DISPLAY")) return;
  int screen_no = 0;
  conn_ = xcb_connect(nullptr, &screen_no);
  if (!conn_ || xcb_connection_has_error(conn_)) return;
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  // The screen number comes from the display name: ":0.1" gives 1, so the iterator moves on one
  // root.
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return;
  xcb_screen_t* screen = it.data;
  root_ = screen->root;
  root_w_ = screen->width_in_pixels;
  root_h_ = screen->height_in_pixels;

  // Only the common layout is read: 32 bits a pixel, 0x00RRGGBB, LSB first.
  bool bpp32 = false;
  xcb_format_iterator_t fmt = xcb_setup_pixmap_formats_iterator(setup);
  for (; fmt.rem; xcb_format_next(&fmt)) {
    // Pixels of depth 24 may be packed into 24 bits or padded to 32; only the padded form fits the
    // copy loop's step of 4 bytes.
    if (fmt.data->depth == screen->root_depth) bpp32 = fmt.data->bits_per_pixel == 32;
  }
  bool rgb_masks = false;
  xcb_depth_iterator_t dit = xcb_screen_allowed_depths_iterator(screen);
  for (; dit.rem; xcb_depth_next(&dit)) {
    xcb_visualtype_iterator_t vit = xcb_depth_visuals_iterator(dit.data);
    for (; vit.rem; xcb_visualtype_next(&vit)) {
      if (vit.data->visual_id == screen->root_visual)
        rgb_masks = vit.data->red_mask == 0xff0000 && vit.data->green_mask == 0xff00 &&
                    vit.data->blue_mask == 0xff;
    }
  }
  usable_ = bpp32 && rgb_masks && screen->root_depth >= 24 &&
            setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;

  // A request of an extension the server lacks closes the connection.
  const xcb_query_extension_reply_t* shm_ext = xcb_get_extension_data(conn_, &xcb_shm_id);
  if (shm_ext && shm_ext->present) {
    xcb_shm_query_version_reply_t* ver =
        xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr);
    shm_available_ = ver != nullptr;
    std::free(ver);
  }
}

bool X11Grabber::ok() const { return usable_ && conn_ && !xcb_connection_has_error(conn_); }

X11Grabber::~X11Grabber() {
  drop_shm();
  if (conn_) xcb_disconnect(conn_);
}

// Also runs when nothing is held, and leaves the state ensure_shm() starts from. The flush sends
// the detach now, so the server does not hold the old segment until some later request.
void X11Grabber::drop_shm() {
  if (shm_seg_ && conn_) {
    xcb_shm_detach(conn_, shm_seg_);
    xcb_flush(conn_);
  }
  if (shm_addr_) shmdt(shm_addr_);
  shm_seg_ = 0;
  shm_addr_ = nullptr;
  shm_id_ = -1;
  shm_size_ = 0;
}

// The segment only grows: after an 800x600 grab (1,920,000 bytes), one of 400x300 (480,000) reuses
// it. Any failure clears shm_available_ for good, so later grabs go straight to the plain path.
bool X11Grabber::ensure_shm(uint32_t bytes) {
  if (!shm_available_) return false;
  if (shm_seg_ && shm_size_ >= bytes) return true;
  drop_shm();
  shm_id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm_id_ < 0) {
    shm_available_ = false;
    return false;
  }
  void* addr = shmat(shm_id_, nullptr, 0);
  // shmat() reports failure as -1, not null. The id is removed here because a System V segment
  // otherwise outlives the process.
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(shm_id_, IPC_RMID, nullptr);
    shm_id_ = -1;
    shm_available_ = false;
    return false;
  }
  shm_addr_ = static_cast<uint8_t*>(addr);
  shm_seg_ = xcb_generate_id(conn_);
  // The checked request waits for the server's answer, so its attach is settled before the segment
  // is marked for removal.
  xcb_generic_error_t* err =
      xcb_request_check(conn_, xcb_shm_attach_checked(conn_, shm_seg_, shm_id_, 0));
  // The segment goes away once both sides have detached.
  shmctl(shm_id_, IPC_RMID, nullptr);
  if (err) {
    std::free(err);
    shmdt(shm_addr_);
    shm_addr_ = nullptr;
    shm_seg_ = 0;
    shm_id_ = -1;
    shm_available_ = false;  // e.g. a server on another machine
    return false;
  }
  shm_size_ = bytes;
  return true;
}

// The result points either into the shared segment, with *reply_to_free null, or into a reply that
// the caller frees after copying. Segment pixels last only until the next fetch.
const uint8_t* X11Grabber::fetch(int x, int y, int w, int h, void** reply_to_free) {
  *reply_to_free = nullptr;
  const uint32_t bytes = static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 4u;
  if (ensure_shm(bytes)) {
    xcb_generic_error_t* err = nullptr;
    xcb_shm_get_image_reply_t* r = xcb_shm_get_image_reply(
        conn_,
        xcb_shm_get_image(conn_, root_, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, shm_seg_, 0),
        &err);
    std::free(err);
    if (r) {
      std::free(r);
      return shm_addr_;
    }
  }
  xcb_generic_error_t* err = nullptr;
  xcb_get_image_reply_t* r = xcb_get_image_reply(
      conn_,
      xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(x),
                    static_cast<int16_t>(y), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                    ~0u),
      &err);
  std::free(err);
  if (!r) return nullptr;
  // The caller reads w * h * 4 bytes, so a shorter reply is refused.
  if (xcb_get_image_data_length(r) < static_cast<int>(bytes)) {
    std::free(r);
    return nullptr;
  }
  *reply_to_free = r;
  return xcb_get_image_data(r);
}

bool X11Grabber::grab_rgb(int x, int y, int width, int height, uint8_t* dst, int dst_stride) {
  if (!usable_ || width <= 0 || height <= 0 || !dst || xcb_connection_has_error(conn_))
    return false;
  // With x = -10 and width = 100, ix1 is 0 and iw is 90; each row's copy then starts 10 pixels (30
  // bytes) into the output.
  const int ix1 = std::max(x, 0), iy1 = std::max(y, 0);
  const int ix2 = std::min(x + width, root_w_), iy2 = std::min(y + height, root_h_);
  if (ix1 >= ix2 || iy1 >= iy2) return false;
  const int iw = ix2 - ix1, ih = iy2 - iy1;

  void* reply = nullptr;
  const uint8_t* src = fetch(ix1, iy1, iw, ih, &reply);
  if (!src) return false;

  const bool clipped = iw != width || ih != height;
  for (int row = 0; row < height; ++row) {
    uint8_t* out = dst + static_cast<size_t>(row) * static_cast<size_t>(dst_stride);
    if (clipped) std::memset(out, 0, static_cast<size_t>(width) * 3);
    const int sy = y + row;
    if (sy < iy1 || sy >= iy2) continue;
    const uint8_t* in = src + static_cast<size_t>(sy - iy1) * static_cast<size_t>(iw) * 4;
    uint8_t* o = out + static_cast<size_t>(ix1 - x) * 3;
    for (int col = 0; col < iw; ++col) {
      // 0x00RRGGBB stored LSB first lies in memory as B, G, R, 0, hence the reversed indices.
      o[0] = in[2];
      o[1] = in[1];
      o[2] = in[0];
      o += 3;
      in += 4;
    }
  }
  std::free(reply);
  return true;
}

std::optional<NativePoint> X11Grabber::pointer_position() {
  // Needs only a live connection and a root, not usable_: the pointer can be read even where the
  // pixel layout is unsupported.
  if (!conn_ || xcb_connection_has_error(conn_) || !root_) return std::nullopt;
  xcb_query_pointer_reply_t* r =
      xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr);
  if (!r) return std::nullopt;
  NativePoint p{r->root_x, r->root_y};
  std::free(r);
  return p;
}

}  // namespace platform::x11
