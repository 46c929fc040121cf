// Runs a screen recording from the area choice to the saved video.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/core/area_overlay_editor.h"
#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/bbox.h"
#include "app/core/capture/record_thread.h"
#include "app/core/capture/region_grab.h"
#include "app/core/recording/frame_compose.h"
#include "app/core/recording/rules.h"
#include "app/core/recording/video_backend.h"
#include "app/core/recording/video_encoder.h"
#include "app/core/settings.h"

class ScreenCaptureMainWindow;

class RecordingManager {
 public:
  explicit RecordingManager(ScreenCaptureMainWindow* parent = nullptr, SettingsManager* settings = nullptr);
  // Ends an open run without a file and waits for saves under way.
  ~RecordingManager();
  RecordingManager(const RecordingManager&) = delete;
  RecordingManager& operator=(const RecordingManager&) = delete;

  // --- request and area choice ----------------------------------------------
  void start_area_recording(bool show_window_after = true);
  void _select_area_for_recording(bool show_window_after = true);
  void _on_selected(const std::optional<BBox>& bbox, bool show_window_after);
  // The area choice ended without an area: reported as a cancel, and the
  // main window comes back when the request hid it from view.
  void _on_choice_cancelled(bool show_window);
  // True from a request until its area choice (editor or selector) has closed.
  bool choosing_area() const { return _choice_pending || _selector_open || !editor_window.isNull(); }

  bool is_recording() const { return recording; }
  std::optional<BBox> get_capture_area() const { return capture_area; }
  void set_capture_area(const BBox& area) { capture_area = area; }

  // --- run and stop -----------------------------------------------------------
  void start_recording();
  void show_record_overlay();
  void _on_countdown_finished();
  void update_record_timer();
  void _update_capture_area_from_overlay();
  void _on_overlay_closed();
  void stop_recording();
  void _finish_stop_recording();
  // Ends an open run and saves its video (exit). Waits a while for every
  // save; one unfinished then is left as a working file for the next start.
  void cleanup();

  // --- frames -------------------------------------------------------------
  void on_frame_captured(const QImage& frame, const CursorDataOpt& cursor_data = std::nullopt);
  bool _is_left_button_down();
  void _update_click_marks(const CursorDataOpt& cursor_data);
  QImage _draw_click_highlights(const QImage& frame);
  std::array<int, 3> _get_highlight_color_rgb() const;

  // --- saving -------------------------------------------------------------
  void _save_recording();
  void _update_tray_tooltip(const QString& message);
  // Frames in the working file of the run so far (tests read it).
  int64_t frames_encoded() const { return encoder_ ? encoder_->encoded() : 0; }
  // True while a finished recording is still being written.
  bool is_saving() const { return !saves_.empty(); }
  // Runs the event loop until no save is under way (or `timeout_ms` passed).
  bool wait_for_saves(int timeout_ms = 60000);

  // Where a failure the user must see was shown.
  enum class Notice { none, tray, box };
  // Shows `text` where the user looks while the main window is hidden: the
  // tray icon's notification when the icon is reachable, else a message box
  // over the main window. None without a main window.
  static Notice show_failure_notice(ScreenCaptureMainWindow* window, const QString& text);
  // The same for any notice; a failure is shown as a warning.
  static Notice show_notice(ScreenCaptureMainWindow* window, const QString& text, bool failure);

  // Finishes, on a thread of its own, the recordings that ended processes
  // left in the working folder, and tells the user what became of them. The
  // exit stops it; what is unfinished stays for the next start.
  void finish_left_recordings();
  // The latest text of that (tests read it).
  QString left_recordings_text;

  ScreenCaptureMainWindow* parent = nullptr;
  SettingsManager* settings = nullptr;
  bool recording = false;
  std::optional<BBox> capture_area;
  // Frames handed to the encoder in this run (the frames themselves are not kept).
  int64_t frame_count = 0;
  // The longest a frame's intake held the UI thread in this run, in ms (the benchmark reads it).
  double longest_intake_ms = 0;
  QPointer<RecordThread> record_thread;
  std::optional<double> record_start_time;  // monotonic seconds of `_now`
  QPointer<QTimer> record_timer;
  std::deque<recording::ClickMark> _click_marks;
  bool _prev_left_down = false;
  std::optional<std::pair<int, int>> _last_cursor_pos;
  QPointer<AreaOverlayEditorQt> editor_window;
  const QObject* _remembered_editor = nullptr;  // identity of the editor remembered last
  QPointer<AreaRecordOverlayQt> overlay_window;
  QPointer<QTimer> _area_update_timer;

  // Monotonic seconds; tests may put a clock of their own in place.
  std::function<double()> _now;
  // The cursor picture's hot spot for frames that carry a cursor; by
  // default the shared cursor cache's.
  std::function<QPoint()> cursor_hotspot;
  // Test seams: the editor in selection-only mode, the fallback selector and
  // the folder the encoder works in (the only one the start-up pass reads
  // when set).
  std::function<AreaOverlayEditorQt*(QWidget* parent, const QString& save_dir, AreaOverlayEditorOptions options)>
      editor_factory;
  std::function<std::optional<BBox>()> area_select;
  QString work_dir;
  // The longest the exit waits for the saves under way; a save unfinished by
  // then stays a working file, which the next start finishes. With the
  // helper's grace it bounds the exit also while the helper is stopped.
  int exit_save_wait_ms = 5000;
  // The outcome of the latest save (tests and the benchmark read it).
  std::optional<recording::SaveOutcome> last_save;

 private:
  QString _save_folder() const;
  // Where the encoder keeps its working files: a folder of the program's own
  // beside its settings, which a boot does not empty.
  QString _work_folder() const;
  void _status(const QString& text);
  void _restore_buttons();
  void _drop_thread(bool wait = false);
  void _on_save_done(recording::VideoEncoder* encoder, const recording::SaveOutcome& outcome, double total_time);
  void _on_left_recordings_finished(const std::vector<recording::LeftRecording>& left);

  void _finish_when_thread_ended();
  void _end_stopping_thread();
  void _on_encoder_halted(int run);
  // Runs `fn` on the UI thread while the manager of `alive` lives (from any
  // thread; `alive` is taken on the UI thread).
  static void _post(const std::weak_ptr<int>& alive, std::function<void()> fn);

  bool _finish_pending = false;
  double _last_frames_until = 0;  // `_now` seconds: the stop's last frames wait for room until then
  bool _choice_pending = false;  // a request waits for its area choice
  bool _selector_open = false;   // the fallback selector runs its local loop
  int _run_id = 0;                   // counts the runs whose encoder was made
  bool _window_was_visible = false;  // the main window, when the latest request came
  QPointer<RecordThread> _stopping_thread;
  std::unique_ptr<recording::VideoEncoder> encoder_;
  std::list<std::unique_ptr<recording::VideoEncoder>> saves_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  QObject guard_;
  std::shared_ptr<recording::WorkStop> _left_stop = std::make_shared<recording::WorkStop>();
  std::thread _left_finisher;
};
