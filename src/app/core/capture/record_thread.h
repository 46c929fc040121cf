// The background thread of a recording: grabs the area frame after frame and
// hands each frame with its cursor data to the UI thread. At most
// kMaxPendingFrames wait for the UI thread; a newer frame replaces the
// oldest, and the frames so replaced are counted.
#pragma once

#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

#include "app/core/capture/region_grab.h"

class FramePool;

class RecordThread : public QThread {
  Q_OBJECT

 public:
  // Frames grabbed but not yet taken by the thread that owns this object.
  static constexpr int kMaxPendingFrames = 3;

  // The thread does not start by itself. `interval_sec` is at least 0.01.
  explicit RecordThread(const BBox& capture_area, QWidget* overlay = nullptr,
                        QObject* parent = nullptr, double interval_sec = 1.0 / 30.0);
  // Stops the loop and waits for it, should the owner not have done so.
  ~RecordThread() override;

  // The area to grab. Assign on the UI thread: the screen that holds the area
  // is looked up here, so the frame thread never touches the screen list.
  BBox capture_area() const;
  void set_capture_area(const BBox& area);

  QWidget* overlay() const { return overlay_; }
  double interval_sec() const { return interval_sec_; }
  bool is_recording() const { return _recording.load(); }

  // Clears the running flag and returns at once; the pass under way still
  // emits its frame and pauses. Wait with QThread::wait.
  void stop();

  // Frames grabbed but replaced before the UI thread took them (any thread).
  int64_t frames_replaced() const { return replaced_.load(); }

  // Owner thread: emits every frame still queued, at once. After the thread
  // has ended this hands over its last frames, which would otherwise wait for
  // a delivery that the object's deletion cancels.
  void deliver_pending();

 signals:
  // Emitted on the thread that owns this object (the UI thread), from its
  // event loop, in grab order.
  void frame_captured(const QImage& frame, const CursorDataOpt& cursor_data);

 protected:
  void run() override;

 private:
  void resolve_screen_locked(const QScreen* excluded);
  // Frame thread: queues the frame, dropping the oldest when full.
  void hand_over(QImage frame, CursorDataOpt cursor_data);

  mutable QMutex mutex_;
  BBox capture_area_;
  capture::ResolvedScreen screen_;
  QPointer<QWidget> overlay_;
  const double interval_sec_;
  std::atomic<bool> _recording{true};

  QMutex pending_mutex_;
  std::deque<std::pair<QImage, CursorDataOpt>> pending_;
  bool delivery_posted_ = false;
  std::atomic<int64_t> replaced_{0};

  // The frames' buffers, used again while the loop runs and freed when it ends.
  std::unique_ptr<FramePool> frames_;
};
