#include "app/platform/registry.h"
#include "app/platform/win/win_text.h"

#include <windows.h>

#include <vector>

namespace platform {

std::optional<uint32_t> reg_read_dword(const std::string& subkey, const std::string& name) {
  std::wstring key = win::widen(subkey);
  std::wstring value = win::widen(name);
  DWORD data = 0;
  DWORD size = sizeof(data);
  LONG rc = ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_DWORD, nullptr,
                           &data, &size);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return static_cast<uint32_t>(data);
}

std::optional<std::string> reg_read_string(const std::string& subkey, const std::string& name) {
  std::wstring key = win::widen(subkey);
  std::wstring value = win::widen(name);
  DWORD size = 0;
  LONG rc = ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr,
                           nullptr, &size);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  rc = ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr,
                      buf.data(), &size);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return win::narrow(std::wstring(buf.data()));
}

}  // namespace platform
