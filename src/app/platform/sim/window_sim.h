// Test controls of the simulated window composition and display affinity calls.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::sim {

struct CompositionCall {
  uintptr_t hwnd = 0;
  int32_t attribute = 0;
  uintptr_t size_of_data = 0;
  int32_t accent_state = 0;
  int32_t accent_flags = 0;
  uint32_t gradient_color = 0;
  int32_t animation_id = 0;
  bool succeeded = false;
};

// Every call made, in order (failed ones included).
std::vector<CompositionCall> composition_calls();
void clear_composition_calls();
// How many of the next calls fail even while the simulation plays Windows.
// Off Windows every call fails, as the function does not exist there.
void fail_next_composition_calls(int count);

struct DisplayAffinityCall {
  uintptr_t hwnd = 0;
  uint32_t affinity = 0;
  bool succeeded = false;
};

// Every SetWindowDisplayAffinity call made, in order (refused ones included).
std::vector<DisplayAffinityCall> display_affinity_calls();
void clear_display_affinity_calls();
// What the call answers for one affinity while the simulation plays Windows
// (default: accepted). A window handle of 0 and values other than the three
// affinities are refused, as Windows does; off Windows every call fails.
void set_display_affinity_result(uint32_t affinity, bool accepted);

}  // namespace platform::sim
