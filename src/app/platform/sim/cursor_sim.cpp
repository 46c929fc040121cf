/*
 * Hands back a preset cursor capture and counts the requests for it. One mutex guards both values,
 * and a registered reset restores the default capture, whose status is InfoFailed, and a count of
 * zero.
 */
#include "app/platform/cursor.h"
#include "app/platform/sim/capture_sim.h"
#include "app/platform/sim/sim_control.h"

#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
SystemCursorCapture g_capture;
int g_calls = 0;

const bool g_registered = sim::detail::register_reset([] {
  std::lock_guard lock(g_mutex);
  g_capture = SystemCursorCapture{};
  g_calls = 0;
});

}  // namespace

SystemCursorCapture capture_system_cursor() {
  std::lock_guard lock(g_mutex);
  ++g_calls;
  return g_capture;
}

namespace sim {
void set_system_cursor(const SystemCursorCapture& capture) {
  std::lock_guard lock(g_mutex);
  g_capture = capture;
}
int system_cursor_calls() {
  std::lock_guard lock(g_mutex);
  return g_calls;
}
}  // namespace sim
}  // namespace platform
