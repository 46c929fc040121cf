/*
 * Lists display devices and reads the current mode of one of them, with names converted to UTF-8.
 * A caller counts index up from 0 until false comes back, and passes a DeviceName on to get
 * position and size. After false the output argument is unchanged.
 */
#include "app/platform/displays.h"
#include "app/platform/win/win_text.h"

#include <windows.h>

#include <cwchar>

namespace platform {

bool EnumDisplayDevicesW(uint32_t index, DisplayDevice& device) {
  DISPLAY_DEVICEW dd{};
  dd.cb = sizeof(dd);
  // The leading :: picks the system function; without it the name would mean this wrapper.
  if (!::EnumDisplayDevicesW(nullptr, index, &dd, 0)) return false;
  // The array sizes bound the length, should a terminator be missing.
  device.DeviceName = win::narrow(std::wstring(dd.DeviceName, wcsnlen(dd.DeviceName, 32)));
  device.DeviceString = win::narrow(std::wstring(dd.DeviceString, wcsnlen(dd.DeviceString, 128)));
  device.StateFlags = dd.StateFlags;
  return true;
}

bool EnumDisplaySettingsExW(const std::string& device_name, DisplayMode& mode) {
  DEVMODEW dm{};
  dm.dmSize = sizeof(dm);
  const std::wstring name = win::widen(device_name);
  if (!::EnumDisplaySettingsExW(name.c_str(), ENUM_CURRENT_SETTINGS, &dm, 0)) return false;
  // Positions are signed: a display left of the primary one has a negative x.
  mode.dmPositionX = dm.dmPosition.x;
  mode.dmPositionY = dm.dmPosition.y;
  mode.dmPelsWidth = dm.dmPelsWidth;
  mode.dmPelsHeight = dm.dmPelsHeight;
  return true;
}

}  // namespace platform
