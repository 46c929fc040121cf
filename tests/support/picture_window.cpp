/*
 * Puts a known picture on an X screen and finds what lies on top of it in a screen image.
 * PictureWindow copies the picture into a pixmap on the server, makes that the background of a
 * window at the bottom of the stack, and returns once the server has handled the requests.
 * quadrant_picture and quadrant_at give the same pattern as an image and point by point, so a test
 * can show the one and compare with the other. button_boxes takes such a per-point background and
 * collects the patches that depart from it.
 */
#include "support/picture_window.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace testutil {

PictureWindow::PictureWindow(const QImage& picture, const std::string& display)
    : picture_(picture.convertToFormat(QImage::Format_RGB32)) {
  conn_ = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  // Leaving here keeps window_ at 0, which makes ok() false; the destructor still releases the
  // connection, as xcb asks even for a failed one.
  if (xcb_connection_has_error(conn_) || picture_.isNull()) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
  const int w = picture_.width();
  const int h = picture_.height();
  const xcb_pixmap_t pixmap = xcb_generate_id(conn_);
  xcb_create_pixmap(conn_, screen->root_depth, pixmap, screen->root, w, h);
  const xcb_gcontext_t gc = xcb_generate_id(conn_);
  xcb_create_gc(conn_, gc, pixmap, 0, nullptr);
  // For a picture 1920 wide a band is 1920 * 4 * 16 = 122880 bytes, while a plain X request holds
  // at most 262140.
  constexpr int kBand = 16;  // rows per request, well under the request size limit
  std::vector<uint8_t> rows(size_t(w) * 4 * kBand);
  for (int y0 = 0; y0 < h; y0 += kBand) {
    // The last band may be shorter: with 1080 rows it starts at 1072 and has 8.
    const int n = std::min(kBand, h - y0);
    for (int y = 0; y < n; ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(picture_.constScanLine(y0 + y));
      for (int x = 0; x < w; ++x) {
        uint8_t* px = &rows[(size_t(y) * w + x) * 4];
        px[0] = uint8_t(qBlue(line[x]));
        px[1] = uint8_t(qGreen(line[x]));
        px[2] = uint8_t(qRed(line[x]));
        px[3] = 0;
      }
    }
    xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, w, n, 0, y0, 0, screen->root_depth,
                  uint32_t(size_t(w) * 4 * n), rows.data());
  }
  window_ = xcb_generate_id(conn_);
  // The values must follow the order of their mask bits, back pixmap before override-redirect. The
  // 1 keeps a window manager from framing or moving the window.
  const uint32_t values[] = {pixmap, 1};
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, w, h, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(conn_, window_);
  const uint32_t below[] = {XCB_STACK_MODE_BELOW};
  xcb_configure_window(conn_, window_, XCB_CONFIG_WINDOW_STACK_MODE, below);
  xcb_free_gc(conn_, gc);
  // The server keeps the pixmap's contents for as long as the window uses them as its background,
  // so the id can go now.
  xcb_free_pixmap(conn_, pixmap);
  // The server answers a connection's requests in order, so this reply shows that the window is
  // already mapped and lowered. The focus itself is not used.
  free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));  // round trip: all done
}

PictureWindow::~PictureWindow() {
  if (conn_) xcb_disconnect(conn_);
}

bool PictureWindow::ok() const { return conn_ && !xcb_connection_has_error(conn_) && window_ != 0; }

namespace {
const QColor kQuadrants[4] = {QColor(200, 40, 40), QColor(40, 200, 40), QColor(40, 40, 200), QColor(220, 220, 60)};
}

// The right half adds 1 and the lower half 2: in 100 by 100, (70, 20) gives index 1, green. The
// halves must split as in quadrant_picture, where an odd middle column or row goes to the right or
// lower part.
QColor quadrant_at(int x, int y, int w, int h) { return kQuadrants[(x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0)]; }

QImage quadrant_picture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int q = 0; q < 4; ++q) {
    const int x0 = (q % 2) ? w / 2 : 0;
    const int y0 = (q / 2) ? h / 2 : 0;
    const int x1 = (q % 2) ? w : w / 2;
    const int y1 = (q / 2) ? h : h / 2;
    for (int y = y0; y < y1; ++y)
      std::fill(reinterpret_cast<QRgb*>(img.scanLine(y)) + x0, reinterpret_cast<QRgb*>(img.scanLine(y)) + x1,
                kQuadrants[q].rgb());
  }
  return img;
}

bool near(QColor a, QColor b, int tol) {
  return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
         std::abs(a.blue() - b.blue()) <= tol;
}

QColor dimmed(QColor c, int alpha) {
  // With alpha 155, 200 becomes 200 * 100 / 255 = 78 and 40 becomes 15, rounded down.
  const auto f = [&](int v) { return v * (255 - alpha) / 255; };
  return QColor(f(c.red()), f(c.green()), f(c.blue()));
}

std::vector<QRect> button_boxes(const QImage& screen, const QRect& keep_out,
                                const std::function<QColor(int, int)>& background) {
  const QImage img = screen.convertToFormat(QImage::Format_RGB32);
  const int w = img.width();
  const int h = img.height();
  // 0 is background or kept out, 1 differs and is not yet visited, 2 already belongs to a patch.
  std::vector<uint8_t> differs(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < w; ++x)
      if (!keep_out.contains(x, y) && !near(QColor(line[x]), background(x, y), 8)) differs[size_t(y) * w + x] = 1;
  }
  std::vector<QRect> boxes;
  std::vector<QPoint> stack;
  for (int y0 = 0; y0 < h; ++y0)
    for (int x0 = 0; x0 < w; ++x0) {
      if (differs[size_t(y0) * w + x0] != 1) continue;
      int x1 = x0, x2 = x0, y1 = y0, y2 = y0;
      differs[size_t(y0) * w + x0] = 2;
      stack.assign(1, QPoint(x0, y0));
      while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        x1 = std::min(x1, p.x());
        x2 = std::max(x2, p.x());
        y1 = std::min(y1, p.y());
        y2 = std::max(y2, p.y());
        for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
          const QPoint q = p + d;
          if (q.x() < 0 || q.y() < 0 || q.x() >= w || q.y() >= h) continue;
          uint8_t& m = differs[size_t(q.y()) * w + q.x()];
          if (m == 1) {
            // Marking on push, not on pop, puts each pixel on the stack at most once.
            m = 2;
            stack.push_back(q);
          }
        }
      }
      const QRect box(QPoint(x1, y1), QPoint(x2, y2));
      // QRect counts both corners, so columns 100 to 139 are 40 wide. Patches that touch along an
      // edge merge into one box and can then be too large to pass.
      if (box.width() >= 34 && box.width() <= 46 && box.height() >= 34 && box.height() <= 46) boxes.push_back(box);
    }
  std::sort(boxes.begin(), boxes.end(), [](const QRect& a, const QRect& b) {
    return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x();
  });
  return boxes;
}

}  // namespace testutil
