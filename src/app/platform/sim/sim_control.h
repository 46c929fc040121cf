// Test controls of the simulated platform (non-Windows builds only).
// Every facility keeps its simulated state here; reset() puts all of it back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::sim {

// Back to the defaults: not Windows, the real environment, nothing recorded.
void reset();

// Makes is_windows() answer `on`, so the Windows roads can be exercised.
void set_windows(bool on);

// Overrides one environment variable: a value, or nullopt for "not set".
void set_env(const std::string& name, std::optional<std::string> value);
// Overrides the running executable's path (nullopt: the real one).
void set_program_path(std::optional<std::string> path);
// Overrides the program folder (nullopt: the real one).
void set_program_dir(std::optional<std::string> dir);
// Overrides the path separator (Windows uses '\\').
void set_path_separator(std::optional<char> sep);

// Application identities passed to SetCurrentProcessExplicitAppUserModelID.
std::vector<std::string> app_user_model_ids();
// The HRESULT the next calls return (default 0).
void set_app_user_model_id_result(int32_t hr);

namespace detail {
// Lets a facility's simulation take part in reset(). Returns true for static init.
bool register_reset(std::function<void()> fn);
}  // namespace detail

}  // namespace platform::sim
