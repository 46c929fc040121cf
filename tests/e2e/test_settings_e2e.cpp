#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "support/e2e.h"

using e2e::Session;
using e2e::wait_for;

namespace {

std::optional<unsigned long> main_window_of(const Session& s, pid_t pid) {
  const auto windows = s.large_windows_of(pid, 400, 280);
  for (unsigned long w : windows)
    if (s.window_name(w) == QStringLiteral("Тавол_м")) return w;
  return std::nullopt;
}

// The settings dialog: the program's window titled "Настройки".
std::optional<unsigned long> dialog_of(const Session& s, pid_t pid) {
  for (unsigned long w : s.large_windows_of(pid, 500, 500))
    if (s.window_name(w) == QStringLiteral("Настройки")) return w;
  return std::nullopt;
}

bool dialog_shown(const Session& s, pid_t pid) {
  return wait_for([&] { return dialog_of(s, pid).has_value(); }, 30000, 100);
}

// Keys one after the other, in one xdotool call.
void press(const Session& s, const std::vector<std::string>& keys) {
  std::vector<std::string> argv{"xdotool", "key"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  s.run(argv);
}

// Gives the dialog the keyboard, with its focus on the scrolling area: a click
// into the margin above the first card (keys sent before the toolkit has set a
// focus of its own would go astray).
void focus(const Session& s, unsigned long dialog) {
  const std::string id = std::to_string(dialog);
  s.run({"xdotool", "windowactivate", "--sync", id});
  ASSERT_TRUE(wait_for([&] { return QString::fromStdString(s.run({"xdotool", "getwindowfocus"})).trimmed() ==
                                    QString::fromStdString(id); }));
  s.run({"xdotool", "mousemove", "--sync", "--window", id, "15", "15", "click", "1"});
}

// The dialog's background just inside its top left corner, from the screen.
QColor corner_of(const Session& s, unsigned long dialog, const QString& dir) {
  const auto g = s.geometry(dialog);
  const QString path = dir + "/screen.png";
  if (!g || !s.save_screen(path)) return {};
  return QImage(path).pixelColor(g->x() + 12, g->y() + 12);
}

bool turns_dark(const Session& s, unsigned long dialog, const QString& dir) {
  return wait_for([&] {
    const QColor c = corner_of(s, dialog, dir);
    return c.isValid() && c.red() + c.green() + c.blue() < 200;
  }, 10000, 200);
}

// Keys into the open dialog. From its scrolling area three Tabs reach "Темная", one more the first box ("Сворачивать в трей при закрытии").
void choose_dark_and_flip_tray_box(const Session& s, unsigned long dialog, const QString& dir) {
  focus(s, dialog);
  press(s, {"Tab", "Tab", "Tab", "space"});
  ASSERT_TRUE(turns_dark(s, dialog, dir));
  press(s, {"Tab", "space"});
}

// Waits until the file holds every expected value: Save writes its keys one
// by one, so a read between two writes can see some old values still.
bool wait_for_stored(const Session& s, const Json& expected, Json& stored, int timeout_ms = 30000) {
  return wait_for([&] {
    stored = s.read_settings();
    if (!stored.is_object()) return false;
    for (const auto& [key, value] : expected.items())
      if (!stored.contains(key) || stored[key] != value) return false;
    return true;
  }, timeout_ms, 100);
}

QByteArray file_bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SettingsE2E, MainWindowLinkOpensTheDialogAndSaveStoresTheChanges) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  s.write_settings({{"theme", "light"}, {"minimize_to_tray", true}, {"screenshot_hotkey_combo", "alt+printscreen"}});
  auto& app = s.start_app();
  ASSERT_TRUE(wait_for([&] { return main_window_of(s, app.pid()).has_value(); }, 30000, 100)) << app.log();
  const unsigned long main_window = *main_window_of(s, app.pid());
  const QRect g = *s.geometry(main_window);

  // "Настройки": the link centred at the foot of the window.
  s.run({"xdotool", "mousemove", "--sync", "--window", std::to_string(main_window), std::to_string(g.width() / 2),
         std::to_string(g.height() - 39), "click", "1"});
  ASSERT_TRUE(dialog_shown(s, app.pid())) << app.log();
  const unsigned long dialog = *dialog_of(s, app.pid());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_NO_FATAL_FAILURE(choose_dark_and_flip_tray_box(s, dialog, dir.path()));
  s.key("Return");  // the default button "✅ Сохранить"
  ASSERT_TRUE(wait_for([&] { return !dialog_of(s, app.pid()).has_value(); }, 30000, 100)) << app.log();

  Json stored;
  EXPECT_TRUE(wait_for_stored(s,
                              {{"theme", "dark"},
                               {"minimize_to_tray", false},
                               {"screenshot_hotkey_combo", "Alt+PrintScreen"},
                               {"autostart_enabled", false}},
                              stored))
      << stored.dump() << app.log();
  EXPECT_TRUE(app.running());
}

TEST(SettingsE2E, TrayEntryCancelChangesNothingAndSaveStores) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  s.write_settings({{"theme", "light"}, {"minimize_to_tray", true}});
  const QByteArray before = file_bytes(s.settings_path());
  ASSERT_FALSE(before.isEmpty());
  auto& app = s.start_app();
  ASSERT_TRUE(s.tray_icon_of(app.pid()).has_value()) << app.log();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());

  // Edits, then Escape: the file stays as it was.
  ASSERT_TRUE(s.choose_tray_menu_entry(app.pid(), 5));  // "Настройки"
  ASSERT_TRUE(dialog_shown(s, app.pid())) << app.log();
  ASSERT_NO_FATAL_FAILURE(choose_dark_and_flip_tray_box(s, *dialog_of(s, app.pid()), dir.path()));
  s.key("Escape");
  ASSERT_TRUE(wait_for([&] { return !dialog_of(s, app.pid()).has_value(); }, 30000, 100)) << app.log();
  EXPECT_FALSE(wait_for([&] { return file_bytes(s.settings_path()) != before; }, 1500, 100));

  // The same edits, then Save.
  ASSERT_TRUE(s.choose_tray_menu_entry(app.pid(), 5));
  ASSERT_TRUE(dialog_shown(s, app.pid())) << app.log();
  const unsigned long dialog = *dialog_of(s, app.pid());
  EXPECT_GT(corner_of(s, dialog, dir.path()).lightness(), 200);  // the stored light look again
  ASSERT_NO_FATAL_FAILURE(choose_dark_and_flip_tray_box(s, dialog, dir.path()));
  s.key("Return");
  Json stored;
  EXPECT_TRUE(wait_for_stored(s, {{"theme", "dark"}, {"minimize_to_tray", false}}, stored))
      << stored.dump() << app.log();
  EXPECT_TRUE(wait_for([&] { return !dialog_of(s, app.pid()).has_value(); }, 30000, 100));
  EXPECT_TRUE(app.running());
}

}  // namespace
