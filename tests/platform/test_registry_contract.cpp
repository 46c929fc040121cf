// Reading values of the current user's registry.
#include <optional>
#include <string>

#include "app/platform/registry.h"
#include "contract.h"

namespace {

// Gives each test an empty place in the registry. The key is removed beforehand as well as
// afterwards, so that leftovers of a run that broke off cannot decide a result. Its own cleanup
// runs inside the base fixture's: after the base SetUp and before the base TearDown.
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
  // With every bit set the value equals -1 when signed, so a reader that used -1 to mean failure
  // would be caught.
  desk::reg_put_dword(key, "All bits", 0xFFFFFFFFu);
  desk::reg_put_string(key, "Тавол_м", command);
  desk::reg_put_string(key, "Empty", "");
  desk::reg_put_string(key, "Long", long_text);
  struct Case {
    std::string subkey, name;
    std::optional<uint32_t> dword;
    std::optional<std::string> text;
  };
  // At most one of the two expected results is set in a row; nullopt in both means that the value
  // or its key does not exist.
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
    // Each value is read both ways, so reading a number as text or text as a number must give
    // nullopt and not a conversion.
    EXPECT_EQ(platform::reg_read_dword(c.subkey, c.name), c.dword) << c.subkey << " " << c.name;
    EXPECT_EQ(platform::reg_read_string(c.subkey, c.name), c.text) << c.subkey << " " << c.name;
  }
}

TEST_F(RegistryContract, KeyAndValueNamesIgnoreLetterCase) {
  // Zero is used so that a found value of 0 is told apart from nothing found.
  desk::reg_put_dword(key, "AppsUseLightTheme", 0);
  desk::reg_put_string(key, "Run", "x");
  // Both subkeys here are the fixture's key written in other letter cases, so a change to
  // desk::kTestKey has to be repeated in them.
  EXPECT_EQ(platform::reg_read_dword("SOFTWARE\\TAVOL_M CONTRACT", "appsuselighttheme"),
            std::optional<uint32_t>(0));
  EXPECT_EQ(platform::reg_read_string("software\\tavol_m contract", "RUN"),
            std::optional<std::string>("x"));
}

}  // namespace

namespace {

using Status = platform::RegValue::Status;

TEST_F(RegistryContract, ReadWithKindTellsMissingFromEmpty) {
  desk::reg_put_dword(key, "Zero", 0);
  desk::reg_put_dword(key, "Five", 5);
  desk::reg_put_string(key, "Empty", "");
  desk::reg_put_string(key, "Text", "Тавол_м");
  struct Case {
    std::string subkey, name;
    Status status;
    bool is_text, empty;
    std::string text;
  };
  // The empty flag alone cannot tell these apart: it is true for the number 0, for the empty
  // string and for a missing value. Status separates missing from found, and is_text separates ""
  // from 0. A number leaves text empty, as the row for 5 shows.
  const Case cases[] = {
      {key, "Zero", Status::Found, false, true, ""},
      {key, "Five", Status::Found, false, false, ""},
      {key, "Empty", Status::Found, true, true, ""},
      {key, "Text", Status::Found, true, false, "Тавол_м"},
      {key, "Missing", Status::Missing, false, true, ""},
      {key + "\\Missing key", "Text", Status::Missing, false, true, ""},
  };
  for (const Case& c : cases) {
    const platform::RegValue v = platform::reg_read_value(c.subkey, c.name);
    EXPECT_EQ(v.status, c.status) << c.name;
    EXPECT_EQ(v.is_text, c.is_text) << c.name;
    EXPECT_EQ(v.empty, c.empty) << c.name;
    EXPECT_EQ(v.text, c.text) << c.name;
  }
}

TEST_F(RegistryContract, WriteCreatesTheKeyAndReplacesAValueOfAnyType) {
  const std::string run = key + "\\Run";
  const std::string command = "\"C:\\Program Files\\Тавол_м\\Tavol_m.exe\"";
  // Filled beforehand to show that a successful write does not touch the error string.
  std::string error = "untouched";
  ASSERT_TRUE(platform::reg_write_string(run, "Тавол_м", command, &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(platform::reg_read_string(run, "Тавол_м"), std::optional<std::string>(command));

  // A number is placed under the name first, so the write has to change the value's type along
  // with its data. Afterwards the number reader must find nothing.
  desk::reg_put_dword(run, "Other", 1);
  ASSERT_TRUE(platform::reg_write_string(run, "Other", ""));
  const platform::RegValue v = platform::reg_read_value(run, "Other");
  EXPECT_EQ(v.status, Status::Found);
  EXPECT_TRUE(v.is_text);
  EXPECT_TRUE(v.empty);
  EXPECT_EQ(platform::reg_read_dword(run, "Other"), std::nullopt);
}

TEST_F(RegistryContract, DeleteIsDoneAlsoWhenNothingIsThere) {
  desk::reg_put_string(key, "Тавол_м", "x");
  desk::reg_put_string(key, "Stays", "y");
  // The second entry repeats the first, so it meets a value that is already gone; the last names a
  // key that does not exist. All four count as done, because the wanted state is reached either
  // way.
  const std::pair<std::string, std::string> deletions[] = {
      {key, "Тавол_м"}, {key, "Тавол_м"}, {key, "Never there"}, {key + "\\Missing key", "Тавол_м"}};
  for (const auto& [subkey, name] : deletions) {
    std::string error;
    EXPECT_TRUE(platform::reg_delete_value(subkey, name, &error)) << subkey << " " << name << ": " << error;
  }
  EXPECT_EQ(platform::reg_read_value(key, "Тавол_м").status, Status::Missing);
  // A neighbouring value has to survive, which shows that the deletion takes the value and not its
  // key.
  EXPECT_EQ(platform::reg_read_string(key, "Stays"), std::optional<std::string>("y"));
}

}  // namespace
