/*
 * Answers the startup folder from one mutex-guarded value that a test sets and the reset clears,
 * so startup_folder() gives nullopt until a path has been set, whatever the simulated system is.
 */
#include "app/platform/known_folders.h"
#include "app/platform/sim/known_folders_sim.h"
#include "app/platform/sim/sim_control.h"

#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
std::optional<std::string> g_startup;

const bool g_registered = sim::detail::register_reset([] {
  std::lock_guard lock(g_mutex);
  g_startup.reset();
});

}  // namespace

std::optional<std::string> startup_folder() {
  std::lock_guard lock(g_mutex);
  return g_startup;
}

namespace sim {
void set_startup_folder(std::optional<std::string> path) {
  std::lock_guard lock(g_mutex);
  g_startup = std::move(path);
}
}  // namespace sim
}  // namespace platform
