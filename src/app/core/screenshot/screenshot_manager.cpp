/*
 * Runs an area screenshot from request to saved file or open editor. capture_area_screenshot hides
 * the main window and, after a short delay, opens an editor over frozen screens. If that fails, a
 * separate selector picks the area, the region is grabbed and an editor opens on the picture; if
 * that editor fails too, the picture is saved directly. busy() joins the flags and the editor
 * pointer that cover these stages, and a new request is dropped while it is true. The manager also
 * stands between the editor and the main window, passing on status, settings and window calls.
 */
#include "app/core/screenshot/screenshot_manager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>
#include <memory>
#include <stdexcept>

#include "app/core/area_selector.h"
#include "app/core/dialog_look.h"
#include "app/core/memory_release.h"
#include "app/core/screenshot_file.h"
#include "app/core/tray.h"
#include "app/ui/main_window.h"

namespace {

const QString kSelectPrompt = QStringLiteral("Выделите область для скриншота...");
const QString kEditing = QStringLiteral("Редактирование области");
const QString kCancelled = QStringLiteral("Скриншот отменён");
const QString kSelectorFailed = QStringLiteral("Ошибка при создании скриншота");
const QString kGrabFailed = QStringLiteral("Ошибка при захвате области");
const QString kSaved = QStringLiteral("Скриншот сохранён: ");
const QString kSaveFailed = QStringLiteral("Не удалось сохранить скриншот: ");

// True for its own lifetime.
struct RaisedFlag {
  bool& flag;
  explicit RaisedFlag(bool& f) : flag(f) { flag = true; }
  // Runs on an exception as well. It sets false rather than the earlier value, so two of these on
  // one flag must not be nested.
  ~RaisedFlag() { flag = false; }
  RaisedFlag(const RaisedFlag&) = delete;
  RaisedFlag& operator=(const RaisedFlag&) = delete;
};

// A stored value of another type, such as the number 3, gives an empty string instead of an
// exception from get.
QString text_of(const Json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

}  // namespace

ScreenshotManager::ScreenshotManager(ScreenCaptureMainWindow* parent_, SettingsManager* settings_)
    : parent(parent_), settings(settings_), _screen_layout(screenshot::_build_screen_layout()) {}

ScreenshotManager::~ScreenshotManager() = default;

// ---- request and editor start ------------------------------------------------

void ScreenshotManager::capture_area_screenshot(std::optional<bool> show_window_after) {
  // One full-screen area choice at a time, a recording's included: each editor
  // holds its own frozen screens and would need its own Escape, and the
  // selector's local loop would nest a second road.
  if (busy() || (parent && parent->area_choice_busy())) return;
  // Must be read before the hide below, which would make the answer false. A request without a
  // value thus means that the window returns if it was showing.
  if (!show_window_after.has_value() && parent) show_window_after = parent->isVisible();
  // Hidden without a tray icon to come back from, the window would be lost: it comes back by itself.
  if (parent && parent->isVisible() && !(parent->tray_manager && parent->tray_manager->is_reachable()))
    show_window_after = true;
  if (parent) {
    parent->update_status(kSelectPrompt);
    parent->hide();
  }
  const bool show_after = show_window_after.value_or(false);
  // Raised before the timer starts so that a second request within the 120 ms is turned away by
  // busy(). The timer's context is guard_: once that is destroyed, Qt drops the callback and
  // `this` is not touched.
  _request_pending = true;
  QTimer::singleShot(120, &guard_, [this, show_after] {
    _request_pending = false;
    _start_inline_editor(show_after);
  });
}

bool ScreenshotManager::busy() const {
  // The four terms follow a request through its stages: waiting for the timer, choosing in the
  // selector, running the fallback, and an editor that is still there.
  return _request_pending || _selector_open || _fallback_running || !editor_window.isNull();
}

// The whole setup is inside the try, so a failure in reading settings, grabbing, or creating or
// showing the editor leads to the fallback selector below.
void ScreenshotManager::_start_inline_editor(bool show_window_after) {
  if (_selector_open || _fallback_running) return;
  QPointer<AreaOverlayEditorQt> created;
  try {
    AreaOverlayEditorOptions options = _editor_options(show_window_after);
    const QString save_dir = _screenshot_dir();
    const bool all_screens = settings ? is_on(settings->should_screenshot_all_screens()) : true;
    // The grabs read _screen_layout, so it is rebuilt first in case the screens have changed since
    // the last shot.
    refresh_screen_layout();
    _frozen_screen_tiles.reset();
    std::optional<QRect> allowed_rect;
    if (all_screens) {
      _frozen_screen_tiles = _grab_screen_tiles();
    } else if (QScreen* screen = _get_screen_under_cursor()) {
      // With one screen frozen, the selection is held to that screen's geometry, as there are no
      // pixels for the others.
      allowed_rect = screen->geometry();
      _frozen_screen_tiles = _grab_single_screen_tiles(screen);
    } else {
      // Without a screen under the pointer, all are frozen and the selection has no limit.
      _frozen_screen_tiles = _grab_screen_tiles();
    }

    options.start_with_selection = true;
    // A failed freeze is no exception: the editor still starts, with an empty tile list.
    options.selection_screen_tiles = _frozen_screen_tiles.value_or(ScreenTileList{});
    options.selection_allowed_rect = allowed_rect;

    AreaOverlayEditorQt* editor = _make_editor(std::nullopt, std::nullopt, save_dir, std::move(options));
    created = editor;
    // Set before show() so that busy() already counts this editor if a request arrives while it
    // comes up. `created` is set earlier still, so the cleanup below finds the editor when a later
    // step throws.
    _remember_editor(editor);
    editor->show();
    if (parent) parent->update_status(kEditing);
    return;
  } catch (...) {
  }
  // An editor that came up half-way would hold the keyboard trigger off and
  // cover the selector: close it first.
  if (created) _discard_editor(created);
  _select_area_for_screenshot(show_window_after);
}

// Turns a null from the factory into an exception, so both callers handle it in the same catch as
// a failed constructor.
AreaOverlayEditorQt* ScreenshotManager::_make_editor(const std::optional<QImage>& image,
                                                     const std::optional<BBox>& bbox, const QString& save_dir,
                                                     AreaOverlayEditorOptions options) {
  QWidget* owner = parent;
  AreaOverlayEditorQt* editor = editor_factory ? editor_factory(owner, image, bbox, save_dir, std::move(options))
                                               : new AreaOverlayEditorQt(owner, image, bbox, save_dir, std::move(options));
  if (!editor) throw std::runtime_error("no editor");
  return editor;
}

// Keeps the editor twice: editor_window answers whether one is open and may be cleared early,
// while the plain address in _remembered_editor stays until destruction and tells the handler
// whose end it is seeing.
void ScreenshotManager::_remember_editor(AreaOverlayEditorQt* editor) {
  editor_window = editor;
  // Read now because destroyed is emitted from the QObject destructor, when the editor's own
  // members are already gone.
  const bool holds_tiles = editor->selection_mode && !editor->selection_screen_tiles.isEmpty();
  _remembered_editor = editor;
  QObject::connect(editor, &QObject::destroyed, &guard_, [this, holds_tiles](QObject* gone) {
    // A newer editor stays remembered. Compared by address only: `gone` is
    // half destroyed, and the guarded pointer may not have let go of it yet.
    if (gone != _remembered_editor) return;
    _remembered_editor = nullptr;
    editor_window = nullptr;
    // The frozen screens are only needed while their editor lives.
    if (holds_tiles) _frozen_screen_tiles.reset();
    // Comes after the tiles are dropped, so that their memory is among what can be released.
    release_unused_memory();
  });
}

void ScreenshotManager::_discard_editor(AreaOverlayEditorQt* editor) {
  try {
    editor->main_app = nullptr;  // its closing must not bring the main window back
    editor->close();
  } catch (...) {
  }
  // busy() must stop counting the discarded editor at once, even if its object lives on for a
  // while. _remembered_editor is left, so its destruction still runs the tidying unless a newer
  // editor has taken its place.
  if (editor_window == editor) editor_window = nullptr;
}

// ---- fallback road -------------------------------------------------------------

void ScreenshotManager::_select_area_for_screenshot(bool show_window_after) {
  // Busy from the selector until the editor is remembered or the road has
  // ended: the events processed between them may carry a further request.
  const RaisedFlag running(_fallback_running);
  try {
    const std::optional<BBox> area = _run_area_selector();
    // Queued events get two passes between the end of the selector and the grab.
    QApplication::processEvents();
    QApplication::processEvents();
    if (area)
      _capture_and_edit(*area, show_window_after);
    else
      _handle_capture_error(kCancelled, show_window_after);
  } catch (...) {
    // Reporting the error can itself throw; the inner catch keeps that from leaving this method,
    // which a timer callback may have called.
    try {
      _handle_capture_error(kSelectorFailed, show_window_after);
    } catch (...) {
    }
  }
}

std::optional<BBox> ScreenshotManager::_run_area_selector() {
  // Lowered when this method returns or throws. While it is up, _start_inline_editor returns at
  // once and busy() is true.
  const RaisedFlag open(_selector_open);

  if (area_select) return area_select();

  // Guarded because the selector may be deleted while select() runs its loop; the checks below
  // then skip it.
  QPointer<AreaSelectorQt> selector = new AreaSelectorQt();
  const std::optional<BBox> area = selector->select();
  try {
    if (selector) selector->close();
  } catch (...) {
  }
  try {
    // Leaves the deletion to the event loop instead of destroying the selector in the middle of
    // its pending events.
    if (selector) selector->deleteLater();
  } catch (...) {
  }
  return area;
}

// Uses `grab` when one is set, otherwise grab_region. The catch also covers what
// _process_captured_image lets through, so either way the user gets a status message and, if asked
// for, the window back.
void ScreenshotManager::_capture_and_edit(const BBox& logical_bbox, bool show_window_after) {
  try {
    const GrabResult grabbed = grab ? grab(logical_bbox) : grab_region(logical_bbox);
    _process_captured_image(grabbed.image, logical_bbox, show_window_after);
  } catch (...) {
    _handle_capture_error(kGrabFailed, show_window_after);
  }
}

// The picture already exists here, so a failure must not lose it: it stays in a visible editor, or
// it is written to a file.
void ScreenshotManager::_process_captured_image(const QImage& img, const BBox& bbox, bool show_window_after) {
  QPointer<AreaOverlayEditorQt> created;
  try {
    AreaOverlayEditorOptions options = _editor_options(show_window_after);
    const QString save_dir = _screenshot_dir();

    AreaOverlayEditorQt* editor = _make_editor(img, bbox, save_dir, std::move(options));
    created = editor;
    _remember_editor(editor);
    editor->show();
    if (parent) parent->update_status(kEditing);
    return;
  } catch (...) {
  }
  // An editor on screen holds the picture; the user saves it from there.
  if (created && created->isVisible()) return;
  if (created) _discard_editor(created);
  save_screenshot(img);
  // _discard_editor cut the editor's link to this manager, so the window has to be brought back
  // here.
  if (show_window_after && parent) parent->show();
}

void ScreenshotManager::_handle_capture_error(const QString& message, bool show_window_after) {
  if (!parent) return;
  parent->update_status(message);
  if (show_window_after) parent->show();
}

QString ScreenshotManager::_screenshot_file_name(const QString& stamp, int counter) {
  return screenshot_file::file_name(stamp, counter);
}

void ScreenshotManager::save_screenshot(const QImage& img) {
  try {
    // `clock` supplies the time when it is set; otherwise it is the current local time.
    const QString stamp = screenshot_file::stamp(clock ? clock() : QDateTime::currentDateTime());
    const QString path = screenshot_file::save_png_exclusive(img, _screenshot_dir(), stamp, _before_create);
    // The name is taken from the returned path, which is where the picture was written, rather
    // than built again from the stamp.
    if (parent) parent->update_status(kSaved + QFileInfo(path).fileName());
  } catch (const std::exception& e) {
    if (parent) {
      const QString text = kSaveFailed + QString::fromUtf8(e.what());
      if (critical_box)
        critical_box(parent, QStringLiteral("Ошибка"), text);
      else
        dialog_look::critical(parent, QStringLiteral("Ошибка"), text, parent->is_dark_look());
    }
  }
}

// ---- settings ------------------------------------------------------------------

AreaOverlayEditorOptions ScreenshotManager::_editor_options(bool show_window_after) {
  // A missing key takes the default given beside it, and a text key holding another type becomes
  // an empty string through text_of.
  AreaOverlayEditorOptions options;
  options.main_app = this;
  options.show_window_after = show_window_after;
  if (settings) {  // without a store the options' own defaults hold
    options.last_tool = text_of(settings->get("last_tool", "arrow"));
    options.line_width = settings->get("line_width", 3);
    options.color = text_of(settings->get("color", "red"));
    options.arrow_style = text_of(settings->get("arrow_style", "Обычная"));
  }
  return options;
}

QString ScreenshotManager::_screenshot_dir() const {
  if (!settings) return default_screenshot_dir();
  const QString dir = text_of(settings->get_screenshot_dir());
  // Both an empty setting and one that is not a string end at the default folder.
  return dir.isEmpty() ? default_screenshot_dir() : dir;
}

// ---- screen model and freezing ---------------------------------------------------

void ScreenshotManager::refresh_screen_layout() { _screen_layout = screenshot::_build_screen_layout(); }

QScreen* ScreenshotManager::_get_screen_under_cursor() const { return screenshot::_get_screen_under_cursor(); }

std::optional<ScreenTileList> ScreenshotManager::_grab_screen_tiles() const {
  return screenshot::_grab_screen_tiles(_screen_layout);
}

std::optional<ScreenTileList> ScreenshotManager::_grab_single_screen_tiles(QScreen* screen) const {
  return screenshot::_grab_single_screen_tiles(_screen_layout, screen);
}

// ---- services to the editor ------------------------------------------------------

void ScreenshotManager::update_status(const QString& message) {
  if (parent) parent->update_status(message);
}

// Writes the keys that _editor_options reads back for the next editor, so the names must match in
// both places. arrow_style is read there but not written here.
void ScreenshotManager::update_editor_settings(const QString& tool, int line_width, const QString& color) {
  if (!settings) return;
  settings->set("last_tool", tool.toStdString());
  settings->set("line_width", line_width);
  settings->set("color", color.toStdString());
}

// The editor is given this manager as its main_app, so show, raise, activateWindow and isVisible
// here pass its window calls on to the real main window, and do nothing or answer false without
// one.
void ScreenshotManager::show() {
  // The window's own bring-back: a minimised window would stay iconic through a plain show.
  if (parent) parent->_show_window();
}

void ScreenshotManager::raise() {
  if (parent) parent->raise();
}

void ScreenshotManager::activateWindow() {
  if (parent) parent->activateWindow();
}

bool ScreenshotManager::isVisible() const { return parent ? parent->isVisible() : false; }

// Closes an open editor; an exception from the closing is swallowed so that the caller can go on.
void ScreenshotManager::cleanup() {
  if (editor_window) {
    try {
      editor_window->close();
    } catch (...) {
    }
  }
  // Cleared even when close() threw or left the object alive, so busy() no longer counts that
  // editor.
  editor_window = nullptr;
}
