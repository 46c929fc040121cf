// The editor window's look.
#pragma once

#include <QColor>

namespace editor_look {

// The editor's panels are dark when the palette's window colour has
// red + green + blue below 384.
inline bool is_dark_window_color(const QColor& window) {
  return window.red() + window.green() + window.blue() < 384;
}

}  // namespace editor_look
