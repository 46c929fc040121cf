/*
 * Answers environment and program-location queries from test overrides first and from the real
 * system otherwise. The overrides sit in one mutex-guarded state that a registered reset clears,
 * and the lock is dropped before the real system is asked. While Windows is played, variable names
 * match in any letter case.
 */
#include "app/platform/environment.h"
#include "app/platform/platform.h"
#include "app/platform/sim/sim_control.h"
#include "app/platform/x11/environment_x11.h"

#include <cctype>
#include <map>
#include <mutex>

namespace platform {
namespace {

struct EnvState {
  // A stored nullopt makes the variable read as not set even if the real environment has it; a
  // name without an entry falls through to the real environment.
  std::map<std::string, std::optional<std::string>> overrides;
  std::optional<std::string> program_path;
  std::optional<std::string> program_dir;
  std::optional<char> separator;
};

std::mutex g_mutex;
EnvState g_state;

const bool g_registered = sim::detail::register_reset([] {
  std::lock_guard lock(g_mutex);
  g_state = EnvState{};
});

bool same_name(const std::string& a, const std::string& b, bool ignore_case) {
  if (!ignore_case) return a == b;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

extern "C" char** environ;

std::optional<std::string> get_env(const std::string& name) {
  // Windows finds a variable in any letter case of its name.
  const bool ignore_case = is_windows();
  {
    std::lock_guard lock(g_mutex);
    // With case ignored, several keys can match and the map's order decides: "PATH" sorts before
    // "Path" and wins.
    for (const auto& [key, value] : g_state.overrides)
      if (same_name(key, name, ignore_case)) return value;
  }
  if (!ignore_case) return x11::real_env(name);
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    // The real lookup gets the name as the environment spells it: asked for "PATH" with an entry
    // "Path=/bin", eq is 4 and "Path" is passed on.
    const auto eq = entry.find('=');
    if (eq != std::string::npos && same_name(entry.substr(0, eq), name, true))
      return x11::real_env(entry.substr(0, eq));
  }
  return std::nullopt;
}

std::string program_path() {
  {
    std::lock_guard lock(g_mutex);
    if (g_state.program_path) return *g_state.program_path;
  }
  // Read once, on the first call without an override; later calls reuse it, also after an override
  // is removed.
  static const std::string path = x11::real_program_path();
  return path;
}

std::string program_dir() {
  {
    std::lock_guard lock(g_mutex);
    if (g_state.program_dir) return *g_state.program_dir;
  }
  static const std::string dir = x11::real_program_dir();
  return dir;
}

char path_separator() {
  std::lock_guard lock(g_mutex);
  return g_state.separator.value_or('/');
}

namespace sim {
void set_env(const std::string& name, std::optional<std::string> value) {
  std::lock_guard lock(g_mutex);
  g_state.overrides[name] = std::move(value);
}
void set_program_path(std::optional<std::string> path) {
  std::lock_guard lock(g_mutex);
  g_state.program_path = std::move(path);
}
void set_program_dir(std::optional<std::string> dir) {
  std::lock_guard lock(g_mutex);
  g_state.program_dir = std::move(dir);
}
void set_path_separator(std::optional<char> sep) {
  std::lock_guard lock(g_mutex);
  g_state.separator = sep;
}
}  // namespace sim
}  // namespace platform
