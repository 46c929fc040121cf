// The process's real environment and location on Linux.
#pragma once

#include <optional>
#include <string>

namespace platform::x11 {

// getenv, as UTF-8; nullopt when the variable is not set.
std::optional<std::string> real_env(const std::string& name);

// The target of /proc/self/exe (empty when it cannot be read).
std::string real_program_path();

// The folder of /proc/self/exe ("." when it cannot be read).
std::string real_program_dir();

}  // namespace platform::x11
