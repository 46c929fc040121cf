// Test controls of the simulated input facilities: the hot-key table, the
// low-level hook chain, the key states, the clock and the keyboard listener.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/keyboard_listener.h"

namespace platform::sim {

// --- hot keys ---
struct SimHotkey {
  int id = 0;
  uint32_t modifiers = 0;
  uint32_t vk = 0;
};
// The hot keys in force, in registration order.
std::vector<SimHotkey> registered_hotkeys();
// Another program holds this combination (modifiers without kModNoRepeat):
// registering it is refused with ERROR_HOTKEY_ALREADY_REGISTERED (1409).
void hold_hotkey_elsewhere(uint32_t modifiers, uint32_t vk);
// Every RegisterHotKey call is refused with this code (nullopt: accepted).
void set_register_hotkey_error(std::optional<uint32_t> error);

// The native message the simulated event filter reads: the MSG layout.
struct NativeMsg {
  uintptr_t hwnd = 0;
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  uint32_t time = 0;
  int32_t x = 0, y = 0;
  uint32_t lPrivate = 0;
};

// --- hook chain ---
struct SimHook {
  uintptr_t handle = 0;
  int kind = 0;  // kWhKeyboardLL or kWhMouseLL
};
// Installed hooks, the one called first (the newest) first.
std::vector<SimHook> hook_chain();
// SetWindowsHookExW of this kind is refused with this code (nullopt: accepted).
void set_hook_error(int kind, std::optional<uint32_t> error);

struct Delivery {
  bool reached_system = false;  // every hook passed the event on
  intptr_t result = 0;          // what the first hook returned
};
// One keyboard event through the chain (message kWmKeyDown..kWmSysKeyUp).
// When it reaches the system, the key's state follows it.
Delivery inject_key(uint32_t message, uint32_t vk);
// One mouse event through the chain; button messages that reach the system
// set the button's state.
Delivery inject_mouse(uint32_t message);

// Sets a key's state without an event (a key-up the hooks never saw). A key
// that goes down sets its "pressed since" bit, as every press does.
void set_key_down(int vk, bool down);
// Sets both bits GetAsyncKeyState answers next (a press and release between
// two queries leaves the key up with the bit set).
void set_key_state(int vk, bool down, bool pressed_since);
// GetAsyncKeyState calls so far (a poll's progress).
int key_state_queries();
// GetAsyncKeyState throws while this is on (a failure inside a procedure).
void set_key_state_throws(bool on);

// Fixes monotonic_seconds() at a value (nullopt: the real clock).
void set_clock(std::optional<double> seconds);

// --- keyboard listener ---
void set_keyboard_listener_available(bool available);
// The next starts fail with this text (nullopt: they succeed).
void set_keyboard_listener_start_error(std::optional<std::string> error);
// Listener threads running now.
int running_keyboard_listeners();
// Hands one event to every running listener and returns once their threads
// have handled it. False when no listener runs.
bool feed_keyboard_listener(bool press, const ListenedKey& key);

}  // namespace platform::sim
