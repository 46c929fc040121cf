#include "app/platform/x11/session_x11.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::x11 {
namespace {

int g_quit_write_fd = -1;

void on_quit_signal(int) {
  const int saved = errno;
  const char byte = 1;
  if (g_quit_write_fd >= 0) {
    ssize_t ignored = ::write(g_quit_write_fd, &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::optional<std::string> display_problem() {
  const std::string qpa = env_or_empty("QT_QPA_PLATFORM");
  // Another platform plugin was asked for: it reports for itself.
  if (!qpa.empty() && qpa.rfind("xcb", 0) != 0) return std::nullopt;
  const std::string display = env_or_empty("DISPLAY");
  bool ok = false;
  if (!display.empty()) {
    xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
    ok = conn && !xcb_connection_has_error(conn);
    if (conn) xcb_disconnect(conn);
  }
  if (ok) return std::nullopt;
  // Left to choose, the toolkit may still take a Wayland session.
  if (qpa.empty() && !env_or_empty("WAYLAND_DISPLAY").empty()) return std::nullopt;
  if (display.empty()) return std::string("no display: DISPLAY is not set");
  return "cannot open the display " + display;
}

int install_quit_signal_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  g_quit_write_fd = fds[1];
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  return fds[0];
}

}  // namespace platform::x11
