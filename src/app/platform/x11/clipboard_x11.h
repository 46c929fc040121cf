// The desktop clipboard of a Linux session, reached through the toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::x11 {

// True while a GUI application object exists. UI thread only.
bool desktop_clipboard_available();

// Decodes the CF_DIB block and offers it on the clipboard as an image, which
// other clients can read in the usual image formats for as long as the
// application runs. False with `error` when the block is not a bitmap or there
// is no application object.
bool set_desktop_clipboard_dib(const std::vector<uint8_t>& dib, std::string& error);

}  // namespace platform::x11
