// Resident memory of the real program read from outside (/proc/<pid>/status)
// on one 1920x1080 Xvfb screen with a notification area: idle in the tray,
// after five screenshots (area dragged, saved with the save button), and after
// a 10 s recording of a changing picture has been saved; beside a bare Qt
// window of the same run.
// Also the program's CPU time and thread count while the recording runs, and
// any helper processes it leaves behind.
//   bench_memory_after_use [recording seconds]   (default 10; bench/memory_after_use.sh)
// With SMAPS_OUT=<prefix> the mappings at idle, after the screenshots and
// after the recording are kept in <prefix>.idle, .screenshots, .recording.
#include <dirent.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRect>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/core/area_overlay_editor/panel_placement.h"
#include "app/core/resize_handles.h"
#include "support/e2e.h"
#include "support/proc_children.h"
#include "support/tray_start.h"

namespace {

constexpr int kW = 1920, kH = 1080;
const QString kEditorTitle = QStringLiteral("Редактор скриншота");

struct Status {
  long rss_kb = 0, anon_kb = 0, file_kb = 0, threads = 0;
};

Status status_of(pid_t pid) {
  Status s;
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    in >> key >> value;
    if (key == "VmRSS:") s.rss_kb = value;
    if (key == "RssAnon:") s.anon_kb = value;
    if (key == "RssFile:") s.file_kb = value;
    if (key == "Threads:") s.threads = value;
  }
  return s;
}

// User plus system time in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(all.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    in >> field;
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

// With SMAPS_OUT set, the mappings at each figure are kept as SMAPS_OUT.<what>.
void keep_smaps(pid_t pid, const char* what) {
  const QByteArray out = qgetenv("SMAPS_OUT");
  if (out.isEmpty()) return;
  QFile in(QStringLiteral("/proc/%1/smaps").arg(pid));
  QFile copy(QString::fromLocal8Bit(out + "." + what));
  if (in.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly)) copy.write(in.readAll());
}

void settle(int ms) { e2e::wait_for([] { return false; }, ms, 50); }

void report(const char* what, const Status& s) {
  std::printf("%-34s RSS %7.1f MiB (anonymous %6.1f, files %6.1f), %ld threads\n", what, s.rss_kb / 1024.0,
              s.anon_kb / 1024.0, s.file_kb / 1024.0, s.threads);
}

int count_files(const QString& dir, const QString& pattern) {
  int n = 0;
  QDirIterator it(dir, {pattern}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++n;
  }
  return n;
}

std::optional<unsigned long> editor_of(const e2e::Session& s, pid_t pid) {
  for (unsigned long w : s.large_windows_of(pid, 400, 280))
    if (s.window_name(w) == kEditorTitle) return w;
  return std::nullopt;
}

// The save button's centre for a selection of `area` on the full screen.
QPoint save_button(const QRect& area) {
  panel_placement::Input in;
  in.anchor = area;
  in.window = QSize(kW, kH);
  in.available = QRect(0, 0, kW, kH);
  in.sizes = {.tools_h = 40 + 12, .save = QSize(40, 40 + 8 + 40), .close = QSize(40, 40),
              .undo_clear = QSize(40, 40 + 6 + 40)};
  in.handles_clearance = ResizeHandlesManager::outer_clearance();
  return panel_placement::place(in).save + QPoint(20, 48 + 20);
}

}  // namespace

int main(int argc, char** argv) {
  const int record_s = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  e2e::Session s({.width = kW, .height = kH, .tray_host = true});
  if (!s.ok()) {
    std::printf("no X session: %s\n", s.error().c_str());
    return 1;
  }
  e2e::Process* started = nullptr;
  const std::optional<QPoint> icon = bench::start_in_tray(s, &started);
  if (!icon) return 1;
  e2e::Process& app = *started;
  const QPoint tray = *icon;
  settle(3000);
  const Status idle = status_of(app.pid());
  keep_smaps(app.pid(), "idle");

  // Five screenshots: tray click, drag, save.
  const QRect areas[] = {{300, 200, 900, 600}, {100, 120, 1700, 900}, {500, 400, 400, 300},
                         {200, 150, 1500, 800}, {700, 300, 800, 500}};
  Status after_first;
  for (int i = 0; i < 5; ++i) {
    const QRect& a = areas[i];
    const int before = count_files(s.home(), "*.png");
    s.click(tray.x(), tray.y());
    if (!e2e::wait_for([&] { return editor_of(s, app.pid()).has_value(); }, 30000, 50)) {
      std::printf("screenshot %d: no editor\n%s\n", i + 1, app.log().c_str());
      return 1;
    }
    settle(500);
    s.drag(a.left(), a.top(), a.left() + a.width(), a.top() + a.height());
    settle(500);
    const QPoint save = save_button(a);
    s.click(save.x(), save.y());
    if (!e2e::wait_for([&] { return count_files(s.home(), "*.png") > before && !editor_of(s, app.pid()); }, 30000,
                       50)) {
      std::printf("screenshot %d: not saved\n%s\n", i + 1, app.log().c_str());
      return 1;
    }
    settle(2000);
    if (i == 0) after_first = status_of(app.pid());
  }
  const Status after_shots = status_of(app.pid());
  keep_smaps(app.pid(), "screenshots");

  // A recording of a changing picture (an all-black screen would count as
  // failed grabs and be encoded only at the end), from the tray menu's
  // "Видео" entry.
  const QRect area(400, 300, 960, 540);
  e2e::Process picture;
  if (!picture.start({"ffplay", "-loglevel", "quiet", "-an", "-noborder", "-left", std::to_string(area.left()), "-top",
                      std::to_string(area.top()), "-f", "lavfi", "-i", "testsrc=size=960x540:rate=30"},
                     {{"DISPLAY", s.display()}, {"SDL_AUDIODRIVER", "dummy"}}) ||
      !e2e::wait_for([&] { return !s.windows_of(picture.pid()).empty(); }, 30000, 100)) {
    std::printf("no picture to record (ffplay)\n");
    return 1;
  }
  if (!s.choose_tray_menu_entry(app.pid(), 3)) {
    std::printf("no tray menu\n");
    return 1;
  }
  if (!e2e::wait_for([&] { return !s.large_windows_of(app.pid(), 1900, 1000).empty(); }, 30000, 50)) {
    std::printf("no area choice\n%s\n", app.log().c_str());
    return 1;
  }
  settle(500);
  s.drag(area.left(), area.top(), area.left() + area.width(), area.top() + area.height());
  settle(1500);
  const int bx = area.left() + area.width() / 2, by = area.top() + area.height() + 54;
  s.click(bx, by);
  settle(1000);
  // The program and the helpers it runs the video writers in.
  const auto helper_ticks = [&] {
    long sum = 0;
    for (pid_t p : bench::children_of(app.pid())) sum += cpu_ticks(p);
    return sum;
  };
  const long ticks0 = cpu_ticks(app.pid()), helper0 = helper_ticks();
  settle(record_s * 1000 - 2000);
  const long ticks1 = cpu_ticks(app.pid()), helper1 = helper_ticks();
  const Status while_recording = status_of(app.pid());
  std::vector<Status> helpers_recording;
  for (pid_t p : bench::children_of(app.pid())) helpers_recording.push_back(status_of(p));
  settle(1000);
  s.click(bx, by);
  if (!e2e::wait_for([&] { return count_files(s.home(), "screen_record_*.mp4") == 1; }, 60000, 100)) {
    std::printf("the recording was not saved\n%s\n", app.log().c_str());
    return 1;
  }
  settle(3000);
  const Status after_recording = status_of(app.pid());
  keep_smaps(app.pid(), "recording");
  const size_t helpers = bench::children_of(app.pid()).size();
  QString video_info;
  {
    QDirIterator it(s.home(), {QStringLiteral("screen_record_*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
    if (it.hasNext())
      video_info = QString::fromStdString(
                       s.run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height,nb_read_frames:format=duration", "-of", "compact=p=0",
                              it.next().toStdString()}))
                       .simplified();
  }

  // The yardstick in the same X session.
  e2e::Process bare;
  const QString bare_path = QDir(QString::fromLocal8Bit(argv[0])).absoluteFilePath(QStringLiteral("../bare_qt_window"));
  Status bare_status;
  if (bare.start({QDir::cleanPath(bare_path).toStdString()}, {{"DISPLAY", s.display()}, {"QT_QPA_PLATFORM", "xcb"}})) {
    settle(3000);
    bare_status = status_of(bare.pid());
  }

  report("idle in the tray", idle);
  report("after the first screenshot", after_first);
  report("after five screenshots", after_shots);
  report("while recording", while_recording);
  report("after a recording was saved", after_recording);
  report("bare Qt window", bare_status);
  const long hz = sysconf(_SC_CLK_TCK);
  std::printf("CPU while recording: %.2f s of %d s, its helpers %.2f s\n", double(ticks1 - ticks0) / hz,
              record_s - 2, double(helper1 - helper0) / hz);
  for (const Status& h : helpers_recording) report("a helper while recording", h);
  std::printf("the video: %s\n", qPrintable(video_info));
  std::printf("child processes left after the save: %zu\n", helpers);
  std::printf("after five screenshots: %+.1f MiB over idle; after the recording: %+.1f MiB over idle\n",
              (after_shots.rss_kb - idle.rss_kb) / 1024.0, (after_recording.rss_kb - idle.rss_kb) / 1024.0);
  return 0;
}
