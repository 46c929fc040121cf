// Real grabs of the X root window: toolkit road, desktop road, the frame
// thread's own connection, and a moving recording area.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "app/core/capture.h"
#include "app/platform/screen_grab.h"
#include "app/platform/sim/capture_sim.h"
#include "app/platform/sim/sim_control.h"
#include "app/platform/x11/x11_grabber.h"
#include "support/e2e.h"
#include "support/test_util.h"

namespace {

// Every desktop pixel has its own colour.
QRgb pattern(int x, int y) {
  // Red and green hold the low 8 bits of x and y, blue the next 4 bits of x (low half) and of y
  // (high half), so colours repeat only past 4096 pixels. Pixel (1030, 300) gives red 1030 & 255 =
  // 6, green 44 and blue 4 | 1 << 4 = 20.
  return qRgb(x & 255, y & 255, ((x >> 8) & 15) | (((y >> 8) & 15) << 4));
}

// Sets the root window's background to the pattern, so it survives exposures.
class RootPattern {
 public:
  RootPattern() {
    conn_ = xcb_connect(nullptr, nullptr);
    // xcb_connect gives an object even when it fails, so the destructor can disconnect it either
    // way; ok_ stays false.
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    width_ = s->width_in_pixels;
    height_ = s->height_in_pixels;
    xcb_pixmap_t pm = xcb_generate_id(conn_);
    xcb_create_pixmap(conn_, s->root_depth, pm, s->root, width_, height_);
    xcb_gcontext_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, pm, 0, nullptr);
    // Strips keep each request within the core protocol's 262140 bytes: 1920 pixels * 16 rows * 4
    // bytes is 122880, while a whole 1920 x 1080 picture would be about 8 MB.
    const int rows = 16;
    std::vector<uint32_t> buf(size_t(width_) * rows);
    for (int y0 = 0; y0 < height_; y0 += rows) {
      // The last strip may be shorter: 1080 rows are 67 strips of 16 and one of 8.
      const int n = std::min(rows, height_ - y0);
      // Pixels go out as 32-bit values; the mask drops the opaque alpha that qRgb sets.
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < width_; ++x) buf[size_t(y) * width_ + x] = pattern(x, y0 + y) & 0xffffff;
      xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, pm, gc, width_, n, 0, y0, 0, s->root_depth,
                    uint32_t(width_) * n * 4, reinterpret_cast<const uint8_t*>(buf.data()));
    }
    uint32_t value = pm;
    xcb_change_window_attributes(conn_, s->root, XCB_CW_BACK_PIXMAP, &value);
    // A new background shows only once the window is cleared; zero width and height reach to its
    // far edges.
    xcb_clear_area(conn_, 0, s->root, 0, 0, 0, 0);
    xcb_free_gc(conn_, gc);
    // The server keeps the pixels for as long as the root uses them as its background, so the id
    // can go now.
    xcb_free_pixmap(conn_, pm);
    // Requests are buffered and other connections are not ordered with this one. The reply proves
    // the server has handled all of the above, so a grab made elsewhere afterwards meets the
    // pattern.
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));  // round trip
    ok_ = true;
  }
  ~RootPattern() { xcb_disconnect(conn_); }
  bool ok() const { return ok_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  xcb_connection_t* conn_ = nullptr;
  int width_ = 0, height_ = 0;
  bool ok_ = false;
};

// Index of the first pixel that differs from the pattern at origin (ox, oy); -1 if none.
long long first_mismatch(const QImage& img, int ox, int oy) {
  // Goes row by row, so the index also tells the place: in an image 333 wide, 670 is x = 4, y = 2.
  // The whole QRgb is compared; an RGB888 pixel reads back opaque, as qRgb makes it.
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != pattern(ox + x, oy + y)) return (long long)y * img.width() + x;
  // An image without pixels ends here too.
  return -1;
}

// Each test starts with the simulation and the cursor cache reset and the root painted anew, so
// nothing from the test before shows in its pixels or cursor data.
class X11CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVOL_REQUIRE_DISPLAY();
    platform::sim::reset();
    capture::reset_cursor_cache();
    root_ = std::make_unique<RootPattern>();
    ASSERT_TRUE(root_->ok());
  }
  void TearDown() override { platform::sim::reset(); }
  std::unique_ptr<RootPattern> root_;
};

TEST_F(X11CaptureTest, ToolkitGrabReturnsTheExactPixels) {
  // At any other ratio the toolkit's coordinates would not be the root's pixels, and the exact
  // comparison would mean nothing.
  ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.0);
  QCursor::setPos(200, 100);
  ASSERT_TRUE(testutil::wait_until([] { return QCursor::pos() == QPoint(200, 100); }));
  GrabResult r = grab_region({101, 57, 101 + 333, 57 + 77});  // odd width: padded rows
  ASSERT_EQ(r.image.size(), QSize(333, 77));
  EXPECT_EQ(r.image.format(), QImage::Format_RGB888);
  EXPECT_EQ(first_mismatch(r.image, 101, 57), -1);
  ASSERT_TRUE(r.cursor_data.has_value());
  const capture::CursorCache cache = capture::last_cursor_frame();
  // The pointer is 200 - 101 = 99 right of and 100 - 57 = 43 below the region's corner; the cursor
  // picture starts at that point less its hot spot.
  EXPECT_EQ(r.cursor_data->x, 99 - cache.hot_x);
  EXPECT_EQ(r.cursor_data->y, 43 - cache.hot_y);
}

TEST_F(X11CaptureTest, DesktopRoadReadsTheRootThroughItsOwnConnection) {
  auto px = platform::grab_desktop_rect(7, 9, 7 + 101, 9 + 33);
  ASSERT_TRUE(px.has_value());
  ASSERT_EQ(px->channels, 3);
  QImage img = capture::image_from_packed_rows(px->data.data(), px->width, px->height, 3);
  EXPECT_EQ(first_mismatch(img, 7, 9), -1);

  // Partly outside the root: the outside is black.
  const int w = root_->width();
  // 20 columns starting 10 before the right edge: 0 to 9 are root pixels, 10 to 19 lie outside.
  // Columns 9 and 10 check both sides of the border.
  px = platform::grab_desktop_rect(w - 10, 0, w + 10, 4);
  ASSERT_TRUE(px.has_value());
  img = capture::image_from_packed_rows(px->data.data(), px->width, px->height, 3);
  EXPECT_EQ(img.pixel(9, 2), pattern(w - 1, 2));
  EXPECT_EQ(img.pixel(10, 2), qRgb(0, 0, 0));
  EXPECT_FALSE(platform::grab_desktop_rect(w + 5, 0, w + 50, 10).has_value());

  // The toolkit road failing: the desktop road's pixels, without cursor data.
  capture::set_toolkit_grab([](QScreen*, int, int, int, int) { return QPixmap(); });
  // The pointer stands inside the region, so missing cursor data comes from the road taken and not
  // from where the pointer is.
  QCursor::setPos(20, 20);
  GrabResult r = grab_region({10, 10, 60, 40});
  EXPECT_EQ(first_mismatch(r.image, 10, 10), -1);
  EXPECT_FALSE(r.cursor_data.has_value());
  // With both roads failing the caller still gets a picture of the size asked for, 50 x 30, in
  // black.
  platform::sim::set_desktop_grab_fails(true);
  r = grab_region({10, 10, 60, 40});
  EXPECT_EQ(r.image.size(), QSize(50, 30));
  EXPECT_EQ(r.image.pixel(5, 5), qRgb(0, 0, 0));
  capture::set_toolkit_grab(nullptr);
}

TEST_F(X11CaptureTest, OffTheUiThreadTheToolkitIsNotAsked) {
  int toolkit_calls = 0;
  capture::set_toolkit_grab([&](QScreen* s, int x, int y, int w, int h) {
    ++toolkit_calls;
    return s->grabWindow(0, x, y, w, h);
  });
  GrabResult r;
  std::thread([&] { r = grab_region({300, 200, 355, 260}); }).join();
  // The hook refers to the local counter, so it must be gone before the test returns.
  capture::set_toolkit_grab(nullptr);
  EXPECT_EQ(toolkit_calls, 0);
  EXPECT_EQ(first_mismatch(r.image, 300, 200), -1);
}

TEST_F(X11CaptureTest, FrameGrabberUsesSharedMemoryAndGivesExactPixels) {
  platform::x11::X11Grabber g;
  ASSERT_TRUE(g.ok());
  QImage img(1001, 3, QImage::Format_RGB888);
  // A row is 1001 * 3 = 3003 bytes, padded by QImage to 3004, so the grabber has to step by the
  // line length it is given.
  ASSERT_TRUE(g.grab_rgb(5, 1070, 1001, 3, img.bits(), int(img.bytesPerLine())));
  EXPECT_TRUE(g.uses_shm());
  EXPECT_EQ(first_mismatch(img, 5, 1070), -1);
  // A larger grab after a smaller one grows the segment.
  QImage big(1920, 1080, QImage::Format_RGB888);
  ASSERT_TRUE(g.grab_rgb(0, 0, 1920, 1080, big.bits(), int(big.bytesPerLine())));
  EXPECT_EQ(first_mismatch(big, 0, 0), -1);
  QCursor::setPos(640, 480);
  // The move goes through the toolkit's connection and the query through another, so the answer
  // may lag behind.
  ASSERT_TRUE(testutil::wait_until([&] {
    auto p = g.pointer_position();
    return p && p->x == 640 && p->y == 480;
  }));
}

// Points DISPLAY elsewhere for its lifetime.
class DisplayOverride {
 public:
  explicit DisplayOverride(const std::string& display) {
    // An unset and an empty DISPLAY both leave old_ empty, and the destructor then unsets it. The
    // change holds for the whole process, but connections already open stay with their server.
    if (const char* d = std::getenv("DISPLAY")) old_ = d;
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~DisplayOverride() {
    if (old_.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

TEST(X11Grabber, ServerWithoutSharedMemoryStillGivesExactPixels) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Declared before the pattern and the grabber, so it is destroyed after both have let go of its
  // server.
  e2e::Process xvfb;
  // With -displayfd the server picks a free display number and writes it, ending in a newline,
  // once it takes connections.
  const bool started = xvfb.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                   "640x480x24", "-nolisten", "tcp", "-extension", "MIT-SHM"},
                                  {}, {}, fds[1]);
  ::close(fds[1]);
  ASSERT_TRUE(started);
  std::string number;
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  e2e::wait_for(
      [&] {
        char buf[16];
        const ssize_t n = ::read(fds[0], buf, sizeof(buf));
        if (n > 0) number.append(buf, size_t(n));
        // The number may come in pieces, so only the newline ends it. No data yet gives -1 and the
        // wait goes on; 0 means every write end is closed, which can be seen only because this
        // process closed its own.
        return number.find('\n') != std::string::npos || n == 0;
      },
      20000, 20);
  ::close(fds[0]);
  while (!number.empty() && number.back() == '\n') number.pop_back();
  ASSERT_FALSE(number.empty());

  // Must come before root, whose unnamed xcb_connect reads DISPLAY.
  DisplayOverride display(":" + number);
  RootPattern root;
  ASSERT_TRUE(root.ok());
  platform::x11::X11Grabber g;
  ASSERT_TRUE(g.ok());
  QImage img(301, 7, QImage::Format_RGB888);
  ASSERT_TRUE(g.grab_rgb(3, 400, 301, 7, img.bits(), int(img.bytesPerLine())));
  EXPECT_FALSE(g.uses_shm());
  EXPECT_EQ(first_mismatch(img, 3, 400), -1);
  EXPECT_TRUE(g.pointer_position().has_value());
  EXPECT_TRUE(g.ok());
}

TEST_F(X11CaptureTest, RecordingAMovingAreaNeverMixesTwoAreas) {
  // The areas differ in size (321 x 200, 200 x 41, 420 x 80) and in corner colour, so a frame can
  // be told by either.
  const BBox areas[] = {{0, 0, 321, 200}, {900, 500, 1100, 541}, {1500, 1000, 1920, 1080}};
  RecordThread t(areas[0], nullptr, nullptr, 0.01);
  std::vector<QImage> frames;
  // Lives on the test's thread: frames emitted on another thread are queued for it, and the vector
  // is touched here alone.
  QObject ctx;
  QObject::connect(&t, &RecordThread::frame_captured, &ctx,
                   [&](const QImage& f, const CursorDataOpt&) { frames.push_back(f); });
  t.start();
  for (int i = 0; i < 40; ++i) {
    t.set_capture_area(areas[i % 3]);
    // The condition never holds, so this is just a pause between moves.
    testutil::wait_until([] { return false; }, 7);
  }
  t.stop();
  ASSERT_TRUE(t.wait(10000));
  // Delivers the frames still queued; after the wait above no more can come.
  QCoreApplication::processEvents();
  ASSERT_GE(frames.size(), 3u);
  std::set<int> seen;
  for (const QImage& f : frames) {
    int match = -1;
    // Both size and first pixel must fit: the second area's corner (900, 500) is red 132, green
    // 244, blue 19. One area's size with another's place matches none.
    for (int i = 0; i < 3; ++i) {
      const BBox& a = areas[i];
      if (f.size() == QSize(int(a.x2 - a.x1), int(a.y2 - a.y1)) &&
          f.pixel(0, 0) == pattern(int(a.x1), int(a.y1)))
        match = i;
    }
    ASSERT_NE(match, -1);
    seen.insert(match);
    const BBox& a = areas[match];
    ASSERT_EQ(first_mismatch(f, int(a.x1), int(a.y1)), -1);
  }
  // Timing decides which areas get a frame, so two of the three are enough.
  EXPECT_GE(seen.size(), 2u);
}

}  // namespace
