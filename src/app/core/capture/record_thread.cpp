/*
 * Runs the grab loop on its own thread and passes frames to the owner's thread through a short
 * queue. Each pass of run copies the area and screen, grabs, and gives the frame to hand_over;
 * deliver_pending, posted to the owner's event loop, drains the queue and emits the signal. One
 * mutex guards the area and its screen, the other the queue and its posted flag, and neither is
 * held during a grab or an emit.
 */
#include "app/core/capture/record_thread.h"

#include <algorithm>
#include <QGuiApplication>
#include <QScreen>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/core/capture/frame_pool.h"
#include "app/platform/screen_grab.h"

namespace {
const int g_cursor_type = qRegisterMetaType<CursorDataOpt>("CursorDataOpt");

QImage error_frame(const BBox& a) {
  QImage img(std::clamp(a.width(), 1, 100000), std::clamp(a.height(), 1, 100000),
             QImage::Format_RGB888);
  img.fill(Qt::black);
  return img;
}
}  // namespace

// An interval of 0.001, NaN or infinity becomes 0.01; an infinite one would otherwise pass the
// lower bound.
RecordThread::RecordThread(const BBox& capture_area, QWidget* overlay, QObject* parent,
                           double interval_sec)
    : QThread(parent),
      capture_area_(capture_area),
      overlay_(overlay),
      interval_sec_(std::isfinite(interval_sec) ? std::max(0.01, interval_sec) : 0.01),
      frames_(std::make_unique<FramePool>()) {
  (void)g_cursor_type;
  {
    QMutexLocker lock(&mutex_);
    resolve_screen_locked(nullptr);
  }
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // A screen that comes or goes changes where the area lies.
    connect(app, &QGuiApplication::screenRemoved, this, [this](QScreen* gone) {
      QMutexLocker lock(&mutex_);
      resolve_screen_locked(gone);
    });
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen*) {
      QMutexLocker lock(&mutex_);
      resolve_screen_locked(nullptr);
    });
  }
}

// The loop uses members of this object, and a QThread must not be destroyed while it runs.
RecordThread::~RecordThread() {
  stop();
  wait();
}

void RecordThread::resolve_screen_locked(const QScreen* excluded) {
  screen_ = capture::resolve_target_screen(capture_area_, excluded);
}

BBox RecordThread::capture_area() const {
  QMutexLocker lock(&mutex_);
  return capture_area_;
}

void RecordThread::set_capture_area(const BBox& area) {
  // Looked up before locking, then stored together with the area, so the loop cannot pair a new
  // area with the old screen.
  const capture::ResolvedScreen screen = capture::resolve_target_screen(area);
  QMutexLocker lock(&mutex_);
  capture_area_ = area;
  screen_ = screen;
}

void RecordThread::stop() { _recording.store(false); }

void RecordThread::hand_over(QImage frame, CursorDataOpt cursor_data) {
  QMutexLocker lock(&pending_mutex_);
  // The newest picture matters most, and the grab keeps its pace.
  while (pending_.size() >= size_t(kMaxPendingFrames)) {
    pending_.pop_front();
    ++replaced_;
  }
  pending_.emplace_back(std::move(frame), std::move(cursor_data));
  // One posted call drains the whole queue. The flag falls only under this lock and with the queue
  // empty, so no frame is left without a delivery.
  if (delivery_posted_) return;
  delivery_posted_ = true;
  QMetaObject::invokeMethod(this, [this] { deliver_pending(); }, Qt::QueuedConnection);
}

void RecordThread::deliver_pending() {
  const QPointer<RecordThread> self(this);  // a receiver may delete the thread object
  for (;;) {
    std::pair<QImage, CursorDataOpt> next;
    {
      QMutexLocker lock(&pending_mutex_);
      if (pending_.empty()) {
        delivery_posted_ = false;
        return;
      }
      next = std::move(pending_.front());
      pending_.pop_front();
    }
    emit frame_captured(next.first, next.second);
    next = {};  // a receiver that keeps the frame is then its only holder
    if (!self) return;
  }
}

void RecordThread::run() {
  std::unique_ptr<platform::FrameGrabber> grabber;
  try {
    // On failure the grabber stays null, and each pass below then throws and hands over a black
    // frame.
    grabber = platform::make_frame_grabber();
  } catch (...) {
  }
  while (_recording.load()) {
    try {
      BBox area;
      capture::ResolvedScreen screen;
      {
        QMutexLocker lock(&mutex_);
        area = capture_area_;
        screen = screen_;
      }
      if (!grabber) throw std::runtime_error("no grabber");
      GrabResult r = capture::grab_region_resolved(area, screen, *grabber, frames_.get());
      hand_over(std::move(r.image), std::move(r.cursor_data));
    } catch (...) {
      try {
        hand_over(error_frame(capture_area()), std::nullopt);
      } catch (...) {
      }
    }
    // The pause comes on top of the grab time: 10 ms of grabbing and a 33 ms pause make about 43
    // ms a frame.
    std::this_thread::sleep_for(std::chrono::duration<double>(interval_sec_));
  }
  // Frames still on their way free their buffers when they go.
  frames_->close();
}
