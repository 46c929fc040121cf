// Test controls of the simulated cursor, display and screen-grab facilities.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/cursor.h"
#include "app/platform/screen_grab.h"

namespace platform::sim {

// --- cursor ---
// What capture_system_cursor() returns (default: GetCursorInfo fails).
void set_system_cursor(const SystemCursorCapture& capture);
int system_cursor_calls();

// --- display devices ---
// A device with a mode is attached to the desktop; the one at (0, 0) is primary.
struct SimDisplay {
  std::string name;        // DeviceName as the system gives it (matched in any letter case)
  bool has_mode = true;    // EnumDisplaySettingsExW succeeds
  int x = 0, y = 0;        // dmPositionX / dmPositionY
  int width = 0, height = 0;  // dmPelsWidth / dmPelsHeight (negative gives 0)
};
void set_display_devices(std::vector<SimDisplay> devices);
// EnumDisplayDevicesW throws at this index (a failure in the middle of the walk).
void set_display_enum_failure_at(std::optional<int> index);
// Device names passed to EnumDisplaySettingsExW, in call order.
std::vector<std::string> display_settings_queries();

// --- physical monitor grab ---
struct PhysicalGrabRequest {
  int left, top, width, height;
};
// Replaces the simulated grab; the default fills a pattern: red = (x & 255),
// green = (y & 255), blue = 90 for desktop pixel (x, y).
void set_physical_grab(std::function<std::optional<PixelBuffer>(int, int, int, int)> fn);
std::vector<PhysicalGrabRequest> physical_grab_requests();

// --- desktop rectangle grab (real X root grab unless overridden) ---
void set_desktop_grab_fails(bool fails);
void set_desktop_grab(std::function<std::optional<PixelBuffer>(int, int, int, int)> fn);
int desktop_grab_calls();

// --- frame grabber (real X connection unless overridden) ---
void set_frame_grab_fails(bool fails);
// Replaces the pixels of every frame grabber: fn(x, y, w, h, dst, stride).
void set_frame_grab(std::function<bool(int, int, int, int, uint8_t*, int)> fn);
// Replaces the pointer position frame grabbers report.
void set_frame_pointer(std::function<std::optional<NativePoint>()> fn);

}  // namespace platform::sim
