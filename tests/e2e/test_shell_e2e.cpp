#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/platform/x11/lock_holders_x11.h"
#include "app/platform/x11/session_x11.h"
#include "support/e2e.h"
#include "support/test_util.h"
#include "support/picture_window.h"

using e2e::Session;
using e2e::wait_for;

namespace {

// The program's main window: a visible window of at least 400 by 280.
std::optional<unsigned long> main_window_of(const Session& s, pid_t pid) {
  const auto windows = s.large_windows_of(pid, 400, 280);
  if (windows.empty()) return std::nullopt;
  return windows.front();
}

bool main_window_shown(const Session& s, pid_t pid, int timeout_ms = 30000) {
  return wait_for([&] { return main_window_of(s, pid).has_value(); }, timeout_ms, 100);
}

// The program started in a session with a tray host shows its main window and its tray icon.
testing::AssertionResult window_and_tray_icon_shown(const Session& s, const e2e::Process& app) {
  if (!main_window_shown(s, app.pid())) return testing::AssertionFailure() << "no main window\n" << app.log();
  if (!s.tray_icon_of(app.pid())) return testing::AssertionFailure() << "no tray icon\n" << app.log();
  return testing::AssertionSuccess();
}

TEST(ShellE2E, SecondStartShowsTheBoxAndExitsZeroWhileTheFirstRuns) {
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  auto& first = s.start_app();
  ASSERT_TRUE(main_window_shown(s, first.pid())) << first.log();

  auto& second = s.start_app();
  std::optional<unsigned long> box;
  ASSERT_TRUE(wait_for([&] {
    const auto w = s.large_windows_of(second.pid(), 50, 50);
    if (!w.empty()) box = w.front();
    return box.has_value();
  }, 30000, 100)) << second.log();
  EXPECT_EQ(s.window_name(*box), QStringLiteral("Тавол_м"));
  // The box is small: no main window was built.
  EXPECT_FALSE(main_window_of(s, second.pid()).has_value());
  EXPECT_FALSE(QFileInfo::exists(s.settings_path()));
  ASSERT_TRUE(s.close_window_until(*box, [&] { return !second.running(); }));
  EXPECT_EQ(second.wait_exit(30000), 0);
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(main_window_of(s, first.pid()).has_value());
}

TEST(ShellE2E, NextStartRunsAfterTheFirstWasKilled) {
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  auto& first = s.start_app();
  ASSERT_TRUE(main_window_shown(s, first.pid())) << first.log();
  first.signal(SIGKILL);
  ASSERT_TRUE(first.wait_exit(5000).has_value());

  auto& second = s.start_app();
  ASSERT_TRUE(main_window_shown(s, second.pid())) << second.log();
  EXPECT_TRUE(second.running());

  // The guard still refuses a further start.
  auto& third = s.start_app();
  ASSERT_TRUE(wait_for([&] { return !s.large_windows_of(third.pid(), 50, 50).empty(); }, 30000, 100));
  EXPECT_FALSE(main_window_of(s, third.pid()).has_value());
  third.kill();
  EXPECT_TRUE(second.running());
}

TEST(ShellE2E, TwoStartsAtOnceLeaveOneRunning) {
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  auto& a = s.start_app();
  auto& b = s.start_app();
  // One shows its main window, the other the box.
  ASSERT_TRUE(wait_for([&] {
    return (main_window_of(s, a.pid()) || main_window_of(s, b.pid())) &&
           !s.large_windows_of(a.pid(), 50, 50).empty() && !s.large_windows_of(b.pid(), 50, 50).empty();
  }, 30000, 100));
  EXPECT_NE(main_window_of(s, a.pid()).has_value(), main_window_of(s, b.pid()).has_value());
}

TEST(ShellE2E, StartMinimisedShowsNoWindow) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  s.write_settings({{"start_minimized", true}});
  auto& app = s.start_app();
  ASSERT_TRUE(s.tray_icon_of(app.pid()).has_value()) << app.log();
  // Give a wrongly shown window time to appear.
  EXPECT_FALSE(wait_for([&] { return main_window_of(s, app.pid()).has_value(); }, 1500, 100));
  EXPECT_TRUE(app.running());
}

// The window manager's state of a window ("Normal", "Iconic"), empty without one.
std::string wm_state(const Session& s, unsigned long window) {
  const std::string out = s.run({"xprop", "-id", std::to_string(window), "WM_STATE"});
  const std::string key = "window state: ";
  const auto at = out.find(key);
  if (at == std::string::npos) return {};
  const auto end = out.find_first_of("\r\n", at);
  return out.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// The program's managed main window, mapped or not.
std::optional<unsigned long> managed_main_window(const Session& s, pid_t pid) {
  for (unsigned long w : s.windows_of(pid, false))
    if (s.window_name(w) == QStringLiteral("Тавол_м") && !wm_state(s, w).empty()) return w;
  return std::nullopt;
}

TEST(ShellE2E, StartMinimisedWithoutTheTrayStaysMinimised) {
  Session s({.window_manager = true});
  TAVOL_REQUIRE_SESSION(s);
  s.write_settings({{"start_minimized", true}, {"minimize_to_tray", false}});
  auto& app = s.start_app();
  std::optional<unsigned long> window;
  ASSERT_TRUE(wait_for([&] { return (window = managed_main_window(s, app.pid())).has_value(); }, 30000, 100))
      << app.log();
  EXPECT_TRUE(wait_for([&] { return wm_state(s, *window) == "Iconic"; }, 30000, 100)) << wm_state(s, *window);
  // Nothing later in the start brings it back out.
  EXPECT_FALSE(wait_for([&] { return wm_state(s, *window) != "Iconic" || main_window_of(s, app.pid()); }, 3000, 100))
      << wm_state(s, *window);
  EXPECT_TRUE(app.running());
}

// Beyond its rounded panel the main window shows its own colour where no
// compositing manager can show the desktop, and the desktop where one runs.
TEST(ShellE2E, TheRoundedPanelsCornersAreNeverBlack) {
  constexpr int kW = 1920, kH = 1080;
  const struct {
    const char* theme;
    QColor panel;
  } looks[] = {{"light", QColor(0xf4, 0xf8, 0xff)}, {"dark", QColor(0x16, 0x1b, 0x22)}};
  for (const bool compositor : {false, true}) {
    for (const auto& look : looks) {
      SCOPED_TRACE(std::string(compositor ? "xcompmgr, " : "no compositor, ") + look.theme);
      Session s({.compositor = compositor});
      TAVOL_REQUIRE_SESSION(s);
      const auto screen = [&] { return s.screen_image(); };
      testutil::PictureWindow picture(testutil::quadrant_picture(kW, kH), s.display());
      ASSERT_TRUE(picture.ok());
      s.write_settings({{"theme", look.theme}, {"window_geometry", "400x300+100+100"}});
      auto& app = s.start_app();
      ASSERT_TRUE(main_window_shown(s, app.pid())) << app.log();
      // Inside the panel, on its margin: painted once this has the panel's colour.
      QRect g;
      QImage img;
      ASSERT_TRUE(wait_for([&] {
        const auto w = main_window_of(s, app.pid());
        if (!w || !s.geometry(*w)) return false;
        g = *s.geometry(*w);
        img = screen();
        return !img.isNull() && testutil::near(img.pixelColor(g.left() + 12, g.center().y()), look.panel, 6);
      }, 30000, 100)) << (img.isNull() ? "no screen" : img.pixelColor(g.left() + 12, g.center().y()).name().toStdString());
      for (const QPoint corner : {g.topLeft(), g.topRight(), g.bottomLeft(), g.bottomRight()}) {
        const QColor c = img.pixelColor(corner);
        const std::string at = std::to_string(corner.x()) + "," + std::to_string(corner.y()) + ": " +
                               c.name().toStdString();
        EXPECT_FALSE(testutil::near(c, Qt::black, 12)) << at;
        if (compositor)
          EXPECT_FALSE(testutil::near(c, look.panel, 12)) << "the desktop shows: " << at;
        else
          EXPECT_TRUE(testutil::near(c, look.panel, 6)) << "the window's colour: " << at;
      }
    }
  }
}

// The libraries mapped into the process whose path contains `part`.
QStringList mapped_libraries(pid_t pid, const QString& part) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("(maps unreadable)")};
  QStringList found;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
    if (line.contains('/') && path.contains(part) && !found.contains(path)) found << path;
  }
  return found;
}

// The running processes whose parent is `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const pid_t p = entry.toInt(&number);
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(p));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (f.size() > 1 && f[0] != "Z" && f[1].toInt() == pid) out.push_back(p);
  }
  return out;
}

// The libraries mapped into the children of `pid` whose path contains `part`.
QStringList mapped_in_children(pid_t pid, const QString& part) {
  QStringList found;
  for (pid_t child : children_of(pid)) found << mapped_libraries(child, part);
  return found;
}

TEST(ShellE2E, OpenCvAndFfmpegWaitForTheirFirstUse) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  auto& app = s.start_app();
  ASSERT_TRUE(window_and_tray_icon_shown(s, app));
  const auto expect_no_module_libraries = [&] {
    for (const char* part : {"libopencv", "libavcodec", "libavformat", "libtavol_"})
      EXPECT_EQ(mapped_libraries(app.pid(), QString::fromLatin1(part)), QStringList()) << part;
  };
  expect_no_module_libraries();

  // A recording request loads the video writers while the area is chosen,
  // in the helper process they run in, never in the program.
  ASSERT_TRUE(s.choose_tray_menu_entry(app.pid(), 3));  // "Видео"
  EXPECT_TRUE(wait_for([&] { return !mapped_in_children(app.pid(), QStringLiteral("libtavol_video")).isEmpty(); },
                       15000, 50));
  EXPECT_FALSE(mapped_in_children(app.pid(), QStringLiteral("libopencv_videoio")).isEmpty());
  expect_no_module_libraries();
  EXPECT_TRUE(app.running());
}

TEST(ShellE2E, ClosingWithTrayOnHidesIntoTheTray) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  auto& app = s.start_app();
  ASSERT_TRUE(window_and_tray_icon_shown(s, app));
  ASSERT_TRUE(s.close_window_until(*main_window_of(s, app.pid()),
                                   [&] { return !main_window_of(s, app.pid()).has_value(); }))
      << app.log();
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(s.read_settings().contains("window_geometry"));
  EXPECT_TRUE(s.tray_icon_of(app.pid(), 2000).has_value());

  // "Показать" brings it back.
  ASSERT_TRUE(s.choose_tray_menu_entry(app.pid(), 1));
  EXPECT_TRUE(main_window_shown(s, app.pid()));
}

TEST(ShellE2E, ClosingWithTrayOffQuitsWithZeroAndSavesGeometry) {
  Session s({.window_manager = true});
  TAVOL_REQUIRE_SESSION(s);
  // Tall enough for the status text: a window too low for it grows once shown.
  s.write_settings({{"minimize_to_tray", false}, {"window_geometry", "450x360+60+70"}});
  auto& app = s.start_app();
  ASSERT_TRUE(main_window_shown(s, app.pid())) << app.log();
  ASSERT_TRUE(s.close_window_until(*main_window_of(s, app.pid()), [&] { return !app.running(); }));
  EXPECT_EQ(app.wait_exit(30000), 0) << app.log();
  const Json settings = s.read_settings();
  ASSERT_TRUE(settings.contains("window_geometry"));
  const QString geometry = QString::fromStdString(settings["window_geometry"].get<std::string>());
  EXPECT_TRUE(QRegularExpression("^450x360\\+-?\\d+\\+-?\\d+$").match(geometry).hasMatch()) << geometry.toStdString();
}

TEST(ShellE2E, AnUnreadableSettingsFileIsKeptBesideTheNewOne) {
  Session s({.window_manager = true});
  TAVOL_REQUIRE_SESSION(s);
  // The user's file with one typo: a trailing comma.
  const QByteArray typo = "{\r\n  \"theme\": \"dark\",\r\n  \"window_geometry\": \"450x300+60+70\",\r\n}";
  ASSERT_TRUE(QDir().mkpath(QFileInfo(s.settings_path()).path()));
  QFile file(s.settings_path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(typo) == typo.size());
  file.close();
  auto& app = s.start_app();
  ASSERT_TRUE(main_window_shown(s, app.pid())) << app.log();
  const QString kept = s.settings_path() + ".bad";
  // Closing stores the geometry: the first write.
  ASSERT_TRUE(s.close_window_until(*main_window_of(s, app.pid()), [&] { return QFileInfo::exists(kept); }))
      << app.log();
  QFile copy(kept);
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), typo);
  EXPECT_TRUE(wait_for([&] { return s.read_settings().is_object(); }));
  EXPECT_TRUE(wait_for([&] { return QString::fromStdString(app.log()).contains(kept); })) << app.log();
}

TEST(ShellE2E, TrayExitEndsWithZero) {
  Session s({.tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  auto& app = s.start_app();
  ASSERT_TRUE(main_window_shown(s, app.pid())) << app.log();
  ASSERT_TRUE(s.choose_tray_menu_entry(app.pid(), 6));  // "Выход"
  EXPECT_EQ(app.wait_exit(30000), 0) << app.log();
}

TEST(ShellE2E, ClosingAnotherWindowWhileHiddenDoesNotEndTheProgram) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  s.write_settings({{"start_minimized", true}});
  auto& app = s.start_app();
  ASSERT_TRUE(s.tray_icon_of(app.pid()).has_value()) << app.log();
  ASSERT_TRUE(s.choose_tray_menu_entry(app.pid(), 5));  // "Настройки"
  std::optional<unsigned long> dialog;
  ASSERT_TRUE(wait_for([&] {
    const auto w = s.large_windows_of(app.pid(), 50, 30);
    if (!w.empty()) dialog = w.front();
    return dialog.has_value();
  }, 30000));
  ASSERT_TRUE(s.close_window_until(*dialog, [&] { return s.large_windows_of(app.pid(), 50, 30).empty(); }));
  EXPECT_FALSE(app.wait_exit(1500).has_value());
  EXPECT_TRUE(app.running());
}

TEST(ShellE2E, StartUpFailureEndsWithStatusOne) {
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  // A home folder below a plain file: the settings folder cannot be created.
  const QString blocker = s.home() + "/file";
  QFile f(blocker);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  auto& app = s.start_app({{"USERPROFILE", (blocker + "/home").toStdString()}});
  EXPECT_EQ(app.wait_exit(30000), 1);
  EXPECT_NE(app.log().find("settings folder"), std::string::npos) << app.log();
}

TEST(ShellE2E, NoReachableDisplayEndsWithStatusOneAndAReport) {
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  // Whatever platform the toolkit is steered to, a display it cannot reach
  // ends start-up with a report and status 1, never an abort.
  struct Case {
    e2e::Env env;
    const char* report;  // besides the start-up failure itself
    std::vector<std::string> args = {};
  };
  const Case cases[] = {
      {{{"DISPLAY", std::nullopt}}, "display"},
      {{{"DISPLAY", ":1999"}}, "display"},
      {{{"DISPLAY", ""}}, "display"},
      {{{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-9"}}, "platform plugin"},
      {{{"DISPLAY", std::nullopt}, {"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}},
       "platform plugin"},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}}, "platform plugin"},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", std::nullopt}}, "platform plugin"},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":1999"}}, "platform plugin"},
      {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", std::nullopt}}, "display"},
      // The command line's display is the one the toolkit opens.
      {{{"DISPLAY", s.display()}}, "display", {"-display", ":1999"}},
      {{{"DISPLAY", s.display()}}, "display", {"--display", ":1999"}},
      // The toolkit takes the name only as the next argument.
      {{{"DISPLAY", std::nullopt}}, "display", {"-display=" + s.display()}},
      {{{"DISPLAY", std::nullopt}}, "display", {"-display"}},
  };
  for (const Case& c : cases) {
    e2e::Env env = {{"QT_QPA_PLATFORM", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                    {"XDG_SESSION_TYPE", std::nullopt}};
    std::string label;
    for (const auto& [name, value] : c.env) {
      env[name] = value;
      label += name + "=" + value.value_or("(unset)") + " ";
    }
    for (const std::string& arg : c.args) label += arg + " ";
    auto& app = s.start_app(env, c.args);
    EXPECT_EQ(app.wait_exit(30000), 1) << label << app.log();
    EXPECT_NE(app.log().find("Tavol_m: start-up failed"), std::string::npos) << label << app.log();
    EXPECT_NE(app.log().find(c.report), std::string::npos) << label << app.log();
  }
}

// The files under `dir` (its subfolders included) whose names match `pattern`.
QStringList files_under(const QString& dir, const QString& pattern) {
  QStringList out;
  QDirIterator it(dir, {pattern}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  return out;
}

TEST(ShellE2E, PlatformsWithoutADisplayStillStart) {
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  struct Case {
    e2e::Env env;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{{"QT_QPA_PLATFORM", "offscreen"}}, {}},
      {{{"QT_QPA_PLATFORM", "minimal"}}, {}},
      {{{"QT_QPA_PLATFORM", std::nullopt}}, {"-platform", "offscreen"}},
      {{{"QT_QPA_PLATFORM", "xcb"}}, {"-platform", "minimal"}},
      // No DISPLAY, but the display named on the command line, as the toolkit takes it.
      {{{"QT_QPA_PLATFORM", std::nullopt}}, {"-display", s.display()}},
      {{{"QT_QPA_PLATFORM", "xcb"}}, {"--display", s.display()}},
      {{{"QT_QPA_PLATFORM", std::nullopt}}, {"-display", ":1999", "-display", s.display()}},
  };
  for (const Case& c : cases) {
    e2e::Env env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    for (const auto& [name, value] : c.env) env[name] = value;
    std::string label = c.env.begin()->second.value_or("(unset)");
    for (const std::string& arg : c.args) label += " " + arg;
    // A recording left by an ended run: the start finishes it once the main window is built.
    ASSERT_TRUE(QDir().mkpath(s.recordings_folder()));
    const QString left = QDir(s.recordings_folder()).filePath(QStringLiteral("tavol_recording_abcdef.mkv"));
    s.run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30", "-frames:v", "10",
           "-c:v", "mpeg4", left.toStdString()});
    ASSERT_TRUE(QFile::exists(left));
    auto& app = s.start_app(env, c.args);
    const QString desktop = s.home() + QStringLiteral("/Desktop");
    EXPECT_TRUE(wait_for([&] { return !QFile::exists(left) || !app.running(); }, 60000, 50)) << label << app.log();
    EXPECT_EQ(files_under(desktop, "screen_record_*.mp4").size(), 1) << label << app.log();
    for (const QString& f : files_under(desktop, "screen_record_*.mp4")) QFile::remove(f);
    EXPECT_TRUE(app.running()) << label << app.log();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(30000), 0) << label << app.log();
  }
}

// With DISPLAY naming one X server and -display another, the program works on
// the one named on the command line only: its windows, the pixels of its video
// and its compositing question (xcompmgr runs there alone, and the recording
// frame dims the desktop around the area as it does under one).
TEST(ShellE2E, TheDisplayNamedOnTheCommandLineServesTheWholeProgram) {
  constexpr int kW = 1920, kH = 1080;
  Session other;
  TAVOL_REQUIRE_SESSION(other);
  Session s({.window_manager = true, .tray_host = true, .compositor = true});
  TAVOL_REQUIRE_SESSION(s);
  // Each server shows a checkerboard of two colours of its own, this one only
  // over the area (the quadrants around it); the detail makes key frames large.
  const QRect area(200, 150, 320, 240);
  const QColor here_colours[] = {QColor(30, 30, 120), QColor(235, 235, 235)};
  const QColor there_colours[] = {QColor(160, 40, 200), QColor(20, 160, 60)};
  const auto square = [&](int x, int y) { return ((x - area.left()) / 20 + (y - area.top()) / 20) % 2; };
  QImage checkers(kW, kH, QImage::Format_RGB32);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) checkers.setPixelColor(x, y, there_colours[square(x + kW, y + kH)]);
  testutil::PictureWindow there(checkers, other.display());
  QImage picture = testutil::quadrant_picture(kW, kH);
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) picture.setPixelColor(x, y, here_colours[square(x, y)]);
  testutil::PictureWindow here(picture, s.display());
  ASSERT_TRUE(there.ok() && here.ok());

  auto& app = s.start_app({{"DISPLAY", other.display()}}, {"-display", s.display()});
  ASSERT_TRUE(main_window_shown(s, app.pid())) << app.log();
  EXPECT_TRUE(other.windows_of(app.pid(), false).empty());

  // The area chosen through the tray's "Видео".
  ASSERT_TRUE(s.choose_tray_menu_entry(app.pid(), 3)) << app.log();
  // A window of the program whose geometry meets `pred`, other than `but`.
  const auto window_where = [&](const std::function<bool(const QRect&)>& pred,
                                unsigned long but = 0) -> std::optional<unsigned long> {
    for (unsigned long w : s.windows_of(app.pid())) {
      const auto g = s.geometry(w);
      if (w != but && g && pred(*g)) return w;
    }
    return std::nullopt;
  };
  std::optional<unsigned long> chooser;
  ASSERT_TRUE(wait_for([&] {
    chooser = window_where([](const QRect& g) { return g.width() >= kW - 20 && g.height() >= kH - 20; });
    return chooser.has_value();
  }, 30000, 50)) << app.log();
  s.drag(area.left(), area.top(), area.left() + area.width(), area.top() + area.height());
  // The recording frame: a new window around the area.
  const auto recording_frame = [&] {
    return window_where([&](const QRect& g) { return g.contains(area); }, *chooser);
  };
  ASSERT_TRUE(wait_for([&] { return recording_frame().has_value(); }, 10000, 50)) << app.log();

  const QPoint probes[] = {{area.left() - 60, area.center().y()}, {area.right() + 120, area.top() + 100},
                           {area.center().x(), area.bottom() + 200}, {1800, 1000}, {1700, 100}};
  std::string last;
  const auto dimmed_around = [&] {
    const QImage img = s.screen_image();
    if (img.isNull()) return (last = "no screen image", false);
    for (const QPoint p : probes) {
      const QColor expected = testutil::dimmed(testutil::quadrant_at(p.x(), p.y(), kW, kH), 96);
      if (!testutil::near(img.pixelColor(p), expected, 4)) {
        last = std::to_string(p.x()) + "," + std::to_string(p.y()) + ": " + img.pixelColor(p).name().toStdString();
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(wait_for(dimmed_around, 10000, 100)) << "the frame does not know the compositing manager: " << last;

  // Start and stop: the panel centred below the area.
  const std::string bx = std::to_string(area.center().x()), by = std::to_string(area.bottom() + 55);
  const auto working_bytes = [&] {
    const QStringList files = files_under(s.recordings_folder(), "tavol_recording_*.mkv");
    return files.isEmpty() ? -1 : QFileInfo(files.first()).size();
  };
  s.run({"xdotool", "mousemove", "--sync", bx, by, "click", "1"});
  ASSERT_TRUE(wait_for([&] { return working_bytes() > 30000; }, 30000, 100)) << app.log();
  s.run({"xdotool", "mousemove", "--sync", bx, by, "click", "1"});
  ASSERT_TRUE(wait_for([&] { return files_under(s.home(), "screen_record_*.mp4").size() == 1; }, 30000, 100))
      << app.log();

  const QString video = files_under(s.home(), "screen_record_*.mp4").first();
  const QString still = QFileInfo(s.home()).path() + QStringLiteral("/first.png");
  s.run({"ffmpeg", "-v", "error", "-y", "-i", video.toStdString(), "-frames:v", "1", still.toStdString()});
  const QImage frame = QImage(still).convertToFormat(QImage::Format_RGB888);
  ASSERT_EQ(frame.size(), area.size());
  // The middle of each square, clear of the coder's blur at its edges.
  int from_here = 0, from_there = 0, squares = 0;
  for (int y = 10; y < area.height(); y += 20)
    for (int x = 10; x < area.width(); x += 20) {
      ++squares;
      const int n = square(area.left() + x, area.top() + y);
      from_here += testutil::near(frame.pixelColor(x, y), here_colours[n], 40);
      from_there += testutil::near(frame.pixelColor(x, y), there_colours[n], 40);
    }
  EXPECT_EQ(from_here, squares) << from_there << " of " << squares << " squares show the other display";
  EXPECT_TRUE(e2e::decodes_to_the_end(video));
  EXPECT_TRUE(app.running());
}

// The files of the system-wide single-instance objects in the session's shared temporary folder.
QStringList guard_files_in_temp(const Session& s) {
  return QDir(s.temp_folder()).entryList({QStringLiteral("qipc_*")}, QDir::Files | QDir::System | QDir::Hidden);
}

// An X server that takes connections and never answers: a start that reaches
// it waits in the connection's set-up, before anything of its own is built.
class SilentXServer {
 public:
  SilentXServer() {
    for (int n = 50; n < 1000 && fd_ < 0; ++n) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(6000 + n));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd, 4) == 0) {
        fd_ = fd;
        display_ = "127.0.0.1:" + std::to_string(n);
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  ~SilentXServer() {
    for (int fd : {fd_, client_})
      if (fd >= 0) ::close(fd);
  }
  SilentXServer(const SilentXServer&) = delete;
  SilentXServer& operator=(const SilentXServer&) = delete;
  bool ok() const { return fd_ >= 0; }
  const std::string& display() const { return display_; }
  // Waits for a client and keeps its connection open, unanswered.
  bool client_connected(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return false;
    client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
  }

 private:
  int fd_ = -1;
  int client_ = -1;
  std::string display_;
};

// Whether `pid` catches `sig` (its handler is installed).
bool catches(pid_t pid, int sig) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("SigCgt:")) continue;
    bool ok = false;
    const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
    return ok && (mask >> (sig - 1)) & 1;
  }
  return false;
}

// A quit signal that comes before the main window is built ends the program
// at once with status 0, wherever the start waits: on an X server that never
// answers, and in a second start's box.
TEST(ShellE2E, TerminationSignalsDuringTheStartEndItAtOnceWithZero) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "SIGINT");
    Session s;
    TAVOL_REQUIRE_SESSION(s);
    SilentXServer silent;
    ASSERT_TRUE(silent.ok()) << "no free port for an X server";
    auto& waiting = s.start_app({{"DISPLAY", silent.display()}});
    ASSERT_TRUE(silent.client_connected(30000)) << waiting.log();
    ASSERT_TRUE(wait_for([&] { return catches(waiting.pid(), sig) || !waiting.running(); }, 30000, 10))
        << waiting.log();
    waiting.signal(sig);
    EXPECT_EQ(waiting.wait_exit(30000), 0) << waiting.log();

    auto& first = s.start_app();
    ASSERT_TRUE(main_window_shown(s, first.pid())) << first.log();
    auto& second = s.start_app();
    ASSERT_TRUE(wait_for([&] { return !s.large_windows_of(second.pid(), 50, 50).empty() || !second.running(); },
                         30000, 50))
        << second.log();
    second.signal(sig);
    EXPECT_EQ(second.wait_exit(30000), 0) << second.log();
    EXPECT_TRUE(first.running());
    first.signal(sig);
    EXPECT_EQ(first.wait_exit(30000), 0) << first.log();
  }
}

TEST(ShellE2E, TerminationSignalsTakeTheNormalExit) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Session s;
    TAVOL_REQUIRE_SESSION(s);
    auto& app = s.start_app();
    ASSERT_TRUE(main_window_shown(s, app.pid())) << app.log();
    EXPECT_EQ(guard_files_in_temp(s).join(' ').toStdString(), "") << "the guard keeps nothing where every user writes";
    ::kill(app.pid(), sig);
    EXPECT_EQ(app.wait_exit(30000), 0) << app.log();
    // The next start is not refused.
    auto& next = s.start_app();
    EXPECT_TRUE(main_window_shown(s, next.pid())) << next.log();
  }
}

// A second start of the same user, refused: its box, and no main window.
testing::AssertionResult refused(const Session& s, e2e::Process& app) {
  std::optional<unsigned long> box;
  if (!wait_for([&] {
        const auto w = s.large_windows_of(app.pid(), 50, 50);
        if (!w.empty()) box = w.front();
        return box.has_value() || !app.running();
      }, 30000, 50))
    return testing::AssertionFailure() << "neither a box nor an end\n" << app.log();
  if (!box) return testing::AssertionFailure() << "ended without its box\n" << app.log();
  if (main_window_of(s, app.pid())) return testing::AssertionFailure() << "a main window\n" << app.log();
  if (!s.close_window_until(*box, [&] { return !app.running(); }))
    return testing::AssertionFailure() << "the box did not end it\n" << app.log();
  if (app.wait_exit(30000) != 0) return testing::AssertionFailure() << "exit status\n" << app.log();
  return testing::AssertionSuccess();
}

// Two users of one machine share its temporary folder: each runs one
// instance of their own, which the other neither claims nor shares.
TEST(ShellE2E, EachUserOfASharedMachineRunsOneInstanceOfTheirOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  Session s({.open_to_all = true});
  TAVOL_REQUIRE_SESSION(s);
  ASSERT_TRUE(s.share_with_other_user()) << s.error();
  auto& mine = s.start_app();
  ASSERT_TRUE(main_window_shown(s, mine.pid())) << mine.log();
  auto& theirs = s.start_app_as_other();
  ASSERT_TRUE(main_window_shown(s, theirs.pid())) << theirs.log();
  EXPECT_TRUE(refused(s, s.start_app_as_other()));
  EXPECT_TRUE(refused(s, s.start_app()));
  EXPECT_EQ(guard_files_in_temp(s).join(' ').toStdString(), "");
  // Each one's exit leaves the other's guard as it was.
  theirs.signal(SIGTERM);
  EXPECT_EQ(theirs.wait_exit(30000), 0) << theirs.log();
  EXPECT_TRUE(refused(s, s.start_app()));
  auto& theirs_again = s.start_app_as_other();
  EXPECT_TRUE(main_window_shown(s, theirs_again.pid())) << theirs_again.log();
  EXPECT_TRUE(mine.running());
}

// What another user leaves under the names of the system-wide objects that
// earlier versions used neither refuses nor holds the user's start; the guard
// still refuses the user's second start.
TEST(ShellE2E, WhatAnotherUserPlantsUnderTheOldGuardsNamesNeitherRefusesNorHoldsTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  struct Case {
    const char* name;
    std::vector<std::string> plant;
  } cases[] = {
      {"a semaphore at 0", {"old-guard", "sem0"}},
      {"a segment anyone may attach to, held", {"old-guard", "open-segment", "hold"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s({.open_to_all = true});
    TAVOL_REQUIRE_SESSION(s);
    ASSERT_TRUE(s.share_with_other_user()) << s.error();
    if (c.plant.back() == "hold") {
      std::string out;
      ASSERT_TRUE(s.plant_and_hold_as_other(c.plant, &out)) << out;
    } else {
      ASSERT_EQ(s.plant_as_other(c.plant), 0);
    }
    auto& app = s.start_app();
    if (!main_window_shown(s, app.pid())) {
      ADD_FAILURE() << "no main window\n" << app.log();
      continue;
    }
    EXPECT_TRUE(refused(s, s.start_app()));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(30000), 0) << app.log();
  }
}

// The program's settings folder, where the guard's lock lies.
QString settings_folder(const Session& s) { return QFileInfo(s.settings_path()).path(); }

// The lock of this machine's instance.
QString lock_path(const Session& s) {
  return settings_folder(s) + QLatin1Char('/') +
         QString::fromStdString(platform::x11::instance_lock_name(platform::x11::host_name()));
}

// Whether this process can take an exclusive flock on `path` (no one holds it).
bool lockable(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// The folder that lay at `path` was moved aside, as the start told in `log`:
// to a name beside it that nobody could foresee ("<name>.set-aside-" and
// twelve letters, digits, '-' or '_'), where it still holds `file` with `text`.
testing::AssertionResult moved_aside(const std::string& log, const QString& path, const QString& file,
                                     const QByteArray& text) {
  const QString to = testutil::told_moved_to(log, path);
  if (to.isEmpty()) return testing::AssertionFailure() << "no move of " << path.toStdString() << " told\n" << log;
  const QFileInfo info(to);
  const QRegularExpression unforeseeable(QStringLiteral("^%1\\.set-aside-[A-Za-z0-9_-]{12}$")
                                             .arg(QRegularExpression::escape(QFileInfo(path).fileName())));
  if (info.path() != QFileInfo(path).path() || !unforeseeable.match(info.fileName()).hasMatch())
    return testing::AssertionFailure() << "moved to " << to.toStdString();
  if (info.isSymLink() || !info.isDir()) return testing::AssertionFailure() << to.toStdString() << " is no folder";
  const QByteArray kept = testutil::read_file(to + QLatin1Char('/') + file);
  if (kept != text) return testing::AssertionFailure() << to.toStdString() << " holds \"" << kept.toStdString() << '"';
  return testing::AssertionSuccess();
}

// The planter's command that makes folders of the other user's under the
// names a folder at `path` would be moved to were they foreseeable:
// "<path>.set-aside-1" to "-1000".
std::vector<std::string> take_foreseeable_names(const QString& path) {
  std::vector<std::string> out = {"mkdir"};
  for (int n = 1; n <= 1000; ++n) out.push_back(path.toStdString() + ".set-aside-" + std::to_string(n));
  return out;
}

// A settings folder left open to all (by an earlier version, or the umask),
// where another user put something under the lock's name, or holds a lock on
// the file there: the start opens it without following a link or waiting on
// a FIFO, sets that entry aside (never what it names; a folder of theirs
// that holds something, or one of the user's, is moved aside under a name
// nobody can take in advance, which it tells) and takes the lock in a file of
// its own; a lock that no process of the user's holds, however it is held and
// whoever merely has it open, blocks nothing. The folder is the user's alone
// from then on, and the guard refuses the user's second start.
TEST(ShellE2E, WhatAnotherUserPutOrHoldsUnderTheLocksNameIsSetAsideAndNeitherBlocksNorUnguardsTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  enum Plant { fifo, link_to_fifo, their_file, link_to_own_file, their_folder_with_a_file, their_folder_names_taken,
               own_folder, second_name, held, held_settings_file, held_through_a_child, held_beside_an_opener };
  const struct {
    const char* name;
    Plant plant;
    const char* told;                 // what the start says of the entry
    const char* kept = nullptr;       // the file inside a folder moved aside
    const char* kept_text = nullptr;  // and what it holds
  } cases[] = {{"a FIFO", fifo, "it is removed"},
               {"a link to a FIFO", link_to_fifo, "it is removed"},
               {"another user's file", their_file, "it is removed"},
               {"a link to a file of the user's own", link_to_own_file, "it is removed"},
               {"their folder with a file inside", their_folder_with_a_file,
                "(another user's folder); it holds something", "theirs", "their file"},
               {"their folder with a file inside, and theirs at each name it could be moved to in turn",
                their_folder_names_taken, "(another user's folder); it holds something", "theirs", "their file"},
               {"a folder of the user's with a file inside", own_folder,
                "is a folder of this user's where the program keeps a file", "mine", "my file"},
               {"a second name of a file of the user's", second_name, "(a second name of a file that lies elsewhere)"},
               {"their lock on the user's lock", held, "was a lock that no process of this user's holds"},
               {"their lock on the user's settings file moved to the lock's name", held_settings_file,
                "was a lock that no process of this user's holds"},
               {"their lock held by a child once its taker ended", held_through_a_child,
                "was a lock that no process of this user's holds"},
               {"their lock, and a process of the user's that only has the file open", held_beside_an_opener,
                "was a lock that no process of this user's holds"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    TAVOL_REQUIRE_SESSION(s);
    ASSERT_TRUE(s.share_with_other_user()) << s.error();
    ASSERT_TRUE(QDir().mkpath(settings_folder(s)));
    ASSERT_EQ(::chmod(QFile::encodeName(settings_folder(s)).constData(), 0777), 0);
    const std::string lock = lock_path(s).toStdString();
    const QString own_file = s.home() + QStringLiteral("/notes.txt");
    ASSERT_TRUE(QFile(own_file).open(QIODevice::WriteOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(own_file).constData(), 0666), 0);
    const std::string their_fifo = s.temp_folder().toStdString() + "/their_fifo";
    std::string out;
    e2e::Process opener;
    const auto users_file_at = [&](const QString& path) {
      ASSERT_TRUE(testutil::write_file(path, "{}"));
      ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);  // as an earlier version left it
    };
    switch (c.plant) {
      case fifo:
        ASSERT_EQ(s.plant_as_other({"fifo", lock}), 0);
        break;
      case link_to_fifo:
        ASSERT_EQ(s.plant_as_other({"fifo", their_fifo}), 0);
        ASSERT_EQ(s.plant_as_other({"symlink", their_fifo, lock}), 0);
        break;
      case their_file:
        ASSERT_EQ(s.plant_as_other({"file", lock}), 0);
        ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);  // open to the user's start as well
        break;
      case link_to_own_file:
        ASSERT_EQ(s.plant_as_other({"symlink", own_file.toStdString(), lock}), 0);
        break;
      case their_folder_with_a_file:
      case their_folder_names_taken:
        ASSERT_EQ(s.plant_as_other({"mkdir", lock}), 0);
        ASSERT_EQ(s.plant_as_other({"write", lock + "/theirs", "their file"}), 0);
        if (c.plant == their_folder_names_taken) ASSERT_EQ(s.plant_as_other(take_foreseeable_names(lock_path(s))), 0);
        break;
      case own_folder:
        ASSERT_TRUE(QDir().mkpath(lock_path(s)));
        ASSERT_TRUE(testutil::write_file(lock_path(s) + QStringLiteral("/mine"), "my file"));
        break;
      case second_name:
        ASSERT_EQ(s.plant_as_other({"link", own_file.toStdString(), lock}), 0);
        break;
      case held:
      case held_through_a_child:
        users_file_at(lock_path(s));
        ASSERT_TRUE(s.plant_and_hold_as_other({c.plant == held ? "flock" : "flock-child", lock}, &out)) << out;
        ASSERT_NE(out.find("held 1"), std::string::npos) << out;
        break;
      case held_settings_file:
        users_file_at(s.settings_path());
        ASSERT_EQ(s.plant_as_other({"rename", s.settings_path().toStdString(), lock}), 0);
        ASSERT_TRUE(s.plant_and_hold_as_other({"flock", lock}, &out)) << out;
        ASSERT_NE(out.find("held 1"), std::string::npos) << out;
        break;
      case held_beside_an_opener:
        users_file_at(lock_path(s));
        ASSERT_TRUE(opener.start({"sh", "-c", "exec sleep 300 < \"$0\"", lock}));
        ASSERT_TRUE(wait_for([&] {
          return QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/0").arg(opener.pid())) ==
                 QFileInfo(lock_path(s)).canonicalFilePath();
        }, 30000));
        ASSERT_TRUE(s.plant_and_hold_as_other({"flock", lock}, &out)) << out;
        ASSERT_NE(out.find("held 1"), std::string::npos) << out;
        break;
    }

    auto& app = s.start_app();
    if (!main_window_shown(s, app.pid())) {
      const bool box = !s.large_windows_of(app.pid(), 50, 50).empty();
      ADD_FAILURE() << (box ? "the box of a second start\n" : "no main window\n") << app.log();
      continue;
    }
    EXPECT_EQ(app.log().find("running without the single-instance guard"), std::string::npos) << app.log();
    EXPECT_NE(app.log().find(lock + " "), std::string::npos) << app.log();
    EXPECT_NE(app.log().find(c.told), std::string::npos) << app.log();
    EXPECT_EQ(testutil::mode_of(settings_folder(s)), 0700u);
    struct stat now {};
    ASSERT_EQ(::lstat(lock.c_str(), &now), 0);
    EXPECT_TRUE(S_ISREG(now.st_mode));
    EXPECT_EQ(now.st_uid, ::geteuid());
    EXPECT_EQ(now.st_mode & 07777, 0600u);
    EXPECT_EQ(now.st_nlink, 1u);
    EXPECT_FALSE(lockable(lock_path(s))) << "the guard holds a lock of its own";
    EXPECT_TRUE(lockable(own_file)) << "the link's target is not locked";
    EXPECT_EQ(QFileInfo(own_file).size(), 0);
    EXPECT_EQ(testutil::mode_of(own_file), 0666u) << "a file elsewhere is changed through a name of its";
    if (c.kept) EXPECT_TRUE(moved_aside(app.log(), lock_path(s), c.kept, c.kept_text));
    EXPECT_TRUE(refused(s, s.start_app()));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(30000), 0) << app.log();
  }
}

// What starts at once came to once each shows a window (its main window or
// the box) or has ended, within 2 min.
struct Settled {
  bool settled = false;
  int running = 0;    // showing their main window
  int unguarded = 0;  // saying they run without the guard
  std::string logs;
};

Settled settle(const Session& s, const std::vector<e2e::Process*>& starts) {
  Settled out;
  out.settled = wait_for([&] {
    return std::all_of(starts.begin(), starts.end(), [&](e2e::Process* app) {
      return !s.large_windows_of(app->pid(), 50, 50).empty() || !app->running();
    });
  }, 120000, 100);
  for (e2e::Process* app : starts) {
    out.running += main_window_of(s, app->pid()).has_value();
    out.unguarded += app->log().find("running without the single-instance guard") != std::string::npos;
    out.logs += "--- " + std::to_string(app->pid()) + "\n" + app->log();
  }
  return out;
}

// Starts at once beside another user's lock on the instance lock: one of
// them sets that lock aside and runs, and every other one shows the box (or
// ends). None takes a start that merely has the lock open for a holder, nor
// sets aside the lock another start has just taken. Each round has a lock of
// the other user's again, in the folder opened again.
TEST(ShellE2E, StartsAtOnceBesideAnotherUsersLockLeaveOneRunning) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  constexpr int kStarts = 6, kRounds = 10;
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  ASSERT_TRUE(s.share_with_other_user()) << s.error();
  ASSERT_TRUE(QDir().mkpath(settings_folder(s)));
  const std::string lock = lock_path(s).toStdString();
  std::vector<e2e::Process*> starts;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (e2e::Process* app : starts) app->kill();
    ASSERT_EQ(::chmod(QFile::encodeName(settings_folder(s)).constData(), 0777), 0);
    QFile::remove(lock_path(s));
    ASSERT_TRUE(testutil::write_file(lock_path(s), ""));
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);  // as an earlier version left it
    std::string out;
    ASSERT_TRUE(s.plant_and_hold_as_other({"flock", lock}, &out)) << out;
    ASSERT_NE(out.find("held 1"), std::string::npos) << out;

    starts.clear();
    for (int i = 0; i < kStarts; ++i) starts.push_back(&s.start_app());
    const Settled settled = settle(s, starts);
    ASSERT_TRUE(settled.settled) << settled.logs;
    EXPECT_EQ(settled.running, 1) << settled.logs;
    EXPECT_EQ(settled.unguarded, 0) << settled.logs;
  }
}

// Whether the process `pid` holds an flock on the file at `path`, as the
// system shows its open files.
bool holds_flock_on(pid_t pid, const QString& path) {
  const QString proc = QStringLiteral("/proc/%1").arg(pid);
  const QString target = QFileInfo(path).canonicalFilePath();
  if (target.isEmpty()) return false;
  for (const QString& fd : QDir(proc + "/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    if (QFile::symLinkTarget(proc + "/fd/" + fd) != target) continue;
    if (platform::x11::holds_flock_in(testutil::read_file(proc + "/fdinfo/" + fd).toStdString())) return true;
  }
  return false;
}

// On an X server that no other client keeps up, which resets whenever its
// last client leaves (xinit's before the window manager, xvfb-run's), every
// start comes up: its look at the display never leaves the server without a
// client before the toolkit has connected. Told by the process and its
// output alone: another client's own close would reset the server.
TEST(ShellE2E, EveryStartComesUpOnAServerThatResetsWhenItsLastClientLeaves) {
  constexpr int kStarts = 30;
  Session::Options options;
  options.resets_when_left = true;
  Session s(options);
  TAVOL_REQUIRE_SESSION(s);
  std::string failures;
  for (int i = 1; i <= kStarts; ++i) {
    const auto started = std::chrono::steady_clock::now();
    auto& app = s.start_app();
    // It holds the guard once the toolkit has its connection; it is still up 1.5 s after its start.
    const bool guarded =
        wait_for([&] { return holds_flock_on(app.pid(), lock_path(s)) || !app.running(); }, 60000, 20) &&
        app.running();
    std::this_thread::sleep_until(started + std::chrono::milliseconds(1500));
    if (!guarded || !app.running() || app.log().find("start-up failed") != std::string::npos) {
      const std::optional<int> status = app.wait_exit(0);
      failures += "start " + std::to_string(i) + ": " +
                  (status ? "ended with status " + std::to_string(*status) : std::string("running")) + "\n" +
                  app.log() + "\n";
      app.kill();
    } else {
      app.signal(SIGTERM);
      const std::optional<int> status = app.wait_exit(30000);
      if (status != 0)
        failures += "start " + std::to_string(i) + ": its exit ended with " +
                    (status ? std::to_string(*status) : std::string("none")) + "\n" + app.log() + "\n";
    }
    // The server resets once the program's connection has gone; the next start comes later, as a user's would.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_TRUE(failures.empty()) << failures;
}

// Two starts at once beside another user's hold on the settings folder
// itself (they opened it while it was open to them), which costs the starts
// the folder's turn, with a folder at the lock's name, theirs or the user's:
// one of them moves it aside and runs, the other shows the box; in no round
// does either run without the guard.
TEST(ShellE2E, TwoStartsAtOnceBesideAnotherUsersHoldOnTheSettingsFolderLeaveOneRunning) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  constexpr int kRounds = 25;
  for (const bool theirs : {true, false}) {
    SCOPED_TRACE(theirs ? "their folder at the lock's name" : "a folder of the user's at the lock's name");
    Session s;
    TAVOL_REQUIRE_SESSION(s);
    ASSERT_TRUE(s.share_with_other_user()) << s.error();
    const QByteArray folder = QFile::encodeName(settings_folder(s));
    ASSERT_TRUE(QDir().mkpath(settings_folder(s)));
    ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
    std::string out;
    ASSERT_TRUE(s.plant_and_hold_as_other({"flock", folder.toStdString()}, &out)) << out;
    ASSERT_NE(out.find("held 1"), std::string::npos) << out;
    const std::string lock = lock_path(s).toStdString();
    std::vector<e2e::Process*> starts;
    std::string failures;
    for (int round = 1; round <= kRounds; ++round) {
      for (e2e::Process* app : starts) app->kill();
      QFile::remove(lock_path(s));
      if (theirs) {
        ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
        ASSERT_EQ(s.plant_as_other({"mkdir", lock}), 0);
        ASSERT_EQ(s.plant_as_other({"write", lock + "/theirs", "their file"}), 0);
      } else {
        ASSERT_TRUE(QDir().mkpath(lock_path(s)));
        ASSERT_TRUE(testutil::write_file(lock_path(s) + QStringLiteral("/mine"), "my file"));
      }
      starts = {&s.start_app(), &s.start_app()};
      const Settled settled = settle(s, starts);
      ASSERT_TRUE(settled.settled) << settled.logs;
      if (settled.running != 1 || settled.unguarded)
        failures += "round " + std::to_string(round) + ": " + std::to_string(settled.running) + " main windows\n" +
                    settled.logs;
    }
    EXPECT_TRUE(failures.empty()) << failures;
  }
}

// A settings folder left open to others (to all, or to a group another user
// is in) is closed at the start: from then on no other user can put
// anything there, nor remove the lock, and the guard refuses a second start.
TEST(ShellE2E, TheStartClosesAnOpenSettingsFolderToOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  const struct {
    const char* name;
    mode_t mode;
    bool their_group;  // the folder's group is the other user's
  } cases[] = {{"open to all", 0777, false}, {"writable by the other user's group", 0775, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s({.open_to_all = true});
    TAVOL_REQUIRE_SESSION(s);
    ASSERT_TRUE(s.share_with_other_user()) << s.error();
    const QByteArray folder = QFile::encodeName(settings_folder(s));
    ASSERT_TRUE(QDir().mkpath(settings_folder(s)));
    ASSERT_EQ(::chmod(folder.constData(), c.mode), 0);
    if (c.their_group) ASSERT_EQ(::chown(folder.constData(), 0, Session::kOtherUid), 0);
    auto& app = s.start_app();
    ASSERT_TRUE(main_window_shown(s, app.pid())) << app.log();
    EXPECT_EQ(testutil::mode_of(settings_folder(s)), 0700u);
    EXPECT_EQ(testutil::mode_of(lock_path(s)), 0600u);
    EXPECT_NE(s.plant_as_other({"file", (settings_folder(s) + QStringLiteral("/planted")).toStdString()}), 0);
    EXPECT_NE(s.plant_as_other({"remove", lock_path(s).toStdString()}), 0);
    EXPECT_TRUE(QFileInfo::exists(lock_path(s)));
    EXPECT_TRUE(refused(s, s.start_app()));
    EXPECT_TRUE(app.running());
  }
}

// The folders above the settings folder that another user could write in
// (left 0777 by a umask of 000) are closed to others' writes at the start:
// from then on no other user can move the settings folder away or put one of
// their own in its place.
TEST(ShellE2E, TheStartClosesTheFoldersAboveTheSettingsFolderToOthersWrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  ASSERT_TRUE(s.share_with_other_user()) << s.error();
  const QString local = s.home() + QStringLiteral("/AppData/Local");
  const QStringList above = {s.home() + QStringLiteral("/AppData"), local, local + QStringLiteral("/Brenvik")};
  ASSERT_TRUE(QDir().mkpath(settings_folder(s)));
  for (const QString& folder : above) ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
  auto& app = s.start_app();
  ASSERT_TRUE(main_window_shown(s, app.pid())) << app.log();
  for (const QString& folder : above) EXPECT_EQ(testutil::mode_of(folder), 0755u) << folder.toStdString();
  EXPECT_EQ(testutil::mode_of(settings_folder(s)), 0700u);
  const std::string brenvik = above.last().toStdString();
  EXPECT_NE(s.plant_as_other({"rename", settings_folder(s).toStdString(), brenvik + "/moved"}), 0);
  EXPECT_NE(s.plant_as_other({"rename", brenvik, local.toStdString() + "/moved"}), 0);
  EXPECT_NE(s.plant_as_other({"mkdir", brenvik + "/theirs"}), 0);
  EXPECT_TRUE(QFileInfo(settings_folder(s)).isDir());
  EXPECT_TRUE(refused(s, s.start_app()));
}

// Where another user replaced the settings folder (its folder above left open
// to all) with a link of theirs to a folder of the user's, or with a folder
// of their own (or a link to one) holding their settings, the start uses
// none of it: it says which folder and what to do, and ends with status 1,
// having read, made and changed nothing there.
TEST(ShellE2E, ASettingsFolderAnotherUserPutInPlaceEndsTheStartUntouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  enum Plant { link_to_own_folder, their_folder, link_to_their_folder };
  const struct {
    const char* name;
    Plant plant;
  } cases[] = {{"their link to a folder of the user's", link_to_own_folder},
               {"their folder with their settings", their_folder},
               {"their link to their folder with their settings", link_to_their_folder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    TAVOL_REQUIRE_SESSION(s);
    ASSERT_TRUE(s.share_with_other_user()) << s.error();
    const QString brenvik = QFileInfo(settings_folder(s)).path();
    ASSERT_TRUE(QDir().mkpath(brenvik));
    ASSERT_EQ(::chmod(QFile::encodeName(brenvik).constData(), 0777), 0);
    const std::string at = settings_folder(s).toStdString();
    const QString projects = s.home() + QStringLiteral("/Projects");
    ASSERT_TRUE(QDir().mkpath(projects));
    ASSERT_EQ(::chmod(QFile::encodeName(projects).constData(), 02775), 0);
    const std::string theirs = c.plant == their_folder ? at : s.other_home().toStdString() + "/Tavol-m";
    const std::string their_settings = "{\"start_minimized\": true, \"screenshot_dir\": \"" +
                                       s.other_home().toStdString() + "\"}";
    if (c.plant == link_to_own_folder) {
      ASSERT_EQ(s.plant_as_other({"symlink", projects.toStdString(), at}), 0);
    } else {
      ASSERT_EQ(s.plant_as_other({"mkdir", theirs}), 0);
      ASSERT_EQ(s.plant_as_other({"write", theirs + "/settings.json", their_settings}), 0);
      if (c.plant == link_to_their_folder) ASSERT_EQ(s.plant_as_other({"symlink", theirs, at}), 0);
    }
    auto& app = s.start_app();
    EXPECT_EQ(app.wait_exit(60000), 1) << app.log();
    const std::string log = app.log();
    EXPECT_NE(log.find(at + (c.plant == their_folder ? " belongs to another user" : " is a link made by another user")),
              std::string::npos)
        << log;
    // Their entry lies in a folder of the user's, which the user can rename themselves.
    EXPECT_NE(log.find("Move it out of the way (it lies in a folder of yours, so you can rename it)"),
              std::string::npos)
        << log;
    const QString used = c.plant == link_to_own_folder ? projects : QString::fromStdString(theirs);
    EXPECT_EQ(QDir(used).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              c.plant == link_to_own_folder ? QStringList{} : QStringList{QStringLiteral("settings.json")});
    EXPECT_EQ(testutil::mode_of(used), c.plant == link_to_own_folder ? 02775u : 0777u);
    EXPECT_EQ(testutil::mode_of(brenvik), 0755u) << "the user's folder above is closed all the same";
  }
}

// The user's own link on the way to the settings folder (here at AppData) is
// followed only through the user's or root's folders and links: where it
// leads through another user's link in a folder open to all, the start says
// which and what to do and ends with status 1, having read, made and changed
// nothing where that link leads.
TEST(ShellE2E, TheUsersLinkOnTheWayIsFollowedOnlyThroughTheUsersOrRootsFoldersAndLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  ASSERT_TRUE(s.share_with_other_user()) << s.error();
  const QString real = s.home() + QStringLiteral("/Projects/appdata");
  ASSERT_TRUE(QDir().mkpath(real));
  const std::string their_link = s.temp_folder().toStdString() + "/appdata";
  ASSERT_EQ(s.plant_as_other({"symlink", real.toStdString(), their_link}), 0);
  const std::string appdata = s.home().toStdString() + "/AppData";
  ASSERT_EQ(::symlink(their_link.c_str(), appdata.c_str()), 0);
  auto& app = s.start_app();
  EXPECT_EQ(app.wait_exit(60000), 1) << app.log();
  const std::string log = app.log();
  EXPECT_NE(log.find(appdata + " is a link that leads through " + their_link + ", a link made by another user"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Move it out of the way (it lies in a folder of yours, so you can rename it)"), std::string::npos)
      << log;
  EXPECT_TRUE(QDir(real).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  EXPECT_EQ(testutil::mode_of(real), 0755u);
}

// What another user put under the settings file's name while its folder was
// open to all, or a folder of the user's there, is set aside, never read,
// waited on or written through (a folder is moved aside under a name nobody
// can take in advance, which it tells): the start shows its window with the
// defaults, and the settings it writes are a file of the user's alone. A
// second name of a file of the user's is read, and replaced at once by a file
// of its own: the other name keeps its file.
TEST(ShellE2E, WhatAnotherUserPutUnderTheSettingsFilesNameIsSetAside) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  enum Plant { link_to_own_file, fifo, their_file, their_folder, their_folder_names_taken, own_folder, second_name };
  const char* const removed = "it is removed and the defaults are used";
  const char* const theirs_moved = "was not this user's file (another user's folder); it holds something";
  const struct {
    const char* name;
    Plant plant;
    const char* told;  // what the start says of the entry; none for a file of the user's
    bool moved = false;  // a folder moved aside, with the settings file inside
  } cases[] = {{"a link to a file of the user's", link_to_own_file, removed},
               {"a FIFO", fifo, removed},
               {"their own settings file", their_file, removed},
               {"a second name of a file of the user's", second_name, nullptr},
               {"their folder with their settings file inside", their_folder, theirs_moved, true},
               {"their folder with their settings file inside, and theirs at each name it could be moved to in turn",
                their_folder_names_taken, theirs_moved, true},
               {"a folder of the user's with a settings file inside", own_folder,
                "is a folder of this user's where the program keeps a file; it is moved with all it holds", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s({.window_manager = true});
    TAVOL_REQUIRE_SESSION(s);
    ASSERT_TRUE(s.share_with_other_user()) << s.error();
    ASSERT_TRUE(QDir().mkpath(settings_folder(s)));
    ASSERT_EQ(::chmod(QFile::encodeName(settings_folder(s)).constData(), 0777), 0);
    const std::string at = s.settings_path().toStdString();
    // A file of the user's elsewhere, that reads as settings.
    const QString notes = s.home() + QStringLiteral("/notes.json");
    const QString shots = s.home() + QStringLiteral("/Shots");
    const QByteArray notes_text = "{\"screenshot_dir\": \"" + QFile::encodeName(shots) + "\"}\n";
    {
      QFile f(notes);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(notes_text) == notes_text.size());
    }
    ASSERT_EQ(::chmod(QFile::encodeName(notes).constData(), c.plant == second_name ? 0666 : 0600), 0);
    const std::string their_dir = s.other_home().toStdString();
    const QByteArray inside = "{\"start_minimized\": true}";  // in a folder at the settings file's name
    switch (c.plant) {
      case link_to_own_file:
        ASSERT_EQ(s.plant_as_other({"symlink", notes.toStdString(), at}), 0);
        break;
      case fifo:
        ASSERT_EQ(s.plant_as_other({"fifo", at}), 0);
        break;
      case their_file:
        ASSERT_EQ(s.plant_as_other({"write", at,
                                    "{\"start_minimized\": true, \"screenshot_dir\": \"" + their_dir + "\"}"}),
                  0);
        break;
      case their_folder:
      case their_folder_names_taken:
        ASSERT_EQ(s.plant_as_other({"mkdir", at}), 0);
        ASSERT_EQ(s.plant_as_other({"write", at + "/settings.json", inside.toStdString()}), 0);
        if (c.plant == their_folder_names_taken)
          ASSERT_EQ(s.plant_as_other(take_foreseeable_names(s.settings_path())), 0);
        break;
      case own_folder:
        ASSERT_TRUE(QDir().mkpath(s.settings_path()));
        ASSERT_TRUE(testutil::write_file(s.settings_path() + QStringLiteral("/settings.json"), inside));
        break;
      case second_name:
        ASSERT_EQ(s.plant_as_other({"link", notes.toStdString(), at}), 0);
        break;
    }
    auto& app = s.start_app();
    if (!main_window_shown(s, app.pid())) {
      ADD_FAILURE() << "no main window\n" << app.log();
      continue;
    }
    // A file of the user's is read through its second name, then replaced by one of its own at once.
    if (c.plant == second_name) {
      struct stat own {};
      EXPECT_TRUE(wait_for([&] { return ::lstat(at.c_str(), &own) == 0 && own.st_nlink == 1; }, 30000))
          << app.log();
    } else {
      EXPECT_NE(app.log().find(at + " "), std::string::npos) << app.log();
      EXPECT_NE(app.log().find(c.told), std::string::npos) << app.log();
      EXPECT_NE(app.log().find(" and the defaults are used"), std::string::npos) << app.log();
    }
    if (c.moved) EXPECT_TRUE(moved_aside(app.log(), s.settings_path(), QStringLiteral("settings.json"), inside));
    // Closing stores the geometry: the first write.
    if (!s.close_window_until(*main_window_of(s, app.pid()), [&] { return s.read_settings().is_object(); })) {
      ADD_FAILURE() << "the settings were never saved\n" << app.log();
      continue;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const Json written = s.read_settings();
    EXPECT_EQ(written.value("screenshot_dir", ""),
              (c.plant == second_name ? shots : s.home() + QStringLiteral("/Desktop")).toStdString());
    EXPECT_EQ(written.value("start_minimized", true), false);
    EXPECT_EQ(testutil::read_file(notes), notes_text) << "the link's target is never written";
    EXPECT_EQ(testutil::mode_of(notes), c.plant == second_name ? 0666u : 0600u);
    EXPECT_FALSE(QFileInfo::exists(s.settings_path() + QStringLiteral(".bad")));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(30000), 0) << app.log();
  }
}

// One guard for the user on this machine, whatever the start's environment:
// a start from the desktop (with a runtime folder of the user's), one from a
// shell or a job without it, and one with another runtime folder of the
// user's are one instance.
TEST(ShellE2E, OneInstanceWhateverRuntimeFolderTheStartsHave) {
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  const QString runtime_a = QFileInfo(s.home()).path() + QStringLiteral("/run-a");
  const QString runtime_b = QFileInfo(s.home()).path() + QStringLiteral("/run-b");
  for (const QString& dir : {runtime_a, runtime_b}) {
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0700), 0);
  }
  auto& first = s.start_app({{"XDG_RUNTIME_DIR", runtime_a.toStdString()}});
  ASSERT_TRUE(main_window_shown(s, first.pid())) << first.log();
  EXPECT_TRUE(refused(s, s.start_app()));
  EXPECT_TRUE(refused(s, s.start_app({{"XDG_RUNTIME_DIR", runtime_b.toStdString()}})));
  EXPECT_TRUE(refused(s, s.start_app({{"XDG_RUNTIME_DIR", runtime_a.toStdString()}})));
  EXPECT_TRUE(first.running());
}

// Machines that share the home (and so the settings folder) each run one
// instance of the user's: a start on another machine is not refused by this
// one's, and each refuses its own second start.
TEST(ShellE2E, EachMachineSharingTheHomeRunsOneInstanceOfItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "a host name of its own needs root";
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  auto& here = s.start_app();
  ASSERT_TRUE(main_window_shown(s, here.pid())) << here.log();
  const std::string other_host = "tavol-other-machine";
  auto& there = s.start_app_on_host(other_host);
  ASSERT_TRUE(main_window_shown(s, there.pid())) << there.log();
  EXPECT_TRUE(refused(s, s.start_app_on_host(other_host)));
  EXPECT_TRUE(refused(s, s.start_app()));
  EXPECT_TRUE(here.running());
  EXPECT_TRUE(there.running());
  EXPECT_TRUE(QFileInfo::exists(settings_folder(s) + QLatin1Char('/') +
                                QString::fromStdString(platform::x11::instance_lock_name(other_host))));
  EXPECT_TRUE(QFileInfo::exists(lock_path(s)));
}

}  // namespace
