// The benchmarks that drive the real program from outside: it is started in
// the session's notification area, minimised, a left click on its icon
// taking a screenshot.
#pragma once

#include <cstdio>
#include <optional>

#include "support/e2e.h"

namespace bench {

// The program and its icon's centre; none, with the reason printed, when the
// icon does not come up.
inline std::optional<QPoint> start_in_tray(e2e::Session& s, e2e::Process** app) {
  s.write_settings({{"screenshot_on_tray_click", true}, {"start_minimized", true}});
  e2e::Process& started = s.start_app();
  *app = &started;
  const auto icon = s.tray_icon_of(started.pid());
  if (!icon) {
    std::printf("no tray icon\n%s\n", started.log().c_str());
    return std::nullopt;
  }
  return s.geometry(*icon)->center();
}

}  // namespace bench
