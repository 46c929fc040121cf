// Test controls of the simulated left mouse button.
#pragma once

namespace platform::sim {

// What the next queries answer while the simulation plays Windows. The left
// button is VK_LBUTTON of the simulated key state (input_sim.h), so its
// "pressed since" bit is answered once to whichever query comes first, the
// mouse chord's poll included, and then cleared, as the system does.
void set_left_button(bool down, bool pressed_since = false);
int left_button_queries();

}  // namespace platform::sim
