// Region grab rules, cursor pictures and the frame thread on one screen.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/core/capture.h"
#include "app/platform/sim/capture_sim.h"
#include "app/platform/sim/sim_control.h"
#include "support/test_util.h"

namespace {

using Status = platform::SystemCursorCapture::Status;

// Simulation hooks, the toolkit grab and the cursor cache are all global. Clearing them afterwards
// matters as much as before: several hooks capture local variables of a test by reference and must
// not be called once it has returned.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::reset();
    capture::reset_cursor_cache();
    capture::set_toolkit_grab(nullptr);
  }
  void TearDown() override {
    platform::sim::reset();
    capture::set_toolkit_grab(nullptr);
    capture::reset_cursor_cache();
  }
};

// Stands for a platform whose grabs come in device pixels: a pixmap of the
// area scaled by `dpr`, each pixel (local device x & 255, local device y & 255, 77).
capture::ToolkitGrab device_grab(double dpr) {
  // Each pixel tells where it came from. At a ratio of 1 and x = 10, the pixel in column 5 has red
  // 15; values wrap at 256.
  return [dpr](QScreen*, int x, int y, int w, int h) {
    QImage img(qRound(w * dpr), qRound(h * dpr), QImage::Format_RGB32);
    for (int py = 0; py < img.height(); ++py)
      for (int px = 0; px < img.width(); ++px)
        img.setPixel(px, py, qRgb((qRound(x * dpr) + px) & 255, (qRound(y * dpr) + py) & 255, 77));
    QPixmap pm = QPixmap::fromImage(img);
    // The ratio is attached after the pixels are made, so a 100 by 40 area at 1.5 is a pixmap of
    // 150 by 60 device pixels that calls itself 100 by 40.
    pm.setDevicePixelRatio(dpr);
    return pm;
  };
}

// Builds a successful capture of one colour. The bytes are in blue, green, red, alpha order, so
// 10, 20, 30 must come out as red 30, green 20, blue 10. An alpha of 0 makes a cursor that has to
// rely on its mask.
platform::SystemCursorCapture system_cursor(int w, int h, int hx, int hy, uint8_t fill_alpha) {
  platform::SystemCursorCapture c;
  c.status = Status::Ok;
  c.width = w;
  c.height = h;
  c.hot_x = hx;
  c.hot_y = hy;
  c.bgra.assign(static_cast<size_t>(w * h * 4), 0);
  for (int i = 0; i < w * h; ++i) {
    c.bgra[i * 4 + 0] = 10;
    c.bgra[i * 4 + 1] = 20;
    c.bgra[i * 4 + 2] = 30;
    c.bgra[i * 4 + 3] = fill_alpha;
  }
  return c;
}

TEST(CaptureRounding, ConventionsTable) {
  struct {
    double v;
    int even;
  } rounds[] = {{16.5, 16}, {17.5, 18}, {10.5, 10}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {7.5, 8}, {4.5, 4}};
  for (auto c : rounds) EXPECT_EQ(capture::round_half_even(c.v), c.even) << c.v;
  // Halving rounds down, also below zero: -3 gives -2, where plain integer division in C++ would
  // give -1.
  struct {
    long long sum;
    int half;
  } halves[] = {{-3, -2}, {-4, -2}, {-1, -1}, {0, 0}, {3, 1}, {-2561, -1281}};
  for (auto c : halves) EXPECT_EQ(capture::floor_div2(c.sum), c.half) << c.sum;
  // Coordinates lose their fraction toward zero, so -10.7 becomes -10 and not -11.
  struct {
    double v;
    int t;
  } truncs[] = {{-10.7, -10}, {10.7, 10}, {110.9, 110}, {-0.2, 0}, {80.5, 80}};
  for (auto c : truncs) EXPECT_EQ(capture::truncate_coord(c.v), c.t) << c.v;
}

TEST_F(CaptureTest, EmptyAreaGivesOneBlackPixelAndLeavesCacheAlone) {
  int grabs = 0;
  capture::set_toolkit_grab([&](QScreen*, int, int, int, int) {
    ++grabs;
    return QPixmap();
  });
  // Zero width, zero height and a reversed x range. Each is answered without asking the toolkit or
  // the desktop for a picture, which the counters below confirm.
  for (BBox b : {BBox{10, 10, 10, 50}, BBox{10, 10, 50, 10}, BBox{50, 10, 10, 60}}) {
    GrabResult r = grab_region(b);
    EXPECT_EQ(r.image.size(), QSize(1, 1));
    EXPECT_EQ(r.image.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_FALSE(r.cursor_data.has_value());
  }
  EXPECT_EQ(grabs, 0);
  EXPECT_EQ(platform::sim::desktop_grab_calls(), 0);
  EXPECT_TRUE(capture::last_cursor_frame().img.isNull());
}

// The corners are cut to 10, 20, 110 and 80, which makes a grab of 100 by 60. Pixel (5, 7) then
// shows 10 + 5 = 15 and 20 + 7 = 27.
TEST_F(CaptureTest, FractionalAreaIsTruncatedBeforeTheGrab) {
  QRect asked;
  capture::set_toolkit_grab([&](QScreen* s, int x, int y, int w, int h) {
    asked = QRect(x, y, w, h);
    return device_grab(1.0)(s, x, y, w, h);
  });
  QCursor::setPos(500, 500);
  GrabResult r = grab_region({10.7, 20.2, 110.9, 80.5});
  EXPECT_EQ(asked, QRect(10, 20, 100, 60));
  EXPECT_EQ(r.image.size(), QSize(100, 60));
  EXPECT_EQ(r.image.format(), QImage::Format_RGB888);
  EXPECT_EQ(r.image.pixel(5, 7), qRgb(15, 27, 77));
}

// The left and top edges belong to the area, the right and bottom ones do not. For 20,30 to 120,70
// the last pointer position inside is (119, 69).
TEST_F(CaptureTest, PointerEdgesAreHalfOpen) {
  capture::set_toolkit_grab(device_grab(1.0));
  struct {
    QPoint pos;
    bool inside;
  } cases[] = {{{20, 30}, true}, {{119, 69}, true}, {{120, 40}, false},
               {{40, 70}, false}, {{19, 40}, false}, {{40, 29}, false}};
  for (auto c : cases) {
    QCursor::setPos(c.pos);
    GrabResult r = grab_region({20, 30, 120, 70});
    EXPECT_EQ(r.cursor_data.has_value(), c.inside) << c.pos.x() << "," << c.pos.y();
    if (c.inside) {
      // Drawn arrow outside Windows, hot spot (1, 1).
      EXPECT_EQ(r.cursor_data->x, c.pos.x() - 20 - 1);
      EXPECT_EQ(r.cursor_data->y, c.pos.y() - 30 - 1);
    }
  }
}

TEST_F(CaptureTest, ScaledFramePlacesCursorWithTiesToEven) {
  capture::set_toolkit_grab(device_grab(1.5));
  // The pointer is 11 and 7 units into the area. The frame is 1.5 times as large, which gives 16.5
  // and 10.5; ties to even make 16 and 10, and the hot spot takes off one more. Rounding halves up
  // would give 16 and 10 instead of 15 and 9.
  QCursor::setPos(100 + 11, 50 + 7);
  GrabResult r = grab_region({100, 50, 200, 90});
  EXPECT_EQ(r.image.size(), QSize(150, 60));  // device pixels, no ratio attached
  EXPECT_EQ(r.image.devicePixelRatio(), 1.0);
  ASSERT_TRUE(r.cursor_data.has_value());
  EXPECT_FALSE(r.cursor_data->image.isNull());
  EXPECT_EQ(r.cursor_data->x, 15);  // round(16.5) - 1
  EXPECT_EQ(r.cursor_data->y, 9);   // round(10.5) - 1
}

// Follows the order of the sources: a null pixmap from the toolkit leads to the desktop grab, and
// if that fails too the result is a black picture of the requested size. Neither of these two
// carries cursor data, though the pointer is inside.
TEST_F(CaptureTest, ToolkitFailureFallsBackToDesktopThenBlack) {
  capture::set_toolkit_grab([](QScreen*, int, int, int, int) { return QPixmap(); });
  QCursor::setPos(10, 10);
  QRect asked;
  platform::sim::set_desktop_grab([&](int x1, int y1, int x2, int y2) {
    // QRect takes its second corner as part of the rectangle, while the grab's x2 and y2 lie just
    // outside, hence the minus one.
    asked = QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
    platform::PixelBuffer b;
    b.width = x2 - x1;
    b.height = y2 - y1;
    b.channels = 4;
    b.data.assign(static_cast<size_t>(b.width * b.height * 4), 0);
    for (size_t i = 0; i < b.data.size(); i += 4) {
      b.data[i] = 200;      // red, half covered: pasted onto white
      b.data[i + 3] = 128;
    }
    b.data[3] = 255;  // first pixel opaque
    return std::optional(b);
  });
  GrabResult r = grab_region({0, 0, 100, 40});
  EXPECT_EQ(asked, QRect(0, 0, 100, 40));
  EXPECT_FALSE(r.cursor_data.has_value());  // pointer inside, but no cursor on this road
  ASSERT_EQ(r.image.size(), QSize(100, 40));
  EXPECT_EQ(r.image.format(), QImage::Format_RGB888);
  EXPECT_EQ(r.image.pixel(0, 0), qRgb(200, 0, 0));
  const QRgb half = r.image.pixel(1, 0);
  // Half covered red over white: 200 * 128 / 255 plus 255 * 127 / 255 is about 227, and green gets
  // only the white share of 127. The tolerance leaves room for rounding.
  EXPECT_NEAR(qRed(half), 227, 2);
  EXPECT_NEAR(qGreen(half), 127, 2);

  platform::sim::set_desktop_grab_fails(true);
  r = grab_region({0, 0, 100, 40});
  EXPECT_EQ(r.image.size(), QSize(100, 40));
  EXPECT_EQ(r.image.pixel(50, 20), qRgb(0, 0, 0));
  EXPECT_FALSE(r.cursor_data.has_value());
}

// The steps build on one another through the cache: the arrow is stored first, the system cursor
// replaces it, and the failed capture at the end then finds the system cursor there.
TEST_F(CaptureTest, CursorSourcesAndCache) {
  capture::set_toolkit_grab(device_grab(1.0));
  QCursor::setPos(50, 50);
  // Outside Windows: the drawn arrow, then the cache.
  GrabResult r = grab_region({0, 0, 100, 100});
  ASSERT_TRUE(r.cursor_data && !r.cursor_data->image.isNull());
  // Fetched directly for comparison, so the test does not depend on how the arrow looks.
  const QImage arrow = capture::_cursor_image_from_shape(Qt::ArrowCursor).image;
  EXPECT_EQ(r.cursor_data->image, arrow);
  EXPECT_EQ(capture::last_cursor_frame().hot_x, 1);

  // Windows: the system cursor wins and is remembered with its hot spot.
  platform::sim::set_windows(true);
  platform::sim::set_system_cursor(system_cursor(48, 48, 7, 9, 255));
  r = grab_region({0, 0, 100, 100});
  ASSERT_TRUE(r.cursor_data && !r.cursor_data->image.isNull());
  EXPECT_EQ(r.cursor_data->image.size(), QSize(48, 48));
  EXPECT_EQ(r.cursor_data->image.pixel(3, 3), qRgba(30, 20, 10, 255));
  EXPECT_EQ(r.cursor_data->x, 50 - 7);
  EXPECT_EQ(r.cursor_data->y, 50 - 9);

  // The system capture fails: the cached system cursor, not the arrow.
  platform::SystemCursorCapture failed;
  // A failure brings no picture. The size of 48 by 48 and x = 50 - 7 = 43 show that the cached
  // cursor and its hot spot were used; the drawn arrow would be 32 by 32 at 49.
  failed.status = Status::InfoFailed;
  platform::sim::set_system_cursor(failed);
  r = grab_region({0, 0, 100, 100});
  ASSERT_TRUE(r.cursor_data.has_value());
  EXPECT_EQ(r.cursor_data->image.size(), QSize(48, 48));
  EXPECT_EQ(r.cursor_data->x, 43);
}

// A hidden cursor is not a failed capture: falling back to the cache or the arrow would draw a
// pointer that is not on the screen.
TEST_F(CaptureTest, HiddenSystemCursorIsNotDrawn) {
  capture::set_toolkit_grab(device_grab(1.0));
  platform::sim::set_windows(true);
  platform::sim::set_system_cursor(system_cursor(32, 32, 1, 1, 255));
  QCursor::setPos(40, 40);
  // The pointer is inside the area, so cursor data is present and may be read directly.
  ASSERT_FALSE(grab_region({0, 0, 100, 100}).cursor_data->image.isNull());  // fills the cache

  platform::SystemCursorCapture hidden;
  hidden.status = Status::Hidden;
  platform::sim::set_system_cursor(hidden);
  GrabResult r = grab_region({0, 0, 100, 100});
  ASSERT_TRUE(r.cursor_data.has_value());
  EXPECT_TRUE(r.cursor_data->image.isNull());  // neither the cache nor a drawn arrow
  // With no picture there is no hot spot to subtract, so the plain pointer offset of 40 remains.
  EXPECT_EQ(r.cursor_data->x, 40);
  // Hiding leaves the cache alone, so the earlier cursor is still remembered.
  EXPECT_EQ(capture::last_cursor_frame().img.size(), QSize(32, 32));
}

TEST_F(CaptureTest, WindowsCursorCaptureTable) {
  EXPECT_TRUE(capture::_capture_windows_cursor().image.isNull());
  EXPECT_EQ(platform::sim::system_cursor_calls(), 0);  // no system call off Windows

  platform::sim::set_windows(true);
  // All rows use the same pixels and hot spot, so the status alone decides. Only Ok gives a
  // picture; NoPixels gives none but still reports the hot spot.
  struct Case {
    Status status;
    int hot_x;
    bool image;
  } cases[] = {{Status::InfoFailed, 0, false},
               {Status::IconInfoFailed, 0, false},
               {Status::Failed, 0, false},
               {Status::NoPixels, 5, false},
               {Status::Ok, 5, true}};
  for (auto c : cases) {
    platform::SystemCursorCapture cap = system_cursor(48, 48, 5, 6, 255);
    cap.status = c.status;
    platform::sim::set_system_cursor(cap);
    capture::CursorResult res = capture::_capture_windows_cursor();
    EXPECT_EQ(!res.image.isNull(), c.image) << int(c.status);
    if (!res.image.isNull()) EXPECT_EQ(res.image.size(), QSize(48, 48));
    if (c.image || c.status == Status::NoPixels) {
      EXPECT_EQ(res.hot_x, c.hot_x);
      EXPECT_EQ(res.hot_y, 6);
    }
  }
  // A cursor without alpha: transparency from its mask, not the cleared bitmap.
  platform::SystemCursorCapture mono = system_cursor(2, 1, 0, 0, 0);
  // Two mask pixels, black and then white. Black keeps the cursor's colour and makes it opaque;
  // white over a black colour is transparent, which is why the colour of the second pixel is
  // cleared below.
  mono.mask_bgra = {0, 0, 0, 0, 255, 255, 255, 0};
  mono.bgra[4] = mono.bgra[5] = mono.bgra[6] = 0;
  platform::sim::set_system_cursor(mono);
  capture::CursorResult m = capture::_capture_windows_cursor();
  ASSERT_EQ(m.image.size(), QSize(2, 1));
  EXPECT_EQ(m.image.pixel(0, 0), qRgba(30, 20, 10, 255));
  EXPECT_EQ(qAlpha(m.image.pixel(1, 0)), 0);

  // Pixels shorter than the size claims: no image, hot spot kept.
  platform::SystemCursorCapture shortcap = system_cursor(32, 32, 2, 3, 255);
  // A 32 by 32 cursor needs 4096 bytes, so 100 cannot fill it; reading on by the claimed size
  // would run past the end of the buffer.
  shortcap.bgra.resize(100);
  platform::sim::set_system_cursor(shortcap);
  capture::CursorResult res = capture::_capture_windows_cursor();
  EXPECT_TRUE(res.image.isNull());
  EXPECT_EQ(res.hot_x, 2);
}

// Only the byte order changes. Dividing by alpha would turn the red of 30 at alpha 128 into about
// 60. A size of zero gives a null image.
TEST(CursorBytes, BgraBecomesStraightRgba) {
  const uint8_t px[] = {10, 20, 30, 128, 0, 0, 0, 0, 255, 255, 255, 255};
  QImage img = capture::cursor_image_from_bgra(px, nullptr, 3, 1);
  ASSERT_EQ(img.size(), QSize(3, 1));
  EXPECT_EQ(img.pixel(0, 0), qRgba(30, 20, 10, 128));  // not divided by alpha
  EXPECT_EQ(img.pixel(1, 0), qRgba(0, 0, 0, 0));       // alpha 0 stays transparent
  EXPECT_EQ(img.pixel(2, 0), qRgba(255, 255, 255, 255));
  EXPECT_TRUE(capture::cursor_image_from_bgra(px, nullptr, 0, 0).isNull());
}

TEST(CursorBytes, CursorWithoutAlphaTakesTransparencyFromMask) {
  // 2 x 2: opaque red, transparent, inverting, opaque black; no alpha bytes.
  const uint8_t colour[] = {0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0};
  // The mask is black, white, white, black. A black mask keeps the colour opaque. Under a white
  // mask, black colour means transparent and white colour means invert the screen, which a plain
  // picture cannot express, so that pixel becomes opaque black.
  const uint8_t mask[] = {0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0};
  QImage img = capture::cursor_image_from_bgra(colour, mask, 2, 2);
  EXPECT_EQ(img.pixel(0, 0), qRgba(255, 0, 0, 255));
  EXPECT_EQ(qAlpha(img.pixel(1, 0)), 0);
  EXPECT_EQ(img.pixel(0, 1), qRgba(0, 0, 0, 255));
  EXPECT_EQ(img.pixel(1, 1), qRgba(0, 0, 0, 255));
  // With an alpha channel the mask is not consulted.
  const uint8_t alpha[] = {0, 0, 255, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // One alpha byte above zero is enough to count as an alpha channel. The last pixel shows it: its
  // mask is black, which would make it opaque, but its own alpha of 0 wins.
  img = capture::cursor_image_from_bgra(alpha, mask, 2, 2);
  EXPECT_EQ(img.pixel(0, 0), qRgba(255, 0, 0, 200));
  EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
}

// Samples fill, outline and empty spots of each drawn shape, then the hot spots and the shapes
// without a drawing of their own.
TEST(CursorShapes, DrawnPixelsAndHotSpots) {
  struct Px {
    Qt::CursorShape shape;
    int x, y;
    QRgb colour;
  } pixels[] = {
      {Qt::ArrowCursor, 0, 0, qRgba(0, 0, 0, 0)},      {Qt::ArrowCursor, 1, 1, qRgba(0, 0, 0, 255)},
      {Qt::ArrowCursor, 4, 12, qRgba(255, 255, 255, 255)},
      {Qt::IBeamCursor, 16, 16, qRgba(255, 255, 255, 255)},
      {Qt::IBeamCursor, 13, 16, qRgba(0, 0, 0, 255)},  {Qt::IBeamCursor, 11, 9, qRgba(0, 0, 0, 255)},
      {Qt::IBeamCursor, 11, 16, qRgba(0, 0, 0, 0)},    {Qt::CrossCursor, 16, 16, qRgba(0, 0, 0, 255)},
      {Qt::CrossCursor, 16, 6, qRgba(255, 255, 255, 255)},
      {Qt::CrossCursor, 5, 5, qRgba(0, 0, 0, 0)},
  };
  for (auto p : pixels) {
    capture::CursorResult r = capture::_cursor_image_from_shape(p.shape);
    ASSERT_EQ(r.image.size(), QSize(32, 32));
    EXPECT_EQ(r.image.pixel(p.x, p.y), p.colour) << int(p.shape) << " " << p.x << "," << p.y;
  }
  for (auto shape : {Qt::ArrowCursor, Qt::IBeamCursor, Qt::CrossCursor}) {
    const QImage img = capture::_cursor_image_from_shape(shape).image;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const int a = qAlpha(img.pixel(x, y));
        // The shapes have no soft edges: each pixel is either fully there or fully transparent.
        ASSERT_TRUE(a == 0 || a == 255);
      }
  }
  EXPECT_EQ(capture::_cursor_image_from_shape(Qt::ArrowCursor).hot_x, 1);
  EXPECT_EQ(capture::_cursor_image_from_shape(Qt::IBeamCursor).hot_y, 16);
  // The up arrow shares the picture of the normal arrow, while the pointing hand has none and
  // comes back as a null image with hot spot 0.
  EXPECT_EQ(capture::_cursor_image_from_shape(Qt::UpArrowCursor).image,
            capture::_cursor_image_from_shape(Qt::ArrowCursor).image);
  capture::CursorResult none = capture::_cursor_image_from_shape(Qt::PointingHandCursor);
  EXPECT_TRUE(none.image.isNull());
  EXPECT_EQ(none.hot_x, 0);
}

// --- frame thread ---

struct FrameLog : QObject {
  std::vector<QImage> frames;
  std::vector<CursorDataOpt> cursors;
  // Atomic because, if delivery ever went wrong, it would be written on the recording thread and
  // read on this one.
  std::atomic<bool> off_ui_thread{false};
};

// The log is the context object of the connection. Qt then queues frames emitted on the recording
// thread and runs the lambda on the log's thread, so the vectors need no lock, but nothing arrives
// until that thread handles events.
void connect_log(RecordThread& t, FrameLog& log) {
  QObject::connect(&t, &RecordThread::frame_captured, &log,
                   [&log](const QImage& f, const CursorDataOpt& c) {
                     if (QThread::currentThread() != log.thread()) log.off_ui_thread = true;
                     log.frames.push_back(f);
                     log.cursors.push_back(c);
                   });
}

// Zero, negative and too short intervals are raised to 0.01 seconds, longer ones are kept, and the
// default is thirty frames a second.
TEST_F(CaptureTest, IntervalIsAtLeastTenMilliseconds) {
  struct {
    double given;
    double kept;
  } cases[] = {{0, 0.01}, {-1, 0.01}, {0.005, 0.01}, {0.5, 0.5}};
  for (auto c : cases) EXPECT_DOUBLE_EQ(RecordThread({0, 0, 10, 10}, nullptr, nullptr, c.given).interval_sec(), c.kept);
  EXPECT_DOUBLE_EQ(RecordThread({0, 0, 10, 10}).interval_sec(), 1.0 / 30.0);
}

// The stop has to be remembered by a thread that is not running yet. If start() cleared it, the
// loop would go on and the wait would time out.
TEST_F(CaptureTest, StopBeforeStartEmitsNothing) {
  RecordThread t({0, 0, 100, 40});
  FrameLog log;
  connect_log(t, log);
  t.stop();
  t.start();
  ASSERT_TRUE(t.wait(5000));
  // Delivers whatever is queued; without it the log would be empty even if frames had been
  // emitted.
  QCoreApplication::processEvents();
  EXPECT_TRUE(log.frames.empty());
}

TEST_F(CaptureTest, FramesArriveQueuedOnTheUiThreadAndStopEndsTheLoop) {
  std::atomic<int> grabs{0};
  // Runs on the recording thread, so the counter it shares with the test is atomic.
  platform::sim::set_frame_grab([&](int x, int y, int w, int h, uint8_t* dst, int stride) {
    ++grabs;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        // Rows are addressed through the stride, not the width: 31 pixels take 93 bytes, and a row
        // may be padded beyond that. Ignoring the padding would skew the picture, which the odd
        // width brings out.
        uint8_t* p = dst + r * stride + c * 3;
        p[0] = static_cast<uint8_t>(x + c);
        p[1] = static_cast<uint8_t>(y + r);
        p[2] = 9;
      }
    return true;
  });
  platform::sim::set_frame_pointer([] { return std::optional(platform::NativePoint{15, 12}); });
  RecordThread t({10, 10, 41, 30}, nullptr, nullptr, 0.01);  // odd width
  FrameLog log;
  connect_log(t, log);
  t.start();
  ASSERT_TRUE(testutil::wait_until([&] { return log.frames.size() >= 3; }));
  t.stop();
  // The thread has to end before the log and the hooks go out of scope.
  ASSERT_TRUE(t.wait(5000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(log.off_ui_thread);
  const QImage& f = log.frames.front();
  ASSERT_EQ(f.size(), QSize(31, 20));
  // The last pixel: 10 + 30 = 40 across and 10 + 19 = 29 down.
  EXPECT_EQ(f.pixel(30, 19), qRgb(40, 29, 9));
  ASSERT_TRUE(log.cursors.front().has_value());
  EXPECT_EQ(log.cursors.front()->x, 15 - 10 - 1);  // drawn arrow, hot spot (1, 1)
  EXPECT_EQ(log.cursors.front()->y, 12 - 10 - 1);
}

TEST_F(CaptureTest, StalledUiThreadKeepsOnlyTheNewestFrames) {
  std::atomic<int> grabs{0};
  platform::sim::set_frame_grab([&](int, int, int w, int h, uint8_t* dst, int stride) {
    // Fills each frame with its running number, modulo 256, so a frame can be told from its
    // colour.
    const int n = ++grabs;
    for (int r = 0; r < h; ++r) memset(dst + r * stride, n & 255, size_t(w) * 3);
    return true;
  });
  RecordThread t({0, 0, 64, 64}, nullptr, nullptr, 0.01);
  FrameLog log;
  connect_log(t, log);
  t.start();
  // The UI thread handles no events meanwhile.
  while (grabs < 40) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  t.stop();
  ASSERT_TRUE(t.wait(5000));
  // Read only after the thread has ended, so it is the number of the last frame made.
  const int last = grabs;
  QCoreApplication::processEvents();
  ASSERT_FALSE(log.frames.empty());
  // About forty frames were made with nobody to take them; the limit keeps a stalled interface
  // from piling up pictures in memory.
  EXPECT_LE(log.frames.size(), size_t(RecordThread::kMaxPendingFrames));
  for (size_t i = 0; i < log.frames.size(); ++i)  // the newest ones, in order
    EXPECT_EQ(qRed(log.frames[i].pixel(0, 0)), (last - int(log.frames.size() - 1 - i)) & 255);
}

// With both sources failing, the thread still delivers frames, so a recording keeps its pace and
// size: black, 100 by 40, and without a cursor although the grab failed.
TEST_F(CaptureTest, FailingGrabsGiveBlackFramesOfLogicalSize) {
  platform::sim::set_frame_grab_fails(true);
  platform::sim::set_desktop_grab_fails(true);
  RecordThread t({0, 0, 100, 40}, nullptr, nullptr, 0.01);
  FrameLog log;
  connect_log(t, log);
  t.start();
  ASSERT_TRUE(testutil::wait_until([&] { return !log.frames.empty(); }));
  t.stop();
  t.wait();
  EXPECT_EQ(log.frames.front().size(), QSize(100, 40));
  EXPECT_EQ(log.frames.front().pixel(10, 10), qRgb(0, 0, 0));
  EXPECT_FALSE(log.cursors.front().has_value());

  // An empty area is no failure: one black pixel.
  RecordThread e({50, 0, 50, 40}, nullptr, nullptr, 0.01);
  // A second log for the second thread, so the frames of the two cannot be confused.
  FrameLog elog;
  connect_log(e, elog);
  e.start();
  ASSERT_TRUE(testutil::wait_until([&] { return !elog.frames.empty(); }));
  e.stop();
  e.wait();
  EXPECT_EQ(elog.frames.front().size(), QSize(1, 1));
}

TEST_F(CaptureTest, ReplacedAreaNeverMixesWithTheOld) {
  // Each grab paints its own origin into every pixel, slowly, so that
  // replacements land in the middle of grabs.
  platform::sim::set_frame_grab([](int x, int y, int w, int h, uint8_t* dst, int stride) {
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        uint8_t* p = dst + r * stride + c * 3;
        // Origin and width go into the colour, so a finished frame tells which area it was grabbed
        // for.
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(y);
        p[2] = static_cast<uint8_t>(w);
      }
      // The pause after the first row holds the grab open long enough for set_capture_area to
      // strike in the middle of it.
      if (r == 0) QThread::usleep(300);
    }
    return true;
  });
  // The areas differ in origin and size, and their origins and widths stay below 256 so that they
  // fit into one byte each.
  const BBox areas[] = {{0, 0, 64, 32}, {100, 50, 132, 90}, {7, 200, 100, 201}};
  RecordThread t(areas[0], nullptr, nullptr, 0.01);
  FrameLog log;
  connect_log(t, log);
  t.start();
  for (int i = 0; i < 60; ++i) {
    t.set_capture_area(areas[i % 3]);
    // Events are handled inside the loop so that frames are collected as they come and not dropped
    // at the limit for pending ones.
    QCoreApplication::processEvents();
    QThread::usleep(700);
  }
  t.stop();
  t.wait();
  QCoreApplication::processEvents();
  ASSERT_FALSE(log.frames.empty());
  // The first pixel names the area. Size, width in blue and the last pixel must then all agree
  // with it; a frame begun with one area and finished with another would fail one of these. For
  // 100,50 to 132,90 that means 32 by 40 pixels with blue 32.
  for (const QImage& f : log.frames) {
    const QRgb first = f.pixel(0, 0);
    const BBox* match = nullptr;
    for (const BBox& a : areas)
      if (qRed(first) == int(a.x1) && qGreen(first) == int(a.y1)) match = &a;
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(f.size(), QSize(int(match->x2 - match->x1), int(match->y2 - match->y1)));
    EXPECT_EQ(qBlue(first), f.width());
    EXPECT_EQ(f.pixel(f.width() - 1, f.height() - 1), first);
  }
}

}  // namespace
