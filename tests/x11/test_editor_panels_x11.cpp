// The editor's controls on an X server: where they stand on the screen, and a
// real pointer click on the close button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "app/core/area_overlay_editor.h"
#include "app/core/area_overlay_editor/panel_placement.h"
#include "support/test_util.h"

using Bbox = AreaOverlayEditorQt::Bbox;

namespace {

TEST(EditorPanelsX11, ControlsStandWherePlacementSaysAndCloseTakesARealClick) {
  TAVOL_REQUIRE_DISPLAY();
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect geom = screen->geometry();
  QImage img(800, 500, QImage::Format_RGB888);
  img.fill(QColor(40, 90, 160));
  const QPoint at = geom.topLeft() + QPoint(400, 200);
  QPointer<AreaOverlayEditorQt> e =
      new AreaOverlayEditorQt(nullptr, img, Bbox{at.x(), at.y(), at.x() + 800, at.y() + 500}, "/tmp");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(e));
  ASSERT_TRUE(testutil::wait_until([&] { return e->tools_panel && e->tools_panel->isVisible(); }));

  panel_placement::Input in;
  in.anchor = QRect(e->offset_x, e->offset_y, e->display_width, e->display_height);
  in.window = e->size();
  in.window_top = e->geometry().y();
  in.available = screen->availableGeometry();
  in.sizes = {e->tools_panel->height(), e->save_panel->size(), e->close_btn->size(),
              e->undo_clear_container->size()};
  in.handles_clearance = ResizeHandlesManager::outer_clearance();
  const panel_placement::Placement p = panel_placement::place(in);

  // Read back in screen coordinates, from the native window's position.
  const QPoint origin = e->windowHandle()->position();
  EXPECT_EQ(origin, geom.topLeft());
  EXPECT_EQ(e->tools_panel->mapToGlobal(QPoint()), origin + p.tools);
  EXPECT_EQ(e->save_panel->mapToGlobal(QPoint()), origin + p.save);
  EXPECT_EQ(e->close_btn->mapToGlobal(QPoint()), origin + p.close);
  // On a free screen the area's natural places hold.
  EXPECT_EQ(p.tools, QPoint(500, 734));
  EXPECT_EQ(p.close, QPoint(1234, 200));
  for (const auto& [id, btn] : e->tool_buttons) EXPECT_TRUE(btn->isVisible()) << id.toStdString();

  // The close button is where the pointer finds it.
  const QPoint close_centre = e->close_btn->mapToGlobal(e->close_btn->rect().center());
  QProcess xdo;
  xdo.start("xdotool", {"mousemove", QString::number(close_centre.x()), QString::number(close_centre.y()),
                        "click", "1"});
  ASSERT_TRUE(xdo.waitForFinished(10000));
  EXPECT_TRUE(testutil::wait_until([&] { return e.isNull(); }, 10000));
  if (e) e->close();
}

}  // namespace
