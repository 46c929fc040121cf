// Recording: the rules of the video file, the drawing into frames, the
// encoder's output and failures, and the manager's start and stop.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/recording.h"
#include "app/platform/sim/mouse_buttons_sim.h"
#include "app/platform/sim/sim_control.h"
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

QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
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

TEST(RecordingVideo, FailedSaveLeavesNoPartialFileAndTheNextSaveWorks) {
  QTemporaryDir work, folder;
  testutil::write_file(folder.filePath(QStringLiteral("blocker")), "a file where the folder should be");
  struct Case {
    const char* name;
    QString target;
    long long size_limit;
  } cases[] = {{"folder cannot be made", folder.filePath(QStringLiteral("blocker/videos")), 0},
               {"disk fills", folder.filePath(QStringLiteral("full")), 20000}};
  for (const Case& c : cases) {
    recording::SaveOutcome o;
    {
      recording::VideoEncoder enc(work.path());
      QImage noisy(320, 240, QImage::Format_RGB888);
      for (int i = 0; i < 6; ++i) {
        for (int y = 0; y < noisy.height(); ++y)
          for (int x = 0; x < noisy.bytesPerLine(); ++x) noisy.scanLine(y)[x] = static_cast<uchar>((x * 7 + y * 13 + i * 31) ^ (x * y));
        ASSERT_TRUE(enc.push(noisy, false, 5000));
      }
      std::optional<testutil::FileSizeLimit> limit;
      if (c.size_limit) limit.emplace(c.size_limit);
      o = finish_and_wait(enc, {c.target, QDateTime::currentDateTime(), 1.0});
    }
    EXPECT_FALSE(o.ok) << c.name;
    EXPECT_FALSE(o.error.isEmpty()) << c.name;
    if (QDir(c.target).exists()) {
      EXPECT_TRUE(entries(c.target).isEmpty()) << c.name;
      QDir().rmdir(c.target);
    }
    EXPECT_EQ(entries(folder.path()), QStringList{QStringLiteral("blocker")}) << c.name;
    EXPECT_TRUE(entries(work.path()).isEmpty()) << c.name;
  }
  recording::VideoEncoder enc(work.path());
  ASSERT_TRUE(enc.push(filled(32, 32, Qt::red), false, 5000));
  EXPECT_TRUE(finish_and_wait(enc, {folder.filePath(QStringLiteral("ok")), QDateTime::currentDateTime(), 1.0}).ok);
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
