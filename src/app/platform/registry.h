// Registry of the current user (HKEY_CURRENT_USER), read only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A REG_DWORD value under HKEY_CURRENT_USER\subkey; nullopt when the key or
// value is missing, of another type, or cannot be read.
std::optional<uint32_t> reg_read_dword(const std::string& subkey, const std::string& name);

// A REG_SZ value under HKEY_CURRENT_USER\subkey (UTF-8); nullopt as above.
std::optional<std::string> reg_read_string(const std::string& subkey, const std::string& name);

}  // namespace platform
