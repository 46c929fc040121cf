// Start-up and shutdown needs of the program on Linux: is a display there, and
// the termination signals turned into something the event loop can read.
#pragma once

#include <optional>
#include <string>

namespace platform::x11 {

// Why the toolkit could not reach an X display (DISPLAY unset, no server
// answering), or nullopt when one answers or another platform was chosen.
std::optional<std::string> display_problem();

// Catches SIGTERM and SIGINT: each one writes a byte to a pipe whose reading
// end is returned (non-blocking), -1 when the pipe cannot be made. The
// handler does nothing but that write.
int install_quit_signal_pipe();

}  // namespace platform::x11
