/*
 * Calls two user32 window functions that are looked up at run time, and returns false when the
 * system lacks them.
 */
#include "app/platform/window.h"

#include <windows.h>

#include "app/platform/win/win_proc.h"

namespace platform {

bool SetWindowCompositionAttribute(uintptr_t hwnd, WindowCompositionAttribData* data) {
  using Fn = BOOL(WINAPI*)(HWND, WindowCompositionAttribData*);
  auto fn = win::system_function<Fn>(L"user32.dll", "SetWindowCompositionAttribute");
  if (!fn) return false;
  // The function's own answer is dropped: true means it exists and was called, unlike
  // SetWindowDisplayAffinity below, which returns what the system answered.
  fn(reinterpret_cast<HWND>(hwnd), data);
  return true;
}

bool SetWindowDisplayAffinity(uintptr_t hwnd, uint32_t affinity) {
  // Looked up at run time: older SDK headers lack the declaration.
  using Fn = BOOL(WINAPI*)(HWND, DWORD);
  auto fn = win::system_function<Fn>(L"user32.dll", "SetWindowDisplayAffinity");
  if (!fn) return false;
  return fn(reinterpret_cast<HWND>(hwnd), static_cast<DWORD>(affinity)) != FALSE;
}

}  // namespace platform
