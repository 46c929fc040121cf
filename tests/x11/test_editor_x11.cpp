// The editor as a real window on an X server, over a frozen picture of the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include "app/core/area_overlay_editor.h"
#include "support/test_util.h"

using Bbox = AreaOverlayEditorQt::Bbox;

namespace {

// Neighbouring pixels differ, and the colours repeat every 256 pixels either way: (300, 10) is red
// 44, green 10, blue 90.
QImage picture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor(x % 256, y % 256, 90));
  return img;
}

// Closing has to delete the editor, which the tests create with new and never delete themselves.
// The QPointer turns null at that moment, which may come later than close(). An editor already
// gone passes at once.
void close_and_wait(QPointer<AreaOverlayEditorQt>& e) {
  if (e) e->close();
  EXPECT_TRUE(testutil::wait_until([&] { return e.isNull(); }));
}

TEST(EditorX11, SelectionOverTheFrozenScreen) {
  TAVOL_REQUIRE_DISPLAY();
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect geom = screen->geometry();
  AreaOverlayEditorQt::Options opts;
  opts.start_with_selection = true;
  opts.selection_background_image = picture(geom.width(), geom.height());
  opts.selection_allowed_rect = geom;
  const QPixmap frozen = QPixmap::fromImage(*opts.selection_background_image);
  // A single tile at scale 1.0 covers the screen, so picture and screen pixels are the same.
  opts.selection_screen_tiles = {ScreenTile{frozen, frozen, geom, 1.0}};
  QPointer<AreaOverlayEditorQt> e = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp", opts);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(e));
  EXPECT_TRUE(e->selection_mode);
  EXPECT_EQ(e->windowHandle()->geometry(), geom);
  EXPECT_TRUE(e->windowHandle()->flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(e->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(e->windowHandle()->title(), "Редактор скриншота");
  EXPECT_EQ(QApplication::activeModalWidget(), e.data());
  ASSERT_TRUE(e->selection_background_pixmap);
  EXPECT_EQ(e->selection_background_pixmap->size(), geom.size());
  QApplication::processEvents();  // the deferred set-up runs
  close_and_wait(e);
}

// Collects what the watched window repaints while `on`.
class PaintLog : public QObject {
 public:
  // Lets the filter be installed early while the paints of opening and pressing stay out of the
  // log.
  bool on = false;
  QRegion painted;
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (on && event->type() == QEvent::Paint) {
      // Regions are in the window's own coordinates, so points checked against the sum need the
      // screen's origin taken off.
      painted += static_cast<QPaintEvent*>(event)->region();
      ++paints;
    }
    // The event goes on to the window: watching does not change what is painted.
    return false;
  }
};

// False when xdotool does not start, fails or takes over 10 s. The wait does not run the event
// loop, so the editor handles the pointer's events only after this returns, and callers have to
// wait for their effect.
bool xdotool(const QStringList& args) {
  QProcess xdo;
  xdo.start("xdotool", args);
  return xdo.waitForFinished(10000) && xdo.exitCode() == 0;
}

TEST(EditorX11, SelectionDragRepaintsOnlyWhatMoved) {
  TAVOL_REQUIRE_DISPLAY();
  if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "no xdotool";
  const QRect geom = QGuiApplication::primaryScreen()->geometry();
  AreaOverlayEditorQt::Options opts;
  opts.start_with_selection = true;
  opts.selection_allowed_rect = geom;
  const QPixmap frozen = QPixmap::fromImage(picture(geom.width(), geom.height()));
  opts.selection_screen_tiles = {ScreenTile{frozen, frozen, geom, 1.0}};
  QPointer<AreaOverlayEditorQt> e = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp", opts);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(e));
  // The panel's appearance has to be over before paints are counted.
  ASSERT_TRUE(testutil::wait_until([&] { return bool(e->tools_panel); }));
  PaintLog log;
  e->installEventFilter(&log);

  const QPoint from = geom.topLeft() + QPoint(300, 300);
  const auto at = [](QPoint p) { return QStringList{QString::number(p.x()), QString::number(p.y())}; };
  ASSERT_TRUE(xdotool(QStringList{"mousemove", "--sync"} + at(from) + QStringList{"mousedown", "1"}));
  // A first short move makes the selection exist, so that the log later sees only its growth.
  ASSERT_TRUE(xdotool(QStringList{"mousemove", "--sync"} + at(from + QPoint(20, 20))));
  ASSERT_TRUE(testutil::wait_until([&] { return e->selection_rect && e->selection_rect->width() >= 20; }));
  QTest::qWait(200);  // the press's own repaints are done

  log.on = true;
  QPoint to = from + QPoint(20, 20);
  for (int i = 1; i <= 8; ++i) {
    // Step i makes the selection 20 + 60 * i wide and 20 + 40 * i high: 80 x 60 at first, 500 x
    // 340 after the eighth.
    to = from + QPoint(20 + 60 * i, 20 + 40 * i);
    ASSERT_TRUE(xdotool(QStringList{"mousemove", "--sync"} + at(to)));
    // Waiting for the exact width makes the editor take each step before the next is sent;
    // otherwise several moves could merge into one large change.
    ASSERT_TRUE(testutil::wait_until([&] { return e->selection_rect && e->selection_rect->width() == 20 + 60 * i; }));
  }
  // Lets late repaints of the last step still be logged.
  QTest::qWait(200);
  log.on = false;
  // Released with the log off, since ending the drag may repaint more than a move does.
  xdotool({"mouseup", "1"});

  EXPECT_GT(log.paints, 0);
  // Around the selection things change; the far parts of the window stay as they were.
  EXPECT_FALSE(log.painted.isEmpty());
  // The selection grows from (300, 300) to (800, 640) in the window; these corners are well away
  // from it, and a full repaint would cover them.
  for (QPoint far : {QPoint(10, 10), QPoint(e->width() - 10, e->height() - 10), QPoint(e->width() - 10, 10)})
    EXPECT_FALSE(log.painted.contains(far)) << far.x() << "," << far.y();
  // Inside the selection from the start: clear throughout.
  EXPECT_FALSE(log.painted.contains(from - geom.topLeft() + QPoint(10, 10)));
  close_and_wait(e);
}

TEST(EditorX11, EditingPlacesThePictureAtItsGlobalPosition) {
  TAVOL_REQUIRE_DISPLAY();
  const QRect geom = QGuiApplication::primaryScreen()->geometry();
  // The box is 402 - 101 = 301 wide and 208 - 57 = 151 high, the picture's own size, so it is
  // shown unscaled.
  QPointer<AreaOverlayEditorQt> e =
      new AreaOverlayEditorQt(nullptr, picture(301, 151), Bbox{geom.left() + 101, geom.top() + 57,
                                                                geom.left() + 402, geom.top() + 208}, "/tmp");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(e));
  EXPECT_FALSE(e->selection_mode);
  EXPECT_EQ(e->windowHandle()->geometry(), geom);
  // Offsets count from the window's corner, which is the screen's; adding geom's origin gives the
  // global place, also on a screen that does not start at (0, 0).
  EXPECT_EQ(e->offset_x, 101);
  EXPECT_EQ(e->offset_y, 57);
  EXPECT_EQ(e->display_width, 301);
  EXPECT_EQ(e->display_height, 151);
  EXPECT_EQ(e->mapToGlobal(QPoint(e->offset_x, e->offset_y)), QPoint(geom.left() + 101, geom.top() + 57));
  close_and_wait(e);
}

TEST(EditorX11, SelectionOnlyOpensAndCloses) {
  TAVOL_REQUIRE_DISPLAY();
  AreaOverlayEditorQt::Options opts;
  opts.start_with_selection = true;
  opts.selection_only = true;
  opts.overlay_mode = "video";
  // The callback does nothing: no area is picked in this test.
  opts.on_area_selected = [](const Bbox&) {};
  QPointer<AreaOverlayEditorQt> e = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp", opts);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(e));
  // Gives deferred set-up its turn first, so that panels it made would be found by the check
  // below.
  QApplication::processEvents();
  EXPECT_FALSE(e->tools_panel || e->save_panel || e->close_btn);
  close_and_wait(e);
}

}  // namespace
