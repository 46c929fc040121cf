// Display devices and their current modes.
#include <set>
#include <string>
#include <vector>

#include "app/platform/displays.h"
#include "contract.h"

namespace {

using DisplaysContract = Contract;

constexpr uint32_t kAttachedToDesktop = 0x1;  // DISPLAY_DEVICE_ATTACHED_TO_DESKTOP
constexpr uint32_t kPrimary = 0x4;            // DISPLAY_DEVICE_PRIMARY_DEVICE

// Collects devices by index until the first refusal, so the size of the list is also the first
// index that fails, which FailedCallsLeaveTheRecordAlone relies on. The limit of 64 ends the loop
// even if no call is refused.
std::vector<platform::DisplayDevice> all_devices() {
  std::vector<platform::DisplayDevice> out;
  for (uint32_t i = 0; i < 64; ++i) {
    platform::DisplayDevice d;
    if (!platform::EnumDisplayDevicesW(i, d)) break;
    out.push_back(d);
  }
  return out;
}

TEST_F(DisplaysContract, TheWalkNamesEachDeviceOnceAndThePrimarySitsAtTheOrigin) {
  const auto devices = all_devices();
  ASSERT_FALSE(devices.empty());
  std::set<std::string> names;
  int primaries = 0;
  for (const auto& d : devices) {
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(d.DeviceName.rfind("\\\\.\\DISPLAY", 0), 0u) << d.DeviceName;
    EXPECT_TRUE(names.insert(d.DeviceName).second) << d.DeviceName;
    // The name checks above hold for detached devices too, but a current mode is demanded only of
    // those that are part of the desktop.
    if (!(d.StateFlags & kAttachedToDesktop)) continue;
    platform::DisplayMode mode;
    ASSERT_TRUE(platform::EnumDisplaySettingsExW(d.DeviceName, mode)) << d.DeviceName;
    EXPECT_GT(mode.dmPelsWidth, 0u);
    EXPECT_GT(mode.dmPelsHeight, 0u);
    // The desktop's coordinates start at the primary display, so its position must be 0, 0 while
    // its size has to agree with what the desk helper reports.
    if (d.StateFlags & kPrimary) {
      ++primaries;
      const desk::Rect primary = desk::primary_display();
      EXPECT_EQ(mode.dmPositionX, 0);
      EXPECT_EQ(mode.dmPositionY, 0);
      EXPECT_EQ(mode.dmPelsWidth, static_cast<uint32_t>(primary.width));
      EXPECT_EQ(mode.dmPelsHeight, static_cast<uint32_t>(primary.height));
    }
  }
  EXPECT_EQ(primaries, 1);
}

TEST_F(DisplaysContract, FailedCallsLeaveTheRecordAlone) {
  const auto devices = all_devices();
  platform::DisplayDevice device;
  // Recognisable values go in first, since a call that cleared or half filled the record before
  // failing would otherwise go unnoticed.
  device.DeviceName = "untouched";
  device.StateFlags = 77;
  // Indexes start at 0, so with two devices in the list index 2 is the first one past the end.
  EXPECT_FALSE(platform::EnumDisplayDevicesW(static_cast<uint32_t>(devices.size()), device));
  EXPECT_EQ(device.DeviceName, "untouched");
  EXPECT_EQ(device.StateFlags, 77u);

  platform::DisplayMode mode;
  mode.dmPositionX = -5;
  mode.dmPelsWidth = 9;
  EXPECT_FALSE(platform::EnumDisplaySettingsExW("\\\\.\\DISPLAY99", mode));
  EXPECT_EQ(mode.dmPositionX, -5);
  EXPECT_EQ(mode.dmPelsWidth, 9u);
}

TEST_F(DisplaysContract, DeviceNamesIgnoreLetterCase) {
  const auto devices = all_devices();
  ASSERT_FALSE(devices.empty());
  platform::DisplayMode exact, folded;
  ASSERT_TRUE(platform::EnumDisplaySettingsExW(devices[0].DeviceName, exact));
  std::string lower = devices[0].DeviceName;
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF, which a plain char can hold.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(platform::EnumDisplaySettingsExW(lower, folded)) << lower;
  EXPECT_EQ(folded.dmPositionX, exact.dmPositionX);
  EXPECT_EQ(folded.dmPelsWidth, exact.dmPelsWidth);
  EXPECT_EQ(folded.dmPelsHeight, exact.dmPelsHeight);
}

}  // namespace
