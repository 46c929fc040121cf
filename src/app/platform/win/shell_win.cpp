/*
 * Sets the process's taskbar identity and returns the HRESULT as a number, where negative means
 * failure.
 */
#include "app/platform/shell.h"
#include "app/platform/win/win_text.h"

#include <windows.h>
#include <shobjidl.h>

namespace platform {

int32_t SetCurrentProcessExplicitAppUserModelID(const std::string& app_id) {
  std::wstring id = win::widen(app_id);
  return static_cast<int32_t>(::SetCurrentProcessExplicitAppUserModelID(id.c_str()));
}

}  // namespace platform
