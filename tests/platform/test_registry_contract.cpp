// Reading values of the current user's registry.
#include <optional>
#include <string>

#include "app/platform/registry.h"
#include "contract.h"

namespace {

class RegistryContract : public Contract {
 protected:
  void SetUp() override {
    Contract::SetUp();
    desk::remove_test_key();
  }
  void TearDown() override {
    desk::remove_test_key();
    Contract::TearDown();
  }
  const std::string key = desk::kTestKey;
};

TEST_F(RegistryContract, ValuesReadBackByTheirType) {
  const std::string command = "\"C:\\Program Files\\Тавол_м\\Tavol_m.exe\"";
  const std::string long_text(3000, 'p');
  desk::reg_put_dword(key, "AppsUseLightTheme", 1);
  desk::reg_put_dword(key, "All bits", 0xFFFFFFFFu);
  desk::reg_put_string(key, "Тавол_м", command);
  desk::reg_put_string(key, "Empty", "");
  desk::reg_put_string(key, "Long", long_text);
  struct Case {
    std::string subkey, name;
    std::optional<uint32_t> dword;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {key, "AppsUseLightTheme", 1u, std::nullopt},
      {key, "All bits", 0xFFFFFFFFu, std::nullopt},
      {key, "Тавол_м", std::nullopt, command},
      {key, "Empty", std::nullopt, ""},
      {key, "Long", std::nullopt, long_text},
      {key, "Missing", std::nullopt, std::nullopt},
      {key + "\\Missing key", "AppsUseLightTheme", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::reg_read_dword(c.subkey, c.name), c.dword) << c.subkey << " " << c.name;
    EXPECT_EQ(platform::reg_read_string(c.subkey, c.name), c.text) << c.subkey << " " << c.name;
  }
}

TEST_F(RegistryContract, KeyAndValueNamesIgnoreLetterCase) {
  desk::reg_put_dword(key, "AppsUseLightTheme", 0);
  desk::reg_put_string(key, "Run", "x");
  EXPECT_EQ(platform::reg_read_dword("SOFTWARE\\TAVOL_M CONTRACT", "appsuselighttheme"),
            std::optional<uint32_t>(0));
  EXPECT_EQ(platform::reg_read_string("software\\tavol_m contract", "RUN"),
            std::optional<std::string>("x"));
}

}  // namespace
