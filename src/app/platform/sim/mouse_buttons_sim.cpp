#include "app/platform/mouse_buttons.h"
#include "app/platform/platform.h"
#include "app/platform/sim/mouse_buttons_sim.h"
#include "app/platform/sim/sim_control.h"

#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
LeftButtonState g_state;
int g_queries = 0;

const bool g_registered = sim::detail::register_reset([] {
  std::lock_guard lock(g_mutex);
  g_state = LeftButtonState{};
  g_queries = 0;
});

}  // namespace

LeftButtonState query_left_button() {
  if (!is_windows()) return {};
  std::lock_guard lock(g_mutex);
  ++g_queries;
  LeftButtonState out = g_state;
  g_state.pressed_since = false;
  return out;
}

namespace sim {
void set_left_button(bool down, bool pressed_since) {
  std::lock_guard lock(g_mutex);
  g_state.down = down;
  g_state.pressed_since = pressed_since;
}
int left_button_queries() {
  std::lock_guard lock(g_mutex);
  return g_queries;
}
}  // namespace sim
}  // namespace platform
