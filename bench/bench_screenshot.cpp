// One screenshot request on the offscreen platform with 1, 2 and 3 screens of
// 1920x1080 (one child process per screen list):
//  - time from the end of the request's deferral to the editor shown over its
//    frozen screens (freezing, construction, first event-loop turn);
//  - resident memory: peak growth during a request, and the change after ten
//    requests in a row with every editor closed.
// Run without arguments; extra arguments go to Google Benchmark in each child.
// With TAVOL_BENCH_CHILD=1 it runs once on the platform of the environment
// (e.g. QT_QPA_PLATFORM=xcb on an X server, where grabs read real pixels).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/core/screenshot/screenshot_manager.h"

#include "support/bench_main.h"

namespace {

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current size
}

void flush_deletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// One editor start with the editor closed again; returns the start's seconds.
double one_request(ScreenshotManager& manager) {
  const auto t0 = std::chrono::steady_clock::now();
  manager._start_inline_editor(false);
  QCoreApplication::processEvents();  // the first turn: panels built, window exposed
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!manager.editor_window || manager.editor_window->selection_screen_tiles.isEmpty()) std::abort();
  manager.editor_window->close();
  flush_deletes();
  return s;
}

void BM_EditorStart(benchmark::State& state) {
  ScreenshotManager manager;  // no store: every screen is frozen
  one_request(manager);       // warm-up (fonts, styles, pixmap caches)
  for (auto _ : state) state.SetIterationTime(one_request(manager));
  state.counters["screens"] = QGuiApplication::screens().size();
}
BENCHMARK(BM_EditorStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_RequestMemory(benchmark::State& state) {
  for (auto _ : state) {
    ScreenshotManager manager;
    one_request(manager);
    flush_deletes();
    const long before = status_kb("VmRSS");
    reset_peak();
    manager._start_inline_editor(false);
    QCoreApplication::processEvents();
    const long peak = status_kb("VmHWM");
    manager.editor_window->close();
    flush_deletes();
    for (int i = 0; i < 9; ++i) one_request(manager);
    const long after = status_kb("VmRSS");
    malloc_trim(0);  // what the allocator keeps for reuse is not held by the program
    const long trimmed = status_kb("VmRSS");
    state.counters["rss_before_MB"] = before / 1024.0;
    state.counters["peak_growth_MB"] = (peak - before) / 1024.0;
    state.counters["rss_after_10_MB"] = after / 1024.0;
    state.counters["change_pct"] = 100.0 * (after - before) / before;
    state.counters["change_trimmed_pct"] = 100.0 * (trimmed - before) / before;
  }
}
BENCHMARK(BM_RequestMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

std::string screens_json(int count) {
  std::vector<bench::Screen> screens;
  for (int i = 0; i < count; ++i) screens.push_back({.name = "DISPLAY" + std::to_string(i + 1), .x = 1920 * i});
  return bench::screens_json(screens);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("TAVOL_BENCH_CHILD")) return bench::run(argc, argv);
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return 1;
  std::string extra;
  for (int i = 1; i < argc; ++i) extra += std::string(" '") + argv[i] + "'";
  int rc = 0;
  for (int count = 1; count <= 3; ++count) {
    char path[] = "/tmp/bench_screenshot_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 1;
    const std::string json = screens_json(count);
    if (write(fd, json.data(), json.size()) != static_cast<ssize_t>(json.size())) return 1;
    close(fd);
    std::printf("== %d screen(s) of 1920x1080\n", count);
    std::fflush(stdout);
    const std::string cmd = std::string("TAVOL_BENCH_CHILD=1 QT_QPA_PLATFORM=offscreen:configfile=") + path + " '" +
                            self + "'" + extra;
    rc |= std::system(cmd.c_str());
    unlink(path);
  }
  return rc == 0 ? 0 : 1;
}
