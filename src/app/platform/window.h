// user32: window composition (the blur-behind backdrop) and display affinity
// (keeping a window out of screen captures).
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

// Display affinities (WDA_MONITOR, WDA_EXCLUDEFROMCAPTURE). The names differ
// from the SDK's so that its macros cannot clash with them.
inline constexpr uint32_t kDisplayAffinityNone = 0x00;
inline constexpr uint32_t kDisplayAffinityMonitor = 0x01;
inline constexpr uint32_t kDisplayAffinityExcludeFromCapture = 0x11;

// Calls user32 SetWindowDisplayAffinity with the native window handle.
// UI thread only. True when the system accepted the affinity; false when it
// refused (a zero result) or the function cannot be found.
bool SetWindowDisplayAffinity(uintptr_t hwnd, uint32_t affinity);

}  // namespace platform
