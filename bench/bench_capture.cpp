// Grab speed, frame rate of the recording thread, and the cost of freezing
// the screens. Run on an X display (e.g. Xvfb -screen 0 1920x1080x24).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <malloc.h>

#include <fstream>
#include <string>

#include "app/core/capture.h"
#include "app/core/screenshot/screen_layout.h"
#include "app/core/screenshot/screen_tiles.h"
#include "app/platform/screen_grab.h"
#include "app/platform/sim/capture_sim.h"
#include "app/platform/sim/sim_control.h"

#include "support/bench_main.h"
#include "support/record_rate.h"

namespace {

const BBox kArea{0, 0, 1920, 1080};

void BM_GrabRegion(benchmark::State& state) {
  for (auto _ : state) {
    GrabResult r = grab_region(kArea);
    benchmark::DoNotOptimize(r.image.constBits());
  }
  state.counters["Mpix/s"] =
      benchmark::Counter(1920.0 * 1080 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GrabRegion)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The bare toolkit grab and conversion that grab_region builds on.
void BM_ToolkitGrabWindow(benchmark::State& state) {
  QScreen* screen = QGuiApplication::primaryScreen();
  for (auto _ : state) {
    QImage img = screen->grabWindow(0, 0, 0, 1920, 1080).toImage().convertToFormat(QImage::Format_RGB888);
    benchmark::DoNotOptimize(img.constBits());
  }
}
BENCHMARK(BM_ToolkitGrabWindow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The frame thread's road: its own X connection (shared memory when offered).
void BM_FrameThreadGrab(benchmark::State& state) {
  auto grabber = platform::make_frame_grabber();
  const capture::ResolvedScreen screen = capture::resolve_target_screen(kArea);
  for (auto _ : state) {
    GrabResult r = capture::grab_region_resolved(kArea, screen, *grabber);
    benchmark::DoNotOptimize(r.image.constBits());
  }
}
BENCHMARK(BM_FrameThreadGrab)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Frames a second that reach the UI thread at the default interval.
void BM_RecordThreadRate(benchmark::State& state) {
  double fps = 0;
  for (auto _ : state) {
    RecordThread t(kArea);
    fps = bench::delivered_fps(t);
  }
  state.counters["fps"] = fps;
}
BENCHMARK(BM_RecordThreadRate)->Unit(benchmark::kMillisecond)->Iterations(1);

long kb_field(const char* name) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::string(name).size()));
  }
  return -1;
}

// Gives freed memory back, then restarts the peak count from the current size.
void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

void report_freeze(benchmark::State& state, double mpix, long base_kb, long peak_kb,
                   double tiles_bytes, double largest_screen_bytes) {
  // Time per megapixel = the reported time / Mpix.
  state.counters["Mpix"] = mpix;
  state.counters["peak_extra_MB"] = (peak_kb - base_kb) / 1024.0;
  state.counters["tiles_MB"] = tiles_bytes / 1048576.0;
  state.counters["one_screen_MB"] = largest_screen_bytes / 1048576.0;
}

// Freezing every screen through the toolkit (the road off Windows).
void BM_FreezeToolkit(benchmark::State& state) {
  const ScreenLayout layout = screenshot::_build_screen_layout();
  double mpix = 0, tiles = 0, largest = 0;
  long base = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak();
    base = kb_field("VmRSS:");
    state.ResumeTiming();
    auto list = screenshot::_grab_screen_tiles(layout);
    state.PauseTiming();
    peak = std::max(peak, kb_field("VmHWM:"));
    mpix = tiles = largest = 0;
    for (const ScreenTile& t : *list) {
      const double px = double(t.pixmap.width()) * t.pixmap.height();
      mpix += px / 1e6;
      tiles += px * t.pixmap.depth() / 8;
      largest = std::max(largest, px * 3);
    }
    list.reset();
    state.ResumeTiming();
  }
  report_freeze(state, mpix, base, peak, tiles, largest);
}
BENCHMARK(BM_FreezeToolkit)->Unit(benchmark::kMillisecond)->Iterations(10);

// Freezing three monitors through the physical road (simulated monitors whose
// pixels come from a prepared buffer).
void BM_FreezePhysical(benchmark::State& state) {
  platform::sim::set_windows(true);
  ScreenLayout layout;
  const QString key = screenshot::_screen_name_key(QGuiApplication::primaryScreen());
  layout[key] = {1.0, std::array<int, 4>{0, 0, 3840, 2160}};
  platform::PixelBuffer source;
  source.width = 3840;
  source.height = 2160;
  source.data.assign(size_t(3840) * 2160 * 3, 128);
  platform::sim::set_physical_grab([&](int, int, int, int) { return std::optional(source); });
  QScreen* screen = QGuiApplication::primaryScreen();
  double mpix = 0, tiles = 0, largest = 0;
  long base = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_peak();
    base = kb_field("VmRSS:");
    state.ResumeTiming();
    auto list = screenshot::_grab_single_screen_tiles(layout, screen);
    state.PauseTiming();
    peak = std::max(peak, kb_field("VmHWM:"));
    const ScreenTile& t = list->front();
    const double px = double(t.pixmap.width()) * t.pixmap.height();
    mpix = px / 1e6;
    tiles = px * t.pixmap.depth() / 8 + t.preview_pixmap.width() * double(t.preview_pixmap.height()) * 4;
    largest = px * 3;
    list.reset();
    state.ResumeTiming();
  }
  report_freeze(state, mpix, base, peak, tiles, largest);
  platform::sim::reset();
}
BENCHMARK(BM_FreezePhysical)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv); }
