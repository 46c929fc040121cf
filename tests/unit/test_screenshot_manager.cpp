/*
 * Drives the screenshot manager through its whole course on a simulated platform: a request hides
 * the main window, a deferral runs, and an editor opens over frozen screens. When that editor
 * fails, the road goes on to an area selector, a grab, an editor on the picture and, last, a saved
 * file. The tests replace the editor factory, selector, grab, error box and clock by functions of
 * their own and compare status texts, window visibility and files. Closed editors are deleted
 * through posted events, so tests flush these before checking that an editor is gone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <stdexcept>
#include <vector>

#include "app/core/recording.h"
#include "app/core/screenshot/screenshot_manager.h"
#include "app/core/tray.h"
#include "app/platform/sim/sim_control.h"
#include "app/ui/main_window.h"
#include "support/test_util.h"

namespace {

// Status texts are compared letter for letter and in order, so a reworded message has to change
// here too.
const QString kPrompt = QStringLiteral("Выделите область для скриншота...");
const QString kEditing = QStringLiteral("Редактирование области");
const QString kReady = QStringLiteral("Готов к работе");
const QString kCancelled = QStringLiteral("Скриншот отменён");

// The main window with its status texts recorded; a text can be made to fail.
class RecordingMainWindow : public ScreenCaptureMainWindow {
 public:
  void update_status(const QString& message) override {
    // Recorded before the throw, so texts also holds messages that never reached the label.
    // Because the entry is removed first, a later step can send the same text and succeed.
    texts << message;
    if (fail_on.contains(message)) {
      fail_on.removeOne(message);
      throw std::runtime_error("status failed");
    }
    ScreenCaptureMainWindow::update_status(message);
  }
  QStringList texts;
  QStringList fail_on;  // each entry fails once
};

// What one call of the editor factory was given. has_image tells the two editors apart: the first,
// over the frozen screens, gets no image, while the one on the fallback road gets the grabbed
// picture.
struct EditorCall {
  bool has_image = false;
  std::optional<BBox> bbox;
  QString save_dir;
  AreaOverlayEditorOptions options;
};

// Owns the temporary folders, the main window and the manager under test, and keeps the switches
// that make a step fail beside the records of what each step was asked. A typical test calls make,
// sets its switches, sends a request and waits, since the editor opens later from the event loop.
class ScreenshotManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::reset();
    set_system_tray_available_override(true);  // the window's tray icon can bring it back
    ASSERT_TRUE(home.isValid() && progdir.isValid());
    // The home folder leads to the temporary directory, so default paths such as Desktop stay out
    // of the real one.
    platform::sim::set_env("USERPROFILE", home.path().toStdString());
    platform::sim::set_program_dir(progdir.path().toStdString());
  }
  void TearDown() override {
    // The manager goes first because it was given bare pointers to the window and its store.
    // Pending deletions then run while the simulated platform is still in place.
    manager.reset();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::sim::reset();
    set_system_tray_available_override(std::nullopt);
  }

  // A manager with the recording main window, its store and seams that record.
  ScreenshotManager& make(bool with_window = true, bool with_store = true) {
    // The store belongs to the window, so asking for a store alone still creates a window; the
    // manager is just not told of it.
    if (with_window || with_store) window = std::make_unique<RecordingMainWindow>();
    manager = std::make_unique<ScreenshotManager>(with_window ? window.get() : nullptr,
                                                  with_store ? window->settings.get() : nullptr);
    manager->editor_factory = [this](QWidget* parent, const std::optional<QImage>& image,
                                     const std::optional<BBox>& bbox, const QString& dir,
                                     AreaOverlayEditorOptions options) -> AreaOverlayEditorQt* {
      // Logged before a possible throw, so calls counts attempts and not just editors that came
      // up.
      calls.push_back({image.has_value(), bbox, dir, options});
      // An image means the fallback editor, no image the first one, so each can be made to fail on
      // its own.
      if (image ? fail_fallback_editor : fail_inline_editor) throw std::runtime_error("no editor");
      return new AreaOverlayEditorQt(parent, image, bbox, dir, options);
    };
    manager->area_select = [this]() -> std::optional<BBox> {
      ++selector_runs;
      window_visible_in_selector = window && window->isVisible();
      // Runs while the manager still takes the selector as open, which is where tests send
      // competing requests.
      if (during_selector) during_selector();
      if (selector_fails) throw std::runtime_error("selector failed");
      return selector_answer;
    };
    manager->grab = [this](const BBox& b) -> GrabResult {
      grabbed.push_back(b);
      if (grab_fails) throw std::runtime_error("grab failed");
      // One flat colour in the exact size of the area lets a test recognise the saved file as this
      // grab.
      QImage img(b.width(), b.height(), QImage::Format_RGB888);
      img.fill(QColor(10, 200, 30));
      return {img, std::nullopt};
    };
    // Recording replaces a modal box, which would hold up the test until someone closed it.
    manager->critical_box = [this](QWidget* parent, const QString& title, const QString& text) {
      boxes.push_back({parent, title, text});
    };
    return *manager;
  }

  // Sets the store's screenshot folder (a new folder under the home by default).
  QString use_save_dir(const QString& dir = {}) {
    const QString d = dir.isEmpty() ? home.path() + "/shots/nested" : dir;
    // Only the setting is written; the folder itself is left for the save to create.
    window->settings->set("screenshot_dir", d.toStdString());
    return d;
  }
  static QStringList pngs(const QString& dir) {
    // Folders and, through QDir::System, broken links are listed as well, since these also occupy
    // a name. Sorting by name puts the plain file before its numbered ones, '.' being lower than
    // '_'.
    return QDir(dir).entryList({"*.png"}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
  }
  bool wait_editor() {
    return testutil::wait_until([&] { return bool(manager->editor_window); }, 3000);
  }
  // Delivers just the deferred deletions, so no other queued event runs as a side effect.
  static void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  // The window's own screenshot manager on the recording seams, and the
  // recording road's editors counted in recording_editors.
  ScreenshotManager& use_the_windows_managers() {
    // Needs make first, since it copies that manager's functions. area_select is left alone, so a
    // test that reaches a selector sets it for itself.
    ScreenshotManager& shots = *window->screenshot_manager;
    shots.editor_factory = manager->editor_factory;
    shots.grab = manager->grab;
    window->recording_manager->editor_factory = [this](QWidget* parent, const QString& dir,
                                                       AreaOverlayEditorOptions options) {
      ++recording_editors;
      return new AreaOverlayEditorQt(parent, std::nullopt, std::nullopt, dir, options);
    };
    return shots;
  }

  QTemporaryDir home, progdir;
  std::unique_ptr<RecordingMainWindow> window;
  std::unique_ptr<ScreenshotManager> manager;
  std::vector<EditorCall> calls;
  bool fail_inline_editor = false, fail_fallback_editor = false, selector_fails = false, grab_fails = false;
  std::optional<BBox> selector_answer;
  std::function<void()> during_selector;
  int selector_runs = 0;
  int recording_editors = 0;
  bool window_visible_in_selector = false;
  std::vector<BBox> grabbed;
  struct Box {
    QWidget* parent;
    QString title, text;
  };
  std::vector<Box> boxes;
};

// ---- request road ------------------------------------------------------------

TEST_F(ScreenshotManagerTest, RequestHidesThenOpensTheEditorAfterTheDeferral) {
  auto& m = make();
  window->show();
  window->texts.clear();
  m.capture_area_screenshot(false);
  EXPECT_EQ(window->texts, QStringList{kPrompt});
  EXPECT_FALSE(window->isVisible());
  // Nothing is frozen or opened before the deferral has run out.
  EXPECT_TRUE(calls.empty());
  // One turn of the event loop must not be enough to open the editor: the request waits for time
  // to pass, not just for a queued call.
  QCoreApplication::processEvents();
  EXPECT_TRUE(calls.empty());
  ASSERT_TRUE(wait_editor());
  EXPECT_EQ(window->texts, (QStringList{kPrompt, kEditing}));
  ASSERT_EQ(calls.size(), 1u);
  const EditorCall& c = calls[0];
  EXPECT_FALSE(c.has_image);
  EXPECT_FALSE(c.bbox);
  EXPECT_EQ(c.options.main_app, &m);
  EXPECT_TRUE(c.options.start_with_selection);
  EXPECT_FALSE(c.options.selection_only);
  EXPECT_EQ(c.options.last_tool, "arrow");
  EXPECT_EQ(c.options.line_width, 3);
  EXPECT_EQ(c.options.color, "red");
  EXPECT_EQ(c.options.arrow_style, QStringLiteral("Обычная"));
  EXPECT_EQ(c.save_dir, default_screenshot_dir());
  EXPECT_TRUE(m.editor_window->isVisible());
  EXPECT_EQ(m.editor_window->parentWidget(), window.get());

  // Closing: the status text comes back, the window stays hidden (false was asked).
  m.editor_window->close();
  // Closing reports readiness at once; the object itself goes with the flushed deletion below,
  // which turns the QPointer null.
  EXPECT_EQ(window->texts.last(), kReady);
  EXPECT_FALSE(window->isVisible());
  flush_deletes();
  EXPECT_TRUE(m.editor_window.isNull());
  EXPECT_FALSE(m._frozen_screen_tiles);  // nothing kept once the editor is gone
}

TEST_F(ScreenshotManagerTest, ShowWindowAfterResolution) {
  struct Case {
    bool tray;  // a notification area shows the window's icon
    bool visible;
    std::optional<bool> arg;
    bool expected;
  };
  // Without an argument the window comes back if it was visible at the request; otherwise the
  // argument decides, so a hidden window with the argument true is shown afterwards although it
  // was not before.
  const Case cases[] = {{true, true, std::nullopt, true}, {true, false, std::nullopt, false},
                        {true, true, false, false},       {true, false, true, true},
                        // Without a way back from the tray a shown window always comes back.
                        {false, true, false, true},       {false, false, std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tray " << c.tray << " visible " << c.visible << " arg "
                                    << (c.arg ? int(*c.arg) : -1));
    set_system_tray_available_override(c.tray);
    auto& m = make();
    calls.clear();
    if (c.visible) window->show();
    m.capture_area_screenshot(c.arg);
    ASSERT_TRUE(wait_editor());
    EXPECT_EQ(calls.at(0).options.show_window_after, c.expected);
    m.editor_window->close();
    EXPECT_EQ(window->isVisible(), c.expected);
    // make would replace the window while the old manager still points to it, so both go here,
    // manager first.
    manager.reset();
    window.reset();
    flush_deletes();
  }
}

TEST_F(ScreenshotManagerTest, WithoutWindowOrStore) {
  // Both pointers are null, so the uses of window and store have to fall back: the save folder
  // becomes Desktop under the home, and the editor gets default settings and no parent.
  auto& m = make(false, false);
  m.capture_area_screenshot();  // unresolved: false
  ASSERT_TRUE(wait_editor());
  const EditorCall& c = calls.at(0);
  EXPECT_FALSE(c.options.show_window_after);
  EXPECT_EQ(c.save_dir, QDir(home.path()).filePath("Desktop"));
  EXPECT_EQ(c.options.last_tool, "arrow");
  EXPECT_EQ(c.options.line_width, 3);
  // Without a store all screens are frozen and the selection is not confined.
  EXPECT_FALSE(c.options.selection_allowed_rect);
  EXPECT_EQ(c.options.selection_screen_tiles.size(), QGuiApplication::screens().size());
  EXPECT_EQ(m.editor_window->parentWidget(), nullptr);

  // The forwarders do nothing and the closing editor's show/raise/activate are harmless.
  m.update_status("x");
  m.show();
  m.raise_();
  m.activateWindow();
  EXPECT_FALSE(m.isVisible());
  m.update_editor_settings("pen", 7, "#00ff00");
  m.editor_window->close();
  flush_deletes();
  EXPECT_TRUE(m.editor_window.isNull());
}

TEST_F(ScreenshotManagerTest, StoredEditorSettingsGoOnUnchanged) {
  auto& m = make();
  window->settings->set("last_tool", "pen");
  // Stored as a string and expected back as the string "7": the manager passes the stored value on
  // without converting it to a number.
  window->settings->set("line_width", "7");
  window->settings->set("color", "#123456");
  window->settings->set("arrow_style", "Толстая");
  const QString dir = use_save_dir();
  m.capture_area_screenshot(false);
  ASSERT_TRUE(wait_editor());
  const EditorCall& c = calls.at(0);
  EXPECT_EQ(c.options.last_tool, "pen");
  EXPECT_EQ(c.options.line_width, "7");
  EXPECT_EQ(c.options.color, "#123456");
  EXPECT_EQ(c.options.arrow_style, QStringLiteral("Толстая"));
  EXPECT_EQ(c.save_dir, dir);
  EXPECT_FALSE(QFileInfo::exists(dir));  // the editor start does not create it
}

TEST_F(ScreenshotManagerTest, FreezesTheScreenUnderThePointerOrAll) {
  auto& m = make();
  const auto screens = QGuiApplication::screens();
  // On a layout with several screens the last one differs from the first, so a manager that froze
  // the wrong screen would show.
  QScreen* target = screens.last();
  QCursor::setPos(target->geometry().center());

  m.capture_area_screenshot(false);
  ASSERT_TRUE(wait_editor());
  EXPECT_EQ(calls.at(0).options.selection_allowed_rect, target->geometry());
  ASSERT_EQ(calls.at(0).options.selection_screen_tiles.size(), 1);
  EXPECT_EQ(calls.at(0).options.selection_screen_tiles[0].geom, target->geometry());
  EXPECT_EQ(m.editor_window->geometry(), target->geometry());
  m.editor_window->close();
  flush_deletes();

  window->settings->set("screenshot_all_screens", true);
  m.capture_area_screenshot(false);
  ASSERT_TRUE(wait_editor());
  // All screens, and no confinement, also with a single screen.
  EXPECT_FALSE(calls.at(1).options.selection_allowed_rect);
  EXPECT_EQ(calls.at(1).options.selection_screen_tiles.size(), screens.size());
  ASSERT_TRUE(m._frozen_screen_tiles);
  EXPECT_EQ(m._frozen_screen_tiles->size(), screens.size());
}

TEST_F(ScreenshotManagerTest, PointerOffEveryScreenTakesThePrimary) {
  TAVOL_REQUIRE_LAYOUT("two");
  auto& m = make();
  // Left of and below the whole layout, so no screen contains the point and the primary is frozen
  // in its place.
  QCursor::setPos(-3000, 3000);
  m.capture_area_screenshot(false);
  ASSERT_TRUE(wait_editor());
  EXPECT_EQ(calls.at(0).options.selection_allowed_rect, QGuiApplication::primaryScreen()->geometry());
}

TEST_F(ScreenshotManagerTest, FurtherRequestsFromAnyRoadOpenNoSecondEditor) {
  make();
  // The main window's own manager, with this fixture's seams, serves every road.
  ScreenshotManager& m = *window->screenshot_manager;
  // The buttons, tray and key reach the window's own manager, so the recording functions move
  // there; otherwise the requests would bypass them.
  m.editor_factory = manager->editor_factory;
  m.area_select = manager->area_select;
  m.grab = manager->grab;
  window->tray_manager->set_screenshot_on_click(true);
  const struct {
    const char* name;
    std::function<void()> request;
  } roads[] = {
      {"main window button", [&] { window->screenshot_btn->click(); }},
      {"tray menu entry", [&] { window->tray_screenshot(); }},
      {"tray click", [&] { window->tray_manager->_on_qt_tray_activated(QSystemTrayIcon::Trigger); }},
      {"key", [&] { window->_trigger_hotkey_screenshot(); }},
      {"mouse chord", [&] { m.capture_area_screenshot(); }},
  };
  // Editors are children of the window; hidden ones may still await deletion and do not count.
  const auto open_editors = [&] {
    int n = 0;
    for (auto* e : window->findChildren<AreaOverlayEditorQt*>()) n += e->isVisible();
    return n;
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    calls.clear();
    m.capture_area_screenshot(false);
    road.request();  // while the first editor is being prepared
    ASSERT_TRUE(testutil::wait_until([&] { return bool(m.editor_window); }, 3000));
    road.request();  // while it is open
    // The condition never holds, so this turns the event loop for 400 ms and gives a wrongly
    // queued second editor time to appear.
    testutil::wait_until([] { return false; }, 400);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(open_editors(), 1);
    QPointer<AreaOverlayEditorQt> editor = m.editor_window;
    ASSERT_TRUE(editor);
    editor->close();
    flush_deletes();
    EXPECT_TRUE(m.editor_window.isNull());
    EXPECT_FALSE(m._frozen_screen_tiles) << "the frozen screens go with their editor";
  }
  // Once the editor has closed, the next request opens one again.
  calls.clear();
  roads[0].request();
  EXPECT_TRUE(testutil::wait_until([&] { return calls.size() == 1 && m.editor_window; }, 3000));
  m.cleanup();
  flush_deletes();
}

// ---- editor start failures and the fallback road --------------------------------

TEST_F(ScreenshotManagerTest, FallbackOutcomes) {
  // Each row sets which steps fail and what must be left afterwards. The steps run in this order:
  // first editor, selector, grab, editor on the picture, saved file. Where the road stops decides
  // the last status text and whether a file or an editor remains.
  struct Case {
    const char* name;
    bool inline_fails, status_fails, fallback_fails, selector_fails, grab_fails;
    std::optional<BBox> answer;
    bool show_after;
    QString last_text;  // "" : the saved file's report
    bool editor_open, file_written, window_shown;
  };
  // Left, top, right and bottom, so the saved picture measures 300 - 100 by 200 - 50, or 200 by
  // 150.
  const BBox area{100, 50, 300, 200};
  // In "editor fails late" the first editor is created and only its status text throws. That text
  // fails once, so the fallback editor can report it, and the road ends with an open editor like
  // the row above.
  const Case cases[] = {
      {"cancelled", true, false, false, false, false, std::nullopt, true, kCancelled, false, false, true},
      {"cancelled hidden", true, false, false, false, false, std::nullopt, false, kCancelled, false, false, false},
      {"selector fails", true, false, false, true, false, area, true,
       QStringLiteral("Ошибка при создании скриншота"), false, false, true},
      {"grab fails", true, false, false, false, true, area, false, QStringLiteral("Ошибка при захвате области"),
       false, false, false},
      {"fallback editor", true, false, false, false, false, area, true, kEditing, true, false, false},
      {"editor fails late", false, true, false, false, false, area, true, kEditing, true, false, false},
      {"fallback editor fails", true, false, true, false, false, area, true, "", false, true, true},
      {"fallback editor fails hidden", true, false, true, false, false, area, false, "", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& m = make();
    calls.clear();
    grabbed.clear();
    selector_runs = 0;
    const QString dir = use_save_dir(home.path() + "/out_" + QString::fromUtf8(c.name).replace(' ', '_'));
    fail_inline_editor = c.inline_fails;
    fail_fallback_editor = c.fallback_fails;
    selector_fails = c.selector_fails;
    grab_fails = c.grab_fails;
    selector_answer = c.answer;
    if (c.status_fails) window->fail_on << kEditing;
    window->show();
    window->texts.clear();

    m.capture_area_screenshot(c.show_after);
    ASSERT_TRUE(testutil::wait_until([&] { return selector_runs == 1; }, 3000));
    EXPECT_FALSE(window_visible_in_selector);
    if (c.status_fails) {
      // The editor that came up before the failure is closed, silently, and forgotten.
      ASSERT_GE(calls.size(), 1u);
      EXPECT_FALSE(window->texts.contains(kReady));
    }
    flush_deletes();
    // A grab follows only an answered selection. A failing grab counts too, because it is recorded
    // before it throws.
    EXPECT_EQ(grabbed.size(), c.answer && !c.selector_fails ? 1u : 0u);
    // An empty last_text marks the rows where the second editor fails as well, so the picture is
    // written to disk instead of being lost.
    if (c.last_text.isEmpty()) {
      const QStringList files = pngs(dir);
      ASSERT_EQ(files.size(), 1);
      EXPECT_TRUE(files[0].startsWith("screenshot_"));
      EXPECT_EQ(window->texts.last(), QStringLiteral("Скриншот сохранён: ") + files[0]);
      const QImage saved(QDir(dir).filePath(files[0]));
      EXPECT_EQ(saved.size(), QSize(200, 150));
      EXPECT_EQ(saved.pixelColor(5, 5), QColor(10, 200, 30));
    } else {
      EXPECT_EQ(window->texts.last(), c.last_text);
      EXPECT_TRUE(pngs(dir).isEmpty());
    }
    EXPECT_EQ(bool(m.editor_window), c.editor_open);
    if (c.editor_open) {
      EXPECT_TRUE(m.editor_window->isVisible());
      EXPECT_FALSE(m.editor_window->selection_mode);
      EXPECT_EQ(m.editor_window->bbox, area);
      // One editor must remain: in the late failure the first has been deleted by the flush above.
      EXPECT_EQ(window->findChildren<AreaOverlayEditorQt*>().size(), 1);
      EXPECT_TRUE(calls.back().has_image);
      EXPECT_EQ(calls.back().options.show_window_after, c.show_after);
    }
    EXPECT_EQ(window->isVisible(), c.window_shown);
    // These failures are told in the status line; the error box belongs to a save that fails.
    EXPECT_TRUE(boxes.empty());
    manager.reset();
    window.reset();
    flush_deletes();
  }
}

TEST_F(ScreenshotManagerTest, FallbackEditorFailingAfterItIsShownWritesNoFile) {
  auto& m = make();
  const QString dir = use_save_dir();
  // The first editor throws in the factory and never reaches its status text, so the single
  // failure of that text hits the fallback editor after it is shown.
  fail_inline_editor = true;
  selector_answer = BBox{0, 0, 40, 30};
  window->fail_on << kEditing;
  m.capture_area_screenshot(true);
  ASSERT_TRUE(testutil::wait_until([&] { return selector_runs == 1; }, 3000));
  // The editor on screen holds the picture; no second copy is written at once.
  EXPECT_TRUE(pngs(dir).isEmpty());
  ASSERT_TRUE(m.editor_window);
  EXPECT_TRUE(m.editor_window->isVisible());
  EXPECT_FALSE(window->isVisible());
  m.editor_window->close();  // its closing brings the window back
  EXPECT_TRUE(window->isVisible());
}

TEST_F(ScreenshotManagerTest, RequestsWhileTheSelectorIsOpenAreIgnored) {
  auto& m = make();
  window->fail_on << kEditing;  // the editor comes up, then the start fails
  // Runs inside the selector, after the failed start was cleaned up. Clearing texts here makes the
  // final comparison cover just what follows, which is the cancelled text.
  during_selector = [&] {
    EXPECT_TRUE(m.selector_open());
    // The editor that failed half-way no longer holds the keyboard trigger off.
    EXPECT_TRUE(m.editor_window.isNull());
    EXPECT_TRUE(window->findChildren<AreaOverlayEditorQt*>().isEmpty() ||
                !window->findChildren<AreaOverlayEditorQt*>()[0]->isVisible());
    window->texts.clear();
    m.capture_area_screenshot(false);
    EXPECT_TRUE(window->texts.isEmpty());
    // Calls the second half of a request directly, as a timer started earlier would; it has to
    // check for the open selector itself.
    m._start_inline_editor(false);  // a request whose deferral ran out meanwhile
  };
  m.capture_area_screenshot(false);
  ASSERT_TRUE(testutil::wait_until([&] { return selector_runs == 1; }, 3000));
  EXPECT_FALSE(m.selector_open());
  testutil::wait_until([] { return false; }, 400);
  EXPECT_EQ(selector_runs, 1);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(window->texts, QStringList{kCancelled});
}

// Between the selector's end and the remembered editor the road lets the event
// loop run: a request that arrives there finds the road still busy.
TEST_F(ScreenshotManagerTest, TheFallbackRoadStaysBusyUntilItsEditorIsRemembered) {
  make();
  ScreenshotManager& shots = use_the_windows_managers();
  shots.area_select = manager->area_select;
  RecordingManager& rec = *window->recording_manager;
  fail_inline_editor = true;
  selector_answer = BBox{100, 50, 300, 200};
  int gap_visits = 0;
  // Stands for a user's request in the short time when the selector has closed and the grab has
  // not yet run. selector_open is false there, so a guard that looked at it alone would let a
  // second chooser in; busy has to cover the gap.
  const auto in_the_gap = [&] {
    ++gap_visits;
    EXPECT_TRUE(grabbed.empty()) << "runs before the grab";
    EXPECT_FALSE(shots.selector_open());
    EXPECT_TRUE(shots.busy());
    EXPECT_TRUE(window->area_choice_busy());
    window->texts.clear();
    window->_trigger_hotkey_screenshot();
    shots.capture_area_screenshot(false);
    rec.start_area_recording(false);
    EXPECT_TRUE(window->texts.isEmpty()) << window->texts.join(" | ").toStdString();
    EXPECT_FALSE(rec.choosing_area());
  };
  // Posted from inside the selector: delivered once it has returned.
  during_selector = [&] { QMetaObject::invokeMethod(window.get(), in_the_gap, Qt::QueuedConnection); };
  // The stub selector runs no event loop of its own, so the queued call cannot arrive while it is
  // open.
  shots.capture_area_screenshot(false);
  ASSERT_TRUE(testutil::wait_until([&] { return bool(shots.editor_window); }, 3000));
  EXPECT_EQ(gap_visits, 1);
  ASSERT_EQ(calls.size(), 2u);  // the inline editor that failed, then the one on the picture
  EXPECT_TRUE(calls[1].has_image);
  EXPECT_EQ(grabbed.size(), 1u);
  EXPECT_EQ(recording_editors, 0);
  // The texts were cleared in the gap, so this holds the fallback editor's report alone.
  EXPECT_EQ(window->texts, QStringList{kEditing});
  EXPECT_TRUE(shots.busy());
  QPointer<AreaOverlayEditorQt> editor = shots.editor_window;
  editor->close();
  flush_deletes();
  EXPECT_FALSE(shots.busy());
}

// ---- one full-screen chooser for screenshots and recordings ----------------------

TEST_F(ScreenshotManagerTest, OneFullScreenChooserAtATimeOverEveryRoad) {
  make();
  ScreenshotManager& shots = use_the_windows_managers();
  RecordingManager& rec = *window->recording_manager;
  window->tray_manager->set_screenshot_on_click(true);
  const struct {
    const char* name;
    std::function<void()> request;
  } roads[] = {
      {"screenshot button", [&] { window->screenshot_btn->click(); }},
      {"tray screenshot entry", [&] { window->tray_screenshot(); }},
      {"tray click", [&] { window->tray_manager->_on_qt_tray_activated(QSystemTrayIcon::Trigger); }},
      {"key", [&] { window->_trigger_hotkey_screenshot(); }},
      {"mouse chord", [&] { shots.capture_area_screenshot(); }},
      {"video button", [&] { window->record_btn->click(); }},
      {"tray video entry", [&] { window->tray_record(); }},
  };
  // Counts the attempts of both managers together, so a road that opened the wrong kind of chooser
  // is noticed as well. Selector runs stand for both fallback roads, which share one stub.
  const auto choosers_asked = [&] { return static_cast<int>(calls.size()) + recording_editors + selector_runs; };
  // Every road, asked while a chooser is requested or open: nothing at all
  // happens (no text, the window stays shown, no chooser is asked for).
  const auto expect_every_road_refused = [&](const char* phase) {
    for (const auto& road : roads) {
      SCOPED_TRACE(std::string(phase) + ": " + road.name);
      // The accepted request has hidden the window; shown again, it lets a refused road prove that
      // it leaves the window alone.
      window->show();
      window->texts.clear();
      const int asked = choosers_asked();
      road.request();
      QCoreApplication::sendPostedEvents();  // the tray's roads run on the next turn; no timer fires
      EXPECT_TRUE(window->texts.isEmpty()) << window->texts.join(" | ").toStdString();
      EXPECT_TRUE(window->isVisible());
      EXPECT_EQ(choosers_asked(), asked);
    }
  };
  const auto open_editor = [&]() -> AreaOverlayEditorQt* {
    return shots.editor_window ? shots.editor_window.data() : rec.editor_window.data();
  };
  const struct {
    const char* name;
    std::function<void()> request;
  } first[] = {
      {"screenshot", [&] { shots.capture_area_screenshot(false); }},
      {"recording", [&] { rec.start_area_recording(false); }},
  };
  for (const auto& chooser : first) {
    SCOPED_TRACE(chooser.name);
    const int asked = choosers_asked();
    chooser.request();
    // At this point the deferral is still running and no editor exists, so the refusal has to rest
    // on the pending request alone.
    expect_every_road_refused("requested");
    ASSERT_TRUE(testutil::wait_until([&] { return open_editor() != nullptr; }, 3000));
    EXPECT_EQ(choosers_asked(), asked + 1);
    expect_every_road_refused("open");
    QPointer<AreaOverlayEditorQt> editor = open_editor();
    editor->close();
    flush_deletes();
    ASSERT_TRUE(editor.isNull());
    EXPECT_EQ(open_editor(), nullptr);
  }

  // The fallback selectors hold every road off as well.
  shots.editor_factory = [](QWidget*, const std::optional<QImage>&, const std::optional<BBox>&, const QString&,
                            AreaOverlayEditorOptions) -> AreaOverlayEditorQt* { throw std::runtime_error("no editor"); };
  shots.area_select = manager->area_select;
  rec.editor_factory = [](QWidget*, const QString&, AreaOverlayEditorOptions) -> AreaOverlayEditorQt* {
    throw std::runtime_error("no editor");
  };
  rec.area_select = manager->area_select;
  // Each of the two first choosers opens one selector, so the checks are needed for runs 1 and 2.
  // Without the limit, a selector wrongly nested inside another would start the checks again from
  // within themselves.
  int selector_checks = 0;
  during_selector = [&] {
    // A selector that opened inside another has failed already: let it end.
    if (++selector_checks <= 2) expect_every_road_refused("selector");
  };
  for (const auto& chooser : first) {
    SCOPED_TRACE(chooser.name);
    const int runs = selector_runs;
    chooser.request();
    ASSERT_TRUE(testutil::wait_until([&] { return selector_runs >= runs + 1; }, 3000));
    // selector_runs rises as the selector opens, so the road may still be finishing; the next
    // request would be refused until both managers are free.
    testutil::wait_until([&] { return !shots.busy() && !rec.choosing_area(); }, 3000);
    EXPECT_EQ(selector_runs, runs + 1);
  }
  during_selector = nullptr;

  // Once the chooser has gone, each road asks for one again.
  shots.editor_factory = manager->editor_factory;
  calls.clear();
  window->tray_record();
  // Two runs came from the loop above, and the recording road, whose editor factory still throws,
  // makes the third. The screenshot button then gets a real editor.
  ASSERT_TRUE(testutil::wait_until([&] { return selector_runs == 3; }, 3000));
  window->screenshot_btn->click();
  ASSERT_TRUE(testutil::wait_until([&] { return bool(shots.editor_window); }, 3000));
  shots.cleanup();
  flush_deletes();
}

TEST_F(ScreenshotManagerTest, SaveFailureShowsTheErrorBox) {
  auto& m = make();
  // A plain file in place of a parent folder makes creating the save folder fail.
  const QString blocker = home.path() + "/file_not_folder";
  ASSERT_TRUE(testutil::write_file(blocker, "x"));
  use_save_dir(blocker + "/sub");
  window->texts.clear();
  m.save_screenshot(QImage(10, 10, QImage::Format_RGB888));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].parent, window.get());
  EXPECT_EQ(boxes[0].title, QStringLiteral("Ошибка"));
  EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Не удалось сохранить скриншот: ")));
  EXPECT_TRUE(window->texts.isEmpty());

  // A write that fails half-way leaves no file behind.
  const QString dir = use_save_dir();
  // The varied pixels keep the PNG from compressing to under 1000 bytes, the limit set for this
  // one save.
  QImage big(800, 800, QImage::Format_RGB888);
  for (int y = 0; y < big.height(); ++y)
    for (int x = 0; x < big.width(); ++x) big.setPixelColor(x, y, QColor((x * 7) & 255, (y * 13) & 255, (x ^ y) & 255));
  {
    testutil::FileSizeLimit limit(1000);
    m.save_screenshot(big);
  }
  EXPECT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(pngs(dir).isEmpty());

  // Without a main window nothing is shown.
  ScreenshotManager lone(nullptr, window->settings.get());
  // It records into the same list, so the count staying at 2 shows that no box was asked for.
  lone.critical_box = manager->critical_box;
  use_save_dir(blocker + "/sub");
  lone.save_screenshot(QImage(10, 10, QImage::Format_RGB888));
  EXPECT_EQ(boxes.size(), 2u);
}

// ---- file names -------------------------------------------------------------------

TEST_F(ScreenshotManagerTest, FileNameRule) {
  const QString stamp = "2026-03-04_05-06-07";
  const QString plain = "screenshot_" + stamp + ".png";
  auto numbered = [&](int n) { return "screenshot_" + stamp + "_" + QString::number(n) + ".png"; };
  struct Case {
    const char* name;
    QStringList files, folders, dangling_links;
    QString expected;
  };
  // The plain name is tried first, then _1, _2 and on to the first free one. With plain and _1
  // taken the result is _2; with _1 alone taken the plain name is still free.
  const Case cases[] = {
      {"empty", {}, {}, {}, plain},
      {"plain taken", {plain}, {}, {}, numbered(1)},
      {"plain and 1 taken", {plain, numbered(1)}, {}, {}, numbered(2)},
      {"only 1 taken", {numbered(1)}, {}, {}, plain},
      {"folder counts", {}, {plain}, {}, numbered(1)},
      {"dangling link counts", {numbered(1)}, {}, {plain}, numbered(2)},
      {"up to 10", {plain, numbered(1), numbered(2), numbered(3), numbered(4), numbered(5), numbered(6),
                    numbered(7), numbered(8), numbered(9)}, {}, {}, numbered(10)},
  };
  auto& m = make();
  // A fixed clock gives each save the same stamp, so the number alone keeps the names apart.
  m.clock = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir tmp;
    const QString dir = use_save_dir(tmp.path() + "/a/b");
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const QString& f : c.files) ASSERT_TRUE(testutil::write_file(dir + "/" + f, "old"));
    for (const QString& f : c.folders) ASSERT_TRUE(QDir(dir).mkdir(f));
    for (const QString& f : c.dangling_links) ASSERT_TRUE(QFile::link(tmp.path() + "/nowhere", dir + "/" + f));
    window->texts.clear();
    m.save_screenshot(QImage(4, 4, QImage::Format_RGB888));
    EXPECT_EQ(window->texts, QStringList{QStringLiteral("Скриншот сохранён: ") + c.expected});
    EXPECT_FALSE(QImage(dir + "/" + c.expected).isNull());
    for (const QString& f : c.files) EXPECT_EQ(testutil::read_file(dir + "/" + f), "old");
    // Writing through the dangling link would have created its target.
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/nowhere"));
  }

  // Three saves in the same second into a folder that does not exist yet.
  QTemporaryDir tmp;
  const QString dir = use_save_dir(tmp.path() + "/x/y/z");
  for (int i = 0; i < 3; ++i) m.save_screenshot(QImage(4, 4, QImage::Format_RGB888));
  EXPECT_EQ(pngs(dir), (QStringList{plain, numbered(1), numbered(2)}));
}

TEST_F(ScreenshotManagerTest, NameTakenAfterTheCheckIsNotOverwritten) {
  auto& m = make();
  m.clock = [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); };
  const QString dir = use_save_dir();
  int hooks = 0;
  // Called with the path after the name was found free and before the file is created. Writing
  // there plays another program that takes the name in between.
  m._before_create = [&](const QString& path) {
    if (hooks++ == 0) ASSERT_TRUE(testutil::write_file(path, "theirs"));
  };
  m.save_screenshot(QImage(4, 4, QImage::Format_RGB888));
  EXPECT_EQ(testutil::read_file(dir + "/screenshot_2026-01-02_03-04-05.png"), "theirs");
  // Creation must fail on an existing file instead of replacing it, and the save then goes on to
  // the next number.
  EXPECT_FALSE(QImage(dir + "/screenshot_2026-01-02_03-04-05_1.png").isNull());
  EXPECT_EQ(window->texts.last(), QStringLiteral("Скриншот сохранён: screenshot_2026-01-02_03-04-05_1.png"));
}

// ---- services to the editor --------------------------------------------------------

TEST_F(ScreenshotManagerTest, ForwardersReachTheMainWindowAndTheStore) {
  auto& m = make();
  m.update_status("hello");
  EXPECT_EQ(window->info_label->text(), "hello");
  EXPECT_FALSE(m.isVisible());
  m.show();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(m.isVisible());
  m.raise_();
  m.activateWindow();

  // The widths 0 and 250 come through as given, which shows that the manager sets no such limits
  // of its own.
  const struct {
    QString tool;
    int width;
    QString color;
  } cases[] = {{"pen", 5, "red"}, {"blur", 0, "#a1b2c3"}, {"text", 250, "#000000"}};
  for (const auto& c : cases) {
    m.update_editor_settings(c.tool, c.width, c.color);
    // Read back from the file and not from memory, so each update must have been written by the
    // time the call returns.
    const Json stored = Json::parse(testutil::read_file(window->settings->settings_path).toStdString());
    EXPECT_EQ(stored["last_tool"], c.tool.toStdString());
    EXPECT_EQ(stored["line_width"], c.width);
    EXPECT_EQ(stored["color"], c.color.toStdString());
  }

  // Without a store nothing is written.
  ScreenshotManager no_store(window.get(), nullptr);
  const QByteArray before = testutil::read_file(window->settings->settings_path);
  no_store.update_editor_settings("arrow", 9, "blue");
  EXPECT_EQ(testutil::read_file(window->settings->settings_path), before);
  // 250 is the last width from the table; the 9 did not arrive.
  EXPECT_EQ(window->settings->get("line_width"), 250);
}

TEST_F(ScreenshotManagerTest, ClosingTheEditorBringsAMinimisedWindowBack) {
  auto& m = make();
  window->show();
  window->showMinimized();
  ASSERT_TRUE(window->isMinimized());
  // Qt reports a minimised window as visible, so the missing argument resolves to bringing it
  // back.
  m.capture_area_screenshot();  // the mouse chord: the window counts as shown
  ASSERT_TRUE(wait_editor());
  m.editor_window->close();
  flush_deletes();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
}

TEST_F(ScreenshotManagerTest, CleanupClosesTheEditorAndForgetsIt) {
  auto& m = make();
  m.cleanup();
  m.cleanup();
  EXPECT_TRUE(m.editor_window.isNull());

  m.capture_area_screenshot(true);
  ASSERT_TRUE(wait_editor());
  QPointer<AreaOverlayEditorQt> editor = m.editor_window;
  m.cleanup();
  EXPECT_TRUE(m.editor_window.isNull());  // at once, before the deletion
  // The object outlives the call, since its deletion is posted; the manager's pointer is cleared
  // separately and right away.
  EXPECT_TRUE(editor);
  EXPECT_FALSE(editor->isVisible());
  EXPECT_EQ(window->texts.last(), kReady);  // its ordinary closing ran
  EXPECT_TRUE(window->isVisible());
  flush_deletes();
  EXPECT_TRUE(editor.isNull());
  m.cleanup();
}

}  // namespace
