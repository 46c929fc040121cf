// The pace of a full-HD recording with the real program beside ffmpeg's
// x11grab in the same X session (every frame it grabs written, none
// repeated), runs alternated: frames in the file, frames
// short of 30 a second, CPU time per frame (the program and its video helper
// processes; ffmpeg) and minor page faults per frame.
// The screen is 1920x1200 so that the recording frame's start panel lies
// below the recorded 1920x1080 area; a moving picture (ffplay) fills most of it.
//   bench_recording_pace [seconds] [rounds]   (default 20 and 2; bench/recording_pace.sh)
// With TAVOL_BENCH_CORES=<list> (e.g. 6,7) the program, its helpers and
// ffmpeg run on those cores; the X server and the picture stay where the
// benchmark runs.
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/proc_children.h"
#include "support/tray_start.h"

namespace {

constexpr int kW = 1920, kH = 1080, kScreenH = 1200;

struct Usage {
  long ticks = 0;       // user plus system
  long minor_faults = 0;
};

// A process may end while its file is read: then nothing.
std::string stat_of(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

Usage usage_of(pid_t pid) {
  const std::string all = stat_of(pid);
  const auto close = all.rfind(')');
  Usage u;
  if (close == std::string::npos) return u;
  std::istringstream in(all.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 15; ++i) {
    in >> field;
    if (i == 10) u.minor_faults = std::atol(field.c_str());
    if (i == 14) u.ticks += std::atol(field.c_str());
    if (i == 15) u.ticks += std::atol(field.c_str());
  }
  return u;
}

// Helpers of a recording come and go: every one seen is summed by its last reading.
struct Tally {
  std::map<pid_t, Usage> first, last;
  void read(const std::vector<pid_t>& pids) {
    for (pid_t p : pids) {
      const Usage u = usage_of(p);
      first.try_emplace(p, u);
      last[p] = u;
    }
  }
  Usage sum(bool since_first) const {
    Usage s;
    for (const auto& [p, u] : last) {
      s.ticks += u.ticks - (since_first ? first.at(p).ticks : 0);
      s.minor_faults += u.minor_faults - (since_first ? first.at(p).minor_faults : 0);
    }
    return s;
  }
};

void settle(int ms) { e2e::wait_for([] { return false; }, ms, 50); }

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

QStringList files(const QString& dir, const QString& pattern) {
  QStringList out;
  QDirIterator it(dir, {pattern}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  out.sort();
  return out;
}

struct Video {
  long packets = 0;
  double seconds = 0;
};

Video probe(const e2e::Session& s, const QString& path) {
  const std::string out = s.run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                                 "stream=nb_read_packets:format=duration", "-of", "default=nw=1", path.toStdString()});
  Video v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("nb_read_packets=", 0) == 0) v.packets = std::atol(line.c_str() + 16);
    if (line.rfind("duration=", 0) == 0) v.seconds = std::atof(line.c_str() + 9);
  }
  return v;
}

struct Row {
  const char* who;
  Video video;
  double span_s = 0;  // from the first frame's time to the stop
  double cpu_s = 0;
  long faults = 0;
  double helper_cpu_s = 0;
  long helper_faults = 0;
  int helpers = -1;  // helper processes seen (the program only)
};

void print(const Row& r) {
  const double frames = std::max(1L, r.video.packets);
  const long short_of = std::max(0L, std::lround(r.span_s * 30) - r.video.packets);
  std::printf("%-8s %5ld frames in %5.2f s (%5.2f/s; the file plays %5.2f s), %4ld short of 30/s; CPU %5.2f ms/frame",
              r.who, r.video.packets, r.span_s, r.video.packets / std::max(0.001, r.span_s), r.video.seconds,
              short_of, (r.cpu_s + r.helper_cpu_s) * 1000 / frames);
  if (r.helper_cpu_s > 0 || r.helper_faults > 0)
    std::printf(" (program %5.2f, helper %5.2f)", r.cpu_s * 1000 / frames, r.helper_cpu_s * 1000 / frames);
  std::printf("; minor faults/frame %6.0f", r.faults / frames);
  if (r.helper_faults > 0) std::printf(" (helper %6.0f)", r.helper_faults / frames);
  if (r.helpers >= 0) std::printf("; %d helper processes seen", r.helpers);
  std::printf("\n");
  std::fflush(stdout);
}

void pin(const e2e::Session& s, pid_t pid, const std::string& cores) {
  if (!cores.empty()) s.run({"taskset", "-a", "-p", "-c", cores, std::to_string(pid)});
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
  const std::string cores = qEnvironmentVariable("TAVOL_BENCH_CORES").toStdString();
  const long hz = sysconf(_SC_CLK_TCK);
  e2e::Session s({.width = kW, .height = kScreenH, .tray_host = true});
  if (!s.ok()) {
    std::printf("no X session: %s\n", s.error().c_str());
    return 1;
  }
  e2e::Process* started = nullptr;
  if (!bench::start_in_tray(s, &started)) return 1;
  e2e::Process& app = *started;
  pin(s, app.pid(), cores);  // threads and helpers made later inherit it

  e2e::Process picture;
  if (!picture.start({"ffplay", "-loglevel", "quiet", "-an", "-noborder", "-left", "160", "-top", "90", "-f", "lavfi",
                      "-i", "testsrc2=size=1600x900:rate=30"},
                     {{"DISPLAY", s.display()}, {"SDL_AUDIODRIVER", "dummy"}}) ||
      !e2e::wait_for([&] { return !s.windows_of(picture.pid()).empty(); }, 30000, 100)) {
    std::printf("no moving picture (ffplay)\n");
    return 1;
  }
  const QString work = s.recordings_folder();
  const QString grabs = QDir(s.home()).absoluteFilePath(QStringLiteral("../ffmpeg"));
  QDir().mkpath(grabs);
  std::printf("%d s a run, %d rounds, cores %s; load before: %s\n", seconds, rounds,
              cores.empty() ? "(any)" : cores.c_str(), load_average().c_str());

  const auto record_with_program = [&](int n) -> std::optional<Row> {
    const int saved = files(s.home(), QStringLiteral("screen_record_*.mp4")).size();
    if (!s.choose_tray_menu_entry(app.pid(), 3) ||
        !e2e::wait_for([&] { return !s.large_windows_of(app.pid(), 1900, 1000).empty(); }, 30000, 50)) {
      std::printf("no area choice\n%s\n", app.log().c_str());
      return std::nullopt;
    }
    settle(500);
    const std::vector<unsigned long> before = s.windows_of(app.pid());
    s.drag(0, 0, kW, kH);
    // The recording frame: a new window around the area.
    if (!e2e::wait_for(
            [&] {
              for (unsigned long w : s.windows_of(app.pid())) {
                const auto g = s.geometry(w);
                if (std::find(before.begin(), before.end(), w) == before.end() && g && g->contains(QRect(0, 0, kW, kH))) return true;
              }
              return false;
            },
            30000, 50)) {
      std::printf("round %d: no recording frame\n%s\n", n, app.log().c_str());
      return std::nullopt;
    }
    settle(1000);
    const int bx = kW / 2, by = kH + 54;
    Tally helpers;
    helpers.read(bench::children_of(app.pid()));
    const Usage u0 = usage_of(app.pid());
    s.click(bx, by);
    if (!e2e::wait_for([&] { return !files(work, QStringLiteral("tavol_recording_*.mkv")).isEmpty(); }, 30000, 20)) {
      std::printf("round %d: the recording did not start\n%s\n", n, app.log().c_str());
      return std::nullopt;
    }
    QElapsedTimer span;
    span.start();
    s.move_pointer(kW / 2, kH / 2);  // the cursor is drawn into the frames, as ffmpeg draws it
    for (int ms = 0; ms < seconds * 1000; ms += 500) {
      settle(500);
      helpers.read(bench::children_of(app.pid()));
    }
    const double span_s = span.elapsed() / 1000.0;
    s.click(bx, by);
    if (!e2e::wait_for([&] { return files(s.home(), QStringLiteral("screen_record_*.mp4")).size() > saved; }, 60000,
                       50)) {
      std::printf("round %d: the recording was not saved\n%s\n", n, app.log().c_str());
      return std::nullopt;
    }
    helpers.read(bench::children_of(app.pid()));
    const Usage u1 = usage_of(app.pid());
    Row r{"program"};
    r.video = probe(s, files(s.home(), QStringLiteral("screen_record_*.mp4")).last());
    r.span_s = span_s;
    r.cpu_s = double(u1.ticks - u0.ticks) / hz;
    r.faults = u1.minor_faults - u0.minor_faults;
    // A helper started during the run counts whole; one that ended before the
    // last reading counts up to its last reading.
    const Usage h = helpers.sum(true);
    r.helper_cpu_s = double(h.ticks) / hz;
    r.helper_faults = h.minor_faults;
    r.helpers = static_cast<int>(helpers.last.size());
    settle(2000);
    return r;
  };

  const auto record_with_ffmpeg = [&](int n) -> std::optional<Row> {
    const QString out = QDir(grabs).filePath(QStringLiteral("grab%1.mp4").arg(n));
    const std::string log = QDir(grabs).filePath(QStringLiteral("grab%1.log").arg(n)).toStdString();
    std::vector<std::string> argv;
    if (!cores.empty()) argv = {"taskset", "-c", cores};
    // -benchmark tells its own CPU time at the end.
    for (const std::string& a : {std::string("ffmpeg"), std::string("-nostdin"), std::string("-hide_banner"),
                                 std::string("-nostats"), std::string("-benchmark"), std::string("-f"),
                                 std::string("x11grab"), std::string("-framerate"), std::string("30"),
                                 std::string("-video_size"), std::string("1920x1080"), std::string("-i"), s.display(),
                                 std::string("-fps_mode"), std::string("passthrough"), std::string("-enc_time_base"),
                                 std::string("1/1000"), std::string("-c:v"),
                                 std::string("mpeg4"), out.toStdString()})
      argv.push_back(a);
    s.move_pointer(kW / 2, kH / 2);
    e2e::Process ff;
    if (!ff.start(argv, {{"DISPLAY", s.display()}}, log)) {
      std::printf("ffmpeg does not start\n");
      return std::nullopt;
    }
    // Its first frame comes once its output is open.
    QElapsedTimer span;
    span.start();
    if (!e2e::wait_for([&] { return QFileInfo(out).size() > 0; }, 10000, 10)) {
      std::printf("ffmpeg writes nothing\n%s\n", ff.log().c_str());
      return std::nullopt;
    }
    span.restart();
    Usage last;
    for (int ms = 0; ms < seconds * 1000; ms += 500) {
      settle(500);
      last = usage_of(ff.pid());
    }
    const double span_s = span.elapsed() / 1000.0;
    ff.signal(SIGINT);
    if (!ff.wait_exit(30000)) {
      std::printf("ffmpeg does not end\n%s\n", ff.log().c_str());
      return std::nullopt;
    }
    double cpu = double(last.ticks) / hz;
    const std::string text = ff.log();
    const auto at = text.find("bench: utime=");
    if (at != std::string::npos) {
      const double user = std::atof(text.c_str() + at + 13);
      const auto st = text.find("stime=", at);
      if (st != std::string::npos) cpu = user + std::atof(text.c_str() + st + 6);
    }
    Row r{"ffmpeg"};
    r.video = probe(s, out);
    r.span_s = span_s;
    if (r.video.packets < seconds * 5) std::printf("ffmpeg's log:\n%s\n", text.c_str());
    r.cpu_s = cpu;
    r.faults = last.minor_faults;  // up to its last reading before the stop
    return r;
  };

  for (int n = 0; n < rounds; ++n) {
    const bool program_first = n % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const bool program = (side == 0) == program_first;
      const std::optional<Row> r = program ? record_with_program(n) : record_with_ffmpeg(n);
      if (!r) return 1;
      std::printf("round %d ", n + 1);
      print(*r);
      settle(1000);
    }
  }
  std::printf("load after: %s\n", load_average().c_str());
  return 0;
}
