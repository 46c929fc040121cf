/*
 * Takes a snapshot of the mouse pointer now on screen: its colour pixels, its AND mask and its
 * hotspot. The pointer's bitmaps come from GetIconInfo, and a scratch bitmap in a memory device
 * context serves for drawing what cannot be read directly. Early exits happen before any GDI
 * object is held; from then on every path runs through the cleanup at the end.
 */
#include "app/platform/cursor.h"

#include <windows.h>

#include "app/platform/win/win_dib.h"

#include <new>

namespace platform {
namespace {

// Reads a bitmap that is selected into no device context as 32-bit top-down rows.
int read_dib_rows(HDC dc, HBITMAP bmp, int width, int height, std::vector<uint8_t>& out) {
  // Four bytes a pixel, so a 32x32 cursor takes 4096 bytes. A width or height of 0 leaves the
  // buffer empty and counts as no rows read.
  out.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  if (out.empty()) return 0;
  BITMAPINFO bmi = win::top_down_32bit_info(width, height);
  return GetDIBits(dc, bmp, 0, static_cast<UINT>(height), out.data(), &bmi, DIB_RGB_COLORS);
}

}  // namespace

SystemCursorCapture capture_system_cursor() {
  SystemCursorCapture out;
  CURSORINFO ci{};
  ci.cbSize = sizeof(ci);
  if (!GetCursorInfo(&ci)) {
    out.status = SystemCursorCapture::Status::InfoFailed;
    return out;
  }
  if ((ci.flags & CURSOR_SHOWING) == 0) {
    out.status = SystemCursorCapture::Status::Hidden;
    return out;
  }
  ICONINFO ii{};
  // On success GetIconInfo hands over copies of the bitmaps, which the caller must delete.
  if (!ci.hCursor || !GetIconInfo(ci.hCursor, &ii)) {
    out.status = SystemCursorCapture::Status::IconInfoFailed;
    return out;
  }
  const int hot_x = static_cast<int>(ii.xHotspot);
  const int hot_y = static_cast<int>(ii.yHotspot);

  BITMAP bm{};
  int width = 0, height = 0;
  if (ii.hbmColor) {
    GetObjectW(ii.hbmColor, sizeof(bm), &bm);
    width = bm.bmWidth;
    height = bm.bmHeight;
  } else {
    GetObjectW(ii.hbmMask, sizeof(bm), &bm);
    width = bm.bmWidth;
    // A monochrome cursor has one bitmap of double height: 32x64 here means a cursor of 32x32.
    height = bm.bmHeight / 2;  // AND mask above the XOR mask
  }

  HDC hdc_screen = GetDC(nullptr);
  HDC mem_dc = CreateCompatibleDC(hdc_screen);
  // Made from the screen DC, because a fresh memory DC holds a monochrome bitmap and would give a
  // monochrome one.
  HBITMAP hbitmap = CreateCompatibleBitmap(hdc_screen, width, height);
  HGDIOBJ old_obj = SelectObject(mem_dc, hbitmap);
  bool selected = true;

  out.status = SystemCursorCapture::Status::Failed;
  try {
    // Colour: straight from the colour bitmap when there is one (it carries
    // the alpha channel), else the monochrome image drawn onto black.
    int rows = 0;
    if (ii.hbmColor) {
      // GetDIBits needs its bitmap out of any device context, hence the deselecting before each
      // read.
      SelectObject(mem_dc, old_obj);
      selected = false;
      rows = read_dib_rows(mem_dc, ii.hbmColor, width, height, out.bgra);
    } else {
      // On black, (0 AND mask) XOR image leaves just the XOR image.
      PatBlt(mem_dc, 0, 0, width, height, BLACKNESS);
      DrawIconEx(mem_dc, 0, 0, ci.hCursor, width, height, 0, nullptr, DI_NORMAL);
      SelectObject(mem_dc, old_obj);
      selected = false;
      rows = read_dib_rows(mem_dc, hbitmap, width, height, out.bgra);
    }
    if (rows == 0) {
      out.bgra.clear();
      out.status = SystemCursorCapture::Status::NoPixels;
    } else {
      // The AND mask: drawn onto white, so that its transparent pixels stay white.
      SelectObject(mem_dc, hbitmap);
      selected = true;
      PatBlt(mem_dc, 0, 0, width, height, WHITENESS);
      DrawIconEx(mem_dc, 0, 0, ci.hCursor, width, height, 0, nullptr, DI_MASK);
      SelectObject(mem_dc, old_obj);
      selected = false;
      // A failed mask read is not fatal: the status is still Ok and mask_bgra is empty.
      if (read_dib_rows(mem_dc, hbitmap, width, height, out.mask_bgra) == 0) out.mask_bgra.clear();
      out.width = width;
      out.height = height;
      out.status = SystemCursorCapture::Status::Ok;
    }
    // The hotspot is also filled in when the status is NoPixels.
    out.hot_x = hot_x;
    out.hot_y = hot_y;
  } catch (const std::bad_alloc&) {
    // Drops half-filled buffers, so that a failure carries no pixels.
    out = SystemCursorCapture{};
    out.status = SystemCursorCapture::Status::Failed;
  }

  // A bitmap still selected cannot be deleted, so this precedes the deletes.
  if (selected) SelectObject(mem_dc, old_obj);
  if (hbitmap) DeleteObject(hbitmap);
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
  if (mem_dc) DeleteDC(mem_dc);
  if (hdc_screen) ReleaseDC(nullptr, hdc_screen);
  return out;
}

}  // namespace platform
