// The system clipboard: one bitmap placed for other programs to paste.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Whether there is a clipboard to place data on (false without a desktop
// session). UI thread only.
bool clipboard_available();

// Replaces the clipboard's content with one CF_DIB entry: `dib` is a 40-byte
// BITMAPINFOHEADER followed by its pixel rows; the clipboard keeps a copy, the
// caller keeps `dib`. UI thread only.
//
// On Windows: OpenClipboard (no owner window), EmptyClipboard, a movable
// GlobalAlloc block holding the copy, SetClipboardData(CF_DIB), CloseClipboard.
// The clipboard is closed whenever it was opened; the block belongs to the
// system once SetClipboardData succeeds and is freed on every failure.
// Elsewhere the same bitmap goes to the desktop clipboard, which the program
// keeps serving while it runs.
//
// False on failure, with `error` naming the step that failed.
bool set_clipboard_dib(const std::vector<uint8_t>& dib, std::string& error);

}  // namespace platform
