// Whether a compositing manager runs on the X display: by the desktop
// convention it owns the selection _NET_WM_CM_S<screen> of the screen it serves.
#pragma once

#include <optional>
#include <string>

namespace platform::x11 {

// The selection a compositing manager of X screen `screen` owns.
std::string compositing_selection_name(int screen);

// True when the selection of the display's default screen has an owner,
// false when it has none; nullopt when no X server answers on `display`
// (DISPLAY when empty). Opens and closes a connection of its own; any thread.
std::optional<bool> compositing_manager_running(const std::string& display = {});

}  // namespace platform::x11
