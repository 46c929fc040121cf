/*
 * End-to-end tests of the screenshot editor that drive a running program with real pointer, key
 * and tray input and judge it by what its windows, pixels and files show. The helpers sort the
 * program's large windows by title into editor and main window, and an empty result doubles as the
 * sign that a window is gone. Input and its effect are asynchronous, so tests poll with wait_for
 * before acting on a window, and activate the editor before sending Escape.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include "support/e2e.h"

using e2e::Session;
using e2e::wait_for;

namespace {

const QString kEditorTitle = QStringLiteral("Редактор скриншота");

// Defined by exclusion: a large window of the process without the editor's title counts, whatever
// its own title. Callers also rely on the empty result to tell that the window is hidden or
// minimised.
std::optional<unsigned long> main_window_of(const Session& s, pid_t pid) {
  for (unsigned long w : s.large_windows_of(pid, 400, 280))
    if (s.window_name(w) != kEditorTitle) return w;
  return std::nullopt;
}

// Uses the same size limits as main_window_of, so the title alone separates the two. It stops at
// the first match and therefore cannot tell one editor from several.
std::optional<unsigned long> editor_of(const Session& s, pid_t pid) {
  for (unsigned long w : s.large_windows_of(pid, 400, 280))
    if (s.window_name(w) == kEditorTitle) return w;
  return std::nullopt;
}

QStringList pngs_under(const QString& dir) {
  QStringList out;
  QDirIterator it(dir, {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  return out;
}

// The window's pixels as they are on screen now, with the pointer parked away from it.
QImage window_pixels(const Session& s, const QRect& rect, const QString& dir, const QString& name) {
  s.run({"xdotool", "mousemove", "--sync", "1900", "1060"});
  // The predicate never holds, so this is a plain 400 ms pause.
  wait_for([] { return false; }, 400);  // let a hover highlight fade
  const QString path = QDir(dir).filePath(name);
  if (!s.save_screen(path)) return {};
  // The rectangle is in screen coordinates. A window that has moved since it was measured would be
  // cropped wrongly.
  return QImage(path).copy(rect);
}

TEST(ScreenshotE2E, ButtonOpensTheEditorAndEscapeClosesItWithoutAFile) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  // The test's own captures go here, because pngs_under(s.home()) must stay empty at the end.
  QTemporaryDir shots;
  ASSERT_TRUE(shots.isValid());
  auto& app = s.start_app();
  ASSERT_TRUE(wait_for([&] { return main_window_of(s, app.pid()).has_value(); }, 30000, 100)) << app.log();
  ASSERT_TRUE(s.tray_icon_of(app.pid()).has_value());
  const unsigned long main_window = *main_window_of(s, app.pid());
  // Measured once and used for both captures and the click. The click's height scales with the
  // window: at 560 pixels high it lands 560 * 100 / 280 = 200 below the top.
  const QRect g = *s.geometry(main_window);

  // Quiet mode leaves the plain status text: the picture to come back to.
  ASSERT_TRUE(s.choose_tray_menu_entry(app.pid(), 4));
  ASSERT_TRUE(wait_for([&] { return main_window_of(s, app.pid()).has_value(); }, 30000, 100));
  const QImage ready = window_pixels(s, g, shots.path(), "ready.png");
  // A failed capture gives a null image. Ruling that out here keeps two failed captures from
  // comparing as equal later.
  ASSERT_FALSE(ready.isNull());

  // Started before xdotool runs, so the figure includes launching it and moving the pointer, plus
  // up to one 20 ms polling step.
  QElapsedTimer clock;
  clock.start();
  // "Скриншот области": the first button, centred, about a third down the window.
  s.run({"xdotool", "mousemove", "--sync", "--window", std::to_string(main_window), std::to_string(g.width() / 2),
         std::to_string(g.height() * 100 / 280), "click", "1"});
  ASSERT_TRUE(wait_for([&] { return editor_of(s, app.pid()).has_value(); }, 30000, 20)) << app.log();
  const qint64 opened_ms = clock.elapsed();
  RecordProperty("editor_shown_ms", static_cast<int>(opened_ms));
  std::printf("editor shown %lld ms after the click\n", static_cast<long long>(opened_ms));
  // Checked without waiting: the main window must already be gone when the editor is first seen.
  EXPECT_FALSE(main_window_of(s, app.pid()).has_value());
  const unsigned long editor = *editor_of(s, app.pid());
  EXPECT_EQ(s.geometry(editor), QRect(0, 0, 1920, 1080));

  s.run({"xdotool", "windowactivate", "--sync", std::to_string(editor)});
  s.key("Escape");
  ASSERT_TRUE(wait_for([&] { return !editor_of(s, app.pid()).has_value(); }, 30000, 50)) << app.log();
  // The button asked not to bring the window back.
  EXPECT_FALSE(wait_for([&] { return main_window_of(s, app.pid()).has_value(); }, 1000, 100));
  // The second spent watching for the main window also gives a late file time to appear.
  EXPECT_TRUE(pngs_under(s.home()).isEmpty());

  ASSERT_TRUE(s.choose_tray_menu_entry(app.pid(), 1));  // "Показать"
  ASSERT_TRUE(wait_for([&] { return main_window_of(s, app.pid()).has_value(); }, 30000, 100));
  const QImage after = window_pixels(s, g, shots.path(), "after.png");
  // An exact comparison of pixels, so a shifted window fails it as well as a changed text.
  EXPECT_EQ(after, ready) << "the status text differs from \"Готов к работе\"";
  EXPECT_TRUE(app.running());
}

TEST(ScreenshotE2E, QuickTrayClicksOpenOneEditorThatOneEscapeCloses) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  // Written before the program starts, so the setting is in place at launch.
  s.write_settings({{"screenshot_on_tray_click", true}});
  auto& app = s.start_app();
  const auto icon = s.tray_icon_of(app.pid());
  ASSERT_TRUE(icon.has_value()) << app.log();
  const QPoint at = s.geometry(*icon)->center();
  const std::string x = std::to_string(at.x()), y = std::to_string(at.y());
  // Both bursts hit the same running process, so the second also shows that the first left nothing
  // behind.
  for (const int clicks : {3, 10}) {
    SCOPED_TRACE(clicks);
    // Quicker than the program on any machine: every click reaches the icon
    // while the program is held. (A click that comes once the editor covers
    // the icon is a click on the editor, whose click without a drag cancels.)
    app.signal(SIGSTOP);
    s.run({"xdotool", "mousemove", "--sync", x, y, "click", "--repeat", std::to_string(clicks), "--delay", "30", "1"});
    // Resumed only after xdotool has returned, so the program finds the whole burst waiting.
    app.signal(SIGCONT);
    ASSERT_TRUE(wait_for([&] { return editor_of(s, app.pid()).has_value(); }, 30000, 20)) << app.log();
    wait_for([] { return false; }, 1000);  // any further editor would be up by now
    int editors = 0;
    // Each comparison adds 0 or 1. A full count is needed because editor_of would report success
    // for two editors as well.
    for (unsigned long w : s.large_windows_of(app.pid(), 400, 280)) editors += s.window_name(w) == kEditorTitle;
    EXPECT_EQ(editors, 1);
    s.run({"xdotool", "windowactivate", "--sync", std::to_string(*editor_of(s, app.pid()))});
    s.key("Escape");
    EXPECT_TRUE(wait_for([&] { return !editor_of(s, app.pid()).has_value(); }, 30000, 50)) << "one Escape is enough";
    // Watches a full second for an editor that opens late, after the first one has closed.
    EXPECT_FALSE(wait_for([&] { return editor_of(s, app.pid()).has_value(); }, 1000, 50));
    if (editor_of(s, app.pid())) {  // the stacked ones of a failing run
      // Bounded by the number of clicks, so a window that ignores Escape cannot hold the loop
      // forever. Clearing up lets the next burst start without leftovers.
      for (int i = 0; i < clicks && editor_of(s, app.pid()); ++i) {
        s.run({"xdotool", "windowactivate", "--sync", std::to_string(*editor_of(s, app.pid()))});
        s.key("Escape");
        // The result is ignored: while other editors remain this runs its full 3 seconds, then the
        // loop sends the next Escape.
        wait_for([&] { return !editor_of(s, app.pid()).has_value(); }, 3000, 50);
      }
    }
  }
  // The next click works.
  s.run({"xdotool", "mousemove", "--sync", x, y, "click", "1"});
  ASSERT_TRUE(wait_for([&] { return editor_of(s, app.pid()).has_value(); }, 30000, 20)) << app.log();
  s.run({"xdotool", "windowactivate", "--sync", std::to_string(*editor_of(s, app.pid()))});
  s.key("Escape");
  EXPECT_TRUE(wait_for([&] { return !editor_of(s, app.pid()).has_value(); }, 30000, 50));
  EXPECT_TRUE(pngs_under(s.home()).isEmpty());
  EXPECT_TRUE(app.running());
}

// The window as the user meets it once asked back: mapped, not iconic, and the active window.
bool main_window_is_back(const Session& s, pid_t pid, unsigned long window) {
  // An empty optional also differs from the id, so this rejects a hidden window and a newly
  // created one alike.
  if (main_window_of(s, pid) != window) return false;
  const std::string id = std::to_string(window);
  const std::string state = s.run({"xprop", "-id", id, "WM_STATE", "_NET_WM_STATE"});
  if (state.find("Iconic") != std::string::npos || state.find("_NET_WM_STATE_HIDDEN") != std::string::npos)
    return false;
  // xdotool ends its output with a newline, hence the trimming before the ids are compared as
  // text.
  return QString::fromStdString(s.run({"xdotool", "getactivewindow"})).trimmed() == QString::fromStdString(id);
}

TEST(ScreenshotE2E, TheMainWindowComesBackAfterEveryEscape) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  auto& app = s.start_app();
  ASSERT_TRUE(wait_for([&] { return main_window_of(s, app.pid()).has_value(); }, 30000, 100)) << app.log();
  ASSERT_TRUE(s.tray_icon_of(app.pid()).has_value());
  // Kept for all rounds: the program must bring back this very window, not a replacement.
  const unsigned long main_window = *main_window_of(s, app.pid());
  const std::string id = std::to_string(main_window);
  enum class Road { Keyboard, KeyboardThenIconClick, MinimisedThenTrayScreenshot, MinimisedOnly };
  const Road roads[] = {Road::Keyboard, Road::KeyboardThenIconClick, Road::MinimisedThenTrayScreenshot,
                        Road::Keyboard, Road::KeyboardThenIconClick, Road::MinimisedOnly};
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Twelve rounds walk the six roads twice; round 7, for example, takes entry 1,
    // KeyboardThenIconClick.
    const Road road = roads[round % 6];
    const bool minimised = road == Road::MinimisedThenTrayScreenshot || road == Road::MinimisedOnly;
    if (minimised) {
      // Minimised by the window manager, as its title bar button does.
      s.run({"xdotool", "windowminimize", "--sync", id});
      ASSERT_TRUE(wait_for([&] { return !main_window_of(s, app.pid()).has_value(); }, 15000, 50));
    }
    // MinimisedOnly opens no editor and checks plain restoring from the tray.
    if (road != Road::MinimisedOnly) {
      if (minimised) {
        ASSERT_TRUE(s.choose_tray_menu_entry(app.pid(), 2));  // "Скриншот"
      } else {
        // The keyboard on the shown window: the focused first button.
        s.run({"xdotool", "windowactivate", "--sync", id});
        s.key("space");
      }
      ASSERT_TRUE(wait_for([&] { return editor_of(s, app.pid()).has_value(); }, 30000, 20)) << app.log();
      const unsigned long editor = *editor_of(s, app.pid());
      s.run({"xdotool", "windowactivate", "--sync", std::to_string(editor)});
      s.key("Escape");
      ASSERT_TRUE(wait_for([&] { return !editor_of(s, app.pid()).has_value(); }, 30000, 50)) << app.log();
    }
    if (road == Road::KeyboardThenIconClick) {
      const auto icon = s.tray_icon_of(app.pid());
      ASSERT_TRUE(icon.has_value());
      // Looked up again in each such round, so the click follows the icon if it has moved.
      const QRect g = *s.geometry(*icon);
      s.click(g.center().x(), g.center().y());  // a left click shows the window
    } else {
      ASSERT_TRUE(s.choose_tray_menu_entry(app.pid(), 1));  // "Показать"
    }
    ASSERT_TRUE(wait_for([&] { return main_window_is_back(s, app.pid(), main_window); }, 15000, 50))
        << s.run({"xprop", "-id", id, "WM_STATE", "_NET_WM_STATE"}) << app.log();
  }
  EXPECT_TRUE(app.running());
}

}  // namespace

