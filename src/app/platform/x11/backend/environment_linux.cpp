// The process environment and the executable's location on Linux.
#include "app/platform/environment.h"
#include "app/platform/x11/environment_x11.h"

namespace platform {

std::optional<std::string> get_env(const std::string& name) { return x11::real_env(name); }

std::string program_path() {
  static const std::string path = x11::real_program_path();
  return path;
}

std::string program_dir() {
  static const std::string dir = x11::real_program_dir();
  return dir;
}

char path_separator() { return '/'; }

}  // namespace platform
