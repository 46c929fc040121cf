// The bitmap header both cursor and screen reads use: 32-bit rows, top-down.
#pragma once

#include <windows.h>

namespace platform::win {

inline BITMAPINFO top_down_32bit_info(int width, int height) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = width;
  bmi.bmiHeader.biHeight = -height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  return bmi;
}

}  // namespace platform::win
