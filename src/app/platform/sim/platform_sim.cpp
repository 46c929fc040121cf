/*
 * Holds the switch behind is_windows() and the list of reset functions that other simulations add
 * during static initialisation.
 */
#include "app/platform/platform.h"
#include "app/platform/sim/sim_control.h"

#include <atomic>
#include <mutex>

namespace platform {
namespace {

std::atomic<bool> g_windows{false};

// Function-local statics are built on first use, so registration works whichever source file is
// initialised first.
std::mutex& resets_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::function<void()>>& resets() {
  static std::vector<std::function<void()>> v;
  return v;
}

}  // namespace

bool is_windows() { return g_windows.load(); }

namespace sim {

void set_windows(bool on) { g_windows = on; }

void reset() {
  g_windows = false;
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(resets_mutex());
    // Copied so that the functions run without holding the list's lock.
    fns = resets();
  }
  for (auto& fn : fns) fn();
}

namespace detail {
bool register_reset(std::function<void()> fn) {
  std::lock_guard lock(resets_mutex());
  resets().push_back(std::move(fn));
  return true;
}
}  // namespace detail

}  // namespace sim
}  // namespace platform
