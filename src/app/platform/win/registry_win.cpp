/*
 * Reads, writes and deletes values under HKEY_CURRENT_USER, with names and texts in UTF-8. The two
 * typed readers reduce every failure to nullopt, while reg_read_value tells a missing value from a
 * failed read and also judges whether the value is empty. The writers return false on failure and
 * describe it through error when that is given. No key stays open between calls.
 */
#include "app/platform/registry.h"
#include "app/platform/win/win_text.h"

#include <windows.h>

#include <vector>

namespace platform {
namespace {

// Turns a system code into its message without the trailing line break, or into "error 5" style
// text when there is none.
std::string error_text(LONG code) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  // FormatMessageW allocated the buffer, which is therefore freed with LocalFree.
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  std::string out = win::narrow(text);
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

bool fail(LONG code, std::string* error) {
  if (error) *error = error_text(code);
  return false;
}

// Closes the key on every way out.
struct KeyHolder {
  // Stays null when opening fails, and then nothing is closed.
  HKEY key = nullptr;
  ~KeyHolder() {
    if (key) ::RegCloseKey(key);
  }
};

// Either the key or the value being absent counts as missing.
bool missing(LONG rc) { return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND; }

}  // namespace

std::optional<uint32_t> reg_read_dword(const std::string& subkey, const std::string& name) {
  std::wstring key = win::widen(subkey);
  std::wstring value = win::widen(name);
  DWORD data = 0;
  DWORD size = sizeof(data);
  // The flag admits a REG_DWORD alone, so a value of another type also gives nullopt.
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
  // The size is in bytes and includes the terminator: "ab" gives 6, so 6 / 2 + 1 = 4 characters.
  // The spare one stays zero.
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  rc = ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr,
                      buf.data(), &size);
  // A value that outgrew the buffer between the two calls ends here as nullopt; reg_read_value
  // tries again instead.
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return win::narrow(std::wstring(buf.data()));
}

// Found comes with is_text and text for string types and with empty for every type. A missing key
// or value returns the result as it was constructed, and other errors give Failed with a message.
RegValue reg_read_value(const std::string& subkey, const std::string& name) {
  RegValue out;
  const std::wstring key_name = win::widen(subkey);
  const std::wstring value_name = win::widen(name);
  KeyHolder key;
  LONG rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0, KEY_READ, &key.key);
  if (rc == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD size = 0;
    rc = ::RegQueryValueExW(key.key, value_name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data;
    // The value may grow between the two calls.
    while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
      // The four extra zero bytes keep the buffer pointer non-null even for a size of 0; with a
      // null pointer the call would merely report the size. They are not offered to the call,
      // which gets the plain size.
      data.assign(size + sizeof(wchar_t) * 2, 0);
      DWORD got = size;
      rc = ::RegQueryValueExW(key.key, value_name.c_str(), nullptr, &type, data.data(), &got);
      if (rc == ERROR_SUCCESS) {
        size = got;
        break;
      }
      // The call has put the size now needed into got, and the loop tries again with that.
      if (rc == ERROR_MORE_DATA) size = got;
    }
    if (rc == ERROR_SUCCESS) {
      out.status = RegValue::Status::Found;
      if (type == REG_SZ || type == REG_EXPAND_SZ) {
        const auto* chars = reinterpret_cast<const wchar_t*>(data.data());
        // Stored text may or may not carry terminators, so trailing zeros are cut by hand: "ab" in
        // 6 bytes is 3 characters, then 2.
        std::wstring text(chars, size / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        out.is_text = true;
        out.text = win::narrow(text);
        out.empty = text.empty();
      } else if (type == REG_DWORD || type == REG_QWORD) {
        // A number is empty when all its bytes are 0, so a DWORD of 0 counts as empty and 256 does
        // not.
        out.empty = true;
        for (DWORD i = 0; i < size; ++i) out.empty = out.empty && data[i] == 0;
      } else if (type == REG_MULTI_SZ) {
        // No texts: nothing but terminators.
        const auto* chars = reinterpret_cast<const wchar_t*>(data.data());
        out.empty = true;
        for (DWORD i = 0; i < size / sizeof(wchar_t); ++i) out.empty = out.empty && chars[i] == L'\0';
      } else {
        // Other types, such as binary data, are empty only without bytes: a single zero byte is
        // content.
        out.empty = size == 0;
      }
      return out;
    }
  }
  if (missing(rc)) return out;
  out.status = RegValue::Status::Failed;
  out.error = error_text(rc);
  return out;
}

bool reg_write_string(const std::string& subkey, const std::string& name, const std::string& value,
                      std::string* error) {
  const std::wstring key_name = win::widen(subkey);
  const std::wstring value_name = win::widen(name);
  const std::wstring data = win::widen(value);
  KeyHolder key;
  // Opens the key if it exists, otherwise creates it.
  LONG rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE, nullptr, &key.key, nullptr);
  if (rc != ERROR_SUCCESS) return fail(rc, error);
  // The size is in bytes and must include the terminator: "ab" is (2 + 1) * 2 = 6.
  rc = ::RegSetValueExW(key.key, value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return fail(rc, error);
  return true;
}

// Succeeds when the value is gone afterwards, so deleting a missing value, or one under a missing
// key, returns true.
bool reg_delete_value(const std::string& subkey, const std::string& name, std::string* error) {
  const std::wstring key_name = win::widen(subkey);
  const std::wstring value_name = win::widen(name);
  KeyHolder key;
  LONG rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, key_name.c_str(), 0, KEY_SET_VALUE, &key.key);
  if (missing(rc)) return true;
  if (rc != ERROR_SUCCESS) return fail(rc, error);
  rc = ::RegDeleteValueW(key.key, value_name.c_str());
  if (rc == ERROR_SUCCESS || missing(rc)) return true;
  return fail(rc, error);
}

}  // namespace platform
