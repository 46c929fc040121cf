// The Linux backend the program ships with: the Windows-only facilities answer
// as a system without them, the rest reads the real process and X server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/clipboard.h"
#include "app/platform/cursor.h"
#include "app/platform/displays.h"
#include "app/platform/environment.h"
#include "app/platform/input_hooks.h"
#include "app/platform/keyboard_listener.h"
#include "app/platform/known_folders.h"
#include "app/platform/mouse_buttons.h"
#include "app/platform/platform.h"
#include "app/platform/registry.h"
#include "app/platform/screen_grab.h"
#include "app/platform/shell.h"
#include "app/platform/window.h"
#include "app/platform/x11/lock_holders_x11.h"
#include "app/platform/x11/session_x11.h"

namespace {

constexpr const char* kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

int g_hook_calls = 0;
intptr_t counting_hook(void*, int, uintptr_t, intptr_t) {
  ++g_hook_calls;
  return 0;
}

TEST(X11Backend, IsNotWindows) { EXPECT_FALSE(platform::is_windows()); }

TEST(X11Backend, WindowsOnlyFacilitiesAnswerAsASystemWithoutThem) {
  struct Case {
    const char* facility;
    std::function<bool()> answers_absent;
  };
  const Case cases[] = {
      {"cursor capture",
       [] { return platform::capture_system_cursor().status == platform::SystemCursorCapture::Status::InfoFailed; }},
      {"display devices",
       [] {
         platform::DisplayDevice device;
         platform::DisplayMode mode;
         return !platform::EnumDisplayDevicesW(0, device) &&
                !platform::EnumDisplaySettingsExW("\\\\.\\DISPLAY1", mode);
       }},
      {"per-monitor grab", [] { return !platform::grab_physical_rect(0, 0, 16, 16).has_value(); }},
      {"registry write",
       [] {
         std::string error;
         return !platform::reg_write_string(kRun, "Тавол_м", "/usr/bin/Tavol_m", &error) && !error.empty();
       }},
      {"registry read",
       [] {
         return !platform::reg_read_string(kRun, "Тавол_м") &&
                !platform::reg_read_dword("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                          "AppsUseLightTheme") &&
                platform::reg_read_value(kRun, "Тавол_м").status == platform::RegValue::Status::Missing;
       }},
      {"registry delete of a value that cannot exist",
       [] { return platform::reg_delete_value(kRun, "Тавол_м"); }},
      {"hot keys",
       [] {
         return !platform::RegisterHotKey(1, platform::kModAlt, platform::kVkSnapshot) &&
                platform::GetLastError() != 0 && !platform::UnregisterHotKey(1);
       }},
      {"hot-key messages",
       [] {
         // A message laid out as MSG with WM_HOTKEY: nothing reads it here.
         const uintptr_t msg[6] = {0, platform::kWmHotkey, 7, 0, 0, 0};
         return !platform::hotkey_id_of_message(msg) && !platform::hotkey_id_of_message(nullptr);
       }},
      {"low-level hooks",
       [] {
         int context = 0;
         const bool refused = platform::SetWindowsHookExW(platform::kWhKeyboardLL, counting_hook, &context) == 0 &&
                              platform::SetWindowsHookExW(platform::kWhMouseLL, counting_hook, &context) == 0;
         return refused && platform::GetLastError() != 0 && !platform::UnhookWindowsHookEx(0x1000) &&
                platform::CallNextHookEx(0, platform::kWmKeyDown, 0) == 0 && g_hook_calls == 0;
       }},
      {"key states",
       [] {
         return platform::GetAsyncKeyState(platform::kVkLButton) == 0 &&
                platform::GetAsyncKeyState(platform::kVkSnapshot) == 0;
       }},
      {"left button", [] {
         const auto state = platform::query_left_button();
         return !state.down && !state.pressed_since;
       }},
      {"keyboard listener",
       [] {
         std::string error;
         const auto listener = platform::start_keyboard_listener([](const auto&) {}, [](const auto&) {}, &error);
         return !platform::keyboard_listener_available() && !listener && !error.empty();
       }},
      {"window composition",
       [] {
         platform::AccentPolicy accent{platform::ACCENT_ENABLE_BLURBEHIND, 0, 0, 0};
         platform::WindowCompositionAttribData data{platform::WCA_ACCENT_POLICY, &accent, sizeof(accent)};
         return !platform::SetWindowCompositionAttribute(0x1234, &data);
       }},
      {"display affinity",
       [] {
         return !platform::SetWindowDisplayAffinity(0x1234, platform::kDisplayAffinityExcludeFromCapture) &&
                !platform::SetWindowDisplayAffinity(0x1234, platform::kDisplayAffinityMonitor);
       }},
      {"application identity", [] { return platform::SetCurrentProcessExplicitAppUserModelID("Brenvik.Tavol_m") < 0; }},
      {"Startup folder", [] { return !platform::startup_folder().has_value(); }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.answers_absent()) << c.facility;
}

TEST(X11Backend, EnvironmentIsTheProcessOwn) {
  ASSERT_EQ(::setenv("TAVOL_X11_BACKEND_PROBE", "Тавол_м value", 1), 0);
  ::unsetenv("TAVOL_X11_BACKEND_UNSET");
  EXPECT_EQ(platform::get_env("TAVOL_X11_BACKEND_PROBE"), std::optional<std::string>("Тавол_м value"));
  EXPECT_EQ(platform::get_env("tavol_x11_backend_probe"), std::nullopt) << "names keep their letter case";
  EXPECT_EQ(platform::get_env("TAVOL_X11_BACKEND_UNSET"), std::nullopt);

  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  ASSERT_GT(n, 0);
  const std::string exe(buf, static_cast<size_t>(n));
  EXPECT_EQ(platform::program_path(), exe);
  EXPECT_EQ(platform::path_separator(), '/');
  EXPECT_EQ(platform::program_dir() + platform::path_separator() +
                std::filesystem::path(exe).filename().string(),
            exe);
}

TEST(X11Backend, ClockRunsForward) {
  const double a = platform::monotonic_seconds();
  ::usleep(2000);
  EXPECT_GT(platform::monotonic_seconds(), a);
}

TEST(X11Backend, WithoutAnApplicationOrDisplayNothingIsPlacedOrGrabbed) {
  std::optional<std::string> display;
  if (const char* d = std::getenv("DISPLAY")) display = d;
  ::unsetenv("DISPLAY");
  std::string error;
  const std::vector<uint8_t> dib(40 + 4, 0);
  EXPECT_FALSE(platform::clipboard_available());
  EXPECT_FALSE(platform::set_clipboard_dib(dib, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(platform::grab_desktop_rect(0, 0, 8, 8).has_value());
  auto grabber = platform::make_frame_grabber();
  ASSERT_TRUE(grabber);
  uint8_t pixels[8 * 8 * 3];
  EXPECT_FALSE(grabber->grab_rgb(0, 0, 8, 8, pixels, 8 * 3));
  EXPECT_FALSE(grabber->pointer_position().has_value());
  if (display) ::setenv("DISPLAY", display->c_str(), 1);
}

// Xvfb now and then closes a connection opened just as another client's
// closes; both grabs connect afresh on their next call.
template <class Grab>
auto within_a_few_tries(Grab grab) {
  auto result = grab();
  for (int attempt = 1; attempt < 20 && !result; ++attempt) {
    ::usleep(20000);
    result = grab();
  }
  return result;
}

TEST(X11Backend, OnAnXDisplayTheDesktopIsGrabbed) {
  platform::x11::PlatformChoice choice;
  choice.qpa_env = "xcb";
  if (const char* display = std::getenv("DISPLAY")) choice.display_env = display;
  if (choice.display_env.empty() || platform::x11::display_problem(choice))
    GTEST_SKIP() << "no X display answers";
  // A rectangle over the top-left corner: the part outside the desktop is black.
  const auto grab = within_a_few_tries([] { return platform::grab_desktop_rect(-2, -1, 6, 3); });
  ASSERT_TRUE(grab.has_value());
  EXPECT_EQ(grab->width, 8);
  EXPECT_EQ(grab->height, 4);
  ASSERT_EQ(grab->channels, 3);
  ASSERT_EQ(grab->data.size(), size_t{8 * 4 * 3});
  for (int x = 0; x < 8; ++x) EXPECT_EQ(grab->data[static_cast<size_t>(x) * 3], 0) << "row above the desktop";
  auto grabber = platform::make_frame_grabber();
  std::vector<uint8_t> frame(16 * 9 * 3, 0xAB);
  EXPECT_TRUE(within_a_few_tries([&] { return grabber->grab_rgb(0, 0, 16, 9, frame.data(), 16 * 3); }));
  EXPECT_TRUE(grabber->pointer_position().has_value());
}

TEST(X11Session, ToolkitPlatformsFollowTheToolkitsOrderOfChoice) {
  using Names = std::vector<std::string>;
  struct Case {
    platform::x11::PlatformChoice choice;
    Names expected;
  };
  const Case cases[] = {
      {{"", std::nullopt, "", false}, Names{"xcb"}},
      {{"", std::nullopt, "x11", false}, Names{"xcb"}},
      {{"", std::nullopt, "wayland", false}, Names{"wayland", "xcb"}},
      {{"", std::nullopt, "", true}, Names{"wayland", "xcb"}},
      {{"wayland", std::nullopt, "", false}, Names{"wayland"}},
      {{"xcb", std::nullopt, "wayland", true}, Names{"xcb"}},
      {{"wayland;xcb", std::nullopt, "", false}, Names{"wayland", "xcb"}},
      {{"xcb:nograb;", std::nullopt, "", false}, Names{"xcb"}},
      {{"offscreen:configfile=/tmp/screens.json", std::nullopt, "", false}, Names{"offscreen"}},
      {{"xcb", std::string("offscreen"), "", false}, Names{"offscreen"}},
      {{"", std::string("minimal"), "wayland", true}, Names{"minimal"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::x11::toolkit_platforms(c.choice), c.expected)
        << c.choice.qpa_env << " / " << c.choice.platform_arg.value_or("-") << " / " << c.choice.session_type;
}

TEST(X11Session, TheCommandLineOptionIsFoundInEitherSpelling) {
  for (const char* option : {"-platform", "--platform"}) {
    char prog[] = "Tavol_m", other[] = "-style", style[] = "fusion", value[] = "offscreen";
    std::string opt = option;
    char* argv[] = {prog, other, style, opt.data(), value, nullptr};
    EXPECT_EQ(platform::x11::platform_choice(5, argv).platform_arg, std::optional<std::string>("offscreen")) << option;
  }
  char prog[] = "Tavol_m", dangling[] = "-platform";
  char* argv[] = {prog, dangling, nullptr};
  EXPECT_EQ(platform::x11::platform_choice(2, argv).platform_arg, std::nullopt);
}

TEST(X11Session, TheCommandLinesDisplayBecomesTheProcessDisplay) {
  std::optional<std::string> saved;
  if (const char* d = std::getenv("DISPLAY")) saved = d;
  using Args = std::vector<std::string>;
  const struct {
    Args args;
    const char* display;  // DISPLAY afterwards; it was ":5"
  } cases[] = {
      {{"-display", ":7"}, ":7"},
      {{"--display", ":7"}, ":7"},
      {{"-display", ":7", "-style", "fusion", "-display", ":8"}, ":8"},
      {{}, ":5"},
      {{"-display", ""}, ":5"},
      {{"-display"}, ":5"},
      {{"-display=:7"}, ":5"},
  };
  for (const auto& c : cases) {
    ::setenv("DISPLAY", ":5", 1);
    Args all = {"Tavol_m"};
    all.insert(all.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    platform::x11::adopt_command_line_display(
        platform::x11::platform_choice(static_cast<int>(all.size()), argv.data()));
    std::string label;
    for (const std::string& a : c.args) label += a + " ";
    EXPECT_STREQ(std::getenv("DISPLAY"), c.display) << label;
  }
  if (saved)
    ::setenv("DISPLAY", saved->c_str(), 1);
  else
    ::unsetenv("DISPLAY");
}

// A fresh folder under the system's temporary one, removed at the end.
struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavol-lock-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string at(const std::string& name) const { return (path / name).string(); }
};

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(X11Session, TheLockIsNamedForItsMachineAndNoHostNameReachesOutsideItsFolder) {
  const struct {
    std::string host;
    std::string name;
  } cases[] = {
      {"desk-7.example.org", "tavol_m_single_instance.desk-7.example.org.lock"},
      {"Under_Score", "tavol_m_single_instance.Under_Score.lock"},
      {"../../etc/x", "tavol_m_single_instance...%2F..%2Fetc%2Fx.lock"},
      {"a b%c", "tavol_m_single_instance.a%20b%25c.lock"},
      {"\xc3\xa9", "tavol_m_single_instance.%C3%A9.lock"},
      {"", "tavol_m_single_instance..lock"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::x11::instance_lock_name(c.host), c.name) << c.host;
  const std::string here = platform::x11::host_name();
  EXPECT_FALSE(here.empty());
  EXPECT_EQ(platform::x11::instance_lock_name(here).find('/'), std::string::npos);
}

// The lock's folder is made the user's alone: made 0700 with the parents it
// needs, closed to its owner where others had rights on it, and reached
// through a link as the folder the link leads to.
TEST(X11Session, TheLocksFolderIsMadeOrClosedToTheUserAlone) {
  using State = platform::x11::InstanceLock::State;
  struct Case {
    const char* name;
    mode_t mode;       // of the folder, made unless 0
    bool through_link; // the folder is named by a link to it
  } cases[] = {
      {"missing", 0, false},      {"private", 0700, false},         {"others may enter", 0755, false},
      {"the group may write", 0770, false}, {"everyone may write", 0777, false}, {"sticky, as /tmp", 01777, false},
      {"named by a link", 0755, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    ASSERT_EQ(::chmod(f.path.c_str(), 0755), 0);  // a parent of the user's that others may enter
    std::string folder = f.at("settings/below");
    if (c.mode) {
      ASSERT_EQ(::mkdir(f.at("settings").c_str(), 0755), 0);
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    }
    if (c.through_link) {
      ASSERT_EQ(::symlink(folder.c_str(), f.at("link").c_str()), 0);
      folder = f.at("link");
    }
    const platform::x11::InstanceLock lock = platform::x11::take_instance_lock(folder, "lock");
    ASSERT_EQ(lock.state, State::taken) << lock.problem;
    ::close(lock.fd);
    const std::string real = c.through_link ? f.at("settings/below") : folder;
    EXPECT_EQ(mode_of(real), 0700u);
    EXPECT_EQ(mode_of(real + "/lock"), 0600u);
    // Only what it made of the parents is the user's alone; the rest stays.
    EXPECT_EQ(mode_of(f.at("settings")), c.mode ? 0755u : 0700u);
    EXPECT_EQ(mode_of(f.path.string()), 0755u);
  }
}

// Another user's folder on the way to the program's folder, or another
// user's link there, is never used: the walk ends, nothing in it (or in the
// folder the link leads to) is made or changed, and the guard refuses.
TEST(X11OwnFolder, AnotherUsersFolderOrLinkOnTheWayIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  using platform::x11::OwnFolder;
  enum Plant { their_folder, own_link_to_their_folder, their_link_to_own_folder, their_folder_above,
               own_link_through_their_link, own_link_through_their_folder };
  const struct {
    const char* name;
    Plant plant;
  } cases[] = {{"another user's folder", their_folder},
               {"the user's link to another user's folder", own_link_to_their_folder},
               {"another user's link to a folder of the user's", their_link_to_own_folder},
               {"another user's folder above it", their_folder_above},
               {"the user's link through another user's link", own_link_through_their_link},
               {"the user's link through another user's folder", own_link_through_their_folder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    ASSERT_EQ(::chmod(f.path.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(f.at("above").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(f.at("above").c_str(), 0777), 0);
    const std::string theirs = f.at("theirs");
    ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const std::string own = f.at("projects");
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(own.c_str(), 02775), 0);
    const std::string at = f.at("above/app");
    switch (c.plant) {
      case their_folder:
        ASSERT_EQ(::rename(theirs.c_str(), at.c_str()), 0);
        break;
      case own_link_to_their_folder:
        ASSERT_EQ(::symlink(theirs.c_str(), at.c_str()), 0);
        break;
      case their_link_to_own_folder:
        ASSERT_EQ(::symlink(own.c_str(), at.c_str()), 0);
        ASSERT_EQ(::lchown(at.c_str(), 65534, 65534), 0);
        break;
      case their_folder_above:
        ASSERT_EQ(::chown(f.at("above").c_str(), 65534, 65534), 0);
        break;
      case own_link_through_their_link:
        ASSERT_EQ(::symlink(own.c_str(), f.at("their-link").c_str()), 0);
        ASSERT_EQ(::lchown(f.at("their-link").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::symlink("../their-link", at.c_str()), 0);
        break;
      case own_link_through_their_folder:
        ASSERT_EQ(::mkdir((theirs + "/mine").c_str(), 0700), 0);
        ASSERT_EQ(::symlink((theirs + "/mine").c_str(), at.c_str()), 0);
        break;
    }
    const OwnFolder folder = platform::x11::open_own_folder(f.path.string(), {{"above", false}, {"app", true}});
    EXPECT_EQ(folder.state, OwnFolder::State::foreign) << folder.problem;
    EXPECT_EQ(folder.fd, -1);
    EXPECT_NE(folder.problem.find("another user"), std::string::npos) << folder.problem;
    EXPECT_NE(folder.problem.find(c.plant == their_folder_above ? f.at("above") : at), std::string::npos)
        << folder.problem;
    if (c.plant == own_link_through_their_link || c.plant == own_link_through_their_folder) {
      EXPECT_NE(folder.problem.find("leads through " + f.at(c.plant == own_link_through_their_link ? "their-link"
                                                                                                   : "theirs")),
                std::string::npos)
          << folder.problem;
    }
    // Where their entry lies in a folder of the user's, the user may move it.
    EXPECT_TRUE(folder.user_may_move);
    const platform::x11::InstanceLock lock = platform::x11::take_instance_lock(folder, "lock");
    EXPECT_EQ(lock.state, platform::x11::InstanceLock::State::refused);
    EXPECT_EQ(lock.fd, -1);
    // Nothing made or changed there.
    EXPECT_EQ(mode_of(c.plant == their_folder ? at : theirs), 0777u);
    EXPECT_EQ(mode_of(own), 02775u);
    EXPECT_FALSE(std::filesystem::exists(own + "/lock"));
    // A folder of the user's above it is closed to others' writes all the same.
    EXPECT_EQ(mode_of(f.at("above")), c.plant == their_folder_above ? 0777u : 0755u);
    if (c.plant == their_folder_above) EXPECT_FALSE(std::filesystem::exists(at));
  }
}

// The folders from the base down are closed to others' writes on the way, the
// program's own to the user alone; a link of the user's own is followed.
TEST(X11OwnFolder, TheFoldersOnTheWayAreClosedToOthersWrites) {
  using platform::x11::OwnFolder;
  Folder f;
  ASSERT_EQ(::chmod(f.path.c_str(), 0777), 0);  // the base stays as it is
  const std::string a = f.at("a"), b = f.at("a/b"), real = f.at("elsewhere"), own = f.at("elsewhere/own");
  for (const auto& [path, mode] : {std::pair{a, 0777}, {b, 02775}, {real, 0777}, {own, 0777}}) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  ASSERT_EQ(::symlink(real.c_str(), f.at("a/b/c").c_str()), 0);  // the user's link, as to another disk
  const OwnFolder folder =
      platform::x11::open_own_folder(f.path.string(), {{"a", false}, {"b", false}, {"c", false}, {"own", true},
                                                       {"made", true}});
  ASSERT_EQ(folder.state, OwnFolder::State::ready) << folder.problem;
  EXPECT_EQ(folder.path, f.at("a/b/c/own/made"));
  EXPECT_FALSE(folder.was_open) << "a folder made now was never open";
  EXPECT_EQ(mode_of(f.path.string()), 0777u);
  EXPECT_EQ(mode_of(a), 0755u);
  EXPECT_EQ(mode_of(b), 02755u);
  EXPECT_EQ(mode_of(real), 0755u);
  EXPECT_EQ(mode_of(own), 0700u);
  EXPECT_EQ(mode_of(own + "/made"), 0700u);
  const OwnFolder again = platform::x11::open_own_folder(f.path.string(), {{"a", false}, {"b", false}, {"c", false},
                                                                           {"own", true}}, false);
  EXPECT_EQ(again.state, OwnFolder::State::ready);
  const OwnFolder missing = platform::x11::open_own_folder(f.path.string(), {{"a", false}, {"none", true}}, false);
  EXPECT_EQ(missing.state, OwnFolder::State::missing);
  EXPECT_FALSE(std::filesystem::exists(f.at("a/none")));
}

TEST(X11Session, TheInstanceLockIsOneUsersAndEndsWithItsHolder) {
  using State = platform::x11::InstanceLock::State;
  Folder f;
  const std::string folder = f.at("made/below");
  // Made with its folder; a second take, another open of the file, finds it held.
  const platform::x11::InstanceLock first = platform::x11::take_instance_lock(folder, "lock");
  ASSERT_EQ(first.state, State::taken) << first.problem;
  EXPECT_TRUE(::fcntl(first.fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(platform::x11::take_instance_lock(folder, "lock").state, State::held_elsewhere);
  ::close(first.fd);
  const platform::x11::InstanceLock again = platform::x11::take_instance_lock(folder, "lock");
  EXPECT_EQ(again.state, State::taken) << again.problem;
  ::close(again.fd);

  // A holder killed while it holds the lock: the next take has it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const platform::x11::InstanceLock held = platform::x11::take_instance_lock(folder, "lock");
    const char byte = held.state == State::taken ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  EXPECT_EQ(platform::x11::take_instance_lock(folder, "lock").state, State::held_elsewhere);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  const platform::x11::InstanceLock after_kill = platform::x11::take_instance_lock(folder, "lock");
  EXPECT_EQ(after_kill.state, State::taken) << after_kill.problem;
  ::close(after_kill.fd);
  ::close(ready[0]);
  ::close(ready[1]);
}

// What lies under the lock's name in the user's folder (put there while
// others could write in it) is set aside: the entry itself is removed, never
// what it names, nothing waits on it, and the lock is a new file of the
// user's. A folder of the user's own under the name stays, and there is no lock.
TEST(X11Session, WhatLiesUnderTheLocksNameIsSetAsideNeverOpenedForWhatItPointsAtNorWaitedOn) {
  using State = platform::x11::InstanceLock::State;
  const bool root = ::geteuid() == 0;
  Folder f;
  ASSERT_EQ(::mkfifo(f.at("fifo").c_str(), 0666), 0);
  ASSERT_EQ(::close(::open(f.at("target").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  ASSERT_EQ(::symlink(f.at("fifo").c_str(), f.at("link-to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink(f.at("target").c_str(), f.at("link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink(f.at("nowhere").c_str(), f.at("dangling").c_str()), 0);
  std::vector<std::string> names = {"fifo", "link-to-fifo", "link-to-file", "dangling"};
  if (root) {
    ASSERT_EQ(::close(::open(f.at("others").c_str(), O_CREAT | O_WRONLY, 0666)), 0);
    ASSERT_EQ(::chown(f.at("others").c_str(), 65534, 65534), 0);
    names.push_back("others");
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // A FIFO opened to be read would wait for a writer: this test would hang.
    const platform::x11::InstanceLock lock = platform::x11::take_instance_lock(f.path.string(), name);
    ASSERT_EQ(lock.state, State::taken) << lock.problem;
    EXPECT_TRUE(lock.set_aside);
    struct stat st;
    ASSERT_EQ(::lstat(f.at(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::close(lock.fd);
  }
  // The link's target is left as it was, and unlocked; nothing was made where the dangling one led.
  EXPECT_EQ(std::filesystem::file_size(f.at("target")), 0u);
  const int target = ::open(f.at("target").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(::flock(target, LOCK_EX | LOCK_NB), 0);
  ::close(target);
  EXPECT_FALSE(std::filesystem::exists(f.at("nowhere")));

  ASSERT_EQ(::mkdir(f.at("folder").c_str(), 0700), 0);
  ASSERT_EQ(::close(::open(f.at("folder/inside").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  const platform::x11::InstanceLock in_the_way = platform::x11::take_instance_lock(f.path.string(), "folder");
  EXPECT_EQ(in_the_way.state, State::unavailable);
  EXPECT_EQ(in_the_way.fd, -1);
  EXPECT_NE(in_the_way.problem.find("folder"), std::string::npos) << in_the_way.problem;
  EXPECT_TRUE(std::filesystem::exists(f.at("folder/inside")));
}

}  // namespace

// The kernel's table of locks read for who took an flock on one file: only
// takers (not waiters, not other kinds of lock) of that very file, and only
// pids in sight.
TEST(X11LockHolders, TheTableNamesTheTakersOfAnFlockOnThatFileAlone) {
  const unsigned long long dev = makedev(0xfe, 0x01);
  const unsigned long long ino = 4242;
  const struct {
    const char* name;
    const char* table;
    std::vector<long> takers;
  } cases[] = {
      {"one taker", "1: FLOCK  ADVISORY  WRITE 100 fe:01:4242 0 EOF\n", {100}},
      {"a taker out of the pid namespace", "1: FLOCK  ADVISORY  WRITE 0 fe:01:4242 0 EOF\n", {}},
      {"another device, another inode",
       "1: FLOCK  ADVISORY  WRITE 100 fe:02:4242 0 EOF\n2: FLOCK  ADVISORY  WRITE 100 fe:01:42420 0 EOF\n", {}},
      {"a waiter behind the taker",
       "1: FLOCK  ADVISORY  WRITE 100 fe:01:4242 0 EOF\n1: -> FLOCK  ADVISORY  WRITE 200 fe:01:4242 0 EOF\n", {100}},
      {"a record lock beside the flock",
       "1: POSIX  ADVISORY  WRITE 200 fe:01:4242 0 EOF\n2: FLOCK  ADVISORY  WRITE 100 fe:01:4242 0 EOF\n", {100}},
      {"two shared takers",
       "1: FLOCK  ADVISORY  READ  100 fe:01:4242 0 EOF\n2: FLOCK  ADVISORY  READ  200 fe:01:4242 0 EOF\n", {100, 200}},
      {"an empty table", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::x11::flock_takers_in(c.table, dev, ino), c.takers) << c.name;
}

namespace {

// A processes folder as the system shows it: the table of locks, and for
// each process its uids and its descriptors (links to what they have open).
struct FakeProc {
  Folder f;
  std::string file = f.at("lock"), other = f.at("other");
  struct stat st {};
  FakeProc() {
    for (const std::string& p : {file, other}) ::close(::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ::stat(file.c_str(), &st);
    std::filesystem::create_directory(f.at("proc"));
  }
  std::string root() const { return f.at("proc"); }
  void locks(long taker) const {
    std::FILE* out = std::fopen((root() + "/locks").c_str(), "w");
    std::fprintf(out, "1: FLOCK  ADVISORY  WRITE %ld %02x:%02x:%llu 0 EOF\n", taker, major(st.st_dev),
                 minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    std::fclose(out);
  }
  // A process with uids `uids` and descriptor `fd` open on `target`.
  void process(long pid, const std::string& uids, int fd, const std::string& target) const {
    const std::string dir = root() + "/" + std::to_string(pid);
    std::filesystem::create_directories(dir + "/fd");
    std::FILE* out = std::fopen((dir + "/status").c_str(), "w");
    std::fprintf(out, "Name:\tx\nUid:\t%s\nGid:\t0\t0\t0\t0\n", uids.c_str());
    std::fclose(out);
    ::symlink(target.c_str(), (dir + "/fd/" + std::to_string(fd)).c_str());
  }
};

}  // namespace

// A lock is held only by a live process of the user's own (every uid the
// user's) that has that very file open, this process's probe aside: the
// taker the table names may have ended, its lock living on in a child, or be
// another user's. Only where no process is shown at all is the answer unknown.
TEST(X11LockHolders, ALockIsHeldOnlyByALiveProcessOfTheUsersOwnThatHasTheFileOpen) {
  using platform::x11::LockHolder;
  const std::string mine = "1000\t1000\t1000\t1000", theirs = "65534\t65534\t65534\t65534";
  enum Plant { none, taker_mine, taker_theirs, child_mine, child_theirs, mixed_uids, other_file, probe_only,
               self_other_fd, no_processes };
  const struct {
    const char* name;
    Plant plant;
    LockHolder holder;
  } cases[] = {
      {"the taker is the user's and has the file open", taker_mine, LockHolder::user},
      {"the taker is another user's", taker_theirs, LockHolder::none},
      {"the taker ended; a child of the user's keeps the file", child_mine, LockHolder::user},
      {"the taker ended; a child of another user's keeps the file", child_theirs, LockHolder::none},
      {"a process acting with one of the user's uids", mixed_uids, LockHolder::none},
      {"a process of the user's with another file open", other_file, LockHolder::none},
      {"this process through its probe alone", probe_only, LockHolder::none},
      {"this process through another descriptor", self_other_fd, LockHolder::user},
      {"nobody", none, LockHolder::none},
      {"no processes shown", no_processes, LockHolder::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProc proc;
    proc.locks(c.plant == taker_mine || c.plant == taker_theirs || c.plant == mixed_uids ? 100 : 77);
    if (c.plant != no_processes) proc.process(1, "0\t0\t0\t0", 3, proc.file);  // root's, not the user's
    switch (c.plant) {
      case taker_mine: proc.process(100, mine, 5, proc.file); break;
      case taker_theirs: proc.process(100, theirs, 5, proc.file); break;
      case child_mine: proc.process(101, mine, 5, proc.file); break;
      case child_theirs: proc.process(101, theirs, 5, proc.file); break;
      case mixed_uids: proc.process(100, "65534\t1000\t65534\t65534", 5, proc.file); break;
      case other_file: proc.process(100, mine, 5, proc.other); break;
      case probe_only: proc.process(300, mine, 9, proc.file); break;
      case self_other_fd: proc.process(300, mine, 9, proc.file); proc.process(300, mine, 4, proc.file); break;
      case none: case no_processes: break;
    }
    platform::x11::ProcView view;
    view.root = proc.root();
    view.self = 300;
    view.probe = 9;
    view.user = 1000;
    EXPECT_EQ(platform::x11::lock_holder_in(view, proc.st.st_dev, proc.st.st_ino), c.holder);
  }
}
