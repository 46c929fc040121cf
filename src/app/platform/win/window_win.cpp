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

}  // namespace platform
