// Cursor pictures: the system cursor, the drawn fallbacks and the pixel
// conversions they need.
#pragma once

#include <QImage>
#include <Qt>
#include <cstdint>

namespace capture {

// A cursor picture (ARGB32, straight alpha) with its hot spot in its own
// pixels. A null image means no picture; `hidden` that the system reports the
// cursor as not showing, so none must be drawn.
struct CursorResult {
  QImage image;
  int hot_x = 0;
  int hot_y = 0;
  bool hidden = false;
};

// The cursor the desktop shows now (Windows only; elsewhere no image).
CursorResult _capture_windows_cursor();

// A drawn 32 x 32 arrow, I-beam or cross; no image for other shapes.
CursorResult _cursor_image_from_shape(Qt::CursorShape shape);

// Blue-green-red-alpha rows (width * 4 bytes, top row first) to an ARGB32
// image. Pixels keep their bytes when any alpha byte is set; when all alpha
// bytes are 0 the cursor has no alpha channel and `mask_bgra` (the AND mask,
// white = transparent; may be null) gives the transparency. Null image for a
// size of 0.
QImage cursor_image_from_bgra(const uint8_t* bgra, const uint8_t* mask_bgra, int width,
                              int height);

}  // namespace capture
