/*
 * Looks up the current user's Startup folder as a UTF-8 path, or nothing when the system cannot
 * supply it; the system allocates the path and it is freed here.
 */
#include "app/platform/known_folders.h"
#include "app/platform/win/win_text.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace platform {

std::optional<std::string> startup_folder() {
  PWSTR path = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Startup, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::string> result;
  if (SUCCEEDED(hr) && path) result = win::narrow(std::wstring(path));
  ::CoTaskMemFree(path);  // also required after a failure; accepts null
  return result;
}

}  // namespace platform
