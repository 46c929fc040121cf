// The selection overlay of the real program over a known picture on the screen,
// read back from the root window.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "support/e2e.h"

using e2e::Session;
using e2e::wait_for;

namespace {

const QString kEditorTitle = QStringLiteral("Редактор скриншота");

const QColor kQuadrants[4] = {QColor(200, 40, 40), QColor(40, 200, 40), QColor(40, 40, 200), QColor(220, 220, 60)};

QColor quadrant_at(int x, int y, int w, int h) { return kQuadrants[(x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0)]; }

// An unmanaged window over the whole screen showing four coloured quadrants,
// kept below every other window. Xvfb ignores the root window's background.
class PictureWindow {
 public:
  PictureWindow(const std::string& display, int w, int h) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    const xcb_pixmap_t pixmap = xcb_generate_id(conn_);
    xcb_create_pixmap(conn_, screen->root_depth, pixmap, screen->root, w, h);
    const xcb_gcontext_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, pixmap, 0, nullptr);
    constexpr int kBand = 16;  // rows per request, well under the request size limit
    std::vector<uint8_t> rows(size_t(w) * 4 * kBand);
    for (int y0 = 0; y0 < h; y0 += kBand) {
      const int n = std::min(kBand, h - y0);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < w; ++x) {
          const QColor c = quadrant_at(x, y0 + y, w, h);
          uint8_t* px = &rows[(size_t(y) * w + x) * 4];
          px[0] = uint8_t(c.blue());
          px[1] = uint8_t(c.green());
          px[2] = uint8_t(c.red());
          px[3] = 0;
        }
      xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, n, 0, y0, 0, screen->root_depth,
                    uint32_t(size_t(w) * 4 * n), rows.data());
    }
    window_ = xcb_generate_id(conn_);
    const uint32_t values[] = {pixmap, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, window_);
    const uint32_t below[] = {XCB_STACK_MODE_BELOW};
    xcb_configure_window(conn_, window_, XCB_CONFIG_WINDOW_STACK_MODE, below);
    xcb_free_gc(conn_, gc);
    xcb_free_pixmap(conn_, pixmap);
    xcb_aux_sync();
  }
  ~PictureWindow() {
    if (conn_) xcb_disconnect(conn_);
  }
  bool ok() const { return conn_ && !xcb_connection_has_error(conn_) && window_ != 0; }

 private:
  void xcb_aux_sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = 0;
};

bool near(QColor a, QColor b, int tol = 3) {
  return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
         std::abs(a.blue() - b.blue()) <= tol;
}

QColor dimmed(QColor c) { return QColor(c.red() * 100 / 255, c.green() * 100 / 255, c.blue() * 100 / 255); }

TEST(EditorOverlayE2E, TheFrozenScreenIsShownDimmed) {
  Session s({.window_manager = true});
  TAVOL_REQUIRE_SESSION(s);
  QTemporaryDir shots;
  ASSERT_TRUE(shots.isValid());
  PictureWindow picture(s.display(), 1920, 1080);
  ASSERT_TRUE(picture.ok());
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
    for (unsigned long w : s.large_windows_of(app.pid(), 400, 280))
      if (s.window_name(w) != kEditorTitle) main_window = w;
    return main_window.has_value();
  }, 30000, 100)) << app.log();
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
