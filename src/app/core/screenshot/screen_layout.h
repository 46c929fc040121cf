// The model of the screens: each toolkit screen's scale factor and, on
// Windows, its monitor's rectangle in physical desktop pixels.
#pragma once

#include <QString>
#include <array>
#include <map>
#include <optional>

class QScreen;

// A display device's current mode in physical pixels.
struct MonitorInfo {
  std::array<int, 4> rect{};  // left, top, right, bottom (exclusive)
  std::array<int, 2> size{};  // width, height, both above 0
};

struct ScreenLayoutEntry {
  double dpr = 1.0;                              // physical per logical pixel
  std::optional<std::array<int, 4>> monitor_rect;  // none when no monitor matched
};

// Screen name key -> entry.
using ScreenLayout = std::map<QString, ScreenLayoutEntry>;

namespace screenshot {

// The device prefix of Windows display names: \\.\ .
inline const QString kDevicePrefix = QStringLiteral("\\\\.\\");

// The screen's name, trimmed and lower-cased ("" for none).
QString _screen_name_key(const QScreen* screen);
// Trimmed, lower-cased, "/" turned into "\" ("" for none).
QString _normalize_display_name(const std::optional<QString>& name);
// Display name -> monitor; empty off Windows and on any failure.
std::map<QString, MonitorInfo> _enum_windows_monitors();
// One entry per toolkit screen with a name; never fails.
ScreenLayout _build_screen_layout();

}  // namespace screenshot
