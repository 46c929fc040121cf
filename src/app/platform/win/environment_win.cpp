/*
 * Answers questions about the process's surroundings in UTF-8: environment variables and where the
 * program file lies.
 */
#include "app/platform/environment.h"
#include "app/platform/win/win_text.h"

#include <windows.h>

namespace platform {

std::optional<std::string> get_env(const std::string& name) {
  std::wstring wname = win::widen(name);
  // With no buffer the call returns the size including the terminator, with a buffer the length
  // without it: "abc" gives 4, then 3, and the resize drops the terminator.
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return win::narrow(value);
}

namespace {

std::wstring module_path() {
  // 32768 characters hold the longest path Windows supports.
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  return path;
}

}  // namespace

std::string program_path() { return win::narrow(module_path()); }

std::string program_dir() {
  std::wstring path = module_path();
  auto slash = path.find_last_of(L"\\/");
  // Cuts at the last separator, so "C:\app\x.exe" becomes "C:\app"; a path without one stays
  // whole.
  if (slash != std::wstring::npos) path.resize(slash);
  return win::narrow(path);
}

char path_separator() { return '\\'; }

}  // namespace platform
