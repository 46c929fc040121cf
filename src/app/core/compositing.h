// Whether translucent windows show the desktop behind them. Without a
// compositing manager (openbox, i3 or fluxbox alone) every translucent pixel
// of a window reaches the screen as black.
#pragma once

#include <optional>

namespace compositing {

// True on Windows (the desktop is always composited there), on toolkit
// platforms other than X11 and when the X server cannot be asked; on X11 true
// only while a compositing manager runs. Asks the system on every call, on
// one X connection kept for the asking.
bool desktop_composited();

// Tests put a fixed answer in place; nullopt asks the system again.
void set_answer_for_tests(std::optional<bool> answer);

}  // namespace compositing
