#include "app/platform/environment.h"
#include "app/platform/sim/sim_control.h"
#include "app/platform/x11/environment_x11.h"

#include <map>
#include <mutex>

namespace platform {
namespace {

struct EnvState {
  std::map<std::string, std::optional<std::string>> overrides;
  std::optional<std::string> program_dir;
  std::optional<char> separator;
};

std::mutex g_mutex;
EnvState g_state;

const bool g_registered = sim::detail::register_reset([] {
  std::lock_guard lock(g_mutex);
  g_state = EnvState{};
});

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  {
    std::lock_guard lock(g_mutex);
    auto it = g_state.overrides.find(name);
    if (it != g_state.overrides.end()) return it->second;
  }
  return x11::real_env(name);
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
