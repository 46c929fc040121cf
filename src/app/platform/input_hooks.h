// user32 input: system hot keys and their WM_HOTKEY message, low-level keyboard
// and mouse hooks, the asynchronous key state; kernel32 GetLastError; the
// monotonic clock the triggers time presses with.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// Values as Windows defines them; the names differ from the SDK's so that its
// macros cannot clash with them.
inline constexpr uint32_t kModAlt = 0x0001;
inline constexpr uint32_t kModControl = 0x0002;
inline constexpr uint32_t kModShift = 0x0004;
inline constexpr uint32_t kModNoRepeat = 0x4000;

inline constexpr uint32_t kWmHotkey = 0x0312;
inline constexpr uint32_t kWmKeyDown = 0x0100;
inline constexpr uint32_t kWmKeyUp = 0x0101;
inline constexpr uint32_t kWmSysKeyDown = 0x0104;
inline constexpr uint32_t kWmSysKeyUp = 0x0105;
inline constexpr uint32_t kWmMouseMove = 0x0200;
inline constexpr uint32_t kWmLButtonDown = 0x0201;
inline constexpr uint32_t kWmLButtonUp = 0x0202;
inline constexpr uint32_t kWmRButtonDown = 0x0204;
inline constexpr uint32_t kWmRButtonUp = 0x0205;

inline constexpr int kHcAction = 0;
inline constexpr int kWhKeyboardLL = 13;
inline constexpr int kWhMouseLL = 14;

inline constexpr int kVkLButton = 0x01;
inline constexpr int kVkRButton = 0x02;
inline constexpr int kVkShift = 0x10;
inline constexpr int kVkControl = 0x11;
inline constexpr int kVkMenu = 0x12;
inline constexpr int kVkSnapshot = 0x2C;
inline constexpr int kVkLShift = 0xA0;
inline constexpr int kVkRShift = 0xA1;
inline constexpr int kVkLControl = 0xA2;
inline constexpr int kVkRControl = 0xA3;
inline constexpr int kVkLMenu = 0xA4;
inline constexpr int kVkRMenu = 0xA5;

// The bit of GetAsyncKeyState's result set while the key is down.
inline constexpr uint16_t kKeyDownBit = 0x8000;
// The bit set when the key went down since the previous GetAsyncKeyState call
// of any caller; each call clears it, so callers compete for it.
inline constexpr uint16_t kKeyPressedSinceBit = 0x0001;

// KBDLLHOOKSTRUCT: what lParam of a low-level keyboard hook points to.
struct KbdLLHookStruct {
  uint32_t vkCode = 0;
  uint32_t scanCode = 0;
  uint32_t flags = 0;
  uint32_t time = 0;
  uintptr_t dwExtraInfo = 0;
};

// --- hot keys (UI thread) ---

// RegisterHotKey with no window: the hot key belongs to the calling thread and
// its WM_HOTKEY messages arrive in that thread's queue. False when refused
// (the reason is in GetLastError).
bool RegisterHotKey(int id, uint32_t modifiers, uint32_t vk);
// UnregisterHotKey with no window. False when refused.
bool UnregisterHotKey(int id);

// The thread's last error code (kernel32 GetLastError).
uint32_t GetLastError();

// Reads a native message the toolkit's event filter was given (a MSG on
// Windows). The hot-key id of a WM_HOTKEY message; nullopt for any other
// message, a null pointer, or off Windows.
std::optional<int> hotkey_id_of_message(const void* message);

// --- low-level hooks (installed from the UI thread; the procedure runs there) ---

// A hook procedure with the context given at installation. It must return
// promptly and must not throw.
using LowLevelHookProc = intptr_t (*)(void* context, int code, uintptr_t wparam, intptr_t lparam);

// SetWindowsHookExW(kind, ..., no module, thread 0) for kWhKeyboardLL or
// kWhMouseLL; the layer calls `proc` with `context` for every event. The hook
// handle, or 0 when refused (the reason is in GetLastError). The context must
// stay valid until UnhookWindowsHookEx has returned.
uintptr_t SetWindowsHookExW(int kind, LowLevelHookProc proc, void* context);
// CallNextHookEx with a null hook handle: passes the event on. Only from
// inside a hook procedure; its result is the procedure's result.
intptr_t CallNextHookEx(int code, uintptr_t wparam, intptr_t lparam);
// Removes a hook; after it returns the procedure is not called again.
// False when the system refused.
bool UnhookWindowsHookEx(uintptr_t hook);

// GetAsyncKeyState: bit kKeyDownBit is set while the key is down. Any thread.
uint16_t GetAsyncKeyState(int vk);

// Seconds of a monotonic clock. Any thread; no allocation.
double monotonic_seconds();

}  // namespace platform
