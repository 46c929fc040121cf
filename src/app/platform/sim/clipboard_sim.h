// Test controls of the simulated clipboard. While the simulation plays Windows
// the clipboard calls are recorded here; otherwise the desktop clipboard is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::sim {

// The Windows calls made, by name ("OpenClipboard", "EmptyClipboard",
// "GlobalAlloc", "GlobalLock", "GlobalUnlock", "SetClipboardData",
// "GlobalFree", "CloseClipboard"), in order.
std::vector<std::string> clipboard_calls();
// Makes every later call of that name fail (until reset, or until called
// again with `fail` false).
void fail_clipboard_call(const std::string& name, bool fail = true);
// The bytes of the block SetClipboardData accepted last; nullopt when none.
std::optional<std::vector<uint8_t>> clipboard_dib();
// Blocks allocated and neither freed nor taken by the clipboard.
int leaked_clipboard_blocks();
// What clipboard_available() answers (default true).
void set_clipboard_available(bool available);

}  // namespace platform::sim
