/*
 * Keeps a simulated registry in a map from folded key and value names to either a number or a
 * text. Reads, writes and the test setters share this map under one mutex, so what one stores the
 * others find. Two separate switches refuse reads and writes, and a counter records the attempts
 * made through the platform functions, but not those of the test setters.
 */
#include "app/platform/registry.h"
#include "app/platform/sim/registry_sim.h"
#include "app/platform/sim/sim_control.h"

#include <cctype>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

namespace platform {
namespace {

using Value = std::variant<uint32_t, std::string>;

struct RegistryState {
  std::map<std::pair<std::string, std::string>, Value> values;
  // Affects reads only; writes and deletes look at write_denied.
  bool denied = false;
  bool write_denied = false;
  int changes = 0;
};

std::mutex g_mutex;
RegistryState g_state;

const bool g_registered = sim::detail::register_reset([] {
  std::lock_guard lock(g_mutex);
  g_state = RegistryState{};
});

// Key and value names are found in any letter case (ASCII letters fold).
std::pair<std::string, std::string> folded(const std::string& subkey, const std::string& name) {
  auto fold = [](std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char above 127 can become.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  return {fold(subkey), fold(name)};
}

// Gives a value only when it is stored as type T. A text of "5" read as uint32_t is nullopt, just
// like a missing value or refused access; reg_read_value tells these cases apart.
template <typename T>
std::optional<T> read(const std::string& subkey, const std::string& name) {
  std::lock_guard lock(g_mutex);
  if (g_state.denied) return std::nullopt;
  auto it = g_state.values.find(folded(subkey, name));
  if (it == g_state.values.end()) return std::nullopt;
  if (const T* v = std::get_if<T>(&it->second)) return *v;
  return std::nullopt;
}

constexpr const char* kDenied = "Access is denied.";

}  // namespace

std::optional<uint32_t> reg_read_dword(const std::string& subkey, const std::string& name) {
  return read<uint32_t>(subkey, name);
}

std::optional<std::string> reg_read_string(const std::string& subkey, const std::string& name) {
  return read<std::string>(subkey, name);
}

RegValue reg_read_value(const std::string& subkey, const std::string& name) {
  std::lock_guard lock(g_mutex);
  RegValue out;
  if (g_state.denied) {
    out.status = RegValue::Status::Failed;
    out.error = kDenied;
    return out;
  }
  auto it = g_state.values.find(folded(subkey, name));
  // A missing value returns the default status of RegValue, with no error text.
  if (it == g_state.values.end()) return out;
  out.status = RegValue::Status::Found;
  if (const auto* text = std::get_if<std::string>(&it->second)) {
    out.is_text = true;
    out.text = *text;
    out.empty = text->empty();
  } else {
    // A number counts as empty when it is 0, a text when it has no characters, so the text "0" is
    // not empty.
    out.empty = std::get<uint32_t>(it->second) == 0;
  }
  return out;
}

bool reg_write_string(const std::string& subkey, const std::string& name, const std::string& value,
                      std::string* error) {
  std::lock_guard lock(g_mutex);
  // Counted before the refusal check, so that failed attempts are included.
  ++g_state.changes;
  if (g_state.write_denied) {
    if (error) *error = kDenied;
    return false;
  }
  // Replaces an existing value whatever its type was, so a number can become a text.
  g_state.values[folded(subkey, name)] = value;
  return true;
}

bool reg_delete_value(const std::string& subkey, const std::string& name, std::string* error) {
  std::lock_guard lock(g_mutex);
  ++g_state.changes;
  if (g_state.write_denied) {
    if (error) *error = kDenied;
    return false;
  }
  // Deleting a value that does not exist still counts as success.
  g_state.values.erase(folded(subkey, name));
  return true;
}

namespace sim {
// The setters in this namespace work even while access is denied and leave the change counter
// alone, so a test can prepare data without disturbing what it measures.
void reg_set_dword(const std::string& subkey, const std::string& name, uint32_t value) {
  std::lock_guard lock(g_mutex);
  g_state.values[folded(subkey, name)] = value;
}
void reg_set_string(const std::string& subkey, const std::string& name, const std::string& value) {
  std::lock_guard lock(g_mutex);
  g_state.values[folded(subkey, name)] = value;
}
void reg_delete_value(const std::string& subkey, const std::string& name) {
  std::lock_guard lock(g_mutex);
  g_state.values.erase(folded(subkey, name));
}
void reg_set_access_denied(bool denied) {
  std::lock_guard lock(g_mutex);
  g_state.denied = denied;
}
void reg_set_write_denied(bool denied) {
  std::lock_guard lock(g_mutex);
  g_state.write_denied = denied;
}
int reg_change_count() {
  std::lock_guard lock(g_mutex);
  return g_state.changes;
}
}  // namespace sim
}  // namespace platform
