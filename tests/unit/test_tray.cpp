/*
 * Checks the tray manager from its empty state through icon setup, clicks, menu building and the
 * painted picture. A global environment first fills one temporary program folder with red SVG
 * icons, and the fixture then resets the simulated platform, palette and icon.ico before each
 * test. Setup replaces the tray icon, and the setters rebuild tooltip and menu if an icon exists.
 * Replaced Qt objects go away through deferred deletion, so tests call flush() before they check
 * that an old icon or menu is gone.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <stdexcept>

#include "app/core/assets.h"
#include "app/core/tray.h"
#include "app/platform/sim/sim_control.h"
#include "app/ui/main_window.h"
#include "support/test_util.h"

namespace {

// One program folder for the whole process: the assets folder is fixed at its first use.
QTemporaryDir& program_root() {
  // Built on the first call, so it does not depend on the order in which globals are initialised.
  static QTemporaryDir dir;
  return dir;
}

// Also the list used to hide the icons and put them back, so every icon the menu loads has to be
// named here.
const char* const kIconFiles[] = {"icon-action-show.svg",       "icon-action-screenshot.svg",
                                  "icon-action-video.svg",      "icon-action-speaker-on.svg",
                                  "icon-action-speaker-off.svg", "icon-action-settings.svg",
                                  "icon-action-exit.svg"};

class TrayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(program_root().isValid());
    platform::sim::set_program_dir(program_root().path().toStdString());
    // This first call fixes the assets folder, so it must come after set_program_dir().
    ASSERT_EQ(assets_dir(), program_root().path() + "/Assets");
    ASSERT_TRUE(QDir().mkpath(assets_dir()));
    const QByteArray svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='28' height='28'>"
        "<rect x='4' y='4' width='20' height='20' fill='#ff0000'/></svg>";
    for (const char* name : kIconFiles) ASSERT_TRUE(testutil::write_file(asset_path(name), svg));
  }
};
// Registered during static initialisation, before the tests run. GoogleTest owns the object and
// deletes it, so nothing here may.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TrayEnvironment);

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::reset();
    set_system_tray_available_override(std::nullopt);
    platform::sim::set_program_dir(program_root().path().toStdString());
    platform::sim::set_env("USERPROFILE", home.path().toStdString());
    // One test writes icon.ico into the shared folder; left there, it would replace the painted
    // picture other tests compare.
    QFile::remove(program_root().path() + "/icon.ico");
    // A light palette is the starting point, because the "auto" theme is resolved from it.
    QApplication::setPalette(QPalette(QColor(240, 240, 240)));
  }
  void TearDown() override {
    // The window goes first, so that deletes posted while it is destroyed are still delivered
    // before the platform is reset.
    window.reset();
    flush();
    platform::sim::reset();
  }
  static void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  // The new window is built before the assignment deletes the old one. A caller that wants only
  // one alive resets `window` beforehand. The theme is written straight into the store, which lets
  // a test put in values that are not text.
  ScreenCaptureMainWindow& make_window(const Json& theme) {
    window = std::make_unique<ScreenCaptureMainWindow>();
    window->settings->settings["theme"] = theme;
    return *window;
  }
  // Separators count as entries, so index 4 is the quiet mode entry: show, "-", screenshot, video,
  // quiet.
  static QStringList entries(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  }
  // Colour of the first opaque pixel of the entry's icon.
  static QColor icon_colour(QAction* action) {
    // The test SVG is a square starting at (4, 4) on a 28 by 28 canvas, so the row by row scan
    // skips the transparent margin. If no pixel is opaque the result is an invalid colour, which
    // matches no expected one.
    const QImage img = action->icon().pixmap(28, 28).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qAlpha(img.pixel(x, y)) == 255) return img.pixelColor(x, y);
    return QColor();
  }

  QTemporaryDir home;
  std::unique_ptr<ScreenCaptureMainWindow> window;
};

TEST_F(TrayTest, NewManagerHasNoIconAndDefaultState) {
  // A null string and an empty one must both fall back to the icon beside the program.
  for (const QString& path : {QString(), QString("")}) {
    TrayManager tray(nullptr, path);
    EXPECT_EQ(tray.icon_path, program_root().path() + "/icon.ico");
    EXPECT_FALSE(tray.qt_tray_icon);
    EXPECT_FALSE(tray.screenshot_on_tray_click);
    EXPECT_TRUE(tray.two_buttons_mode);
    EXPECT_FALSE(tray.on_show || tray.on_screenshot || tray.on_record || tray.on_settings ||
                 tray.on_quiet_mode_toggle || tray.on_exit);
    // Nothing to act on yet.
    tray.show_qt_tray();
    tray.update_qt_tray_menu();
    tray.cleanup();
    tray.cleanup();
    EXPECT_FALSE(tray.qt_tray_icon);
  }
  TrayManager custom(nullptr, "/x/y.ico");
  EXPECT_EQ(custom.icon_path, "/x/y.ico");
}

TEST_F(TrayTest, SetupReplacesTheIconAndSettersRebuildTooltipAndMenu) {
  TrayManager tray;
  tray.setup_qt_tray();
  QPointer<QSystemTrayIcon> first = tray.qt_tray_icon;
  ASSERT_TRUE(first);
  tray.setup_qt_tray();
  flush();
  EXPECT_TRUE(first.isNull());
  ASSERT_TRUE(tray.qt_tray_icon);
  EXPECT_FALSE(tray.qt_tray_icon->isVisible());
  EXPECT_EQ(tray.qt_tray_icon->toolTip(), QStringLiteral("Тавол_м - клик для открытия"));
  // Kept to show below that a setter leaves the picture alone even though the mode has changed.
  const QImage inactive = tray.qt_tray_icon->icon().pixmap(320, 320).toImage();

  QPointer<QMenu> menu = tray.qt_tray_icon->contextMenu();
  tray.set_screenshot_on_click(true);
  EXPECT_EQ(tray.qt_tray_icon->toolTip(), QStringLiteral("Тавол_м - клик для скриншота"));
  flush();
  EXPECT_TRUE(menu.isNull());
  // The picture is only painted anew on a rebuild.
  EXPECT_EQ(tray.qt_tray_icon->icon().pixmap(320, 320).toImage(), inactive);

  // Stands for a progress text set from outside: showing the icon keeps it, while the next setter
  // overwrites it with the standard tooltip.
  tray.qt_tray_icon->setToolTip("Сохранение видео: подготовка...");
  tray.show_qt_tray();
  EXPECT_TRUE(tray.qt_tray_icon->isVisible());
  EXPECT_EQ(tray.qt_tray_icon->toolTip(), "Сохранение видео: подготовка...");
  tray.set_two_buttons_mode(false);
  EXPECT_EQ(tray.qt_tray_icon->toolTip(), QStringLiteral("Тавол_м - клик для скриншота"));
  EXPECT_EQ(entries(tray.qt_tray_icon->contextMenu())[4], QStringLiteral("Тихий режим вкл."));

  tray.cleanup();
  EXPECT_FALSE(tray.qt_tray_icon);
}

TEST_F(TrayTest, SettersWithoutIconOnlyStoreTheirValues) {
  TrayManager tray;
  tray.set_screenshot_on_click(true);
  tray.set_two_buttons_mode(false);
  EXPECT_FALSE(tray.qt_tray_icon);
  // The click setter also switches _is_active without an icon, and the later setup picks up the
  // stored mode.
  EXPECT_TRUE(tray._is_active);
  tray.setup_qt_tray();
  EXPECT_EQ(tray.qt_tray_icon->toolTip(), QStringLiteral("Тавол_м - клик для скриншота"));
  EXPECT_EQ(tray._get_quiet_mode_text(), QStringLiteral("Тихий режим вкл."));
  EXPECT_EQ(tray._get_quiet_icon_name(), "icon-action-speaker-off.svg");
  tray.set_two_buttons_mode(true);
  EXPECT_EQ(tray._get_quiet_mode_text(), QStringLiteral("Тихий режим выкл."));
  EXPECT_EQ(tray._get_quiet_icon_name(), "icon-action-speaker-on.svg");
  tray.cleanup();
}

TEST_F(TrayTest, SingleClickRunsTheCallbackOfTheClickMode) {
  TrayManager tray;
  int shows = 0, shots = 0;
  tray._on_qt_tray_activated(QSystemTrayIcon::Trigger);  // no callbacks: nothing
  tray.on_show = [&] { ++shows; };
  tray.on_screenshot = [&] { ++shots; };
  // These reasons must run neither callback, so the sum of both counters stays at 0.
  for (auto reason : {QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick})
    tray._on_qt_tray_activated(reason);
  EXPECT_EQ(shows + shots, 0);
  tray._on_qt_tray_activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(shows, 1);
  tray.set_screenshot_on_click(true);
  tray._on_qt_tray_activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(shots, 1);
  // The exception has to stop inside the handler.
  tray.on_screenshot = [] { throw std::runtime_error("boom"); };
  EXPECT_NO_THROW(tray._on_qt_tray_activated(QSystemTrayIcon::Trigger));
}

TEST_F(TrayTest, MenuEntriesRunTheirOwnAction) {
  TrayManager tray;
  QStringList calls;
  tray.on_show = [&] { calls << "show"; };
  tray.on_screenshot = [&] { calls << "screenshot"; };
  tray.on_record = [&] { calls << "record"; };
  tray.on_quiet_mode_toggle = [&] {
    calls << "quiet";
    tray.set_two_buttons_mode(!tray.two_buttons_mode);  // rebuilds the menu from inside its entry
  };
  tray.on_settings = [&] { calls << "settings"; };
  tray.on_exit = [&] { calls << "exit"; };
  tray.setup_qt_tray();
  QMenu* menu = tray.qt_tray_icon->contextMenu();
  EXPECT_EQ(entries(menu), QStringList({"Показать", "-", "Скриншот", "Видео", "Тихий режим выкл.", "-",
                                        "Настройки", "-", "Выход"}));
  // The quiet entry replaces this menu halfway through the loop. The old menu and its actions must
  // survive until flush(), or triggering "settings" and "exit" would touch deleted objects.
  QPointer<QMenu> old_menu = menu;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) a->trigger();
  EXPECT_EQ(calls, QStringList({"show", "screenshot", "record", "quiet", "settings", "exit"}));
  flush();
  EXPECT_TRUE(old_menu.isNull());
  EXPECT_EQ(entries(tray.qt_tray_icon->contextMenu())[4], QStringLiteral("Тихий режим вкл."));
  tray.cleanup();
}

TEST_F(TrayTest, MenuStyleFollowsTheTheme) {
  // Only the exact text "light", or "auto" with a light palette, gives the light style. "auto"
  // with (20, 20, 20) gives dark, and so do "Light", an empty text and the number 7, even with a
  // light palette.
  struct Case {
    Json theme;
    QColor palette;
    bool light;
  } cases[] = {
      {"light", QColor(20, 20, 20), true},     {"dark", QColor(240, 240, 240), false},
      {"auto", QColor(240, 240, 240), true},   {"auto", QColor(20, 20, 20), false},
      {"Light", QColor(240, 240, 240), false}, {"blue", QColor(240, 240, 240), false},
      {"", QColor(240, 240, 240), false},      {7, QColor(240, 240, 240), false},
  };
  for (const auto& c : cases) {
    QApplication::setPalette(QPalette(c.palette));
    auto& w = make_window(c.theme);
    // The caller owns this menu. It outlives the window.reset() at the end of the loop body, so it
    // must not be a child of the window, or it would be deleted twice.
    std::unique_ptr<QMenu> menu(w.tray_manager->_create_qt_tray_menu());
    EXPECT_EQ(menu->styleSheet(), get_tray_menu_style(c.light ? "light" : "dark")) << c.theme.dump();
    EXPECT_TRUE(menu->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(menu->windowFlags() & Qt::NoDropShadowWindowHint);
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      ASSERT_FALSE(a->icon().isNull());
      const QColor colour = icon_colour(a);
      // Light: a #111827 silhouette; dark: the file's own red.
      EXPECT_EQ(colour, c.light ? QColor(17, 24, 39) : QColor(255, 0, 0)) << c.theme.dump();
    }
    window.reset();
  }
  // With no main window there is no theme to read, so the default style applies.
  TrayManager orphan;
  std::unique_ptr<QMenu> menu(orphan._create_qt_tray_menu());
  EXPECT_EQ(menu->styleSheet(), get_tray_menu_style());
  EXPECT_EQ(get_tray_menu_style("light") == get_tray_menu_style("dark"), false);
}

TEST_F(TrayTest, MenuWithoutIconFilesHasTextOnlyEntries) {
  for (const char* name : kIconFiles) QFile::rename(asset_path(name), asset_path(name) + ".off");
  TrayManager tray;
  std::unique_ptr<QMenu> menu(tray._create_qt_tray_menu());
  // Put back as soon as the menu is built, because later tests share the folder.
  for (const char* name : kIconFiles) QFile::rename(asset_path(name) + ".off", asset_path(name));
  // Six entries and three separators: missing icons must not drop an entry.
  EXPECT_EQ(menu->actions().size(), 9);
  for (QAction* a : menu->actions()) EXPECT_TRUE(a->icon().isNull());
}

TEST_F(TrayTest, PaintedIconPixels) {
  TrayManager tray;
  const QIcon icon = tray.create_tray_icon_image();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.availableSizes(), QList<QSize>({QSize(320, 320)}));
  const QImage img = icon.pixmap(320, 320).toImage().convertToFormat(QImage::Format_ARGB32);
  // Two paintings must match pixel for pixel; other tests rely on this when they compare pictures.
  EXPECT_EQ(img, tray.create_tray_icon_image().pixmap(320, 320).toImage().convertToFormat(QImage::Format_ARGB32));
  // The top corners are translucent (alpha 70 of 255), while the bottom corners below are fully
  // transparent.
  for (QPoint p : {QPoint(0, 0), QPoint(319, 0)}) {
    const QColor c = img.pixelColor(p);
    EXPECT_EQ(c.alpha(), 70);
    EXPECT_EQ(c.red(), 255);
  }
  EXPECT_EQ(img.pixelColor(0, 319).alpha(), 0);
  EXPECT_EQ(img.pixelColor(319, 319).alpha(), 0);
  const QColor slot = img.pixelColor(126, 120);
  const QColor body = img.pixelColor(126, 140);
  // The three channels must average above 235, so the sum must exceed 705: nearly white.
  EXPECT_GT(body.red() + body.green() + body.blue(), 3 * 235);
  EXPECT_LT(slot.red(), 200);  // the tile shows through under the bump

  // Blue-ish left edge while inactive, teal once active; an earlier icon keeps its colours.
  const QColor inactive_edge = img.pixelColor(4, 160);
  tray._is_active = true;
  const QImage active = tray.create_tray_icon_image().pixmap(320, 320).toImage();
  EXPECT_GT(active.pixelColor(4, 160).green(), inactive_edge.green());
  // The icon made before the switch must not share pixels with the new painting.
  EXPECT_EQ(icon.pixmap(320, 320).toImage().convertToFormat(QImage::Format_ARGB32), img);
}

TEST_F(TrayTest, IconFilePictureOrPaintedFallback) {
  const QString ico = program_root().path() + "/icon.ico";
  // Built before icon.ico exists, so the file has to be looked up during setup and not in the
  // constructor.
  TrayManager tray;
  // A file that cannot be read: the painted icon, never an empty one.
  ASSERT_TRUE(testutil::write_file(ico, "not an icon"));
  tray.setup_qt_tray();
  EXPECT_FALSE(tray.qt_tray_icon->icon().pixmap(64, 64).isNull());
  const QImage painted = tray.create_tray_icon_image().pixmap(64, 64).toImage();
  EXPECT_EQ(tray.qt_tray_icon->icon().pixmap(64, 64).toImage(), painted);

  QImage green(32, 32, QImage::Format_ARGB32);
  green.fill(Qt::green);
  QFile::remove(ico);
  ASSERT_TRUE(green.save(ico, "ICO"));
  // Setting up again reads the file anew, so the green picture takes the place of the painted one.
  tray.setup_qt_tray();
  const QImage shown = tray.qt_tray_icon->icon().pixmap(32, 32).toImage();
  EXPECT_EQ(shown.pixelColor(16, 16), QColor(Qt::green));
  tray.cleanup();
}

}  // namespace
