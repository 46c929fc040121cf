#include "app/platform/window.h"

#include <windows.h>

namespace platform {

bool SetWindowCompositionAttribute(uintptr_t hwnd, WindowCompositionAttribData* data) {
  using Fn = BOOL(WINAPI*)(HWND, WindowCompositionAttribData*);
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  if (!user32) user32 = ::LoadLibraryW(L"user32.dll");
  if (!user32) return false;
  auto fn = reinterpret_cast<Fn>(::GetProcAddress(user32, "SetWindowCompositionAttribute"));
  if (!fn) return false;
  fn(reinterpret_cast<HWND>(hwnd), data);
  return true;
}

bool SetWindowDisplayAffinity(uintptr_t hwnd, uint32_t affinity) {
  // Looked up at run time: older SDK headers lack the declaration.
  using Fn = BOOL(WINAPI*)(HWND, DWORD);
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  if (!user32) user32 = ::LoadLibraryW(L"user32.dll");
  if (!user32) return false;
  auto fn = reinterpret_cast<Fn>(::GetProcAddress(user32, "SetWindowDisplayAffinity"));
  if (!fn) return false;
  return fn(reinterpret_cast<HWND>(hwnd), static_cast<DWORD>(affinity)) != FALSE;
}

}  // namespace platform
