// UTF-8 <-> UTF-16 for the Windows backend.
#pragma once

#include <string>

namespace platform::win {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

}  // namespace platform::win
