// End-to-end harness: an X server of its own (optionally a window manager and a
// notification-area host), the real program started with a fresh home folder,
// xdotool-driven input, waiting on conditions, and the files the program writes.
// Everything a Session starts is killed when it ends.
#pragma once

#include <sys/types.h>

#include <QImage>
#include <QRect>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/settings.h"

namespace e2e {

// Polls pred() every step_ms until it holds or timeout_ms passes; returns pred().
// Runs no event loop (the harness talks to other processes only).
bool wait_for(const std::function<bool()>& pred, int timeout_ms = 10000, int step_ms = 50);

// Whether ffmpeg decodes the whole video, to its last frame, without an error.
bool decodes_to_the_end(const QString& video);

using Env = std::map<std::string, std::optional<std::string>>;  // nullopt: unset

// A child process in its own process group; killed (whole group) when destroyed.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv[0] (searched in PATH) with the current environment changed by
  // `env`; stdout and stderr go to `log_path` (or /dev/null). `inherit_fd` stays open in the child.
  bool start(const std::vector<std::string>& argv, const Env& env = {}, const std::string& log_path = {},
             int inherit_fd = -1);
  pid_t pid() const { return pid_; }
  bool running();
  // Exit status (128 + signal for a signal death) once it has ended within timeout_ms.
  std::optional<int> wait_exit(int timeout_ms);
  // Sends `sig` to the process group.
  void signal(int sig);
  // Kills the group with SIGKILL and reaps the process.
  void kill();
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string log_path_;
};

class Session {
 public:
  struct Options {
    int width = 1920;
    int height = 1080;
    bool window_manager = false;  // openbox
    bool tray_host = false;       // trayer as the notification area, top left
    bool compositor = false;      // xcompmgr as the compositing manager
    bool open_to_all = false;     // every user's clients may connect (-ac), as on a shared machine
    // The server resets when its last client leaves, as xinit's and
    // xvfb-run's do (no -noreset).
    bool resets_when_left = false;
  };

  Session();
  explicit Session(const Options& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // False when the X server (or a requested helper) could not be started; error() says why.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }

  // The user's home (USERPROFILE of the program) and the program's settings file.
  QString home() const;
  QString settings_path() const;
  // Where the program keeps the working files of its recordings.
  QString recordings_folder() const;
  // The program's temporary folder (TMPDIR).
  QString temp_folder() const;
  void write_settings(const Json& values) const;
  Json read_settings() const;  // null when missing or not JSON

  // Starts the program (TAVOL_EXE) with the session's display, home and temp folder.
  // The session owns the process; its output goes to a log in the session folder.
  Process& start_app(const Env& env = {}, const std::vector<std::string>& args = {});
  // Starts it as start_app does, as on another machine named `host` that
  // shares the home (a host name of its own, through unshare; needs root).
  Process& start_app_on_host(const std::string& host, const Env& env = {});

  // A command against the session's display; returns its stdout.
  std::string run(const std::vector<std::string>& argv, int* exit_code = nullptr) const;

  // Windows carrying the process id (only mapped ones when visible_only).
  std::vector<unsigned long> windows_of(pid_t pid, bool visible_only = true) const;
  // Visible windows of the process at least min_width by min_height.
  std::vector<unsigned long> large_windows_of(pid_t pid, int min_width = 200, int min_height = 100) const;
  std::optional<QRect> geometry(unsigned long window) const;
  QString window_name(unsigned long window) const;
  // Asks the window to close as a window manager would (WM_DELETE_WINDOW).
  bool close_window(unsigned long window) const;
  // Asks again every 2 s until done() holds (a request sent while the window is
  // still being taken over by the window manager can go unanswered, and on a
  // loaded machine a sanitizer build's message box has let a minute of them go).
  bool close_window_until(unsigned long window, const std::function<bool()>& done, int timeout_ms = 120000) const;
  // Puts the pointer at (x, y) and waits until it is there.
  void move_pointer(int x, int y) const;
  void click(int x, int y, int button = 1) const;
  void key(const std::string& keys) const;  // xdotool key names, e.g. "Escape", "ctrl+s"
  void type_text(const std::string& text) const;
  // Press at (x1, y1), move to (x2, y2) in steps, release.
  void drag(int x1, int y1, int x2, int y2, int button = 1) const;
  // The whole screen as an image file (PNG by the name's suffix).
  bool save_screen(const QString& path) const;
  // The whole screen now, read through a file of its own in the session folder;
  // null when it could not be read.
  QImage screen_image() const;

  // The process's icon in the notification area (needs tray_host).
  std::optional<unsigned long> tray_icon_of(pid_t pid, int timeout_ms = 30000) const;
  // Opens the icon's context menu and chooses its entry number `entry` (1 = first) with the keyboard.
  bool choose_tray_menu_entry(pid_t pid, int entry) const;

  // Another user of the machine, `nobody`, with a home of its own. Needs
  // root: the session folder is opened to that user, the temporary folder
  // becomes sticky and writable by all (as /tmp is, and every user's TMPDIR),
  // and the program is copied where that user may run it. False, with
  // error(), when that fails.
  static constexpr uid_t kOtherUid = 65534;
  bool share_with_other_user();
  QString other_home() const;
  // Starts the program as the other user, with its home and the shared temporary folder.
  Process& start_app_as_other(const Env& env = {}, const std::vector<std::string>& args = {});
  // Runs the test's planter (tests/plant) as the other user; its exit status.
  int plant_as_other(const std::vector<std::string>& args) const;
  // Starts it as the other user to go on running until the session ends.
  Process& start_plant_as_other(const std::vector<std::string>& args);
  // Starts it so and waits until it is ready (its "ready" line); false when
  // it did not get there. It stays, or (flock-child) leaves a child of its
  // own that stays, until the session ends. `output`: what it printed.
  bool plant_and_hold_as_other(const std::vector<std::string>& args, std::string* output);

 private:
  bool start_x(const Options& options);
  Process& start_program(const std::vector<std::string>& argv, const Env& env);
  std::vector<std::string> plant_command(const std::vector<std::string>& args) const;
  // System V objects keyed on files of the session's temporary folder (planted by a test).
  void remove_ipc_objects() const;

  std::string error_;
  std::string display_;
  std::string dir_;  // session folder: home, tmp, logs
  std::string shared_program_;  // the copy of the program the other user runs
  mutable int screens_read_ = 0;
  std::unique_ptr<Process> xserver_;
  std::unique_ptr<Process> wm_;
  std::unique_ptr<Process> tray_;
  std::unique_ptr<Process> compositor_;
  std::vector<std::unique_ptr<Process>> apps_;
};

// Skips the test when the session could not be set up.
#define TAVOL_REQUIRE_SESSION(session)                                             \
  do {                                                                             \
    if (!(session).ok()) GTEST_SKIP() << "no X session: " << (session).error();    \
  } while (0)

}  // namespace e2e
