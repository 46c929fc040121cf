// The program's own start-up work: reading the settings, building the main
// window with its managers and tray icon, and showing it (offscreen platform).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>

#include "app/platform/sim/sim_control.h"
#include "app/ui/main_window.h"

#include "support/bench_main.h"

namespace {

void BM_MainWindowStartup(benchmark::State& state) {
  QTemporaryDir home;
  platform::sim::set_env("USERPROFILE", home.path().toStdString());
  {
    // A settings file as a returning user has it.
    SettingsManager seed;
    seed.set("theme", "dark");
  }
  for (auto _ : state) {
    auto window = std::make_unique<ScreenCaptureMainWindow>();
    window->show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(window.get());
    state.PauseTiming();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MainWindowStartup)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_TrayMenuBuild(benchmark::State& state) {
  QTemporaryDir home;
  platform::sim::set_env("USERPROFILE", home.path().toStdString());
  ScreenCaptureMainWindow window;
  for (auto _ : state) {
    std::unique_ptr<QMenu> menu(window.tray_manager->_create_qt_tray_menu());
    benchmark::DoNotOptimize(menu.get());
  }
}
BENCHMARK(BM_TrayMenuBuild)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv, {.offscreen = true}); }
