// Frames a second that the frame thread delivers to the UI thread.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <atomic>

#include "app/core/capture/record_thread.h"

namespace bench {

// Runs `thread` for `ms` milliseconds with the UI thread's event loop turning.
inline double delivered_fps(RecordThread& thread, int ms = 3000) {
  std::atomic<int> frames{0};
  QObject ctx;
  QObject::connect(&thread, &RecordThread::frame_captured, &ctx, [&](const QImage&, const CursorDataOpt&) { ++frames; });
  QElapsedTimer clock;
  clock.start();
  thread.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  thread.stop();
  thread.wait();
  QCoreApplication::processEvents();
  return frames.load() * 1000.0 / clock.elapsed();
}

}  // namespace bench
