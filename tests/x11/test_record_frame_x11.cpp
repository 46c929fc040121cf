// The recording frame on a real X server: without a compositor a grab of the
// area through the program's region grab shows what lies beneath the frame,
// also after the area was dragged elsewhere; a compositor that stops or
// comes while the frame is open is followed.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <memory>

#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/capture.h"
#include "app/platform/x11/compositor_x11.h"
#include "app/platform/sim/sim_control.h"
#include "support/e2e.h"
#include "support/picture_window.h"
#include "support/test_util.h"

namespace {

QRgb pattern(int x, int y) { return qRgb(40 + (x * 7) % 200, 40 + (y * 5) % 200, 40 + ((x + y) * 3) % 200); }

QImage pattern_picture(QSize size) {
  QImage img(size, QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, pattern(x, y));
  return img;
}

QImage expected(const QImage& picture, const BBox& area) {
  return picture.copy(area.to_rect()).convertToFormat(QImage::Format_RGB888);
}

bool grab_shows(const QImage& picture, const BBox& area) {
  return grab_region(area).image == expected(picture, area);
}

TEST(RecordFrameX11, AGrabOfTheAreaShowsThePictureBeneathTheFrame) {
  TAVOL_REQUIRE_DISPLAY();
  platform::sim::reset();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const testutil::PictureWindow below(pattern_picture(screen.size()));
  ASSERT_TRUE(below.ok());
  const BBox area{300, 250, 900, 650};
  ASSERT_TRUE(testutil::wait_until([&] { return grab_shows(below.picture(), area); }, 10000));

  QPointer<AreaRecordOverlayQt> frame = new AreaRecordOverlayQt(area);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.data()));
  // The frame is on the screen: its drag label lies above the area (the
  // shade around it shows only where a compositing manager blends it) ...
  const BBox above{area.x1 + 10, area.y1 - 20, area.x1 + 60, area.y1 - 12};
  ASSERT_TRUE(testutil::wait_until([&] { return !grab_shows(below.picture(), above); }, 10000));
  // ... and the area itself is what lies beneath, not black.
  EXPECT_TRUE(testutil::wait_until([&] { return grab_shows(below.picture(), area); }, 10000));

  // Dragged by its label, the area takes the cut-out along.
  const QPoint label(frame->offset_x + 10, frame->offset_y - 12);
  QTest::mousePress(frame.data(), Qt::LeftButton, Qt::NoModifier, label);
  const QPoint to = label + QPoint(250, 150);
  QMouseEvent move(QEvent::MouseMove, QPointF(to), frame->mapToGlobal(QPointF(to)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(frame.data(), &move);
  QTest::mouseRelease(frame.data(), Qt::LeftButton, Qt::NoModifier, to);
  const BBox moved = frame->capture_area;
  ASSERT_EQ(moved, (BBox{550, 400, 1150, 800}));
  EXPECT_TRUE(testutil::wait_until([&] { return grab_shows(below.picture(), moved); }, 10000));

  frame->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(frame.isNull());
}

bool black(const QImage& img) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) > 16) return false;
  return !img.isNull();
}

// Around the area the desktop shows dimmed (a compositor blends the shade)
// or as it is (without one the window keeps only what it paints); never black.
bool shows_dimmed(const QImage& picture, const BBox& box) {
  const QImage grabbed = grab_region(box).image;
  return !grabbed.isNull() && grabbed != expected(picture, box) && !black(grabbed);
}

bool compositor_is(bool running) { return platform::x11::compositing_manager_running() == running; }

TEST(RecordFrameX11, AFrameFollowsTheCompositorThatStopsAndComesBack) {
  TAVOL_REQUIRE_DISPLAY();
  platform::sim::reset();
  ASSERT_TRUE(compositor_is(false)) << "a compositing manager runs already";
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const testutil::PictureWindow below(pattern_picture(screen.size()));
  ASSERT_TRUE(below.ok());
  const BBox area{300, 250, 900, 650};
  // Left of the area, clear of its labels, handles and controls.
  const BBox around{area.x1 - 160, area.y1 + 100, area.x1 - 60, area.y1 + 200};
  ASSERT_TRUE(testutil::wait_until([&] { return grab_shows(below.picture(), around); }, 10000));

  auto compositor = std::make_unique<e2e::Process>();
  ASSERT_TRUE(compositor->start({"xcompmgr"}));
  ASSERT_TRUE(testutil::wait_until([] { return compositor_is(true); }, 10000));
  QPointer<AreaRecordOverlayQt> frame = new AreaRecordOverlayQt(area);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.data()));
  EXPECT_TRUE(frame->_composited);
  EXPECT_TRUE(testutil::wait_until([&] { return shows_dimmed(below.picture(), around); }, 10000));

  // The compositor goes: the desktop around the area shows again, not black.
  compositor->kill();
  ASSERT_TRUE(testutil::wait_until([] { return compositor_is(false); }, 10000));
  EXPECT_TRUE(testutil::wait_until([&] { return grab_shows(below.picture(), around); }, 10000))
      << "black around the area";
  EXPECT_FALSE(frame->_composited);
  EXPECT_TRUE(grab_shows(below.picture(), area));

  // It comes back: the shade is blended again.
  compositor = std::make_unique<e2e::Process>();
  ASSERT_TRUE(compositor->start({"xcompmgr"}));
  ASSERT_TRUE(testutil::wait_until([] { return compositor_is(true); }, 10000));
  EXPECT_TRUE(testutil::wait_until([&] { return frame->_composited && shows_dimmed(below.picture(), around); }, 10000));
  EXPECT_TRUE(testutil::wait_until([&] { return grab_shows(below.picture(), area); }, 10000));

  frame->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  compositor->kill();
  EXPECT_TRUE(testutil::wait_until([] { return compositor_is(false); }, 10000));
}

}  // namespace
