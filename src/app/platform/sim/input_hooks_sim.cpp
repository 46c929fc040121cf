/*
 * Simulates hot keys, the low-level hook chain, key states and a clock in memory, all behind one
 * mutex. An injected event runs through a copy of the installed hooks of its kind, newest first;
 * each hook either swallows it or passes it on through CallNextHookEx. Only an event that gets
 * past the last hook changes the key state that GetAsyncKeyState reports. The walk's position and
 * the last error are kept per thread, while the rest is shared and goes back to defaults through
 * the registered reset.
 */
#include "app/platform/input_hooks.h"
#include "app/platform/platform.h"
#include "app/platform/sim/input_sim.h"
#include "app/platform/sim/sim_control.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>
#include <stdexcept>

namespace platform {
namespace {

constexpr uint32_t kErrorHotkeyAlreadyRegistered = 1409;
constexpr uint32_t kErrorCallNotImplemented = 120;
constexpr uint32_t kErrorInvalidHookHandle = 1404;

struct Hook {
  uintptr_t handle = 0;
  int kind = 0;
  LowLevelHookProc proc = nullptr;
  void* context = nullptr;
};

struct InputState {
  std::vector<sim::SimHotkey> hotkeys;
  // Pairs of modifiers and virtual key, compared with kModNoRepeat masked out.
  std::vector<std::pair<uint32_t, uint32_t>> held_elsewhere;
  std::optional<uint32_t> register_error;
  std::vector<Hook> chain;  // newest first
  // An entry may hold nullopt, which means the same as no entry, so a lookup has to test the value
  // as well as the key.
  std::map<int, std::optional<uint32_t>> hook_errors;
  // Starts above zero because SetWindowsHookExW returns 0 for failure.
  uintptr_t next_handle = 0x1000;
  std::map<int, bool> down;
  std::map<int, bool> pressed_since;  // cleared by the next query, whoever asks
  bool key_state_throws = false;
  int key_state_queries = 0;
  std::optional<double> clock;
};

std::mutex g_mutex;
InputState g_state;
// Written only on failure, so a successful call leaves the previous code in place. The reset does
// not touch it either.
thread_local uint32_t t_last_error = 0;

const bool g_registered = sim::detail::register_reset([] {
  std::lock_guard lock(g_mutex);
  g_state = InputState{};
});

// The chain walk of the event being delivered on this thread.
struct Dispatch {
  // Points at the local copy in deliver(), so it is valid only until that call returns.
  const std::vector<Hook>* chain = nullptr;
  size_t index = 0;
  int code = 0;
  bool reached_system = false;
};
thread_local Dispatch* t_dispatch = nullptr;

// Runs the hook at the current index without moving it; CallNextHookEx does the moving. With two
// hooks, index 0 calls the newest, 1 the older one, and 2 equals the size, so the event has
// reached the system. An empty chain gets there at once.
intptr_t call_from(Dispatch& d, uintptr_t wparam, intptr_t lparam) {
  if (d.index >= d.chain->size()) {
    d.reached_system = true;
    return 0;
  }
  const Hook& h = (*d.chain)[d.index];
  return h.proc(h.context, d.code, wparam, lparam);
}

sim::Delivery deliver(int kind, uint32_t message, intptr_t lparam) {
  std::vector<Hook> chain;
  {
    // The matching hooks are copied so that the procedures run without g_mutex, which is not
    // recursive: they may query keys or install and remove hooks. Such changes to the chain take
    // effect from the next event, not this one.
    std::lock_guard lock(g_mutex);
    for (const Hook& h : g_state.chain)
      if (h.kind == kind) chain.push_back(h);
  }
  Dispatch d;
  d.chain = &chain;
  // A procedure may inject another event, so the outer walk is put back once the inner one is
  // done.
  Dispatch* outer = t_dispatch;
  t_dispatch = &d;
  sim::Delivery out;
  out.result = call_from(d, message, lparam);
  t_dispatch = outer;
  out.reached_system = d.reached_system;
  return out;
}

bool held(const InputState& s, int vk) {
  auto it = s.down.find(vk);
  return it != s.down.end() && it->second;
}

}  // namespace

bool RegisterHotKey(int id, uint32_t modifiers, uint32_t vk) {
  std::lock_guard lock(g_mutex);
  if (!is_windows()) {
    t_last_error = kErrorCallNotImplemented;
    return false;
  }
  if (g_state.register_error) {
    t_last_error = *g_state.register_error;
    return false;
  }
  const uint32_t keys = modifiers & ~kModNoRepeat;
  // kModNoRepeat is ignored on both sides: a combination registered with the flag collides with
  // the same one without it, under any id.
  const auto taken = [&](uint32_t m, uint32_t v) { return (m & ~kModNoRepeat) == keys && v == vk; };
  const bool elsewhere = std::any_of(g_state.held_elsewhere.begin(), g_state.held_elsewhere.end(),
                                     [&](const auto& p) { return taken(p.first, p.second); });
  const bool here = std::any_of(g_state.hotkeys.begin(), g_state.hotkeys.end(), [&](const sim::SimHotkey& h) {
    // An id can be in force only once, even with different keys, which lets UnregisterHotKey stop
    // at its first match.
    return h.id == id || taken(h.modifiers, h.vk);
  });
  if (elsewhere || here) {
    t_last_error = kErrorHotkeyAlreadyRegistered;
    return false;
  }
  // Stores the modifiers as given, kModNoRepeat included, so registered_hotkeys() shows what the
  // caller passed.
  g_state.hotkeys.push_back({id, modifiers, vk});
  return true;
}

bool UnregisterHotKey(int id) {
  std::lock_guard lock(g_mutex);
  auto& v = g_state.hotkeys;
  auto it = std::find_if(v.begin(), v.end(), [&](const sim::SimHotkey& h) { return h.id == id; });
  if (it == v.end()) {
    t_last_error = 1419;  // ERROR_HOTKEY_NOT_REGISTERED
    return false;
  }
  v.erase(it);
  return true;
}

uint32_t GetLastError() { return t_last_error; }

// The simulation's native message is the MSG layout the Windows backend reads.
std::optional<int> hotkey_id_of_message(const void* message) {
  if (!message || !is_windows()) return std::nullopt;
  // The cast is unchecked: the caller must pass a pointer to a NativeMsg or something laid out
  // like it.
  const auto* m = static_cast<const sim::NativeMsg*>(message);
  if (m->message != kWmHotkey) return std::nullopt;
  return static_cast<int>(m->wParam);
}

uintptr_t SetWindowsHookExW(int kind, LowLevelHookProc proc, void* context) {
  std::lock_guard lock(g_mutex);
  // Bad arguments are refused before the error set by set_hook_error is looked at, so they report
  // 87 even when another code is set.
  if (!is_windows() || !proc || (kind != kWhKeyboardLL && kind != kWhMouseLL)) {
    t_last_error = is_windows() ? 87 : kErrorCallNotImplemented;  // ERROR_INVALID_PARAMETER
    return 0;
  }
  if (auto it = g_state.hook_errors.find(kind); it != g_state.hook_errors.end() && it->second) {
    t_last_error = *it->second;
    return 0;
  }
  const uintptr_t handle = g_state.next_handle++;
  // Both kinds share this list; deliver() filters by kind and keeps the newest-first order.
  g_state.chain.insert(g_state.chain.begin(), Hook{handle, kind, proc, context});
  return handle;
}

// Moves this thread's walk one hook further and returns that hook's result, so each procedure can
// pass on or replace what the older ones answered. Outside a delivery there is nothing to walk and
// the answer is 0. The hook handle is not needed, as the position is in t_dispatch.
intptr_t CallNextHookEx(int code, uintptr_t wparam, intptr_t lparam) {
  Dispatch* d = t_dispatch;
  if (!d) return 0;
  d->code = code;
  ++d->index;
  return call_from(*d, wparam, lparam);
}

bool UnhookWindowsHookEx(uintptr_t hook) {
  std::lock_guard lock(g_mutex);
  auto& c = g_state.chain;
  auto it = std::find_if(c.begin(), c.end(), [&](const Hook& h) { return h.handle == hook; });
  if (it == c.end()) {
    t_last_error = kErrorInvalidHookHandle;
    return false;
  }
  c.erase(it);
  return true;
}

uint16_t GetAsyncKeyState(int vk) {
  std::lock_guard lock(g_mutex);
  // Counted before the throw, so failing queries show up in key_state_queries() too.
  ++g_state.key_state_queries;
  if (g_state.key_state_throws) throw std::runtime_error("simulated key state failure");
  bool down = held(g_state, vk);
  // A generic modifier counts as down when its own entry, the left key or the right key is down.
  if (vk == kVkControl) down = down || held(g_state, kVkLControl) || held(g_state, kVkRControl);
  if (vk == kVkMenu) down = down || held(g_state, kVkLMenu) || held(g_state, kVkRMenu);
  if (vk == kVkShift) down = down || held(g_state, kVkLShift) || held(g_state, kVkRShift);
  // Reads and clears the bit of vk itself in one step under the lock, so a second query finds it
  // false.
  const bool since = std::exchange(g_state.pressed_since[vk], false);
  return static_cast<uint16_t>((down ? kKeyDownBit : 0) | (since ? kKeyPressedSinceBit : 0));
}

double monotonic_seconds() {
  {
    std::lock_guard lock(g_mutex);
    if (g_state.clock) return *g_state.clock;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace sim {

std::vector<SimHotkey> registered_hotkeys() {
  std::lock_guard lock(g_mutex);
  return g_state.hotkeys;
}

void hold_hotkey_elsewhere(uint32_t modifiers, uint32_t vk) {
  std::lock_guard lock(g_mutex);
  g_state.held_elsewhere.emplace_back(modifiers, vk);
}

void set_register_hotkey_error(std::optional<uint32_t> error) {
  std::lock_guard lock(g_mutex);
  g_state.register_error = error;
}

std::vector<SimHook> hook_chain() {
  std::lock_guard lock(g_mutex);
  std::vector<SimHook> out;
  for (const Hook& h : g_state.chain) out.push_back({h.handle, h.kind});
  return out;
}

void set_hook_error(int kind, std::optional<uint32_t> error) {
  std::lock_guard lock(g_mutex);
  g_state.hook_errors[kind] = error;
}

Delivery inject_key(uint32_t message, uint32_t vk) {
  // Lives on this stack frame; procedures get its address as lparam and must not keep it after
  // they return.
  KbdLLHookStruct event;
  event.vkCode = vk;
  const Delivery d = deliver(kWhKeyboardLL, message, reinterpret_cast<intptr_t>(&event));
  // The state changes after the walk, so a procedure that queries this key still sees it as it was
  // before the event. A swallowed event leaves the state alone.
  if (d.reached_system) {
    const bool down = message == kWmKeyDown || message == kWmSysKeyDown;
    const bool up = message == kWmKeyUp || message == kWmSysKeyUp;
    if (down || up) set_key_down(static_cast<int>(vk), down);
  }
  return d;
}

Delivery inject_mouse(uint32_t message) {
  struct {
    int32_t x = 0, y = 0;
    uint32_t mouseData = 0, flags = 0, time = 0;
    uintptr_t dwExtraInfo = 0;
  } event;
  const Delivery d = deliver(kWhMouseLL, message, reinterpret_cast<intptr_t>(&event));
  if (d.reached_system) {
    if (message == kWmLButtonDown || message == kWmLButtonUp) set_key_down(kVkLButton, message == kWmLButtonDown);
    if (message == kWmRButtonDown || message == kWmRButtonUp) set_key_down(kVkRButton, message == kWmRButtonDown);
  }
  return d;
}

void set_key_down(int vk, bool down) {
  std::lock_guard lock(g_mutex);
  // Only a change from up to down counts as a press. After down, query, down again, the second
  // down is a repeat and the bit stays clear.
  if (down && !held(g_state, vk)) g_state.pressed_since[vk] = true;
  g_state.down[vk] = down;
}

void set_key_state(int vk, bool down, bool pressed_since) {
  std::lock_guard lock(g_mutex);
  g_state.down[vk] = down;
  g_state.pressed_since[vk] = pressed_since;
}

int key_state_queries() {
  std::lock_guard lock(g_mutex);
  return g_state.key_state_queries;
}

void set_key_state_throws(bool on) {
  std::lock_guard lock(g_mutex);
  g_state.key_state_throws = on;
}

void set_clock(std::optional<double> seconds) {
  std::lock_guard lock(g_mutex);
  g_state.clock = seconds;
}

}  // namespace sim
}  // namespace platform
