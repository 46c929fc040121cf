// Screenshot request to the editor's first painted frame in the real program,
// measured from outside on one 1920x1080 Xvfb screen: a click on the tray icon
// (screenshot on tray click) until the root window shows the known picture
// under the overlay's dimming at a probe point. Reported beside the fixed
// 120 ms wait and the cost of one xdotool call, for the first request after
// start and for later ones.
//   bench_editor_first_paint [requests]   (default 6; needs Xvfb, openbox-free trayer, xdotool)
#include <xcb/xcb.h>

#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/tray_start.h"

namespace {

constexpr int kW = 1920, kH = 1080;
const QPoint kProbe(1500, 800);
constexpr uint8_t kR = 220, kG = 200, kB = 60;  // the picture's one colour

class Screen {
 public:
  explicit Screen(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = screen->root;
    // An unmanaged window of one colour over the whole screen, below the others.
    window_ = xcb_generate_id(conn_);
    const uint32_t values[] = {uint32_t(kR) << 16 | uint32_t(kG) << 8 | kB, 1};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, kW, kH, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, window_);
    const uint32_t below[] = {XCB_STACK_MODE_BELOW};
    xcb_configure_window(conn_, window_, XCB_CONFIG_WINDOW_STACK_MODE, below);
    xcb_flush(conn_);
  }
  ~Screen() {
    if (conn_) xcb_disconnect(conn_);
  }
  // The root window's pixel at the probe as 0xRRGGBB, or -1.
  long probe() {
    auto* reply = xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, kProbe.x(), kProbe.y(), 1, 1, ~0u), nullptr);
    if (!reply) return -1;
    const uint8_t* d = xcb_get_image_data(reply);
    const long v = long(d[2]) << 16 | long(d[1]) << 8 | d[0];
    free(reply);
    return v;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0, window_ = 0;
};

bool dimmed(long v) {
  const auto near = [](int a, int b) { return std::abs(a - b) <= 3; };
  return near(int(v >> 16 & 255), kR * 100 / 255) && near(int(v >> 8 & 255), kG * 100 / 255) &&
         near(int(v & 255), kB * 100 / 255);
}
bool plain(long v) { return v == (long(kR) << 16 | long(kG) << 8 | kB); }

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
  e2e::Session s({.width = kW, .height = kH, .tray_host = true});
  if (!s.ok()) {
    std::printf("no X session: %s\n", s.error().c_str());
    return 1;
  }
  Screen screen(s.display());
  e2e::Process* app = nullptr;
  const std::optional<QPoint> icon = bench::start_in_tray(s, &app);
  if (!icon) return 1;
  const QPoint c = *icon;
  e2e::wait_for([&] { return plain(screen.probe()); }, 10000, 20);

  // One xdotool call on its own: part of every figure below.
  QElapsedTimer t;
  t.start();
  s.run({"xdotool", "mousemove", "--sync", std::to_string(c.x()), std::to_string(c.y())});
  const double xdotool_ms = t.nsecsElapsed() / 1e6;

  std::vector<double> ms;
  for (int i = 0; i < requests; ++i) {
    t.restart();
    s.run({"xdotool", "click", "1"});
    while (!dimmed(screen.probe()) && t.elapsed() < 20000) std::this_thread::sleep_for(std::chrono::microseconds(500));
    ms.push_back(t.nsecsElapsed() / 1e6);
    s.run({"xdotool", "mousemove", "960", "540", "key", "Escape"});
    if (!e2e::wait_for([&] { return plain(screen.probe()); }, 20000, 10)) {
      std::printf("editor did not close\n");
      return 1;
    }
    e2e::wait_for([] { return false; }, 500, 50);  // let the program settle
    s.run({"xdotool", "mousemove", "--sync", std::to_string(c.x()), std::to_string(c.y())});
  }
  std::printf("xdotool call: %.1f ms; fixed wait: 120 ms\n", xdotool_ms);
  for (size_t i = 0; i < ms.size(); ++i)
    std::printf("request %zu: %.1f ms to the dimmed picture, %.1f ms beyond the wait and the xdotool call\n", i + 1,
                ms[i], ms[i] - 120 - xdotool_ms);
  return 0;
}
