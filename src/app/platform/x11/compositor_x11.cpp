#include "app/platform/x11/compositor_x11.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform::x11 {

std::string compositing_selection_name(int screen) { return "_NET_WM_CM_S" + std::to_string(screen); }

std::optional<bool> compositing_manager_running(const std::string& display) {
  int screen = 0;
  xcb_connection_t* conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
  if (!conn || xcb_connection_has_error(conn)) {
    if (conn) xcb_disconnect(conn);
    return std::nullopt;
  }
  const std::string name = compositing_selection_name(screen);
  std::optional<bool> running;
  // An atom nobody has made yet names a selection nobody owns.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  if (atom) {
    if (atom->atom == XCB_ATOM_NONE) {
      running = false;
    } else if (xcb_get_selection_owner_reply_t* owner =
                   xcb_get_selection_owner_reply(conn, xcb_get_selection_owner(conn, atom->atom), nullptr)) {
      running = owner->owner != XCB_WINDOW_NONE;
      std::free(owner);
    }
    std::free(atom);
  }
  xcb_disconnect(conn);
  return running;
}

}  // namespace platform::x11
