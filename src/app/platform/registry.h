// Registry of the current user (HKEY_CURRENT_USER).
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

// One value read with its kind, telling "missing" apart from a failure.
struct RegValue {
  enum class Status { Found, Missing, Failed };
  Status status = Status::Missing;
  // REG_SZ or REG_EXPAND_SZ (left unexpanded): `text` holds the data (UTF-8).
  bool is_text = false;
  std::string text;
  // The data is empty: "", a zero number, no bytes, or no texts.
  bool empty = true;
  // The system's description when status is Failed.
  std::string error;
};

// Opens the key for reading and queries the value; never creates the key.
RegValue reg_read_value(const std::string& subkey, const std::string& name);

// Creates the key when missing and sets the value to REG_SZ `value`, replacing
// a value of any type. False with the system's description in `error`.
bool reg_write_string(const std::string& subkey, const std::string& name, const std::string& value,
                      std::string* error = nullptr);

// Deletes the value. A missing key or value counts as done (true).
bool reg_delete_value(const std::string& subkey, const std::string& name, std::string* error = nullptr);

}  // namespace platform
