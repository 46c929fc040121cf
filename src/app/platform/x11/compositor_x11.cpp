/*
 * Asks the X server whether the default screen's compositing selection has an owner. A query
 * connects if needed, looks up the atom, then asks for the owner; a failed reply drops the
 * connection, so the next call starts afresh. The one-shot function takes the same path through a
 * temporary watch.
 */
#include "app/platform/x11/compositor_x11.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

namespace platform::x11 {

std::string compositing_selection_name(int screen) { return "_NET_WM_CM_S" + std::to_string(screen); }

std::optional<bool> compositing_manager_running(const std::string& display) {
  CompositingWatch watch(display);
  return watch.running();
}

CompositingWatch::CompositingWatch(std::string display) : display_(std::move(display)) {}

CompositingWatch::~CompositingWatch() { disconnect(); }

bool CompositingWatch::connect() {
  if (conn_ && !xcb_connection_has_error(conn_)) return true;
  disconnect();
  conn_ = xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screen_);
  // xcb_connect returns an object even when it fails, so the error state decides, and the failed
  // object still has to be disconnected to free it.
  if (!conn_ || xcb_connection_has_error(conn_)) {
    disconnect();
    return false;
  }
  return true;
}

void CompositingWatch::disconnect() {
  if (conn_) xcb_disconnect(conn_);
  conn_ = nullptr;
  // Atom numbers belong to the server that gave them; after a reconnect the name is looked up
  // again.
  atom_ = XCB_ATOM_NONE;
}

std::optional<bool> CompositingWatch::running() {
  const std::optional<bool> answer = ask();
  drain_events();
  return answer;
}

std::optional<bool> CompositingWatch::ask() {
  if (!connect()) return std::nullopt;
  if (atom_ == XCB_ATOM_NONE) {
    const std::string name = compositing_selection_name(screen_);
    // An atom nobody has made yet names a selection nobody owns.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    if (!atom) {
      disconnect();
      return std::nullopt;
    }
    atom_ = atom->atom;
    std::free(atom);
    // The missing atom stays uncached, so the next call asks again and notices a manager started
    // since.
    if (atom_ == XCB_ATOM_NONE) return false;
  }
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atom_), nullptr);
  if (!owner) {
    disconnect();
    return std::nullopt;
  }
  const bool owned = owner->owner != XCB_WINDOW_NONE;
  std::free(owner);
  return owned;
}

void CompositingWatch::drain_events() {
  // Nothing is asked for, but every client gets some events (MappingNotify);
  // unread, they would stay queued for the connection's life.
  if (!conn_) return;
  while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) std::free(event);
}

}  // namespace platform::x11
