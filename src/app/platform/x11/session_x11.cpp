#include "app/platform/x11/session_x11.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "app/platform/x11/own_folder_x11.h"

namespace platform::x11 {
namespace {

int g_quit_write_fd = -1;
std::atomic<bool> g_quit_at_once{true};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

void on_quit_signal(int) {
  if (g_quit_at_once.load(std::memory_order_relaxed)) ::_exit(0);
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

std::vector<std::string> split_names(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    name = name.substr(0, name.find(':'));
    if (!name.empty()) out.push_back(name);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> toolkit_platforms(const PlatformChoice& choice) {
  if (choice.platform_arg) return split_names(*choice.platform_arg);
  if (!choice.qpa_env.empty()) return split_names(choice.qpa_env);
  std::vector<std::string> out;
  if (choice.session_type == "wayland" || choice.wayland_display) out.push_back("wayland");
  out.push_back("xcb");
  return out;
}

PlatformChoice platform_choice(int argc, char** argv) {
  PlatformChoice choice;
  choice.qpa_env = env_or_empty("QT_QPA_PLATFORM");
  choice.session_type = env_or_empty("XDG_SESSION_TYPE");
  choice.wayland_display = std::getenv("WAYLAND_DISPLAY") != nullptr;
  choice.display_env = env_or_empty("DISPLAY");
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string arg = argv[i] ? argv[i] : "";
    if (arg == "-platform" || arg == "--platform") {
      ++i;
      choice.platform_arg = argv[i] ? argv[i] : "";
    } else if (arg == "-display" || arg == "--display") {
      ++i;
      choice.display_arg = argv[i] ? argv[i] : "";
    }
  }
  return choice;
}

std::string toolkit_display(const PlatformChoice& choice) {
  return choice.display_arg ? *choice.display_arg : choice.display_env;
}

void adopt_command_line_display(const PlatformChoice& choice) {
  if (choice.display_arg && !choice.display_arg->empty()) ::setenv("DISPLAY", choice.display_arg->c_str(), 1);
}

void DisplayHold::keep(void* connection) {
  release();
  connection_ = connection;
}

void DisplayHold::release() {
  if (connection_) xcb_disconnect(static_cast<xcb_connection_t*>(connection_));
  connection_ = nullptr;
}

std::optional<std::string> display_problem(const PlatformChoice& choice, DisplayHold* hold) {
  // Another plugin may be tried: the toolkit reports its failure itself.
  for (const std::string& name : toolkit_platforms(choice))
    if (name != "xcb") return std::nullopt;
  const std::string display = toolkit_display(choice);
  bool ok = false;
  if (!display.empty()) {
    xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
    ok = conn && !xcb_connection_has_error(conn);
    if (ok && hold) {
      hold->keep(conn);
    } else if (conn) {
      xcb_disconnect(conn);
    }
  }
  if (ok) return std::nullopt;
  if (display.empty())
    return std::string(choice.display_arg ? "no display: the -display option names none"
                                          : "no display: DISPLAY is not set");
  return "cannot open the display " + display;
}

void ignore_broken_pipes() {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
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
  ::sigaction(SIGHUP, &action, nullptr);  // a closed terminal, the session's end
  return fds[0];
}

void route_quit_signals_to_pipe() {
  if (g_quit_write_fd >= 0) g_quit_at_once.store(false, std::memory_order_relaxed);
}

std::string instance_lock_name(const std::string& host) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "tavol_m_single_instance.";
  for (const unsigned char c : host) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + ".lock";
}

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof(buf) - 1) != 0) return {};
  return buf;
}

InstanceLock take_instance_lock(const OwnFolder& folder, const std::string& name) {
  InstanceLock out;
  if (folder.state != OwnFolder::State::ready) {
    if (folder.state == OwnFolder::State::foreign) out.state = InstanceLock::State::refused;
    out.problem = folder.problem;
    return out;
  }
  // Never through a link, never waiting on a FIFO, and held only by a live
  // process of the user's: what is not the user's lock is set aside.
  OwnLock lock = take_own_lock(folder.fd, folder.path, name);
  out.set_aside = lock.set_aside;
  switch (lock.state) {
    case OwnLock::State::taken:
      out.state = InstanceLock::State::taken;
      out.fd = lock.release();
      break;
    case OwnLock::State::held:
      out.state = InstanceLock::State::held_elsewhere;
      break;
    case OwnLock::State::failed:
      out.problem = lock.problem;
      break;
  }
  return out;
}

InstanceLock take_instance_lock(const std::string& folder, const std::string& name) {
  return take_instance_lock(open_own_folder(folder), name);
}

}  // namespace platform::x11
