// Folders the system names for the current user.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The user's Startup folder (FOLDERID_Startup), UTF-8, without a trailing
// separator; nullopt when the system cannot tell.
std::optional<std::string> startup_folder();

}  // namespace platform
