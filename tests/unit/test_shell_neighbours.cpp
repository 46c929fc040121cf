/*
 * Checks the helpers that sit beside the main shell: mouse hooks, hotkeys, screenshots, recording
 * and the settings dialog. The tests run against a simulated platform, and the fixture resets it
 * around each of them so that a switch to Windows in one cannot reach the next. Most cases call a
 * manager in its idle state or tear it down twice, then read its flags and last message.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <stdexcept>

#include "app/core/hotkeys.h"
#include "app/core/mouse_hooks.h"
#include "app/core/recording.h"
#include "app/core/screenshot/screenshot_manager.h"
#include "app/core/settings_window.h"
#include "app/platform/sim/sim_control.h"
#include "support/test_util.h"

namespace {

class NeighboursTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::reset();
    // Set after the reset, so the reset cannot undo it.
    platform::sim::set_env("USERPROFILE", home.path().toStdString());
  }
  void TearDown() override { platform::sim::reset(); }
  QTemporaryDir home;
};

TEST_F(NeighboursTest, MouseChordAnswersPerSystem) {
  MouseHookManager hooks;
  EXPECT_FALSE(hooks.setup_hooks(true));
  EXPECT_EQ(hooks.last_error(), "Mouse hooks work only on Windows");
  hooks.remove_hooks();  // not set up: nothing
  EXPECT_TRUE(hooks.last_info().isEmpty());

  // A fresh manager is built after the switch, so nothing from the refused setup above carries
  // over.
  platform::sim::set_windows(true);
  MouseHookManager win;
  EXPECT_TRUE(win.setup_hooks(true));
  EXPECT_TRUE(win.is_enabled());
  // A repeated setup counts as success and only leaves a note.
  EXPECT_TRUE(win.setup_hooks(true));
  EXPECT_EQ(win.last_info(), "hook already enabled");
  win.remove_hooks();
  win.remove_hooks();
  EXPECT_FALSE(win.is_enabled());
  EXPECT_EQ(win.last_info(), "mouse hook removed");
}

TEST_F(NeighboursTest, KeyboardTriggerAnswersAndCleansUp) {
  HotkeyManager keys;
  EXPECT_TRUE(keys.is_filter_installed());
  EXPECT_EQ(keys.get_last_info(), QStringLiteral("нет деталей (hook/hotkey не установлены)"));
  EXPECT_FALSE(keys.register_combo("alt+printscreen", [] {}));
  EXPECT_EQ(keys.get_last_info(), "Hotkeys work only on Windows");
  // An unsupported system is reported by false plus a message, but a combo that is not text
  // throws.
  EXPECT_THROW(keys.register_combo(5, [] {}), std::invalid_argument);
  keys.cleanup();
  EXPECT_FALSE(keys.is_filter_installed());
  EXPECT_EQ(keys.get_last_info(), QStringLiteral("нет деталей (hook/hotkey не установлены)"));
  keys.cleanup();
}

TEST_F(NeighboursTest, ScreenshotManagerWithoutParentOrSettings) {
  ScreenshotManager manager;
  manager.update_status("x");
  manager.update_editor_settings("pen", 5, "blue");
  manager.show();
  manager.raise_();
  manager.activateWindow();
  EXPECT_FALSE(manager.isVisible());
  manager.capture_area_screenshot();
  manager.cleanup();
  EXPECT_TRUE(manager.editor_window.isNull());

  SettingsManager settings;
  ScreenshotManager with_store(nullptr, &settings);
  with_store.update_editor_settings("pen", 5, "blue");
  EXPECT_EQ(settings.get("last_tool"), "pen");
  EXPECT_EQ(settings.get("line_width"), 5);
  EXPECT_EQ(settings.get("color"), "blue");
  auto* editor = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, QString());
  // The editor has no parent, so cleanup must dispose of it. The guard turns null once the widget
  // is really deleted, which needs the deferred deletes delivered by hand because no event loop
  // runs here.
  QPointer<QWidget> guard(editor);
  with_store.editor_window = editor;
  with_store.cleanup();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
  EXPECT_TRUE(with_store.editor_window.isNull());
}

TEST_F(NeighboursTest, RecordingManagerStartsIdle) {
  RecordingManager manager;
  EXPECT_FALSE(manager.is_recording());
  EXPECT_TRUE(manager.record_timer.isNull());
  manager.stop_recording();
  manager.start_area_recording(false);
  manager.cleanup();
  EXPECT_FALSE(manager.is_recording());
}

TEST_F(NeighboursTest, SettingsDialogStoresItsValuesOnlyThroughGetSettings) {
  SettingsManager settings;
  settings.settings["theme"] = "dark";
  SettingsWindowQt dialog(nullptr, &settings);
  EXPECT_EQ(dialog.settings, &settings);
  // Changed behind the open dialog: get_settings() writes the dialog's own "dark" back over this
  // "light".
  settings.settings["theme"] = "light";
  EXPECT_EQ(dialog.get_settings(), &settings);
  EXPECT_EQ(settings.get("theme"), "dark");  // the value the dialog was built with

  SettingsWindowQt own;  // makes a store of its own
  ASSERT_NE(own.settings, nullptr);
  EXPECT_NE(own.settings, &settings);
}

}  // namespace
