// Process environment and the program's own location. Texts are UTF-8.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The value of an environment variable, or nullopt when it is not set.
std::optional<std::string> get_env(const std::string& name);

// Absolute path of the running executable file (empty when the system cannot tell).
std::string program_path();

// Absolute path of the folder that holds the executable (no trailing separator).
std::string program_dir();

// The separator this system puts between the parts of a path.
char path_separator();

}  // namespace platform
