// Whether a compositing manager runs on the X display: by the desktop
// convention it owns the selection _NET_WM_CM_S<screen> of the screen it serves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace platform::x11 {

// The selection a compositing manager of X screen `screen` owns.
std::string compositing_selection_name(int screen);

// True when the selection of the display's default screen has an owner,
// false when it has none; nullopt when no X server answers on `display`
// (DISPLAY when empty). Opens and closes a connection of its own; any thread.
std::optional<bool> compositing_manager_running(const std::string& display = {});

// The same question asked again and again on one connection of its own, kept
// open between calls and made again once the server dropped it; each call
// reads and drops the events that have come in on it. One thread at a time.
class CompositingWatch {
 public:
  explicit CompositingWatch(std::string display = {});
  ~CompositingWatch();
  CompositingWatch(const CompositingWatch&) = delete;
  CompositingWatch& operator=(const CompositingWatch&) = delete;

  std::optional<bool> running();

  // The kept connection, none while there is none (tests).
  xcb_connection_t* connection_for_tests() const { return conn_; }

 private:
  std::optional<bool> ask();
  bool connect();
  void disconnect();
  void drain_events();

  std::string display_;
  xcb_connection_t* conn_ = nullptr;
  int screen_ = 0;
  uint32_t atom_ = 0;  // none until a compositing manager made it
};

}  // namespace platform::x11
