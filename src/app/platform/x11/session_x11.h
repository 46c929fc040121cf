// Start-up and shutdown needs of the program on Linux: is a display there, the
// per-user single-instance lock, and the termination signals.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/platform/x11/own_folder_x11.h"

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

// A connection to the X display kept open until the toolkit has its own: an
// X server that no other client keeps up (xvfb-run, a session whose first
// client is this program) resets when its last client leaves, and would
// drop the toolkit's connection made just after a check's was closed.
class DisplayHold {
 public:
  DisplayHold() = default;
  ~DisplayHold() { release(); }
  DisplayHold(const DisplayHold&) = delete;
  DisplayHold& operator=(const DisplayHold&) = delete;
  // Keeps `connection` (an xcb_connection_t, now this hold's), closing the one held before.
  void keep(void* connection);
  // Closes the connection.
  void release();

 private:
  void* connection_ = nullptr;
};

// Why the toolkit cannot reach an X display (none named, no server
// answering) when X is all it will try, or nullopt when one answers or
// another platform may be used. When one answers and `hold` is given, the
// connection that asked stays open in it; otherwise it is closed.
std::optional<std::string> display_problem(const PlatformChoice& choice, DisplayHold* hold = nullptr);

// A write to a pipe or socket whose other end is gone (the X server's, a
// helper's) fails with EPIPE instead of ending the process unannounced.
void ignore_broken_pipes();

// Catches SIGTERM, SIGINT and SIGHUP. Until route_quit_signals_to_pipe() each
// one ends the process at once with status 0 (nothing is there to save yet,
// and a start may be waiting on something that never answers); after it each
// one only writes a byte to a pipe, whose reading end (non-blocking) is
// returned here, -1 when the pipe cannot be made (the signals then keep
// ending the process at once).
int install_quit_signal_pipe();

// From now on a quit signal leaves a byte in the pipe for the event loop.
void route_quit_signals_to_pipe();

// The name of the single-instance lock of the machine named `host`: where
// machines share the home (and so the settings folder), each guards its own
// instance. Bytes other than letters, digits, '.', '-' and '_' are written
// as %XX, so that no host name can reach outside the folder.
std::string instance_lock_name(const std::string& host);

// This machine's host name; empty when it cannot be read.
std::string host_name();

// The single-instance guard of one user on one machine: a lock file in a
// folder of the user's alone, held with flock while the process lives. The
// system lets it go however the process ends, so the next start takes it
// over; no other user can reach, create or block it, and nothing in it ever
// waits.
struct InstanceLock {
  enum class State {
    taken,           // this is the user's running instance; `fd` holds the lock
    held_elsewhere,  // a live process of the user's holds the lock
    unavailable,     // no lock could be had (`problem` says why): run unguarded
    refused,         // the folder is another user's or reached through their link: not to be used at all
  };
  State state = State::unavailable;
  int fd = -1;  // close-on-exec; kept open for the process's life
  // What lay under the lock's name was not the user's lock (see OwnFile) and
  // was set aside, as told on stderr.
  bool set_aside = false;
  std::string problem;
};

// Takes the lock file `name` in `folder` (see open_own_folder) without
// waiting, with take_own_lock: a link, a FIFO, another user's file, a
// folder, or a second name under that name is never opened for what it
// points at nor waited on, but set aside, and so is a lock that no live
// process of the user's holds; the lock is then made afresh.
InstanceLock take_instance_lock(const OwnFolder& folder, const std::string& name);

// The same in the folder at `folder`, made (mode 0700) when missing.
InstanceLock take_instance_lock(const std::string& folder, const std::string& name);

}  // namespace platform::x11
