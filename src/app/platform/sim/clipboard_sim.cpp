/*
 * Plays the Windows clipboard in memory: set_clipboard_dib() takes the mutex and runs the shared
 * place_dib() steps over a backend that records each call by name and fails those a test has
 * listed. The sim functions read or change the same state under the same mutex, and a registered
 * reset puts it back to its defaults. When Windows is not being played, the bitmap goes to the
 * desktop clipboard and nothing is recorded here.
 */
#include "app/platform/clipboard.h"
#include "app/platform/clipboard_steps.h"
#include "app/platform/platform.h"
#include "app/platform/sim/clipboard_sim.h"
#include "app/platform/sim/sim_control.h"
#include "app/platform/x11/clipboard_x11.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace platform {
namespace {

struct ClipboardState {
  std::vector<std::string> calls;
  std::set<std::string> failing;
  std::map<int, std::vector<uint8_t>> blocks;  // live allocations by handle
  int next_handle = 1;
  bool open = false;
  std::optional<std::vector<uint8_t>> placed;
  bool available = true;
};

std::mutex g_mutex;
ClipboardState g_state;

const bool g_registered = sim::detail::register_reset([] {
  std::lock_guard lock(g_mutex);
  g_state = ClipboardState{};
});

// Runs under g_mutex; every call is recorded, then fails when asked to.
struct SimClipboard {
  using Block = int;
  bool call(const char* name) {
    g_state.calls.emplace_back(name);
    return !g_state.failing.count(name);
  }
  bool open() {
    if (!call("OpenClipboard") || g_state.open) return false;
    return g_state.open = true;
  }
  // Leaves `placed` alone, so when a later step fails, clipboard_dib() still gives the bitmap
  // accepted before.
  bool empty() { return call("EmptyClipboard") && g_state.open; }
  Block alloc(size_t bytes) {
    if (!call("GlobalAlloc")) return 0;
    // Handles start at 1 because place_dib() takes a zero block as a failed allocation.
    const int handle = g_state.next_handle++;
    g_state.blocks[handle].resize(bytes);
    return handle;
  }
  void* lock(Block block) {
    if (!call("GlobalLock")) return nullptr;
    auto it = g_state.blocks.find(block);
    return it == g_state.blocks.end() ? nullptr : it->second.data();
  }
  void unlock(Block) { call("GlobalUnlock"); }
  bool set_dib(Block block) {
    if (!call("SetClipboardData") || !g_state.open) return false;
    auto it = g_state.blocks.find(block);
    if (it == g_state.blocks.end()) return false;
    // Moving the bytes out and erasing the entry models the change of owner: the block no longer
    // counts as leaked. The failing returns above leave it in the map for place_dib() to free.
    g_state.placed = std::move(it->second);
    g_state.blocks.erase(it);
    return true;
  }
  void free(Block block) {
    call("GlobalFree");
    g_state.blocks.erase(block);
  }
  void close() {
    call("CloseClipboard");
    g_state.open = false;
  }
  std::string last_error() { return "error 5"; }
};

}  // namespace

bool clipboard_available() {
  {
    std::lock_guard lock(g_mutex);
    if (!g_state.available) return false;
  }
  return is_windows() || x11::desktop_clipboard_available();
}

bool set_clipboard_dib(const std::vector<uint8_t>& dib, std::string& error) {
  if (!is_windows()) return x11::set_desktop_clipboard_dib(dib, error);
  std::lock_guard lock(g_mutex);
  // g_mutex is not recursive and stays held for the whole sequence, so no SimClipboard method may
  // lock it or call the sim functions below.
  SimClipboard api;
  return clipboard_steps::place_dib(api, dib, error);
}

namespace sim {
std::vector<std::string> clipboard_calls() {
  std::lock_guard lock(g_mutex);
  return g_state.calls;
}
void fail_clipboard_call(const std::string& name, bool fail) {
  std::lock_guard lock(g_mutex);
  if (fail)
    g_state.failing.insert(name);
  else
    g_state.failing.erase(name);
}
std::optional<std::vector<uint8_t>> clipboard_dib() {
  std::lock_guard lock(g_mutex);
  return g_state.placed;
}
int leaked_clipboard_blocks() {
  std::lock_guard lock(g_mutex);
  return static_cast<int>(g_state.blocks.size());
}
void set_clipboard_available(bool available) {
  std::lock_guard lock(g_mutex);
  g_state.available = available;
}
}  // namespace sim
}  // namespace platform
