/*
 * Copies a screen rectangle into an RGB image and works out which cursor picture belongs on it and
 * where. There are two ways in: grab_region uses the toolkit on the UI thread, while
 * grab_region_resolved takes a screen looked up beforehand and a native grabber, so it needs no
 * screen list. Both cut the area to whole numbers first and fall back to a desktop grab, then to a
 * black image without cursor data. After a successful grab both go through cursor_data_for, which
 * finds the picture and remembers it. The remembered cursor and the replaceable toolkit grab are
 * shared state, each behind its own mutex.
 */
#include "app/core/capture/region_grab.h"

#include <QApplication>
#include <QColorSpace>
#include <QCursor>
#include <QMutex>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cmath>
#include <cstring>

#include "app/core/capture/cursor_image.h"
#include "app/core/capture/frame_pool.h"
#include "app/platform/platform.h"
#include "app/platform/screen_grab.h"

namespace capture {
namespace {

QMutex g_cache_mutex;
CursorCache g_cache;

QMutex g_grab_mutex;
ToolkitGrab g_toolkit_grab;

struct AreaInts {
  int x1, y1, x2, y2, width, height;
};

// The edges are truncated before the size is taken: 10.7 to 20.2 becomes 10 to 20, width 10. A
// reversed area gets size 0, which the grab functions treat as empty.
AreaInts to_ints(const GrabArea& b) {
  AreaInts a{truncate_coord(b.x1), truncate_coord(b.y1), truncate_coord(b.x2),
             truncate_coord(b.y2), 0, 0};
  a.width = std::max(0, a.x2 - a.x1);
  a.height = std::max(0, a.y2 - a.y1);
  return a;
}

QImage black_image(int width, int height) {
  QImage img(std::max(1, width), std::max(1, height), QImage::Format_RGB888);
  img.fill(Qt::black);
  return img;
}

// Pointer mapping divides by the ratio, so zero and non-finite values are refused.
bool usable_dpr(double v) { return std::isfinite(v) && v != 0.0; }

// Desktop rectangle grab: (its image, none), or nothing.
std::optional<GrabResult> desktop_road(const AreaInts& a) {
  try {
    auto px = platform::grab_desktop_rect(a.x1, a.y1, a.x2, a.y2);
    if (!px) return std::nullopt;
    // A buffer shorter than its stated size is passed on as null, which gives a null image and so
    // no result.
    QImage img = desktop_pixels_to_rgb(px->data.size() >= static_cast<size_t>(px->width) *
                                                              static_cast<size_t>(px->height) *
                                                              static_cast<size_t>(px->channels)
                                           ? px->data.data()
                                           : nullptr,
                                       px->width, px->height, px->channels);
    if (img.isNull()) return std::nullopt;
    return GrabResult{img, std::nullopt};
  } catch (...) {
    return std::nullopt;
  }
}

GrabResult fallback_roads(const AreaInts& a) {
  if (auto r = desktop_road(a)) return *r;
  return {black_image(a.width, a.height), std::nullopt};
}

// Sources of the cursor picture in their order. `toolkit_cursor` is null off
// the UI thread, where the default cursor (no pixmap, arrow, hot spot 0, 0)
// stands for it.
QImage find_cursor_image(const QCursor* toolkit_cursor, int& hot_x, int& hot_y, bool& hidden) {
  hidden = false;
  if (platform::is_windows()) {
    CursorResult sys = _capture_windows_cursor();
    // A hidden cursor ends the search, or one of the later sources would supply a picture for a
    // pointer that is not showing.
    if (sys.hidden) {
      hidden = true;
      return {};
    }
    if (!sys.image.isNull()) {
      hot_x = sys.hot_x;
      hot_y = sys.hot_y;
      return sys.image;
    }
  }
  if (toolkit_cursor) {
    try {
      const QPixmap pm = toolkit_cursor->pixmap();
      if (!pm.isNull()) {
        const QImage conv = pm.toImage().convertToFormat(QImage::Format_ARGB32);
        double cursor_dpr = conv.devicePixelRatio();
        if (!usable_dpr(cursor_dpr)) cursor_dpr = pm.devicePixelRatio();
        if (!usable_dpr(cursor_dpr)) cursor_dpr = 1.0;
        if (!conv.isNull() && conv.constBits()) {
          QImage img = conv.copy();
          img.setDevicePixelRatio(1.0);
          // The toolkit gives the hot spot in logical pixels, while the picture is now in its own:
          // 8 at a ratio of 1.5 becomes 12.
          hot_x = round_half_even(hot_x * cursor_dpr);
          hot_y = round_half_even(hot_y * cursor_dpr);
          return img;
        }
      }
    } catch (...) {
    }
  }
  {
    // The last picture found is preferred to a drawn shape. It was stored with its final hot spot,
    // so nothing is scaled again.
    QMutexLocker lock(&g_cache_mutex);
    if (!g_cache.img.isNull()) {
      hot_x = g_cache.hot_x;
      hot_y = g_cache.hot_y;
      return g_cache.img;
    }
  }
  const Qt::CursorShape shape = toolkit_cursor ? toolkit_cursor->shape() : Qt::ArrowCursor;
  CursorResult drawn = _cursor_image_from_shape(shape);
  if (!drawn.image.isNull()) {
    hot_x = drawn.hot_x;
    hot_y = drawn.hot_y;
  }
  return drawn.image;
}

// Cursor data for a pointer at `pos` (logical) and a frame of ratio `frame_dpr`.
CursorDataOpt cursor_data_for(const AreaInts& a, QPoint pos, int hot_x, int hot_y,
                              double frame_dpr, const QCursor* toolkit_cursor) {
  // The right and bottom edges are outside: in an area from 0 to 100, x = 99 counts and x = 100
  // does not.
  if (!(a.x1 <= pos.x() && pos.x() < a.x2 && a.y1 <= pos.y() && pos.y() < a.y2))
    return std::nullopt;
  bool hidden = false;
  QImage img = find_cursor_image(toolkit_cursor, hot_x, hot_y, hidden);
  // Runs after the search above, which may replace the hot spot. With the pointer at 110, the area
  // at 100, ratio 1.5 and hot spot 4, the picture goes to 15 - 4 = 11; near the left or top edge
  // the result can be negative.
  const int rx = round_half_even((pos.x() - a.x1) * frame_dpr) - hot_x;
  const int ry = round_half_even((pos.y() - a.y1) * frame_dpr) - hot_y;
  // A missing or hidden picture leaves the remembered one in place, though the position is still
  // returned with a null image.
  if (!img.isNull()) {
    QMutexLocker lock(&g_cache_mutex);
    g_cache = CursorCache{img, hot_x, hot_y};
  }
  return CursorData{img, rx, ry};
}

bool on_ui_thread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

// Ties go to the even number in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int round_half_even(double v) { return static_cast<int>(std::nearbyint(v)); }

int floor_div2(long long sum) {
  long long q = sum / 2;
  // Division drops the fraction towards zero, so negative odd sums need one less: -3 / 2 is -1 and
  // becomes -2. Screens left of or above the primary one have such coordinates.
  if ((sum % 2 != 0) && (sum < 0)) --q;
  return static_cast<int>(q);
}

int truncate_coord(double v) {
  // Converting NaN or infinity to int is undefined, so both count as 0. Other values lose their
  // fraction towards zero: -3.7 gives -3.
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::trunc(v));
}

QScreen* target_screen_for(const GrabArea& bbox, const QScreen* excluded) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  const AreaInts a = to_ints(bbox);
  // The centre decides: an area from x = 1900 to 2000 has its centre at 1950 and so belongs to the
  // screen right of one that is 1920 wide. The sum is made in 64 bits so that it cannot overflow.
  const QPoint centre(floor_div2(static_cast<long long>(a.x1) + a.x2),
                      floor_div2(static_cast<long long>(a.y1) + a.y2));
  const QList<QScreen*> screens = QGuiApplication::screens();
  for (QScreen* s : screens) {
    if (s != excluded && s->geometry().contains(centre)) return s;
  }
  QScreen* primary = QGuiApplication::primaryScreen();
  // A primary screen that is being excluded gives way to the first other one. With no screens at
  // all both pointers may be null, and the empty loop ends in null.
  if (primary == excluded) {
    for (QScreen* s : screens)
      if (s != excluded) return s;
    return nullptr;
  }
  return primary;
}

// Copies the geometry and ratio out of the screen object, so the result stays usable on another
// thread and after the screen is gone.
ResolvedScreen resolve_target_screen(const GrabArea& bbox, const QScreen* excluded) {
  ResolvedScreen r;
  QScreen* s = target_screen_for(bbox, excluded);
  if (!s) return r;
  r.valid = true;
  r.geometry = s->geometry();
  r.dpr = s->devicePixelRatio();
  if (!usable_dpr(r.dpr)) r.dpr = 1.0;
  return r;
}

QImage image_from_packed_rows(const uint8_t* data, int width, int height, int channels,
                              bool as_rgb32) {
  if (!data || width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return {};
  const QImage::Format format = channels == 4 ? QImage::Format_ARGB32
                                : as_rgb32    ? QImage::Format_RGB32
                                              : QImage::Format_RGB888;
  QImage img(width, height, format);
  if (img.isNull()) return {};
  // Input rows are packed, but QImage pads its rows to 4 bytes: 5 pixels of 3 channels are 15
  // bytes here and 16 in the image. The rows are therefore copied one by one.
  const size_t row_bytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = data + static_cast<size_t>(y) * row_bytes;
    if (format == QImage::Format_RGB888) {
      std::memcpy(img.scanLine(y), in, row_bytes);
    } else if (format == QImage::Format_RGB32) {
      auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < width; ++x, in += 3) out[x] = qRgb(in[0], in[1], in[2]);
    } else {
      auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
      for (int x = 0; x < width; ++x, in += 4) out[x] = qRgba(in[0], in[1], in[2], in[3]);
    }
  }
  return img;
}

QImage desktop_pixels_to_rgb(const uint8_t* data, int width, int height, int channels) {
  QImage img = image_from_packed_rows(data, width, height, channels);
  if (img.isNull()) return {};
  if (img.hasAlphaChannel()) {
    QImage rgb(width, height, QImage::Format_RGB888);
    // The alpha image is painted over white, so its transparent pixels come out white.
    rgb.fill(Qt::white);
    QPainter p(&rgb);
    p.drawImage(0, 0, img);
    p.end();
    img = rgb;
  } else if (img.format() != QImage::Format_RGB888) {
    img = img.convertToFormat(QImage::Format_RGB888);
  }
  img.setColorSpace(QColorSpace());
  return img;
}

QPixmap toolkit_grab_window(QScreen* screen, int x, int y, int w, int h) {
  ToolkitGrab fn;
  {
    QMutexLocker lock(&g_grab_mutex);
    // Copied under the lock and called outside it, so a slow grab blocks nobody and the function
    // may itself call set_toolkit_grab.
    fn = g_toolkit_grab;
  }
  if (fn) return fn(screen, x, y, w, h);
  return screen ? screen->grabWindow(0, x, y, w, h) : QPixmap();
}

void set_toolkit_grab(ToolkitGrab grab) {
  QMutexLocker lock(&g_grab_mutex);
  g_toolkit_grab = std::move(grab);
}

CursorCache last_cursor_frame() {
  QMutexLocker lock(&g_cache_mutex);
  return g_cache;
}

void reset_cursor_cache() {
  QMutexLocker lock(&g_cache_mutex);
  g_cache = CursorCache{};
}

GrabResult grab_region_resolved(const GrabArea& bbox, const ResolvedScreen& screen,
                                platform::FrameGrabber& grabber, FramePool* frames) {
  const AreaInts a = to_ints(bbox);
  if (a.width <= 0 || a.height <= 0) return {black_image(1, 1), std::nullopt};

  QImage frame;
  try {
    if (screen.valid) {
      const double dpr = screen.dpr;
      const QRect g = screen.geometry;
      // Native pixels: the screen keeps its origin, its content is scaled.
      const int nx = g.x() + round_half_even((a.x1 - g.x()) * dpr);
      // With the screen's top at 200, an area top of 300 and a ratio of 1.5, the native row is 200
      // + 150 = 350.
      const int ny = g.y() + round_half_even((a.y1 - g.y()) * dpr);
      // A small area on a ratio below 1 could round to 0, so at least one pixel is asked for.
      const int nw = std::max(1, round_half_even(a.width * dpr));
      const int nh = std::max(1, round_half_even(a.height * dpr));
      // The pixels start unset, so the image becomes the frame only once the grabber reports
      // success. Without a pool it owns ordinary memory.
      QImage img = frames ? frames->take(nw, nh, QImage::Format_RGB888) : QImage(nw, nh, QImage::Format_RGB888);
      if (!img.isNull() && grabber.grab_rgb(nx, ny, nw, nh, img.bits(),
                                            static_cast<int>(img.bytesPerLine())))
        frame = img;
    }
  } catch (...) {
    frame = QImage();
  }
  // Reached for an invalid screen, a failed allocation, a failed grab and an exception alike.
  if (frame.isNull()) return fallback_roads(a);

  GrabResult result{frame, std::nullopt};
  try {
    auto native = grabber.pointer_position();
    if (native) {
      const QRect g = screen.geometry;
      // Undoes the native mapping above: with the screen at 1920 and a ratio of 1.5, native 2070
      // is logical 1920 + 150 / 1.5 = 2020.
      const QPoint pos(g.x() + round_half_even((native->x - g.x()) / screen.dpr),
                       g.y() + round_half_even((native->y - g.y()) / screen.dpr));
      result.cursor_data = cursor_data_for(a, pos, 0, 0, screen.dpr, nullptr);
    }
  } catch (...) {
    // A failure around the cursor costs only the cursor data; the frame is still returned.
    result.cursor_data.reset();
  }
  return result;
}

}  // namespace capture

using namespace capture;

GrabResult grab_region(const GrabArea& bbox) {
  const AreaInts a = to_ints(bbox);
  if (a.width <= 0 || a.height <= 0) return {black_image(1, 1), std::nullopt};

  // Toolkit grab.
  QImage image;
  double frame_dpr = 1.0;
  try {
    // Widgets' toolkit grabs belong on the UI thread; elsewhere the image stays null and the
    // fallback takes over.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) && on_ui_thread()) {
      QScreen* target = target_screen_for(bbox);
      if (target) {
        const QRect geo = target->geometry();
        const QPixmap pm =
            toolkit_grab_window(target, a.x1 - geo.x(), a.y1 - geo.y(), a.width, a.height);
        if (!pm.isNull()) {
          QImage img = pm.toImage().convertToFormat(QImage::Format_RGB888);
          // The image's own ratio, 0 counting as 1; the screen's only when it is unreadable.
          frame_dpr = img.devicePixelRatio();
          if (frame_dpr == 0.0) frame_dpr = 1.0;
          if (!usable_dpr(frame_dpr)) frame_dpr = target->devicePixelRatio();
          if (!usable_dpr(frame_dpr)) frame_dpr = 1.0;
          if (!img.isNull() && img.bits()) {  // bits() leaves the image owning its pixels
            // Later code then sees one unit per stored pixel, while frame_dpr keeps the real ratio
            // for placing the cursor.
            img.setDevicePixelRatio(1.0);
            image = img;
          }
        }
      }
    }
  } catch (...) {
    image = QImage();
  }
  if (image.isNull()) return fallback_roads(a);

  GrabResult result{image, std::nullopt};
  try {
    const QCursor cursor;
    const QPoint pos = QCursor::pos();
    // The hot spot passed here is only a starting value, replaced or scaled when a cursor source
    // supplies its own.
    result.cursor_data = cursor_data_for(a, pos, cursor.hotSpot().x(), cursor.hotSpot().y(),
                                         frame_dpr, &cursor);
  } catch (...) {
    result.cursor_data.reset();
  }
  return result;
}
