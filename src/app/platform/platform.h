// The operating-system layer. Everything the program needs from Windows goes
// through here: on Windows the backend calls the real API (win/); on Linux the
// program links x11/, which answers for the Windows-only facilities as a system
// without them. Tests link the in-process simulation instead (sim/, see
// sim/sim_control.h), which plays Windows when asked and otherwise uses x11/.
// Plain C++ only.
#pragma once

namespace platform {

// True on Windows. Elsewhere false, unless a test switched the simulation on.
bool is_windows();

}  // namespace platform
