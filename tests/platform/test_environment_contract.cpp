// Environment variables and the program's folder.
#include <filesystem>
#include <optional>
#include <string>

#include "app/platform/environment.h"
#include "app/platform/platform.h"
#include "contract.h"

namespace {

using EnvironmentContract = Contract;

TEST_F(EnvironmentContract, VariablesComeBackAsTheyWereSet) {
  // Long enough that a reader with a modest fixed buffer would cut it short or fail.
  const std::string long_value(5000, 'x');
  struct Case {
    const char* name;
    std::optional<std::string> value;
  };
  // The empty and the unset variable are separate cases: the first must come back as an empty
  // string, the second as nullopt.
  const Case cases[] = {
      {"TAVOL_CONTRACT_PATH", "C:\\Users\\me\\AppData\\Local"},
      {"TAVOL_CONTRACT_WIDE", "Тавол_м \xF0\x9F\x98\x80"},  // Cyrillic and a pair of surrogates
      {"TAVOL_CONTRACT_EMPTY", ""},
      {"TAVOL_CONTRACT_LONG", long_value},
      {"TAVOL_CONTRACT_UNSET", std::nullopt},
  };
  // All variables are set before any is read, so a value that leaked from one name into another
  // would show up.
  for (const Case& c : cases) desk::set_env(c.name, c.value);
  for (const Case& c : cases) EXPECT_EQ(platform::get_env(c.name), c.value) << c.name;
}

TEST_F(EnvironmentContract, VariableNamesIgnoreLetterCase) {
  // Ignoring case in variable names is a Windows rule, so the test stops here on any other
  // platform.
  ASSERT_TRUE(platform::is_windows());
  desk::set_env("TAVOL_CONTRACT_CASE", "value");
  EXPECT_EQ(platform::get_env("tavol_contract_case"), std::optional<std::string>("value"));
  EXPECT_EQ(platform::get_env("Tavol_Contract_Case"), std::optional<std::string>("value"));
}

TEST_F(EnvironmentContract, ProgramFolderJoinsWithTheSeparatorToTheExecutable) {
  const std::string dir = platform::program_dir();
  const char sep = platform::path_separator();
  ASSERT_FALSE(dir.empty());
  // The folder carries no separator at its end; callers add exactly one, as the join below does.
  EXPECT_NE(dir.back(), sep);
  EXPECT_TRUE(std::filesystem::path(dir).is_absolute()) << dir;
  const std::string exe = dir + sep + desk::executable_name();
  EXPECT_TRUE(std::filesystem::is_regular_file(exe)) << exe;
}

TEST_F(EnvironmentContract, ProgramPathIsTheRunningExecutable) {
  const std::string path = platform::program_path();
  // The path has to equal the folder, the separator and the file name as text, so the three
  // functions must agree on spelling as well as on place.
  EXPECT_EQ(path, platform::program_dir() + platform::path_separator() + desk::executable_name());
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
}

}  // namespace
