// Recording: the per-frame intake on the UI thread (cursor and two click
// highlights drawn in) at 1920 x 1080 and 3840 x 2160, and a whole recording
// of the full desktop (the primary screen) with the frame shown: frames into the file,
// resident memory over time, CPU share, the UI thread's longest stall and the
// time from the stop to the saved file.
// Run on an X display (e.g. Xvfb -screen 0 1920x1080x24, or 3840x2160x24 for
// a 4K recording). The recording's
// length in seconds comes from TAVOL_BENCH_RECORD_SECONDS (default 20).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/recording.h"
#include "app/platform/sim/sim_control.h"

#include "support/bench_main.h"

namespace {

double rss_mib() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> parts = f.readAll().split(' ');
  return parts.size() > 1 ? parts[1].toDouble() * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_FrameIntake(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  QImage frame(w, h, QImage::Format_RGB888);
  frame.fill(QColor(40, 90, 160));
  QImage cursor(32, 32, QImage::Format_ARGB32);
  cursor.fill(QColor(255, 255, 255, 200));
  double now = 0;
  // As the encoder's worker draws: into the frame it owns, before encoding.
  for (auto _ : state) {
    now += 1.0 / 30;
    const std::vector<recording::ClickMark> marks{{w / 2, h / 2, now - 0.1}, {w / 3, h / 3, now - 0.05}};
    recording::paint_cursor(frame, cursor, w / 2 - 4, h / 2 - 4);
    recording::paint_click_highlights(frame, marks, now, {255, 235, 59});
    benchmark::DoNotOptimize(frame.constBits());
  }
}
BENCHMARK(BM_FrameIntake)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_RecordFullDesktop(benchmark::State& state) {
  const double seconds = qEnvironmentVariableIsSet("TAVOL_BENCH_RECORD_SECONDS")
                             ? qEnvironmentVariable("TAVOL_BENCH_RECORD_SECONDS").toDouble()
                             : 20.0;
  QTemporaryDir home, work;
  platform::sim::set_env("USERPROFILE", home.path().toStdString());
  for (auto _ : state) {
    RecordingManager m;
    m.work_dir = work.path();
    const QRect desk = QGuiApplication::primaryScreen()->geometry();
    m.capture_area = BBox{desk.left(), desk.top(), desk.right() + 1, desk.bottom() + 1};
    m.start_recording();
    QCoreApplication::processEvents();
    // The UI thread's longest absence from its event loop, seen by a 5 ms timer.
    QElapsedTimer gap, clock;
    double longest_gap_ms = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
      // The first second holds the start-up of the grabber and the encoder.
      if (clock.isValid() && clock.elapsed() > 1000) longest_gap_ms = std::max(longest_gap_ms, gap.nsecsElapsed() / 1e6);
      gap.restart();
    });
    m._on_countdown_finished();
    const double rss0 = rss_mib();
    const double cpu0 = cpu_seconds();
    clock.start();
    gap.start();
    probe.start(5);
    double rss_peak = rss0, rss_at_half = 0;
    int next_sample = 1;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
      const double r = rss_mib();
      rss_peak = std::max(rss_peak, r);
      if (next_sample == static_cast<int>(seconds / 2)) rss_at_half = r;
      ++next_sample;
    });
    sampler.start(1000);
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    sampler.stop();
    const double wall = clock.elapsed() / 1000.0;
    // CPU seconds per thread of the run, by thread name.
    QMap<QString, double> per_thread;
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
      if (!stat.open(QIODevice::ReadOnly)) continue;
      const QString line = QString::fromLatin1(stat.readAll());
      const int open = line.indexOf('('), close = line.lastIndexOf(')');
      const QStringList f = line.mid(close + 2).split(' ');
      if (f.size() > 12)
        per_thread[line.mid(open + 1, close - open - 1)] += (f[11].toDouble() + f[12].toDouble()) / sysconf(_SC_CLK_TCK);
    }
    for (auto it = per_thread.begin(); it != per_thread.end(); ++it)
      std::fprintf(stderr, "thread %s: %.2f s CPU since start\n", it.key().toLocal8Bit().constData(), it.value());
    const double cpu = cpu_seconds() - cpu0;
    const double rss_end = rss_mib();
    QElapsedTimer stop_clock;
    stop_clock.start();
    m.stop_recording();
    while ((m.recording || m.is_saving() || !m.last_save) && stop_clock.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double stop_s = stop_clock.elapsed() / 1000.0;
    probe.stop();
    const recording::SaveOutcome out = m.last_save.value_or(recording::SaveOutcome{});
    state.counters["seconds"] = wall;
    state.counters["fps_into_file"] = out.ok ? out.frames / wall : 0;
    state.counters["frames"] = static_cast<double>(out.frames);
    state.counters["frames_dropped"] = static_cast<double>(out.dropped);
    state.counters["width"] = out.width;
    state.counters["rss_growth_MiB"] = rss_peak - rss0;
    state.counters["rss_growth_2nd_half_MiB"] = rss_end - rss_at_half;
    state.counters["cores"] = cpu / wall;
    state.counters["stop_to_saved_s"] = stop_s;
    state.counters["ui_longest_gap_ms"] = longest_gap_ms;
    state.counters["ui_longest_frame_intake_ms"] = m.longest_intake_ms;
    if (!out.ok) std::fprintf(stderr, "save failed: %s\n", out.error.toLocal8Bit().constData());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
BENCHMARK(BM_RecordFullDesktop)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv); }
