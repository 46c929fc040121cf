// Overlay costs on a 3840x2160 desktop (offscreen platform):
//  - processor time of the area selector while it waits for the user;
//  - paint time per pointer move during a drag.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <memory>

#include "app/core/area_selector.h"

#include "support/bench_main.h"

namespace {

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void send_mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// select() left alone for five seconds, then Escape.
void BM_SelectorIdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    auto* selector = new AreaSelectorQt();
    QPointer<AreaSelectorQt> guard(selector);
    QTimer::singleShot(5000, [guard] {
      if (!guard) return;
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(guard, &esc);
    });
    // CPU time of the first half second (showing and painting the window)
    // and of the rest of the wait.
    double cpu_after_first_paint = 0;
    QTimer::singleShot(500, [&] { cpu_after_first_paint = process_cpu_seconds(); });
    const double cpu0 = process_cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    const auto result = selector->select();
    const double cpu_end = process_cpu_seconds();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = cpu_end - cpu0;
    benchmark::DoNotOptimize(result);
    state.SetIterationTime(wall);
    state.counters["wait_s"] = wall;
    state.counters["cpu_ms"] = cpu * 1000.0;
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    state.counters["first_0.5s_cpu_ms"] = (cpu_after_first_paint - cpu0) * 1000.0;
    state.counters["last_4.5s_cpu_ms"] = (cpu_end - cpu_after_first_paint) * 1000.0;
  }
}
BENCHMARK(BM_SelectorIdleCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One pointer move of a drag and the full repaint it asks for.
void BM_SelectorDragPaint(benchmark::State& state) {
  auto* selector = new AreaSelectorQt();
  QPointer<AreaSelectorQt> guard(selector);
  QCoreApplication::processEvents();
  send_mouse(selector, QEvent::MouseButtonPress, {200, 200}, Qt::LeftButton, Qt::LeftButton);
  selector->repaint();
  int i = 0;
  for (auto _ : state) {
    const QPoint p(1000 + (i % 2000), 600 + (i % 1200));
    ++i;
    send_mouse(selector, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
    selector->repaint();
  }
  state.counters["window_w"] = selector->width();
  state.counters["window_h"] = selector->height();
  state.counters["moves_per_s"] = benchmark::Counter(static_cast<double>(i), benchmark::Counter::kIsRate);
  selector->close();
  while (guard) QCoreApplication::processEvents();
}
BENCHMARK(BM_SelectorDragPaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // One 3840x2160 screen unless the caller chose a platform.
  return bench::run(argc, argv, {.offscreen = true, .screens = {{.name = "UHD", .width = 3840, .height = 2160}}});
}
