// user32: window composition (the blur-behind backdrop).
#pragma once

#include <cstdint>

namespace platform {

// ACCENT_POLICY, as Windows lays it out.
struct AccentPolicy {
  int32_t AccentState = 0;
  int32_t AccentFlags = 0;
  uint32_t GradientColor = 0;
  int32_t AnimationId = 0;
};

// WINDOWCOMPOSITIONATTRIBDATA.
struct WindowCompositionAttribData {
  int32_t Attribute = 0;
  void* Data = nullptr;
  uintptr_t SizeOfData = 0;
};

inline constexpr int32_t WCA_ACCENT_POLICY = 19;
inline constexpr int32_t ACCENT_ENABLE_BLURBEHIND = 3;
inline constexpr int32_t ACCENT_ENABLE_ACRYLICBLURBEHIND = 4;

// Looks up SetWindowCompositionAttribute in user32 and calls it with the
// native window handle. False when the function cannot be found or called;
// the function's own result is not examined.
bool SetWindowCompositionAttribute(uintptr_t hwnd, WindowCompositionAttribData* data);

}  // namespace platform
