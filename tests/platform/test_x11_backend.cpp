// The Linux backend the program ships with: the Windows-only facilities answer
// as a system without them, the rest reads the real process and X server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// A child that takes an flock on `path` and holds it until killed: a file
// of the user's (made when missing), or, as another user (nobody), what it
// opened while it could (a folder too). Its pid once it holds the lock, -1
// when it cannot.
pid_t hold_flock_in_child(const std::string& path, bool as_other = false) {
  int up[2];
  if (::pipe(up) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), (as_other ? O_RDONLY : O_RDWR | O_CREAT) | O_NOFOLLOW | O_NONBLOCK, 0600);
    const bool held = fd >= 0 &&
                      (!as_other || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0)) &&
                      ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const char byte = held ? 1 : 0;
    if (::write(up[1], &byte, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  char byte = 0;
  const bool held = child > 0 && ::read(up[0], &byte, 1) == 1 && byte == 1;
  ::close(up[0]);
  ::close(up[1]);
  if (child > 0 && !held) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return held ? child : -1;
}

// The names in `folder` that begin with `prefix`.
std::vector<std::string> names_beginning(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) out.push_back(entry.path().filename().string());
  return out;
}

// Takes the instance lock `name` in `folder` in `starts` children at once;
// what each got, sorted: T taken, H held elsewhere, U unguarded. Each holds
// what it took until all have told. What they set aside is not told here.
std::string takes_at_once(const std::string& folder, const std::string& name, int starts) {
  using State = platform::x11::InstanceLock::State;
  int go[2], told[2];
  if (::pipe(go) != 0 || ::pipe(told) != 0) return "no pipe";
  std::vector<pid_t> children;
  for (int i = 0; i < starts; ++i) {
    const pid_t start = ::fork();
    if (start == 0) {
      ::close(go[1]);
      ::dup2(::open("/dev/null", O_WRONLY), 2);
      char byte = 0;
      if (::read(go[0], &byte, 1) != 0) ::_exit(1);
      const platform::x11::InstanceLock taken = platform::x11::take_instance_lock(folder, name);
      const char state = taken.state == State::taken ? 'T' : taken.state == State::held_elsewhere ? 'H' : 'U';
      if (::write(told[1], &state, 1) != 1) ::_exit(1);
      for (;;) ::pause();  // holding what it took
    }
    if (start > 0) children.push_back(start);
  }
  ::close(go[0]);
  ::close(go[1]);  // all at once
  std::string states;
  for (size_t i = 0; i < children.size(); ++i) {
    char state = 0;
    if (::read(told[0], &state, 1) != 1) break;
    states += state;
  }
  for (const pid_t child : children) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::close(told[0]);
  ::close(told[1]);
  std::sort(states.begin(), states.end());
  return states;
}

// Starts at once, beside a lock another user holds on the file at the
// lock's name (opened while the folder was open to them): each sets that
// file aside and makes a lock of its own, and one of them holds it. Setting
// aside goes by the name, so without the folder's turn two could each
// remove what another had just made, and more than one would hold a lock.
TEST(X11Session, StartsAtOnceBesideALockAnotherUserHoldsLeaveOneHolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  Folder f;
  ASSERT_EQ(::chmod(f.path.c_str(), 0700), 0);
  const std::string lock = f.at("lock");
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ::unlink(lock.c_str());
    ASSERT_EQ(::close(::open(lock.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);
    const pid_t theirs = hold_flock_in_child(lock, true);
    ASSERT_GT(theirs, 0);
    const std::string states = takes_at_once(f.path.string(), "lock", 6);
    ::kill(theirs, SIGKILL);
    ::waitpid(theirs, nullptr, 0);
    ASSERT_EQ(states, "HHHHHT");
  }
}

// Between the look at what lies under the lock's name and its move, it goes,
// or something else comes in its place: the take looks at the name again and
// takes the guard, never running unguarded. A lock another start has just
// taken there is given back to the name, where it holds the guard.
TEST(X11Session, WhatGoesOrComesUnderTheLocksNameWhileItIsSetAsideIsJudgedAnew) {
  using State = platform::x11::InstanceLock::State;
  enum Planted { own_folder, fifo };
  enum Meanwhile { goes, users_file, another_folder, another_starts_lock };
  const struct {
    const char* name;
    Planted planted;
    Meanwhile meanwhile;
    State state;
  } cases[] = {
      {"a folder of the user's goes", own_folder, goes, State::taken},
      {"a folder of the user's is replaced by a file of the user's", own_folder, users_file, State::taken},
      {"a folder of the user's is replaced by another one", own_folder, another_folder, State::taken},
      {"a folder of the user's is replaced by another start's lock", own_folder, another_starts_lock,
       State::held_elsewhere},
      {"a FIFO goes", fifo, goes, State::taken},
      {"a FIFO is replaced by a file of the user's", fifo, users_file, State::taken},
      {"a FIFO is replaced by a folder of the user's", fifo, another_folder, State::taken},
      {"a FIFO is replaced by another start's lock", fifo, another_starts_lock, State::held_elsewhere},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    const std::string lock = f.at("lock"), went = f.at("went");
    if (c.planted == own_folder) {
      ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
      ASSERT_EQ(::close(::open((lock + "/inside").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    } else {
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    }
    pid_t holder = -1;
    struct stat came {};
    int calls = 0;
    platform::x11::set_aside_hook_for_tests([&](int, const std::string& name) {
      if (calls++ || name != "lock" || ::rename(lock.c_str(), went.c_str()) != 0) return;
      switch (c.meanwhile) {
        case goes: break;
        case users_file: ::close(::open(lock.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); break;
        case another_folder:
          ::mkdir(lock.c_str(), 0700);
          ::close(::open((lock + "/theirs").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
          break;
        case another_starts_lock: holder = hold_flock_in_child(lock); break;
      }
      ::lstat(lock.c_str(), &came);
    });
    testing::internal::CaptureStderr();
    const platform::x11::InstanceLock taken = platform::x11::take_instance_lock(f.path.string(), "lock");
    const std::string told = testing::internal::GetCapturedStderr();
    platform::x11::set_aside_hook_for_tests({});
    EXPECT_EQ(taken.state, c.state) << taken.problem << "\n" << told;
    EXPECT_EQ(calls, c.meanwhile == another_folder ? 2 : 1);
    if (c.meanwhile == another_starts_lock) EXPECT_GT(holder, 0);
    // What went is where it went, whole; a folder that came is kept whole beside the name.
    EXPECT_TRUE(std::filesystem::exists(c.planted == own_folder ? went + "/inside" : went));
    const std::vector<std::string> aside = names_beginning(f.path, "lock.set-aside-");
    if (c.meanwhile == another_folder) {
      ASSERT_EQ(aside.size(), 1u) << told;
      EXPECT_TRUE(std::filesystem::exists(f.at(aside.front() + "/theirs")));
    } else {
      EXPECT_TRUE(aside.empty()) << told;
    }
    struct stat now {};
    ASSERT_EQ(::lstat(lock.c_str(), &now), 0);
    EXPECT_TRUE(S_ISREG(now.st_mode));
    if (c.meanwhile == users_file || c.meanwhile == another_starts_lock) {
      EXPECT_EQ(now.st_ino, came.st_ino) << "the file that came is the lock";
    }
    if (c.meanwhile == another_starts_lock) {
      const int probe = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the other start still holds the guard";
      ::close(probe);
    }
    EXPECT_EQ(told.find("cannot"), std::string::npos) << told;
    if (taken.fd >= 0) ::close(taken.fd);
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
  }
}

// Two starts at once beside another user's hold on the folder itself
// (opened while it was open to them), which costs the takes the folder's
// turn, with a folder under the lock's name: one of them sets it aside and
// holds the guard, the other finds it held; neither runs unguarded.
TEST(X11Session, TwoStartsAtOnceBesideAnotherUsersHoldOnTheFolderLeaveOneHolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  constexpr int kRounds = 150;
  for (const bool theirs : {false, true}) {
    SCOPED_TRACE(theirs ? "another user's folder with a file" : "a folder of the user's with a file");
    Folder f;
    ASSERT_EQ(::chmod(f.path.c_str(), 0700), 0);
    const std::string lock = f.at("lock");
    // Their hold on the folder: it was opened while it was open to them.
    const pid_t folder_holder = hold_flock_in_child(f.path.string(), true);
    ASSERT_GT(folder_holder, 0);
    std::string failures;
    for (int round = 0; round < kRounds; ++round) {
      std::error_code ec;
      std::filesystem::remove_all(lock, ec);
      for (const std::string& name : names_beginning(f.path, "lock.set-aside-")) std::filesystem::remove_all(f.at(name), ec);
      ASSERT_EQ(::mkdir(lock.c_str(), 0777), 0);
      ASSERT_EQ(::close(::open((lock + "/inside").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);
      if (theirs) {
        ASSERT_EQ(::chown((lock + "/inside").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
      }
      const std::string states = takes_at_once(f.path.string(), "lock", 2);
      if (states != "HT") failures += " round " + std::to_string(round) + ": " + states;
    }
    EXPECT_TRUE(failures.empty()) << failures;
    ::kill(folder_holder, SIGKILL);
    ::waitpid(folder_holder, nullptr, 0);
  }
}

// What lies under the lock's name in the user's folder (put there while
// others could write in it) is set aside: the entry itself is removed, never
// what it names, nothing waits on it, and the lock is a new file of the
// user's. A folder of the user's own under the name is kept whole under a new name.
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

  // A folder of the user's under the name is moved whole to a name told, and the guard is taken.
  ASSERT_EQ(::mkdir(f.at("folder").c_str(), 0700), 0);
  ASSERT_EQ(::close(::open(f.at("folder/inside").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  testing::internal::CaptureStderr();
  const platform::x11::InstanceLock in_the_way = platform::x11::take_instance_lock(f.path.string(), "folder");
  const std::string told = testing::internal::GetCapturedStderr();
  ASSERT_EQ(in_the_way.state, State::taken) << in_the_way.problem;
  ::close(in_the_way.fd);
  const std::string moved = " moved with all it holds to ";
  const size_t at = told.find(moved + f.at("folder.set-aside-"));
  ASSERT_NE(at, std::string::npos) << told;
  const size_t from = at + moved.size();
  const std::string aside = told.substr(from, told.find_first_of(" \n", from) - from);
  EXPECT_TRUE(std::filesystem::exists(aside + "/inside")) << aside;
  EXPECT_TRUE(std::filesystem::is_regular_file(f.at("folder")));
}

}  // namespace

// An open file's fdinfo tells the locks it holds: only an flock counts.
TEST(X11LockHolders, AnOpenFilesLockLinesTellWhetherItHoldsAnFlock) {
  const char* head = "pos:\t0\nflags:\t0100002\nmnt_id:\t29\nino:\t4242\n";
  const struct {
    const char* name;
    const char* lines;
    bool holds;
  } cases[] = {
      {"an exclusive flock", "lock:\t1: FLOCK  ADVISORY  WRITE 100 fe:01:4242 0 EOF\n", true},
      {"a shared flock", "lock:\t1: FLOCK  ADVISORY  READ  100 fe:01:4242 0 EOF\n", true},
      {"an flock taken by a pid out of sight", "lock:\t1: FLOCK  ADVISORY  WRITE 0 00:2f:4242 0 EOF\n", true},
      {"only open", "", false},
      {"a record lock", "lock:\t1: POSIX  ADVISORY  WRITE 100 fe:01:4242 0 EOF\n", false},
      {"an open file's record lock", "lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:01:4242 0 EOF\n", false},
      {"a lease", "lock:\t1: LEASE  ACTIVE    READ  100 fe:01:4242 0 EOF\n", false},
      {"a record lock, then an flock",
       "lock:\t1: POSIX  ADVISORY  WRITE 100 fe:01:4242 0 EOF\nlock:\t2: FLOCK  ADVISORY  WRITE 100 fe:01:4242 0 EOF\n",
       true},
      {"the word elsewhere", "flags:\tFLOCK\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::x11::holds_flock_in(std::string(head) + c.lines), c.holds) << c.name;
  EXPECT_FALSE(platform::x11::holds_flock_in(""));
}

namespace {

// A processes folder as the system shows it: for each process its folder
// (owned by the process's user), its uids, its descriptors (links to what
// they have open) and what each descriptor holds.
struct FakeProc {
  Folder f;
  std::string file = f.at("lock"), other = f.at("other"), program = f.at("program");
  struct stat st {};
  FakeProc() {
    for (const std::string& p : {file, other, program})
      ::close(::open(p.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ::stat(file.c_str(), &st);
    std::filesystem::create_directory(f.at("proc"));
  }
  std::string root() const { return f.at("proc"); }
  std::string dir(long pid) const { return root() + "/" + std::to_string(pid); }
  // A process with uids `uids`, its folder `owner`'s.
  void process(long pid, const std::string& uids, uid_t owner = ::geteuid()) const {
    std::filesystem::create_directories(dir(pid) + "/fd");
    std::filesystem::create_directories(dir(pid) + "/fdinfo");
    std::FILE* out = std::fopen((dir(pid) + "/status").c_str(), "w");
    std::fprintf(out, "Name:\tx\nUid:\t%s\nGid:\t0\t0\t0\t0\n", uids.c_str());
    std::fclose(out);
    if (owner != ::geteuid()) ::chown(dir(pid).c_str(), owner, owner);
  }
  // It runs this program.
  void runs_this_program(long pid) const { ::symlink(program.c_str(), (dir(pid) + "/exe").c_str()); }
  // Its descriptor `fd` open on `target`, holding an flock taken by `taker` (0: none).
  void descriptor(long pid, int fd, const std::string& target, long taker) const {
    ::symlink(target.c_str(), (dir(pid) + "/fd/" + std::to_string(fd)).c_str());
    std::FILE* out = std::fopen((dir(pid) + "/fdinfo/" + std::to_string(fd)).c_str(), "w");
    std::fprintf(out, "pos:\t0\nflags:\t0100002\nmnt_id:\t29\nino:\t%llu\n", static_cast<unsigned long long>(st.st_ino));
    if (taker)
      std::fprintf(out, "lock:\t1: FLOCK  ADVISORY  WRITE %ld %02x:%02x:%llu 0 EOF\n", taker, major(st.st_dev),
                   minor(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    std::fclose(out);
  }
};

}  // namespace

// A lock is held only by a live process of the user's own (its folder the
// user's, every uid the user's) with an open file on that very file that
// carries the flock, this process's probe aside: it may have inherited the
// descriptor from a taker that ended. A file that is only open holds
// nothing, and another user's process is passed over on its folder's owner
// alone. Only where no process is shown at all is the answer unknown. There
// is no table of locks to read, nor a FIFO in its place to wait on.
TEST(X11LockHolders, ALockIsHeldOnlyByALiveProcessOfTheUsersOwnThatHoldsItsFlock) {
  using platform::x11::LockHolder;
  const bool root = ::geteuid() == 0;
  const std::string me = std::to_string(::geteuid());
  const std::string mine = me + "\t" + me + "\t" + me + "\t" + me;
  constexpr uid_t kTheirs = 65534;
  enum Plant { held_by_mine, held_by_this_program, this_program_open, through_a_child, only_open,
               another_starts_probe, theirs, theirs_in_its_status,
               mixed_uids, other_file, unreadable_descriptors, probe_only, self_other_fd, nobody, no_processes };
  const struct {
    const char* name;
    Plant plant;
    LockHolder holder;
    bool needs_root;  // another user's folder
  } cases[] = {
      {"held by the user's own process", held_by_mine, LockHolder::user, false},
      {"held by another start of this program", held_by_this_program, LockHolder::user, false},
      {"another start of this program only has it open", this_program_open, LockHolder::none, false},
      {"held through a child after the taker ended", through_a_child, LockHolder::user, false},
      {"only open, no lock line", only_open, LockHolder::none, false},
      {"another start's probe", another_starts_probe, LockHolder::none, false},
      {"held by another user's process", theirs, LockHolder::none, true},
      {"another user's process whose status shows the user's uids", theirs_in_its_status, LockHolder::none, true},
      {"a process acting with one of the user's uids", mixed_uids, LockHolder::none, false},
      {"a process of the user's holding another file", other_file, LockHolder::none, false},
      {"a process whose descriptors cannot be read", unreadable_descriptors, LockHolder::none, false},
      {"this process through its probe alone", probe_only, LockHolder::none, false},
      {"this process through another descriptor", self_other_fd, LockHolder::user, false},
      {"no process holds it", nobody, LockHolder::none, false},
      {"no processes shown", no_processes, LockHolder::unknown, false},
  };
  for (const bool fifo_as_table : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fifo_as_table ? ", a FIFO where the table of locks was" : ""));
      if (c.needs_root && !root) {
        std::printf("skipped without root: %s\n", c.name);
        continue;
      }
      FakeProc proc;
      if (fifo_as_table) ASSERT_EQ(::mkfifo((proc.root() + "/locks").c_str(), 0666), 0);
      if (c.plant != no_processes) {
        proc.process(1, mine);
        proc.descriptor(1, 3, proc.other, 0);
      }
      switch (c.plant) {
        case held_by_mine: proc.process(100, mine); proc.descriptor(100, 5, proc.file, 100); break;
        case held_by_this_program:
        case this_program_open:
          proc.process(100, mine);
          proc.descriptor(100, 5, proc.other, 100);
          proc.process(200, mine);
          proc.runs_this_program(200);
          proc.descriptor(200, 5, proc.file, c.plant == held_by_this_program ? 200 : 0);
          break;
        case through_a_child: proc.process(101, mine); proc.descriptor(101, 5, proc.file, 77); break;
        case only_open: proc.process(100, mine); proc.descriptor(100, 0, proc.file, 0); break;
        case another_starts_probe:
          proc.process(100, mine); proc.descriptor(100, 7, proc.file, 0);
          proc.process(200, "65534\t65534\t65534\t65534", kTheirs); proc.descriptor(200, 5, proc.file, 200);
          break;
        case theirs:
          proc.process(100, "65534\t65534\t65534\t65534", kTheirs); proc.descriptor(100, 5, proc.file, 100);
          break;
        case theirs_in_its_status: proc.process(100, mine, kTheirs); proc.descriptor(100, 5, proc.file, 100); break;
        case mixed_uids:
          proc.process(100, "65534\t" + me + "\t65534\t65534"); proc.descriptor(100, 5, proc.file, 100);
          break;
        case other_file: proc.process(100, mine); proc.descriptor(100, 5, proc.other, 100); break;
        case unreadable_descriptors:
          proc.process(100, mine);
          proc.descriptor(100, 5, proc.file, 100);
          std::filesystem::rename(proc.dir(100) + "/fd", proc.dir(100) + "/fd.gone");
          break;
        case probe_only: proc.process(300, mine); proc.descriptor(300, 9, proc.file, 300); break;
        case self_other_fd:
          proc.process(300, mine); proc.descriptor(300, 9, proc.file, 0); proc.descriptor(300, 4, proc.file, 300);
          break;
        case nobody: case no_processes: break;
      }
      platform::x11::ProcView view;
      view.root = proc.root();
      view.self = 300;
      view.probe = 9;
      view.user = ::geteuid();
      struct stat program {};
      ASSERT_EQ(::stat(proc.program.c_str(), &program), 0);
      view.exe_dev = program.st_dev;
      view.exe_ino = program.st_ino;
      EXPECT_EQ(platform::x11::lock_holder_in(view, proc.st.st_dev, proc.st.st_ino), c.holder);
    }
  }
}

// On this machine: a child of the user's that holds the lock is its holder;
// one that only has the file open, or reads it, is none.
TEST(X11LockHolders, OnThisMachineAnOpenFileHoldsNothingAndAnFlockIsSeen) {
  Folder f;
  const std::string path = f.at("lock");
  ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  for (const bool locks : {false, true}) {
    SCOPED_TRACE(locks ? "the child holds an flock" : "the child has the file open");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      const char ok = fd >= 0 && (!locks || ::flock(fd, LOCK_EX | LOCK_NB) == 0);
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_TRUE(ok);
    const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(platform::x11::lock_holder(st.st_dev, st.st_ino, probe),
              locks ? platform::x11::LockHolder::user : platform::x11::LockHolder::none);
    ::close(probe);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
  }
}
