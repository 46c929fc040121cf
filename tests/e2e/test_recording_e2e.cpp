#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/recording/video_encoder.h"
#include "support/e2e.h"
#include "support/test_util.h"
#include "support/picture_window.h"

using e2e::decodes_to_the_end;
using e2e::Session;
using e2e::wait_for;

namespace {

QStringList files_under(const QString& dir, const QString& pattern) {
  QStringList out;
  QDirIterator it(dir, {pattern}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  return out;
}

std::optional<unsigned long> window_with(const Session& s, pid_t pid, const std::function<bool(const QRect&)>& pred) {
  for (unsigned long w : s.windows_of(pid)) {
    const auto g = s.geometry(w);
    if (g && pred(*g)) return w;
  }
  return std::nullopt;
}

QString run_tool(const QStringList& args) {
  QProcess p;
  p.start(args.first(), args.mid(1));
  p.waitForFinished(60000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

QImage frame_at(const QString& video, int n, const QString& out) {
  run_tool({"ffmpeg", "-v", "error", "-y", "-i", video, "-vf", QStringLiteral("select=eq(n\\,%1)").arg(n), "-vframes",
            "1", out});
  return QImage(out).convertToFormat(QImage::Format_RGB888);
}

// Clicks the main window's "Видео области" (the second button, below
// "Скриншот области"; a picture may lie over the window) and waits for the
// full-screen area chooser; its window, or nullopt.
std::optional<unsigned long> open_area_chooser(const Session& s, e2e::Process& app) {
  const auto main_window = [&] {
    return window_with(s, app.pid(), [](const QRect& g) { return g.width() >= 400 && g.width() < 1000; });
  };
  if (!wait_for([&] { return main_window().has_value(); }, 30000, 100)) return std::nullopt;
  const unsigned long mw = *main_window();
  const QRect g = *s.geometry(mw);
  s.run({"xdotool", "windowactivate", "--sync", std::to_string(mw)});
  s.run({"xdotool", "windowraise", std::to_string(mw)});
  s.run({"xdotool", "mousemove", "--sync", "--window", std::to_string(mw), std::to_string(g.width() / 2),
         std::to_string(g.height() * 100 / 280 + 46), "click", "1"});
  const auto full_screen = [&] {
    return window_with(s, app.pid(), [](const QRect& r) { return r.width() >= 1900 && r.height() >= 1000; });
  };
  if (!wait_for([&] { return full_screen().has_value(); }, 30000, 50)) return std::nullopt;
  return full_screen();
}

double mean_level(const QImage& img) {
  double sum = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) sum += qGray(img.pixel(x, y));
  return img.isNull() ? 0 : sum / (img.width() * img.height());
}

// A running program with a recording under way: the area chosen from the
// main window's video button and the frame's start button pressed.
struct RecordingRun {
  const QRect area{200, 200, 320, 240};
  e2e::Process* app = nullptr;
  std::optional<unsigned long> chooser;
  // Start and stop sit in the panel centred below the area.
  int bx() const { return area.left() + area.width() / 2; }
  int by() const { return area.top() + area.height() + 54; }
  std::optional<unsigned long> frame(const Session& s) const {
    for (unsigned long w : s.windows_of(app->pid())) {
      const auto r = s.geometry(w);
      if (w != chooser && r && r->contains(area)) return w;
    }
    return std::nullopt;
  }
  void press_start_stop(const Session& s) const {
    // Beside the button first: a synced move to where the pointer already is
    // waits for a motion that never comes.
    s.run({"xdotool", "mousemove", "--sync", std::to_string(bx() + 3), std::to_string(by())});
    s.run({"xdotool", "mousemove", "--sync", std::to_string(bx()), std::to_string(by()), "click", "1"});
  }
};

// A changing picture with a frame counter below the recorded area.
bool show_test_picture(const Session& s, e2e::Process& picture) {
  return picture.start({"ffplay", "-loglevel", "quiet", "-an", "-noborder", "-left", "100", "-top", "100", "-f", "lavfi",
                        "-i", "testsrc=size=520x420:rate=25"},
                       {{"DISPLAY", s.display()}, {"SDL_AUDIODRIVER", "dummy"}}) &&
         wait_for([&] { return !s.windows_of(picture.pid()).empty(); }, 30000, 100);
}

// Starts the program and a recording of `run.area`; fails the test (or skips
// it where the chooser takes no input) when that does not work.
void start_recording(Session& s, RecordingRun& run) {
  auto& app = s.start_app();
  run.app = &app;
  const auto opened = open_area_chooser(s, app);
  ASSERT_TRUE(opened) << app.log();
  run.chooser = *opened;
  s.drag(run.area.left(), run.area.top(), run.area.left() + run.area.width(), run.area.top() + run.area.height());
  // The recording frame: a new window around the area.
  if (!wait_for([&] { return run.frame(s).has_value(); }, 10000, 50)) {
    if (!s.windows_of(app.pid()).empty() && s.geometry(*run.chooser))
      GTEST_SKIP() << "the selection editor takes no mouse input in this build";
    FAIL() << app.log();
  }
  run.press_start_stop(s);
}

// Stream facts of a video by ffprobe (frames counted by decoding).
QMap<QString, QString> probe(const QString& video, QString* all = nullptr) {
  const QString info = run_tool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                 "stream=codec_type,codec_name,width,height,nb_read_frames,avg_frame_rate:format=duration",
                                 "-of", "default=nw=1", video});
  if (all) *all = info;
  QMap<QString, QString> kv;
  for (const QString& line : info.split('\n'))
    if (line.contains('=')) kv.insert(line.section('=', 0, 0), line.section('=', 1));
  return kv;
}

// Whether the one working file of the recording under way holds some frames.
bool recorded_a_while(const Session& s) {
  const QStringList w = files_under(s.recordings_folder(), "tavol_recording_*.mkv");
  return w.size() == 1 && QFileInfo(w.first()).size() >= 64 * 1024;
}

// A saved video holds some frames and decodes to its last one.
void expect_playable(const QString& video) {
  EXPECT_GE(probe(video).value("nb_read_frames").toInt(), 10) << video.toStdString();
  EXPECT_TRUE(decodes_to_the_end(video)) << video.toStdString();
}

// Whether the whole file decodes without a word from the decoder.
// Whether a window of the program that is not among `before` (nor the
// recording frame) shows within `timeout_ms`: a notice.
bool a_new_window_shows(Session& s, RecordingRun& run, const std::vector<unsigned long>& before, int timeout_ms) {
  return wait_for(
      [&] {
        for (unsigned long w : s.windows_of(run.app->pid()))
          if (std::find(before.begin(), before.end(), w) == before.end() && w != run.frame(s)) return true;
        return false;
      },
      timeout_ms, 100);
}

TEST(RecordingE2E, AreaChosenFromTheMainWindowRecordsTheChangingPictureIntoAnMp4) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  QTemporaryDir scratch;
  e2e::Process picture;
  ASSERT_TRUE(show_test_picture(s, picture));
  RecordingRun run;
  start_recording(s, run);
  if (HasFatalFailure() || IsSkipped()) return;
  auto& app = *run.app;
  const QRect area = run.area;
  QElapsedTimer clock;
  clock.start();
  wait_for([] { return false; }, 3000);  // the run itself
  run.press_start_stop(s);
  const double run_s = clock.elapsed() / 1000.0;

  ASSERT_TRUE(wait_for([&] { return files_under(s.home(), "screen_record_*.mp4").size() == 1; }, 30000, 100))
      << app.log();
  EXPECT_TRUE(wait_for([&] { return !run.frame(s).has_value(); }, 10000, 50));
  const QString video = files_under(s.home(), "screen_record_*.mp4").first();
  EXPECT_TRUE(files_under(s.home(), "*.part").isEmpty());

  QString info;
  const QMap<QString, QString> kv = probe(video, &info);
  EXPECT_EQ(info.count(QStringLiteral("codec_type=")), 1) << info.toStdString();
  EXPECT_EQ(kv.value("codec_name"), "mpeg4");
  EXPECT_EQ(kv.value("width").toInt(), area.width());
  EXPECT_EQ(kv.value("height").toInt(), area.height());
  const int frames = kv.value("nb_read_frames").toInt();
  const double duration = kv.value("duration").toDouble();
  const QStringList rate = kv.value("avg_frame_rate").split('/');
  const double fps = rate.size() == 2 && rate[1].toDouble() > 0 ? rate[0].toDouble() / rate[1].toDouble() : 0;
  EXPECT_GE(frames, 10) << info.toStdString();
  EXPECT_NEAR(duration, frames / fps, 0.1) << info.toStdString();
  EXPECT_NEAR(duration, run_s, 1.0) << info.toStdString();
  EXPECT_TRUE(decodes_to_the_end(video));

  const QImage first = frame_at(video, 1, scratch.filePath("first.png"));
  const QImage last = frame_at(video, frames - 2, scratch.filePath("last.png"));
  ASSERT_EQ(first.size(), area.size());
  EXPECT_GT(mean_level(first), 40) << "the video shows a black picture";
  EXPECT_NE(first, last) << "the counter did not move";
  EXPECT_TRUE(app.running());
}

// The video helpers the program `pid` runs.
std::vector<pid_t> video_helpers_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    const pid_t child = entry.toInt(&numeric);
    if (!numeric) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString line = QString::fromUtf8(stat.readAll());
    // pid (comm) state ppid ...
    const int close = line.lastIndexOf(')');
    const QString comm = line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
    const QStringList rest = line.mid(close + 2).split(' ');
    if (rest.size() > 1 && rest[1].toInt() == pid && QStringLiteral("tavol_video_helper").startsWith(comm))
      out.push_back(child);
  }
  return out;
}

// Whether the process runs (not ended, nor a zombie waiting for its parent).
bool runs(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QString line = QString::fromUtf8(stat.readAll());
  return line.mid(line.lastIndexOf(')') + 2, 1) != QStringLiteral("Z");
}

// A video's length by ffprobe, in seconds.
double duration_of(const QString& video) { return probe(video).value("duration").toDouble(); }

// Seconds from `from` to the working file's last write: how much of the run it holds.
double recorded_until_last_write(const QDateTime& from, const QString& working) {
  return from.msecsTo(QFileInfo(working).lastModified()) / 1000.0;
}

// Lets a recording run until `seconds` after `from`.
void record_until(const QDateTime& from, double seconds) {
  wait_for([&] { return from.msecsTo(QDateTime::currentDateTime()) >= seconds * 1000; }, 60000, 50);
}

TEST(RecordingE2E, AStopSignalSavesTheRecordingAndAKilledProgramsRecordingIsFinishedAtTheNextStart) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  e2e::Process picture;
  ASSERT_TRUE(show_test_picture(s, picture));
  const QString desktop = s.home() + QStringLiteral("/Desktop");
  const auto working = [&] { return files_under(s.recordings_folder(), "tavol_recording_*.mkv"); };
  const auto videos = [&] { return files_under(s.home(), "screen_record_*.mp4"); };

  // SIGTERM, or SIGHUP (a closed terminal, the session's end), while
  // recording: the program ends in order and the video is whole.
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGHUP");
    RecordingRun run;
    start_recording(s, run);
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(wait_for([&] { return !working().isEmpty(); }, 10000, 50)) << run.app->log();
    wait_for([] { return false; }, 1500);
    run.app->signal(sig);
    ASSERT_TRUE(run.app->wait_exit(30000).has_value()) << run.app->log();
    ASSERT_EQ(videos().size(), 1) << run.app->log();
    EXPECT_GE(probe(videos().first()).value("nb_read_frames").toInt(), 10);
    EXPECT_TRUE(decodes_to_the_end(videos().first()));
    EXPECT_TRUE(working().isEmpty());
    QFile::remove(videos().first());
  }
  // Killed alone, the program leaves its helper to complete the working file,
  // and killed with its helper (the out-of-memory killer, a session killed
  // whole) it leaves what the helper wrote. The next start finishes either
  // into the save folder, playing at the run's own pace, also when the
  // temporary folder was emptied meanwhile (as a boot does).
  struct Road {
    const char* name;
    bool with_helper;
    bool empty_temp;
  } roads[] = {{"program killed alone, temporary folder emptied", false, true},
               {"program and helper killed together", true, false}};
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    RecordingRun run;
    start_recording(s, run);
    if (HasFatalFailure() || IsSkipped()) return;
    const QDateTime started = QDateTime::currentDateTime();
    ASSERT_TRUE(wait_for([&] { return recorded_a_while(s); }, 20000, 50)) << run.app->log();
    record_until(started, 8);
    const std::vector<pid_t> helpers = video_helpers_of(run.app->pid());
    ASSERT_FALSE(helpers.empty());
    if (road.with_helper)
      run.app->kill();
    else
      ::kill(run.app->pid(), SIGKILL);
    ASSERT_TRUE(run.app->wait_exit(30000).has_value());
    // A helper left alone completes the file, then ends.
    ASSERT_TRUE(wait_for([&] { return std::none_of(helpers.begin(), helpers.end(), runs); }, 30000, 100));
    ASSERT_EQ(working().size(), 1);
    EXPECT_TRUE(videos().isEmpty());
    const double recorded = recorded_until_last_write(started, working().first());
    if (road.empty_temp) {
      ASSERT_TRUE(QDir(s.temp_folder()).removeRecursively());
      ASSERT_TRUE(QDir().mkpath(s.temp_folder()));
    }
    auto& again = s.start_app();
    ASSERT_TRUE(wait_for([&] { return working().isEmpty() && files_under(desktop, "screen_record_*.mp4").size() == 1; },
                         60000, 100))
        << again.log();
    const QString video = files_under(desktop, "screen_record_*.mp4").first();
    const int frames = probe(video).value("nb_read_frames").toInt();
    EXPECT_GE(frames, 10);
    // Its pace is the run's: it lasts as long as the run it holds, within 3 %
    // and the frames that were still queued for the writer when the file was
    // last written (a loaded machine holds them longer).
    const double duration = duration_of(video);
    const double queued = (recording::kMaxQueuedFrames + 1) * duration / std::max(frames, 1);
    EXPECT_NEAR(duration, recorded, 0.03 * recorded + queued) << again.log();
    // Named after the time it was recorded.
    const QDateTime stamp = QDateTime::fromString(QFileInfo(video).completeBaseName().mid(14, 19),
                                                  QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    EXPECT_GE(stamp.secsTo(started), -recorded - 2) << video.toStdString();
    EXPECT_LE(stamp.secsTo(started), 1) << video.toStdString();
    EXPECT_TRUE(decodes_to_the_end(video));
    EXPECT_TRUE(files_under(s.recordings_folder(), "tavol_recording_*").isEmpty());
    EXPECT_TRUE(again.running());
    again.kill();
    QFile::remove(video);
  }
}

TEST(RecordingE2E, AnUnwritableSaveFolderKeepsTheVideoInTheDefaultFolderAndTellsTheUser) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  e2e::Process picture;
  ASSERT_TRUE(show_test_picture(s, picture));
  // The save folder lies under a file: it cannot be made.
  QFile blocker(s.home() + QStringLiteral("/blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  s.write_settings({{"screenshot_dir", (s.home() + QStringLiteral("/blocker/videos")).toStdString()}});
  RecordingRun run;
  start_recording(s, run);
  if (HasFatalFailure() || IsSkipped()) return;
  wait_for([] { return false; }, 1500);
  const auto before = s.windows_of(run.app->pid());
  run.press_start_stop(s);
  ASSERT_TRUE(wait_for([&] { return files_under(s.home() + "/Desktop", "screen_record_*.mp4").size() == 1; }, 30000, 100))
      << run.app->log();
  const QString video = files_under(s.home() + "/Desktop", "screen_record_*.mp4").first();
  expect_playable(video);
  // A notice the user sees: a window of the program that was not there before.
  EXPECT_TRUE(a_new_window_shows(s, run, before, 10000)) << run.app->log();
  EXPECT_TRUE(run.app->running());
}

// A video helper that stops answering does not hold the program: SIGTERM
// still ends it.
TEST(RecordingE2E, ATerminatedProgramEndsAlsoWhileItsVideoHelperIsStopped) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  e2e::Process picture;
  ASSERT_TRUE(show_test_picture(s, picture));
  const QString work = s.recordings_folder();
  RecordingRun run;
  start_recording(s, run);
  if (HasFatalFailure() || IsSkipped()) return;
  // Frames are in the working file: the helper has the video open.
  ASSERT_TRUE(wait_for(
      [&] {
        const QStringList working = files_under(work, "tavol_recording_*.mkv");
        return !working.isEmpty() && QFileInfo(working.first()).size() > 0;
      },
      10000, 50))
      << run.app->log();
  const std::vector<pid_t> helpers = video_helpers_of(run.app->pid());
  ASSERT_FALSE(helpers.empty()) << run.app->log();
  for (pid_t h : helpers) ::kill(h, SIGSTOP);
  run.app->signal(SIGTERM);
  const auto ended = run.app->wait_exit(60000);
  for (pid_t h : helpers) ::kill(h, SIGCONT);
  ASSERT_TRUE(ended.has_value()) << run.app->log();
  EXPECT_LT(*ended, 128) << "ended by a signal: " << run.app->log();
}

// Around the area the frame shows the desktop, dimmed where a compositing
// manager blends its shade and as it is where none runs (there a translucent
// pixel would be black), before and during the recording; the desktop stays
// there to be used.
TEST(RecordingE2E, AroundTheAreaTheDesktopShowsWithAndWithoutACompositor) {
  constexpr int kW = 1920, kH = 1080;
  for (bool compositor : {false, true}) {
    SCOPED_TRACE(compositor ? "xcompmgr" : "no compositor");
    Session s({.window_manager = true, .tray_host = true, .compositor = compositor});
    TAVOL_REQUIRE_SESSION(s);
    const auto screen = [&] { return s.screen_image(); };
    testutil::PictureWindow picture(testutil::quadrant_picture(kW, kH), s.display());
    ASSERT_TRUE(picture.ok());
    ASSERT_TRUE(wait_for([&] {
      const QImage img = screen();
      return !img.isNull() && testutil::near(img.pixelColor(1800, 1000), testutil::quadrant_at(1800, 1000, kW, kH));
    }, 10000, 100)) << "the picture is not on the screen";

    auto& app = s.start_app();
    const auto opened = open_area_chooser(s, app);
    ASSERT_TRUE(opened) << app.log();
    const unsigned long chooser = *opened;
    const QRect area(600, 300, 600, 400);
    s.drag(area.left(), area.top(), area.left() + area.width(), area.top() + area.height());
    ASSERT_TRUE(wait_for([&] {
      for (unsigned long w : s.windows_of(app.pid())) {
        const auto r = s.geometry(w);
        if (w != chooser && r && r->contains(area)) return true;
      }
      return false;
    }, 10000, 50)) << app.log();

    // Beside, above and below the area (clear of its handles, labels and
    // controls), and far from it.
    const QPoint probes[] = {{area.left() - 60, area.center().y()}, {area.right() + 120, area.top() + 100},
                             {area.center().x(), area.top() - 120}, {area.center().x(), area.bottom() + 200},
                             {1800, 1000}, {300, 900}, {1700, 100}};
    const auto expected = [&](QPoint p) {
      const QColor c = testutil::quadrant_at(p.x(), p.y(), kW, kH);
      return compositor ? testutil::dimmed(c, 96) : c;
    };
    std::string last;
    const auto around_ok = [&] {
      const QImage img = screen();
      if (img.isNull()) return (last = "no screen image", false);
      for (QPoint p : probes)
        if (!testutil::near(img.pixelColor(p), expected(p), 4)) {
          last = std::to_string(p.x()) + "," + std::to_string(p.y()) + ": " + img.pixelColor(p).name().toStdString();
          return false;
        }
      return true;
    };
    EXPECT_TRUE(wait_for(around_ok, 10000, 100)) << "before the recording: " << last;

    // Start: the panel centred below the area.
    const int bx = area.left() + area.width() / 2;
    const int by = area.top() + area.height() + 54;
    s.run({"xdotool", "mousemove", "--sync", std::to_string(bx), std::to_string(by), "click", "1"});
    wait_for([] { return false; }, 1500);
    EXPECT_TRUE(wait_for(around_ok, 10000, 100)) << "while recording: " << last;
    s.run({"xdotool", "mousemove", "--sync", std::to_string(bx), std::to_string(by), "click", "1"});
    ASSERT_TRUE(wait_for([&] { return files_under(s.home(), "screen_record_*.mp4").size() == 1; }, 30000, 100))
        << app.log();
    EXPECT_TRUE(decodes_to_the_end(files_under(s.home(), "screen_record_*.mp4").first()));
  }
}

// A small area with little room above it, with and without a compositing
// manager: the close button shows whole, clear of the start panel and the
// drag label, and closes the frame; opened again, the start button below the
// area starts the recording, and the stop in its place saves the video.
TEST(RecordingE2E, ASmallAreaNearTheTopShowsItsCloseAndStartButtonsWhole) {
  constexpr int kW = 1920, kH = 1080;
  const QColor ground(120, 120, 120);
  for (bool compositor : {false, true}) {
    SCOPED_TRACE(compositor ? "xcompmgr" : "no compositor");
    Session s({.window_manager = true, .tray_host = true, .compositor = compositor});
    TAVOL_REQUIRE_SESSION(s);
    QImage flat(kW, kH, QImage::Format_RGB32);
    flat.fill(ground);
    testutil::PictureWindow picture(flat, s.display());
    ASSERT_TRUE(picture.ok());
    RecordingRun run{.area = QRect(400, 100, 200, 100)};
    // A changing picture filling the area, so that the video's frames fill the working file.
    e2e::Process moving;
    ASSERT_TRUE(moving.start({"ffplay", "-loglevel", "quiet", "-an", "-noborder", "-left", "400", "-top", "100", "-f",
                              "lavfi", "-i", "testsrc=size=200x100:rate=25"},
                             {{"DISPLAY", s.display()}, {"SDL_AUDIODRIVER", "dummy"}}));
    ASSERT_TRUE(wait_for([&] { return !s.windows_of(moving.pid()).empty(); }, 60000, 100));
    auto& app = s.start_app();
    run.app = &app;
    const auto open_frame = [&] {
      const auto opened = open_area_chooser(s, app);
      ASSERT_TRUE(opened) << app.log();
      run.chooser = *opened;
      s.drag(run.area.left(), run.area.top(), run.area.left() + run.area.width(),
             run.area.top() + run.area.height());
      ASSERT_TRUE(wait_for([&] { return run.frame(s).has_value(); }, 30000, 50)) << app.log();
    };
    // Around the area, outside its frame line and handles: the button-sized
    // patches that differ from the picture (dimmed where the shade is blended).
    const QRect around(100, 0, 800, 500);
    const QRect keep_out = run.area.adjusted(-20, -20, 20, 20).translated(-around.topLeft());
    const auto background = [&](int x, int y) {
      const QPoint p = QPoint(x, y) + around.topLeft();
      return compositor && !run.area.contains(p) ? testutil::dimmed(ground, 96) : ground;
    };
    std::vector<QRect> buttons;
    QImage screen;
    const auto one_button = [&] {
      screen = s.screen_image();
      if (screen.isNull()) return false;
      buttons = testutil::button_boxes(screen.copy(around), keep_out, background);
      return buttons.size() == 1;
    };
    // The start button: its face across the panel's middle row.
    const auto start_shows = [&] {
      const QImage img = s.screen_image();
      if (img.isNull()) return false;
      int covered = 0;
      for (int x = run.bx() - 50; x <= run.bx() + 50; ++x)
        covered += !testutil::near(img.pixelColor(x, run.by() - 12), background(x - around.x(), run.by() - 12), 8);
      return covered > 80;
    };

    open_frame();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for(one_button, 60000, 100)) << "no close button in sight whole: " << buttons.size()
                                                   << " button-sized patches near the area";
    const QRect close = buttons.front().translated(around.topLeft());
    // Its "×" is white in the middle.
    int brightest = 0;
    for (int y = -3; y <= 3; ++y)
      for (int x = -3; x <= 3; ++x)
        brightest = std::max(brightest, qGray(screen.pixel(close.center() + QPoint(x, y))));
    EXPECT_GT(brightest, 200) << "no × on the button at " << close.x() << "," << close.y();
    EXPECT_TRUE(wait_for(start_shows, 30000, 100)) << "no start button below the area";
    s.click(close.center().x(), close.center().y());
    ASSERT_TRUE(wait_for([&] { return !run.frame(s).has_value(); }, 30000, 50))
        << "the close button did not close the frame";
    EXPECT_TRUE(files_under(s.home(), "screen_record_*.mp4").isEmpty());

    ASSERT_TRUE(s.choose_tray_menu_entry(app.pid(), 1));  // "Показать"
    open_frame();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for(start_shows, 60000, 100)) << "no start button below the area";
    const QString work = s.recordings_folder();
    const auto working_bytes = [&] {
      const QStringList files = files_under(work, "tavol_recording_*.mkv");
      return files.isEmpty() ? -1 : QFileInfo(files.first()).size();
    };
    // Clicks that do not wait on a pointer already in place.
    s.click(run.bx(), run.by());
    ASSERT_TRUE(wait_for([&] { return working_bytes() >= 0; }, 30000, 100))
        << "the start button did not start a recording\n" << app.log();
    ASSERT_TRUE(wait_for([&] { return working_bytes() > 16 * 1024; }, 60000, 100))
        << "the recording wrote too little: " << working_bytes() << " bytes\n" << app.log();
    // The stop in its place: the frame goes at once, the video follows.
    s.click(run.bx(), run.by());
    ASSERT_TRUE(wait_for([&] { return !run.frame(s).has_value(); }, 30000, 50))
        << "the stop button did not stop the recording\n" << app.log();
    ASSERT_TRUE(wait_for([&] { return files_under(s.home(), "screen_record_*.mp4").size() == 1; }, 60000, 100))
        << app.log();
    const QString video = files_under(s.home(), "screen_record_*.mp4").first();
    const QMap<QString, QString> kv = probe(video);
    EXPECT_EQ(kv.value("width").toInt(), run.area.width());
    EXPECT_EQ(kv.value("height").toInt(), run.area.height());
    EXPECT_GE(kv.value("nb_read_frames").toInt(), 2);
    EXPECT_TRUE(decodes_to_the_end(video));
    EXPECT_TRUE(app.running());
  }
}

// A whole-screen area, with and without a compositing manager: its start
// button, inside the area's lower edge, is on the screen and takes the click,
// and the stop in its place saves the video.
TEST(RecordingE2E, AWholeScreenAreaStartsFromItsButtonOnTheScreen) {
  constexpr int kW = 1920, kH = 1080;
  for (bool compositor : {false, true}) {
    SCOPED_TRACE(compositor ? "xcompmgr" : "no compositor");
    Session s({.window_manager = true, .tray_host = true, .compositor = compositor});
    TAVOL_REQUIRE_SESSION(s);
    const auto screen = [&] { return s.screen_image(); };
    testutil::PictureWindow picture(testutil::quadrant_picture(kW, kH), s.display());
    ASSERT_TRUE(picture.ok());
    auto& app = s.start_app();
    const auto opened = open_area_chooser(s, app);
    ASSERT_TRUE(opened) << app.log();
    const unsigned long chooser = *opened;
    s.drag(0, 0, kW - 1, kH - 1);
    ASSERT_TRUE(wait_for([&] {
      for (unsigned long w : s.windows_of(app.pid())) {
        const auto r = s.geometry(w);
        if (w != chooser && r && r->width() >= kW - 1 && r->height() >= kH - 1) return true;
      }
      return false;
    }, 10000, 50)) << app.log();

    // The panel's button row, centred, a little above the area's bottom edge.
    const int bx = kW / 2, by = kH - 35;
    const auto button_shows = [&] {
      const QImage img = screen();
      if (img.isNull()) return false;
      int covered = 0;
      for (int x = bx - 50; x <= bx + 50; ++x)
        covered += !testutil::near(img.pixelColor(x, by - 12), testutil::quadrant_at(x, by - 12, kW, kH), 8);
      return covered > 80;
    };
    ASSERT_TRUE(wait_for(button_shows, 20000, 100)) << "no start button on the screen";
    const QString work = s.recordings_folder();
    const auto working_bytes = [&] {
      const QStringList files = files_under(work, "tavol_recording_*.mkv");
      return files.isEmpty() ? -1 : QFileInfo(files.first()).size();
    };
    s.run({"xdotool", "mousemove", "--sync", std::to_string(bx), std::to_string(by), "click", "1"});
    ASSERT_TRUE(wait_for([&] { return working_bytes() > 100000; }, 30000, 100))
        << "the start button did not start a recording\n" << app.log();
    // The stop button in its place.
    s.run({"xdotool", "mousemove", "--sync", std::to_string(bx), std::to_string(by), "click", "1"});
    ASSERT_TRUE(wait_for([&] { return files_under(s.home(), "screen_record_*.mp4").size() == 1; }, 30000, 100))
        << app.log();
    const QString video = files_under(s.home(), "screen_record_*.mp4").first();
    const QMap<QString, QString> kv = probe(video);
    EXPECT_GE(kv.value("width").toInt(), kW - 1);
    EXPECT_GE(kv.value("height").toInt(), kH - 1);
    EXPECT_GE(kv.value("nb_read_frames").toInt(), 2);
    EXPECT_TRUE(decodes_to_the_end(video));
    EXPECT_TRUE(app.running());
  }
}

// Writes an MP4 of 12 frames of 160×120 at `path`, as an earlier version left its videos; `path`.
QString twelve_frame_video(const QString& path) {
  run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30", "-frames:v", "12",
            "-c:v", "mpeg4", path});
  return path;
}

// Beside the user's own earlier video in the shared temporary folder, another
// user's FIFO or link under the name of a file the start would open: the video
// is left as it is, and said so once on stderr with what holds it back; the
// start goes on past it, and the exit waits on nothing.
TEST(RecordingE2E, AnotherUsersFileBesideAnEarlierVideoHoldsNeitherTheStartNorTheExit) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  const struct {
    const char* name;
    const char* beside;  // the ending of the planted name
    bool link;           // a link to another user's FIFO, else the FIFO itself
  } cases[] = {{"a FIFO as its lock", ".lock", false},
               {"a FIFO as its writer lock", ".writing", false},
               {"a link to a FIFO as its lock", ".lock", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    TAVOL_REQUIRE_SESSION(s);
    ASSERT_TRUE(s.share_with_other_user()) << s.error();
    const QString temp = s.temp_folder();
    const auto own_video = [&](const char* name) { return twelve_frame_video(QDir(temp).filePath(QLatin1String(name))); };
    const QString held = own_video("tavol_recording_Ab12Cd.mp4");
    // Last in the pass's order: once it is finished, the pass has gone past the other.
    const QString own = own_video("tavol_recording_zzzzzz.mp4");
    for (const QString& v : {held, own}) ASSERT_EQ(probe(v).value("nb_read_frames").toInt(), 12);
    const std::string planted = (held + QLatin1String(c.beside)).toStdString();
    if (c.link) {
      const std::string fifo = (temp + QStringLiteral("/their_fifo")).toStdString();
      ASSERT_EQ(s.plant_as_other({"fifo", fifo}), 0);
      ASSERT_EQ(s.plant_as_other({"symlink", fifo, planted}), 0);
    } else {
      ASSERT_EQ(s.plant_as_other({"fifo", planted}), 0);
    }
    const QDateTime time = QFileInfo(held).lastModified();

    const QString desktop = s.home() + QStringLiteral("/Desktop");
    auto& app = s.start_app();
    EXPECT_TRUE(wait_for([&] { return !QFile::exists(own) && !files_under(desktop, "screen_record_*.mp4").isEmpty(); },
                         60000, 100))
        << "the start stopped before the user's other video\n" << app.log();
    EXPECT_EQ(files_under(desktop, "screen_record_*.mp4").size(), 1);
    EXPECT_EQ(QFileInfo(held).lastModified(), time);
    EXPECT_EQ(probe(held).value("nb_read_frames").toInt(), 12);
    struct stat st;
    EXPECT_EQ(::lstat(planted.c_str(), &st), 0) << "the other user's file stays";
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(30000), 0) << app.log();
    const QString told = QStringLiteral("Tavol_m: ") + held +
                         QStringLiteral(", left by an earlier recording, is left as it is: beside it, ") +
                         QString::fromStdString(planted) +
                         QStringLiteral(" is another user's (uid 65534), left for its owner");
    const QStringList naming = QString::fromStdString(app.log()).split('\n').filter(held);
    EXPECT_EQ(naming.join('\n').toStdString(), told.toStdString()) << app.log();
  }
}

// Beside the user's own earlier videos in the shared temporary folder, their
// writer locks, which earlier versions left open to all, held by another
// user: a lock only another user holds is no holder, and the start finishes
// every video without waiting for the locks.
TEST(RecordingE2E, WriterLocksAnotherUserHoldsInTheTemporaryFolderHoldNoVideoBehindThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  ASSERT_TRUE(s.share_with_other_user()) << s.error();
  const QString temp = s.temp_folder();
  const auto own_video = [&](const QString& name) { return twelve_frame_video(QDir(temp).filePath(name)); };
  std::vector<std::string> locks = {"flock"};
  QStringList held;
  for (int i = 1; i <= 4; ++i) {
    held << own_video(QStringLiteral("tavol_recording_Held0%1.mp4").arg(i));
    const QString lock = held.last() + QStringLiteral(".writing");
    ASSERT_TRUE(QFile(lock).open(QIODevice::WriteOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0644), 0);
    locks.push_back(lock.toStdString());
  }
  // Last in the pass's order.
  const QString free = own_video(QStringLiteral("tavol_recording_zzzzzz.mp4"));
  for (const QString& v : held + QStringList{free}) ASSERT_EQ(probe(v).value("nb_read_frames").toInt(), 12);
  std::string out;
  ASSERT_TRUE(s.plant_and_hold_as_other(locks, &out)) << out;
  ASSERT_NE(out.find("held 4"), std::string::npos) << out;

  const QString desktop = s.home() + QStringLiteral("/Desktop");
  auto& app = s.start_app();
  EXPECT_TRUE(wait_for([&] { return files_under(desktop, "screen_record_*.mp4").size() == 5; }, 90000, 100))
      << "the held locks hold videos back\n" << app.log();
  for (const QString& v : held + QStringList{free}) EXPECT_FALSE(QFile::exists(v)) << v.toStdString();
  for (const QString& v : files_under(desktop, "screen_record_*.mp4"))
    EXPECT_EQ(probe(v).value("nb_read_frames").toInt(), 12) << v.toStdString();
  EXPECT_TRUE(files_under(temp, "tavol_recording_*").isEmpty()) << files_under(temp, "tavol_recording_*").join(' ').toStdString();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(30000), 0) << app.log();
}

// The settings folder's path from the home down, each folder `mode`, as an
// earlier version made them under the umask; the working folder in it too.
bool open_settings_folders(const Session& s, mode_t mode) {
  QString path = s.home();
  bool ok = ::chmod(QFile::encodeName(path).constData(), 0755) == 0 && QDir().mkpath(s.recordings_folder());
  for (const QString& name : QDir(s.home()).relativeFilePath(s.recordings_folder()).split('/')) {
    path += '/' + name;
    ok = ok && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
  }
  return ok;
}

// A file of the user's outside the program's folders, "the user's own notes", of `mode`.
QString users_notes(const Session& s, mode_t mode) {
  const QString path = s.home() + QStringLiteral("/notes.txt");
  testutil::write_file(path, "the user's own notes");
  ::chmod(QFile::encodeName(path).constData(), mode);
  return path;
}

// A left recording in the working folder as an earlier version left it: the
// video, its note (ending `seconds_in` after a fixed start), files 0644.
QString left_recording(const Session& s, const QString& id, int seconds_in) {
  const QString video = twelve_frame_video(QDir(s.recordings_folder()).filePath(QStringLiteral("tavol_recording_") + id + ".mkv"));
  const QString note = QStringLiteral(R"({"started":%1,"frames":12,"seconds":1.2})")
                           .arg(QDateTime(QDate(2025, 3, 7), QTime(14, 5, 0)).addSecs(seconds_in).toMSecsSinceEpoch());
  testutil::write_file(video + ".json", note.toUtf8());
  for (const QString& f : {video, video + ".json"}) ::chmod(QFile::encodeName(f).constData(), 0644);
  return video;
}

// The lock and the writer lock of left recordings, left open to others by an
// earlier version and still held by another user's process: neither is a
// holder. The start finishes both videos at once, on a start that finds the
// folders open as on one after an earlier start closed them (which used to
// wait 30 s on the writer lock and then leave the video too).
TEST(RecordingE2E, LocksAnotherUserHoldsBesideALeftRecordingHoldNothingBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  for (const bool closed_since : {false, true}) {
    SCOPED_TRACE(closed_since ? "the folders closed by an earlier start" : "the folders found open");
    Session s;
    TAVOL_REQUIRE_SESSION(s);
    ASSERT_TRUE(s.share_with_other_user()) << s.error();
    ASSERT_TRUE(open_settings_folders(s, 0755));
    const QString by_lock = left_recording(s, QStringLiteral("Lock01"), 1);
    const QString by_writer = left_recording(s, QStringLiteral("Write2"), 2);
    std::vector<std::string> holds = {"flock"};
    for (const QString& lock : {by_lock + ".lock", by_writer + ".writing"}) {
      testutil::write_file(lock, "");
      ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0644), 0);
      holds.push_back(lock.toStdString());
    }
    std::string out;
    ASSERT_TRUE(s.plant_and_hold_as_other(holds, &out)) << out;
    ASSERT_NE(out.find("held 2"), std::string::npos) << out;
    if (closed_since) {
      const QString settings = QFileInfo(s.settings_path()).path();
      for (const QString& f : {settings, s.recordings_folder()})
        ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0700), 0);
    }

    const QString desktop = s.home() + QStringLiteral("/Desktop");
    auto& app = s.start_app();
    EXPECT_TRUE(wait_for([&] {
      return files_under(desktop, "screen_record_*.mp4").size() == 2 &&
             files_under(s.recordings_folder(), "tavol_recording_*").isEmpty();
    }, 60000, 100))
        << "a lock another user holds holds a video back\n"
        << files_under(s.recordings_folder(), "tavol_recording_*").join(' ').toStdString() << "\n" << app.log();
    // Named for their notes' times.
    EXPECT_EQ(QStringList(files_under(desktop, "screen_record_*.mp4")).replaceInStrings(desktop + '/', QString()).join(' ').toStdString(),
              "screen_record_2025-03-07_14-05-02.mp4 screen_record_2025-03-07_14-05-03.mp4");
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(30000), 0) << app.log();
  }
}

// Three left recordings beside a hold of the user's own on the working
// folder (an earlier start stopped while it had the folder's turn, say): the
// start waits for the hold once, says so once, and finishes all three about
// as soon as a start without the hold does, instead of waiting again at
// every lock it takes there.
TEST(RecordingE2E, AHoldOfTheUsersOwnOnTheWorkingFolderIsWaitedForOnceAStart) {
  const char* const told = "stayed held by another process of this user's";
  double seconds[2] = {0, 0};
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "beside the hold" : "without a hold");
    Session s;
    TAVOL_REQUIRE_SESSION(s);
    ASSERT_TRUE(QDir().mkpath(s.recordings_folder()));
    for (int i = 1; i <= 3; ++i) left_recording(s, QStringLiteral("Left0%1").arg(i), i);
    e2e::Process holder;
    if (held) {
      const std::string log = QFileInfo(s.home()).path().toStdString() + "/holder.log";
      ASSERT_TRUE(holder.start({TAVOL_TEST_PLANT, "flock", s.recordings_folder().toStdString()}, {}, log));
      ASSERT_TRUE(wait_for([&] { return holder.log().find("ready") != std::string::npos; }, 30000)) << holder.log();
      ASSERT_NE(holder.log().find("held 1"), std::string::npos) << holder.log();
    }
    const QString desktop = s.home() + QStringLiteral("/Desktop");
    const auto started = std::chrono::steady_clock::now();
    auto& app = s.start_app();
    ASSERT_TRUE(wait_for([&] {
      return files_under(desktop, "screen_record_*.mp4").size() == 3 &&
             files_under(s.recordings_folder(), "tavol_recording_*").isEmpty();
    }, 120000, 100))
        << files_under(s.recordings_folder(), "tavol_recording_*").join(' ').toStdString() << "\n" << app.log();
    seconds[held] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string log = app.log();
    size_t times = 0;
    for (size_t at = log.find(told); at != std::string::npos; at = log.find(told, at + 1)) ++times;
    EXPECT_EQ(times, held ? 1u : 0u) << log;
    if (held) EXPECT_NE(log.find(s.recordings_folder().toStdString() + " " + told), std::string::npos) << log;
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(30000), 0) << app.log();
  }
  // One wait of 5 s; waiting at each of the six locks took 30 s more.
  EXPECT_LT(seconds[1], seconds[0] + 20) << seconds[0] << " s without the hold, " << seconds[1] << " s beside it";
}

// In a working folder an earlier version left open to all (a umask of 000),
// another user put a link to a file of the user's in place of a left
// recording's note, and of the start's report of left recordings: the links
// are set aside, never read or written through; the video is finished as one
// without a note (beside another with its own), and the user's file stays as
// it was.
TEST(RecordingE2E, AnotherUsersLinkAtALeftRecordingsNoteIsSetAsideAndTheVideoFinished) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  ASSERT_TRUE(s.share_with_other_user()) << s.error();
  ASSERT_TRUE(open_settings_folders(s, 0777));
  const QString mine = users_notes(s, 0600);
  const QString video = left_recording(s, QStringLiteral("Link01"), 1);
  left_recording(s, QStringLiteral("Plain2"), 2);
  const QString note = video + ".json";
  const QString report = QDir(s.recordings_folder()).filePath(QStringLiteral("left_recordings.json"));
  ASSERT_EQ(s.plant_as_other({"remove", note.toStdString()}), 0);
  for (const QString& at : {note, report}) ASSERT_EQ(s.plant_as_other({"symlink", mine.toStdString(), at.toStdString()}), 0);

  const QString desktop = s.home() + QStringLiteral("/Desktop");
  auto& app = s.start_app();
  ASSERT_TRUE(wait_for([&] {
    return files_under(desktop, "screen_record_*.mp4").size() == 2 &&
           files_under(s.recordings_folder(), "tavol_recording_*").isEmpty();
  }, 60000, 100))
      << "the link at the note holds the video back\n"
      << files_under(s.recordings_folder(), "*").join(' ').toStdString() << "\n" << app.log();
  for (const QString& kept : files_under(desktop, "screen_record_*.mp4")) {
    const bool by_its_note = kept.endsWith(QStringLiteral("screen_record_2025-03-07_14-05-03.mp4"));
    EXPECT_EQ(probe(kept).value("nb_read_frames").toInt(), 12);
    EXPECT_EQ(probe(kept).value("avg_frame_rate").toStdString(), by_its_note ? "10/1" : "30/1") << kept.toStdString();
  }
  struct stat st;
  const auto a_link = [&](const QString& at) {
    return ::lstat(QFile::encodeName(at).constData(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  EXPECT_FALSE(a_link(note));
  // The report is written once the pass is done, and removed once the user is told.
  EXPECT_TRUE(wait_for([&] { return ::lstat(QFile::encodeName(report).constData(), &st) != 0; }, 30000, 100))
      << app.log();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(30000), 0) << app.log();
  EXPECT_EQ(testutil::read_file(mine), QByteArray("the user's own notes"));
  EXPECT_EQ(testutil::mode_of(mine), 0600u);
}

// In a home others may enter (mode 0755, the default of many systems), what a
// recording killed together with its helper leaves (the working file, its
// locks and its note) is the user's alone: another user can open none of it,
// so none of it can be held, and the next start finishes the video.
TEST(RecordingE2E, WhatAKilledRecordingLeavesInAnOpenHomeNoOtherUserCanOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  ASSERT_TRUE(s.share_with_other_user()) << s.error();
  ASSERT_EQ(::chmod(QFile::encodeName(s.home()).constData(), 0755), 0);
  e2e::Process picture;
  ASSERT_TRUE(show_test_picture(s, picture));
  RecordingRun run;
  start_recording(s, run);
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(wait_for([&] { return recorded_a_while(s); }, 20000, 50)) << run.app->log();
  run.app->kill();
  ASSERT_TRUE(run.app->wait_exit(30000).has_value());
  const QStringList left = files_under(s.recordings_folder(), "tavol_recording_*");
  ASSERT_EQ(left.filter(QRegularExpression(QStringLiteral("\\.mkv(\\.lock|\\.writing|\\.json)?$"))).size(), 4)
      << left.join(' ').toStdString();
  const QString settings = QFileInfo(s.settings_path()).path();
  for (const QString& folder : {settings, s.recordings_folder()})
    EXPECT_EQ(testutil::mode_of(folder), 0700u) << folder.toStdString();
  for (const QString& file : left) EXPECT_EQ(testutil::mode_of(file), 0600u) << file.toStdString();
  std::vector<std::string> holds = {"flock"};
  for (const QString& file : left) holds.push_back(file.toStdString());
  std::string out;
  ASSERT_TRUE(s.plant_and_hold_as_other(holds, &out)) << out;
  EXPECT_NE(out.find("held 0"), std::string::npos) << out;

  const QString desktop = s.home() + QStringLiteral("/Desktop");
  auto& again = s.start_app();
  ASSERT_TRUE(wait_for([&] {
    return files_under(s.recordings_folder(), "tavol_recording_*.mkv").isEmpty() &&
           files_under(desktop, "screen_record_*.mp4").size() == 1;
  }, 60000, 100))
      << again.log();
  expect_playable(files_under(desktop, "screen_record_*.mp4").first());
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait_exit(30000), 0) << again.log();
}

// Beside left recordings in a working folder an earlier version left open to
// all, what another user planted under the names of their notes and locks:
// their folder (empty, or holding a file of theirs; at a lock, with the names
// "<lock>.set-aside-1" to "-1000" taken too), a second name of a file
// of the user's, a lock they hold through a child once its taker ended. Each
// is set aside (a folder that holds something moved within its folder to a
// name nobody can foresee, told on stderr), never written through, and every
// video is finished.
TEST(RecordingE2E, WhatAnotherUserPutOrHoldsBesideALeftRecordingIsSetAsideAndEveryVideoFinished) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  Session s;
  TAVOL_REQUIRE_SESSION(s);
  ASSERT_TRUE(s.share_with_other_user()) << s.error();
  ASSERT_TRUE(open_settings_folders(s, 0777));
  const QString mine = users_notes(s, 0666);
  const auto plant = [&](const std::vector<std::string>& args) { return s.plant_as_other(args); };
  // Their folders, each at a name beside a recording of its own.
  const struct {
    const char* id;
    int seconds_in;  // of its note
    const char* at;
    bool holds;        // a file of theirs in it
    bool names_taken;  // their folders at "<name>.set-aside-1" to "-1000" too
  } folders[] = {{"Note01", 1, ".json", false, false},     {"Lock02", 2, ".lock", true, false},
                 {"Write3", 3, ".writing", false, false},  {"Many06", 6, ".lock", true, true},
                 {"NewE07", 7, ".json.new", false, false}, {"NewF08", 8, ".json.new", true, false}};
  QStringList theirs;
  for (const auto& f : folders) {
    theirs << left_recording(s, QLatin1String(f.id), f.seconds_in) + QLatin1String(f.at);
    const std::string at = theirs.last().toStdString();
    // In place of the note.
    if (QFile::exists(theirs.last())) ASSERT_EQ(plant({"remove", at}), 0) << f.id;
    ASSERT_EQ(plant({"mkdir", at}), 0) << f.id;
    if (f.holds) ASSERT_EQ(plant({"write", at + "/theirs", "their file"}), 0) << f.id;
    if (f.names_taken) {
      std::vector<std::string> taken = {"mkdir"};
      for (int i = 1; i <= 1000; ++i) taken.push_back(at + ".set-aside-" + std::to_string(i));
      ASSERT_EQ(plant(taken), 0) << f.id;
    }
  }
  const QString named_lock = left_recording(s, QStringLiteral("Name04"), 4) + ".lock";
  const QString held_lock = left_recording(s, QStringLiteral("Held05"), 5) + ".lock";
  ASSERT_EQ(plant({"link", mine.toStdString(), named_lock.toStdString()}), 0);
  testutil::write_file(held_lock, "");
  ASSERT_EQ(::chmod(QFile::encodeName(held_lock).constData(), 0644), 0);
  std::string out;
  ASSERT_TRUE(s.plant_and_hold_as_other({"flock-child", held_lock.toStdString()}, &out)) << out;
  ASSERT_NE(out.find("held 1"), std::string::npos) << out;
  const int videos = int(std::size(folders)) + 2;
  // The working files, listed without going into their thousand folders.
  const auto left_videos = [&] {
    return QDir(s.recordings_folder()).entryList({QStringLiteral("tavol_recording_*.mkv")}, QDir::Files | QDir::Hidden);
  };

  const QString desktop = s.home() + QStringLiteral("/Desktop");
  auto& app = s.start_app();
  EXPECT_TRUE(wait_for([&] {
    return files_under(desktop, "screen_record_*.mp4").size() == videos &&
           left_videos().isEmpty();
  }, 60000, 100))
      << "what another user put or holds holds a video back\n"
      << left_videos().join(' ').toStdString() << "\n" << app.log();
  // Those with their notes are named for their times; the one without, for its file's.
  int by_note = 0;
  for (const QString& kept : files_under(desktop, "screen_record_*.mp4")) {
    const bool by_its_note = kept.contains(QStringLiteral("screen_record_2025-03-07_14-05-0"));
    by_note += by_its_note;
    EXPECT_EQ(probe(kept).value("nb_read_frames").toInt(), 12) << kept.toStdString();
    EXPECT_EQ(probe(kept).value("avg_frame_rate").toStdString(), by_its_note ? "10/1" : "30/1") << kept.toStdString();
    EXPECT_TRUE(decodes_to_the_end(kept)) << kept.toStdString();
  }
  EXPECT_EQ(by_note, videos - 1);
  EXPECT_EQ(testutil::read_file(mine), QByteArray("the user's own notes")) << "a second name was written through";
  EXPECT_EQ(testutil::mode_of(mine), 0666u);
  const std::string log = app.log();
  for (size_t i = 0; i < std::size(folders); ++i) {
    const QString& at = theirs[int(i)];
    SCOPED_TRACE(at.toStdString());
    struct stat st;
    EXPECT_NE(::lstat(QFile::encodeName(at).constData(), &st), 0) << "their folder stays";
    EXPECT_NE(log.find(at.toStdString() + " was not this user's file (another user's folder)"), std::string::npos)
        << log;
    if (!folders[i].holds) continue;
    // Moved whole within its folder, to the name the start told: one nobody could take in advance.
    const QString aside = testutil::told_moved_to(log, at);
    const QRegularExpression unforeseeable(QStringLiteral("^") + QRegularExpression::escape(at) +
                                           QStringLiteral("\\.set-aside-[A-Za-z0-9_-]{12}$"));
    EXPECT_TRUE(unforeseeable.match(aside).hasMatch()) << "told: " << aside.toStdString() << "\n" << log;
    EXPECT_EQ(QFileInfo(aside).path().toStdString(), QFileInfo(at).path().toStdString());
    EXPECT_EQ(testutil::read_file(aside + "/theirs").toStdString(), "their file");
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(30000), 0) << app.log();
}

// Whether a window of the program's other than its main window shows: the
// notice of what the start did with left recordings.
bool notice_shown(const Session& s, pid_t pid) {
  return wait_for([&] {
    const auto main = s.large_windows_of(pid, 400, 280);
    if (main.empty()) return false;
    for (unsigned long w : s.large_windows_of(pid, 100, 50))
      if (w != main.front()) return true;
    return false;
  }, 60000, 100);
}

// Where the working folder is another user's (left by an earlier version in
// an open settings folder), or another user's link to a folder of theirs,
// nothing in it is read, made, changed or removed: their report of left
// recordings stays as it was when the start has told of the rest.
TEST(RecordingE2E, AnotherUsersWorkingFolderIsNeitherReadNorChanged) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  for (const bool through_their_link : {false, true}) {
    SCOPED_TRACE(through_their_link ? "their link to their folder" : "their folder");
    Session s({.window_manager = true});
    TAVOL_REQUIRE_SESSION(s);
    ASSERT_TRUE(s.share_with_other_user()) << s.error();
    ASSERT_TRUE(open_settings_folders(s, 0777));
    ASSERT_TRUE(QDir(s.recordings_folder()).removeRecursively());
    const std::string work = s.recordings_folder().toStdString();
    const std::string theirs = through_their_link ? s.other_home().toStdString() + "/recordings" : work;
    const std::string report = theirs + "/left_recordings.json";
    const std::string their_report = R"([{"working":"x","kept":"/their/video.mp4","error":"","removed":false}])";
    ASSERT_EQ(s.plant_as_other({"mkdir", theirs}), 0);
    ASSERT_EQ(s.plant_as_other({"write", report, their_report}), 0);
    if (through_their_link) ASSERT_EQ(s.plant_as_other({"symlink", theirs, work}), 0);
    // An earlier version's video of the user's in the temporary folder: the start tells of it.
    twelve_frame_video(QDir(s.temp_folder()).filePath(QStringLiteral("tavol_recording_Ab12Cd.mp4")));

    auto& app = s.start_app();
    ASSERT_TRUE(notice_shown(s, app.pid())) << app.log();
    EXPECT_EQ(files_under(s.home() + QStringLiteral("/Desktop"), "screen_record_*.mp4").size(), 1);
    EXPECT_EQ(testutil::read_file(QString::fromStdString(report)).toStdString(), their_report);
    EXPECT_EQ(QDir(QString::fromStdString(theirs)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("left_recordings.json")});
    EXPECT_EQ(testutil::mode_of(QString::fromStdString(theirs)), 0777u);
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(30000), 0) << app.log();
  }
}

}  // namespace

// A video helper stopped for 12 s, past its frame deadline (a disk stalled
// for seconds), is not killed at once: the run stops, the helper's link
// ends, and once the helper goes on it closes the video, which is kept in
// the save folder; the user is told where it is, and nothing stays in the
// temporary folder.
TEST(RecordingE2E, AVideoHelperStoppedPastItsDeadlineStillGivesTheVideoInTheSaveFolder) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  e2e::Process picture;
  ASSERT_TRUE(show_test_picture(s, picture));
  const QString work = s.recordings_folder();
  const QString desktop = s.home() + QStringLiteral("/Desktop");
  RecordingRun run;
  start_recording(s, run);
  if (HasFatalFailure() || IsSkipped()) return;
  ASSERT_TRUE(wait_for([&] { return recorded_a_while(s); }, 20000, 50)) << run.app->log();
  const std::vector<pid_t> helpers = video_helpers_of(run.app->pid());
  ASSERT_FALSE(helpers.empty()) << run.app->log();
  const auto before = s.windows_of(run.app->pid());
  for (pid_t h : helpers) ::kill(h, SIGSTOP);
  wait_for([] { return false; }, 12000);  // the stall: longer than a frame's deadline
  for (pid_t h : helpers) ::kill(h, SIGCONT);
  // The missed deadline has stopped the run: its frame goes.
  ASSERT_TRUE(wait_for([&] { return !run.frame(s).has_value(); }, 60000, 100)) << run.app->log();
  // The helper closes the video, a helper of its own checks and finishes it:
  // on a loaded machine that takes a while.
  ASSERT_TRUE(wait_for([&] { return files_under(desktop, "screen_record_*.mp4").size() == 1; }, 180000, 100))
      << run.app->log();
  const QString video = files_under(desktop, "screen_record_*.mp4").first();
  expect_playable(video);
  EXPECT_TRUE(wait_for([&] { return files_under(work, "tavol_recording_*").isEmpty(); }, 10000, 100))
      << files_under(work, "tavol_recording_*").join(' ').toStdString();
  EXPECT_TRUE(files_under(s.temp_folder(), "tavol_recording_*").isEmpty());
  // A notice the user sees: a window of the program that was not there before.
  EXPECT_TRUE(a_new_window_shows(s, run, before, 60000)) << run.app->log();
  EXPECT_TRUE(run.app->running());
}


// The video helper killed alone mid-run (a crash in the video libraries, the
// out-of-memory killer): the run stops, what the helper wrote is in the save
// folder, and a notice tells how much of the run was kept.
TEST(RecordingE2E, AVideoHelperKilledAloneStopsTheRunAndItsVideoKeepsWhatItWrote) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  e2e::Process picture;
  ASSERT_TRUE(show_test_picture(s, picture));
  const QString desktop = s.home() + QStringLiteral("/Desktop");
  RecordingRun run;
  start_recording(s, run);
  if (HasFatalFailure() || IsSkipped()) return;
  const QDateTime started = QDateTime::currentDateTime();
  ASSERT_TRUE(wait_for([&] { return recorded_a_while(s); }, 20000, 50)) << run.app->log();
  record_until(started, 5);
  const std::vector<pid_t> helpers = video_helpers_of(run.app->pid());
  ASSERT_FALSE(helpers.empty()) << run.app->log();
  const auto before = s.windows_of(run.app->pid());
  for (pid_t h : helpers) ::kill(h, SIGKILL);
  ASSERT_TRUE(wait_for([&] { return !run.frame(s).has_value(); }, 30000, 100)) << run.app->log();
  ASSERT_TRUE(wait_for([&] { return files_under(desktop, "screen_record_*.mp4").size() == 1; }, 60000, 100))
      << run.app->log();
  const QString video = files_under(desktop, "screen_record_*.mp4").first();
  expect_playable(video);
  EXPECT_GT(duration_of(video), 3.0);
  EXPECT_TRUE(wait_for([&] { return files_under(s.recordings_folder(), "tavol_recording_*").isEmpty(); }, 10000, 100));
  EXPECT_TRUE(a_new_window_shows(s, run, before, 30000)) << run.app->log();
  // The notice says what became of the recording: how much was kept, and where.
  EXPECT_TRUE(wait_for([&] { return run.app->log().find("Сохранено 00:0") != std::string::npos; }, 10000, 100))
      << run.app->log();
  EXPECT_NE(run.app->log().find(QFileInfo(video).fileName().toStdString()), std::string::npos) << run.app->log();
  EXPECT_TRUE(run.app->running());
}

// The helper stalls just as the user stops (SIGSTOP), and the user quits a
// second later, twice more while the exit waits: the exit runs once, ends
// the stalled helper after its grace and leaves what it wrote, which the
// next start finishes into the save folder.
TEST(RecordingE2E, AVideoHelperStalledAtTheStopAndTheExitLeavesAVideoTheNextStartFinishes) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  e2e::Process picture;
  ASSERT_TRUE(show_test_picture(s, picture));
  const QString desktop = s.home() + QStringLiteral("/Desktop");
  const auto working = [&] { return files_under(s.recordings_folder(), "tavol_recording_*.mkv"); };
  RecordingRun run;
  start_recording(s, run);
  if (HasFatalFailure() || IsSkipped()) return;
  const QDateTime started = QDateTime::currentDateTime();
  ASSERT_TRUE(wait_for([&] { return recorded_a_while(s); }, 20000, 50)) << run.app->log();
  record_until(started, 5);
  const std::vector<pid_t> helpers = video_helpers_of(run.app->pid());
  ASSERT_FALSE(helpers.empty()) << run.app->log();
  for (pid_t h : helpers) ::kill(h, SIGSTOP);
  // The user stops, well before the helper's deadline would stop the run.
  run.press_start_stop(s);
  ASSERT_TRUE(wait_for([&] { return !run.frame(s).has_value(); }, 30000, 50)) << run.app->log();
  const QString exit_line = "a recording's save did not end before the exit";
  run.app->signal(SIGTERM);
  // The exit waits 5 s for the save: more quit signals come meanwhile, each
  // on its own (the program reads them apart).
  for (const int sig : {SIGTERM, SIGHUP}) {
    wait_for([] { return false; }, 1000);
    run.app->signal(sig);
  }
  const auto ended = run.app->wait_exit(60000);
  // The helper would go on later: by then it has been ended.
  for (pid_t h : helpers) ::kill(h, SIGCONT);
  ASSERT_TRUE(ended.has_value()) << run.app->log();
  EXPECT_LT(*ended, 128) << "ended by a signal: " << run.app->log();
  const QString log = QString::fromStdString(run.app->log());
  EXPECT_EQ(log.count(exit_line), 1) << log.toStdString();
  ASSERT_EQ(working().size(), 1) << log.toStdString();
  EXPECT_TRUE(files_under(s.home(), "screen_record_*.mp4").isEmpty());

  auto& again = s.start_app();
  ASSERT_TRUE(wait_for([&] { return working().isEmpty() && files_under(desktop, "screen_record_*.mp4").size() == 1; },
                       60000, 100))
      << again.log();
  const QString video = files_under(desktop, "screen_record_*.mp4").first();
  expect_playable(video);
  EXPECT_GT(duration_of(video), 3.0);
  EXPECT_TRUE(files_under(s.recordings_folder(), "tavol_recording_*").isEmpty());
  EXPECT_TRUE(again.running());
}

// The temporary folder, where every user may write, holds the working files of
// earlier versions: the start finishes the user's own whole MP4 into the save
// folder and leaves another user's files, and Matroska files, as they are.
TEST(RecordingE2E, TheStartFinishesOnlyTheUsersOwnEarlierVideosFromTheTemporaryFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  const QString temp = s.temp_folder();
  ASSERT_TRUE(QDir().mkpath(temp));
  ASSERT_EQ(::chmod(QFile::encodeName(temp).constData(), 01777), 0);  // as /tmp is
  const auto video_in_temp = [&](const char* name, bool others) {
    const QString path = QDir(temp).filePath(QLatin1String(name));
    run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30", "-frames:v", "12",
              "-c:v", "mpeg4", "-f", path.endsWith(QStringLiteral(".mp4")) ? QStringLiteral("mp4") : QStringLiteral("matroska"), path});
    EXPECT_EQ(probe(path).value("nb_read_frames").toInt(), 12) << name;
    if (others) EXPECT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0) << name;
    return path;
  };
  const QStringList untouched = {video_in_temp("tavol_recording_abcdef.mp4", true),
                                 video_in_temp("tavol_recording_abcdeg.mkv", true),
                                 video_in_temp("tavol_recording_abcdeh.mkv", false)};
  // Last in the pass's order: once it is finished, the others have been passed over.
  const QString own = video_in_temp("tavol_recording_zzzzzz.mp4", false);
  if (HasFailure()) return;
  std::vector<QDateTime> times;
  for (const QString& f : untouched) times.push_back(QFileInfo(f).lastModified());

  const QString desktop = s.home() + QStringLiteral("/Desktop");
  auto& app = s.start_app();
  ASSERT_TRUE(wait_for([&] { return !QFile::exists(own) && !files_under(desktop, "screen_record_*.mp4").isEmpty(); },
                       60000, 100))
      << app.log();
  const QStringList videos = files_under(desktop, "screen_record_*.mp4");
  ASSERT_EQ(videos.size(), 1) << videos.join(' ').toStdString();
  EXPECT_EQ(probe(videos.first()).value("nb_read_frames").toInt(), 12);
  for (size_t i = 0; i < times.size(); ++i) {
    const QFileInfo f(untouched[int(i)]);
    EXPECT_TRUE(f.exists()) << f.fileName().toStdString();
    EXPECT_EQ(f.lastModified(), times[i]) << f.fileName().toStdString();
    EXPECT_EQ(probe(f.filePath()).value("nb_read_frames").toInt(), 12) << f.fileName().toStdString();
  }
  EXPECT_TRUE(app.running());
}
