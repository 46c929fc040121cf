// user32/gdi32: the system cursor as the desktop shows it.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

struct SystemCursorCapture {
  enum class Status {
    InfoFailed,      // GetCursorInfo returned 0
    Hidden,          // the cursor is not showing (CURSOR_SHOWING clear)
    IconInfoFailed,  // null cursor handle or GetIconInfo returned 0
    NoPixels,        // GetDIBits returned 0 (hot spot is valid)
    Failed,          // anything else after GetIconInfo
    Ok,
  };
  Status status = Status::InfoFailed;
  int hot_x = 0;
  int hot_y = 0;
  int width = 0;
  int height = 0;
  // Colour pixels, blue-green-red-alpha, top row first, width * 4 bytes a row,
  // drawn onto a bitmap cleared to black.
  std::vector<uint8_t> bgra;
  // The AND mask in the same layout (white: transparent); empty when not read.
  std::vector<uint8_t> mask_bgra;
};

// GetCursorInfo, GetIconInfo, GetObjectW, GetDC, CreateCompatibleDC,
// CreateCompatibleBitmap, SelectObject, DrawIconEx, GetDIBits and the releases.
// Every object obtained is released before it returns.
SystemCursorCapture capture_system_cursor();

}  // namespace platform
