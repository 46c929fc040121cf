// The recording frame's repaint cost at 1920 x 1080 and 3840 x 2160 (a full
// repaint and the periodic tick, which repaints the label row only), and the
// frame thread's rate while the frame is shown and ticking; and the question
// the 200 ms tick asks whether a compositing manager runs.
// Run on an X display (e.g. Xvfb -screen 0 1920x1080x24) for the real flush.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/capture.h"
#include "app/core/compositing.h"
#include "app/platform/x11/compositor_x11.h"

#include "support/bench_main.h"
#include "support/record_rate.h"

namespace {

// A frame of the given size in recording mode, its ticks left to the bench.
AreaRecordOverlayQt* make_frame(int w, int h) {
  auto* f = new AreaRecordOverlayQt(BBox{w / 4, h / 4, w * 3 / 4, h * 3 / 4});
  f->setGeometry(0, 0, w, h);
  f->_apply_resize(QRect(w / 4, h / 4, w / 2, h / 2));
  f->set_recording_mode(true);
  f->animation_timer->stop();
  f->duration_timer->stop();
  QCoreApplication::processEvents();
  return f;
}

void close_frame(AreaRecordOverlayQt* f) {
  f->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_FullRepaint(benchmark::State& state) {
  AreaRecordOverlayQt* f = make_frame(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) f->repaint();
  close_frame(f);
}
BENCHMARK(BM_FullRepaint)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->MinTime(1.0);

// What each 100 ms and 200 ms tick costs: the time advances and the label row repaints.
void BM_PeriodicTick(benchmark::State& state) {
  AreaRecordOverlayQt* f = make_frame(int(state.range(0)), int(state.range(1)));
  double now = 0;
  f->_now = [&] { return now; };
  f->set_recording_mode(true);
  f->duration_timer->stop();
  for (auto _ : state) {
    now += 0.1;
    f->_update_duration();
    f->repaint(f->_label_row_rect());
  }
  close_frame(f);
}
BENCHMARK(BM_PeriodicTick)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Frames a second of the frame thread over 3 s, with (1) or without (0) the
// frame shown around the area and ticking at its own intervals.
void BM_RecordThreadRateWithFrame(benchmark::State& state) {
  const BBox area{200, 150, 1000, 750};
  double fps = 0;
  for (auto _ : state) {
    AreaRecordOverlayQt* f = nullptr;
    if (state.range(0)) {
      f = new AreaRecordOverlayQt(area);
      f->set_recording_mode(true);
    }
    RecordThread t(area, f);
    fps = bench::delivered_fps(t);
    if (f) close_frame(f);
  }
  state.counters["fps"] = fps;
}
BENCHMARK(BM_RecordThreadRateWithFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Whether a compositing manager runs, asked on a connection made for the
// question (0) or on the one kept for it (1), as the frame's tick asks it.
void BM_CompositingQuestion(benchmark::State& state) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    state.SkipWithError("needs an X display");
    return;
  }
  const bool kept = state.range(0) != 0;
  for (auto _ : state) {
    if (kept)
      benchmark::DoNotOptimize(compositing::desktop_composited());
    else
      benchmark::DoNotOptimize(platform::x11::compositing_manager_running());
  }
}
BENCHMARK(BM_CompositingQuestion)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv); }
