/*
 * Records each application identity passed in, in call order and with repeats, and returns the
 * result a test has set. A failing result does not stop the recording, and the simulated system is
 * not consulted.
 */
#include "app/platform/shell.h"
#include "app/platform/sim/sim_control.h"

#include <mutex>

namespace platform {
namespace {

struct ShellState {
  std::vector<std::string> ids;
  int32_t result = 0;
};

std::mutex g_mutex;
ShellState g_state;

const bool g_registered = sim::detail::register_reset([] {
  std::lock_guard lock(g_mutex);
  g_state = ShellState{};
});

}  // namespace

int32_t SetCurrentProcessExplicitAppUserModelID(const std::string& app_id) {
  std::lock_guard lock(g_mutex);
  g_state.ids.push_back(app_id);
  return g_state.result;
}

namespace sim {
std::vector<std::string> app_user_model_ids() {
  std::lock_guard lock(g_mutex);
  return g_state.ids;
}
void set_app_user_model_id_result(int32_t hr) {
  std::lock_guard lock(g_mutex);
  g_state.result = hr;
}
}  // namespace sim
}  // namespace platform
