/*
 * Stands in for two window functions by recording their arguments and deciding whether they
 * succeed. Both fail unless the simulation plays Windows, and a test can make them fail there too.
 * Calls are logged with their outcome, refused ones included, so tests can check what was
 * attempted. No window is touched.
 */
#include "app/platform/window.h"
#include "app/platform/platform.h"
#include "app/platform/sim/sim_control.h"
#include "app/platform/sim/window_sim.h"

#include <map>
#include <mutex>

namespace platform {
namespace {

struct WindowState {
  std::vector<sim::CompositionCall> calls;
  int fail_next = 0;
  std::vector<sim::DisplayAffinityCall> affinity_calls;
  // Answers by affinity value; a value without an entry is accepted.
  std::map<uint32_t, bool> affinity_results;
};

std::mutex g_mutex;
WindowState g_state;

const bool g_registered = sim::detail::register_reset([] {
  std::lock_guard lock(g_mutex);
  g_state = WindowState{};
});

}  // namespace

bool SetWindowCompositionAttribute(uintptr_t hwnd, WindowCompositionAttribData* data) {
  std::lock_guard lock(g_mutex);
  sim::CompositionCall call;
  call.hwnd = hwnd;
  if (data) {
    call.attribute = data->Attribute;
    call.size_of_data = data->SizeOfData;
    // The accent fields are read only when the buffer is present and large enough for an
    // AccentPolicy; otherwise the record keeps its defaults. The values are copied, so the
    // caller's buffer may go away afterwards.
    if (data->Data && data->SizeOfData >= sizeof(AccentPolicy)) {
      const auto* accent = static_cast<const AccentPolicy*>(data->Data);
      call.accent_state = accent->AccentState;
      call.accent_flags = accent->AccentFlags;
      call.gradient_color = accent->GradientColor;
      call.animation_id = accent->AnimationId;
    }
  }
  // Found and called: what the function itself makes of its arguments is not examined.
  bool ok = is_windows();
  // Only calls that would succeed use up a planned failure. With a count of 2 the next two calls
  // on simulated Windows fail and the third succeeds; calls made while not on Windows leave the
  // count alone.
  if (ok && g_state.fail_next > 0) {
    --g_state.fail_next;
    ok = false;
  }
  call.succeeded = ok;
  g_state.calls.push_back(call);
  return ok;
}

bool SetWindowDisplayAffinity(uintptr_t hwnd, uint32_t affinity) {
  std::lock_guard lock(g_mutex);
  // Windows refuses a missing window and any value but the three affinities.
  bool ok = is_windows() && hwnd != 0 &&
            (affinity == kDisplayAffinityNone || affinity == kDisplayAffinityMonitor ||
             affinity == kDisplayAffinityExcludeFromCapture);
  if (ok) {
    // Looked up only after the arguments pass, so a test can refuse a valid call but cannot make
    // an invalid one succeed.
    auto it = g_state.affinity_results.find(affinity);
    if (it != g_state.affinity_results.end()) ok = it->second;
  }
  g_state.affinity_calls.push_back({hwnd, affinity, ok});
  return ok;
}

namespace sim {
std::vector<DisplayAffinityCall> display_affinity_calls() {
  std::lock_guard lock(g_mutex);
  return g_state.affinity_calls;
}
void clear_display_affinity_calls() {
  std::lock_guard lock(g_mutex);
  // Empties the log only; the results set by affinity stay in force.
  g_state.affinity_calls.clear();
}
void set_display_affinity_result(uint32_t affinity, bool accepted) {
  std::lock_guard lock(g_mutex);
  g_state.affinity_results[affinity] = accepted;
}
std::vector<CompositionCall> composition_calls() {
  std::lock_guard lock(g_mutex);
  return g_state.calls;
}
void clear_composition_calls() {
  std::lock_guard lock(g_mutex);
  g_state.calls.clear();
}
void fail_next_composition_calls(int count) {
  std::lock_guard lock(g_mutex);
  // Replaces any failures still left rather than adding to them, so 0 cancels them.
  g_state.fail_next = count;
}
}  // namespace sim
}  // namespace platform
