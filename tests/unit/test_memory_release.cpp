#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "app/core/capture/frame_pool.h"
#include "app/core/capture/record_thread.h"
#include "app/core/memory_release.h"
#include "app/platform/sim/capture_sim.h"
#include "app/platform/sim/sim_control.h"
#include "support/test_util.h"
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

#ifdef __GLIBC__
// A large buffer freed once must not move the next ones of its size into the
// heap, where a freed screen picture would stay resident.
TEST(MemoryRelease, LargeBuffersKeepPagesOfTheirOwnAfterTheFirstIsFreed) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer has an allocator of its own";
#endif
  configure_heap();
  const size_t sizes[] = {kLargeBlock, 3 * kLargeBlock, 8u << 20, 24u << 20};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    void* first = std::malloc(size);
    ASSERT_NE(first, nullptr);
    std::memset(first, 1, size);
    std::free(first);
    const size_t mapped = mallinfo2().hblks;
    void* again = std::malloc(size);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(mallinfo2().hblks, mapped + 1);
    std::free(again);
    EXPECT_EQ(mallinfo2().hblks, mapped);
  }
}

// A frame's buffer is taken again once the frame is gone; a frame still held
// keeps its own; nothing stays mapped once the pool is closed or gone and its
// frames have gone too.
TEST(MemoryRelease, FramePoolUsesBuffersAgainAndFreesThemAfterTheRun) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer has an allocator of its own";
#endif
  configure_heap();
  const size_t mapped_before = mallinfo2().hblkhd;
  {
    FramePool pool;
    QImage a = pool.take(1921, 1080, QImage::Format_RGB888);
    ASSERT_FALSE(a.isNull());
    EXPECT_EQ(a.bytesPerLine(), QImage(1921, 1080, QImage::Format_RGB888).bytesPerLine());
    const uchar* first = a.constBits();
    QImage b = pool.take(1921, 1080, QImage::Format_RGB888);
    EXPECT_NE(b.constBits(), first);
    a = QImage();
    EXPECT_EQ(pool.kept(), 1u);
    QImage c = pool.take(1921, 1080, QImage::Format_RGB888);
    EXPECT_EQ(c.constBits(), first);
    c.bits()[0] = 7;  // an unshared frame is written in place
    EXPECT_EQ(c.constBits(), first);
    EXPECT_EQ(pool.made(), 2u);
    // Another size: the buffers of the old one are freed as they come back.
    QImage d = pool.take(640, 480, QImage::Format_RGB888);
    c = QImage();
    EXPECT_EQ(pool.kept(), 0u);
    // Closed: a frame still on its way frees its buffer when it goes.
    pool.close();
    d = QImage();
    b = QImage();
    EXPECT_EQ(pool.kept(), 0u);
    EXPECT_EQ(mallinfo2().hblkhd, mapped_before);
    QImage late;
    {
      FramePool gone;
      late = gone.take(1920, 1080, QImage::Format_RGB888);
      QImage kept = gone.take(1920, 1080, QImage::Format_RGB888);
    }
    EXPECT_FALSE(late.isNull());
    late = QImage();
  }
  EXPECT_EQ(mallinfo2().hblkhd, mapped_before);
  EXPECT_TRUE(FramePool().take(0, 10, QImage::Format_RGB888).isNull());
}

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// A recording's frames are large buffers too: frame after frame of one size
// reuses pages already in place (a fresh buffer would fault in each of its
// pages, zeroed, thirty times a second), and all of them go back once the run
// has ended and its frames are gone.
TEST(MemoryRelease, RecordingFramesReuseTheirPagesAndGoBackAfterTheRun) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer has an allocator of its own";
#endif
  configure_heap();
  platform::sim::reset();
  // The grab writes every byte of the frame, as a real one does.
  platform::sim::set_frame_grab([](int, int, int w, int h, uint8_t* dst, int stride) {
    for (int r = 0; r < h; ++r) std::memset(dst + size_t(r) * stride, r & 255, size_t(w) * 3);
    return true;
  });
  const size_t mapped_before = mallinfo2().hblkhd;
  constexpr int kW = 1920, kH = 1080, kWarmUp = 5, kCounted = 20;
  constexpr long kPagesPerFrame = long(kW) * kH * 3 / 4096;
  {
    RecordThread thread({0, 0, kW, kH}, nullptr, nullptr, 0.01);
    int frames = 0;
    long faults_at_warm_up = 0, faults_at_end = 0;
    QObject ctx;
    // Each frame is dropped as soon as it has been seen, as the encoder does.
    QObject::connect(&thread, &RecordThread::frame_captured, &ctx, [&](const QImage& f, const CursorDataOpt&) {
      ASSERT_EQ(f.size(), QSize(kW, kH));
      ++frames;
      if (frames == kWarmUp) faults_at_warm_up = minor_faults();
      if (frames == kWarmUp + kCounted) faults_at_end = minor_faults();
    });
    thread.start();
    ASSERT_TRUE(testutil::wait_until([&] { return frames >= kWarmUp + kCounted; }, 30000));
    thread.stop();
    ASSERT_TRUE(thread.wait(5000));
    QCoreApplication::processEvents();
    EXPECT_LT((faults_at_end - faults_at_warm_up) / kCounted, kPagesPerFrame / 10)
        << "minor faults per frame; a frame has " << kPagesPerFrame << " pages";
  }
  EXPECT_EQ(mallinfo2().hblkhd, mapped_before);
  platform::sim::reset();
}
#endif

}  // namespace
