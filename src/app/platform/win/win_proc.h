// Functions looked up in a system library at run time (absent on older systems).
#pragma once

#include <windows.h>

namespace platform::win {

// The function `name` of the already loaded (or loadable) module, typed as Fn;
// nullptr when the module or the function is missing.
template <typename Fn>
Fn system_function(const wchar_t* module, const char* name) {
  HMODULE handle = ::GetModuleHandleW(module);
  if (!handle) handle = ::LoadLibraryW(module);
  if (!handle) return nullptr;
  FARPROC proc = ::GetProcAddress(handle, name);
  // Through void*: FARPROC has no parameters, the real function has.
  return proc ? reinterpret_cast<Fn>(reinterpret_cast<void*>(proc)) : nullptr;
}

}  // namespace platform::win
