#include "app/platform/displays.h"
#include "app/platform/sim/capture_sim.h"
#include "app/platform/sim/sim_control.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

namespace platform {
namespace {

std::mutex g_mutex;
std::vector<sim::SimDisplay> g_devices;
std::optional<int> g_fail_at;
std::vector<std::string> g_queries;

const bool g_registered = sim::detail::register_reset([] {
  std::lock_guard lock(g_mutex);
  g_devices.clear();
  g_fail_at.reset();
  g_queries.clear();
});

constexpr uint32_t kAttachedToDesktop = 0x1;  // DISPLAY_DEVICE_ATTACHED_TO_DESKTOP
constexpr uint32_t kPrimaryDevice = 0x4;      // DISPLAY_DEVICE_PRIMARY_DEVICE

// Windows compares device names without regard to letter case.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool EnumDisplayDevicesW(uint32_t index, DisplayDevice& device) {
  std::lock_guard lock(g_mutex);
  if (g_fail_at && static_cast<uint32_t>(*g_fail_at) == index)
    throw std::runtime_error("EnumDisplayDevicesW failed");
  if (index >= g_devices.size()) return false;
  const sim::SimDisplay& d = g_devices[index];
  device = DisplayDevice{};
  device.DeviceName = d.name;
  // A device with a current mode is part of the desktop; the one at the
  // desktop's origin is the primary display.
  if (d.has_mode) device.StateFlags |= kAttachedToDesktop;
  if (d.has_mode && d.x == 0 && d.y == 0) device.StateFlags |= kPrimaryDevice;
  return true;
}

bool EnumDisplaySettingsExW(const std::string& device_name, DisplayMode& mode) {
  std::lock_guard lock(g_mutex);
  g_queries.push_back(device_name);
  // The name as given first: tests may list names that differ only in case,
  // which no real system has.
  const sim::SimDisplay* found = nullptr;
  for (const auto& d : g_devices)
    if (!found && d.name == device_name) found = &d;
  for (const auto& d : g_devices)
    if (!found && same_name(d.name, device_name)) found = &d;
  if (found) {
    const sim::SimDisplay& d = *found;
    if (!d.has_mode) return false;
    mode.dmPositionX = d.x;
    mode.dmPositionY = d.y;
    mode.dmPelsWidth = static_cast<uint32_t>(std::max(0, d.width));
    mode.dmPelsHeight = static_cast<uint32_t>(std::max(0, d.height));
    return true;
  }
  return false;
}

namespace sim {
void set_display_devices(std::vector<SimDisplay> devices) {
  std::lock_guard lock(g_mutex);
  g_devices = std::move(devices);
}
void set_display_enum_failure_at(std::optional<int> index) {
  std::lock_guard lock(g_mutex);
  g_fail_at = index;
}
std::vector<std::string> display_settings_queries() {
  std::lock_guard lock(g_mutex);
  return g_queries;
}
}  // namespace sim
}  // namespace platform
