#include "app/platform/mouse_buttons.h"
#include "app/platform/input_hooks.h"
#include "app/platform/platform.h"
#include "app/platform/sim/input_sim.h"
#include "app/platform/sim/mouse_buttons_sim.h"
#include "app/platform/sim/sim_control.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<int> g_queries{0};

const bool g_registered = sim::detail::register_reset([] { g_queries = 0; });

}  // namespace

// One key state with the simulated GetAsyncKeyState, as on Windows: whoever
// queries first takes the "pressed since" bit.
LeftButtonState query_left_button() {
  if (!is_windows()) return {};
  ++g_queries;
  const uint16_t state = GetAsyncKeyState(kVkLButton);
  LeftButtonState out;
  out.down = (state & kKeyDownBit) != 0;
  out.pressed_since = (state & kKeyPressedSinceBit) != 0;
  return out;
}

namespace sim {
void set_left_button(bool down, bool pressed_since) { set_key_state(kVkLButton, down, pressed_since); }
int left_button_queries() { return g_queries.load(); }
}  // namespace sim
}  // namespace platform
