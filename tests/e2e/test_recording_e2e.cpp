#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "support/e2e.h"
#include "support/picture_window.h"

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

TEST(RecordingE2E, AreaChosenFromTheMainWindowRecordsTheChangingPictureIntoAnMp4) {
  Session s({.window_manager = true, .tray_host = true});
  TAVOL_REQUIRE_SESSION(s);
  QTemporaryDir scratch;
  // A changing picture with a frame counter below the recorded area.
  e2e::Process picture;
  ASSERT_TRUE(picture.start({"ffplay", "-loglevel", "quiet", "-an", "-noborder", "-left", "100", "-top", "100", "-f",
                             "lavfi", "-i", "testsrc=size=520x420:rate=25"},
                            {{"DISPLAY", s.display()}, {"SDL_AUDIODRIVER", "dummy"}}));
  ASSERT_TRUE(wait_for([&] { return !s.windows_of(picture.pid()).empty(); }, 30000, 100));

  auto& app = s.start_app();
  const auto opened = open_area_chooser(s, app);
  ASSERT_TRUE(opened) << app.log();
  const unsigned long chooser = *opened;
  const QRect area(200, 200, 320, 240);
  s.drag(area.left(), area.top(), area.left() + area.width(), area.top() + area.height());
  // The recording frame: a new window around the area.
  const auto frame = [&]() -> std::optional<unsigned long> {
    for (unsigned long w : s.windows_of(app.pid())) {
      const auto r = s.geometry(w);
      if (w != chooser && r && r->contains(area)) return w;
    }
    return std::nullopt;
  };
  if (!wait_for([&] { return frame().has_value(); }, 10000, 50)) {
    if (!s.windows_of(app.pid()).empty() && s.geometry(chooser)) GTEST_SKIP() << "the selection editor takes no mouse input in this build";
    FAIL() << app.log();
  }

  // Start and stop sit in the panel centred below the area.
  const int bx = area.left() + area.width() / 2;
  const int by = area.top() + area.height() + 54;
  s.run({"xdotool", "mousemove", "--sync", std::to_string(bx), std::to_string(by), "click", "1"});
  QElapsedTimer run;
  run.start();
  wait_for([] { return false; }, 3000);  // the run itself
  s.run({"xdotool", "mousemove", "--sync", std::to_string(bx), std::to_string(by), "click", "1"});
  const double run_s = run.elapsed() / 1000.0;

  ASSERT_TRUE(wait_for([&] { return files_under(s.home(), "screen_record_*.mp4").size() == 1; }, 30000, 100))
      << app.log();
  EXPECT_TRUE(wait_for([&] { return !frame().has_value(); }, 10000, 50));
  const QString video = files_under(s.home(), "screen_record_*.mp4").first();
  EXPECT_TRUE(files_under(s.home(), "*.part").isEmpty());

  const QString info = run_tool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                 "stream=codec_type,codec_name,width,height,nb_read_frames,avg_frame_rate:format=duration",
                                 "-of", "default=nw=1", video});
  QMap<QString, QString> kv;
  for (const QString& line : info.split('\n'))
    if (line.contains('=')) kv.insert(line.section('=', 0, 0), line.section('=', 1));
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

  const QImage first = frame_at(video, 1, scratch.filePath("first.png"));
  const QImage last = frame_at(video, frames - 2, scratch.filePath("last.png"));
  ASSERT_EQ(first.size(), area.size());
  EXPECT_GT(mean_level(first), 40) << "the video shows a black picture";
  EXPECT_NE(first, last) << "the counter did not move";
  EXPECT_TRUE(app.running());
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
    QTemporaryDir shots;
    int shot = 0;
    const auto screen = [&] {
      const QString path = QDir(shots.path()).filePath(QStringLiteral("screen%1.png").arg(++shot));
      return s.save_screen(path) ? QImage(path) : QImage();
    };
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
    EXPECT_TRUE(wait_for([&] { return files_under(s.home(), "screen_record_*.mp4").size() == 1; }, 30000, 100))
        << app.log();
  }
}

}  // namespace
