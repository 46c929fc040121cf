/*
 * Produces cursor pictures with their hot spots, either from the system's cursor or drawn here for
 * a few shapes. The system road fetches raw colour and mask rows, checks their length and passes
 * them to the pixel conversion, which settles the transparency. Failures and exceptions come back
 * as an empty result, so a caller can test for a null image and try another source.
 */
#include "app/core/capture/cursor_image.h"

#include <QPainter>
#include <QPolygon>

#include "app/platform/cursor.h"
#include "app/platform/platform.h"

namespace capture {

QImage cursor_image_from_bgra(const uint8_t* bgra, const uint8_t* mask_bgra, int width,
                              int height) {
  if (!bgra || width <= 0 || height <= 0) return {};
  QImage img(width, height, QImage::Format_ARGB32);
  if (img.isNull()) return {};
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  bool has_alpha = false;
  // One non-zero alpha byte is enough to take the alpha of the whole picture as real.
  for (size_t i = 0; i < count && !has_alpha; ++i) has_alpha = bgra[i * 4 + 3] != 0;

  for (int y = 0; y < height; ++y) {
    auto* out = reinterpret_cast<QRgb*>(img.scanLine(y));
    // Input rows are packed without padding: at width 32, row 2 starts at byte 2 * 32 * 4 = 256.
    const uint8_t* in = bgra + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
    const uint8_t* m =
        mask_bgra ? mask_bgra + static_cast<size_t>(y) * static_cast<size_t>(width) * 4 : nullptr;
    for (int x = 0; x < width; ++x, in += 4) {
      const uint8_t b = in[0], g = in[1], r = in[2], a = in[3];
      // With neither alpha nor mask the bytes are copied as well, giving a picture that is fully
      // transparent but not null.
      if (has_alpha || !m) {
        out[x] = qRgba(r, g, b, a);
        continue;
      }
      const bool transparent = m[x * 4] >= 128 && m[x * 4 + 1] >= 128 && m[x * 4 + 2] >= 128;
      if (!transparent) {
        out[x] = qRgba(r, g, b, 255);
      } else if (r | g | b) {
        // Mask set and colour set: the system inverts the screen there; black
        // stays visible on the usual light backgrounds.
        out[x] = qRgba(0, 0, 0, 255);
      } else {
        out[x] = qRgba(0, 0, 0, 0);
      }
    }
  }
  return img;
}

// Callers must tell three outcomes apart: `hidden` set, a picture, or no picture. In the last case
// the hot spot may still be filled in.
CursorResult _capture_windows_cursor() {
  if (!platform::is_windows()) return {};
  try {
    using Status = platform::SystemCursorCapture::Status;
    const platform::SystemCursorCapture cap = platform::capture_system_cursor();
    CursorResult res;
    switch (cap.status) {
      case Status::Hidden:
        res.hidden = true;
        return res;
      case Status::InfoFailed:
      case Status::IconInfoFailed:
      case Status::Failed:
        return {};
      case Status::NoPixels:
        res.hot_x = cap.hot_x;
        res.hot_y = cap.hot_y;
        return res;
      case Status::Ok:
        break;
    }
    res.hot_x = cap.hot_x;
    res.hot_y = cap.hot_y;
    // Negative sizes count as 0 and end in the test below. A 32 x 32 cursor needs 4096 bytes.
    const size_t need = static_cast<size_t>(std::max(0, cap.width)) *
                        static_cast<size_t>(std::max(0, cap.height)) * 4;
    if (need == 0 || cap.bgra.size() < need) return res;
    // A mask that is too short is left out, since the conversion reads as many bytes from it as
    // from the colours.
    const uint8_t* mask = cap.mask_bgra.size() >= need ? cap.mask_bgra.data() : nullptr;
    res.image = cursor_image_from_bgra(cap.bgra.data(), mask, cap.width, cap.height);
    return res;
  } catch (...) {
    return {};
  }
}

CursorResult _cursor_image_from_shape(Qt::CursorShape shape) {
  if (shape != Qt::ArrowCursor && shape != Qt::UpArrowCursor && shape != Qt::IBeamCursor &&
      shape != Qt::CrossCursor)
    return {};
  try {
    QImage img(32, 32, QImage::Format_ARGB32);
    if (img.isNull()) return {};
    img.fill(Qt::transparent);
    const QColor white(255, 255, 255, 255), black(0, 0, 0, 255);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    CursorResult res;
    if (shape == Qt::IBeamCursor) {
      p.setPen(QPen(black, 1));
      p.setBrush(white);
      p.drawRect(QRect(13, 4, 6, 23));  // outline covers (13, 4)-(19, 27)
      // A QRect made from two points includes both corners, so this bar is 13 pixels wide and 3
      // high.
      p.fillRect(QRect(QPoint(10, 8), QPoint(22, 10)), black);
      p.fillRect(QRect(QPoint(10, 21), QPoint(22, 23)), black);
      res.hot_x = res.hot_y = 16;
    } else if (shape == Qt::CrossCursor) {
      p.fillRect(QRect(QPoint(15, 4), QPoint(17, 28)), white);
      p.fillRect(QRect(QPoint(4, 15), QPoint(28, 17)), white);
      p.setPen(QPen(black, 1));
      p.setBrush(black);
      p.drawEllipse(QRect(13, 13, 6, 6));  // box (13, 13)-(19, 19)
      res.hot_x = res.hot_y = 16;
    } else {
      const QPolygon arrow({QPoint(1, 1), QPoint(1, 24), QPoint(6, 19), QPoint(11, 27),
                            QPoint(14, 25), QPoint(9, 17), QPoint(18, 17)});
      p.setPen(QPen(black, 1));
      p.setBrush(white);
      p.drawPolygon(arrow);
      res.hot_x = res.hot_y = 1;
    }
    // Painting ends before the image is shared with the result, because QImage makes a deep copy
    // of an image that still has an active painter.
    p.end();
    res.image = img;
    return res;
  } catch (...) {
    return {};
  }
}

}  // namespace capture
