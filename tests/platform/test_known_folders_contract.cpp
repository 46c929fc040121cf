// Folders the system names for the user.
#include <cctype>
#include <string>

#include "app/platform/environment.h"
#include "app/platform/known_folders.h"
#include "contract.h"

namespace {

using KnownFoldersContract = Contract;

TEST_F(KnownFoldersContract, StartupFolderLiesInTheRoamingProfile) {
  const auto roaming = platform::get_env("APPDATA");
  ASSERT_TRUE(roaming);
  const auto startup = platform::startup_folder();
  ASSERT_TRUE(startup);
  // Paths compare without regard to letter case (Wine names it "StartUp").
  auto folded = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  EXPECT_EQ(folded(*startup), folded(*roaming + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"));
}

}  // namespace
