/*
 * Builds the map from a screen's name key to its scale factor and, where a Windows monitor
 * matches, that monitor's physical rectangle. The display devices are listed first, then each
 * toolkit screen is looked up among them by normalized name. A screen without a match falls back
 * to the ratio the toolkit reports.
 */
#include "app/core/screenshot/screen_layout.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "app/platform/displays.h"
#include "app/platform/platform.h"

namespace screenshot {

QString _screen_name_key(const QScreen* screen) {
  if (!screen) return {};
  try {
    return screen->name().trimmed().toLower();
  } catch (...) {
    return {};
  }
}

// Both sides of the lookup pass through here, so "//./DISPLAY1" and "\\.\display1" give the same
// key.
QString _normalize_display_name(const std::optional<QString>& name) {
  if (!name) return {};
  QString out = name->trimmed().toLower();
  out.replace(QLatin1Char('/'), QLatin1Char('\\'));
  return out;
}

std::map<QString, MonitorInfo> _enum_windows_monitors() {
  if (!platform::is_windows()) return {};
  try {
    std::map<QString, MonitorInfo> monitors;
    for (uint32_t index = 0;; ++index) {
      platform::DisplayDevice device;
      if (!platform::EnumDisplayDevicesW(index, device)) break;
      const QString key = _normalize_display_name(QString::fromStdString(device.DeviceName));
      platform::DisplayMode mode;
      if (!key.isEmpty() && platform::EnumDisplaySettingsExW(device.DeviceName, mode)) {
        // Held in 64 bits so that the sums below cannot overflow before they are checked against
        // the int range.
        const long long left = mode.dmPositionX, top = mode.dmPositionY;
        const long long width = mode.dmPelsWidth, height = mode.dmPelsHeight;
        if (width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX &&
            left + width <= INT32_MAX && top + height <= INT32_MAX) {
          MonitorInfo info;
          // Right and bottom are exclusive: left 1920 with width 1920 gives right 3840.
          info.rect = {static_cast<int>(left), static_cast<int>(top),
                       static_cast<int>(left + width), static_cast<int>(top + height)};
          info.size = {static_cast<int>(width), static_cast<int>(height)};
          monitors[key] = info;
        }
      }
    }
    return monitors;
  } catch (...) {
    return {};
  }
}

ScreenLayout _build_screen_layout() {
  ScreenLayout layout;
  try {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return layout;
    const std::map<QString, MonitorInfo> monitors = _enum_windows_monitors();
    for (QScreen* screen : QGuiApplication::screens()) {
      const QString key = _screen_name_key(screen);
      if (key.isEmpty()) continue;
      const QString device_key = _normalize_display_name(key);
      auto it = monitors.find(device_key);
      // A screen name may lack the device prefix that the monitor keys carry: "display1" is looked
      // up again as "\\.\display1".
      if (it == monitors.end() && device_key.startsWith(QLatin1String("display")))
        it = monitors.find(kDevicePrefix + device_key);
      ScreenLayoutEntry entry;
      if (it != monitors.end()) {
        const QRect geo = screen->geometry();
        entry.monitor_rect = it->second.rect;
        // Physical over logical size, the larger of the two axes: 2880 pixels over a logical 1920
        // gives 1.5. The max with 1 avoids a division by zero for an empty geometry.
        entry.dpr = std::max(static_cast<double>(it->second.size[0]) / std::max(1, geo.width()),
                             static_cast<double>(it->second.size[1]) / std::max(1, geo.height()));
      } else {
        const double dpr = screen->devicePixelRatio();
        entry.dpr = (dpr == 0.0 || !std::isfinite(dpr)) ? 1.0 : dpr;
      }
      layout[key] = entry;
    }
  } catch (...) {
  }
  // After an exception this returns the entries made so far.
  return layout;
}

}  // namespace screenshot
