// The selection overlay of the real program over a known picture on the screen,
// read back from the root window.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "support/e2e.h"
#include "support/picture_window.h"

using e2e::Session;
using e2e::wait_for;
using testutil::dimmed;
using testutil::near;
using testutil::quadrant_at;

namespace {

// Checks that the editor opens over a frozen, dimmed copy of the screen that leaves out the
// program's own main window. The picture has to be visible before the program starts; the main
// window is then clicked and the editor recognised by its title. Grabs of the screen are compared
// at fixed points with the picture's dimmed colours.
const QString kEditorTitle = QStringLiteral("Редактор скриншота");

TEST(EditorOverlayE2E, TheFrozenScreenIsShownDimmed) {
  Session s({.window_manager = true});
  TAVOL_REQUIRE_SESSION(s);
  QTemporaryDir shots;
  ASSERT_TRUE(shots.isValid());
  testutil::PictureWindow picture(testutil::quadrant_picture(1920, 1080), s.display());
  ASSERT_TRUE(picture.ok());
  // A failed save gives a null image, which the waits below take as not ready yet and try again.
  const auto screen = [&](const char* name) {
    const QString path = QDir(shots.path()).filePath(name);
    return s.save_screen(path) ? QImage(path) : QImage();
  };
  const QPoint probes[] = {{100, 100}, {1800, 100}, {100, 1000}, {1800, 1000}, {500, 300}};
  ASSERT_TRUE(wait_for([&] {
    const QImage img = screen("before.png");
    return !img.isNull() && near(img.pixelColor(probes[3]), quadrant_at(1800, 1000, 1920, 1080));
  }, 10000, 100)) << "the picture is not on the screen";

  auto& app = s.start_app();
  std::optional<unsigned long> main_window;
  ASSERT_TRUE(wait_for([&] {
    // The title keeps the editor from being taken for the main window; of several other matches
    // the last one wins.
    for (unsigned long w : s.large_windows_of(app.pid(), 400, 280))
      if (s.window_name(w) != kEditorTitle) main_window = w;
    return main_window.has_value();
  }, 30000, 100)) << app.log();
  // Read before the click, since its centre is probed at the end as the place where the main
  // window stood. A height of 280 puts the click 100 down, 560 puts it 200 down.
  const QRect g = *s.geometry(*main_window);
  // "Скриншот области": the first button, centred, about a third down the window.
  s.run({"xdotool", "mousemove", "--sync", "--window", std::to_string(*main_window), std::to_string(g.width() / 2),
         std::to_string(g.height() * 100 / 280), "click", "1"});
  ASSERT_TRUE(wait_for([&] {
    for (unsigned long w : s.large_windows_of(app.pid(), 400, 280))
      if (s.window_name(w) == kEditorTitle) return true;
    return false;
  }, 30000, 50)) << app.log();
  s.run({"xdotool", "mousemove", "--sync", "960", "540"});

  // The whole frozen screen under the dimming, the main window gone from it.
  QImage shown;
  // Kept instead of asserted, so that after a timeout the last grab, still in shown, is checked
  // point by point and a wrong colour is named.
  const bool dimmed_everywhere = wait_for([&] {
    shown = screen("overlay.png");
    if (shown.isNull()) return false;
    for (QPoint p : probes)
      if (!near(shown.pixelColor(p), dimmed(quadrant_at(p.x(), p.y(), 1920, 1080)))) return false;
    return true;
  }, 20000, 100);
  ASSERT_FALSE(shown.isNull());
  for (QPoint p : probes)
    EXPECT_TRUE(near(shown.pixelColor(p), dimmed(quadrant_at(p.x(), p.y(), 1920, 1080))))
        << p.x() << "," << p.y() << ": " << shown.pixelColor(p).name().toStdString();
  EXPECT_TRUE(dimmed_everywhere) << app.log();
  const QColor centre = shown.pixelColor(g.center());
  EXPECT_TRUE(near(centre, dimmed(quadrant_at(g.center().x(), g.center().y(), 1920, 1080))))
      << "the main window is in the frozen picture: " << centre.name().toStdString();
}

}  // namespace
