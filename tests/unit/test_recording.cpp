// Recording: the rules of the video file, the drawing into frames, the
// encoder's output and failures, and the manager's start and stop.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QLockFile>
#include <QStorageInfo>
#include <QSystemTrayIcon>
#include <QMessageBox>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/recording.h"
#include "app/core/recording/video_backend.h"
#include "app/core/tray.h"
#include "app/platform/sim/capture_sim.h"
#include "app/core/mouse_hooks.h"
#include "app/platform/input_hooks.h"
#include "app/platform/sim/input_sim.h"
#include "app/platform/sim/mouse_buttons_sim.h"
#include "app/platform/sim/sim_control.h"
#include "app/ui/main_window.h"
#include "support/test_util.h"

using recording::ClickMark;

namespace {

QImage filled(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_RGB888);
  img.fill(c);
  return img;
}

// Key=value lines of ffprobe for the first video stream.
QMap<QString, QString> probe(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                      QStringLiteral("-show_entries"),
                                      QStringLiteral("stream=codec_name,width,height,nb_read_frames,avg_frame_rate:"
                                                     "format=duration,nb_streams"),
                                      QStringLiteral("-of"), QStringLiteral("default=nw=1"), path});
  p.waitForFinished(30000);
  // Every frame is decoded to count them; the decoder has nothing to say.
  const QString errors = QString::fromUtf8(p.readAllStandardError());
  EXPECT_TRUE(errors.isEmpty()) << path.toStdString() << ": " << errors.toStdString();
  QMap<QString, QString> out;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq > 0) out[line.left(eq)] = line.mid(eq + 1);
  }
  return out;
}

recording::SaveOutcome finish_and_wait(recording::VideoEncoder& enc, const recording::SaveTarget& target) {
  recording::SaveOutcome result;
  std::atomic<bool> done{false};
  enc.finish(target, [&](const recording::SaveOutcome& o) {
    result = o;
    done = true;
  });
  enc.join();
  EXPECT_TRUE(done.load());
  return result;
}

bool process_exists(int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// The one helper process that runs beside `known`.
int64_t new_helper(const std::vector<int64_t>& known) {
  for (int64_t pid : recording::video_helper_processes())
    if (std::find(known.begin(), known.end(), pid) == known.end()) return pid;
  return 0;
}

QStringList working_files(const QString& dir) {
  return QDir(dir).entryList({QStringLiteral("tavol_recording_??????.mkv")}, QDir::Files | QDir::Hidden);
}

QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A small memory disk mounted on a folder of its own while it lives.
class SmallDisk {
 public:
  explicit SmallDisk(const QString& size) {
    if (!dir_.isValid()) return;
    QProcess p;
    p.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", dir_.path()});
    mounted_ = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }
  ~SmallDisk() {
    if (mounted_) QProcess::execute(QStringLiteral("umount"), {dir_.path()});
  }
  bool mounted() const { return mounted_; }
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  bool mounted_ = false;
};

// Fills `dir` so that fewer than `left` bytes stay free.
void fill_disk(const QString& dir, qint64 left) {
  QFile f(QDir(dir).filePath(QStringLiteral("filler")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  const QByteArray block(4096, 'x');
  while (QStorageInfo(dir).bytesAvailable() >= left && f.write(block) == block.size()) f.flush();
}

// The video stream's packet timestamps (dts, in the stream's time base) and
// whether the whole file decodes without an error.
struct Packets {
  QList<long long> dts;
  bool decodes = false;
  QString errors;  // what the decoder said
};
Packets packets_of(const QString& path) {
  Packets out;
  QProcess p;
  p.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=dts", "-of",
                                      "csv=p=0", path});
  p.waitForFinished(30000);
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
    out.dts << line.trimmed().toLongLong();
  QProcess d;
  d.start(QStringLiteral("ffmpeg"), {"-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
  d.waitForFinished(60000);
  out.errors = QString::fromUtf8(d.readAllStandardError());
  out.decodes = d.exitStatus() == QProcess::NormalExit && d.exitCode() == 0 && out.errors.isEmpty();
  return out;
}


}  // namespace

TEST(RecordingRules, FrameRateIsFramesOverDurationWithinFiveToSixty) {
  struct Case {
    int64_t frames;
    double seconds;
    double fps;
  } cases[] = {{600, 20, 30}, {10, 4, 5}, {100, 1, 60}, {50, 0, 30}, {50, -1, 30}, {0, 3, 30}, {2400, 100, 24}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(recording::frame_rate_for(c.frames, c.seconds), c.fps) << c.frames;
}

TEST(RecordingRules, ElapsedTimeShowsWholeMinutesAndSeconds) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{65.4, "01:05"}, {6000, "100:00"}, {7.9, "00:07"}, {0, "00:00"}, {125 * 60 + 3, "125:03"}, {59.99, "00:59"}};
  for (const Case& c : cases) EXPECT_EQ(recording::minutes_seconds(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(RecordingRules, FileNameCountsPastTakenNamesFilesAndFoldersAlike) {
  QTemporaryDir dir;
  const QDateTime t(QDate(2025, 3, 7), QTime(14, 5, 9));
  const QString plain = recording::free_video_path(dir.path(), t);
  EXPECT_EQ(QFileInfo(plain).fileName(), QStringLiteral("screen_record_2025-03-07_14-05-09.mp4"));
  testutil::write_file(plain, "x");
  QDir(dir.path()).mkdir(QStringLiteral("screen_record_2025-03-07_14-05-09_1.mp4"));
  EXPECT_EQ(QFileInfo(recording::free_video_path(dir.path(), t)).fileName(),
            QStringLiteral("screen_record_2025-03-07_14-05-09_2.mp4"));
}

TEST(RecordingRules, HighlightColourReadsSixHexDigitsElseTheDefault) {
  using RGB = std::array<int, 3>;
  const RGB yellow{255, 235, 59};
  struct Case {
    const char* text;
    RGB rgb;
  } cases[] = {{"#ff0000", {255, 0, 0}}, {"ff0000", {255, 0, 0}}, {"  #00FF00 ", {0, 255, 0}}, {"red", yellow},
               {"#FFF", yellow},         {"#FFEB3B80", yellow},    {"#GG0000", yellow},        {"#-1+2ab", yellow},
               {"", yellow}};
  for (const Case& c : cases) EXPECT_EQ(recording::highlight_color_rgb(QString::fromUtf8(c.text)), c.rgb) << c.text;
}

TEST(RecordingFrames, CursorIsBlendedThroughItsAlphaAndCutAtEveryEdge) {
  // A 3 x 3 cursor: opaque red but for a transparent centre and a half-alpha corner.
  QImage cursor(3, 3, QImage::Format_ARGB32);
  cursor.fill(QColor(255, 0, 0, 255));
  cursor.setPixelColor(1, 1, QColor(255, 0, 0, 0));
  cursor.setPixelColor(2, 2, QColor(255, 0, 0, 128));
  const QImage frame = filled(8, 6, QColor(0, 0, 255));
  struct Case {
    const char* name;
    int x, y;
  } cases[] = {{"inside", 2, 2},     {"left", -1, 2},        {"top", 3, -2},         {"right", 6, 1},
               {"bottom", 4, 4},     {"corner", -2, -2},     {"far corner", 7, 5},   {"beyond right", 8, 1},
               {"beyond bottom", 1, 6}, {"before left", -3, 1}, {"above", 2, -3}};
  for (const Case& c : cases) {
    const QImage out = recording::composite_cursor(frame, cursor, c.x, c.y);
    ASSERT_EQ(out.size(), frame.size()) << c.name;
    for (int y = 0; y < frame.height(); ++y) {
      for (int x = 0; x < frame.width(); ++x) {
        const int cx = x - c.x, cy = y - c.y;
        QColor want(0, 0, 255);
        if (cx >= 0 && cy >= 0 && cx < 3 && cy < 3) {
          const int a = cursor.pixelColor(cx, cy).alpha();
          want = QColor((255 * a + 127) / 255, 0, (255 * (255 - a) + 127) / 255);
        }
        const QColor got = out.pixelColor(x, y);
        EXPECT_NEAR(got.red(), want.red(), 2) << c.name << " at " << x << "," << y;
        EXPECT_NEAR(got.blue(), want.blue(), 2) << c.name << " at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(frame, filled(8, 6, QColor(0, 0, 255)));  // the incoming frame is untouched
}

TEST(RecordingFrames, HighlightsFadeAndExpire) {
  const QImage frame = filled(100, 80, Qt::black);
  std::deque<ClickMark> marks{{10, 10, 0.0}, {50, 40, 0.15}, {130, 40, 0.2}};
  const QImage out = recording::draw_click_highlights(frame, marks, 0.3, {255, 0, 0});
  EXPECT_EQ(marks.size(), 3u);  // none older than the life yet; the far one stays undrawn
  EXPECT_EQ(out.pixelColor(10, 10).red(), 0);            // exactly at its life's end: alpha 0
  EXPECT_NEAR(out.pixelColor(50, 40).red(), 110, 3);     // half its life: about 110
  EXPECT_EQ(out.pixelColor(50, 61).red(), 0);            // outside the radius
  EXPECT_EQ(out.pixelColor(99, 40).red(), 0);
  recording::draw_click_highlights(frame, marks, 0.46, {255, 0, 0});
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks.front().x, 130);
}

TEST(RecordingFrames, ClickMarkSitsOnTheHotSpotAndAPressBetweenSamplesCounts) {
  platform::sim::reset();
  platform::sim::set_windows(true);
  RecordingManager m;
  double now = 5.0;
  m._now = [&] { return now; };
  m.cursor_hotspot = [] { return QPoint(4, 9); };
  const CursorDataOpt cursor = CursorData{QImage(), 30, 20};

  platform::sim::set_left_button(true);
  m._update_click_marks(cursor);
  m._update_click_marks(cursor);  // held: no second mark
  platform::sim::set_left_button(false, true);  // released and pressed again between samples
  m._update_click_marks(std::nullopt);
  ASSERT_EQ(m._click_marks.size(), 1u);
  EXPECT_EQ(m._click_marks[0].x, 34);
  EXPECT_EQ(m._click_marks[0].y, 29);

  m._last_cursor_pos = std::make_pair(60, 40);
  platform::sim::set_left_button(false, true);  // a whole click between two samples
  m._update_click_marks(std::nullopt);
  ASSERT_EQ(m._click_marks.size(), 2u);
  EXPECT_EQ(m._click_marks[1].x, 64);
  EXPECT_EQ(m._click_marks[1].y, 49);

  const QImage out = m._draw_click_highlights(filled(100, 80, Qt::black));
  EXPECT_GT(out.pixelColor(34, 29).red(), 200);  // the default yellow at full strength
  EXPECT_EQ(out.pixelColor(30 - 18, 20 - 18).red(), 0);
  platform::sim::reset();
}

TEST(RecordingVideo, OneVideoFramePerFrameAtTheFirstRealFramesSizeAndTheEarnedRate) {
  QTemporaryDir work, folder;
  recording::VideoEncoder enc(work.path());
  // Two failed grabs (black, no cursor) come first; later frames are larger.
  ASSERT_TRUE(enc.push(filled(40, 30, Qt::black), true, 5000));
  ASSERT_TRUE(enc.push(filled(40, 30, Qt::black), true, 5000));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(enc.push(filled(i < 4 ? 64 : 96, 48, QColor(200, 40 + i * 20, 10)), false, 5000));
  const recording::SaveOutcome o =
      finish_and_wait(enc, {folder.filePath(QStringLiteral("sub/dir")), QDateTime::currentDateTime(), 2.0});
  ASSERT_TRUE(o.ok) << o.error.toStdString();
  EXPECT_EQ(o.frames, 10);
  EXPECT_EQ(o.codec_name, QStringLiteral("MPEG-4"));
  EXPECT_DOUBLE_EQ(o.fps, 5.0);
  EXPECT_EQ(QFileInfo(o.path).dir().absolutePath(), QDir(folder.filePath(QStringLiteral("sub/dir"))).absolutePath());
  EXPECT_EQ(entries(QFileInfo(o.path).path()), QStringList{QFileInfo(o.path).fileName()});
  EXPECT_TRUE(entries(work.path()).isEmpty());
  const auto info = probe(o.path);
  EXPECT_EQ(info.value(QStringLiteral("codec_name")), QStringLiteral("mpeg4"));
  EXPECT_EQ(info.value(QStringLiteral("width")), QStringLiteral("64"));
  EXPECT_EQ(info.value(QStringLiteral("height")), QStringLiteral("48"));
  EXPECT_EQ(info.value(QStringLiteral("nb_read_frames")), QStringLiteral("10"));
  EXPECT_EQ(info.value(QStringLiteral("avg_frame_rate")), QStringLiteral("5/1"));
  EXPECT_NEAR(info.value(QStringLiteral("duration")).toDouble(), 2.0, 0.05);
}

TEST(RecordingVideo, FailedSaveKeepsTheVideoFinishedElsewhereAndTheNextSaveWorks) {
  QTemporaryDir work, folder;
  testutil::write_file(folder.filePath(QStringLiteral("blocker")), "a file where the folder should be");
  const QString fallback = folder.filePath(QStringLiteral("fallback"));
  SmallDisk full(QStringLiteral("256k"));
  if (full.mounted()) fill_disk(full.path(), 16 * 1024);
  struct Case {
    const char* name;
    QString target;
    QString fallback;
    QString kept_in;
  } cases[] = {{"folder cannot be made", folder.filePath(QStringLiteral("blocker/videos")), fallback, fallback},
               {"neither folder can be made", folder.filePath(QStringLiteral("blocker/videos")),
                folder.filePath(QStringLiteral("blocker/other")), work.path()},
               {"full disk", full.path() + QStringLiteral("/videos"), fallback, fallback},
               {"full disk, no other folder", full.path() + QStringLiteral("/videos"), {}, work.path()}};
  for (const Case& c : cases) {
    if (c.target.startsWith(full.path()) && !full.mounted()) {
      std::printf("skipped '%s': a memory disk cannot be mounted here\n", c.name);
      continue;
    }
    recording::SaveOutcome o;
    {
      recording::VideoEncoder enc(work.path());
      QImage noisy(320, 240, QImage::Format_RGB888);
      for (int i = 0; i < 6; ++i) {
        for (int y = 0; y < noisy.height(); ++y)
          for (int x = 0; x < noisy.bytesPerLine(); ++x) noisy.scanLine(y)[x] = static_cast<uchar>((x * 7 + y * 13 + i * 31) ^ (x * y));
        ASSERT_TRUE(enc.push(noisy, false, 5000));
      }
      o = finish_and_wait(enc, {c.target, QDateTime::currentDateTime(), 1.0, c.fallback});
    }
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_FALSE(o.error.isEmpty()) << c.name;
    if (QDir(c.target).exists()) {
      EXPECT_TRUE(entries(c.target).isEmpty()) << c.name;
      QDir().rmdir(c.target);
    }
    if (!full.path().isEmpty()) EXPECT_EQ(entries(full.path()), QStringList{QStringLiteral("filler")}) << c.name;
    // Kept whole under its final name; nothing half written is left.
    EXPECT_EQ(QFileInfo(o.path).absolutePath(), QDir(c.kept_in).absolutePath()) << c.name;
    EXPECT_EQ(entries(c.kept_in), QStringList{QFileInfo(o.path).fileName()}) << c.name;
    EXPECT_TRUE(QFileInfo(o.path).fileName().startsWith(QStringLiteral("screen_record_"))) << c.name;
    EXPECT_EQ(probe(o.path).value(QStringLiteral("nb_read_frames")), QStringLiteral("6")) << c.name;
    QFile::remove(o.path);
  }
  recording::VideoEncoder enc(work.path());
  ASSERT_TRUE(enc.push(filled(32, 32, Qt::red), false, 5000));
  EXPECT_TRUE(finish_and_wait(enc, {folder.filePath(QStringLiteral("ok")), QDateTime::currentDateTime(), 1.0}).ok);
}


TEST(RecordingVideo, RetimedTimestampsRiseWithEveryFrameForAnyCountAndDuration) {
  struct Case {
    int frames;
    double seconds;
  } cases[] = {{448, 15.6}, {1, 0.2},    {2, 0.05},  {3, 1.0},   {7, 2.4},    {29, 1.0},  {61, 1.0},
               {100, 3.3},  {250, 8.333}, {301, 10.01}, {90, 3.0001}, {59, 1.0}, {120, 2.0001}, {1000, 33.37}};
  QTemporaryDir work, folder;
  for (const Case& c : cases) {
    recording::VideoEncoder enc(work.path());
    for (int i = 0; i < c.frames; ++i)
      ASSERT_TRUE(enc.push(filled(32, 24, QColor((i * 37) & 255, (i * 11) & 255, 90)), false, 5000));
    const recording::SaveOutcome o = finish_and_wait(enc, {folder.path(), QDateTime::currentDateTime(), c.seconds});
    ASSERT_TRUE(o.ok) << c.frames << " in " << c.seconds << ": " << o.error.toStdString();
    const Packets p = packets_of(o.path);
    ASSERT_EQ(p.dts.size(), c.frames) << c.frames << " in " << c.seconds;
    for (int i = 1; i < p.dts.size(); ++i)
      ASSERT_LT(p.dts[i - 1], p.dts[i]) << c.frames << " in " << c.seconds << " at packet " << i;
    EXPECT_TRUE(p.decodes) << c.frames << " in " << c.seconds << ": " << p.errors.toStdString();
    QFile::remove(o.path);
  }
}

TEST(RecordingManagerRun, FailedStartResetsAndTheNextStartRecords) {
  QTemporaryDir work, home;
  platform::sim::reset();
  platform::sim::set_env("USERPROFILE", home.path().toStdString());
  RecordingManager m;
  m.work_dir = work.path();
  m.capture_area = BBox{10, 10, 110, 90};
  m.start_recording();
  ASSERT_TRUE(m.recording);
  ASSERT_TRUE(m.overlay_window);
  m.capture_area.reset();  // the start then fails
  m._on_countdown_finished();
  EXPECT_FALSE(m.recording);
  EXPECT_FALSE(m.record_thread);
  EXPECT_FALSE(m.record_start_time);
  EXPECT_FALSE(m.overlay_window->is_recording_mode);

  m.overlay_window->close();
  ASSERT_TRUE(testutil::wait_until([&] { return !m.overlay_window; }));
  m.capture_area = BBox{10, 10, 110, 90};
  m.start_recording();
  ASSERT_TRUE(m.overlay_window);
  m._on_countdown_finished();
  EXPECT_TRUE(m.recording);
  EXPECT_TRUE(m.record_thread);
  ASSERT_TRUE(testutil::wait_until([&] { return m.frame_count >= 2; }, 10000));
  m.stop_recording();
  EXPECT_FALSE(m.record_thread);
  m.cleanup();
  ASSERT_TRUE(m.last_save);
  EXPECT_TRUE(m.last_save->ok) << m.last_save->error.toStdString();
  EXPECT_FALSE(m.is_saving());
  EXPECT_EQ(QFileInfo(m.last_save->path).dir().dirName(), QStringLiteral("Desktop"));
  EXPECT_TRUE(QFileInfo(m.last_save->path).path().startsWith(home.path()));
  EXPECT_FALSE(m.recording);
  platform::sim::reset();
}

TEST(RecordingManagerRun, EveryGrabbedFrameReachesTheFileOnStopAndOnExit) {
  // Preloaded, so that opening the writer keeps the encoder's pace.
  ASSERT_TRUE(recording::video_backend());
  for (const bool exit : {false, true}) {
    QTemporaryDir work, home;
    platform::sim::reset();
    platform::sim::set_env("USERPROFILE", home.path().toStdString());
    auto grabs = std::make_shared<std::atomic<int>>(0);
    // The eighth grab is slow: it is under way when the run stops.
    platform::sim::set_frame_grab([grabs](int, int, int, int, uint8_t* dst, int stride) {
      const int n = ++*grabs;
      if (n == 8) std::this_thread::sleep_for(std::chrono::milliseconds(150));
      for (int y = 0; y < 30; ++y) std::memset(dst + y * stride, (n * 9) & 255, 40 * 3);
      return true;
    });
    RecordingManager m;
    m.work_dir = work.path();
    m.capture_area = BBox{10, 10, 50, 40};
    m.start_recording();
    ASSERT_TRUE(m.overlay_window);
    m._on_countdown_finished();
    ASSERT_TRUE(testutil::wait_until([&] { return grabs->load() >= 8; }, 10000));
    if (exit) {
      m.cleanup();
    } else {
      m.stop_recording();
      ASSERT_TRUE(testutil::wait_until([&] { return m.last_save.has_value(); }, 30000));
    }
    ASSERT_TRUE(m.last_save);
    ASSERT_TRUE(m.last_save->ok) << m.last_save->error.toStdString();
    EXPECT_EQ(m.last_save->frames + m.last_save->dropped, grabs->load()) << (exit ? "exit" : "stop");
    EXPECT_EQ(probe(m.last_save->path).value(QStringLiteral("nb_read_frames")).toInt(), m.last_save->frames);
    platform::sim::reset();
  }
}

TEST(RecordingVideo, AFrameThatFindsTheQueueFullIsDroppedAtOnce) {
  QTemporaryDir work, folder;
  recording::VideoEncoder enc(work.path());
  std::atomic<bool> busy{false}, release{false};
  // The worker takes the first frame and stays on it until released.
  ASSERT_TRUE(enc.push(filled(32, 32, Qt::red), false, 5000, [&](QImage&) {
    busy = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  ASSERT_TRUE(testutil::wait_until([&] { return busy.load(); }));
  for (size_t i = 0; i < recording::kMaxQueuedFrames; ++i) ASSERT_TRUE(enc.push(filled(32, 32, Qt::green), false, 5000));
  // Room comes a moment later; a push that waited for it would be taken.
  std::thread freer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    release = true;
  });
  EXPECT_FALSE(enc.push(filled(32, 32, Qt::blue)));
  freer.join();
  EXPECT_EQ(enc.dropped(), 1);
  const recording::SaveOutcome o = finish_and_wait(enc, {folder.path(), QDateTime::currentDateTime(), 1.0});
  ASSERT_TRUE(o.ok) << o.error.toStdString();
  EXPECT_EQ(o.frames, 1 + static_cast<int64_t>(recording::kMaxQueuedFrames));
  EXPECT_EQ(o.dropped, 1);
}

// The final file is written by the video's own helper: a later video's
// helper that hangs meanwhile does not hold it.
TEST(RecordingVideo, TheFinalFileIsWrittenByTheVideosOwnHelper) {
  QTemporaryDir work, folder, other;
  recording::VideoEncoder enc(work.path());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(enc.push(filled(32, 32, QColor(60 * i, 80, 160)), false, 5000));
  ASSERT_TRUE(testutil::wait_until([&] { return enc.encoded() == 3; }, 30000));
  const std::vector<int64_t> own = recording::video_helper_processes();
  ASSERT_EQ(own.size(), 1u);
  recording::VideoBackend* backend = recording::video_backend();
  ASSERT_TRUE(backend);
  std::unique_ptr<recording::VideoSink> later =
      backend->open_video(other.filePath(QStringLiteral("later.mp4")), 30.0, 32, 32);
  ASSERT_TRUE(later);
  const int64_t hung = new_helper(own);
  ASSERT_NE(hung, 0);
  ::kill(static_cast<pid_t>(hung), SIGSTOP);
  const recording::SaveOutcome o = finish_and_wait(enc, {folder.path(), QDateTime::currentDateTime(), 1.0});
  ::kill(static_cast<pid_t>(hung), SIGCONT);
  ASSERT_TRUE(o.ok) << o.error.toStdString();
  EXPECT_EQ(probe(o.path).value(QStringLiteral("nb_read_frames")), QStringLiteral("3"));
  // The later video goes on.
  later->write(filled(32, 32, Qt::red));
  later->release();
}

// A helper that dies before the end fails the save, but the counts stay and
// the working file does not stay behind under its working name.
TEST(RecordingVideo, AHelperThatDiesBeforeTheEndLeavesTheCountsAndNoWorkingFile) {
  QTemporaryDir work, folder;
  recording::VideoEncoder enc(work.path());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(enc.push(filled(32, 32, QColor(60 * i, 80, 160)), false, 5000));
  ASSERT_TRUE(testutil::wait_until([&] { return enc.encoded() == 3; }, 30000));
  const std::vector<int64_t> helpers = recording::video_helper_processes();
  ASSERT_EQ(helpers.size(), 1u);
  ::kill(static_cast<pid_t>(helpers[0]), SIGKILL);
  const recording::SaveOutcome o = finish_and_wait(enc, {folder.path(), QDateTime::currentDateTime(), 1.0});
  EXPECT_FALSE(o.ok);
  EXPECT_FALSE(o.error.isEmpty());
  EXPECT_EQ(o.frames, 3);
  EXPECT_EQ(o.width, 32);
  EXPECT_EQ(o.height, 32);
  EXPECT_TRUE(entries(folder.path()).isEmpty());
  EXPECT_TRUE(working_files(work.path()).isEmpty()) << working_files(work.path()).join(' ').toStdString();
  // Nor the writer's lock that the killed helper could not let go of.
  EXPECT_TRUE(entries(work.path()).isEmpty()) << entries(work.path()).join(' ').toStdString();
}

namespace {

// A main window that keeps every status text.
class StatusWindow : public ScreenCaptureMainWindow {
 public:
  void update_status(const QString& message) override {
    texts << message;
    ScreenCaptureMainWindow::update_status(message);
  }
  QStringList texts;
};

// A manager over a main window of its own, in a home folder of its own.
struct ManagerRig {
  ManagerRig() {
    platform::sim::reset();
    platform::sim::set_env("USERPROFILE", home.path().toStdString());
    window = std::make_unique<StatusWindow>();
    manager = std::make_unique<RecordingManager>(window.get(), window->settings.get());
    manager->work_dir = work.path();
  }
  ~ManagerRig() {
    manager.reset();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::sim::reset();
  }
  // Opens the frame over `area` and presses its start button.
  void start_run(const BBox& area = BBox{10, 10, 74, 58}) {
    manager->capture_area = area;
    manager->start_recording();
    ASSERT_TRUE(manager->overlay_window);
    manager->_on_countdown_finished();
  }
  void record_until(int frames) {
    start_run();
    ASSERT_TRUE(testutil::wait_until([&] { return manager->frame_count >= frames; }, 10000));
  }
  // Waits for a run to stop by itself and for its save to end.
  void wait_for_own_stop(int timeout_ms, const char* why) {
    ASSERT_TRUE(testutil::wait_until([&] { return !manager->recording; }, timeout_ms)) << why;
    ASSERT_TRUE(testutil::wait_until([&] { return manager->last_save.has_value(); }, 30000));
  }
  QMessageBox* open_box() const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
  }
  QTemporaryDir work, home;
  std::unique_ptr<StatusWindow> window;
  std::unique_ptr<RecordingManager> manager;
};

}  // namespace

TEST(RecordingManagerRun, ACancelledAreaChoiceIsReportedAndBringsTheWindowBack) {
  struct Case {
    const char* name;
    std::function<void(QWidget*)> cancel;
  } cases[] = {
      {"escape", [](QWidget* e) { QTest::keyClick(e, Qt::Key_Escape); }},
      {"right click", [](QWidget* e) { QTest::mouseClick(e, Qt::RightButton, {}, QPoint(50, 50)); }},
      {"click without a drag", [](QWidget* e) {
         QTest::mousePress(e, Qt::LeftButton, {}, QPoint(50, 50));
         QTest::mouseRelease(e, Qt::LeftButton, {}, QPoint(51, 50));
       }},
  };
  for (const Case& c : cases) {
    ManagerRig rig;
    rig.window->show();
    rig.manager->start_area_recording(false);
    EXPECT_TRUE(!rig.window->isVisible() || rig.window->isMinimized()) << c.name;
    ASSERT_TRUE(testutil::wait_until([&] { return bool(rig.manager->editor_window); }, 5000)) << c.name;
    EXPECT_EQ(rig.window->texts.last(), QStringLiteral("Выделите область для записи...")) << c.name;
    c.cancel(rig.manager->editor_window.data());
    ASSERT_TRUE(testutil::wait_until([&] { return !rig.manager->editor_window; }, 5000)) << c.name;
    EXPECT_EQ(rig.window->texts.last(), QStringLiteral("Запись отменена")) << c.name;
    EXPECT_TRUE(rig.window->isVisible() && !rig.window->isMinimized()) << c.name;
    EXPECT_FALSE(rig.window->record_btn->isHidden()) << c.name;
    EXPECT_TRUE(rig.window->stop_record_btn->isHidden()) << c.name;
    EXPECT_FALSE(rig.manager->recording) << c.name;
    EXPECT_FALSE(rig.manager->overlay_window) << c.name;
  }
}

TEST(RecordingManagerRun, StatusTextsOfARunFromTheTimerToTheSavedFile) {
  ManagerRig rig;
  RecordingManager& m = *rig.manager;
  double now = 100.0;
  m._now = [&] { return now; };
  rig.record_until(3);
  EXPECT_TRUE(rig.window->record_btn->isHidden());
  ASSERT_TRUE(m.record_timer);
  EXPECT_TRUE(m.record_timer->isActive());
  EXPECT_EQ(m.record_timer->interval(), 1000);
  now = 165.5;
  m.update_record_timer();
  EXPECT_EQ(rig.window->texts.last(), QStringLiteral("Запись 01:05 - Нажмите 'Остановить запись'"));
  m.stop_recording();
  m.stop_recording();  // a second stop changes nothing
  ASSERT_TRUE(testutil::wait_until([&] { return m.last_save.has_value(); }, 30000));
  m.stop_recording();
  ASSERT_TRUE(m.last_save->ok) << m.last_save->error.toStdString();
  EXPECT_EQ(rig.window->texts.count(QStringLiteral("Нет кадров для сохранения")), 0);
  EXPECT_EQ(rig.window->texts.last(), QStringLiteral("Запись сохранена (01:05, 64×48, MPEG-4): ") +
                                          QFileInfo(m.last_save->path).fileName());
  EXPECT_EQ(QDir(QFileInfo(m.last_save->path).path()).entryList(QDir::Files).size(), 1);
  EXPECT_FALSE(rig.window->record_btn->isHidden());
  EXPECT_TRUE(rig.window->stop_record_btn->isHidden());
  EXPECT_FALSE(rig.open_box());

  // A run stopped before any frame came.
  m.capture_area = BBox{10, 10, 74, 58};
  m.start_recording();
  ASSERT_TRUE(m.overlay_window);
  m.stop_recording();
  ASSERT_TRUE(testutil::wait_until([&] { return !m.overlay_window; }, 5000));
  EXPECT_EQ(rig.window->texts.last(), QStringLiteral("Нет кадров для сохранения"));
}

TEST(RecordingManagerRun, AFailedSaveKeepsTheRecordingAndSaysWhereWhereTheUserLooks) {
  struct Case {
    const char* name;
    bool default_folder_fails;
  } cases[] = {{"kept in the default folder", false}, {"kept in the working folder", true}};
  for (const Case& c : cases) {
    ManagerRig rig;
    RecordingManager& m = *rig.manager;
    // The save folder lies under a file, so it cannot be made.
    testutil::write_file(rig.home.filePath(QStringLiteral("blocker")), "x");
    if (c.default_folder_fails) testutil::write_file(rig.home.filePath(QStringLiteral("Desktop")), "x");
    rig.window->settings->set("screenshot_dir", rig.home.filePath(QStringLiteral("blocker/videos")).toStdString());
    rig.record_until(4);
    m.stop_recording();
    ASSERT_TRUE(testutil::wait_until([&] { return m.last_save.has_value(); }, 30000)) << c.name;
    const recording::SaveOutcome& o = *m.last_save;
    EXPECT_FALSE(o.ok) << c.name;
    const QString where = c.default_folder_fails ? rig.work.path() : rig.home.filePath(QStringLiteral("Desktop"));
    EXPECT_EQ(QFileInfo(o.path).absolutePath(), QDir(where).absolutePath()) << c.name;
    EXPECT_TRUE(QFileInfo(o.path).fileName().startsWith(QStringLiteral("screen_record_"))) << c.name;
    EXPECT_EQ(probe(o.path).value(QStringLiteral("nb_read_frames")).toInt(), o.frames) << c.name;
    EXPECT_EQ(QDir(rig.work.path()).entryList(QDir::Files | QDir::Hidden).size(), c.default_folder_fails ? 1 : 0)
        << c.name;
    const QString text = rig.window->texts.last();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Ошибка при сохранении записи: "))) << c.name;
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(o.path))) << c.name;
    if (TrayManager* tray = rig.window->tray_manager.get(); tray && tray->qt_tray_icon)
      EXPECT_EQ(tray->qt_tray_icon->toolTip(), tray->own_tooltip()) << c.name;
    QMessageBox* box = rig.open_box();
    ASSERT_TRUE(box) << c.name;
    EXPECT_EQ(box->text(), text) << c.name;
    EXPECT_EQ(box->parentWidget(), rig.window.get()) << c.name;
    box->close();
  }
}

namespace {

// Grabs give noise, which encodes large.
void grab_noise() {
  platform::sim::set_frame_grab([seed = std::make_shared<std::atomic<uint32_t>>(1)](int, int, int w, int h,
                                                                                    uint8_t* dst, int stride) {
    uint32_t x = seed->fetch_add(7919);
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w * 3; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        dst[y * stride + i] = static_cast<uint8_t>(x);
      }
    return true;
  });
}

}  // namespace

TEST(RecordingManagerRun, AWorkingDiskThatFillsStopsTheRunAndKeepsWhatWasWritten) {
  SmallDisk disk(QStringLiteral("2m"));
  if (!disk.mounted()) GTEST_SKIP() << "a memory disk cannot be mounted here (mount needs root)";
  ManagerRig rig;
  RecordingManager& m = *rig.manager;
  m.work_dir = disk.path();
  // Noise: every frame encodes large, so the disk fills within a second.
  grab_noise();
  rig.start_run(BBox{0, 0, 320, 240});
  rig.wait_for_own_stop(60000, "the run went on with the disk full");
  if (HasFatalFailure()) return;
  const recording::SaveOutcome& o = *m.last_save;
  ASSERT_TRUE(o.ok) << o.error.toStdString();
  EXPECT_TRUE(o.disk_full);
  EXPECT_GE(o.frames, 2);
  EXPECT_TRUE(rig.window->texts.last().startsWith(QStringLiteral("Запись остановлена: на диске нет места. Запись сохранена (")))
      << rig.window->texts.last().toStdString();
  EXPECT_FALSE(rig.window->record_btn->isHidden());
  const Packets p = packets_of(o.path);
  EXPECT_EQ(p.dts.size(), o.frames);
  EXPECT_TRUE(p.decodes) << p.errors.toStdString();
  EXPECT_TRUE(entries(disk.path()).isEmpty());
}

TEST(RecordingManagerRun, AWorkingDiskWithoutRoomForOneFrameSaysTheRecordingIsLost) {
  // The first frame alone is larger than the disk: not one frame can be read.
  SmallDisk disk(QStringLiteral("64k"));
  if (!disk.mounted()) GTEST_SKIP() << "a memory disk cannot be mounted here (mount needs root)";
  ManagerRig rig;
  set_system_tray_available_override(false);
  RecordingManager& m = *rig.manager;
  m.work_dir = disk.path();
  grab_noise();
  rig.start_run(BBox{0, 0, 640, 480});
  rig.wait_for_own_stop(60000, "the run went on with the disk full");
  if (HasFatalFailure()) return;
  const recording::SaveOutcome& o = *m.last_save;
  EXPECT_FALSE(o.ok);
  EXPECT_TRUE(o.disk_full);
  EXPECT_TRUE(o.lost);
  EXPECT_TRUE(o.path.isEmpty()) << o.path.toStdString();
  EXPECT_TRUE(entries(disk.path()).isEmpty()) << entries(disk.path()).join(' ').toStdString();
  EXPECT_TRUE(QDir(rig.home.path()).entryList({QStringLiteral("screen_record_*")}, QDir::Files).isEmpty());
  const QString text = rig.window->texts.last();
  EXPECT_TRUE(text.startsWith(QStringLiteral("Запись остановлена: на диске нет места. Запись потеряна: ")))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("Запись сохранена"))) << text.toStdString();
  QMessageBox* box = rig.open_box();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), text);
  box->close();
  set_system_tray_available_override(std::nullopt);
}

namespace {

// A lock beside `file` that names a process that has ended.
void lock_of_an_ended_process(const QString& file) {
  QProcess gone;
  gone.start(QStringLiteral("true"));
  ASSERT_TRUE(gone.waitForFinished(10000));
  const qint64 pid = gone.processId();
  const QString probe_path = file + QStringLiteral(".probe");
  QByteArray content;
  {
    QLockFile probe_lock(probe_path);
    ASSERT_TRUE(probe_lock.tryLock(0));
    content = testutil::read_file(probe_path);
  }
  content = QByteArray::number(pid ? pid : 999999) + content.mid(content.indexOf('\n'));
  testutil::write_file(file + QStringLiteral(".lock"), content);
}

// A video as the helper leaves it once its program has gone: complete, at
// the nominal rate, `frames` frames of 32×24.
void write_finished_video(const QString& path, int frames) {
  QString why;
  recording::VideoBackend* backend = recording::video_backend(&why);
  ASSERT_TRUE(backend) << why.toStdString();
  std::unique_ptr<recording::VideoSink> sink = backend->open_video(path, 30.0, 32, 24);
  ASSERT_TRUE(sink);
  for (int i = 0; i < frames; ++i) sink->write(filled(32, 24, QColor((i * 40) & 255, 90, 200)));
  sink->release();
}

}  // namespace

TEST(RecordingVideo, WorkingFilesThatNoRunningEncoderHoldsAreRemoved) {
  QTemporaryDir work, save_folder;
  const auto file = [&](const char* name) { return work.filePath(QString::fromLatin1(name)); };
  // One left by an ended process: its lock names a process that is gone.
  testutil::write_file(file("tavol_recording_AbCdEf.mkv"), "half a video");
  lock_of_an_ended_process(file("tavol_recording_AbCdEf.mkv"));
  // One without any lock (an older program), and unrelated files.
  testutil::write_file(file("tavol_recording_Zz0011.mkv"), "half a video");
  testutil::write_file(file("screen_record_2025-03-07_14-05-09.mp4"), "a kept video");
  testutil::write_file(file("tavol_recording_notes.txt"), "not a video");
  // One that a live encoder is writing.
  recording::VideoEncoder live(work.path());
  ASSERT_TRUE(live.push(filled(32, 32, Qt::red), false, 5000));
  ASSERT_TRUE(testutil::wait_until([&] { return live.encoded() == 1; }, 10000));
  const QStringList globs{QStringLiteral("tavol_recording_??????.mkv"), QStringLiteral("tavol_recording_??????.mp4")};
  QStringList working = QDir(work.path()).entryList(globs, QDir::Files);
  ASSERT_EQ(working.size(), 3);

  const std::vector<recording::LeftRecording> left =
      recording::finish_left_working_files({work.path()}, save_folder.path(), {});
  EXPECT_EQ(left.size(), 2u);
  for (const recording::LeftRecording& l : left) {
    EXPECT_TRUE(l.removed) << l.working.toStdString();
    EXPECT_TRUE(l.kept.isEmpty()) << l.working.toStdString();
  }
  EXPECT_TRUE(entries(save_folder.path()).isEmpty());
  working = QDir(work.path()).entryList(globs, QDir::Files);
  ASSERT_EQ(working.size(), 1);
  EXPECT_FALSE(working.contains(QStringLiteral("tavol_recording_AbCdEf.mkv")));
  EXPECT_FALSE(working.contains(QStringLiteral("tavol_recording_Zz0011.mkv")));
  EXPECT_FALSE(QFile::exists(file("tavol_recording_AbCdEf.mkv.lock")));
  EXPECT_TRUE(QFile::exists(file("screen_record_2025-03-07_14-05-09.mp4")));
  EXPECT_TRUE(QFile::exists(file("tavol_recording_notes.txt")));
  // The live one still saves.
  QTemporaryDir folder;
  const recording::SaveOutcome o = finish_and_wait(live, {folder.path(), QDateTime::currentDateTime(), 1.0});
  EXPECT_TRUE(o.ok) << o.error.toStdString();
  EXPECT_TRUE(QDir(work.path()).entryList({QStringLiteral("tavol_recording_*")}, QDir::Files).filter(".mkv").isEmpty());
}

TEST(RecordingVideo, AWorkingFileStillBeingCompletedByAHelperIsWaitedForAndThenFinished) {
  QTemporaryDir work, home;
  const QString working = work.filePath(QStringLiteral("tavol_recording_Wr1t3s.mkv"));
  // The program has ended; its helper still holds the video open.
  QString why;
  recording::VideoBackend* backend = recording::video_backend(&why);
  ASSERT_TRUE(backend) << why.toStdString();
  std::unique_ptr<recording::VideoSink> sink = backend->open_video(working, 30.0, 32, 24);
  ASSERT_TRUE(sink);
  for (int i = 0; i < 4; ++i) sink->write(filled(32, 24, QColor(i * 50, 100, 100)));
  lock_of_an_ended_process(working);
  const QString folder = home.filePath(QStringLiteral("videos"));
  // Not touched while its writer lives, however short the wait.
  EXPECT_TRUE(recording::finish_left_working_files({work.path()}, folder, {}, 0).empty());
  EXPECT_TRUE(QFile::exists(working));
  lock_of_an_ended_process(working);
  std::vector<recording::LeftRecording> left;
  std::thread finisher([&] { left = recording::finish_left_working_files({work.path()}, folder, {}); });
  // The finisher has taken the file over from the ended program.
  const auto taken = [&] {
    QLockFile owner(working + QStringLiteral(".lock"));
    qint64 pid = 0;
    QString host, app;
    return owner.getLockInfo(&pid, &host, &app) && pid == QCoreApplication::applicationPid();
  };
  EXPECT_TRUE(testutil::wait_until(taken, 10000));
  sink->release();
  finisher.join();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(left.front().removed) << left.front().error.toStdString();
  EXPECT_EQ(probe(left.front().kept).value(QStringLiteral("nb_read_frames")).toInt(), 4);
  EXPECT_FALSE(QFile::exists(working));
}

TEST(RecordingVideo, AKeptVideoThatCannotBeRenamedIsLeftForTheNextStartWhichFinishesIt) {
  QTemporaryDir work, home;
  testutil::write_file(home.filePath(QStringLiteral("blocker")), "x");
  // A folder nothing can be renamed or made in (not even by root) while the save runs.
  const auto immutable = [&](bool on) {
    return QProcess::execute(QStringLiteral("chattr"), {on ? "+i" : "-i", work.path()}) == 0;
  };
  recording::SaveOutcome o;
  {
    recording::VideoEncoder enc(work.path());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(enc.push(filled(32, 24, QColor(i * 40, 200, 30)), false, 5000));
    ASSERT_TRUE(testutil::wait_until([&] { return enc.encoded() == 5; }, 10000));
    if (!immutable(true)) GTEST_SKIP() << "chattr +i does not work here";
    o = finish_and_wait(enc, {home.filePath(QStringLiteral("blocker/videos")), QDateTime::currentDateTime(), 1.0,
                              home.filePath(QStringLiteral("blocker/Desktop"))});
  }
  ASSERT_TRUE(immutable(false));
  EXPECT_FALSE(o.ok);
  EXPECT_FALSE(o.lost);
  EXPECT_TRUE(o.left_for_next_start);
  EXPECT_EQ(QFileInfo(o.path).absolutePath().toStdString(), QDir(work.path()).absolutePath().toStdString());
  ASSERT_TRUE(QFile::exists(o.path));
  // What the next start, another process, finds: the locks this one could not remove are stale.
  for (const QString& lock : QDir(work.path()).entryList({QStringLiteral("*.lock"), QStringLiteral("*.writing")}))
    QFile::remove(work.filePath(lock));
  const QString folder = home.filePath(QStringLiteral("videos"));
  const std::vector<recording::LeftRecording> left = recording::finish_left_working_files({work.path()}, folder, {});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front().working.toStdString(), o.path.toStdString());
  EXPECT_EQ(QFileInfo(left.front().kept).absolutePath().toStdString(), QDir(folder).absolutePath().toStdString());
  EXPECT_EQ(probe(left.front().kept).value(QStringLiteral("nb_read_frames")).toInt(), 5);
  EXPECT_TRUE(entries(work.path()).isEmpty()) << entries(work.path()).join(' ').toStdString();
}

// The start-up pass's choice: a file with frames is finished, at its run's
// own rate and time where its note tells them; one without a frame is
// removed; one that cannot be written anywhere stays. It takes only the
// kind of file each folder is written with, and from the temporary folder,
// where every user writes, only the user's own.
namespace left_by_an_ended_process {

enum Expect { kept, stays, removed, ignored };
enum Where { work_folder, temp_folder };
enum Note { no_note, run_note, huge_note };  // the run's: 20 frames in 2 s, ending 2 s after `stamp`
struct Case {
  const char* name;
  Where where;
  const char* suffix;    // the working file's ending
  int frames;            // of the video left behind
  qint64 cut_to;         // bytes kept of it (0: all)
  Note note;
  bool folder_blocked;   // the save folder cannot be made
  bool fallback_blocked; // nor the default one
  bool other_user;       // the file is another user's
  Expect expect;
};

const Case kCases[] = {
    {"whole video with its note", work_folder, ".mkv", 7, 0, run_note, false, false, false, kept},
    {"whole video without a note, save folder fails", work_folder, ".mkv", 5, 0, no_note, true, false, false, kept},
    {"whole video with a note too large to be one", work_folder, ".mkv", 5, 0, huge_note, false, false, false, kept},
    {"whole video, no folder can be made", work_folder, ".mkv", 5, 0, run_note, true, true, false, stays},
    {"video cut short by its writer's end", work_folder, ".mkv", 40, 900, run_note, false, false, false, kept},
    {"cut before its first frame", work_folder, ".mkv", 40, 120, run_note, false, false, false, removed},
    {"empty file", work_folder, ".mkv", 0, 0, run_note, false, false, false, removed},
    {"an MP4 file in the working folder", work_folder, ".mp4", 5, 0, no_note, false, false, false, ignored},
    {"an earlier version's whole video", temp_folder, ".mp4", 5, 0, no_note, false, false, false, kept},
    {"an earlier version's video cut before its end", temp_folder, ".mp4", 40, 2000, no_note, false, false, false,
     removed},
    {"another user's video in the temporary folder", temp_folder, ".mp4", 5, 0, no_note, false, false, true,
     ignored},
    {"a Matroska file in the temporary folder", temp_folder, ".mkv", 5, 0, no_note, false, false, false, ignored}};

}  // namespace left_by_an_ended_process

class AWorkingFileLeftByAnEndedProcess : public testing::TestWithParam<left_by_an_ended_process::Case> {};

TEST_P(AWorkingFileLeftByAnEndedProcess, IsFinishedWhenItHoldsFramesAndRemovedWhenNot) {
  using namespace left_by_an_ended_process;
  const Case& c = GetParam();
  const QDateTime stamp(QDate(2025, 3, 7), QTime(14, 5, 9));
  if (c.other_user && ::geteuid() != 0) GTEST_SKIP() << c.name << ": giving a file to another user needs root";
  QTemporaryDir work, temp, home;
  const QString dir = c.where == work_folder ? work.path() : temp.path();
  const QString working = QDir(dir).filePath(QStringLiteral("tavol_recording_Ab12Cd") + QLatin1String(c.suffix));
  if (c.frames > 0) {
    write_finished_video(working, c.frames);
    if (HasFatalFailure()) return;
  } else {
    testutil::write_file(working, "");
  }
  if (c.cut_to > 0) ASSERT_TRUE(QFile::resize(working, c.cut_to));
  lock_of_an_ended_process(working);
  {
    QFile f(working);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
  }
  const QString started = QString::number(stamp.addSecs(-2).toUTC().toMSecsSinceEpoch());
  if (c.note == run_note)
    testutil::write_file(working + QStringLiteral(".json"),
                         QStringLiteral(R"({"started":%1,"frames":20,"seconds":2.0})").arg(started).toUtf8());
  if (c.note == huge_note)
    testutil::write_file(working + QStringLiteral(".json"),
                         QStringLiteral(R"({"started":%1,"frames":20,"seconds":2.0,"pad":"%2"})")
                             .arg(started, QString(1 << 20, QLatin1Char('x')))
                             .toUtf8());
  if (c.other_user) {
    for (const QString& f : QDir(dir).entryList(QDir::Files | QDir::Hidden))
      ASSERT_EQ(::chown(QFile::encodeName(QDir(dir).filePath(f)).constData(), 65534, 65534), 0);
  }
  testutil::write_file(home.filePath(QStringLiteral("blocker")), "x");
  const QString folder = home.filePath(c.folder_blocked ? "blocker/videos" : "videos");
  const QString fallback = home.filePath(c.fallback_blocked ? "blocker/Desktop" : "Desktop");

  const std::vector<recording::LeftRecording> left =
      recording::finish_left_working_files({work.path(), temp.path()}, folder, fallback);
  if (c.expect == ignored) {
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(QFile::exists(working));
    EXPECT_EQ(probe(working).value(QStringLiteral("nb_read_frames")).toInt(), c.frames);
    EXPECT_FALSE(QDir(folder).exists() && !entries(folder).isEmpty());
    return;
  }
  ASSERT_EQ(left.size(), 1u);
  const recording::LeftRecording& l = left.front();
  EXPECT_EQ(l.working.toStdString(), working.toStdString());
  if (c.expect == kept) {
    EXPECT_FALSE(l.removed);
    EXPECT_TRUE(l.error.isEmpty()) << l.error.toStdString();
    EXPECT_EQ(QFileInfo(l.kept).absoluteFilePath().toStdString(),
              QDir(c.folder_blocked ? fallback : folder).absoluteFilePath("screen_record_2025-03-07_14-05-09.mp4").toStdString());
    const auto info = probe(l.kept);
    const int frames = info.value(QStringLiteral("nb_read_frames")).toInt();
    if (c.cut_to == 0) {
      EXPECT_EQ(frames, c.frames);
    } else {
      EXPECT_GT(frames, 0);
      EXPECT_LT(frames, c.frames);
    }
    EXPECT_EQ(info.value(QStringLiteral("avg_frame_rate")).toStdString(), c.note == run_note ? "10/1" : "30/1");
    EXPECT_TRUE(packets_of(l.kept).decodes);
    EXPECT_TRUE(entries(dir).isEmpty()) << entries(dir).join(' ').toStdString();
  } else if (c.expect == stays) {
    EXPECT_FALSE(l.removed);
    EXPECT_TRUE(l.kept.isEmpty());
    EXPECT_FALSE(l.error.isEmpty());
    EXPECT_TRUE(QFile::exists(working));
    EXPECT_EQ(QFile::exists(working + QStringLiteral(".json")), c.note != no_note);
    EXPECT_EQ(probe(working).value(QStringLiteral("nb_read_frames")).toInt(), c.frames);
  } else {
    EXPECT_TRUE(l.removed);
    EXPECT_TRUE(l.kept.isEmpty());
    EXPECT_FALSE(l.error.isEmpty());
    EXPECT_TRUE(entries(dir).isEmpty()) << entries(dir).join(' ').toStdString();
    EXPECT_FALSE(QDir(folder).exists() && !entries(folder).isEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(RecordingVideo, AWorkingFileLeftByAnEndedProcess, testing::ValuesIn(left_by_an_ended_process::kCases), testutil::CaseName());

namespace {

// Sets the temporary folder (TMPDIR) while it lives.
class TempFolderIs {
 public:
  explicit TempFolderIs(const QString& dir) : had_(qEnvironmentVariableIsSet("TMPDIR")), old_(qgetenv("TMPDIR")) {
    qputenv("TMPDIR", QFile::encodeName(dir));
  }
  ~TempFolderIs() {
    if (had_)
      qputenv("TMPDIR", old_);
    else
      qunsetenv("TMPDIR");
  }
  TempFolderIs(const TempFolderIs&) = delete;
  TempFolderIs& operator=(const TempFolderIs&) = delete;

 private:
  bool had_;
  QByteArray old_;
};

// Each entry of `dir` as it lies (a link is not followed): its name, kind,
// owner and size.
QStringList as_they_lie(const QString& dir) {
  QStringList out;
  for (const QString& name : entries(dir)) {
    struct stat st {};
    if (::lstat(QFile::encodeName(QDir(dir).filePath(name)).constData(), &st) != 0) continue;
    const char* kind = S_ISREG(st.st_mode) ? "file" : S_ISFIFO(st.st_mode) ? "pipe" : S_ISLNK(st.st_mode) ? "link" : "other";
    out << QStringLiteral("%1 %2 %3 %4").arg(name, QLatin1String(kind)).arg(st.st_uid).arg(st.st_size);
  }
  return out;
}

}  // namespace

// In a folder other users write in (the temporary one, and the working
// folder when it is that one), a video is taken only when it and what the
// pass opens beside it are the user's own files: a pipe there, or a link,
// never opens, and the pass (which the exit waits for) would hang in it.
// A pipe or link of the user's own is set aside and the video finished; beside
// another user's entry, which is theirs there, the video is left as it is, as
// are another user's notes and locks whose video is gone, and the pass returns.
namespace beside_in_a_shared_folder {

constexpr uid_t kOther = 65534;
enum Where { temp_folder, work_is_temp };
enum Plant { nothing, fifo, link_to_fifo, file };
struct Case {
  const char* name;
  Where where;
  bool video_other;   // the video (and its lock) is another user's
  const char* beside; // the planted entry's ending
  Plant plant;
  bool plant_other;   // the planted entry (a link itself) is another user's
  bool kept;          // else left alone
  bool alone = false; // the planted entry's video (and all else) is gone
};

const Case kCases[] = {
    {"another user's pipe as the lock", temp_folder, false, ".lock", fifo, true, false},
    {"another user's pipe as the writer lock", temp_folder, false, ".writing", fifo, true, false},
    {"a pipe of one's own as the writer lock", temp_folder, false, ".writing", fifo, false, true},
    {"a link of one's own to a pipe as the lock", temp_folder, false, ".lock", link_to_fifo, false, true},
    {"another user's link to a pipe as the lock", temp_folder, false, ".lock", link_to_fifo, true, false},
    {"another user's file as the lock", temp_folder, false, ".lock", file, true, false},
    {"another user's video in the working folder that is the temporary one", work_is_temp, true, "", nothing, false,
     false},
    {"another user's pipe as the note in the working folder that is the temporary one", work_is_temp, false, ".json",
     fifo, true, false},
    {"one's own video with its note in the working folder that is the temporary one", work_is_temp, false, "",
     nothing, false, true},
    {"another user's note without its video", work_is_temp, false, ".json", file, true, false, true},
    {"another user's lock without its video", work_is_temp, false, ".lock", file, true, false, true}};

}  // namespace beside_in_a_shared_folder

class AVideoInAFolderOthersWriteIn : public testing::TestWithParam<beside_in_a_shared_folder::Case> {};

TEST_P(AVideoInAFolderOthersWriteIn, BesideAnotherUsersEntryIsLeftAloneAndAPipeOrLinkOfOnesOwnIsSetAside) {
  using namespace beside_in_a_shared_folder;
  const Case& c = GetParam();
  if ((c.video_other || c.plant_other) && ::geteuid() != 0)
    GTEST_SKIP() << c.name << ": giving a file to another user needs root";
  QTemporaryDir work, shared, aside, home;
  // As /tmp is: sticky and writable by all.
  ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
  const char* suffix = c.where == temp_folder ? ".mp4" : ".mkv";
  const QString working = shared.filePath(QStringLiteral("tavol_recording_Ab12Cd") + QLatin1String(suffix));
  write_finished_video(working, 5);
  if (HasFatalFailure()) return;
  if (QLatin1String(c.beside) != QLatin1String(".lock")) lock_of_an_ended_process(working);
  if (c.where == work_is_temp && QLatin1String(c.beside) != QLatin1String(".json"))
    testutil::write_file(working + QStringLiteral(".json"), R"({"started":1741352705000,"frames":20,"seconds":2.0})");
  if (c.video_other)
    for (const QString& f : entries(shared.path()))
      ASSERT_EQ(::chown(QFile::encodeName(shared.filePath(f)).constData(), kOther, kOther), 0);
  const QByteArray planted = QFile::encodeName(working + QLatin1String(c.beside));
  QStringList pipes;
  if (c.plant == fifo) pipes << QFile::decodeName(planted);
  if (c.plant == link_to_fifo) pipes << aside.filePath(QStringLiteral("pipe"));
  for (const QString& p : pipes) ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0666), 0);
  if (c.plant == link_to_fifo) ASSERT_EQ(::symlink(QFile::encodeName(pipes.first()).constData(), planted.constData()), 0);
  if (c.plant == file && QLatin1String(c.beside) == QLatin1String(".lock")) lock_of_an_ended_process(working);
  if (c.plant == file && QLatin1String(c.beside) == QLatin1String(".json"))
    testutil::write_file(QFile::decodeName(planted), R"({"started":1741352705000,"frames":20,"seconds":2.0})");
  if (c.plant != nothing && c.plant_other) ASSERT_EQ(::lchown(planted.constData(), kOther, kOther), 0);
  if (c.alone)
    for (const QString& f : entries(shared.path()))
      if (shared.filePath(f) != QFile::decodeName(planted)) ASSERT_TRUE(QFile::remove(shared.filePath(f)));
  const QStringList before = as_they_lie(shared.path());
  const QString folder = home.filePath(QStringLiteral("videos"));

  std::optional<TempFolderIs> temp_is_shared;
  if (c.where == work_is_temp) temp_is_shared.emplace(shared.path());
  const recording::LeftFolders dirs =
      c.where == temp_folder ? recording::LeftFolders{work.path(), shared.path()} : recording::LeftFolders{shared.path()};
  std::vector<recording::LeftRecording> left;
  std::promise<void> ended;
  std::future<void> returned = ended.get_future();
  std::thread pass([&] {
    left = recording::finish_left_working_files(dirs, folder, {});
    ended.set_value();
  });
  const bool in_time = returned.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(in_time) << "the pass hangs";
  // A pass held in a pipe's opening goes on once its other end opens.
  while (returned.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    for (const QString& p : pipes) {
      const int fd = ::open(QFile::encodeName(p).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  pass.join();
  temp_is_shared.reset();

  if (c.kept) {
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(probe(left.front().kept).value(QStringLiteral("nb_read_frames")).toInt(), 5);
    EXPECT_EQ(probe(left.front().kept).value(QStringLiteral("avg_frame_rate")).toStdString(),
              c.where == work_is_temp ? "10/1" : "30/1");
    EXPECT_TRUE(entries(shared.path()).isEmpty()) << entries(shared.path()).join(' ').toStdString();
    return;
  }
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(as_they_lie(shared.path()).join('\n').toStdString(), before.join('\n').toStdString());
  if (!c.alone) EXPECT_EQ(probe(working).value(QStringLiteral("nb_read_frames")).toInt(), 5);
  EXPECT_FALSE(QDir(folder).exists() && !entries(folder).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(RecordingVideo, AVideoInAFolderOthersWriteIn, testing::ValuesIn(beside_in_a_shared_folder::kCases),
                         testutil::CaseName());

namespace {

// A flock on `path` held through an open of its own, as another process's
// open file would hold it, until let go.
class HeldLock {
 public:
  explicit HeldLock(const QString& path)
      : fd_(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)) {
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }
  ~HeldLock() { let_go(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }
  void let_go() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace

// A writer lock that someone holds open in a folder others could open it in
// (the temporary folder; a working folder found open at this start) may be
// held for ever: the pass leaves that video at once and finishes the rest,
// whatever its wait for a live writer.
TEST(RecordingVideo, AHeldWriterLockInAFolderOthersCouldOpenItInIsNotWaitedFor) {
  struct Case {
    const char* name;
    bool temp;    // an earlier version's videos in the temporary folder, else the working folder's
    mode_t mode;  // of the folder
  } cases[] = {{"the temporary folder", true, 01777}, {"a working folder open to others", false, 0755}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir work, temp, home;
    const QString dir = c.temp ? temp.path() : work.path();
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), c.mode), 0);
    const char* suffix = c.temp ? ".mp4" : ".mkv";
    QStringList held, free;
    for (const char* id : {"Held01", "Held02", "Free03"}) {
      const QString path = QDir(dir).filePath(QStringLiteral("tavol_recording_") + QLatin1String(id) + QLatin1String(suffix));
      write_finished_video(path, 4);
      if (HasFatalFailure()) return;
      (QLatin1String(id).startsWith(QLatin1String("Held")) ? held : free) << path;
    }
    std::vector<std::unique_ptr<HeldLock>> locks;
    for (const QString& path : held) {
      locks.push_back(std::make_unique<HeldLock>(path + QStringLiteral(".writing")));
      ASSERT_TRUE(locks.back()->held());
    }
    const QString folder = home.filePath(QStringLiteral("videos"));
    std::vector<recording::LeftRecording> left;
    std::promise<void> ended;
    std::future<void> returned = ended.get_future();
    std::thread pass([&] {
      left = recording::finish_left_working_files({work.path(), temp.path()}, folder, {}, 3600 * 1000);
      ended.set_value();
    });
    EXPECT_EQ(returned.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the pass waits";
    for (auto& lock : locks) lock->let_go();
    pass.join();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().working.toStdString(), free.first().toStdString());
    EXPECT_EQ(probe(left.front().kept).value(QStringLiteral("nb_read_frames")).toInt(), 4);
    for (const QString& path : held) EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    // The working folder is the user's alone from now on; the temporary one stays as it is.
    EXPECT_EQ(testutil::mode_of(dir), c.temp ? 01777u : 0700u);
  }
}

// The locks and notes of left recordings that an earlier version left open
// (files 0644 in a folder another user could enter): a lock another user's
// process still holds is no holder, and a link, a pipe or another user's file
// as the note is set aside, never read or written through; each video is
// finished at once, those without their note at the usual rate. A lock held
// by a process of the user's own is still respected.
TEST(RecordingVideo, WhatAnotherUserHoldsOrPutBesideALeftRecordingHoldsNothingBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's identity needs root";
  for (const mode_t mode : {mode_t(0755), mode_t(0700)}) {
    SCOPED_TRACE(mode == 0755 ? "the folder found open" : "the folder closed by an earlier start");
    QTemporaryDir root, home;
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
    const QString work = root.filePath(QStringLiteral("recordings"));
    ASSERT_TRUE(QDir().mkpath(work));
    ASSERT_EQ(::chmod(QFile::encodeName(work).constData(), 0755), 0);
    const QString mine = home.filePath(QStringLiteral("notes.txt"));
    testutil::write_file(mine, "the user's own notes");
    const QString note = QStringLiteral(R"({"started":1741352705000,"frames":20,"seconds":2.0})");
    const auto video = [&](const char* id) {
      return QDir(work).filePath(QStringLiteral("tavol_recording_") + QLatin1String(id) + QStringLiteral(".mkv"));
    };
    struct Left {
      const char* id;
      const char* held;  // the lock another user holds, if any
      const char* note;  // what lies at the note's name: "note", "link", "pipe", "theirs"
    } lefts[] = {{"Lock01", ".lock", "note"},  {"Write2", ".writing", "note"}, {"Link03", nullptr, "link"},
                 {"Pipe04", nullptr, "pipe"},  {"Their5", nullptr, "theirs"}};
    QStringList held;
    for (const Left& l : lefts) {
      const QString v = video(l.id);
      write_finished_video(v, 5);
      if (HasFatalFailure()) return;
      const QString n = v + QStringLiteral(".json");
      const QByteArray nn = QFile::encodeName(n);
      if (!std::strcmp(l.note, "note") || !std::strcmp(l.note, "theirs")) testutil::write_file(n, note.toUtf8());
      if (!std::strcmp(l.note, "theirs")) ASSERT_EQ(::chown(nn.constData(), 65534, 65534), 0);
      if (!std::strcmp(l.note, "link")) ASSERT_EQ(::symlink(QFile::encodeName(mine).constData(), nn.constData()), 0);
      if (!std::strcmp(l.note, "pipe")) ASSERT_EQ(::mkfifo(nn.constData(), 0666), 0);
      for (const QString& f : {v, n, v + QStringLiteral(".lock"), v + QStringLiteral(".writing")})
        if (QFileInfo(f).isFile() && !QFileInfo(f).isSymLink() && QFileInfo(f).ownerId() == 0)
          ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0644), 0);
      if (l.held) {
        testutil::write_file(v + QLatin1String(l.held), "");
        ASSERT_EQ(::chmod(QFile::encodeName(v + QLatin1String(l.held)).constData(), 0644), 0);
        held << v + QLatin1String(l.held);
      }
    }
    const QString own = video("OwnHld");
    write_finished_video(own, 5);
    if (HasFatalFailure()) return;
    testutil::OtherUsersHold other(held);
    ASSERT_EQ(other.held(), held.size());
    // One of the user's own, held by a live process of the user's (the program still running).
    HeldLock own_lock(own + QStringLiteral(".lock"));
    ASSERT_TRUE(own_lock.held());
    ASSERT_EQ(::chmod(QFile::encodeName(work).constData(), mode), 0);

    const QString folder = home.filePath(QStringLiteral("videos"));
    std::vector<recording::LeftRecording> left;
    std::promise<void> ended;
    std::future<void> returned = ended.get_future();
    std::thread pass([&] {
      left = recording::finish_left_working_files({work}, folder, {}, 3600 * 1000);
      ended.set_value();
    });
    const bool in_time = returned.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(in_time) << "the pass waits";
    pass.join();
    QStringList finished;
    for (const recording::LeftRecording& l : left) {
      EXPECT_TRUE(l.error.isEmpty()) << l.working.toStdString() << ": " << l.error.toStdString();
      const auto info = probe(l.kept);
      EXPECT_EQ(info.value(QStringLiteral("nb_read_frames")).toInt(), 5) << l.working.toStdString();
      const bool with_note = l.working.contains(QStringLiteral("Lock01")) || l.working.contains(QStringLiteral("Write2"));
      EXPECT_EQ(info.value(QStringLiteral("avg_frame_rate")).toStdString(), with_note ? "10/1" : "30/1")
          << l.working.toStdString();
      finished << QFileInfo(l.working).fileName();
    }
    finished.sort();
    EXPECT_EQ(finished.join(' ').toStdString(),
              "tavol_recording_Link03.mkv tavol_recording_Lock01.mkv tavol_recording_Pipe04.mkv "
              "tavol_recording_Their5.mkv tavol_recording_Write2.mkv");
    EXPECT_EQ(testutil::read_file(mine), QByteArray("the user's own notes"));
    const QStringList rest = entries(work);
    EXPECT_EQ(rest.join(' ').toStdString(), "tavol_recording_OwnHld.mkv tavol_recording_OwnHld.mkv.lock");
  }
}

// What the recorder makes is the user's alone: the working folder (with
// any parent it makes) 0700, closed so where it was found open, and its
// working file, locks and note 0600.
TEST(RecordingVideo, TheWorkingFolderAndWhatTheRecorderPutsThereAreTheUsersAlone) {
  struct Case {
    const char* name;
    mode_t mode;  // of the working folder, missing with its parent when 0
  } cases[] = {{"missing", 0}, {"open to others", 0755}, {"open to all", 0777}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home, folder;
    ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
    const QString work = home.filePath(QStringLiteral("settings/recordings"));
    if (c.mode) {
      ASSERT_TRUE(QDir().mkpath(work));
      ASSERT_EQ(::chmod(QFile::encodeName(work).constData(), c.mode), 0);
    }
    recording::VideoEncoder enc(work);
    ASSERT_TRUE(enc.push(filled(32, 24, Qt::red), false, 5000));
    // The working file, its two locks and the note of its first frame.
    const QRegularExpression ours(QStringLiteral("^tavol_recording_......\\.mkv(\\.lock|\\.writing|\\.json)?$"));
    const auto all_made = [&] {
      const QStringList now = entries(work);
      return now.size() == 4 && now.filter(ours).size() == 4;
    };
    ASSERT_TRUE(testutil::wait_until(all_made, 20000)) << entries(work).join(' ').toStdString();
    EXPECT_EQ(testutil::mode_of(work), 0700u);
    EXPECT_EQ(testutil::mode_of(home.filePath(QStringLiteral("settings"))), c.mode ? 0755u : 0700u);
    const QStringList made = entries(work);
    for (const QString& name : made) EXPECT_EQ(testutil::mode_of(QDir(work).filePath(name)), 0600u) << name.toStdString();
    // The writer's lock is held as the start-up pass would see it.
    const QString writing = QDir(work).filePath(made.filter(QStringLiteral(".writing")).value(0));
    EXPECT_FALSE(HeldLock(writing).held());
    const recording::SaveOutcome o = finish_and_wait(enc, {folder.path(), QDateTime::currentDateTime(), 1.0});
    EXPECT_TRUE(o.ok) << o.error.toStdString();
    EXPECT_TRUE(entries(work).isEmpty()) << entries(work).join(' ').toStdString();
  }
}

// Another user's working folder, or another user's link in its place (to a
// folder of the user's), takes no working file and is left as it was.
TEST(RecordingVideo, AnotherUsersWorkingFolderTakesNoWorkingFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  for (const bool through_their_link : {false, true}) {
    SCOPED_TRACE(through_their_link ? "their link to a folder of the user's" : "their folder");
    QTemporaryDir home;
    const QString work = home.filePath(QStringLiteral("recordings"));
    const QString reached = through_their_link ? home.filePath(QStringLiteral("projects")) : work;
    ASSERT_TRUE(QDir().mkpath(reached));
    ASSERT_EQ(::chmod(QFile::encodeName(reached).constData(), through_their_link ? 0755 : 0777), 0);
    if (through_their_link) {
      ASSERT_EQ(::symlink(QFile::encodeName(reached).constData(), QFile::encodeName(work).constData()), 0);
      ASSERT_EQ(::lchown(QFile::encodeName(work).constData(), 65534, 65534), 0);
    } else {
      ASSERT_EQ(::chown(QFile::encodeName(work).constData(), 65534, 65534), 0);
    }
    std::atomic<bool> halted{false};
    recording::VideoEncoder enc(work, [&] { halted = true; });
    ASSERT_TRUE(enc.push(filled(32, 24, Qt::red), false, 5000));
    EXPECT_TRUE(testutil::wait_until([&] { return halted.load(); }, 20000));
    QTemporaryDir folder;
    const recording::SaveOutcome o = finish_and_wait(enc, {folder.path(), QDateTime::currentDateTime(), 1.0});
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error.toStdString(), (QStringLiteral("Не удалось создать временный файл в ") + work +
                                      QStringLiteral(": папка принадлежит другому пользователю"))
                                         .toStdString());
    EXPECT_TRUE(entries(reached).isEmpty()) << entries(reached).join(' ').toStdString();
    EXPECT_EQ(testutil::mode_of(reached), through_their_link ? 0755u : 0777u);
  }
}

// The writer takes its lock as the pass does: what lies under the lock's
// name (here a pipe of the user's, in a folder every user writes in) is never
// waited on but set aside, and the video is written under its lock.
TEST(RecordingVideo, TheWritersLockNeverWaitsOnWhatLiesUnderItsName) {
  QTemporaryDir shared;
  ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
  const QString working = shared.filePath(QStringLiteral("tavol_recording_P1p3d0.mkv"));
  const QByteArray pipe = QFile::encodeName(working + QStringLiteral(".writing"));
  ASSERT_EQ(::mkfifo(pipe.constData(), 0666), 0);
  std::promise<void> ended;
  std::future<void> returned = ended.get_future();
  std::thread writer([&] {
    write_finished_video(working, 3);
    ended.set_value();
  });
  const bool in_time = returned.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(in_time) << "the writer waits on the pipe";
  while (returned.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    const int fd = ::open(pipe.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  writer.join();
  EXPECT_EQ(probe(working).value(QStringLiteral("nb_read_frames")).toInt(), 3);
  struct stat st {};
  EXPECT_NE(::lstat(pipe.constData(), &st), 0) << "the pipe stays, or the lock was not let go";
}

TEST(RecordingFrames, APressBetweenSamplesIsHighlightedWhileTheMouseChordPolls) {
  platform::sim::reset();
  platform::sim::set_windows(true);
  MouseHookManager chord;
  ASSERT_TRUE(chord.setup_hooks(true));
  ASSERT_TRUE(chord.is_polling());
  RecordingManager m;
  m.cursor_hotspot = [] { return QPoint(); };
  const CursorDataOpt cursor = CursorData{QImage(), 30, 20};
  struct Case {
    const char* name;
    std::vector<uint32_t> messages;  // between two frame samples
  } cases[] = {{"click", {platform::kWmLButtonDown, platform::kWmLButtonUp}},
               {"press held", {platform::kWmLButtonDown}},
               {"release and press again", {platform::kWmLButtonUp, platform::kWmLButtonDown}}};
  size_t marks = 0;
  for (const Case& c : cases) {
    m._update_click_marks(cursor);
    const size_t before = m._click_marks.size();
    for (uint32_t msg : c.messages) platform::sim::inject_mouse(msg);
    // The chord's poll reads the button before the next frame does.
    const int queries = platform::sim::key_state_queries();
    ASSERT_TRUE(testutil::wait_until([&] { return platform::sim::key_state_queries() >= queries + 4; }, 2000));
    m._update_click_marks(cursor);
    EXPECT_EQ(m._click_marks.size(), before + 1) << c.name;
    marks = m._click_marks.size();
  }
  EXPECT_EQ(marks, 3u);
  chord.remove_hooks();
  platform::sim::reset();
}

TEST(RecordingManagerRun, AFailureNoticeGoesToTheTrayWhenItIsReachableElseToABoxOverTheWindow) {
  EXPECT_EQ(RecordingManager::show_failure_notice(nullptr, QStringLiteral("x")), RecordingManager::Notice::none);
  ManagerRig rig;
  set_system_tray_available_override(false);
  EXPECT_EQ(RecordingManager::show_failure_notice(rig.window.get(), QStringLiteral("no tray")),
            RecordingManager::Notice::box);
  QMessageBox* box = rig.open_box();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), QStringLiteral("no tray"));
  EXPECT_EQ(box->parentWidget(), rig.window.get());
  box->close();
  TrayManager* tray = rig.window->tray_manager.get();
  if (tray && tray->qt_tray_icon && QSystemTrayIcon::supportsMessages()) {
    set_system_tray_available_override(true);
    tray->qt_tray_icon->show();
    EXPECT_EQ(RecordingManager::show_failure_notice(rig.window.get(), QStringLiteral("tray")),
              RecordingManager::Notice::tray);
    EXPECT_FALSE(rig.open_box());
  }
  set_system_tray_available_override(std::nullopt);
}

TEST(RecordingManagerRun, ARecordingLeftByAnEndedRunIsFinishedIntoTheSaveFolderAndTheUserIsTold) {
  ManagerRig rig;
  set_system_tray_available_override(false);
  const QString working = rig.work.filePath(QStringLiteral("tavol_recording_Zy98Xw.mkv"));
  write_finished_video(working, 6);
  if (HasFatalFailure()) return;
  lock_of_an_ended_process(working);
  const QString folder = rig.home.filePath(QStringLiteral("videos"));
  rig.window->settings->set("screenshot_dir", folder.toStdString());
  rig.manager->finish_left_recordings();
  ASSERT_TRUE(testutil::wait_until([&] { return !rig.manager->left_recordings_text.isEmpty(); }, 60000));
  const QStringList videos = QDir(folder).entryList({QStringLiteral("screen_record_*.mp4")}, QDir::Files);
  ASSERT_EQ(videos.size(), 1);
  const QString video = QDir(folder).filePath(videos.first());
  EXPECT_EQ(probe(video).value(QStringLiteral("nb_read_frames")).toInt(), 6);
  EXPECT_FALSE(QFile::exists(working));
  const QString text = QStringLiteral("Запись, прерванная при прошлом запуске, сохранена в ") +
                       QDir::toNativeSeparators(video);
  EXPECT_EQ(rig.manager->left_recordings_text.toStdString(), text.toStdString());
  EXPECT_EQ(rig.window->texts.last().toStdString(), text.toStdString());
  QMessageBox* box = rig.open_box();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text().toStdString(), text.toStdString());
  box->close();
  set_system_tray_available_override(std::nullopt);
}

// What the start-up pass did is told also when an exit came before the
// telling: the next start tells it.
TEST(RecordingManagerRun, WhatTheStartUpPassDidBeforeAnExitIsToldAtTheNextStart) {
  ManagerRig rig;
  set_system_tray_available_override(false);
  const QString working = rig.work.filePath(QStringLiteral("tavol_recording_Ex17ed.mkv"));
  write_finished_video(working, 6);
  if (HasFatalFailure()) return;
  lock_of_an_ended_process(working);
  testutil::write_file(rig.work.filePath(QStringLiteral("tavol_recording_N0fr4m.mkv")), "");
  lock_of_an_ended_process(rig.work.filePath(QStringLiteral("tavol_recording_N0fr4m.mkv")));
  const QString folder = rig.home.filePath(QStringLiteral("videos"));
  rig.window->settings->set("screenshot_dir", folder.toStdString());
  rig.manager->finish_left_recordings();
  // The pass ends; the program exits before it has run its event loop again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!working_files(rig.work.path()).isEmpty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(working_files(rig.work.path()).isEmpty());
  rig.manager.reset();
  QCoreApplication::processEvents();
  const QStringList videos = QDir(folder).entryList({QStringLiteral("screen_record_*.mp4")}, QDir::Files);
  ASSERT_EQ(videos.size(), 1);

  rig.manager = std::make_unique<RecordingManager>(rig.window.get(), rig.window->settings.get());
  rig.manager->work_dir = rig.work.path();
  rig.manager->finish_left_recordings();
  ASSERT_TRUE(testutil::wait_until([&] { return !rig.manager->left_recordings_text.isEmpty(); }, 60000));
  const QString text = QStringLiteral("Запись, прерванная при прошлом запуске, сохранена в ") +
                       QDir::toNativeSeparators(QDir(folder).filePath(videos.first())) +
                       QStringLiteral(". Запись, прерванная при прошлом запуске, не может быть восстановлена");
  EXPECT_EQ(rig.manager->left_recordings_text.toStdString(), text.toStdString());
  // Told once: the start after that says nothing.
  EXPECT_TRUE(entries(rig.work.path()).isEmpty()) << entries(rig.work.path()).join(' ').toStdString();
  if (QMessageBox* box = rig.open_box()) box->close();
  set_system_tray_available_override(std::nullopt);
}

TEST(RecordingManagerRun, AWorkingFileThatCannotBeMadeStopsTheRunAtOnceAndSaysWhy) {
  ManagerRig rig;
  RecordingManager& m = *rig.manager;
  testutil::write_file(rig.work.filePath(QStringLiteral("blocker")), "x");
  m.work_dir = rig.work.filePath(QStringLiteral("blocker/sub"));
  platform::sim::set_frame_grab([](int, int, int w, int h, uint8_t* dst, int stride) {
    for (int y = 0; y < h; ++y) std::memset(dst + y * stride, 120, static_cast<size_t>(w) * 3);
    return true;
  });
  rig.start_run();
  rig.wait_for_own_stop(10000, "the run went on writing nothing");
  if (HasFatalFailure()) return;
  EXPECT_FALSE(m.last_save->ok);
  EXPECT_TRUE(m.last_save->path.isEmpty());
  EXPECT_TRUE(rig.window->texts.last().startsWith(QStringLiteral("Ошибка при сохранении записи: Не удалось создать временный файл")))
      << rig.window->texts.last().toStdString();
  EXPECT_FALSE(rig.window->record_btn->isHidden());
  if (QMessageBox* box = rig.open_box()) box->close();
}

namespace {

// Holds the frame grab from its fourth frame on until opened (or dropped).
class GrabGate {
 public:
  GrabGate() : state_(std::make_shared<State>()) {}
  ~GrabGate() { open(); }
  void open() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }
  std::function<bool(int, int, int, int, uint8_t*, int)> grey() const {
    return [state = state_](int, int, int w, int h, uint8_t* dst, int stride) {
      std::unique_lock lock(state->mutex);
      if (++state->grabs > 3) state->changed.wait(lock, [&] { return state->open; });
      for (int y = 0; y < h; ++y) std::memset(dst + y * stride, 120, static_cast<size_t>(w) * 3);
      return true;
    };
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int grabs = 0;
    bool open = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace

// The video helper stops answering during a run: the stop ends in the
// failure text instead of waiting for ever (the few frames it took never
// left its writer, so nothing playable remains), and the next run records.
TEST(RecordingManagerRun, AHelperThatStopsAnsweringEndsTheSaveWithAFailureAndTheNextRunRecords) {
  ManagerRig rig;
  RecordingManager& m = *rig.manager;
  // Three frames reach the helper before it stops: too few for its writer to
  // have written any of them out, however slowly the test runs.
  GrabGate gate;
  platform::sim::set_frame_grab(gate.grey());
  rig.record_until(3);
  ASSERT_TRUE(testutil::wait_until([&] { return m.frames_encoded() >= 2; }, 30000));
  ASSERT_EQ(recording::video_helper_processes().size(), 1u);
  const int64_t hung = recording::video_helper_processes()[0];
  ::kill(static_cast<pid_t>(hung), SIGSTOP);
  gate.open();
  m.stop_recording();
  ASSERT_TRUE(testutil::wait_until([&] { return m.last_save.has_value(); }, 90000));
  EXPECT_FALSE(m.last_save->ok);
  EXPECT_GE(m.last_save->frames, 2);
  EXPECT_TRUE(rig.window->texts.last().startsWith(QStringLiteral("Запись потеряна: Процесс записи видео не отвечает")))
      << rig.window->texts.last().toStdString();
  EXPECT_FALSE(rig.window->record_btn->isHidden());
  EXPECT_TRUE(testutil::wait_until([hung] { return !process_exists(hung); }, 10000));
  if (QMessageBox* box = rig.open_box()) box->close();

  m.last_save.reset();
  rig.record_until(2);
  m.stop_recording();
  ASSERT_TRUE(testutil::wait_until([&] { return m.last_save.has_value(); }, 30000));
  EXPECT_TRUE(m.last_save->ok) << m.last_save->error.toStdString();
}

// The helper started ahead for a recording ends when the area choice is
// cancelled, on the editor's road and on the fallback selector's.
TEST(RecordingManagerRun, ACancelledAreaChoiceEndsTheHelperStartedForIt) {
  for (const bool fallback : {false, true}) {
    ManagerRig rig;
    RecordingManager& m = *rig.manager;
    int64_t spare = 0;
    const auto started = [&] {
      return testutil::wait_until([] { return recording::video_helper_processes().size() == 1; }, 10000);
    };
    if (fallback) {
      m.editor_factory = [](QWidget*, const QString&, AreaOverlayEditorOptions) -> AreaOverlayEditorQt* { return nullptr; };
      m.area_select = [&]() -> std::optional<BBox> {
        if (started()) spare = recording::video_helper_processes()[0];
        return std::nullopt;
      };
      m.start_area_recording(false);
      ASSERT_TRUE(testutil::wait_until([&] { return rig.window->texts.last() == QStringLiteral("Запись отменена"); },
                                       10000));
    } else {
      m.start_area_recording(false);
      ASSERT_TRUE(testutil::wait_until([&] { return bool(m.editor_window); }, 5000));
      if (started()) spare = recording::video_helper_processes()[0];
      QTest::keyClick(m.editor_window.data(), Qt::Key_Escape);
      ASSERT_TRUE(testutil::wait_until([&] { return !m.editor_window; }, 5000));
    }
    ASSERT_NE(spare, 0) << (fallback ? "fallback" : "editor");
    EXPECT_TRUE(testutil::wait_until(
        [spare] { return !process_exists(spare) && recording::video_helper_processes().empty(); }, 10000))
        << (fallback ? "fallback" : "editor");
  }
}

namespace {

// A frame deadline and a grace of the helpers' own while alive (ms).
struct HelperTiming {
  HelperTiming(int write_ms, int grace_ms) { recording::set_helper_timing_for_tests(write_ms, grace_ms); }
  ~HelperTiming() { recording::set_helper_timing_for_tests(0, 0); }
};

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// Grabs give a grey picture.
void grab_grey() {
  platform::sim::set_frame_grab([](int, int, int w, int h, uint8_t* dst, int stride) {
    for (int y = 0; y < h; ++y) std::memset(dst + y * stride, 120, static_cast<size_t>(w) * 3);
    return true;
  });
}

QStringList videos_in(const QString& dir) {
  QStringList out;
  for (const QString& name : QDir(dir).entryList({QStringLiteral("screen_record_*.mp4")}, QDir::Files))
    out << QDir(dir).filePath(name);
  return out;
}

// Leaves the process `pid` no file handle to open another file with.
void no_spare_file_handles(int64_t pid) {
  QSet<int> open;
  for (const QString& fd : QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
    open.insert(fd.toInt());
  int lowest_free = 0;
  while (open.contains(lowest_free)) ++lowest_free;
  const rlimit none{rlim_t(lowest_free), rlim_t(lowest_free)};
  EXPECT_EQ(::prlimit(static_cast<pid_t>(pid), RLIMIT_NOFILE, &none, nullptr), 0);
}

}  // namespace

// A helper that stalls past its frame deadline (a disk under writeback
// throttling) has its link ended, which stops the run; it then closes its
// video, which is finished whole into the save folder, else the default
// one, else the working folder, and the user is told where it is.
TEST(RecordingManagerRun, AHelperThatStallsPastItsDeadlineClosesItsVideoWhichIsKeptWhereTheUserIsTold) {
  struct Case {
    const char* name;
    bool folder_fails;
    bool default_fails;
  } cases[] = {{"save folder", false, false}, {"default folder", true, false}, {"working folder", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The grace outlasts the test's own waits: the helper goes on within it.
    const HelperTiming timing(1000, 120000);
    ManagerRig rig;
    set_system_tray_available_override(false);
    RecordingManager& m = *rig.manager;
    testutil::write_file(rig.home.filePath(QStringLiteral("blocker")), "x");
    const QString folder = rig.home.filePath(c.folder_fails ? "blocker/videos" : "videos");
    const QString desktop = rig.home.filePath(QStringLiteral("Desktop"));
    if (c.default_fails) testutil::write_file(desktop, "x");
    rig.window->settings->set("screenshot_dir", folder.toStdString());
    grab_grey();
    rig.record_until(3);
    ASSERT_TRUE(testutil::wait_until([&] { return m.frames_encoded() >= 2; }, 30000));
    ASSERT_EQ(recording::video_helper_processes().size(), 1u);
    const auto helper = static_cast<pid_t>(recording::video_helper_processes()[0]);
    ::kill(helper, SIGSTOP);
    // The missed deadline stops the run; the helper, its link ended, is in its grace.
    const bool stopped = testutil::wait_until([&] { return !m.recording; }, 30000);
    ::kill(helper, SIGCONT);
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(testutil::wait_until([&] { return m.last_save.has_value(); }, 60000));
    const recording::SaveOutcome& o = *m.last_save;
    EXPECT_EQ(o.ok, !c.folder_fails);
    EXPECT_FALSE(o.lost);
    EXPECT_FALSE(o.left_for_next_start);
    EXPECT_GE(o.kept, o.frames);  // nothing the helper was given is missing
    EXPECT_EQ(o.error.toStdString(), "Процесс записи видео не отвечает");
    const QString text = rig.window->texts.last();
    const QString kept_in = !c.folder_fails ? folder : !c.default_fails ? desktop : rig.work.path();
    EXPECT_EQ(QFileInfo(o.path).absolutePath().toStdString(), QDir(kept_in).absolutePath().toStdString());
    if (c.folder_fails)
      EXPECT_EQ(text.toStdString(),
                ("Ошибка при сохранении записи: Процесс записи видео не отвечает. Запись сохранена в " + native(o.path))
                    .toStdString());
    else
      EXPECT_TRUE(text.startsWith(QStringLiteral("Запись остановлена: Процесс записи видео не отвечает. Запись сохранена (")))
          << text.toStdString();
    EXPECT_TRUE(working_files(rig.work.path()).isEmpty());
    EXPECT_EQ(entries(rig.work.path()).join(' ').toStdString(),
              c.default_fails ? QFileInfo(o.path).fileName().toStdString() : "");
    const Packets p = packets_of(o.path);
    EXPECT_GE(p.dts.size(), 2);
    EXPECT_TRUE(p.decodes) << p.errors.toStdString();
    QMessageBox* box = rig.open_box();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), text);
    box->close();
    set_system_tray_available_override(std::nullopt);
  }
}

// An exit while the save cannot end (its helper stopped) does not wait for
// it: the save is abandoned, the working file stays as the helper closed it,
// with no lock, and the next start finishes it and tells the user.
TEST(RecordingManagerRun, AnExitBeforeTheSaveEndsLeavesTheWorkingFileWhichTheNextStartFinishes) {
  const HelperTiming timing(0, 120000);
  ManagerRig rig;
  set_system_tray_available_override(false);
  grab_grey();
  rig.record_until(3);
  ASSERT_TRUE(testutil::wait_until([&] { return rig.manager->frames_encoded() >= 2; }, 30000));
  ASSERT_EQ(recording::video_helper_processes().size(), 1u);
  const auto helper = static_cast<pid_t>(recording::video_helper_processes()[0]);
  ::kill(helper, SIGSTOP);
  rig.manager->exit_save_wait_ms = 0;
  rig.manager->cleanup();
  ::kill(helper, SIGCONT);
  rig.manager.reset();  // waits for the save's worker
  const QString desktop = rig.home.filePath(QStringLiteral("Desktop"));
  EXPECT_TRUE(videos_in(desktop).isEmpty());
  EXPECT_TRUE(videos_in(rig.work.path()).isEmpty());
  ASSERT_EQ(working_files(rig.work.path()).size(), 1);
  // The working file stays with its note, without locks.
  const QString working = working_files(rig.work.path()).first();
  EXPECT_EQ(entries(rig.work.path()).join(' ').toStdString(), (working + ' ' + working + ".json").toStdString());

  rig.manager = std::make_unique<RecordingManager>(rig.window.get(), rig.window->settings.get());
  rig.manager->work_dir = rig.work.path();
  rig.manager->finish_left_recordings();
  ASSERT_TRUE(testutil::wait_until([&] { return !rig.manager->left_recordings_text.isEmpty(); }, 60000));
  ASSERT_EQ(videos_in(desktop).size(), 1);
  const QString video = videos_in(desktop).first();
  const Packets p = packets_of(video);
  EXPECT_GE(p.dts.size(), 2);
  EXPECT_TRUE(p.decodes) << p.errors.toStdString();
  EXPECT_EQ(rig.manager->left_recordings_text.toStdString(),
            ("Запись, прерванная при прошлом запуске, сохранена в " + native(video)).toStdString());
  EXPECT_TRUE(entries(rig.work.path()).isEmpty()) << entries(rig.work.path()).join(' ').toStdString();
  if (QMessageBox* box = rig.open_box()) box->close();
  set_system_tray_available_override(std::nullopt);
}

// The frames taken in at the stop wait for the encoder's room until one
// deadline for them all, not a second each.
TEST(RecordingManagerRun, TheLastFramesAtTheStopShareOneDeadline) {
  const HelperTiming timing(120000, 0);
  ManagerRig rig;
  RecordingManager& m = *rig.manager;
  grab_grey();
  rig.record_until(2);
  ASSERT_TRUE(testutil::wait_until([&] { return m.frames_encoded() >= 1; }, 30000));
  const auto helper = static_cast<pid_t>(recording::video_helper_processes()[0]);
  ::kill(helper, SIGSTOP);
  // The worker waits on the stopped helper and the queue fills.
  const int64_t written = m.frames_encoded();
  ASSERT_TRUE(testutil::wait_until(
      [&] { return m.frame_count >= written + 1 + static_cast<int64_t>(recording::kMaxQueuedFrames); }, 30000));
  // The manager's clock passes the stop's deadline at once: no late frame
  // may wait any more, whereas a second each would be kLate seconds at least.
  double offset = 0;
  m._now = [&offset] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() + offset; };
  QElapsedTimer clock;
  clock.start();
  m.stop_recording();
  offset = 3600;
  constexpr int kLate = 8;
  for (int i = 0; i < kLate; ++i) m.on_frame_captured(filled(64, 48, Qt::blue));
  const qint64 waited = clock.elapsed();
  ::kill(helper, SIGCONT);
  EXPECT_LT(waited, kLate * 1000 / 2);
  ASSERT_TRUE(testutil::wait_until([&] { return m.last_save.has_value(); }, 60000));
  EXPECT_TRUE(m.last_save->ok) << m.last_save->error.toStdString();
}

// The start-up pass removes what killed saves left: locks whose video is
// gone (a live one stays) and parts of final files in both folders; and it
// uses a helper of its own, leaving none started ahead.
TEST(RecordingVideo, TheStartUpPassRemovesLocksWithoutAVideoAndPartsOfKilledSavesAndLeavesNoHelper) {
  QTemporaryDir work, home;
  const QString folder = home.filePath(QStringLiteral("videos"));
  const QString fallback = home.filePath(QStringLiteral("Desktop"));
  const QString working = work.filePath(QStringLiteral("tavol_recording_Ab12Cd.mkv"));
  write_finished_video(working, 3);
  if (HasFatalFailure()) return;
  lock_of_an_ended_process(working);
  // Locks of videos gone: left by a killed helper and a killed program.
  const QString gone = work.filePath(QStringLiteral("tavol_recording_Gone01.mkv"));
  lock_of_an_ended_process(gone);
  ASSERT_TRUE(QFile::copy(gone + QStringLiteral(".lock"), gone + QStringLiteral(".writing")));
  // A lock a live process holds while its video is not there (yet).
  QLockFile live(work.filePath(QStringLiteral("tavol_recording_Live01.mkv.lock")));
  ASSERT_TRUE(live.tryLock(0));
  const QDateTime old = QDateTime::currentDateTime().addSecs(-60);
  QStringList parts;
  for (const QString& dir : {folder, fallback}) {
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString part = QDir(dir).filePath(QStringLiteral(".screen_record_2025-03-07_14-05-09.mp4.part"));
    testutil::write_file(part, "half a copy");
    QFile f(part);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    parts << part;
  }
  testutil::write_file(QDir(folder).filePath(QStringLiteral("notes.part")), "not ours");

  const std::vector<recording::LeftRecording> left = recording::finish_left_working_files({work.path()}, folder, fallback);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(probe(left.front().kept).value(QStringLiteral("nb_read_frames")).toInt(), 3);
  EXPECT_EQ(entries(work.path()).join(' ').toStdString(), "tavol_recording_Live01.mkv.lock");
  for (const QString& part : parts) EXPECT_FALSE(QFile::exists(part)) << part.toStdString();
  EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("notes.part"))));
  EXPECT_TRUE(recording::video_helper_processes().empty());
}

// The pass stops between files and while it waits for a file's writer;
// whatever it has not done stays for the next start.
TEST(RecordingVideo, TheStartUpPassStopsWhileAWriterHoldsAFileAndLeavesTheRestAlone) {
  QTemporaryDir work, home;
  const QString busy = work.filePath(QStringLiteral("tavol_recording_Aaaaaa.mkv"));
  const QString later = work.filePath(QStringLiteral("tavol_recording_Bbbbbb.mkv"));
  write_finished_video(later, 3);
  if (HasFatalFailure()) return;
  lock_of_an_ended_process(later);
  recording::VideoBackend* backend = recording::video_backend();
  ASSERT_TRUE(backend);
  std::unique_ptr<recording::VideoSink> sink = backend->open_video(busy, 30.0, 32, 24);
  ASSERT_TRUE(sink);
  sink->write(filled(32, 24, Qt::red));
  lock_of_an_ended_process(busy);
  const QString folder = home.filePath(QStringLiteral("videos"));
  recording::WorkStop stop;
  std::atomic<bool> done{false};
  std::vector<recording::LeftRecording> left;
  std::thread pass([&] {
    left = recording::finish_left_working_files({work.path()}, folder, {}, 120000, &stop);
    done = true;
  });
  const auto taken = [&] {
    QLockFile owner(busy + QStringLiteral(".lock"));
    qint64 pid = 0;
    QString host, app;
    return owner.getLockInfo(&pid, &host, &app) && pid == QCoreApplication::applicationPid();
  };
  const bool waiting = testutil::wait_until(taken, 30000);
  stop.stop();
  const bool ended = testutil::wait_until([&] { return done.load(); }, 30000);
  sink->release();
  pass.join();
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(left.empty());
  EXPECT_TRUE(QFile::exists(busy));
  EXPECT_TRUE(QFile::exists(later));
  EXPECT_FALSE(QDir(folder).exists() && !entries(folder).isEmpty());
  // The next start finishes both.
  EXPECT_EQ(recording::finish_left_working_files({work.path()}, folder, {}).size(), 2u);
  EXPECT_EQ(videos_in(folder).size(), 2);
}

// A left file is removed only when it is itself no video: a check that
// fails for a reason that may pass (no file handles left) leaves it.
TEST(RecordingVideo, ALeftFileWhoseCheckFailsForAReasonThatMayPassStays) {
  QTemporaryDir work, home;
  const QString working = work.filePath(QStringLiteral("tavol_recording_Em71le.mkv"));
  write_finished_video(working, 4);
  if (HasFatalFailure()) return;
  lock_of_an_ended_process(working);
  // Every helper started from now on has no file handle to spare.
  recording::set_helper_started_hook_for_tests(no_spare_file_handles);
  const std::vector<recording::LeftRecording> left =
      recording::finish_left_working_files({work.path()}, home.filePath(QStringLiteral("videos")), {});
  recording::set_helper_started_hook_for_tests({});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(left.front().removed);
  EXPECT_TRUE(left.front().kept.isEmpty());
  EXPECT_FALSE(left.front().error.isEmpty());
  ASSERT_TRUE(QFile::exists(working));
  EXPECT_EQ(probe(working).value(QStringLiteral("nb_read_frames")).toInt(), 4);
}

// A left file that is no video is removed, and the user is told that the
// recording could not be recovered.
TEST(RecordingManagerRun, ALeftRecordingThatIsNoVideoIsToldLost) {
  ManagerRig rig;
  set_system_tray_available_override(false);
  const QString working = rig.work.filePath(QStringLiteral("tavol_recording_N0v1de.mkv"));
  testutil::write_file(working, "half a video");
  lock_of_an_ended_process(working);
  rig.manager->finish_left_recordings();
  ASSERT_TRUE(testutil::wait_until([&] { return !rig.manager->left_recordings_text.isEmpty(); }, 60000));
  const QString text = QStringLiteral("Запись, прерванная при прошлом запуске, не может быть восстановлена");
  EXPECT_EQ(rig.manager->left_recordings_text.toStdString(), text.toStdString());
  EXPECT_EQ(rig.window->texts.last().toStdString(), text.toStdString());
  EXPECT_TRUE(entries(rig.work.path()).isEmpty());
  QMessageBox* box = rig.open_box();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text().toStdString(), text.toStdString());
  box->close();
  set_system_tray_available_override(std::nullopt);
}

// After the encode broke off (its helper killed), a working file that no
// check can tell about (no file handle to spare) is neither removed nor
// told saved: it stays for the next start, whose check then tells.
TEST(RecordingVideo, ABrokenOffVideoThatCannotBeCheckedIsLeftForTheNextStart) {
  QTemporaryDir work, folder;
  recording::SaveOutcome o;
  {
    recording::VideoEncoder enc(work.path());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(enc.push(filled(32, 32, QColor(60 * i, 80, 160)), false, 5000));
    ASSERT_TRUE(testutil::wait_until([&] { return enc.encoded() == 3; }, 30000));
    ASSERT_EQ(recording::video_helper_processes().size(), 1u);
    ::kill(static_cast<pid_t>(recording::video_helper_processes()[0]), SIGKILL);
    recording::set_helper_started_hook_for_tests(no_spare_file_handles);
    o = finish_and_wait(enc, {folder.path(), QDateTime::currentDateTime(), 1.0});
    recording::set_helper_started_hook_for_tests({});
  }
  EXPECT_FALSE(o.ok);
  EXPECT_FALSE(o.lost);
  EXPECT_TRUE(o.left_for_next_start);
  EXPECT_TRUE(entries(folder.path()).isEmpty());
  ASSERT_EQ(working_files(work.path()).size(), 1);
  const QString working = working_files(work.path()).first();
  EXPECT_EQ(QFileInfo(o.path).fileName().toStdString(), working.toStdString());
  EXPECT_EQ(entries(work.path()).join(' ').toStdString(), (working + ' ' + working + ".json").toStdString());
  // The helper was killed before its first cluster was whole: the next start
  // finds no frame in the file and removes it with its note.
  const std::vector<recording::LeftRecording> left = recording::finish_left_working_files({work.path()}, folder.path(), {});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.front().removed);
  EXPECT_TRUE(entries(work.path()).isEmpty());
}

namespace {

// The parts of final files made in some folders while it lives.
class PartsMade {
 public:
  explicit PartsMade(const QStringList& dirs) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Removals are watched too: a name made again after one is told again.
    for (const QString& dir : dirs)
      watched_[::inotify_add_watch(fd_, QFile::encodeName(dir).constData(), IN_CREATE | IN_DELETE)] = dir;
  }
  ~PartsMade() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartsMade(const PartsMade&) = delete;
  PartsMade& operator=(const PartsMade&) = delete;
  bool ok() const { return fd_ >= 0 && !watched_.contains(-1); }

  // Those made since the last call, each as folder/name.
  QStringList taken() {
    QStringList out;
    alignas(inotify_event) char buf[64 * 1024];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof(buf))) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        const QString name = e->len ? QFile::decodeName(e->name) : QString();
        if ((e->mask & IN_CREATE) && name.startsWith(QStringLiteral(".screen_record_")) &&
            name.endsWith(QStringLiteral(".mp4.part")))
          out << QDir(watched_.value(e->wd)).filePath(name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return out;
  }

 private:
  int fd_;
  QMap<int, QString> watched_;
};

}  // namespace

// A video its writer completed is finished whole or not at all: when its
// reads end partway (an I/O error that passes), the save keeps the working
// file for the next start and says so, after one rewrite (any other folder
// or helper reads as short), and that start finishes it whole.
TEST(RecordingVideo, ACompletedVideoThatReadsShortIsLeftForTheNextStartWhichFinishesItWhole) {
  QTemporaryDir work, folder, fallback, aside;
  const QString whole = aside.filePath(QStringLiteral("whole.mkv"));
  QString working;
  recording::SaveOutcome o;
  PartsMade parts({folder.path(), fallback.path(), work.path()});
  ASSERT_TRUE(parts.ok());
  {
    recording::VideoEncoder enc(work.path());
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(enc.push(filled(64, 48, QColor(i * 6, 80, 160)), false, 5000));
    ASSERT_TRUE(testutil::wait_until([&] { return enc.encoded() == 40; }, 30000));
    enc.finish({folder.path(), QDateTime::currentDateTime(), 2.0, fallback.path()},
               [&](const recording::SaveOutcome& r) { o = r; },
               [&] {
                 // The video is complete; from now on its reads end halfway.
                 working = work.filePath(working_files(work.path()).value(0));
                 const qint64 size = QFileInfo(working).size();
                 if (!QFile::rename(working, whole) || !QFile::copy(whole, working)) return;
                 QFile::resize(working, size / 2);
               });
    enc.join();
  }
  ASSERT_TRUE(QFile::exists(whole));
  EXPECT_FALSE(o.ok);
  EXPECT_FALSE(o.lost);
  EXPECT_TRUE(o.left_for_next_start) << o.error.toStdString();
  EXPECT_FALSE(o.error.isEmpty());
  EXPECT_EQ(o.path.toStdString(), working.toStdString());
  EXPECT_TRUE(entries(folder.path()).isEmpty()) << entries(folder.path()).join(' ').toStdString();
  EXPECT_TRUE(entries(fallback.path()).isEmpty()) << entries(fallback.path()).join(' ').toStdString();
  const QStringList rewrites = parts.taken();
  ASSERT_EQ(rewrites.size(), 1) << rewrites.join(' ').toStdString();
  EXPECT_EQ(QFileInfo(rewrites.front()).absolutePath().toStdString(), QDir(folder.path()).absolutePath().toStdString());
  // The read error passes; the next start finds the whole file.
  ASSERT_TRUE(QFile::remove(working));
  ASSERT_TRUE(QFile::rename(whole, working));
  const std::vector<recording::LeftRecording> left = recording::finish_left_working_files({work.path()}, folder.path(), {});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(probe(left.front().kept).value(QStringLiteral("nb_read_frames")).toInt(), 40);
  EXPECT_TRUE(entries(work.path()).isEmpty()) << entries(work.path()).join(' ').toStdString();
}

namespace {

// A remuxer of its own after whose every rewrite `stop` comes, as an exit
// does just as a rewrite has ended (or while one runs in the program itself,
// which no abort ends).
class StoppedAfterEachRewrite final : public recording::Remuxer {
 public:
  explicit StoppedAfterEachRewrite(recording::WorkStop& stop) : inner_(recording::video_remuxer()), stop_(stop) {}
  recording::RemuxResult remux_with_rate(const QString& input, const QString& output, double fps,
                                         int64_t expected_packets) override {
    const recording::RemuxResult r = inner_->remux_with_rate(input, output, fps, expected_packets);
    stop_.stop();
    return r;
  }
  void abort() override { inner_->abort(); }

 private:
  std::unique_ptr<recording::Remuxer> inner_;
  recording::WorkStop& stop_;
};

}  // namespace

// A left video finished when the start-up pass is stopped counts as
// finished: it is told, its working file goes, and the next start does not
// finish it again.
TEST(RecordingVideo, AVideoFinishedAsTheStartUpPassStopsCountsAsFinished) {
  QTemporaryDir work, home;
  const QString folder = home.filePath(QStringLiteral("videos"));
  for (const char* name : {"tavol_recording_Aaaaaa.mkv", "tavol_recording_Bbbbbb.mkv"}) {
    const QString working = work.filePath(QString::fromLatin1(name));
    write_finished_video(working, 3);
    if (HasFatalFailure()) return;
    lock_of_an_ended_process(working);
  }
  recording::WorkStop stop;
  StoppedAfterEachRewrite remuxer(stop);
  const std::vector<recording::LeftRecording> left =
      recording::finish_left_working_files({work.path()}, folder, {}, 30000, &stop, &remuxer);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(probe(left.front().kept).value(QStringLiteral("nb_read_frames")).toInt(), 3);
  EXPECT_FALSE(QFile::exists(left.front().working));
  EXPECT_EQ(videos_in(folder).size(), 1);
  EXPECT_EQ(working_files(work.path()).size(), 1);
  // The next start finishes the other one only.
  EXPECT_EQ(recording::finish_left_working_files({work.path()}, folder, {}).size(), 1u);
  EXPECT_EQ(videos_in(folder).size(), 2);
  EXPECT_TRUE(entries(work.path()).isEmpty()) << entries(work.path()).join(' ').toStdString();
}
