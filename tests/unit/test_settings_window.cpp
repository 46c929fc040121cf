/*
 * Drives the settings dialog and the plain functions behind it against a simulated Windows
 * registry and temporary folders. A typical fixture test seeds the settings file, Run value or
 * startup shortcut, builds a SettingsWindowQt, operates its controls and reads the result back
 * from disk or the simulator. get_settings() is what takes the controls' values and writes them
 * out, so a test must call it before expecting a change in the file. Message boxes and pickers
 * block their caller, so the timer that answers one has to be armed before the call that opens it.
 * The simulator and the application palette are shared by the whole process, and the fixture puts
 * them back around its tests.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/core/color_picker.h"
#include "app/core/hotkeys.h"
#include "app/core/settings_window.h"
#include "app/platform/registry.h"
#include "app/platform/sim/known_folders_sim.h"
#include "app/platform/sim/registry_sim.h"
#include "app/platform/sim/sim_control.h"
#include "app/platform/sim/window_sim.h"
#include "app/ui/main_window.h"
#include "support/test_util.h"

namespace {

// Registry key and value name under which the autostart tests seed and read the entry. The startup
// shortcut in the fixture has the same base name.
const std::string kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string kValue = "Тавол_м";

// Runs `fn` on the first modal widget of type T that shows up while the
// returned timer lives; closes whatever is modal after 10 s so a broken test cannot hang.
template <class T>
std::unique_ptr<QTimer> when_modal(std::function<void(T*)> fn) {
  // The caller must keep the returned timer: destroying it ends the polling, and a modal widget
  // opened afterwards would get no answer. The clock is shared because the connected lambda
  // outlives this function.
  auto timer = std::make_unique<QTimer>();
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QTimer* t = timer.get();
  // Polling works while a dialog blocks because a modal exec() runs its own event loop, which goes
  // on delivering timeouts. The lambda holds the plain pointer, so the timer does not end up
  // owning itself.
  QObject::connect(t, &QTimer::timeout, [t, fn, clock] {
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
      // Stopped before fn runs, so a handler that spins the event loop is not entered a second
      // time. One armed timer therefore handles one widget.
      t->stop();
      fn(w);
    } else if (clock->elapsed() > 10000) {
      // The limit counts from arming, not from the moment a widget appears. A modal widget of
      // another type is left alone until then and closed afterwards, so the blocked call returns
      // and the test can fail normally.
      t->stop();
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
    }
  });
  t->start(20);
  return timer;
}

// Answers the next message box and keeps its title and text.
struct BoxSeen {
  bool shown = false;
  QString title;
  QString text;
  // Owned by the record it fills, so destroying the record also ends the polling that writes into
  // it.
  std::unique_ptr<QTimer> timer;
};
// The record lives on the heap because the handler keeps its address. Returning or moving the
// unique_ptr leaves that address unchanged, which a record returned by value would not promise.
std::unique_ptr<BoxSeen> answer_message_box() {
  auto seen = std::make_unique<BoxSeen>();
  BoxSeen* raw = seen.get();
  seen->timer = when_modal<QMessageBox>([raw](QMessageBox* box) {
    raw->shown = true;
    raw->title = box->windowTitle();
    raw->text = box->text();
    // Title and text are copied first; accepting ends the box's event loop, and the code that
    // opened it may then destroy it.
    box->accept();
  });
  return seen;
}

// Each test gets a new fixture object and so its own empty home and startup folders. USERPROFILE
// points into that home, which is how a dialog built without a store comes to use settings_file().
class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::reset();
    ASSERT_TRUE(home.isValid() && startup.isValid());
    // The redirections follow the reset, so that the reset cannot discard them.
    platform::sim::set_env("USERPROFILE", home.path().toStdString());
    platform::sim::set_startup_folder(startup.path().toStdString());
    // The "auto" theme is resolved from the palette, so a fixed light one keeps results
    // independent of the desktop the tests run on.
    QApplication::setPalette(QPalette(QColor(240, 240, 240)));
  }
  void TearDown() override {
    platform::sim::reset();
    // The palette belongs to the application, so one left dark by a theme case would carry over
    // into later tests.
    QApplication::setPalette(QPalette(QColor(240, 240, 240)));
  }

  QString settings_file() const { return home.path() + "/AppData/Local/Brenvik/Tavol-m/settings.json"; }
  // Creates the parent folders as well, since the temporary home starts empty. A failing ASSERT
  // leaves only this helper; the calling test goes on with the failure recorded.
  void write_settings(const Json& values) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings_file()).path()));
    ASSERT_TRUE(testutil::write_file(settings_file(), QByteArray::fromStdString(values.dump())));
  }
  // Parses with exceptions turned off: malformed text gives a discarded value instead of a throw,
  // so a test that needs a good file should check is_object() first.
  Json stored() const { return Json::parse(testutil::read_file(settings_file()).toStdString(), nullptr, false); }
  QString shortcut() const { return startup.path() + "/Тавол_м.lnk"; }
  void make_shortcut() { ASSERT_TRUE(testutil::write_file(shortcut(), "lnk")); }
  // A simulated Windows with no settings file, Run value or shortcut yet.
  void fresh_windows_start() {
    // Used between the rows of a table test, where SetUp() does not run again. The reset calls for
    // the same redirections as in SetUp(), plus the switch to Windows.
    platform::sim::reset();
    platform::sim::set_windows(true);
    platform::sim::set_env("USERPROFILE", home.path().toStdString());
    platform::sim::set_startup_folder(startup.path().toStdString());
    // The temporary folders belong to the fixture, not to the simulator, so files left by the
    // previous row have to be deleted by hand.
    QFile::remove(shortcut());
    QFile::remove(settings_file());
  }
  // Builds the command with the functions the application offers for it, so the registry tests
  // check that the right command is stored, while the quoting itself is checked by the
  // AutostartCommand tests. The dereference relies on the test program being a regular file.
  static std::string expected_command() {
    return windows_command_line({*autostart_executable(QCoreApplication::applicationFilePath())}).toStdString();
  }

  QTemporaryDir home;
  QTemporaryDir startup;
};

// ---------------------------------------------------------------- pure rules

TEST(AutostartCommand, QuotesAsTheCRuntimeParsesBack) {
  // Surrounding quotes appear for a space, a tab or an empty argument. An embedded quote alone is
  // just escaped, so a"b becomes a\"b with nothing around it.
  struct Case {
    QString arg;
    QString quoted;
  } cases[] = {
      {"C:\\Tavol\\Tavol_m.exe", "C:\\Tavol\\Tavol_m.exe"},
      {"C:\\Program Files\\Tavol_m\\Tavol_m.exe", "\"C:\\Program Files\\Tavol_m\\Tavol_m.exe\""},
      {"C:\\a\tb\\Tavol_m.exe", "\"C:\\a\tb\\Tavol_m.exe\""},
      {"", "\"\""},
      {"a\"b", "a\\\"b"},
      {"a\\\\\"b", "a\\\\\\\\\\\"b"},       // two backslashes before a quote: doubled, then \"
      {"dir with space\\", "\"dir with space\\\\\""},  // trailing backslash of a quoted argument
      {"C:\\x\\", "C:\\x\\"},               // unquoted: backslashes stay as they are
      {"C:\\Тавол м\\Tavol_m.exe", "\"C:\\Тавол м\\Tavol_m.exe\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg.toStdString();
  // Arguments are quoted one by one and joined with a space: the path contains a space and gets
  // quotes, x does not.
  EXPECT_EQ(windows_command_line({"C:\\p q\\a.exe", "x"}), "\"C:\\p q\\a.exe\" x");
}

TEST(AutostartCommand, OnlyARegularFileQualifies) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("Tavol_m.exe");
  ASSERT_TRUE(testutil::write_file(file, "MZ"));
  // The links show that a path is followed to its final target, whether the link is the file
  // itself or a folder on the way to it.
  ASSERT_TRUE(QFile::link(file, dir.filePath("link.exe")));
  ASSERT_TRUE(QFile::link(dir.path(), dir.filePath("dirlink")));
  // The expected value is canonical too, because the temporary folder may itself lie behind a link
  // on some systems.
  const QString final_file = QFileInfo(file).canonicalFilePath();
  // A folder, a link to a folder, a missing file and an empty path all give nullopt, which callers
  // must treat as having nothing to register.
  struct Case {
    QString running;
    std::optional<QString> expected;
  } cases[] = {
      {file, final_file},
      {dir.filePath("link.exe"), final_file},
      {dir.filePath("dirlink/Tavol_m.exe"), final_file},
      {dir.path(), std::nullopt},
      {dir.filePath("dirlink"), std::nullopt},
      {dir.filePath("missing.exe"), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(autostart_executable(c.running), c.expected) << c.running.toStdString();
}

TEST(HotkeyCombo, ParsesAsTheTriggerDoes) {
  // Cleaning lowers the case and drops spaces, but a tab stays and makes the key unknown. Empty
  // parts and repeated modifiers do no harm. Of several other parts the last is the main key:
  // "a+b" gives 0x42, and "control+p" gives 0x50 with ctrl false, because "control" does not count
  // as a modifier.
  struct Case {
    QString text;
    QString cleaned;
    bool ctrl, alt, shift;
    int vk;
    QString error;
  } cases[] = {
      {"alt+printscreen", "alt+printscreen", false, true, false, 0x2C, ""},
      {" Alt + PrintScreen ", "alt+printscreen", false, true, false, 0x2C, ""},
      {"ALT+PRTSC", "alt+prtsc", false, true, false, 0x2C, ""},
      {"printscreen+alt+alt", "printscreen+alt+alt", false, true, false, 0x2C, ""},
      {"alt++printscreen", "alt++printscreen", false, true, false, 0x2C, ""},
      {"ctrl+shift+s", "ctrl+shift+s", true, false, true, 0x53, ""},
      {"a+b", "a+b", false, false, false, 0x42, ""},
      {"control+p", "control+p", false, false, false, 0x50, ""},
      {"ж", "ж", false, false, false, 0, "Unsupported key 'ж'"},
      {"", "", false, false, false, 0, "Empty combo"},
      {" + ", "+", false, false, false, 0, "Empty combo"},
      {"ctrl+alt", "ctrl+alt", true, true, false, 0, "No main key in combo"},
      {"ctrl+f5", "ctrl+f5", true, false, false, 0, "Unsupported key 'f5'"},
      {"ctrl+1", "ctrl+1", true, false, false, 0, "Unsupported key '1'"},
      {"ctrl+control", "ctrl+control", true, false, false, 0, "Unsupported key 'control'"},
      {"alt+\tprintscreen", "alt+\tprintscreen", false, true, false, 0, "Unsupported key '\tprintscreen'"},
  };
  for (const auto& c : cases) {
    const ParsedHotkeyCombo p = parse_hotkey_combo(c.text);
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(p.cleaned, c.cleaned);
    EXPECT_EQ(p.error, c.error);
    // For a failed parse only the cleaned text and the error are compared; the flags and key code
    // in those rows are not checked.
    if (!c.error.isEmpty()) continue;
    EXPECT_EQ(p.ctrl, c.ctrl);
    EXPECT_EQ(p.alt, c.alt);
    EXPECT_EQ(p.shift, c.shift);
    EXPECT_EQ(p.vk_code, c.vk);
  }
}

TEST(SettingsValues, FlagsFoldersAndColours) {
  // Settings come from JSON, so a flag may arrive as a number. 1 matches true and 0 matches false,
  // but 2 or the text "true" does not match true, and null does not match false.
  EXPECT_TRUE(flag_equals(true, true));
  EXPECT_TRUE(flag_equals(1, true));
  EXPECT_TRUE(flag_equals(0, false));
  EXPECT_FALSE(flag_equals(2, true));
  EXPECT_FALSE(flag_equals("true", true));
  EXPECT_FALSE(flag_equals(nullptr, false));

  const QString fallback = "/home/u/Desktop";
  // Blank text, tabs included, selects the fallback folder. A relative path gives nullopt instead,
  // which lets the caller tell "use the default" from "refuse".
  EXPECT_EQ(save_folder_to_store("", fallback), fallback);
  EXPECT_EQ(save_folder_to_store("  \t", fallback), fallback);
  EXPECT_EQ(save_folder_to_store("/data/shots", fallback), "/data/shots");
  EXPECT_EQ(save_folder_to_store("shots", fallback), std::nullopt);
  EXPECT_EQ(save_folder_to_store("./shots", fallback), std::nullopt);

  // The stored colour is pasted into a style sheet, so the result is always a plain #rrggbb name.
  // Text that is no colour as a whole gives #ffeb3b, and none of its extra declarations get
  // through. Qt reads "#80112233" with the alpha first, so dropping 80 leaves #112233.
  EXPECT_EQ(sheet_color("#FFEB3B"), "#ffeb3b");
  EXPECT_EQ(sheet_color("red"), "#ff0000");
  EXPECT_EQ(sheet_color("red; background-image: url(x)"), "#ffeb3b");
  EXPECT_EQ(sheet_color("#80112233"), "#112233");
}

// ---------------------------------------------------------------- controls and values

TEST_F(SettingsWindowTest, BuildsTheControlsWithTheirTexts) {
  SettingsWindowQt d;
  EXPECT_EQ(d.windowTitle(), "Настройки");
  EXPECT_EQ(d.minimumSize(), QSize(580, 600));
  EXPECT_EQ(d.size(), QSize(580, 650));
  EXPECT_EQ(d.windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(d.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                  Qt::WindowContextHelpButtonHint));
  EXPECT_TRUE(d.testAttribute(Qt::WA_TranslucentBackground));
  // Building the dialog must not show it; the tests rely on this when they work with a dialog that
  // never appears.
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.scroll_area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(d.hotkey_combo->itemText(0), "PrintScreen");
  EXPECT_EQ(d.hotkey_combo->itemText(1), "Alt+PrintScreen");
  EXPECT_EQ(d.folder_edit->placeholderText(), "Выберите папку...");
  EXPECT_EQ(d.autostart_cb->text(), "Запускать при входе в систему");
  QStringList labels;
  for (auto* l : d.findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains("Версия: 1.1.7.60"));
  auto* save = d.findChild<QPushButton*>("saveButton");
  auto* cancel = d.findChild<QPushButton*>("cancelButton");
  ASSERT_TRUE(save && cancel);
  EXPECT_EQ(save->text(), "✅ Сохранить");
  EXPECT_EQ(cancel->text(), "❌ Отмена");
  EXPECT_TRUE(save->isDefault());
  EXPECT_FALSE(d.findChild<QFrame*>("versionCard") == nullptr);
  EXPECT_EQ(d.fade_animation->duration(), 250);
  // Stays empty until a theme button is clicked, so an untouched dialog can be told from one where
  // the user chose.
  EXPECT_FALSE(d.current_theme.has_value());
}

TEST_F(SettingsWindowTest, EveryControlRoundTripsThroughTheSettingsFile) {
  // Pairs a settings key with a pointer to the dialog member that edits it, so the loops below
  // cover each box on loading, saving and reloading. A new checkbox needs a row here and a value
  // in the initial settings.
  struct Box {
    const char* key;
    QCheckBox* SettingsWindowQt::*box;
  } boxes[] = {
      {"minimize_to_tray", &SettingsWindowQt::minimize_to_tray_cb},
      {"screenshot_two_buttons_enabled", &SettingsWindowQt::screenshot_two_buttons_cb},
      {"screenshot_all_screens", &SettingsWindowQt::screenshot_all_screens_cb},
      {"screenshot_hotkey_enabled", &SettingsWindowQt::screenshot_hotkey_cb},
      {"start_minimized", &SettingsWindowQt::start_minimized_cb},
      {"screenshot_on_tray_click", &SettingsWindowQt::screenshot_on_tray_click_cb},
      {"show_cursor_in_video", &SettingsWindowQt::show_cursor_in_video_cb},
      {"show_click_highlight", &SettingsWindowQt::show_click_highlight_cb},
  };
  // Every flag the opposite of its default, so nothing passes by accident.
  Json initial = {{"theme", "light"},
                  {"minimize_to_tray", false},
                  {"screenshot_two_buttons_enabled", false},
                  {"screenshot_all_screens", true},
                  {"screenshot_hotkey_enabled", false},
                  {"screenshot_hotkey_combo", "PrintScreen"},
                  {"start_minimized", true},
                  {"screenshot_on_tray_click", true},
                  {"show_cursor_in_video", false},
                  {"show_click_highlight", true},
                  {"click_highlight_color", "#112233"},
                  {"screenshot_dir", "/data/shots"},
                  {"last_tool", "pen"}};
  // last_tool has no control in this test; it is there to prove that saving keeps keys the dialog
  // does not edit.
  write_settings(initial);
  {
    SettingsWindowQt d;
    for (const auto& b : boxes) EXPECT_EQ((d.*b.box)->isChecked(), initial[b.key].get<bool>()) << b.key;
    EXPECT_TRUE(d.theme_light_btn->isChecked());
    EXPECT_EQ(d.hotkey_combo->currentText(), "PrintScreen");
    EXPECT_EQ(d.folder_edit->text(), "/data/shots");
    // isVisibleTo() tells whether the row would show if the dialog did. Plain isVisible() would be
    // false here, as the dialog is never shown.
    EXPECT_TRUE(d.click_color_row->isVisibleTo(&d));
    EXPECT_TRUE(d.click_highlight_color_btn->styleSheet().contains("#112233"));

    // Flipping each box means that the saved flag has to be the opposite of the initial one, so a
    // box that is loaded but not saved is caught.
    for (const auto& b : boxes) (d.*b.box)->toggle();
    d.theme_dark_btn->click();
    d.hotkey_combo->setCurrentIndex(1);
    d.folder_edit->setText("/data/other shots");
    // The call both writes the file and returns the settings the dialog holds afterwards.
    EXPECT_EQ(d.get_settings(), d.settings);
  }
  const Json s = stored();
  ASSERT_TRUE(s.is_object());
  for (const auto& b : boxes) EXPECT_EQ(s[b.key], !initial[b.key].get<bool>()) << b.key;
  EXPECT_EQ(s["theme"], "dark");
  EXPECT_EQ(s["screenshot_hotkey_combo"], "Alt+PrintScreen");
  EXPECT_EQ(s["screenshot_dir"], "/data/other shots");
  EXPECT_EQ(s["click_highlight_color"], "#112233");
  // The simulator is not set to Windows in this test, so autostart is off whatever the other boxes
  // say.
  EXPECT_EQ(s["autostart_enabled"], false);
  EXPECT_EQ(s["last_tool"], "pen");

  // A new dialog shows what was stored.
  SettingsWindowQt again;
  for (const auto& b : boxes) EXPECT_EQ((again.*b.box)->isChecked(), s[b.key].get<bool>()) << b.key;
  EXPECT_TRUE(again.theme_dark_btn->isChecked());
  // show_click_highlight began as true and was toggled, so the reopened dialog hides the colour
  // row that belongs to it.
  EXPECT_FALSE(again.click_color_row->isVisibleTo(&again));
}

TEST_F(SettingsWindowTest, KeyCombinationIsNormalisedOrKeptAsAnExtraEntry) {
  // A stored combination that differs from a fixed entry just in case, spaces, key order or the
  // prtsc spelling selects that entry and is saved in its spelling. Anything else becomes a third
  // entry and is saved back as it was, type included: the number 5 shows as "5" but is stored as
  // 5.
  struct Case {
    std::optional<Json> stored;  // nullopt: no key in the file
    QString shown;
    bool extra;
    Json saved;
  } cases[] = {
      {std::nullopt, "Alt+PrintScreen", false, "Alt+PrintScreen"},
      {Json("alt+printscreen"), "Alt+PrintScreen", false, "Alt+PrintScreen"},
      {Json("PRINTSCREEN"), "PrintScreen", false, "PrintScreen"},
      {Json(" Alt + PrintScreen "), "Alt+PrintScreen", false, "Alt+PrintScreen"},
      {Json("prtsc+alt"), "Alt+PrintScreen", false, "Alt+PrintScreen"},
      {Json("ctrl+alt+printscreen"), "ctrl+alt+printscreen", true, "ctrl+alt+printscreen"},
      {Json("ctrl+f5"), "ctrl+f5", true, "ctrl+f5"},
      {Json(""), "", true, ""},
      {Json(5), "5", true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored->dump() : "no key");
    SettingsManager store;
    // Whatever the manager starts with is removed first, so the nullopt row really tests a missing
    // key.
    store.settings.erase("screenshot_hotkey_combo");
    if (c.stored) store.settings["screenshot_hotkey_combo"] = *c.stored;
    SettingsWindowQt d(nullptr, &store);
    EXPECT_EQ(d.hotkey_combo->currentText(), c.shown);
    // Two entries are fixed; an unrecognised combination adds one more rather than replacing
    // either.
    EXPECT_EQ(d.hotkey_combo->count(), c.extra ? 3 : 2);
    d.get_settings();
    EXPECT_EQ(stored()["screenshot_hotkey_combo"], c.saved);
  }
}

TEST_F(SettingsWindowTest, SaveFolderEmptyMeansDefaultAndRelativeIsRefused) {
  write_settings({{"screenshot_dir", "/data/shots"}});
  {
    SettingsWindowQt d;
    d.folder_edit->setText("   ");
    d.get_settings();
    EXPECT_EQ(stored()["screenshot_dir"], default_screenshot_dir().toStdString());
  }
  write_settings({{"screenshot_dir", "/data/shots"}});
  SettingsWindowQt d;
  d.folder_edit->setText("shots");
  // Declared outside the lambda so that the record and its timer last until exec() has returned.
  std::unique_ptr<BoxSeen> seen;
  // exec() blocks, so the user's steps are queued beforehand and run inside its event loop.
  QTimer::singleShot(0, &d, [&d, &seen] {
    // Armed before the click, because the click does not return until the error box has been
    // answered.
    seen = answer_message_box();
    d.findChild<QPushButton*>("saveButton")->click();
    EXPECT_TRUE(seen->shown);
    EXPECT_EQ(seen->title, "Ошибка");
    EXPECT_TRUE(d.isVisible());  // still open
    d.folder_edit->setText("/data/new");
    // With an absolute path the same button now closes the dialog, which ends exec() with
    // Accepted.
    d.findChild<QPushButton*>("saveButton")->click();
  });
  ASSERT_EQ(d.exec(), QDialog::Accepted);
  // Writing is a separate step after acceptance, as the code that opens the dialog is expected to
  // do it.
  d.get_settings();
  EXPECT_EQ(stored()["screenshot_dir"], "/data/new");
}

TEST_F(SettingsWindowTest, CancelLeavesTheFileUntouched) {
  write_settings({{"theme", "dark"}, {"start_minimized", false}});
  // Taken before the dialog exists, so merely building it with these settings must leave the file
  // alone as well.
  const QByteArray before = testutil::read_file(settings_file());
  SettingsWindowQt d;
  QTimer::singleShot(0, &d, [&d] {
    d.theme_light_btn->click();
    d.start_minimized_cb->setChecked(true);
    d.folder_edit->setText("/elsewhere");
    d.findChild<QPushButton*>("cancelButton")->click();
  });
  EXPECT_EQ(d.exec(), QDialog::Rejected);
  EXPECT_EQ(testutil::read_file(settings_file()), before);
}

TEST_F(SettingsWindowTest, FailedWriteOnSaveIsReported) {
  SettingsWindowQt d;
  std::unique_ptr<BoxSeen> seen;
  {
    // The limit makes the write fail part of the way, and it ends with this block, so the later
    // save can succeed.
    testutil::FileSizeLimit limit(64);  // the settings file is several hundred bytes
    seen = answer_message_box();
    d.get_settings();
  }
  EXPECT_TRUE(seen->shown);
  EXPECT_EQ(seen->title, "Ошибка");
  EXPECT_TRUE(seen->text.startsWith("Не удалось сохранить настройки")) << seen->text.toStdString();

  // A good write shows nothing.
  auto quiet = answer_message_box();
  d.get_settings();
  // get_settings() returns after any box has been closed, so a false flag at this point proves
  // that none was opened.
  EXPECT_FALSE(quiet->shown);
}

TEST_F(SettingsWindowTest, ClickColourIsPickedStoredAtOnceAndReachesTheSheetAsAName) {
  // The stored text is no valid colour. The button falls back to #ffeb3b, yet the text in the file
  // stays until a colour is actually picked.
  write_settings({{"show_click_highlight", true}, {"click_highlight_color", "red; image: url(x)"}});
  SettingsWindowQt d;
  EXPECT_EQ(d.click_highlight_color_btn->styleSheet(),
            "background-color: #ffeb3b; border: 1px solid #c0c0c0; border-radius: 4px;");

  // Each call to pick_click_color() needs a timer of its own, since one stops after its first
  // picker.
  auto cancel = when_modal<ColorPickerDialog>([](ColorPickerDialog* p) { p->reject(); });
  d.pick_click_color();
  EXPECT_EQ(stored()["click_highlight_color"], "red; image: url(x)");

  auto choose = when_modal<ColorPickerDialog>([](ColorPickerDialog* p) {
    // Sets the result directly in place of mouse input. 0x12, 0xAB, 0x34 must come back as
    // "#12ab34", and the file must have it without a call to get_settings().
    p->selected_color = QColor(0x12, 0xAB, 0x34);
    p->accept();
  });
  d.pick_click_color();
  EXPECT_EQ(stored()["click_highlight_color"], "#12ab34");
  EXPECT_TRUE(d.click_highlight_color_btn->styleSheet().startsWith("background-color: #12ab34;"));

  // With highlights off nothing opens.
  d.show_click_highlight_cb->setChecked(false);
  EXPECT_FALSE(d.click_color_row->isVisibleTo(&d));
  // No armed timer is left at this point, so if a picker did open, this call would block instead
  // of failing the check below.
  d.pick_click_color();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  d.show_click_highlight_cb->setChecked(true);
  EXPECT_TRUE(d.click_color_row->isVisibleTo(&d));
}

// ---------------------------------------------------------------- theme

TEST_F(SettingsWindowTest, StoredThemeChoosesButtonSheetAndTintConsistently) {
  platform::sim::set_windows(true);
  // Only "auto" looks at the palette, and one step of red separates the first two rows:
  // 127,128,128 counts as dark and 128,128,128 as light. Sheet and tint have separate columns
  // because an unknown theme gets a light sheet with a dark tint. Saving such a theme stores
  // "dark", since the dark button is the checked one.
  struct Case {
    std::optional<Json> theme;
    QColor palette;
    QPushButton* SettingsWindowQt::*button;
    bool dark_sheet;
    bool dark_tint;
    const char* saved;
  } cases[] = {
      {Json("auto"), QColor(127, 128, 128), &SettingsWindowQt::theme_auto_btn, true, true, "auto"},
      {Json("auto"), QColor(128, 128, 128), &SettingsWindowQt::theme_auto_btn, false, false, "auto"},
      {std::nullopt, QColor(240, 240, 240), &SettingsWindowQt::theme_auto_btn, false, false, "auto"},
      {Json("light"), QColor(0, 0, 0), &SettingsWindowQt::theme_light_btn, false, false, "light"},
      {Json("dark"), QColor(240, 240, 240), &SettingsWindowQt::theme_dark_btn, true, true, "dark"},
      // None of the three: the dark button, the light sheet (as the main window), the dark tint.
      {Json("blue"), QColor(240, 240, 240), &SettingsWindowQt::theme_dark_btn, false, true, "dark"},
      {Json("Light"), QColor(240, 240, 240), &SettingsWindowQt::theme_dark_btn, false, true, "dark"},
      {Json(""), QColor(240, 240, 240), &SettingsWindowQt::theme_dark_btn, false, true, "dark"},
      {Json(3), QColor(20, 20, 20), &SettingsWindowQt::theme_dark_btn, false, true, "dark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme ? c.theme->dump() : "no key");
    QApplication::setPalette(QPalette(c.palette));
    SettingsManager store;
    store.settings.erase("theme");
    if (c.theme) store.settings["theme"] = *c.theme;
    // Cleared in each round, so that the last recorded call belongs to the dialog built next.
    platform::sim::clear_composition_calls();
    SettingsWindowQt d(nullptr, &store);
    int checked = 0;
    for (auto* b : {d.theme_auto_btn, d.theme_light_btn, d.theme_dark_btn}) checked += b->isChecked();
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE((d.*c.button)->isChecked());
    EXPECT_EQ(d.styleSheet(), settings_style_sheet(c.dark_sheet));
    const auto calls = platform::sim::composition_calls();
    ASSERT_FALSE(calls.empty());
    // The low three bytes are the background colours 16 1b 22 and f4 f8 ff that the dialog paints
    // when it has no backdrop. The two places must change together.
    EXPECT_EQ(calls.back().gradient_color, c.dark_tint ? 0x1E161B22u : 0x10F4F8FFu);
    EXPECT_EQ(calls.back().accent_state, 4);
    // The main window over the same store wears a sheet of the same kind.
    ScreenCaptureMainWindow window;
    window.settings->settings = store.settings;
    window.apply_theme();
    // Only the beginning is compared, so whatever the main window appends to its dark sheet does
    // not matter here.
    EXPECT_EQ(window.styleSheet().startsWith(ScreenCaptureMainWindow::dark_style_sheet()), c.dark_sheet);
    d.get_settings();
    EXPECT_EQ(stored()["theme"], c.saved);
  }
}

TEST_F(SettingsWindowTest, ThemeButtonsRestyleAtOnceAndStoreNothing) {
  write_settings({{"theme", "dark"}});
  const QByteArray before = testutil::read_file(settings_file());
  SettingsWindowQt d;
  d.theme_light_btn->click();
  // A click records the choice and restyles the dialog, but the file keeps the old theme until the
  // settings are saved.
  EXPECT_EQ(d.current_theme, "light");
  EXPECT_EQ(d.styleSheet(), settings_style_sheet(false));
  EXPECT_TRUE(d.theme_light_btn->isChecked());
  EXPECT_FALSE(d.theme_dark_btn->isChecked() || d.theme_auto_btn->isChecked());
  d.theme_light_btn->click();  // the checked one again: it stays on
  EXPECT_TRUE(d.theme_light_btn->isChecked());
  EXPECT_EQ(testutil::read_file(settings_file()), before);
}

TEST_F(SettingsWindowTest, WithoutABackdropTheBackgroundIsOpaque) {
  struct Case {
    // A backdrop is available on the simulated Windows only. Without one a see-through background
    // would have nothing behind it, so the dialog has to paint the theme's colour itself.
    bool windows;
    const char* theme;
    QColor expected;  // invalid: see-through
  } cases[] = {
      {false, "dark", QColor(0x16, 0x1b, 0x22)},
      {false, "light", QColor(0xf4, 0xf8, 0xff)},
      {true, "dark", QColor()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    platform::sim::set_windows(c.windows);
    SettingsManager store;
    store.settings["theme"] = c.theme;
    SettingsWindowQt d(nullptr, &store);
    EXPECT_EQ(d.has_backdrop(), c.windows);
    // grab() renders the dialog into a pixmap without showing it, alpha included.
    const QImage img = d.grab().toImage();
    const QColor corner = img.pixelColor(4, 4);  // inside the content margin, above the first card
    if (c.expected.isValid()) {
      EXPECT_EQ(corner.alpha(), 255);
      EXPECT_EQ(corner.rgb(), c.expected.rgb());
    } else {
      EXPECT_LT(corner.alpha(), 255);
    }
  }
}

TEST_F(SettingsWindowTest, ShowingStartsTheFadeAndRequestsTheStoredBackdrop) {
  platform::sim::set_windows(true);
  // The stored theme and the clicked one differ on purpose: showing requests the backdrop of the
  // stored light theme, while the sheet keeps the dark choice.
  write_settings({{"theme", "light"}});
  SettingsWindowQt d;
  d.theme_dark_btn->click();
  // Drops the requests made by construction and by the click, leaving those caused by show().
  platform::sim::clear_composition_calls();
  d.show();
  EXPECT_EQ(d.fade_animation->state(), QAbstractAnimation::Running);
  const auto calls = platform::sim::composition_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().gradient_color, 0x10F4F8FFu);  // the stored theme, not the choice
  EXPECT_EQ(d.styleSheet(), settings_style_sheet(true));
  // The animation advances only while events are processed, so its end has to be waited for.
  EXPECT_TRUE(testutil::wait_until([&] { return d.fade_animation->state() == QAbstractAnimation::Stopped; }));
  EXPECT_DOUBLE_EQ(d.windowOpacity(), 1.0);
  d.hide();
}

// ---------------------------------------------------------------- autostart

TEST_F(SettingsWindowTest, CheckRepairsAndMigratesTheEntry) {
  platform::sim::set_windows(true);
  const std::string cmd = expected_command();
  // What the Run value holds before the dialog is built. ZeroNumber is a number rather than text,
  // so it counts as having no command.
  enum class Start { None, Exact, Other, EmptyText, ZeroNumber };
  // Building the dialog runs the check. An exact value is accepted and nothing is touched,
  // shortcut included. Another command is rewritten and the shortcut removed. A missing or empty
  // value is written only if a shortcut exists to migrate. If the registry cannot be read, the box
  // is off and nothing changes. registry_written is true even in rows where the write is refused,
  // so the simulator's counter includes failed attempts.
  struct Case {
    const char* name;
    Start value;
    bool shortcut;
    bool read_denied;
    bool write_denied;
    bool result;
    std::optional<std::string> value_after;  // nullopt: no text value
    bool shortcut_after;
    bool registry_written;
  } cases[] = {
      {"exact value, shortcut stays", Start::Exact, true, false, false, true, cmd, true, false},
      {"other value is rewritten", Start::Other, true, false, false, true, cmd, false, true},
      {"shortcut migrates", Start::None, true, false, false, true, cmd, false, true},
      {"nothing at all", Start::None, false, false, false, false, std::nullopt, false, false},
      {"empty text stays", Start::EmptyText, false, false, false, false, "", false, false},
      {"empty text with shortcut", Start::EmptyText, true, false, false, true, cmd, false, true},
      {"zero number", Start::ZeroNumber, false, false, false, false, std::nullopt, false, false},
      {"read refused", Start::Other, true, true, false, false, "C:\\old\\Tavol_m.exe", true, false},
      {"write refused", Start::None, true, false, true, false, std::nullopt, true, true},
      // A value that is there shows on, so that unchecking the box can remove it.
      {"other value, rewrite refused", Start::Other, false, false, true, true, "C:\\old\\Tavol_m.exe", false, true},
      {"other value and shortcut, rewrite refused", Start::Other, true, false, true, true, "C:\\old\\Tavol_m.exe",
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_windows_start();
    switch (c.value) {
      case Start::Exact: platform::sim::reg_set_string(kRun, kValue, cmd); break;
      case Start::Other: platform::sim::reg_set_string(kRun, kValue, "C:\\old\\Tavol_m.exe"); break;
      case Start::EmptyText: platform::sim::reg_set_string(kRun, kValue, ""); break;
      case Start::ZeroNumber: platform::sim::reg_set_dword(kRun, kValue, 0); break;
      case Start::None: break;
    }
    if (c.shortcut) make_shortcut();
    // Access is refused after seeding, so that the starting state is in place before the dialog
    // meets the refusal.
    platform::sim::reg_set_access_denied(c.read_denied);
    platform::sim::reg_set_write_denied(c.write_denied);

    SettingsWindowQt d;
    EXPECT_EQ(d.autostart_cb->isChecked(), c.result);
    EXPECT_EQ(d.settings->get("autostart_enabled"), c.result);  // the stored flag follows
    // Reading is allowed again first, as otherwise the check below would be refused just as the
    // dialog was.
    platform::sim::reg_set_access_denied(false);
    EXPECT_EQ(platform::reg_read_string(kRun, kValue), c.value_after);
    EXPECT_EQ(QFileInfo::exists(shortcut()), c.shortcut_after);
    EXPECT_EQ(platform::sim::reg_change_count() > 0, c.registry_written);
  }
}

TEST_F(SettingsWindowTest, FailedShortcutDeleteKeepsTheWrittenValueOn) {
  platform::sim::set_windows(true);
  ASSERT_TRUE(QDir().mkpath(shortcut()));  // a folder of that name cannot be deleted as a file
  SettingsWindowQt d;
  // The failed delete does not undo the written value, and that value is what decides the box.
  EXPECT_TRUE(d.autostart_cb->isChecked());
  EXPECT_EQ(platform::reg_read_string(kRun, kValue), expected_command());
}

TEST_F(SettingsWindowTest, WithoutARegularExecutableNothingIsRegistered) {
  platform::sim::set_windows(true);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A stale Run value shows the box as on even though it cannot be repaired. A shortcut alone
  // shows it as off, because it could not be migrated.
  const struct {
    const char* name;
    bool value;  // a stale Run value is there
    bool shortcut;
    bool box;
  } cases[] = {
      {"stale value", true, false, true},
      {"stale value and shortcut", true, true, true},
      {"shortcut only", false, true, false},
  };
  // Two ways of having no regular executable: the path is a folder, or nothing exists there.
  for (const QString& running : {dir.path(), dir.filePath("gone.exe")}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(running.toStdString() + ", " + c.name);
      fresh_windows_start();
      // Has to follow fresh_windows_start(), whose reset would otherwise come after it.
      platform::sim::set_program_path(running.toStdString());
      if (c.value) platform::sim::reg_set_string(kRun, kValue, "C:\\old\\Tavol_m.exe");
      if (c.shortcut) make_shortcut();
      {
        SettingsWindowQt d;
        EXPECT_EQ(d.autostart_cb->isChecked(), c.box);
        EXPECT_EQ(platform::sim::reg_change_count(), 0);
        EXPECT_EQ(QFileInfo::exists(shortcut()), c.shortcut);
        auto seen = answer_message_box();
        // The result has three states: true for done, false for tried and failed, and nullopt
        // where autostart does not apply.
        EXPECT_EQ(d.set_autostart(true), false);  // reported, nothing written
        EXPECT_TRUE(seen->shown);
        EXPECT_EQ(platform::sim::reg_change_count(), 0);
      }
      // Saving acts only on a box that was changed. With just a shortcut the box is already off,
      // so unchecking it would remove nothing.
      if (!c.box) continue;
      // Unchecking the box and saving removes the stale entry.
      SettingsWindowQt d;
      d.autostart_cb->setChecked(false);
      d.get_settings();
      // The status is checked rather than the text, because reg_read_string() also gives nullopt
      // for a value that exists but is not text.
      EXPECT_EQ(platform::reg_read_value(kRun, kValue).status, platform::RegValue::Status::Missing);
      EXPECT_FALSE(QFileInfo::exists(shortcut()));
      EXPECT_EQ(stored()["autostart_enabled"], false);
    }
  }
}

TEST_F(SettingsWindowTest, AStaleValueWhoseRewriteIsRefusedCanBeSwitchedOff) {
  platform::sim::set_windows(true);
  platform::sim::reg_set_string(kRun, kValue, "C:\\old\\Tavol_m.exe");
  // Refused only while the dialog is being built, so the repair fails and the old command is still
  // there to be removed.
  platform::sim::reg_set_write_denied(true);
  SettingsWindowQt d;
  ASSERT_TRUE(d.autostart_cb->isChecked());
  // The removal needs write access, so it is given back before saving.
  platform::sim::reg_set_write_denied(false);
  d.autostart_cb->setChecked(false);
  d.get_settings();
  EXPECT_EQ(platform::reg_read_value(kRun, kValue).status, platform::RegValue::Status::Missing);
  // A new dialog repeats the check from scratch, which proves that nothing is left that would turn
  // the box on again.
  SettingsWindowQt again;
  EXPECT_FALSE(again.autostart_cb->isChecked());
}

TEST_F(SettingsWindowTest, SwitchingOnAndOff) {
  platform::sim::set_windows(true);
  SettingsWindowQt d;
  ASSERT_FALSE(d.autostart_cb->isChecked());

  // Created after the dialog, because building it with a shortcut present would already have
  // migrated the entry.
  make_shortcut();
  EXPECT_EQ(d.set_autostart(true), true);
  EXPECT_EQ(platform::reg_read_string(kRun, kValue), expected_command());
  EXPECT_FALSE(QFileInfo::exists(shortcut()));

  // Switching off has to clear both places; a shortcut left behind would be migrated back to a Run
  // value by the next dialog.
  make_shortcut();
  EXPECT_EQ(d.set_autostart(false), true);
  EXPECT_EQ(platform::reg_read_value(kRun, kValue).status, platform::RegValue::Status::Missing);
  EXPECT_FALSE(QFileInfo::exists(shortcut()));
  EXPECT_EQ(d.set_autostart(false), true);  // nothing there: done all the same

  // A failure is shown and gives false; what was written stays.
  ASSERT_TRUE(QDir().mkpath(shortcut()));
  auto seen = answer_message_box();
  EXPECT_EQ(d.set_autostart(true), false);
  EXPECT_TRUE(seen->shown);
  EXPECT_EQ(seen->title, "Ошибка");
  EXPECT_TRUE(seen->text.startsWith("Не удалось изменить настройки автозапуска: ")) << seen->text.toStdString();
  EXPECT_EQ(platform::reg_read_string(kRun, kValue), expected_command());
}

TEST_F(SettingsWindowTest, SaveSwitchesAutostartOnlyWhenTheBoxChanged) {
  platform::sim::set_windows(true);
  {
    SettingsWindowQt d;
    // Saving with an untouched box must not reach the registry, so changes to other settings
    // cannot disturb the autostart entry.
    d.get_settings();  // unchanged box
    EXPECT_EQ(platform::sim::reg_change_count(), 0);
    d.autostart_cb->setChecked(true);
    d.get_settings();
  }
  EXPECT_EQ(platform::reg_read_string(kRun, kValue), expected_command());
  EXPECT_EQ(stored()["autostart_enabled"], true);
  SettingsWindowQt again;
  EXPECT_TRUE(again.autostart_cb->isChecked());
}

TEST_F(SettingsWindowTest, OffWindowsTheBoxIsOffAndNothingIsTouched) {
  // The file claims autostart is on. Building the dialog corrects the flag to false and stores it,
  // without any call to get_settings().
  write_settings({{"autostart_enabled", true}});
  platform::sim::reg_set_string(kRun, kValue, "C:\\old\\Tavol_m.exe");
  make_shortcut();
  SettingsWindowQt d;
  EXPECT_FALSE(d.autostart_cb->isChecked());
  EXPECT_EQ(stored()["autostart_enabled"], false);
  // nullopt rather than false: nothing was attempted, so there is no failure to report and no
  // message box.
  EXPECT_EQ(d.set_autostart(true), std::nullopt);
  EXPECT_EQ(d.set_autostart(false), std::nullopt);
  // The value seeded above does not count as a change; the counter covers what the application
  // does through the registry functions.
  EXPECT_EQ(platform::sim::reg_change_count(), 0);
  EXPECT_TRUE(QFileInfo::exists(shortcut()));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
