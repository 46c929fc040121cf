// Test controls of the simulated current-user registry (in memory, empty at reset).
#pragma once

#include <cstdint>
#include <string>

namespace platform::sim {

void reg_set_dword(const std::string& subkey, const std::string& name, uint32_t value);
void reg_set_string(const std::string& subkey, const std::string& name, const std::string& value);
void reg_delete_value(const std::string& subkey, const std::string& name);
// Makes every read fail as if access were refused (until reset).
void reg_set_access_denied(bool denied);
// Makes every write and delete fail as if access were refused (until reset).
void reg_set_write_denied(bool denied);
// How many writes and deletes were made (failed ones included), since reset.
int reg_change_count();

}  // namespace platform::sim
