/*
 * Drives the whole main window on a simulated platform, from construction through status text,
 * geometry, tray, triggers and themes to the exit. The fixture resets the simulation, points the
 * program at temporary folders and owns the window that make() builds. Settings that must hold
 * from the start are written to the file before make(), while later changes go through the
 * window's own members. Much of the window's work runs on timers, so tests wait for a condition
 * with a time limit, or let the start-up timers pass before they look at the status text. Tests of
 * closing and exit run the application's real event loop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QGraphicsDropShadowEffect>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include "app/core/screenshot.h"
#include "app/core/settings_window.h"
#include "app/core/theme_rule.h"
#include "app/core/tray.h"
#include "app/platform/sim/registry_sim.h"
#include "app/platform/sim/sim_control.h"
#include "app/platform/sim/window_sim.h"
#include "app/ui/main_window.h"
#include "support/test_util.h"

namespace {

// First line of the status text. It stands alone when neither the mouse part nor the keyboard part
// has anything to say.
const QString kReady = QStringLiteral("Готов к работе");
// The keyboard part as long as the simulation has not been switched to Windows, which is how each
// test starts.
const QString kHotkeyLinux = QStringLiteral("горячая клавиша недоступна: Hotkeys work only on Windows");

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulation and the tray override are shared by the whole process, so both are brought to
    // a known state before the folders are set, whatever an earlier test left behind.
    platform::sim::reset();
    set_system_tray_available_override(std::nullopt);
    // A failed ASSERT in SetUp makes the framework skip the test body, so no test runs without its
    // own folders.
    ASSERT_TRUE(home.isValid() && progdir.isValid());
    platform::sim::set_env("USERPROFILE", home.path().toStdString());
    platform::sim::set_program_dir(progdir.path().toStdString());
    // The "auto" theme is decided from the palette. A fixed light one keeps the tests independent
    // of the desktop they run on and undoes the palettes set by the theme tests.
    QApplication::setPalette(QPalette(QColor(240, 240, 240)));
  }
  void TearDown() override {
    // The window goes first, while the simulated platform it was built on is still in place.
    // Objects it left to deleteLater are then deleted by hand, as no event loop is running here
    // that would do it.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::sim::reset();
    set_system_tray_available_override(std::nullopt);
  }

  QString settings_file() const { return home.path() + "/AppData/Local/Brenvik/Tavol-m/settings.json"; }
  // Replaces the whole file with just the given values. The ASSERTs leave only this helper, so
  // after a failure the calling test still goes on.
  void write_settings(const Json& values) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings_file()).path()));
    ASSERT_TRUE(testutil::write_file(settings_file(), QByteArray::fromStdString(values.dump())));
  }
  // Exceptions are turned off: text that does not parse gives a discarded value, for which
  // is_object() is false, instead of ending the test with a throw.
  Json stored() const {
    return Json::parse(testutil::read_file(settings_file()).toStdString(), nullptr, false);
  }
  // The new window is built before the pointer lets go of the old one. A test that makes several
  // windows therefore calls window.reset() first, or two of them would live side by side for a
  // moment.
  ScreenCaptureMainWindow& make() {
    window = std::make_unique<ScreenCaptureMainWindow>();
    return *window;
  }
  // Runs the event loop until the application quits (true) or the time is up (false).
  static bool runs_until_quit(const std::function<void()>& action, int timeout_ms = 3000) {
    // QApplication::quit only acts inside the application's own event loop.
    QTimer::singleShot(0, action);
    // Lives on the stack, so it is gone with this call and can't end the event loop of a later
    // one.
    QTimer timeout;
    timeout.setSingleShot(true);
    // Exit code 99 marks the time limit. A regular quit ends the loop with 0, and that is what the
    // return value tests for.
    QObject::connect(&timeout, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    timeout.start(timeout_ms);
    return QApplication::exec() == 0;
  }
  // Runs the exit from the tray and calls `during` inside the recording
  // manager's clean-up, as it deletes the record timer: next comes the wait
  // for the saves under way, which runs the event loop. True when both happened.
  static bool exits_calling(ScreenCaptureMainWindow& w, const std::function<void()>& during) {
    auto* timer = new QTimer(&w);
    w.recording_manager->record_timer = timer;
    bool reached = false;
    // destroyed is emitted from within the timer's destruction, so `during` runs in the middle of
    // the clean-up and not after it. That is the moment at which the exit tests send their further
    // requests.
    QObject::connect(timer, &QObject::destroyed, [&] {
      reached = true;
      during();
    });
    const bool quit = runs_until_quit([&] { w.exit_from_tray(); });
    // Quitting alone is not enough: if the timer had never been deleted, the checks inside
    // `during` would not have run and the test would pass without having tested anything.
    return quit && reached;
  }
  // Lets what was posted so far run, as the wait for a save does.
  static void turn_event_loop(QObject* context) {
    bool turned = false;
    QTimer::singleShot(0, context, [&] { turned = true; });
    EXPECT_TRUE(testutil::wait_until([&] { return turned; }, 3000));
  }
  // Runs the event loop for a fixed time, where there is no condition to wait for: the layout has
  // to follow a change, or something must turn out not to happen.
  static void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }

  QTemporaryDir home;
  QTemporaryDir progdir;
  std::unique_ptr<ScreenCaptureMainWindow> window;
};

// Runs without a settings file, so what it finds are the defaults.
TEST_F(MainWindowTest, ConstructionBuildsWidgetsAndManagersWithoutShowing) {
  auto& w = make();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Тавол_м"));
  EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(w.minimumSize(), QSize(400, 280));
  ASSERT_NE(w.centralWidget(), nullptr);
  EXPECT_EQ(w.centralWidget()->objectName(), QStringLiteral("glassPanel"));
  EXPECT_EQ(w.screenshot_btn->text(), QStringLiteral("Скриншот области"));
  EXPECT_EQ(w.record_btn->text(), QStringLiteral("Видео области"));
  EXPECT_EQ(w.stop_record_btn->text(), QStringLiteral("Остановить запись"));
  EXPECT_EQ(w.stop_record_btn->objectName(), QStringLiteral("stop_btn"));
  EXPECT_TRUE(w.stop_record_btn->isHidden());
  EXPECT_FALSE(w.screenshot_btn->isHidden());
  EXPECT_FALSE(w.record_btn->isHidden());
  // No Assets folder: no icons and no icon size.
  EXPECT_TRUE(w.screenshot_btn->icon().isNull());
  EXPECT_TRUE(w.settings_link->text().contains(QStringLiteral("Настройки")));
  EXPECT_FALSE(w.settings_link->openExternalLinks());
  ASSERT_TRUE(w.settings && w.tray_manager && w.mouse_hooks && w.hotkey_manager && w.screenshot_manager &&
              w.recording_manager);
  // The managers refer to the window and to its settings by plain pointers. They must point at the
  // very objects the window holds, or a later change of the settings would not reach them.
  EXPECT_EQ(w.tray_manager->parent, &w);
  EXPECT_EQ(w.tray_manager->icon_path, progdir.path() + "/icon.ico");
  EXPECT_EQ(w.screenshot_manager->parent, &w);
  EXPECT_EQ(w.screenshot_manager->settings, w.settings.get());
  EXPECT_EQ(w.recording_manager->settings, w.settings.get());
  EXPECT_TRUE(w.hotkey_manager->is_filter_installed());
  // Tray use is on by default: the icon exists and carries the settings' click mode.
  ASSERT_TRUE(w.tray_manager->qt_tray_icon);
  EXPECT_TRUE(w.tray_manager->qt_tray_icon->isVisible());
  EXPECT_TRUE(w.tray_manager->two_buttons_mode);
  // Nothing was written: the file appears on the first change.
  EXPECT_FALSE(QFileInfo::exists(settings_file()));
}

TEST_F(MainWindowTest, StatusTextOffWindowsShowsBothTriggerAnswers) {
  auto& w = make();
  // Right after construction only the keyboard part is there. The mouse part is added by a delayed
  // set-up, so the next line waits for it.
  EXPECT_EQ(w.info_label->text(), kReady + "\n" + kHotkeyLinux);
  ASSERT_TRUE(testutil::wait_until([&] { return w.info_label->text().contains("двух кнопок"); }, 3000));
  EXPECT_EQ(w.info_label->text(), kReady + "\nрежим двух кнопок недоступен; " + kHotkeyLinux);
}

// The status text arrives word-wrapped over several lines: the window's first
// size grows to hold it instead of squeezing the label.
TEST_F(MainWindowTest, TheFirstSizeHoldsTheWrappedStatusText) {
  auto& w = make();
  w.show();
  ASSERT_TRUE(testutil::wait_until([&] { return w.info_label->text().contains("двух кнопок"); }, 3000));
  // The text has changed at this point, but the window may still have to resize and lay out its
  // children.
  settle(50);
  // heightForWidth is asked with the width the label really got, so the check counts the lines as
  // they wrap on screen.
  EXPECT_GE(w.info_label->height(), w.info_label->heightForWidth(w.info_label->width()))
      << w.info_label->text().toStdString();
  for (QWidget* below : std::initializer_list<QWidget*>{w.settings_link, w.record_btn})
    EXPECT_GE(below->height(), below->sizeHint().height());
  // Only the height may grow. The width and the minimum size stay as they were, so the user can
  // still make the window smaller.
  EXPECT_EQ(w.width(), 400);
  EXPECT_EQ(w.minimumSize(), QSize(400, 280));
}

TEST_F(MainWindowTest, StatusTextOnWindowsRoads) {
  // Has to come before make(), since the triggers are set up from the constructor on.
  platform::sim::set_windows(true);
  write_settings({{"screenshot_hotkey_enabled", false}});
  auto& w = make();
  EXPECT_EQ(w.info_label->text(), kReady + "\nгорячая клавиша выключена");
  ASSERT_TRUE(testutil::wait_until([&] { return w.mouse_hooks->is_enabled(); }, 3000));
  // The wait above looks only at the hooks. The short pause gives the status text time to follow.
  settle(50);
  EXPECT_EQ(w.info_label->text(), kReady + "\nрежим двух кнопок активен; горячая клавиша выключена");

  // A combination that is not a text is reported as a registration error.
  w.settings->settings["screenshot_hotkey_enabled"] = true;
  // A number where a text belongs. The value is changed in memory and _setup_hotkeys is called
  // directly, so neither the file nor the dialog is involved.
  w.settings->settings["screenshot_hotkey_combo"] = 5;
  w._setup_hotkeys();
  EXPECT_TRUE(w.info_label->text().endsWith(QStringLiteral("; Ошибка регистрации горячей клавиши: ") +
                                            "hotkey combination must be a text"));
}

// Sets both parts directly and covers their four combinations: the separator "; " appears only
// when both are present, and the line break only when at least one is.
TEST_F(MainWindowTest, RefreshStatusLabelJoinsTheNonEmptyParts) {
  auto& w = make();
  struct Case {
    QString mouse, hotkey, expected;
  } cases[] = {
      {"", "", kReady},
      {"", "k", kReady + "\nk"},
      {"m", "", kReady + "\nm"},
      {"m", "k", kReady + "\nm; k"},
  };
  for (const auto& c : cases) {
    w._mouse_status = c.mouse;
    w._hotkey_status = c.hotkey;
    w._refresh_status_label();
    EXPECT_EQ(w.info_label->text(), c.expected);
  }
  // update_status replaces the whole text, including the ready line and both parts.
  w.update_status("x");
  EXPECT_EQ(w.info_label->text(), "x");
}

TEST_F(MainWindowTest, GeometryIsReadFromTheSetting) {
  // The text is width x height + x + y, while QRect lists the position first: "450x300+-200+40"
  // becomes {-200, 40, 450, 300}. Sizes that are too small keep their position and are raised to
  // 400 by 280, as with "0x-5+10+20". Text that can't be read loses everything and gives the
  // default: "500X300+1+2" does not keep its position because of the capital X, and neither does a
  // number too big for an int.
  struct Case {
    Json value;
    QRect expected;
  } cases[] = {
      {"400x280+100+100", {100, 100, 400, 280}},
      {"450x300+-200+40", {-200, 40, 450, 300}},
      {"300x200+10+20", {10, 20, 400, 280}},
      {"0x-5+10+20", {10, 20, 400, 280}},
      {" 500 x 300 + 5 + 6", {5, 6, 500, 300}},
      {"400x280+100+100+9", {100, 100, 400, 280}},
      {"400x280x3+100+100", {100, 100, 400, 280}},
      {"500X300+1+2", {100, 100, 400, 280}},
      {"500x300", {100, 100, 400, 280}},
      {"word", {100, 100, 400, 280}},
      {"", {100, 100, 400, 280}},
      {"500x300+99999999999+2", {100, 100, 400, 280}},
      {42, {100, 100, 400, 280}},
      {nullptr, {100, 100, 400, 280}},
  };
  for (const auto& c : cases) {
    write_settings({{"window_geometry", c.value}, {"minimize_to_tray", false}});
    auto& w = make();
    EXPECT_EQ(w.geometry(), c.expected) << c.value.dump();
    window.reset();
  }
  // A huge size is cut to the desktop and never grows past it once shown.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  write_settings({{"window_geometry", "99999999x99999999+0+0"}, {"minimize_to_tray", false}});
  auto& w = make();
  w.show();
  // Lets the events that follow show() run, so that a resize caused by showing would be noticed.
  QCoreApplication::processEvents();
  EXPECT_EQ(w.size(), screen.size());
}

TEST(WindowGeometry, FitsTheDesktop) {
  // Together the two screens span x from -1920 to 1279, so 3200 by 1080. The function takes the
  // screens as arguments, which lets the test use layouts that the machine running it does not
  // have.
  const QRect left(-1920, 0, 1920, 1080), right(0, 0, 1280, 1024);
  struct Case {
    // A window that touches no screen goes to 100, 100 of the primary one, or further up and left
    // if it would not fit there. At 1250 by 1000 on a screen of 1280 by 1024 that leaves x = 1280
    // - 1250 = 30 and y = 1024 - 1000 = 24. The last case is first cut to 3000 by 1080 and is
    // still larger than the primary screen, so it ends at 0, 0.
    QRect wanted;
    QList<QRect> screens;
    QRect expected;
  } cases[] = {
      {{100, 100, 400, 280}, {right}, {100, 100, 400, 280}},
      {{0, 0, 99999999, 99999999}, {right}, {0, 0, 1280, 1024}},
      {{0, 0, 99999999, 99999999}, {left, right}, {0, 0, 3200, 1080}},
      {{-1800, 500, 400, 280}, {left, right}, {-1800, 500, 400, 280}},
      {{1270, 1000, 400, 280}, {right}, {1270, 1000, 400, 280}},  // a corner still shows
      {{1280, 100, 400, 280}, {right}, {100, 100, 400, 280}},      // just right of the screen
      {{-1800, 500, 400, 280}, {right}, {100, 100, 400, 280}},
      {{5000, -9000, 1250, 1000}, {right}, {30, 24, 1250, 1000}},
      {{5000, 5000, 3000, 3000}, {left, right}, {0, 0, 3000, 1080}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_window_geometry(c.wanted, c.screens, right), c.expected) << c.wanted.x();
}

TEST_F(MainWindowTest, ClosingWithTrayOffSavesGeometryCleansUpAndQuits) {
  platform::sim::set_windows(true);
  write_settings({{"minimize_to_tray", false}, {"screenshot_hotkey_enabled", false}});
  auto& w = make();
  EXPECT_FALSE(w.tray_manager->qt_tray_icon);
  w.setGeometry(-1500, 100, 400, 280);
  w.show();
  ASSERT_TRUE(testutil::wait_until([&] { return w.mouse_hooks->is_enabled(); }, 3000));
  // Stands for an editor left open at closing time. The QPointer turns null once the object is
  // deleted, which a plain pointer could not show.
  auto* editor = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, QString());
  QPointer<QWidget> editor_guard(editor);
  w.screenshot_manager->editor_window = editor;

  // Read before closing, so that the stored text is compared with the geometry the window really
  // had. With the size unchanged the text is "400x280+-1500+100".
  const QRect g = w.geometry();
  ASSERT_LT(g.x(), 0);
  EXPECT_TRUE(runs_until_quit([&] { w.close(); }));
  EXPECT_FALSE(w.isVisible());
  // Left of the primary screen: the position keeps its minus sign after the "+".
  EXPECT_EQ(stored()["window_geometry"],
            QStringLiteral("%1x%2+%3+%4").arg(g.width()).arg(g.height()).arg(g.x()).arg(g.y()).toStdString());
  EXPECT_FALSE(w.mouse_hooks->is_enabled());
  EXPECT_FALSE(w.hotkey_manager->is_filter_installed());
  EXPECT_TRUE(w.screenshot_manager->editor_window.isNull());
  // The manager lets go of the editor during the exit, but the object itself dies only with its
  // deferred delete, which is delivered here by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(editor_guard.isNull());
  EXPECT_FALSE(w.tray_manager->qt_tray_icon);
}

TEST_F(MainWindowTest, ClosingWithTrayOnHidesIntoTheTray) {
  set_system_tray_available_override(true);
  auto& w = make();
  // Removes the icon that construction made, so the icon found after closing must have been
  // created by hiding into the tray.
  w.tray_manager->cleanup();
  w.show();
  // The height is what holds the status text (at least the stored 280).
  const QRect g = w.geometry();
  EXPECT_EQ(g.topLeft(), QPoint(100, 100));
  EXPECT_EQ(g.width(), 400);
  // False is the wanted answer: the application must still be running when the 300 ms are over.
  EXPECT_FALSE(runs_until_quit([&] { w.close(); }, 300));
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());
  ASSERT_TRUE(w.tray_manager->qt_tray_icon);
  EXPECT_TRUE(w.tray_manager->qt_tray_icon->isVisible());
  EXPECT_EQ(stored()["window_geometry"], QStringLiteral("400x%1+100+100").arg(g.height()).toStdString());
}

TEST_F(MainWindowTest, HideToTrayMinimisesWhenItCannotHide) {
  // The window hides only if the setting is on and the system has a tray. In the other two cases
  // it is minimised, so that it stays within the user's reach.
  struct Case {
    bool tray_on;
    bool tray_available;
    bool expect_hidden;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    set_system_tray_available_override(c.tray_available);
    write_settings({{"minimize_to_tray", c.tray_on}});
    auto& w = make();
    w.show();
    w.hide_to_tray();
    if (c.expect_hidden) {
      EXPECT_FALSE(w.isVisible());
    } else {
      EXPECT_TRUE(w.isVisible());
      EXPECT_TRUE(w.isMinimized());
    }
    // The icon object depends on the setting alone: in the second case it exists although no tray
    // is available.
    EXPECT_EQ(bool(w.tray_manager->qt_tray_icon), c.tray_on);
    window.reset();
  }
}

TEST_F(MainWindowTest, StartMinimisedHidesAfterConstruction) {
  set_system_tray_available_override(true);
  write_settings({{"start_minimized", true}});
  auto& w = make();
  w.show();
  // Hiding happens after construction, from the event loop, so the window may be visible for a
  // moment after show().
  ASSERT_TRUE(testutil::wait_until([&] { return !w.isVisible(); }, 3000));
  EXPECT_TRUE(w.tray_manager->qt_tray_icon->isVisible());
}

TEST_F(MainWindowTest, QuietModeClearsTheChordPartAndRechecksBeforeSettingUp) {
  platform::sim::set_windows(true);
  auto& w = make();
  ASSERT_TRUE(testutil::wait_until([&] { return w.mouse_hooks->is_enabled(); }, 3000));

  // Quiet mode is stored as the two-button setting turned off. It takes effect in this same call:
  // the hooks are gone and the status text is down to the ready line.
  w.toggle_quiet_mode();
  EXPECT_FALSE(w.mouse_hooks->is_enabled());
  EXPECT_EQ(w.info_label->text(), kReady);
  EXPECT_EQ(stored()["screenshot_two_buttons_enabled"], false);
  EXPECT_FALSE(w.tray_manager->two_buttons_mode);
  // Setting the hot key up again brings the keyboard part back, and the mouse part must not come
  // with it.
  w._setup_hotkeys();
  EXPECT_FALSE(w.info_label->text().contains("двух кнопок"));

  w.toggle_quiet_mode();
  // Taken before the event loop runs. The chord is set up with a delay, so the later text has to
  // differ from this one.
  const QString before = w.info_label->text();
  EXPECT_TRUE(w.tray_manager->two_buttons_mode);
  ASSERT_TRUE(testutil::wait_until([&] { return w.mouse_hooks->is_enabled(); }, 3000));
  EXPECT_NE(w.info_label->text(), before);
  EXPECT_TRUE(w.info_label->text().contains("режим двух кнопок активен; "));

  // Quiet mode back on before the delayed set-up fires: the chord stays off.
  w.toggle_quiet_mode();
  w.toggle_quiet_mode();
  w.toggle_quiet_mode();
  // Three toggles from the normal state end in quiet mode, and the middle one has started a
  // delayed set-up. That set-up has to look at the setting again when it fires, or it would switch
  // the chord back on.
  settle(300);
  EXPECT_FALSE(w.mouse_hooks->is_enabled());
  EXPECT_EQ(w.info_label->text(), kReady);
}

TEST_F(MainWindowTest, TrayActionsRunOnTheNextTurnAndQuietModeAtOnce) {
  set_system_tray_available_override(true);
  auto& w = make();
  // Let the delayed trigger set-ups (up to 500 ms) rewrite the status text first.
  testutil::wait_until([] { return false; }, 700);
  // Calls the tray's handler directly. The window must still be hidden right after the call and
  // appear only once the event loop has turned.
  w.tray_manager->on_show();
  EXPECT_FALSE(w.isVisible());
  ASSERT_TRUE(testutil::wait_until([&] { return w.isVisible(); }, 2000));

  w.tray_manager->on_screenshot();
  EXPECT_TRUE(w.isVisible());
  ASSERT_TRUE(testutil::wait_until([&] { return !w.isVisible(); }, 2000));
  // Under load the 120 ms editor start may already have run in the same turn.
  EXPECT_THAT(w.info_label->text().toStdString(),
              testing::AnyOf(std::string("Выделите область для скриншота..."),
                             std::string("Редактирование области")));
  // Requested with show_window_after false: the window stays hidden afterwards.
  ASSERT_TRUE(testutil::wait_until([&] { return bool(w.screenshot_manager->editor_window); }, 2000));
  w.screenshot_manager->editor_window->close();
  EXPECT_FALSE(w.isVisible());
  // Deletes the closed editor before the recording request, so that nothing of the screenshot is
  // left over.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  w.show();
  w.tray_manager->on_record();
  EXPECT_TRUE(w.isVisible());
  ASSERT_TRUE(testutil::wait_until([&] { return !w.isVisible(); }, 2000));
  EXPECT_EQ(w.info_label->text(), QStringLiteral("Выделите область для записи..."));

  // The check follows without a turn of the event loop, as this entry acts at once, unlike the
  // ones above.
  w.tray_manager->on_quiet_mode_toggle();
  EXPECT_FALSE(w.tray_manager->two_buttons_mode);

  // Exit while the window is shown: it ends the program instead of hiding into a new icon.
  w.show();
  bool quit = runs_until_quit([&] {
    w.tray_manager->on_exit();
    EXPECT_TRUE(w.tray_manager->qt_tray_icon);  // nothing happens before the next turn
  });
  EXPECT_TRUE(quit);
  EXPECT_FALSE(w.tray_manager->qt_tray_icon);
}

TEST_F(MainWindowTest, WithoutAReachableTrayIconTheWindowComesBackAfterAScreenshot) {
  for (const bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "tray" : "no tray");
    set_system_tray_available_override(tray);
    auto& w = make();
    w.show();
    w.screenshot_btn->click();
    ASSERT_TRUE(testutil::wait_until([&] { return bool(w.screenshot_manager->editor_window); }, 2000));
    w.screenshot_manager->editor_window->close();
    // With an icon to click, the window stays hidden. Without one the user would have no way to
    // reach it, so it must come back.
    EXPECT_EQ(w.isVisible(), !tray);

    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(MainWindowTest, ButtonsAndKeyboardTriggerRequestScreenshots) {
  set_system_tray_available_override(true);  // the tray icon can bring the window back
  auto& w = make();
  // Let the delayed trigger set-ups (up to 500 ms) rewrite the status text first.
  testutil::wait_until([] { return false; }, 700);
  w.show();
  w.screenshot_btn->click();
  // click() runs its handlers before it returns, so hiding and the new text are checked at once.
  // The editor opens later, from the event loop.
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.info_label->text(), QStringLiteral("Выделите область для скриншота..."));
  ASSERT_TRUE(testutil::wait_until([&] { return bool(w.screenshot_manager->editor_window); }, 2000));
  EXPECT_EQ(w.info_label->text(), QStringLiteral("Редактирование области"));
  w.screenshot_manager->editor_window->close();
  EXPECT_EQ(w.info_label->text(), kReady);
  EXPECT_FALSE(w.isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(w.screenshot_manager->editor_window.isNull());

  // A request decided by visibility (the mouse chord's form) shows the window again.
  w.show();
  // Called without a decision about the window, so its visibility at the moment of the request
  // counts. It was shown, so it returns when the editor closes.
  w.screenshot_manager->capture_area_screenshot();
  EXPECT_FALSE(w.isVisible());
  ASSERT_TRUE(testutil::wait_until([&] { return bool(w.screenshot_manager->editor_window); }, 2000));
  w.screenshot_manager->editor_window->close();
  EXPECT_TRUE(w.isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // Only the manager's pointer to an editor matters here: while it is set, the hot key must change
  // neither the text nor the window. The unique_ptr owns the object, which is why it must not
  // delete itself on closing.
  auto* editor = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, QString());
  editor->setAttribute(Qt::WA_DeleteOnClose, false);
  std::unique_ptr<AreaOverlayEditorQt> editor_owner(editor);
  w.screenshot_manager->editor_window = editor;
  w.update_status("before");
  w._trigger_hotkey_screenshot();
  EXPECT_EQ(w.info_label->text(), "before");
  EXPECT_TRUE(w.isVisible());
  w.screenshot_manager->editor_window = nullptr;
  w._trigger_hotkey_screenshot();
  EXPECT_EQ(w.info_label->text(), QStringLiteral("Выделите область для скриншота..."));
  EXPECT_FALSE(w.isVisible());

  w.stop_record_btn->click();  // nothing records: nothing happens
  EXPECT_FALSE(w.recording_manager->is_recording());
}

TEST_F(MainWindowTest, SettingsDialogAcceptReappliesAndCancelDoesNot) {
  set_system_tray_available_override(true);
  auto& w = make();
  ASSERT_TRUE(w.tray_manager->qt_tray_icon);
  QPointer<QSystemTrayIcon> first_icon = w.tray_manager->qt_tray_icon;

  // Has to be called before the dialog opens, because the call that opens it returns only once the
  // dialog is closed. The timer then fires inside the dialog's own event loop and finds it as the
  // active modal widget.
  auto answer = [](bool accept) {
    QTimer::singleShot(50, [accept] {
      auto* dialog = qobject_cast<SettingsWindowQt*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      accept ? dialog->accept() : dialog->reject();
    });
  };
  answer(false);
  emit w.settings_link->linkActivated("#");
  EXPECT_FALSE(QFileInfo::exists(settings_file()));  // a rejected dialog stores nothing

  answer(true);
  w.tray_manager->on_settings();
  const Json s = stored();
  ASSERT_TRUE(s.is_object());
  // Accepting without touching anything stores the defaults too, so the file now exists and holds
  // "auto".
  EXPECT_EQ(s["theme"], "auto");
  EXPECT_EQ(w.screenshot_manager->settings, w.settings.get());
  EXPECT_EQ(w.tray_manager->qt_tray_icon, first_icon);  // no icon.ico: the icon is kept
}

TEST_F(MainWindowTest, SwitchingTrayUseOffHidesTheIcon) {
  struct Case {
    bool with_icon_file;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    // The program folder is shared by both rounds, so the icon file is removed before each one and
    // written again only if the case asks for it.
    QFile::remove(progdir.path() + "/icon.ico");
    if (c.with_icon_file) {
      QImage img(32, 32, QImage::Format_ARGB32);
      img.fill(Qt::red);
      ASSERT_TRUE(img.save(progdir.path() + "/icon.ico", "ICO"));
    }
    auto& w = make();
    ASSERT_TRUE(w.tray_manager->qt_tray_icon && w.tray_manager->qt_tray_icon->isVisible());
    // The setting is changed first and load_settings then applies it, without the dialog. The icon
    // object stays and is only made invisible, with or without an icon file.
    w.settings->set("minimize_to_tray", false);
    w.load_settings();
    ASSERT_TRUE(w.tray_manager->qt_tray_icon);
    EXPECT_FALSE(w.tray_manager->qt_tray_icon->isVisible()) << c.with_icon_file;
    if (c.with_icon_file) EXPECT_FALSE(w.windowIcon().isNull());
    window.reset();
    // The change above is in the file by now. Without removing it, the next round would start with
    // the tray off and fail its first check.
    QFile::remove(settings_file());
  }
}

TEST_F(MainWindowTest, ThemeDetection) {
  // 127 and 128 are the two sides of the border: one step down in the red channel alone turns the
  // answer from light to dark.
  struct Case {
    QColor color;
    const char* expected;
  } cases[] = {{QColor(127, 128, 128), "dark"}, {QColor(128, 128, 128), "light"}, {QColor(0, 0, 0), "dark"}};
  auto& w = make();
  for (const auto& c : cases) {
    QApplication::setPalette(QPalette(c.color));
    EXPECT_EQ(w.detect_system_theme(), c.expected) << c.color.name().toStdString();
  }
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  // Without a colour to go by, the answer comes from the registry. Only a stored 1 means light, so
  // 2 counts as dark just like 0. A missing value, a refused access or a system other than Windows
  // gives light.
  EXPECT_EQ(system_theme_from(std::nullopt), "light");  // not Windows
  platform::sim::set_windows(true);
  EXPECT_EQ(system_theme_from(std::nullopt), "light");  // value missing
  platform::sim::reg_set_dword(key, "AppsUseLightTheme", 0);
  EXPECT_EQ(system_theme_from(std::nullopt), "dark");
  platform::sim::reg_set_dword(key, "AppsUseLightTheme", 2);
  EXPECT_EQ(system_theme_from(std::nullopt), "dark");
  platform::sim::reg_set_dword(key, "AppsUseLightTheme", 1);
  EXPECT_EQ(system_theme_from(std::nullopt), "light");
  platform::sim::reg_set_access_denied(true);
  EXPECT_EQ(system_theme_from(std::nullopt), "light");
}

TEST_F(MainWindowTest, LookPerThemeWithBackdrop) {
  platform::sim::set_windows(true);
  // The fixed themes are paired with a palette of the opposite kind, which proves that only "auto"
  // looks at it. An unknown name such as "blue" falls through both choices separately: it gets the
  // light sheet, but the same tint as the dark theme.
  struct Case {
    Json theme;
    QColor palette;
    bool dark_sheet;
    uint32_t tint;
  } cases[] = {
      {"dark", QColor(240, 240, 240), true, 0x1E161B22},
      {"light", QColor(20, 20, 20), false, 0x10F4F8FF},
      {"auto", QColor(20, 20, 20), true, 0x1E161B22},
      {"auto", QColor(240, 240, 240), false, 0x10F4F8FF},
      {"blue", QColor(240, 240, 240), false, 0x1E161B22},
  };
  for (const auto& c : cases) {
    QApplication::setPalette(QPalette(c.palette));
    write_settings({{"theme", c.theme}});
    // Clears the calls of the previous round, so the single call counted below belongs to this
    // window's construction.
    platform::sim::clear_composition_calls();
    auto& w = make();
    const QString sheet = c.dark_sheet ? ScreenCaptureMainWindow::dark_style_sheet()
                                       : ScreenCaptureMainWindow::light_style_sheet();
    EXPECT_EQ(w.styleSheet(), sheet) << c.theme.dump();
    auto calls = platform::sim::composition_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].hwnd, static_cast<uintptr_t>(w.winId()));
    EXPECT_EQ(calls[0].attribute, 19);
    EXPECT_EQ(calls[0].size_of_data, 16u);
    EXPECT_EQ(calls[0].accent_state, 4);
    EXPECT_EQ(calls[0].accent_flags, 2);
    EXPECT_EQ(calls[0].animation_id, 0);
    EXPECT_EQ(calls[0].gradient_color, c.tint) << c.theme.dump();
    w.show();  // every show asks again
    EXPECT_EQ(platform::sim::composition_calls().size(), 2u);
    window.reset();
  }
}

TEST_F(MainWindowTest, BackdropRetriesAndPanelTurnsOpaqueWithoutIt) {
  platform::sim::set_windows(true);
  write_settings({{"theme", "dark"}});
  // Only the first call fails. The window then tries once more with accent state 3 in place of 4,
  // and since that succeeds, the theme's sheet stays as it is.
  platform::sim::fail_next_composition_calls(1);
  auto& w = make();
  auto calls = platform::sim::composition_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].accent_state, 3);
  EXPECT_EQ(w.styleSheet(), ScreenCaptureMainWindow::dark_style_sheet());

  // Both attempts fail (as off Windows): the panel gets the theme's opaque colour.
  platform::sim::fail_next_composition_calls(2);
  w.show();
  EXPECT_TRUE(w.styleSheet().startsWith(ScreenCaptureMainWindow::dark_style_sheet()));
  // The opaque rule is appended after the theme's sheet. Both rules have the same selector, and of
  // two equal ones the later wins, so the order is what makes the panel opaque.
  EXPECT_TRUE(w.styleSheet().endsWith("QWidget#glassPanel { background: #161b22; }"));
  window.reset();

  platform::sim::set_windows(false);
  write_settings({{"theme", "light"}});
  auto& light = make();
  EXPECT_TRUE(light.styleSheet().endsWith("QWidget#glassPanel { background: #f4f8ff; }"));
  light.show();
  const QImage img = light.grab().toImage();
  // The picture must show exactly the colour of the appended rule, #f4f8ff. A translucent panel
  // would give mixed values here.
  for (QPoint p : {QPoint(200, 260), QPoint(50, 60)}) EXPECT_EQ(img.pixelColor(p), QColor(0xF4, 0xF8, 0xFF));
}

TEST_F(MainWindowTest, PanelStaysTranslucentWithBackdrop) {
  platform::sim::set_windows(true);
  auto& w = make();
  w.show();
  // Out of 255, so the panel has to be almost fully transparent at this point.
  EXPECT_LT(w.grab().toImage().pixelColor(200, 260).alpha(), 40);  // only the drop shadow
}

TEST_F(MainWindowTest, ApplyingTheThemeTwiceKeepsOneShadow) {
  auto& w = make();
  w.apply_theme();
  w.apply_theme();
  // Installing a new effect makes Qt delete the widget's previous one, so the count stays at one
  // however often the theme is applied.
  EXPECT_EQ(w.findChildren<QGraphicsDropShadowEffect*>().size(), 1);
  auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(w.centralWidget()->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->blurRadius(), 28);
  EXPECT_EQ(effect->offset(), QPointF(0, 10));
  EXPECT_EQ(effect->color(), QColor(0, 0, 0, 110));
  // No widget to put a shadow on: the call must do nothing and leave the existing shadow alone.
  w._apply_glass_shadow(nullptr);
  EXPECT_EQ(w.findChildren<QGraphicsDropShadowEffect*>().size(), 1);
}

// An editor stand-in that notes, when it is closed, which clean-ups have run.
class ProbeEditor : public AreaOverlayEditorQt {
 public:
  explicit ProbeEditor(ScreenCaptureMainWindow* w)
      : AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, QString()), w_(w) {}
  // All start as false and are filled in only by closeEvent. The test asserts `closed` first,
  // since the other flags mean nothing before that.
  bool hooks_removed = false, hotkeys_cleaned = false, tray_still_there = false, closed = false;

 protected:
  void closeEvent(QCloseEvent* e) override {
    closed = true;
    // Reads the window's state at the moment of closing, which turns the order of the clean-ups
    // into something the test can check afterwards.
    hooks_removed = !w_->mouse_hooks->is_enabled();
    hotkeys_cleaned = !w_->hotkey_manager->is_filter_installed();
    tray_still_there = bool(w_->tray_manager->qt_tray_icon);
    AreaOverlayEditorQt::closeEvent(e);
  }

 private:
  // Not owned. The window has to outlive the editor, which holds here because the fixture keeps it
  // until TearDown.
  ScreenCaptureMainWindow* w_;
};

TEST_F(MainWindowTest, ExitCleansUpInOrder) {
  platform::sim::set_windows(true);
  auto& w = make();
  // The hooks have to be active first, or the probe would find them off without the exit having
  // done anything.
  ASSERT_TRUE(testutil::wait_until([&] { return w.mouse_hooks->is_enabled(); }, 3000));
  ProbeEditor editor(&w);
  // The editor lives on the stack, so Qt must not delete it when it closes.
  editor.setAttribute(Qt::WA_DeleteOnClose, false);
  editor.show();
  w.screenshot_manager->editor_window = &editor;
  auto* record_timer = new QTimer(&w);
  record_timer->start(1000);
  w.recording_manager->record_timer = record_timer;

  // The expected order is hooks and hot key, then the editor, and the tray icon after it. The icon
  // must still be there when the editor closes and be gone at the end.
  EXPECT_TRUE(runs_until_quit([&] { w.exit_from_tray(); }));
  ASSERT_TRUE(editor.closed);
  EXPECT_TRUE(editor.hooks_removed);
  EXPECT_TRUE(editor.hotkeys_cleaned);
  EXPECT_TRUE(editor.tray_still_there);
  EXPECT_TRUE(w.recording_manager->record_timer.isNull());
  EXPECT_FALSE(w.tray_manager->qt_tray_icon);
}

// From the start of the exit on, no road opens a full-screen area choice.
TEST_F(MainWindowTest, WhileTheExitRunsNoRoadOpensAnAreaChoice) {
  set_system_tray_available_override(true);
  // Each entry is one way for the user to ask for an area. All of them have to respect the running
  // exit, so a new way belongs in this table.
  struct Case {
    const char* road;
    std::function<void(ScreenCaptureMainWindow&)> request;
  } cases[] = {
      {"screenshot button", [](ScreenCaptureMainWindow& w) { w.screenshot_btn->click(); }},
      {"record button", [](ScreenCaptureMainWindow& w) { w.record_btn->click(); }},
      {"hot key", [](ScreenCaptureMainWindow& w) { w._trigger_hotkey_screenshot(); }},
      {"mouse chord", [](ScreenCaptureMainWindow& w) { w.mouse_hooks->callback()(); }},
      {"tray screenshot", [](ScreenCaptureMainWindow& w) { w.tray_manager->on_screenshot(); }},
      {"tray record", [](ScreenCaptureMainWindow& w) { w.tray_manager->on_record(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    auto& w = make();
    w.show();
    EXPECT_FALSE(w.area_choice_busy());
    EXPECT_TRUE(exits_calling(
        w,
        [&] {
          EXPECT_TRUE(w.area_choice_busy());
          c.request(w);
          // The tray entries act only on the next turn of the event loop. Without this turn the
          // checks below would pass before those requests had even been handled.
          turn_event_loop(&w);
          EXPECT_FALSE(w.screenshot_manager->busy());
          EXPECT_FALSE(w.recording_manager->choosing_area());
          EXPECT_TRUE(w.isVisible());  // a request hides the window for the choice
        }));
    window.reset();
  }
}

// Two quit signals and a hang-up, the tray's exit entry or a close that would
// exit, arriving while the exit waits for a save: the exit runs once.
TEST_F(MainWindowTest, TheExitRunsOnce) {
  set_system_tray_available_override(true);
  struct Case {
    const char* road;
    // Closing the window leads to an exit only with the tray setting off, so that case runs
    // without an icon.
    bool tray;
    std::function<void(ScreenCaptureMainWindow&)> again;
  } cases[] = {
      {"quit signals", true,
       [](ScreenCaptureMainWindow& w) {
         for (int i = 0; i < 3; ++i) w.exit_from_tray();
       }},
      {"tray exit entry", true, [](ScreenCaptureMainWindow& w) { w.tray_manager->on_exit(); }},
      {"window close", false, [](ScreenCaptureMainWindow& w) { w.close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    write_settings({{"minimize_to_tray", c.tray}});
    auto& w = make();
    w.show();
    EXPECT_TRUE(exits_calling(
        w,
        [&] {
          // The recording manager's clean-up has deleted its timer; a second
          // run of the exit would delete this one too.
          QPointer<QTimer> again_timer = new QTimer(&w);
          w.recording_manager->record_timer = again_timer.data();
          c.again(w);
          // Gives a repeated exit that was merely posted the chance to run before the timer is
          // checked.
          turn_event_loop(&w);
          EXPECT_TRUE(again_timer) << "the exit ran again";
          EXPECT_EQ(bool(w.tray_manager->qt_tray_icon), c.tray);  // the tray's clean-up comes last
        }));
    EXPECT_FALSE(w.tray_manager->qt_tray_icon);
    window.reset();
  }
}

TEST_F(MainWindowTest, MouseChordRequestsWithoutAWindowDecision) {
  auto& w = make();
  testutil::wait_until([] { return false; }, 700);  // start-up timers first
  ASSERT_TRUE(w.mouse_hooks->callback());
  w.show();
  // The first pair of brackets fetches the stored function, the second calls it, as the hook would
  // on a chord.
  w.mouse_hooks->callback()();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.info_label->text(), QStringLiteral("Выделите область для скриншота..."));
  // It was visible at the request: it comes back when the editor closes.
  ASSERT_TRUE(testutil::wait_until([&] { return bool(w.screenshot_manager->editor_window); }, 2000));
  w.screenshot_manager->editor_window->close();
  EXPECT_TRUE(w.isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The counterpart: a window that was hidden at the request must not appear when the editor
  // closes.
  w.hide();
  w.mouse_hooks->callback()();
  ASSERT_TRUE(testutil::wait_until([&] { return bool(w.screenshot_manager->editor_window); }, 2000));
  w.screenshot_manager->editor_window->close();
  EXPECT_FALSE(w.isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

namespace {

TEST_F(MainWindowTest, KeyboardTriggerWaitsWhileTheAreaSelectorIsOpen) {
  auto& w = make();
  testutil::wait_until([] { return false; }, 700);  // start-up timers first
  auto& m = *w.screenshot_manager;
  // A factory that throws leaves the request without an editor, which sends it on to the plain
  // area selector replaced below.
  m.editor_factory = [](QWidget*, const std::optional<QImage>&, const std::optional<BBox>&, const QString&,
                        AreaOverlayEditorOptions) -> AreaOverlayEditorQt* { throw std::runtime_error("no editor"); };
  bool asked = false;
  // Runs while the first request is still waiting for its area. The second trigger comes from
  // inside that wait, and the untouched text shows that it was ignored.
  m.area_select = [&]() -> std::optional<BBox> {
    asked = true;
    w.update_status("selecting");
    w._trigger_hotkey_screenshot();
    EXPECT_EQ(w.info_label->text(), "selecting");
    // No area means the user cancelled, which the first request then reports in the status text.
    return std::nullopt;
  };
  w._trigger_hotkey_screenshot();
  ASSERT_TRUE(testutil::wait_until([&] { return asked; }, 3000));
  EXPECT_EQ(w.info_label->text(), QStringLiteral("Скриншот отменён"));
}

}  // namespace
