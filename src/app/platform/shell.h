// shell32: application identity.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// SetCurrentProcessExplicitAppUserModelID. Returns the HRESULT (0 is S_OK).
int32_t SetCurrentProcessExplicitAppUserModelID(const std::string& app_id);

}  // namespace platform
