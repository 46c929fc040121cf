// The screen model: display devices matched to toolkit screens by name.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "app/core/screenshot/screen_layout.h"
#include "app/platform/sim/capture_sim.h"
#include "app/platform/sim/sim_control.h"
#include "support/test_util.h"

namespace {

using platform::sim::SimDisplay;
using Rect = std::array<int, 4>;

class ScreenLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::sim::reset(); }
  void TearDown() override { platform::sim::reset(); }
};

TEST(ScreenNames, NormalisationTable) {
  struct {
    std::optional<QString> in;
    QString out;
  } cases[] = {
      {std::nullopt, ""},
      {QStringLiteral("  \\\\.\\DISPLAY1 "), QStringLiteral("\\\\.\\display1")},
      {QStringLiteral("//./Display2"), QStringLiteral("\\\\.\\display2")},
      {QStringLiteral("HDMI-1"), QStringLiteral("hdmi-1")},
      {QStringLiteral(""), QStringLiteral("")},
  };
  for (const auto& c : cases) EXPECT_EQ(screenshot::_normalize_display_name(c.in), c.out);
  EXPECT_EQ(screenshot::_screen_name_key(nullptr), QString());
}

TEST_F(ScreenLayoutTest, MonitorsOnlyOnWindowsAndOnlyWithAPositiveMode) {
  platform::sim::set_display_devices({{"\\\\.\\DISPLAY1", true, 0, 0, 1920, 1080},
                                      {"\\\\.\\DISPLAY2", true, -2560, -100, 2560, 1440},
                                      {"\\\\.\\DISPLAY3", false, 0, 0, 800, 600},
                                      {"\\\\.\\DISPLAY4", true, 0, 0, 0, 600},
                                      {"", true, 0, 0, 640, 480},
                                      {"\\\\.\\display1", true, 5, 5, 1024, 768}});
  EXPECT_TRUE(screenshot::_enum_windows_monitors().empty());  // not Windows
  EXPECT_TRUE(platform::sim::display_settings_queries().empty());

  platform::sim::set_windows(true);
  auto m = screenshot::_enum_windows_monitors();
  ASSERT_EQ(m.size(), 2u);
  // A later device of the same display name replaces the earlier one.
  EXPECT_EQ(m["\\\\.\\display1"].rect, (Rect{5, 5, 1029, 773}));
  EXPECT_EQ(m["\\\\.\\display2"].rect, (Rect{-2560, -100, 0, 1340}));
  EXPECT_EQ(m["\\\\.\\display2"].size, (std::array<int, 2>{2560, 1440}));
  // The device name goes to the system as it came, and an empty one is not asked.
  auto q = platform::sim::display_settings_queries();
  EXPECT_EQ(q.front(), "\\\\.\\DISPLAY1");
  EXPECT_EQ(std::count(q.begin(), q.end(), std::string()), 0);

  // A failure in the middle drops everything collected.
  platform::sim::set_display_enum_failure_at(2);
  EXPECT_TRUE(screenshot::_enum_windows_monitors().empty());
}

TEST_F(ScreenLayoutTest, NameMatchingAndRatioRule) {
  TAVOL_REQUIRE_LAYOUT("named");
  platform::sim::set_windows(true);
  platform::sim::set_display_devices({{"\\\\.\\DISPLAY1", true, 0, 0, 1920, 1080},
                                      {"\\\\.\\DISPLAY2", true, 1920, 0, 2560, 1440},
                                      {"\\\\.\\HDMI-1", true, -1280, -100, 1280, 1024},
                                      {"\\\\.\\DISPLAY3", true, 4480, 0, 1600, 1200}});
  ScreenLayout layout = screenshot::_build_screen_layout();

  // The prefixed name matches at once, letter case aside.
  ASSERT_TRUE(layout.count("\\\\.\\display1"));
  EXPECT_EQ(layout["\\\\.\\display1"].monitor_rect, (Rect{0, 0, 1920, 1080}));
  EXPECT_DOUBLE_EQ(layout["\\\\.\\display1"].dpr, 1.0);
  // DISPLAY2 matches through the retry with the prefix; max(2560/1707, 1440/960).
  ASSERT_TRUE(layout.count("display2"));
  EXPECT_EQ(layout["display2"].monitor_rect, (Rect{1920, 0, 4480, 1440}));
  EXPECT_DOUBLE_EQ(layout["display2"].dpr, 1.5);
  // No retry for a name that does not begin with "display".
  ASSERT_TRUE(layout.count("hdmi-1"));
  EXPECT_FALSE(layout["hdmi-1"].monitor_rect.has_value());
  EXPECT_DOUBLE_EQ(layout["hdmi-1"].dpr, 1.0);
  // Trimmed and matched through the retry: 1600 / 800 against 1200 / 600.
  ASSERT_TRUE(layout.count("display3"));
  EXPECT_DOUBLE_EQ(layout["display3"].dpr, 2.0);
  // A screen without a name has no entry.
  EXPECT_EQ(layout.size(), size_t(4));
  EXPECT_FALSE(layout.count(""));
}

TEST_F(ScreenLayoutTest, WithoutMonitorsEveryScreenKeepsItsToolkitRatio) {
  TAVOL_REQUIRE_LAYOUT("named");
  platform::sim::set_display_devices({{"\\\\.\\DISPLAY2", true, 1920, 0, 2560, 1440}});
  for (bool windows_failing : {false, true}) {
    platform::sim::set_windows(windows_failing);
    if (windows_failing) platform::sim::set_display_enum_failure_at(0);
    ScreenLayout layout = screenshot::_build_screen_layout();
    EXPECT_DOUBLE_EQ(layout["display2"].dpr, 1.5);
    EXPECT_DOUBLE_EQ(layout["display3"].dpr, 2.0);
    for (const auto& [key, entry] : layout) EXPECT_FALSE(entry.monitor_rect.has_value()) << key.toStdString();
  }
}

}  // namespace
