// The video writers run outside the program: nothing of their libraries is
// loaded here, and their process ends once its video is let go.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "app/core/recording/video_backend.h"
#include "support/test_util.h"

namespace {

bool mapped_here(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(library) != std::string::npos) return true;
  return false;
}

bool process_exists(int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

// A 64 x 48 video `name` in `dir`; null when none opens.
std::unique_ptr<recording::VideoSink> open_sink(const QTemporaryDir& dir, const char* name) {
  recording::VideoBackend* backend = recording::video_backend();
  if (!backend) return nullptr;
  return backend->open_video(dir.filePath(QString::fromLatin1(name)), 30.0, 64, 48);
}

QImage frame(int i) {
  QImage f(64, 48, QImage::Format_RGB888);
  f.fill(QColor(i * 20 % 256, 100, 200));
  return f;
}

TEST(VideoHelper, AVideoIsWrittenWithoutItsLibrariesInTheProgramAndItsProcessEndsAfterward) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString encoded = dir.filePath(QStringLiteral("encoded.mp4"));
  const QString final_file = dir.filePath(QStringLiteral("final.mp4"));
  QString error;
  recording::VideoBackend* backend = recording::video_backend(&error);
  ASSERT_NE(backend, nullptr) << error.toStdString();
  std::vector<int64_t> helpers;
  {
    std::unique_ptr<recording::VideoSink> sink = backend->open_video(encoded, 30.0, 64, 48);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->codec_name(), QStringLiteral("MPEG-4"));
    for (int i = 0; i < 12; ++i) sink->write(frame(i));
    sink->write(frame(0).scaled(80, 60));  // another size is scaled to the video's
    sink->release();
    const recording::RemuxResult r = sink->remux_with_rate(encoded, final_file, 13.0, 13);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.packets, 13);
    helpers = recording::video_helper_processes();
    EXPECT_EQ(helpers.size(), 1u);
  }
  EXPECT_GT(QFile(final_file).size(), 0);
  EXPECT_TRUE(recording::video_helper_processes().empty());
  for (int64_t pid : helpers) EXPECT_FALSE(process_exists(pid)) << pid;
  for (const char* library : {"libopencv_videoio", "libavcodec", "libavformat", "libtavol_video"})
    EXPECT_FALSE(mapped_here(library)) << library;
}

TEST(VideoHelper, AHelperThatDiesFailsItsVideoAndTheNextVideoGetsANewOne) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::unique_ptr<recording::VideoSink> sink = open_sink(dir, "a.mp4");
  ASSERT_NE(sink, nullptr);
  sink->write(frame(1));
  const std::vector<int64_t> helpers = recording::video_helper_processes();
  ASSERT_EQ(helpers.size(), 1u);
  ::kill(static_cast<pid_t>(helpers[0]), SIGKILL);
  EXPECT_THROW(sink->write(frame(2)), std::exception);
  EXPECT_THROW(sink->release(), std::exception);
  const recording::RemuxResult r = recording::video_remuxer()->remux_with_rate(
      dir.filePath(QStringLiteral("a.mp4")), dir.filePath(QStringLiteral("b.mp4")), 30.0, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.isEmpty());
  sink.reset();
  EXPECT_TRUE(recording::video_helper_processes().empty());

  // A video that does not open lets its helper go as well.
  EXPECT_EQ(open_sink(dir, "missing/c.mp4"), nullptr);
  EXPECT_TRUE(recording::video_helper_processes().empty());

  std::unique_ptr<recording::VideoSink> next = open_sink(dir, "d.mp4");
  ASSERT_NE(next, nullptr);
  next->write(frame(3));
  next->release();
}

// A recording started while the last one is still being written gets a
// helper ready ahead as well, and that one is what its video uses.
TEST(VideoHelper, AHelperIsStartedAheadAlsoWhileAnotherVideoIsWritten) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::unique_ptr<recording::VideoSink> first = open_sink(dir, "a.mp4");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(recording::video_helper_processes().size(), 1u);
  recording::preload_video_backend();
  EXPECT_TRUE(testutil::wait_until([] { return recording::video_helper_processes().size() == 2; }, 10000));
  std::unique_ptr<recording::VideoSink> second = open_sink(dir, "b.mp4");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(recording::video_helper_processes().size(), 2u);
  first->write(frame(1));
  second->write(frame(2));
  first.reset();
  second->release();
  second.reset();
  EXPECT_TRUE(recording::video_helper_processes().empty());
}

// A helper that stops answering fails the call under way, whether its answer
// does not come or the frame does not fit into the link, and is ended.
TEST(VideoHelper, AHelperThatStopsAnsweringFailsTheCallUnderWayAndIsEnded) {
  QImage large(1920, 1080, QImage::Format_RGB888);  // more than the link holds
  large.fill(QColor(30, 60, 90));
  struct Case {
    const char* name;
    QImage frame;
  } cases[] = {{"the answer does not come", frame(2)}, {"the frame is not taken", large}};
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const Case& c : cases) {
    std::unique_ptr<recording::VideoSink> sink = open_sink(dir, "a.mp4");
    ASSERT_NE(sink, nullptr) << c.name;
    sink->write(frame(1));
    const std::vector<int64_t> helpers = recording::video_helper_processes();
    ASSERT_EQ(helpers.size(), 1u) << c.name;
    ::kill(static_cast<pid_t>(helpers[0]), SIGSTOP);
    EXPECT_THROW(sink->write(c.frame), std::exception) << c.name;
    EXPECT_THROW(sink->release(), std::exception) << c.name;
    sink.reset();
    EXPECT_TRUE(recording::video_helper_processes().empty()) << c.name;
    EXPECT_FALSE(process_exists(helpers[0])) << c.name;
  }
  std::unique_ptr<recording::VideoSink> next = open_sink(dir, "b.mp4");
  ASSERT_NE(next, nullptr);
  next->write(frame(3));
  next->release();
}

// A helper started ahead that ends before it is used leaves no zombie.
TEST(VideoHelper, AHelperStartedAheadThatEndsIsReaped) {
  recording::preload_video_backend();
  ASSERT_TRUE(recording::video_backend());  // the helper started ahead is ready
  ASSERT_EQ(recording::video_helper_processes().size(), 1u);
  const int64_t pid = recording::video_helper_processes()[0];
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(testutil::wait_until(
      [pid] { return !process_exists(pid) && recording::video_helper_processes().empty(); }, 10000));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::unique_ptr<recording::VideoSink> sink = open_sink(dir, "a.mp4");
  ASSERT_NE(sink, nullptr);
  sink->write(frame(1));
  sink->release();
}

// A helper whose thread cannot be made fails the wait for it, and the next
// recording's wait gets a helper instead of waiting for ever.
TEST(VideoHelper, AHelperThreadThatCannotBeMadeFailsTheWaitAndTheNextVideoGetsAHelper) {
  recording::fail_thread_starts_for_tests(1);
  std::atomic<bool> done{false};
  recording::VideoBackend* first = nullptr;
  recording::VideoBackend* next = nullptr;
  QString error;
  std::thread asker([&] {
    // As the encoder does, a failure thrown is taken as no helper.
    try {
      first = recording::video_backend(&error);
    } catch (const std::exception& e) {
      error = QString::fromLocal8Bit(e.what());
    }
    next = recording::video_backend();
    done = true;
  });
  const bool answered = testutil::wait_until([&] { return done.load(); }, 30000);
  recording::fail_thread_starts_for_tests(0);
  if (!answered) {
    asker.detach();  // it waits for ever
    FAIL() << "the wait for a helper did not end";
  }
  asker.join();
  EXPECT_EQ(first, nullptr);
  EXPECT_FALSE(error.isEmpty());
  ASSERT_NE(next, nullptr);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::unique_ptr<recording::VideoSink> sink = open_sink(dir, "a.mp4");
  ASSERT_NE(sink, nullptr);
  sink->write(frame(1));
  sink->release();
}

}  // namespace

// Aborting a remuxer from another thread (the exit does it) ends its call
// at once, also while the remuxer ends an older helper of its own, which may
// have a long grace to close its video.
TEST(VideoHelper, AnAbortEndsTheCallAtOnceAlsoWhileTheRemuxerEndsAnOlderHelper) {
  recording::set_helper_timing_for_tests(0, 120000, 300);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  {
    std::unique_ptr<recording::VideoSink> sink = open_sink(dir, "a.mkv");
    ASSERT_NE(sink, nullptr);
    for (int i = 0; i < 3; ++i) sink->write(frame(i));
    sink->release();
  }
  const QString input = dir.filePath(QStringLiteral("a.mkv"));
  std::unique_ptr<recording::Remuxer> remuxer = recording::video_remuxer();
  ASSERT_NE(remuxer, nullptr);
  // Its first helper stops answering: the remux misses its deadline.
  std::atomic<int64_t> stalled{0};
  recording::set_helper_started_hook_for_tests([&](int64_t pid) {
    if (stalled.exchange(pid) == 0) ::kill(static_cast<pid_t>(pid), SIGSTOP);
  });
  EXPECT_FALSE(remuxer->remux_with_rate(input, dir.filePath(QStringLiteral("b.mp4")), 30.0, 3).ok);
  ASSERT_NE(stalled.load(), 0);
  // The next remux starts a fresh helper and ends the stalled one, whose grace outlasts the test.
  std::atomic<bool> call_ended{false};
  std::thread next([&] {
    remuxer->remux_with_rate(input, dir.filePath(QStringLiteral("c.mp4")), 30.0, 3);
    call_ended = true;
  });
  ASSERT_TRUE(testutil::wait_until([] { return recording::video_helper_processes().size() == 2; }, 30000));
  std::atomic<bool> aborted{false};
  std::thread abort([&] {
    remuxer->abort();
    aborted = true;
  });
  EXPECT_TRUE(testutil::wait_until([&] { return aborted.load(); }, 30000)) << "the abort waits for the old helper";
  const bool ended = testutil::wait_until([&] { return call_ended.load(); }, 30000);
  EXPECT_TRUE(ended) << "the aborted call waits for the old helper";
  if (!ended) ::kill(static_cast<pid_t>(stalled.load()), SIGKILL);
  abort.join();
  next.join();
  recording::set_helper_started_hook_for_tests({});
  recording::set_helper_timing_for_tests(0, 0);
  remuxer.reset();
  EXPECT_TRUE(testutil::wait_until([] { return recording::video_helper_processes().empty(); }, 30000));
}
