// Frozen screens: grab order, ratio normalisation, previews and the physical road.
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <stdexcept>

#include "app/core/capture/region_grab.h"
#include "app/core/screenshot/screen_tiles.h"
#include "app/platform/sim/capture_sim.h"
#include "app/platform/sim/sim_control.h"
#include "support/test_util.h"

namespace {

using namespace screenshot;

// Width and height are device pixels, so the logical size is w / dpr by h / dpr. Setting the ratio
// does not change the pixels.
QPixmap pixmap_of(int w, int h, double dpr) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(qRgb(1, 2, 3));
  QPixmap pm = QPixmap::fromImage(img);
  pm.setDevicePixelRatio(dpr);
  return pm;
}

// Runs each test against a simulated platform and a toolkit grab that makes plain pixmaps and
// counts its calls. Tests that need failures or a record of the arguments install their own grab
// over it.
class TilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::reset();
    // A platform whose whole-screen grabs come in device pixels.
    capture::set_toolkit_grab([this](QScreen* s, int, int, int w, int h) {
      ++toolkit_grabs;
      // A negative width or height asks for the screen's full extent, as the retry with -1 does.
      // The result is rounded to device pixels: 1707 at ratio 1.5 is 2560.5 and becomes 2561.
      if (w < 0) w = s->geometry().width();
      if (h < 0) h = s->geometry().height();
      const double dpr = s->devicePixelRatio();
      return pixmap_of(qRound(w * dpr), qRound(h * dpr), dpr);
    });
  }
  void TearDown() override {
    // The installed grab captures this fixture, so it has to go before the fixture is destroyed.
    capture::set_toolkit_grab(nullptr);
    platform::sim::reset();
  }
  static QScreen* screen(int i) { return QGuiApplication::screens().at(i); }
  int toolkit_grabs = 0;
};

TEST(TileRatio, TwoDecimalsFromTheExactValueTiesToEven) {
  // The double nearest to 1.115 or 2.675 lies just below the decimal, so it rounds down, while
  // 1.125, 1.375 and 0.625 are exact ties and go to the even digit: 1.12, 1.38 and 0.62.
  struct {
    double in, out;
  } cases[] = {{1.115, 1.11}, {1.125, 1.12}, {1.375, 1.38}, {1.004, 1.0},
               {1.005, 1.0},  {2.675, 2.67}, {1.5, 1.5},    {0.625, 0.62}};
  for (auto c : cases) EXPECT_DOUBLE_EQ(round_ratio_2dp(c.in), c.out) << c.in;
}

TEST_F(TilesTest, NormalisationTable) {
  TAVOL_REQUIRE_LAYOUT("two");
  QScreen* scaled = screen(1);  // ratio 1.5
  // The ratio is the larger of the width and height ratios: 1375 / 1000 beats 100 / 100, giving
  // 1.38 after rounding. Below 0.5 or above 4.0 it is dropped for the screen's own 1.5. Here size
  // is in device pixels, own is the ratio the pixmap arrives with, and dpr is the expected result.
  struct Case {
    QSize size;
    double own;
    QRect geom;
    double dpr;
  } cases[] = {
      {{960, 720}, 1.5, {0, 0, 640, 480}, 1.5},     // already right: kept
      {{960, 720}, 1.0, {0, 0, 640, 480}, 1.5},     // set to 1.5
      {{1004, 1000}, 1.0, {0, 0, 1000, 1000}, 1.0}, // 1.004 rounds to 1.0
      {{1125, 100}, 1.0, {0, 0, 1000, 100}, 1.12},  // tie to even
      {{1375, 100}, 1.0, {0, 0, 1000, 100}, 1.38},
      {{400, 400}, 1.0, {0, 0, 1000, 1000}, 1.5},   // 0.4: the screen's ratio
      {{4500, 10}, 1.0, {0, 0, 1000, 10}, 1.5},     // 4.5: the screen's ratio
      {{4000, 10}, 1.0, {0, 0, 1000, 10}, 4.0},     // exactly 4.0 stays
      {{500, 5}, 1.0, {0, 0, 1000, 10}, 0.5},       // exactly 0.5 stays
      {{2, 100}, 1.0, {0, 0, 0, 100}, 2.0},         // width 0 counts as 1
  };
  for (const Case& c : cases) {
    auto [pm, dpr] = _normalize_screen_pixmap(scaled, pixmap_of(c.size.width(), c.size.height(), c.own), c.geom);
    EXPECT_DOUBLE_EQ(dpr, c.dpr) << c.size.width() << "x" << c.size.height() << " own " << c.own;
    // The pixmap's ratio is replaced only when it is more than 0.01 off; the pixel size stays as
    // grabbed in either case.
    EXPECT_DOUBLE_EQ(pm.devicePixelRatio(), std::fabs(c.dpr - c.own) > 0.01 ? c.dpr : c.own);
    EXPECT_EQ(pm.size(), c.size);
  }
  // Own ratio within 0.01: returned unrounded.
  auto [pm, dpr] = _normalize_screen_pixmap(scaled, pixmap_of(1000, 10, 1.004), QRect(0, 0, 1000, 10));
  EXPECT_DOUBLE_EQ(dpr, 1.004);
  // No grab at all gives ratio 1.0, unlike the null pixmap below, which still goes through the
  // ratio rule.
  auto none = _normalize_screen_pixmap(scaled, std::nullopt, QRect(0, 0, 10, 10));
  EXPECT_TRUE(none.first.isNull());
  EXPECT_DOUBLE_EQ(none.second, 1.0);
  // A null grab: ratio 0, so the screen's ratio.
  auto null_grab = _normalize_screen_pixmap(scaled, QPixmap(), QRect(0, 0, 10, 10));
  EXPECT_TRUE(null_grab.first.isNull());
  EXPECT_DOUBLE_EQ(null_grab.second, 1.5);
}

TEST(TilePreview, RescaledOnlyWhenMoreThanHalfAPixelOff) {
  // The logical size is compared with 640 by 480. 1601 / 2.5 = 640.4 and 1281 / 2 = 640.5 are
  // close enough, while 1602 / 2.5 = 640.8 and 1282 / 2 = 641 are scaled.
  struct {
    QSize size;
    double dpr;
    bool rescaled;
  } cases[] = {{{960, 720}, 1.5, false},  {{640, 480}, 1.0, false},  {{1601, 1200}, 2.5, false},
               {{1599, 1200}, 2.5, false}, {{1281, 960}, 2.0, false},  {{1602, 1200}, 2.5, true},
               {{1282, 960}, 2.0, true},   {{640, 481}, 1.0, true},    {{640, 480}, 1.5, true}};
  for (auto c : cases) {
    const QPixmap pm = pixmap_of(c.size.width(), c.size.height(), c.dpr);
    const QPixmap prev = _build_preview_pixmap(pm, QRect(0, 0, 640, 480));
    if (c.rescaled) {
      EXPECT_EQ(prev.size(), QSize(640, 480));
      EXPECT_DOUBLE_EQ(prev.devicePixelRatio(), 1.0);
    } else {
      EXPECT_EQ(prev.cacheKey(), pm.cacheKey()) << c.size.width();  // shares the pixels
    }
  }
  EXPECT_TRUE(_build_preview_pixmap(QPixmap(), QRect(0, 0, 10, 10)).isNull());
}

TEST(TilePixmap, RgbImageWithOddWidthKeepsItsPixels) {
  // Three pixels take 9 bytes, so a conversion that ignored the row stride would shift the second
  // row. The colours differ by position to reveal that.
  QImage img(3, 2, QImage::Format_RGB888);  // rows padded to 12 bytes
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) img.setPixel(x, y, qRgb(x * 50, y * 90, 7));
  auto pm = _image_to_qpixmap(img);
  ASSERT_TRUE(pm.has_value());
  EXPECT_DOUBLE_EQ(pm->devicePixelRatio(), 1.0);
  const QImage back = pm->toImage();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(back.pixel(x, y), qRgb(x * 50, y * 90, 7));
  EXPECT_FALSE(_image_to_qpixmap(QImage()).has_value());
}

TEST_F(TilesTest, EveryScreenFrozenAtItsDeviceResolution) {
  if (QGuiApplication::screens().size() < 2) GTEST_SKIP() << "needs several screens";
  auto tiles = _grab_screen_tiles({});
  ASSERT_TRUE(tiles.has_value());
  const auto screens = QGuiApplication::screens();
  ASSERT_EQ(tiles->size(), screens.size());
  for (int i = 0; i < screens.size(); ++i) {
    const ScreenTile& t = tiles->at(i);
    const double dpr = screens[i]->devicePixelRatio();
    EXPECT_EQ(t.geom, screens[i]->geometry());
    EXPECT_DOUBLE_EQ(t.dpr, dpr);
    // QSize times a ratio rounds to whole pixels just as the fixture's grab does, so the sizes
    // agree for fractional products too.
    EXPECT_EQ(t.pixmap.size(), screens[i]->geometry().size() * dpr);
    EXPECT_DOUBLE_EQ(t.pixmap.devicePixelRatio(), dpr);
    // A small rounding excess is allowed: 2561 / 1.5 is 1707.33, within half a pixel of 1707, so
    // the preview can still share the grab's pixels.
    EXPECT_EQ(t.preview_pixmap.deviceIndependentSize().toSize(), t.geom.size());
    EXPECT_EQ(t.preview_pixmap.cacheKey(), t.pixmap.cacheKey());
  }
  EXPECT_EQ(toolkit_grabs, screens.size());  // each screen once

  auto one = _grab_single_screen_tiles({}, screens.last());
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1);
  EXPECT_EQ(one->front().geom, screens.last()->geometry());
}

TEST_F(TilesTest, NullFirstGrabRetriesTheWholeScreenOnce) {
  TAVOL_REQUIRE_LAYOUT("two");
  std::vector<QRect> asked;
  capture::set_toolkit_grab([&](QScreen*, int x, int y, int w, int h) {
    asked.emplace_back(x, y, w, h);
    return QPixmap();
  });
  auto tiles = _grab_single_screen_tiles({}, screen(1));
  ASSERT_TRUE(tiles.has_value());
  ASSERT_EQ(asked.size(), 2u);
  // The first request names the logical size; the retry passes -1 for both, meaning the whole
  // screen. After two null grabs the tile is still delivered, with null pixmaps and the screen's
  // ratio.
  EXPECT_EQ(asked[0], QRect(0, 0, 1280, 720));
  EXPECT_EQ(asked[1], QRect(0, 0, -1, -1));
  const ScreenTile& t = tiles->front();
  EXPECT_TRUE(t.pixmap.isNull());
  EXPECT_TRUE(t.preview_pixmap.isNull());
  EXPECT_DOUBLE_EQ(t.dpr, 1.5);
}

TEST_F(TilesTest, AnyUnabsorbedFailureGivesNoListAtAll) {
  TAVOL_REQUIRE_LAYOUT("three");
  capture::set_toolkit_grab([&](QScreen* s, int, int, int w, int h) {
    // The third screen fails after the first two have been grabbed, and those tiles are discarded
    // with it.
    if (s == screen(2)) throw std::runtime_error("grab failed");
    return pixmap_of(w, h, 1.0);
  });
  EXPECT_FALSE(_grab_screen_tiles({}).has_value());
  EXPECT_FALSE(_grab_single_screen_tiles({}, screen(2)).has_value());
  EXPECT_TRUE(_grab_single_screen_tiles({}, screen(0)).has_value());
  EXPECT_FALSE(_grab_single_screen_tiles({}, nullptr).has_value());
}

TEST_F(TilesTest, PhysicalGrabOnWindowsKeepsTheLayoutRatio) {
  TAVOL_REQUIRE_LAYOUT("three");
  ScreenLayout layout;
  // monitor_rect holds left, top, right and bottom in physical pixels: 2800 - 1600 gives the width
  // 1200 requested below, and for display3 990 - (-450) gives the height 1440.
  layout["display2"] = {1.25, std::array<int, 4>{1600, 0, 2800, 675}};
  layout["display3"] = {0.0, std::array<int, 4>{-2560, -450, 0, 990}};  // ratio 0: the screen's
  layout["display1"] = {1.0, std::nullopt};

  // Off Windows the layout is not used.
  auto tiles = _grab_screen_tiles(layout);
  ASSERT_TRUE(tiles.has_value());
  EXPECT_TRUE(platform::sim::physical_grab_requests().empty());

  platform::sim::set_windows(true);
  // The pass off Windows has already counted its own toolkit grabs.
  toolkit_grabs = 0;
  tiles = _grab_screen_tiles(layout);
  ASSERT_TRUE(tiles.has_value());
  ASSERT_EQ(tiles->size(), 3);
  const auto req = platform::sim::physical_grab_requests();
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[0].left, 1600);
  EXPECT_EQ(req[0].width, 1200);
  EXPECT_EQ(req[1].left, -2560);  // left of the primary monitor
  EXPECT_EQ(req[1].width, 2560);
  EXPECT_EQ(req[1].height, 1440);
  EXPECT_EQ(toolkit_grabs, 1);  // display1 has no monitor_rect

  const ScreenTile& t2 = tiles->at(1);
  EXPECT_DOUBLE_EQ(t2.dpr, 1.25);  // as the layout holds it
  EXPECT_EQ(t2.pixmap.size(), QSize(1200, 675));
  EXPECT_DOUBLE_EQ(t2.pixmap.devicePixelRatio(), 1.25);
  // 1200 / 1.25 = 960 wide matches the screen; 675 / 1.25 = 540 too.
  EXPECT_EQ(t2.preview_pixmap.cacheKey(), t2.pixmap.cacheKey());
  // The simulated monitor's pattern: red = desktop x & 255, green = desktop y & 255.
  const QImage img = t2.pixmap.toImage();
  EXPECT_EQ(img.pixel(3, 5), qRgb((1600 + 3) & 255, 5, 90));
  const ScreenTile& t3 = tiles->at(2);
  EXPECT_DOUBLE_EQ(t3.dpr, 1.5);
  // -2560 & 255 is 0 and -450 & 255 is 62, so the colour shows that negative desktop coordinates
  // reached the grab unchanged.
  EXPECT_EQ(t3.pixmap.toImage().pixel(0, 0), qRgb((-2560) & 255, (-450) & 255, 90));

  // A failing physical grab: that screen goes through the toolkit.
  platform::sim::set_physical_grab([](int left, int, int, int) -> std::optional<platform::PixelBuffer> {
    // display3 starts at -2560 and so fails here; with display1, which has no rectangle, that
    // makes two toolkit grabs.
    if (left < 0) return std::nullopt;
    platform::PixelBuffer b;
    b.width = 1200;
    b.height = 675;
    b.data.assign(1200 * 675 * 3, 0);
    return b;
  });
  toolkit_grabs = 0;
  tiles = _grab_screen_tiles(layout);
  ASSERT_TRUE(tiles.has_value());
  EXPECT_EQ(toolkit_grabs, 2);
  EXPECT_DOUBLE_EQ(tiles->at(2).dpr, 1.5);
  EXPECT_EQ(tiles->at(2).pixmap.size(), QSize(2561, 1440));  // 1707 * 1.5 from the toolkit
}

TEST_F(TilesTest, ScreenUnderThePointer) {
  TAVOL_REQUIRE_LAYOUT("three");
  struct {
    QPoint pos;
    int screen;
  } cases[] = {{{1279, 10}, 0}, {{1280, 10}, 1}, {{2239, 539}, 1},
               {{1500, 700}, 0} /* gap: primary */, {{-1707, -300}, 2}, {{-1708, 0}, 0}};
  // The second screen spans x 1280 to 2239, so 1279 still belongs to the first. x -1708 is one
  // past the left edge of the third screen and falls back to the primary.
  for (auto c : cases) {
    QCursor::setPos(c.pos);
    EXPECT_EQ(_get_screen_under_cursor(), screen(c.screen)) << c.pos.x() << "," << c.pos.y();
  }
}

}  // namespace
