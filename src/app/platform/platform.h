// The operating-system layer. Everything the program needs from Windows goes
// through here: on Windows the backend calls the real API, elsewhere an
// in-process simulation answers (see sim/sim_control.h) over the real Linux
// backend in x11/. Plain C++ only.
#pragma once

namespace platform {

// True on Windows. Elsewhere false, unless a test switched the simulation on.
bool is_windows();

}  // namespace platform
