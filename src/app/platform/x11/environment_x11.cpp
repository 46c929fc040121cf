/*
 * Reads the environment and the executable's link anew on each call, and cuts the folder from that
 * path.
 */
#include "app/platform/x11/environment_x11.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace platform::x11 {

std::optional<std::string> real_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string real_program_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length comes from its result.
  return std::string(buf, static_cast<size_t>(n));
}

std::string real_program_dir() {
  const std::string exe = real_program_path();
  auto slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/app" the cut would leave an empty string.
  if (slash == 0) return "/";
  return exe.substr(0, slash);
}

}  // namespace platform::x11
