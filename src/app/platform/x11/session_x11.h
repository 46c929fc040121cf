// Start-up and shutdown needs of the program on Linux: is a display there, and
// the termination signals turned into something the event loop can read.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// What decides the toolkit's platform plugin.
struct PlatformChoice {
  std::string qpa_env;                      // QT_QPA_PLATFORM
  std::optional<std::string> platform_arg;  // the -platform command-line option
  std::string session_type;                 // XDG_SESSION_TYPE
  bool wayland_display = false;             // WAYLAND_DISPLAY is set
  std::string display_env;                  // DISPLAY
  std::optional<std::string> display_arg;   // the -display command-line option
};

// The plugin names the toolkit may try, without their ":options": the
// -platform option, else QT_QPA_PLATFORM (each a ';'-separated list), else
// "wayland" in a Wayland session (by its type or WAYLAND_DISPLAY) and the
// default "xcb".
std::vector<std::string> toolkit_platforms(const PlatformChoice& choice);

// The choice of this process: its environment and the command line.
PlatformChoice platform_choice(int argc, char** argv);

// The X display the toolkit opens: the -display option (its name as the next
// argument, the last one given), else DISPLAY.
std::string toolkit_display(const PlatformChoice& choice);

// When the command line names a display, DISPLAY becomes that name: the
// connections the process opens besides the toolkit's, and the processes it
// starts, then reach the display the toolkit opens. An empty name changes
// nothing. Call before any other thread runs.
void adopt_command_line_display(const PlatformChoice& choice);

// Why the toolkit cannot reach an X display (none named, no server
// answering) when X is all it will try, or nullopt when one answers or
// another platform may be used.
std::optional<std::string> display_problem(const PlatformChoice& choice);

// Catches SIGTERM, SIGINT and SIGHUP: each one writes a byte to a pipe whose
// reading end is returned (non-blocking), -1 when the pipe cannot be made.
// The handler does nothing but that write.
int install_quit_signal_pipe();

}  // namespace platform::x11
