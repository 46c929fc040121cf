/*
 * Puts a DIB on the clipboard by lending the Win32 calls to the steps of place_dib.
 */
#include "app/platform/clipboard.h"
#include "app/platform/clipboard_steps.h"

#include <windows.h>

namespace platform {
namespace {

struct WinClipboard {
  using Block = HGLOBAL;
  bool open() { return ::OpenClipboard(nullptr) != 0; }
  bool empty() { return ::EmptyClipboard() != 0; }
  Block alloc(size_t bytes) { return ::GlobalAlloc(GMEM_MOVEABLE, bytes); }
  void* lock(Block block) { return ::GlobalLock(block); }
  void unlock(Block block) { ::GlobalUnlock(block); }
  // After a success the system owns the block and it must not be freed; free is for a block that
  // was not handed over.
  bool set_dib(Block block) { return ::SetClipboardData(CF_DIB, block) != nullptr; }
  void free(Block block) { ::GlobalFree(block); }
  void close() { ::CloseClipboard(); }
  // Reads the thread's last error, so it must run before another call replaces it.
  std::string last_error() { return "error " + std::to_string(::GetLastError()); }
};

}  // namespace

bool clipboard_available() { return true; }

bool set_clipboard_dib(const std::vector<uint8_t>& dib, std::string& error) {
  WinClipboard api;
  return clipboard_steps::place_dib(api, dib, error);
}

}  // namespace platform
