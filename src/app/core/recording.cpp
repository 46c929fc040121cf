/*
 * Carries a screen recording from the area choice to the saved video, and finishes recordings left
 * by an earlier run. The chosen area opens a frame window; when it asks to start, the encoder and
 * the grabbing thread are made, and on_frame_captured passes frames from one to the other. A stop
 * ends the thread, takes in its last frames and then moves the encoder to saves_, where it stays
 * until _on_save_done. Workers reach the UI thread through queued calls, which check alive_ so
 * that none touches a destroyed manager.
 */
#include "app/core/recording.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "app/core/area_overlay_editor.h"
#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/area_selector.h"
#include "app/core/button_sampler.h"
#include "app/core/capture/record_thread.h"
#include "app/core/dialog_look.h"
#include "app/core/memory_release.h"
#include "app/core/recording/video_backend.h"
#include "app/core/recording/working_lock.h"
#include "app/core/screenshot.h"
#include "app/core/tray.h"
#include "app/platform/mouse_buttons.h"
#include "app/platform/platform.h"
#include "app/ui/main_window.h"

namespace {

const QString kSelectPrompt = QStringLiteral("Выделите область для записи...");
const QString kCancelled = QStringLiteral("Запись отменена");
const QString kChoiceFailed = QStringLiteral("Ошибка при записи");
const QString kStartFailed = QStringLiteral("Ошибка при запуске записи: ");
const QString kNoFrames = QStringLiteral("Нет кадров для сохранения");
const QString kSaveFailed = QStringLiteral("Ошибка при сохранении записи: ");
const QString kDiskFull = QStringLiteral("Запись остановлена: на диске нет места");
const QString kKeptAt = QStringLiteral("Запись сохранена в ");
const QString kLost = QStringLiteral("Запись потеряна: ");
const QString kLeftForNextStart =
    QStringLiteral("Запись осталась во временном файле %1 и будет сохранена при следующем запуске");
const QString kLeftKept = QStringLiteral("Запись, прерванная при прошлом запуске, сохранена в ");
const QString kLeftKeptMany = QStringLiteral("Записи, прерванные при прошлом запуске, сохранены: ");
const QString kLeftNotKept =
    QStringLiteral("Запись, прерванная при прошлом запуске, не сохранена (%1); она осталась в %2");
const QString kLeftLost = QStringLiteral("Запись, прерванная при прошлом запуске, не может быть восстановлена");
const QString kLeftLostMany = QStringLiteral("Записи, прерванные при прошлом запуске, не могут быть восстановлены: %1");
const QString kStopped = QStringLiteral("Запись остановлена: ");
const QString kKeptPart = QStringLiteral("Сохранено %1 из %2: %3");

// What the start-up pass finished or found lost, kept until the user is
// told: an exit may stop the pass, or come before the telling.
const QString kLeftReport = QStringLiteral("left_recordings.json");
// Far more than a report of any number of left recordings.
constexpr qint64 kMaxLeftReportSize = 1 << 20;

// The report, when it is the user's own file; what else lies under its name
// (a link, a pipe, another user's file or folder, a second name) is set aside
// unread.
std::vector<recording::LeftRecording> read_left_report(const QString& path) {
  std::vector<recording::LeftRecording> out;
  const std::optional<QByteArray> text = recording::read_own_file(path, kMaxLeftReportSize);
  if (!text) return out;
  // A text above the limit counts as no report and is not parsed.
  if (text->size() > kMaxLeftReportSize) return out;
  // Text that is not a JSON array gives an empty array here, so a damaged report reads as nothing
  // to tell.
  for (const QJsonValue& v : QJsonDocument::fromJson(*text).array()) {
    const QJsonObject o = v.toObject();
    recording::LeftRecording l;
    l.working = o.value(QStringLiteral("working")).toString();
    l.kept = o.value(QStringLiteral("kept")).toString();
    l.error = o.value(QStringLiteral("error")).toString();
    l.removed = o.value(QStringLiteral("removed")).toBool();
    if (!l.kept.isEmpty() || l.removed) out.push_back(l);
  }
  return out;
}

// Keeps the same entries as the reader: recordings saved or removed. One that merely stayed on
// disk is left out. With nothing to tell the file is removed, so a report that exists holds
// something untold.
void write_left_report(const QString& path, const std::vector<recording::LeftRecording>& left) {
  QJsonArray a;
  for (const recording::LeftRecording& l : left)
    if (!l.kept.isEmpty() || l.removed)
      a.append(QJsonObject{{QStringLiteral("working"), l.working},
                           {QStringLiteral("kept"), l.kept},
                           {QStringLiteral("error"), l.error},
                           {QStringLiteral("removed"), l.removed}});
  if (a.isEmpty()) {
    QFile::remove(path);
    return;
  }
  recording::write_file_replacing(path, QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// The longest the frames grabbed before the stop wait, together, for the encoder's room.
constexpr int kLastFramesWaitMs = 1000;

// A monotonic clock, so setting the system time does not bend a duration. Its origin is arbitrary:
// only differences between two readings mean anything.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A value of another type gives an empty string instead of an exception; _save_folder takes that
// as no folder set.
QString text_of(const Json& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Rethrows to reach the text by type. A null pointer, or something not derived from
// std::exception, ends in the general wording.
QString what_of(const std::exception_ptr& e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return QString::fromLocal8Bit(ex.what());
  } catch (...) {
  }
  return QStringLiteral("неизвестная ошибка");
}

}  // namespace

// The hot spot comes from the last grabbed cursor. _update_click_marks adds it to the cursor
// position, so that a mark sits where the cursor points and not at the corner of its image.
RecordingManager::RecordingManager(ScreenCaptureMainWindow* parent_, SettingsManager* settings_)
    : parent(parent_), settings(settings_), _now(steady_seconds) {
  cursor_hotspot = [] {
    const capture::CursorCache c = capture::last_cursor_frame();
    return QPoint(c.hot_x, c.hot_y);
  };
}

RecordingManager::~RecordingManager() {
  // Goes first: queued calls that have not run yet find the token gone and do nothing. The pass
  // over left recordings is told to stop early too, so that it can wind down while the thread and
  // the saves are waited for, and is joined last.
  alive_.reset();
  _left_stop->stop();
  if (record_timer) delete record_timer.data();
  if (_area_update_timer) delete _area_update_timer.data();
  _drop_thread(true);
  if (_stopping_thread) {
    _stopping_thread->stop();
    _stopping_thread->wait();
    delete _stopping_thread.data();
  }
  encoder_.reset();
  // A save still under way leaves its working file for the next start.
  for (auto& save : saves_) save->abandon();
  saves_.clear();  // each waits for its worker
  if (_left_finisher.joinable()) _left_finisher.join();
}

// Failing to show a status must not break the run or the save that reports it, so exceptions end
// here.
void RecordingManager::_status(const QString& text) {
  if (!parent) return;
  try {
    parent->update_status(text);
  } catch (...) {
  }
}

// An explicitly set work_dir wins, then the "recordings" folder under the application data, and
// without either the system's temporary folder.
QString RecordingManager::_work_folder() const {
  if (!work_dir.isEmpty()) return work_dir;
  if (settings && !settings->app_data_dir.isEmpty()) return join_path(settings->app_data_dir, QStringLiteral("recordings"));
  return QDir::tempPath();
}

QString RecordingManager::_save_folder() const {
  if (!settings) return default_screenshot_dir();
  const QString dir = text_of(settings->get_screenshot_dir());
  return dir.isEmpty() ? default_screenshot_dir() : dir;
}

// ---- request and area choice ---------------------------------------------------

void RecordingManager::start_area_recording(bool show_window_after) {
  // One full-screen area choice at a time, a screenshot's included; a refused
  // request leaves everything as it was.
  if (choosing_area() || (parent && parent->area_choice_busy())) return;
  // The video writers are loaded while the user chooses the area.
  recording::preload_video_backend();
  try {
    if (parent) {
      // Read before the window is hidden; afterwards the answer would be lost.
      // _select_area_for_recording uses it to decide whether a cancelled choice brings the window
      // back.
      _window_was_visible = parent->isVisible() && !parent->isMinimized();
      parent->update_status(kSelectPrompt);
      parent->hide();
      parent->hide_to_tray();
    }
  } catch (...) {
  }
  // Stays set through the delay and through the opening of the choice, as it is cleared after
  // _select_area_for_recording returns.
  _choice_pending = true;
  // The screens are grabbed in this later turn, which gives the hidden window 300 ms to leave the
  // picture.
  QTimer::singleShot(300, &guard_, [this, show_window_after] {
    _select_area_for_recording(show_window_after);
    _choice_pending = false;
  });
}

// Opens the editor over still pictures of the screens and returns at once; the result arrives
// later through on_area_selected or the editor's destruction. If anything on that way throws, the
// selector below is used instead, and its answer is handled before this method returns.
void RecordingManager::_select_area_for_recording(bool show_window_after) {
  try {
    AreaOverlayEditorOptions options;
    if (settings) {
      options.last_tool = text_of(settings->get("last_tool", "arrow"));
      options.line_width = settings->get("line_width", 3);
      options.color = text_of(settings->get("color", "red"));
      options.arrow_style = text_of(settings->get("arrow_style", "Обычная"));
    }
    const QString save_dir = _save_folder();

    // Set just when one screen is grabbed, to hold the selection to that screen. With all screens,
    // or with no screen found under the cursor, it stays empty.
    std::optional<QRect> allowed;
    std::optional<ScreenTileList> tiles;
    try {
      ScreenshotManager shots(parent, settings);
      const bool all = !settings || is_on(settings->should_screenshot_all_screens());
      if (all) {
        tiles = shots._grab_screen_tiles();
      } else if (QScreen* screen = shots._get_screen_under_cursor()) {
        allowed = screen->geometry();
        tiles = shots._grab_single_screen_tiles(screen);
      } else {
        tiles = shots._grab_screen_tiles();
      }
    } catch (...) {
      // A failed grab does not end the choice: the editor opens without the pictures.
      tiles.reset();
    }

    options.show_window_after = show_window_after;
    options.start_with_selection = true;
    options.selection_only = true;
    // Shared because both handlers outlive this call. The selection sets it and the destroyed
    // handler reads it, so an editor that closes after a selection is not taken for a cancelled
    // one.
    auto chosen = std::make_shared<bool>(false);
    options.on_area_selected = [this, show_window_after, chosen](const BBox& b) {
      *chosen = true;
      _on_selected(b, show_window_after);
    };
    options.overlay_mode = QStringLiteral("video");
    if (tiles) options.selection_screen_tiles = *tiles;
    options.selection_allowed_rect = allowed;

    AreaOverlayEditorQt* editor = editor_factory
                                      ? editor_factory(parent, save_dir, std::move(options))
                                      : new AreaOverlayEditorQt(parent, std::nullopt, std::nullopt, save_dir,
                                                                std::move(options));
    // A factory may return null; the throw leads to the fallback selector below.
    if (!editor) throw std::runtime_error("no editor");
    _remembered_editor = editor;
    // After a cancel the window also returns if it was visible before. After a selection only
    // show_window_after counts, so a window not asked for stays hidden during the recording.
    const bool show_after_cancel = show_window_after || _window_was_visible;
    QObject::connect(editor, &QObject::destroyed, &guard_, [this, chosen, show_after_cancel](QObject* gone) {
      // Compared by address only: `gone` is half destroyed, and reading the
      // guarded pointer now would treat it as a whole editor.
      if (gone == _remembered_editor) {
        _remembered_editor = nullptr;
        editor_window = nullptr;
      }
      // Closed without an area (Escape, a right click, a click without a drag).
      if (!*chosen) _on_choice_cancelled(show_after_cancel);
    });
    editor_window = editor;
    return;
  } catch (...) {
  }

  // Fallback: the rubber-band selector over the live screens.
  try {
    std::optional<BBox> area;
    {
      // Clears the flag on every way out of the block. Without it an exception from the selector
      // would leave _selector_open set for good.
      struct OpenFlag {
        bool& flag;
        explicit OpenFlag(bool& f) : flag(f) { flag = true; }
        ~OpenFlag() { flag = false; }
      } open_flag(_selector_open);
      if (area_select) {
        area = area_select();
      } else {
        // The selector may be deleted while select() runs; the guarded pointer is then null and
        // close() is skipped.
        QPointer<AreaSelectorQt> selector = new AreaSelectorQt();
        area = selector->select();
        if (selector) selector->close();
      }
    }
    // Both sides must be longer than zero. An area from x 10 to x 10 has no width and counts as a
    // cancelled choice.
    if (area && area->x2 > area->x1 && area->y2 > area->y1) {
      capture_area = *area;
      start_recording();
      if (show_window_after && parent) parent->show();
    } else {
      // The writers were preloaded for this choice and are let go when it comes to nothing, but
      // not while a run is open that may use them.
      if (!recording) recording::end_preloaded_video_backend();
      _status(kCancelled);
      if (show_window_after && parent) parent->show();
    }
  } catch (...) {
    if (!recording) recording::end_preloaded_video_backend();
    _status(kChoiceFailed);
    try {
      if (show_window_after && parent) parent->show();
    } catch (...) {
    }
  }
}

void RecordingManager::_on_selected(const std::optional<BBox>& bbox, bool show_window_after) {
  // Called from the editor's release handler: nothing may escape.
  try {
    if (bbox && bbox->x2 > bbox->x1 && bbox->y2 > bbox->y1) {
      capture_area = *bbox;
      start_recording();
    } else {
      if (!recording) recording::end_preloaded_video_backend();
      _status(kCancelled);
    }
    if (show_window_after && parent) parent->show();
  } catch (...) {
    _status(kChoiceFailed);
  }
}

// Reached from the editor's destroyed signal when no area was chosen. It undoes what the request
// did: the preloaded writers, the buttons, the status and the hidden window. A minimized window
// needs showNormal(), as show() would leave it minimized.
void RecordingManager::_on_choice_cancelled(bool show_window) {
  if (recording) return;  // a run opened meanwhile keeps its own texts
  recording::end_preloaded_video_backend();
  try {
    _restore_buttons();
    _status(kCancelled);
    if (show_window && parent) {
      if (parent->isMinimized())
        parent->showNormal();
      else
        parent->show();
    }
  } catch (...) {
  }
}

// ---- run and stop --------------------------------------------------------------

void RecordingManager::start_recording() {
  if (recording || !capture_area) return;
  frame_count = 0;
  // True from here on, before the first frame is grabbed. A second start is refused during the
  // countdown, and closing the frame then is handled as cancelling the run.
  recording = true;
  _click_marks.clear();
  _prev_left_down = false;
  _last_cursor_pos.reset();
  try {
    show_record_overlay();
    if (!overlay_window) throw std::runtime_error("no recording frame");
  } catch (...) {
    // Undo the run, so that the next one opens.
    recording = false;
    if (_area_update_timer) delete _area_update_timer.data();
    // With recording already false, _on_overlay_closed just clears its pointers, and the failure
    // text below is not replaced by the one for a cancelled run.
    if (overlay_window) overlay_window->close();
    overlay_window = nullptr;
    _status(kStartFailed + what_of(std::current_exception()));
  }
}

// The frame drives the run through three signals: start_requested begins the grabbing,
// stop_requested ends it with a save, and destroyed while recording drops the run.
void RecordingManager::show_record_overlay() {
  if (!capture_area || overlay_window) return;
  auto* frame = new AreaRecordOverlayQt(*capture_area, settings);
  overlay_window = frame;
  QObject::connect(frame, &AreaRecordOverlayQt::stop_requested, &guard_, [this] { stop_recording(); });
  QObject::connect(frame, &AreaRecordOverlayQt::start_requested, &guard_, [this] { _on_countdown_finished(); });
  QObject::connect(frame, &QObject::destroyed, &guard_, [this] { _on_overlay_closed(); });
  if (_area_update_timer) delete _area_update_timer.data();
  // The frame keeps its own capture_area, and this timer copies it ten times a second, during the
  // countdown as well, so the grabbing starts from the latest one.
  auto* poll = new QTimer();
  _area_update_timer = poll;
  QObject::connect(poll, &QTimer::timeout, &guard_, [this] { _update_capture_area_from_overlay(); });
  poll->start(100);
  frame->show();
}

void RecordingManager::_on_countdown_finished() {
  try {
    if (!capture_area) throw std::runtime_error("no area");
    recording = true;
    if (overlay_window) {
      try {
        overlay_window->set_recording_mode(true);
      } catch (...) {
      }
    }
    // The encoder's halt callback carries this number. A late one from run 3 finds _run_id at 4
    // and does not stop the new run.
    const int run = ++_run_id;
    // Made before the thread, since on_frame_captured discards frames while there is no encoder.
    // The callback holds the token weakly and goes through _post, so it can come from the
    // encoder's worker.
    encoder_ = std::make_unique<recording::VideoEncoder>(
        _work_folder(), [this, run, alive = std::weak_ptr<int>(alive_)] {
          _post(alive, [this, run] { _on_encoder_halted(run); });
        });
    frame_count = 0;
    longest_intake_ms = 0;
    buttons::catch_up(buttons::Reader::click_highlights);  // presses before the run are not highlighted
    if (parent) {
      parent->record_btn->hide();
      parent->stop_record_btn->show();
    }
    // Taken after the encoder exists, so the time to create it does not count towards the shown
    // and the saved duration.
    record_start_time = _now();
    if (parent) {
      auto* timer = new QTimer();
      record_timer = timer;
      QObject::connect(timer, &QTimer::timeout, &guard_, [this] { update_record_timer(); });
      timer->start(1000);
    }
    // Connected before start(), so the first frame has a receiver. The context guard_ makes the
    // frames arrive on its thread, not on the grabbing one.
    auto* thread = new RecordThread(*capture_area, overlay_window.data());
    QObject::connect(thread, &RecordThread::frame_captured, &guard_,
                     [this](const QImage& f, const CursorDataOpt& c) { on_frame_captured(f, c); });
    record_thread = thread;
    thread->start();
  } catch (...) {
    // Undoes the start step by step. The text is taken while the exception is still current, and
    // the thread is cut off before the encoder goes. The frame window stays open, switched out of
    // recording mode.
    const QString message = what_of(std::current_exception());
    std::fprintf(stderr, "recording start failed: %s\n", message.toLocal8Bit().constData());
    recording = false;
    if (record_timer) delete record_timer.data();
    _drop_thread();
    encoder_.reset();
    record_start_time.reset();
    if (overlay_window) {
      try {
        overlay_window->set_recording_mode(false);
      } catch (...) {
      }
    }
    _restore_buttons();
    _status(kStartFailed + message);
    std::printf("[ERROR] Ошибка при запуске записи: %s\n", message.toLocal8Bit().constData());
  }
}

void RecordingManager::update_record_timer() {
  if (!recording || !record_start_time || !parent) return;
  _status(QStringLiteral("Запись ") + recording::minutes_seconds(_now() - *record_start_time) +
          QStringLiteral(" - Нажмите 'Остановить запись'"));
}

void RecordingManager::_update_capture_area_from_overlay() {
  try {
    if (!overlay_window) return;
    const BBox area = overlay_window->capture_area;
    // An unchanged area ends here, so the thread is told of real changes only and not on each
    // tick.
    if (capture_area && *capture_area == area) return;
    capture_area = area;
    if (record_thread) record_thread->set_capture_area(area);
  } catch (...) {
  }
}

// Lets go of the grabbing thread without taking in its last frames. With wait it is ended and
// deleted before the return, as the destructor needs; otherwise the UI goes on at once and the
// thread object is deleted after it has finished.
void RecordingManager::_drop_thread(bool wait) {
  if (!record_thread) return;
  RecordThread* t = record_thread.data();
  // Cleared first, so the manager already counts as having no thread and a new run can set its
  // own.
  record_thread = nullptr;
  // Its frames are not wanted any more, also not by a run opened next.
  QObject::disconnect(t, nullptr, &guard_, nullptr);
  t->stop();
  if (wait) {
    t->wait();
    delete t;
  } else {
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    // A thread that ended before the connect above does not emit finished again and would stay
    // undeleted. If both ways schedule it, the second deleteLater has no further effect.
    if (t->isFinished()) t->deleteLater();
  }
}

void RecordingManager::_restore_buttons() {
  if (!parent) return;
  try {
    parent->stop_record_btn->hide();
    parent->record_btn->show();
  } catch (...) {
  }
}

// Runs whenever the frame is destroyed, however that came about. After a stop or a failed start
// recording is already false and clearing the pointers is all that is left; while it is true, the
// closing means a cancel, and the encoder is cancelled without a save.
void RecordingManager::_on_overlay_closed() {
  if (_area_update_timer) delete _area_update_timer.data();
  _area_update_timer = nullptr;
  overlay_window = nullptr;
  if (!recording) return;
  recording = false;
  if (record_timer) delete record_timer.data();
  record_timer = nullptr;
  _drop_thread();
  if (encoder_) encoder_->cancel();
  encoder_.reset();
  _restore_buttons();
  _status(kCancelled);
  frame_count = 0;
  record_start_time.reset();
}

void RecordingManager::stop_recording() {
  if (!recording) return;
  // Set before anything else: a second stop returns at once, and on_frame_captured lets frames
  // taken in from now on wait for room in the encoder.
  recording = false;
  // One deadline for all remaining frames. A stop at 20.0 s sets it to 21.0, so a frame taken in
  // at 20.4 may wait up to 600 ms, and one at 21.2 not at all.
  _last_frames_until = _now() + kLastFramesWaitMs / 1000.0;
  if (record_timer) delete record_timer.data();
  record_timer = nullptr;
  // The thread ends after the grab under way and its pause; the UI thread
  // does not wait for it here but finishes once it has ended.
  if (record_thread) {
    _stopping_thread = record_thread.data();
    record_thread = nullptr;
    _stopping_thread->stop();
  }
  if (overlay_window) {
    overlay_window->hide();
    // Lets the hiding take effect now. It can run other handlers as well, one that destroys the
    // frame included, which is why overlay_window is tested again below.
    QApplication::processEvents();
    if (overlay_window) {
      // Marks that the second half of the stop is still owed. Whoever runs _finish_stop_recording
      // first clears it, and a timer that fires later finds nothing to do.
      _finish_pending = true;
      QTimer::singleShot(50, &guard_, [this] { _finish_when_thread_ended(); });
      return;
    }
  }
  _finish_stop_recording();
}

// Looks again every 10 ms instead of blocking, so the window stays responsive while the last grab
// ends.
void RecordingManager::_finish_when_thread_ended() {
  if (!_finish_pending) return;
  if (_stopping_thread && !_stopping_thread->isFinished()) {
    QTimer::singleShot(10, &guard_, [this] { _finish_when_thread_ended(); });
    return;
  }
  _finish_stop_recording();
}

// The order matters: the wait comes first so that no new frame can appear, then the queued frames
// go in through on_frame_captured, which needs encoder_ to be there still. The replaced frames are
// read last and reported to the encoder as dropped.
void RecordingManager::_end_stopping_thread() {
  if (!_stopping_thread) return;
  RecordThread* t = _stopping_thread.data();
  _stopping_thread = nullptr;
  t->wait();
  // Frames it grabbed before it ended are still queued: take them in first.
  t->deliver_pending();
  if (encoder_) encoder_->count_dropped(t->frames_replaced());
  delete t;
}

void RecordingManager::_finish_stop_recording() {
  _finish_pending = false;
  _end_stopping_thread();
  if (overlay_window) {
    AreaRecordOverlayQt* frame = overlay_window.data();
    // Cleared before close(), so nothing that runs during the closing can reach the frame through
    // the manager.
    overlay_window = nullptr;
    frame->close();
  }
  _restore_buttons();
  if (frame_count > 0 && encoder_)
    _save_recording();
  else
    _status(kNoFrames);
  // After a save encoder_ is already empty, having moved to saves_; this discards an encoder that
  // received no frames. The counters are cleared after _save_recording because it reads both the
  // frame count and the start time.
  encoder_.reset();
  frame_count = 0;
  record_start_time.reset();
  _click_marks.clear();
  _prev_left_down = false;
}

// ---- frames --------------------------------------------------------------------

void RecordingManager::on_frame_captured(const QImage& frame, const CursorDataOpt& cursor_data) {
  // Measures in its destructor, so the early return and a caught exception count too. It keeps the
  // longest intake of the run, in milliseconds.
  struct Timed {
    double started;
    double& longest;
    ~Timed() { longest = std::max(longest, (steady_seconds() - started) * 1000.0); }
  } timed{steady_seconds(), longest_intake_ms};
  try {
    if (!encoder_) return;  // after a cancel or the save's start
    bool show_cursor = true;
    bool highlights = false;
    if (settings) {
      show_cursor = is_on(settings->get("show_cursor_in_video", true));
      highlights = is_on(settings->get("show_click_highlight", false));
    }
    if (highlights) _update_click_marks(cursor_data);
    std::optional<CursorData> cursor;
    if (show_cursor && cursor_data) {
      // Remembered for a later frame without cursor data, where a click still needs a place.
      _last_cursor_pos = std::make_pair(cursor_data->x, cursor_data->y);
      cursor = *cursor_data;
    }
    std::vector<recording::ClickMark> marks;
    double now = 0;
    std::array<int, 3> rgb{};
    if (highlights && !_click_marks.empty()) {
      now = _now();
      // Marks past their life are removed before the copy. The worker gets its own copies of the
      // marks, the time and the colour, so it draws the state of this moment however late it runs,
      // and the UI thread may change _click_marks meanwhile.
      std::erase_if(_click_marks, [now](const recording::ClickMark& m) { return now - m.t > recording::kClickMarkLife; });
      marks.assign(_click_marks.begin(), _click_marks.end());
      rgb = _get_highlight_color_rgb();
    }
    // The drawing happens on the encoder's worker, into the frame it owns.
    std::function<void(QImage&)> decorate;
    // With nothing to draw the function stays empty, and the encoder gets the bare frame.
    if (cursor || !marks.empty()) {
      decorate = [cursor, marks = std::move(marks), now, rgb](QImage& img) {
        if (cursor) {
          try {
            recording::paint_cursor(img, cursor->image, cursor->x, cursor->y);
          } catch (...) {
          }
        }
        if (!marks.empty()) recording::paint_click_highlights(img, marks, now, rgb);
      };
    }
    // While recording a full queue drops the frame at once: the UI thread
    // does not wait. The last frames, taken in at the stop, wait for room
    // until one deadline for them all.
    const int wait_ms =
        recording ? 0 : static_cast<int>(std::clamp((_last_frames_until - _now()) * 1000.0, 0.0, 1e9));
    // Counts accepted frames only. If every push was refused, the stop reports that there are no
    // frames and starts no save.
    if (encoder_->push(frame, !cursor_data.has_value(), wait_ms, std::move(decorate))) ++frame_count;
  } catch (...) {
  }
}

bool RecordingManager::_is_left_button_down() {
  try {
    return buttons::sample_left(buttons::Reader::click_highlights).down;
  } catch (...) {
    return false;
  }
}

// Adds at most one mark for each captured frame. A button held over five frames gives one mark, at
// the first of them, because from then on _prev_left_down is true.
void RecordingManager::_update_click_marks(const CursorDataOpt& cursor_data) {
  platform::LeftButtonState state;
  try {
    state = buttons::sample_left(buttons::Reader::click_highlights);
  } catch (...) {
  }
  try {
    // A press between two samples (released again, or released and pressed
    // anew while held) shows only in the "since" bit.
    const bool pressed = (state.down && !_prev_left_down) || state.pressed_since;
    if (pressed) {
      std::optional<std::pair<int, int>> pos;
      const QPoint hot = cursor_hotspot ? cursor_hotspot() : QPoint();
      // The mark goes to the hot spot: a cursor at 100, 200 with the hot spot 4, 3 gives 104, 203.
      // Without cursor data the last known position is used, and if there is none the press leaves
      // no mark.
      if (cursor_data) pos = std::make_pair(cursor_data->x + hot.x(), cursor_data->y + hot.y());
      else if (_last_cursor_pos) pos = std::make_pair(_last_cursor_pos->first + hot.x(), _last_cursor_pos->second + hot.y());
      if (pos) _click_marks.push_back({pos->first, pos->second, _now()});
    }
  } catch (...) {
  }
  // Stored at the end, also after an exception above; otherwise a button still held would pass for
  // a new press at the next frame.
  _prev_left_down = state.down;
}

// Draws at once on the calling thread and returns the result, unlike the path through decorate.
// Without marks the frame comes back as it is.
QImage RecordingManager::_draw_click_highlights(const QImage& frame) {
  if (_click_marks.empty()) return frame;
  return recording::draw_click_highlights(frame, _click_marks, _now(), _get_highlight_color_rgb());
}

// The default colour applies without settings, and the catch gives the same one in numbers: FF, EB
// and 3B are 255, 235 and 59.
std::array<int, 3> RecordingManager::_get_highlight_color_rgb() const {
  try {
    if (!settings) return recording::highlight_color_rgb(QStringLiteral("#FFEB3B"));
    return recording::highlight_color_rgb(text_of(settings->get("click_highlight_color", "#FFEB3B")));
  } catch (...) {
    return {255, 235, 59};
  }
}

// ---- saving --------------------------------------------------------------------

void RecordingManager::_update_tray_tooltip(const QString& message) {
  try {
    if (parent && parent->tray_manager && parent->tray_manager->qt_tray_icon)
      parent->tray_manager->qt_tray_icon->setToolTip(message);
  } catch (...) {
  }
}

void RecordingManager::_save_recording() {
  if (!encoder_ || frame_count <= 0) {
    _status(kNoFrames);
    return;
  }
  recording::SaveTarget target;
  target.folder = _save_folder();
  target.fallback_folder = default_screenshot_dir();
  // Measured when the save begins, so it includes the short wait for the grabbing thread after the
  // stop. Without a start time it is zero.
  target.total_time = record_start_time ? std::max(0.0, _now() - *record_start_time) : 0.0;
  target.local_time = QDateTime::currentDateTime();
  _status(QStringLiteral("Подготовка к сохранению... Кадров: %1").arg(frame_count));
  _update_tray_tooltip(QStringLiteral("Сохранение видео: подготовка..."));
  _status(QStringLiteral("Запись видео в файл..."));

  // The raw pointer outlives the move below, which passes on ownership and leaves the object where
  // it is. It also serves as the key by which _on_save_done finds this save.
  recording::VideoEncoder* enc = encoder_.get();
  // Stored before finish() starts the work, so the encoder has an owner whenever the outcome
  // arrives. With encoder_ empty a new run can begin while this one is being saved.
  saves_.push_back(std::move(encoder_));
  const double total_time = target.total_time;
  // Both callbacks run on the worker and come back to the UI thread queued.
  const std::weak_ptr<int> alive = alive_;
  enc->finish(
      target,
      [this, alive, enc, total_time](const recording::SaveOutcome& outcome) {
        // The outcome is copied into the posted call, because the reference may not outlive the
        // worker's callback.
        _post(alive, [this, enc, outcome, total_time] { _on_save_done(enc, outcome, total_time); });
      },
      [this, alive] { _post(alive, [this] { _status(QStringLiteral("Финализация видео...")); }); });
}

// The token is tested when the call runs on the UI thread, not when it is posted, so a manager
// destroyed in between is noticed. Without an application object the call is dropped.
void RecordingManager::_post(const std::weak_ptr<int>& alive, std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, [alive, fn = std::move(fn)] {
    if (alive.lock()) fn();
  }, Qt::QueuedConnection);
}

void RecordingManager::_on_encoder_halted(int run) {
  // As if the user had stopped: what is encoded so far is saved, or the
  // failure is told now rather than at the user's stop.
  if (run != _run_id || !recording || !encoder_) return;
  stop_recording();
}

RecordingManager::Notice RecordingManager::show_failure_notice(ScreenCaptureMainWindow* window, const QString& text) {
  return show_notice(window, text, true);
}

// Prefers a tray message, shown for up to 15 seconds, and opens a box when the tray cannot be
// reached or shows no messages. The result names the way taken, none without a window or after an
// exception.
RecordingManager::Notice RecordingManager::show_notice(ScreenCaptureMainWindow* window, const QString& text,
                                                       bool failure) {
  if (!window) return Notice::none;
  try {
    TrayManager* tray = window->tray_manager.get();
    if (tray && tray->is_reachable() && QSystemTrayIcon::supportsMessages()) {
      tray->qt_tray_icon->showMessage(QStringLiteral("Тавол_м"), text,
                                      failure ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information, 15000);
      return Notice::tray;
    }
    // Not modal: the save's end must not wait for the user.
    auto* box = new QMessageBox(failure ? QMessageBox::Warning : QMessageBox::Information,
                                failure ? QStringLiteral("Ошибка") : QStringLiteral("Тавол_м"), text, QMessageBox::Ok,
                                window);
    dialog_look::apply(box, window->is_dark_look());
    // Nobody keeps a pointer to the box: it deletes itself when closed, or goes with the window,
    // its parent.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return Notice::box;
  } catch (...) {
    return Notice::none;
  }
}

void RecordingManager::finish_left_recordings() {
  // The thread stays joinable until the destructor joins it, so the pass runs once in the
  // manager's life.
  if (_left_finisher.joinable()) return;
  // Earlier versions kept their working files in the temporary folder.
  recording::LeftFolders dirs{_work_folder(), {}};
  // The temporary folder is added just for the default working folder, and not when the two are
  // the same, which would put one folder through the pass twice.
  if (work_dir.isEmpty() && QDir(QDir::tempPath()) != QDir(dirs.work_dir)) dirs.temp_dir = QDir::tempPath();
  const QString report = QDir(dirs.work_dir).filePath(kLeftReport);
  const QString folder = _save_folder();
  const QString fallback = default_screenshot_dir();
  // The manager's own pointer is read here, on the UI thread, and only copied.
  const std::weak_ptr<int> alive = alive_;
  const std::shared_ptr<recording::WorkStop> stop = _left_stop;
  // Runs on its own thread with copies of all it needs. The captured this is used solely inside
  // the call queued to the UI thread, after the token has been tested there.
  const auto pass = [this, dirs, report, folder, fallback, alive, stop] {
    // Judged once for the pass. Nothing in another user's working folder (or
    // one reached through their link) is read, made, changed or removed: the
    // report there is not ours.
    recording::LeftFolders judged = dirs;
    judged.work = recording::prepare_working_folder(dirs.work_dir, false);
    const bool own_report = !judged.work->foreign;
    const std::vector<recording::LeftRecording> found =
        recording::finish_left_working_files(judged, folder, fallback, 30000, stop.get());
    for (const recording::LeftRecording& l : found) {
      if (l.removed)
        std::fprintf(stderr, "Tavol_m: removed %s, left by an ended recording: it holds no frame (%s)\n",
                     QFile::encodeName(l.working).constData(), l.error.toLocal8Bit().constData());
      else if (!l.kept.isEmpty())
        std::fprintf(stderr, "Tavol_m: finished %s, left by an ended recording, into %s\n",
                     QFile::encodeName(l.working).constData(), QFile::encodeName(l.kept).constData());
      else
        std::fprintf(stderr, "Tavol_m: %s, left by an ended recording, stays: %s\n",
                     QFile::encodeName(l.working).constData(), l.error.toLocal8Bit().constData());
    }
    std::fflush(stderr);
    // Told with what an earlier pass did but could not tell; kept until told.
    std::vector<recording::LeftRecording> left;
    // Older untold entries come first and this pass adds its own, so one message covers both.
    if (own_report) left = read_left_report(report);
    left.insert(left.end(), found.begin(), found.end());
    // A folder missing at the start is made for the report.
    if (own_report && (judged.work->usable || recording::prepare_working_folder(dirs.work_dir, true).usable))
      write_left_report(report, left);
    // When stopping, the report just written is left on disk, and the next start reads it and
    // tells it.
    if (stop->stopped()) return;
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [this, alive, left, report, own_report] {
        if (!alive.lock()) return;
        _on_left_recordings_finished(left);
        // Removed after the telling, not before: if the program ends in between, the user hears of
        // it twice rather than not at all.
        if (own_report) QFile::remove(report);
      }, Qt::QueuedConnection);
  };
  try {
    _left_finisher = std::thread([pass] {
      // Whatever the pass throws ends the pass, never the program: the files stay for the next start.
      try {
        pass();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Tavol_m: the pass over left recordings failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "Tavol_m: the pass over left recordings failed\n");
      }
    });
  } catch (const std::exception& e) {
    // The system may refuse a new thread. The start goes on without the pass, and the files wait
    // for a later one.
    std::fprintf(stderr, "Tavol_m: the pass over left recordings could not start: %s\n", e.what());
  }
}

// Builds one message: saved recordings first, then those that stayed with their reasons, then the
// number lost. One saved and two lost give the path of the first and a count of 2. It is shown as
// a warning as soon as one stayed or was lost.
void RecordingManager::_on_left_recordings_finished(const std::vector<recording::LeftRecording>& left) {
  QStringList kept;
  QStringList stayed;
  int lost = 0;
  for (const recording::LeftRecording& l : left) {
    if (!l.kept.isEmpty())
      kept << QDir::toNativeSeparators(l.kept);
    else if (l.removed)
      ++lost;
    else
      stayed << kLeftNotKept.arg(l.error, QDir::toNativeSeparators(l.working));
  }
  QStringList texts = stayed;
  if (lost == 1) texts << kLeftLost;
  if (lost > 1) texts << kLeftLostMany.arg(lost);
  if (kept.size() == 1) texts.prepend(kLeftKept + kept.first());
  if (kept.size() > 1) texts.prepend(kLeftKeptMany + kept.join(QStringLiteral(", ")));
  if (texts.isEmpty()) return;
  const QString text = texts.join(QStringLiteral(". "));
  left_recordings_text = text;
  _status(text);
  show_notice(parent, text, !stayed.isEmpty() || lost > 0);
}

// Ends a save on the UI thread: frees the encoder, words the outcome and tells it. The encoder
// pointer is just compared with those in saves_, and must not be used after the erase.
void RecordingManager::_on_save_done(recording::VideoEncoder* encoder, const recording::SaveOutcome& outcome,
                                     double total_time) {
  last_save = outcome;
  for (auto it = saves_.begin(); it != saves_.end(); ++it) {
    if (it->get() == encoder) {
      (*it)->join();
      saves_.erase(it);
      break;
    }
  }
  // Comes after the erase, when the encoder's memory has been given back and can be released.
  release_unused_memory();
  // Kept means a finished video at outcome.path, not a working file waiting for the next start.
  // Whole adds that no frame is missing: 300 kept of 300 is whole, 280 is not.
  const bool kept = !outcome.path.isEmpty() && !outcome.left_for_next_start && !outcome.lost;
  const bool whole = kept && outcome.kept >= outcome.frames;
  const QString saved = QStringLiteral("Запись сохранена (%1, %2×%3, %4): %5")
                            .arg(recording::minutes_seconds(total_time))
                            .arg(outcome.width)
                            .arg(outcome.height)
                            .arg(outcome.codec_name, QFileInfo(outcome.path).fileName());
  // A failure is something lost, or a video not where it was asked.
  bool failure = true;
  QString text;
  if (outcome.ok && whole) {
    text = saved;
    // A complete video can still be a failure if the encoder halted by itself. A full disk is
    // excepted here because it gets its own opening words further down.
    failure = outcome.halted && !outcome.disk_full;
    if (failure) text = kStopped + outcome.error + QStringLiteral(". ") + text;
  } else if (outcome.lost) {
    text = kLost + outcome.error;
  } else {
    text = kSaveFailed + (outcome.error.isEmpty() ? QStringLiteral("записаны не все кадры") : outcome.error);
    const QString where = QDir::toNativeSeparators(outcome.path);
    // Names where the recording is now. For a partial video the saved length is worked out from
    // its frames: 150 kept at 30 frames a second are 5 seconds. A rate of zero gives a length of
    // zero instead of a division by it.
    if (outcome.left_for_next_start)
      text += QStringLiteral(". ") + kLeftForNextStart.arg(where);
    else if (kept && !whole)
      text += QStringLiteral(". ") +
              kKeptPart.arg(recording::minutes_seconds(outcome.fps > 0 ? outcome.kept / outcome.fps : 0),
                            recording::minutes_seconds(total_time), where);
    else if (kept)
      text += QStringLiteral(". ") + kKeptAt + where;
  }
  if (failure) std::fprintf(stderr, "recording save failed: %s\n", text.toLocal8Bit().constData());
  if (outcome.disk_full) text = kDiskFull + QStringLiteral(". ") + text;
  // Without a window there is no one to tell but the console, and a successful save stays silent.
  if (!parent) {
    if (failure) std::printf("%s\n", text.toLocal8Bit().constData());
    return;
  }
  _status(text);
  if (failure) {
    // The saving text must not stay: the save has ended.
    try {
      if (parent->tray_manager) _update_tray_tooltip(parent->tray_manager->own_tooltip());
    } catch (...) {
    }
  }
  // A full disk is told even when the video is whole, because the recording ended sooner than the
  // user meant.
  if (failure || outcome.disk_full) show_failure_notice(parent, text);
}

bool RecordingManager::wait_for_saves(int timeout_ms) {
  const double until = steady_seconds() + timeout_ms / 1000.0;
  while (!saves_.empty() && steady_seconds() < until) {
    // The events must run: saves_ is emptied by _on_save_done, which arrives as a queued call.
    // Merely sleeping here would always use up the whole timeout.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents();
  }
  return saves_.empty();
}

// Called while the event loop can still be pumped, since the wait for the saves depends on it.
// Without an open run and without saves it has nothing to wait for.
void RecordingManager::cleanup() {
  // An open run is ended and its video written before the program goes.
  stop_recording();
  // stop_recording may have left its second half to a timer. It is done here at once, so that the
  // save exists before wait_for_saves looks for it.
  if (_finish_pending) _finish_stop_recording();
  if (record_timer) delete record_timer.data();
  record_timer = nullptr;
  // The pass over left recordings ends; what it has not done stays for the next start.
  _left_stop->stop();
  if (wait_for_saves(exit_save_wait_ms)) return;
  // Each ends at once, its writer given the grace to close its video; the
  // destructor waits for them.
  for (auto& save : saves_) save->abandon();
  std::fprintf(stderr, "Tavol_m: a recording's save did not end before the exit; the next start finishes it\n");
  std::fflush(stderr);
}
