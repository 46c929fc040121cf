// user32: display devices and their current modes.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct DisplayDevice {
  std::string DeviceName;  // UTF-8, e.g. "\\.\DISPLAY1"
  std::string DeviceString;
  uint32_t StateFlags = 0;
};

struct DisplayMode {
  int32_t dmPositionX = 0;
  int32_t dmPositionY = 0;
  uint32_t dmPelsWidth = 0;
  uint32_t dmPelsHeight = 0;
};

// EnumDisplayDevicesW(nullptr, index, ..., 0): false past the last device.
bool EnumDisplayDevicesW(uint32_t index, DisplayDevice& device);

// EnumDisplaySettingsExW(name, ENUM_CURRENT_SETTINGS, ..., 0).
bool EnumDisplaySettingsExW(const std::string& device_name, DisplayMode& mode);

}  // namespace platform
