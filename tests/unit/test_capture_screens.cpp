// Region grabs and the frame thread across several screens with mixed ratios.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "app/core/capture.h"
#include "app/platform/sim/capture_sim.h"
#include "app/platform/sim/sim_control.h"
#include "support/test_util.h"

namespace {

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::reset();
    capture::reset_cursor_cache();
    // Stands for a platform whose grabs come in device pixels: each pixel
    // tells the screen (blue = index) and its local device position.
    capture::set_toolkit_grab([this](QScreen* s, int x, int y, int w, int h) {
      asked_screen = s;
      asked = QRect(x, y, w, h);
      const double dpr = s->devicePixelRatio();
      const int index = int(QGuiApplication::screens().indexOf(s));
      QImage img(qRound(w * dpr), qRound(h * dpr), QImage::Format_RGB32);
      for (int py = 0; py < img.height(); ++py)
        for (int px = 0; px < img.width(); ++px)
          img.setPixel(px, py, qRgb((qRound(x * dpr) + px) & 255, (qRound(y * dpr) + py) & 255,
                                    index));
      QPixmap pm = QPixmap::fromImage(img);
      pm.setDevicePixelRatio(dpr);
      return pm;
    });
  }
  void TearDown() override {
    capture::set_toolkit_grab(nullptr);
    platform::sim::reset();
  }
  QScreen* screen(int i) { return QGuiApplication::screens().at(i); }

  QScreen* asked_screen = nullptr;
  QRect asked;
};

TEST_F(ScreensTest, TwoScreensNegativeOriginCentreRule) {
  TAVOL_REQUIRE_LAYOUT("two");
  // (-3, 0, 0, 10): centre x is -2, on the left screen.
  GrabResult r = grab_region({-3, 0, 0, 10});
  EXPECT_EQ(asked_screen, screen(1));
  EXPECT_EQ(asked, QRect(1277, 200, 3, 10));
  EXPECT_EQ(r.image.size(), QSize(qRound(3 * 1.5), 15));

  // Across both screens: only the screen with the centre is asked.
  r = grab_region({-100, 0, 60, 40});  // centre (-20, 20)
  EXPECT_EQ(asked_screen, screen(1));
  EXPECT_EQ(asked, QRect(1180, 200, 160, 40));
  EXPECT_EQ(r.image.size(), QSize(240, 60));
  r = grab_region({-60, 0, 100, 40});  // centre (20, 20)
  EXPECT_EQ(asked_screen, screen(0));
  EXPECT_EQ(asked, QRect(-60, 0, 160, 40));
  EXPECT_EQ(r.image.size(), QSize(160, 40));

  // A centre on no screen: the primary screen.
  r = grab_region({-600, 600, -500, 700});
  EXPECT_EQ(asked_screen, QGuiApplication::primaryScreen());
}

TEST_F(ScreensTest, ScaledScreenGivesDevicePixelsAndPlacesTheCursor) {
  TAVOL_REQUIRE_LAYOUT("two");
  // 100 x 40 logical at (-1000, -100) on the 1.5 screen.
  QCursor::setPos(-1000 + 11, -100 + 7);
  GrabResult r = grab_region({-1000, -100, -900, -60});
  ASSERT_EQ(r.image.size(), QSize(150, 60));
  EXPECT_EQ(r.image.pixel(0, 0), qRgb(qRound(280 * 1.5) & 255, 150, 1));
  EXPECT_EQ(r.image.pixel(149, 59), qRgb((420 + 149) & 255, (150 + 59) & 255, 1));
  ASSERT_TRUE(r.cursor_data.has_value());
  EXPECT_EQ(r.cursor_data->x, 15);
  EXPECT_EQ(r.cursor_data->y, 9);

  // A grab whose image claims ratio 0 counts as 1, not as the screen's 1.5.
  capture::set_toolkit_grab([](QScreen*, int, int, int w, int h) {
    QPixmap pm(w, h);
    pm.fill(Qt::gray);
    pm.setDevicePixelRatio(0);
    return pm;
  });
  r = grab_region({-1000, -100, -900, -60});
  ASSERT_TRUE(r.cursor_data.has_value());
  EXPECT_EQ(r.cursor_data->x, 10);  // round(11 * 1.0) - 1
  EXPECT_EQ(r.cursor_data->y, 6);

  // Both grabs failing: black of the logical size, not the device size.
  capture::set_toolkit_grab([](QScreen*, int, int, int, int) { return QPixmap(); });
  platform::sim::set_desktop_grab_fails(true);
  r = grab_region({-1000, -100, -900, -60});
  EXPECT_EQ(r.image.size(), QSize(100, 40));
}

TEST_F(ScreensTest, ThreeScreensEachAtItsOwnRatio) {
  TAVOL_REQUIRE_LAYOUT("three");
  struct {
    BBox area;
    int screen;
    QSize size;
  } cases[] = {
      {{100, 100, 201, 151}, 0, {101, 51}},
      {{1300, 10, 1401, 61}, 1, {202, 102}},
      {{-1700, -290, -1599, -238}, 2, {152, 78}},  // 101 x 52 at 1.5
      {{1200, 0, 1400, 50}, 1, {400, 100}},        // centre 1300 is on the right screen
  };
  for (auto c : cases) {
    GrabResult r = grab_region(c.area);
    EXPECT_EQ(asked_screen, screen(c.screen)) << c.area.x1;
    EXPECT_EQ(r.image.size(), c.size) << c.area.x1;
    EXPECT_EQ(qBlue(r.image.pixel(0, 0)), c.screen);
  }
  // The last column of a screen belongs to it; one further is the next screen.
  grab_region({1278, 0, 1280, 10});  // centre 1279
  EXPECT_EQ(asked_screen, screen(0));
  grab_region({1279, 0, 1281, 10});  // centre 1280
  EXPECT_EQ(asked_screen, screen(1));
}

TEST_F(ScreensTest, ScreenGoingAwayResolvesToAnother) {
  TAVOL_REQUIRE_LAYOUT("three");
  const BBox on_second{1300, 10, 1400, 60};
  capture::ResolvedScreen r = capture::resolve_target_screen(on_second);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.geometry, screen(1)->geometry());
  EXPECT_DOUBLE_EQ(r.dpr, 2.0);
  r = capture::resolve_target_screen(on_second, screen(1));  // being removed
  EXPECT_EQ(r.geometry, QGuiApplication::primaryScreen()->geometry());
  r = capture::resolve_target_screen({10, 10, 20, 20}, QGuiApplication::primaryScreen());
  EXPECT_TRUE(r.valid);
  EXPECT_NE(r.geometry, QGuiApplication::primaryScreen()->geometry());
}

TEST_F(ScreensTest, FrameThreadGrabsDevicePixelsOfTheResolvedScreen) {
  TAVOL_REQUIRE_LAYOUT("three");
  QRect native;
  platform::sim::set_frame_grab([&](int x, int y, int w, int h, uint8_t* dst, int stride) {
    native = QRect(x, y, w, h);
    for (int r = 0; r < h; ++r) memset(dst + r * stride, 200, size_t(w) * 3);
    return true;
  });
  platform::sim::set_frame_pointer([] { return std::optional(platform::NativePoint{1280 + 22, 14}); });
  RecordThread t({1290, 4, 1390, 44}, nullptr, nullptr, 0.01);
  std::vector<QImage> frames;
  std::vector<CursorDataOpt> cursors;
  QObject ctx;
  QObject::connect(&t, &RecordThread::frame_captured, &ctx,
                   [&](const QImage& f, const CursorDataOpt& c) {
                     frames.push_back(f);
                     cursors.push_back(c);
                   });
  t.start();
  ASSERT_TRUE(testutil::wait_until([&] { return !frames.empty(); }));
  t.stop();
  t.wait();
  EXPECT_EQ(frames.front().size(), QSize(200, 80));
  EXPECT_EQ(native, QRect(1280 + 20, 8, 200, 80));
  ASSERT_TRUE(cursors.front().has_value());
  EXPECT_EQ(cursors.front()->x, 22 - 20 - 1);  // pointer at logical 1291, 7
  EXPECT_EQ(cursors.front()->y, 14 - 8 - 1);
}

}  // namespace
