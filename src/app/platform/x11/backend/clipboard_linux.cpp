// The clipboard on Linux: the desktop clipboard through the toolkit.
#include "app/platform/clipboard.h"
#include "app/platform/x11/clipboard_x11.h"

namespace platform {

bool clipboard_available() { return x11::desktop_clipboard_available(); }

bool set_clipboard_dib(const std::vector<uint8_t>& dib, std::string& error) {
  return x11::set_desktop_clipboard_dib(dib, error);
}

}  // namespace platform
