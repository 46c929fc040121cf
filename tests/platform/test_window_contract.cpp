// Window composition (the backdrop) and display affinity (exclusion from capture).
#include <cstdint>

#include "app/platform/window.h"
#include "contract.h"

namespace {

using WindowContract = Contract;

TEST_F(WindowContract, CompositionCallReportsThatItWasMadeNotWhatItDid) {
  const uintptr_t hwnd = desk::make_window();
  platform::AccentPolicy accent;
  accent.AccentState = platform::ACCENT_ENABLE_ACRYLICBLURBEHIND;
  accent.AccentFlags = 2;
  accent.GradientColor = 0x1E161B22;
  platform::WindowCompositionAttribData data;
  data.Attribute = platform::WCA_ACCENT_POLICY;
  data.Data = &accent;
  data.SizeOfData = sizeof(accent);
  static_assert(sizeof(platform::AccentPolicy) == 16);
  static_assert(sizeof(platform::WindowCompositionAttribData) == 24);
  EXPECT_TRUE(platform::SetWindowCompositionAttribute(hwnd, &data));
  accent.AccentState = platform::ACCENT_ENABLE_BLURBEHIND;
  EXPECT_TRUE(platform::SetWindowCompositionAttribute(hwnd, &data));
  // The function exists and was called: its own refusal is not examined.
  EXPECT_TRUE(platform::SetWindowCompositionAttribute(hwnd, nullptr));
  EXPECT_TRUE(platform::SetWindowCompositionAttribute(0, &data));
}

TEST_F(WindowContract, AccentReachesTheWindow) {
  const uintptr_t hwnd = desk::make_window();
  platform::AccentPolicy accent;
  accent.AccentState = platform::ACCENT_ENABLE_BLURBEHIND;
  accent.AccentFlags = 2;
  accent.GradientColor = 0x10F4F8FF;
  platform::WindowCompositionAttribData data;
  data.Attribute = platform::WCA_ACCENT_POLICY;
  data.Data = &accent;
  data.SizeOfData = sizeof(accent);
  ASSERT_TRUE(platform::SetWindowCompositionAttribute(hwnd, &data));
  const auto state = desk::accent_state(hwnd);
  if (!state)
    GTEST_SKIP() << "SetWindowCompositionAttribute: the accent cannot be read back on "
                 << (desk::under_wine() ? "Wine, whose call is a stub" : desk::backend_name());
  EXPECT_EQ(*state, platform::ACCENT_ENABLE_BLURBEHIND);
}

TEST_F(WindowContract, DisplayAffinityIsRefusedWithoutAWindowOrForAnUnknownValue) {
  const uintptr_t hwnd = desk::make_window();
  for (uint32_t affinity : {platform::kDisplayAffinityNone, platform::kDisplayAffinityMonitor,
                            platform::kDisplayAffinityExcludeFromCapture})
    EXPECT_FALSE(platform::SetWindowDisplayAffinity(0, affinity)) << affinity;
  for (uint32_t affinity : {0x2u, 0x10u, 0x12u})
    EXPECT_FALSE(platform::SetWindowDisplayAffinity(hwnd, affinity)) << affinity;
}

TEST_F(WindowContract, DisplayAffinityIsAcceptedForOwnTopLevelWindow) {
  const uintptr_t hwnd = desk::make_window();
  if (desk::under_wine() && !platform::SetWindowDisplayAffinity(hwnd, platform::kDisplayAffinityNone))
    GTEST_SKIP() << "SetWindowDisplayAffinity: Wine refuses every affinity (a stub)";
  for (uint32_t affinity : {platform::kDisplayAffinityMonitor, platform::kDisplayAffinityExcludeFromCapture,
                            platform::kDisplayAffinityNone})
    EXPECT_TRUE(platform::SetWindowDisplayAffinity(hwnd, affinity)) << affinity;
}

}  // namespace
