#include "app/platform/displays.h"
#include "app/platform/sim/capture_sim.h"
#include "app/platform/sim/sim_control.h"

#include <algorithm>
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

}  // namespace

bool EnumDisplayDevicesW(uint32_t index, DisplayDevice& device) {
  std::lock_guard lock(g_mutex);
  if (g_fail_at && static_cast<uint32_t>(*g_fail_at) == index)
    throw std::runtime_error("EnumDisplayDevicesW failed");
  if (index >= g_devices.size()) return false;
  device = DisplayDevice{};
  device.DeviceName = g_devices[index].name;
  return true;
}

bool EnumDisplaySettingsExW(const std::string& device_name, DisplayMode& mode) {
  std::lock_guard lock(g_mutex);
  g_queries.push_back(device_name);
  for (const auto& d : g_devices) {
    if (d.name != device_name) continue;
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
