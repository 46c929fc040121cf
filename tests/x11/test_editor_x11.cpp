// The editor as a real window on an X server, over a frozen picture of the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "app/core/area_overlay_editor.h"
#include "support/test_util.h"

using Bbox = AreaOverlayEditorQt::Bbox;

namespace {

QImage picture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixelColor(x, y, QColor(x % 256, y % 256, 90));
  return img;
}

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

TEST(EditorX11, EditingPlacesThePictureAtItsGlobalPosition) {
  TAVOL_REQUIRE_DISPLAY();
  const QRect geom = QGuiApplication::primaryScreen()->geometry();
  QPointer<AreaOverlayEditorQt> e =
      new AreaOverlayEditorQt(nullptr, picture(301, 151), Bbox{geom.left() + 101, geom.top() + 57,
                                                                geom.left() + 402, geom.top() + 208}, "/tmp");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(e));
  EXPECT_FALSE(e->selection_mode);
  EXPECT_EQ(e->windowHandle()->geometry(), geom);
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
  opts.on_area_selected = [](const Bbox&) {};
  QPointer<AreaOverlayEditorQt> e = new AreaOverlayEditorQt(nullptr, std::nullopt, std::nullopt, "/tmp", opts);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(e));
  QApplication::processEvents();
  EXPECT_FALSE(e->tools_panel || e->save_panel || e->close_btn);
  close_and_wait(e);
}

}  // namespace
