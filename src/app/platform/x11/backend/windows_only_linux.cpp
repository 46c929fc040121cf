// The Windows-only facilities on Linux, answering as a system without them:
// no cursor capture, no display devices, no registry, no hooks or hot keys,
// no key states, no window composition or display affinity, no application
// identity, no Startup folder.
#include <chrono>

#include "app/platform/cursor.h"
#include "app/platform/displays.h"
#include "app/platform/input_hooks.h"
#include "app/platform/known_folders.h"
#include "app/platform/registry.h"
#include "app/platform/shell.h"
#include "app/platform/window.h"

namespace platform {
namespace {

constexpr uint32_t kErrorCallNotImplemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED
constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);  // E_NOTIMPL
constexpr const char* kNoRegistry = "no registry on this system";

}  // namespace

SystemCursorCapture capture_system_cursor() { return {}; }

bool EnumDisplayDevicesW(uint32_t, DisplayDevice&) { return false; }
bool EnumDisplaySettingsExW(const std::string&, DisplayMode&) { return false; }

std::optional<uint32_t> reg_read_dword(const std::string&, const std::string&) { return std::nullopt; }
std::optional<std::string> reg_read_string(const std::string&, const std::string&) { return std::nullopt; }
RegValue reg_read_value(const std::string&, const std::string&) { return {}; }
bool reg_write_string(const std::string&, const std::string&, const std::string&, std::string* error) {
  if (error) *error = kNoRegistry;
  return false;
}
// Nothing can be stored, so there is never a value to delete.
bool reg_delete_value(const std::string&, const std::string&, std::string*) { return true; }

bool RegisterHotKey(int, uint32_t, uint32_t) { return false; }
bool UnregisterHotKey(int) { return false; }
uint32_t GetLastError() { return kErrorCallNotImplemented; }
std::optional<int> hotkey_id_of_message(const void*) { return std::nullopt; }
uintptr_t SetWindowsHookExW(int, LowLevelHookProc, void*) { return 0; }
intptr_t CallNextHookEx(int, uintptr_t, intptr_t) { return 0; }
bool UnhookWindowsHookEx(uintptr_t) { return false; }
uint16_t GetAsyncKeyState(int) { return 0; }

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int32_t SetCurrentProcessExplicitAppUserModelID(const std::string&) { return kNotImplemented; }

bool SetWindowCompositionAttribute(uintptr_t, WindowCompositionAttribData*) { return false; }
bool SetWindowDisplayAffinity(uintptr_t, uint32_t) { return false; }

std::optional<std::string> startup_folder() { return std::nullopt; }

}  // namespace platform
