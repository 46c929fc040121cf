/*
 * Wraps global hotkeys and low-level input hooks so that a hook procedure can receive a context
 * pointer. Installing a hook claims a slot, fills it and gives the system that slot's trampoline;
 * on an event the trampoline reads the slot and calls the stored procedure. Unhooking finds the
 * slot by its handle and frees it. The lock covers installing and removing, while the trampolines
 * rely on the atomics alone.
 */
#include "app/platform/input_hooks.h"

#include <windows.h>

#include <atomic>
#include <chrono>

namespace platform {
namespace {

// The system passes a hook procedure no context: each installed hook takes a
// slot whose fixed trampoline calls the procedure with its context.
struct Slot {
  std::atomic<LowLevelHookProc> proc{nullptr};
  std::atomic<void*> context{nullptr};
  // hook and used are read and written under g_slots_lock.
  HHOOK hook = nullptr;
  bool used = false;
};

// Limits how many hooks can be installed at once; the trampoline table is built from the same
// number.
constexpr int kSlots = 8;
Slot g_slots[kSlots];
SRWLOCK g_slots_lock = SRWLOCK_INIT;  // installing and removing only, never in a procedure

struct SlotsLock {
  SlotsLock() { ::AcquireSRWLockExclusive(&g_slots_lock); }
  ~SlotsLock() { ::ReleaseSRWLockExclusive(&g_slots_lock); }
  SlotsLock(const SlotsLock&) = delete;
  SlotsLock& operator=(const SlotsLock&) = delete;
};

template <int N>
LRESULT CALLBACK trampoline(int code, WPARAM wparam, LPARAM lparam) {
  LowLevelHookProc proc = g_slots[N].proc.load(std::memory_order_acquire);
  // An empty slot passes the event on, so input is not lost.
  if (!proc) return ::CallNextHookEx(nullptr, code, wparam, lparam);
  return proc(g_slots[N].context.load(std::memory_order_acquire), code, static_cast<uintptr_t>(wparam),
              static_cast<intptr_t>(lparam));
}

template <int... N>
constexpr HOOKPROC trampoline_at(int i, std::integer_sequence<int, N...>) {
  // Expands to one trampoline for each slot number, which turns the run-time index into a template
  // argument.
  constexpr HOOKPROC table[] = {&trampoline<N>...};
  return table[i];
}

}  // namespace

bool RegisterHotKey(int id, uint32_t modifiers, uint32_t vk) {
  // Without a window, WM_HOTKEY goes to the queue of the calling thread, so that thread must run a
  // message loop and also do the unregistering.
  return ::RegisterHotKey(nullptr, id, static_cast<UINT>(modifiers), static_cast<UINT>(vk)) != FALSE;
}

bool UnregisterHotKey(int id) { return ::UnregisterHotKey(nullptr, id) != FALSE; }

uint32_t GetLastError() { return static_cast<uint32_t>(::GetLastError()); }

std::optional<int> hotkey_id_of_message(const void* message) {
  if (!message) return std::nullopt;
  const auto* msg = static_cast<const MSG*>(message);
  if (msg->message != WM_HOTKEY) return std::nullopt;
  return static_cast<int>(msg->wParam);
}

uintptr_t SetWindowsHookExW(int kind, LowLevelHookProc proc, void* context) {
  if (!proc || (kind != kWhKeyboardLL && kind != kWhMouseLL)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SlotsLock lock;
  int i = 0;
  while (i < kSlots && g_slots[i].used) ++i;
  if (i == kSlots) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  Slot& s = g_slots[i];
  // Context goes in before proc: a trampoline that sees the procedure then also sees its context.
  // Both precede the system call, as events may arrive as soon as the hook exists.
  s.context.store(context, std::memory_order_release);
  s.proc.store(proc, std::memory_order_release);
  HHOOK hook = ::SetWindowsHookExW(kind, trampoline_at(i, std::make_integer_sequence<int, kSlots>{}), nullptr, 0);
  if (!hook) {
    // Saved first and set again below, so the caller reads the error of the failed install.
    const DWORD err = ::GetLastError();
    s.proc.store(nullptr);
    s.context.store(nullptr);
    ::SetLastError(err);
    return 0;
  }
  s.hook = hook;
  s.used = true;
  return reinterpret_cast<uintptr_t>(hook);
}

intptr_t CallNextHookEx(int code, uintptr_t wparam, intptr_t lparam) {
  return static_cast<intptr_t>(
      ::CallNextHookEx(nullptr, code, static_cast<WPARAM>(wparam), static_cast<LPARAM>(lparam)));
}

bool UnhookWindowsHookEx(uintptr_t hook) {
  SlotsLock lock;
  HHOOK h = reinterpret_cast<HHOOK>(hook);
  for (Slot& s : g_slots) {
    if (!s.used || s.hook != h) continue;
    const bool ok = ::UnhookWindowsHookEx(h) != FALSE;
    const DWORD err = ::GetLastError();
    // The slot is freed whatever the system answered; ok and err still report that answer.
    s.proc.store(nullptr, std::memory_order_release);
    s.context.store(nullptr, std::memory_order_release);
    s.hook = nullptr;
    s.used = false;
    ::SetLastError(err);
    return ok;
  }
  ::SetLastError(ERROR_INVALID_HOOK_HANDLE);
  return false;
}

// The cast keeps the bits: 0x8000 is set while the key is down.
uint16_t GetAsyncKeyState(int vk) { return static_cast<uint16_t>(::GetAsyncKeyState(vk)); }

// Counts from an arbitrary start, so only differences between two readings mean something.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace platform
