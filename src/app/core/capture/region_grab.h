// Grab of one area of the desktop with the mouse cursor's picture and place.
#pragma once

#include <QImage>
#include <QMetaType>
#include <QRect>
#include <functional>
#include <optional>

#include "app/core/bbox.h"

class FramePool;
class QPixmap;
class QScreen;

namespace platform {
class FrameGrabber;
}

// An area to grab: x1, y1, x2, y2 in global logical pixels, x2 and y2
// exclusive. Fractional values are truncated toward zero by the grab.
struct GrabArea {
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  GrabArea() = default;
  GrabArea(double x1_, double y1_, double x2_, double y2_) : x1(x1_), y1(y1_), x2(x2_), y2(y2_) {}
  GrabArea(const BBox& b) : x1(b.x1), y1(b.y1), x2(b.x2), y2(b.y2) {}  // NOLINT: implicit on purpose
};

// The cursor picture (null when no source gave one) and the place of its
// top-left corner in the frame's device pixels.
struct CursorData {
  QImage image;
  int x = 0;
  int y = 0;
};
using CursorDataOpt = std::optional<CursorData>;
Q_DECLARE_METATYPE(CursorDataOpt)

struct GrabResult {
  QImage image;  // Format_RGB888, device pixels, device pixel ratio 1
  CursorDataOpt cursor_data;
};

// Grabs `bbox` from the screen that holds its centre; falls back to a desktop
// rectangle grab and then to a black image of the area's logical size. Never
// fails. On a thread other than the UI thread the toolkit is not asked: the
// desktop rectangle grab serves.
GrabResult grab_region(const GrabArea& bbox);

namespace capture {

// The rounding rules of the coordinates.
int round_half_even(double v);        // 16.5 -> 16, 17.5 -> 18
int floor_div2(long long sum);        // (-3 + 0) / 2 -> -2
int truncate_coord(double v);         // -10.7 -> -10

// The area's centre and the screen that holds it, else the primary screen.
// UI thread only. `excluded` is treated as gone (a screen being removed).
QScreen* target_screen_for(const GrabArea& bbox, const QScreen* excluded = nullptr);

// What a grab off the UI thread needs of the target screen, read on the UI thread.
struct ResolvedScreen {
  bool valid = false;
  QRect geometry;  // logical
  double dpr = 1.0;
};
ResolvedScreen resolve_target_screen(const GrabArea& bbox, const QScreen* excluded = nullptr);

// The grab as grab_region does it, through a grabber owned by the calling
// thread and with the screen resolved beforehand; touches no toolkit object
// that belongs to the UI thread. The frame is made on a buffer of `frames`
// when given.
GrabResult grab_region_resolved(const GrabArea& bbox, const ResolvedScreen& screen,
                                platform::FrameGrabber& grabber, FramePool* frames = nullptr);

// Packed rows (width * channels bytes each) to an image that owns its pixels:
// 3 channels give Format_RGB888 (or Format_RGB32 with `as_rgb32`, the layout
// pixmaps keep), 4 give ARGB32.
QImage image_from_packed_rows(const uint8_t* data, int width, int height, int channels,
                              bool as_rgb32 = false);

// A desktop grab's pixels as RGB: RGBA is pasted onto white through its alpha;
// the colour profile is dropped. Null on bad input.
QImage desktop_pixels_to_rgb(const uint8_t* data, int width, int height, int channels);

// The toolkit's screen grab (QScreen::grabWindow with window 0). Tests may put
// another in its place to stand for a platform whose grabs come in device pixels.
using ToolkitGrab = std::function<QPixmap(QScreen*, int x, int y, int w, int h)>;
QPixmap toolkit_grab_window(QScreen* screen, int x, int y, int w, int h);
void set_toolkit_grab(ToolkitGrab grab);

// The shared cursor cache: the newest cursor picture any grab found.
struct CursorCache {
  QImage img;
  int hot_x = 0;
  int hot_y = 0;
};
CursorCache last_cursor_frame();
// Empties the cache (tests only; the program never clears it).
void reset_cursor_cache();

}  // namespace capture
