// Test controls of the simulated known folders.
#pragma once

#include <optional>
#include <string>

namespace platform::sim {

// The folder startup_folder() answers; nullopt (the default) for "unknown".
void set_startup_folder(std::optional<std::string> path);

}  // namespace platform::sim
