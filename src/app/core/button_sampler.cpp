/*
 * Counts left-button presses once for several readers: each query that sees one raises a shared
 * count, and a reader has news when its own mark differs from that count.
 */
#include "app/core/button_sampler.h"

#include <array>
#include <cstdint>
#include <mutex>

namespace buttons {
namespace {

std::mutex g_mutex;
uint64_t g_presses = 0;  // presses seen by any query so far
bool g_down = false;     // the button at the latest query
std::array<uint64_t, static_cast<size_t>(Reader::count)> g_seen{};

}  // namespace

platform::LeftButtonState sample_left(Reader reader) {
  const platform::LeftButtonState now = platform::query_left_button();
  std::lock_guard lock(g_mutex);
  // A button found down after being up counts too, even when the pressed-since bit is clear.
  if (now.pressed_since || (now.down && !g_down)) ++g_presses;
  g_down = now.down;
  uint64_t& seen = g_seen[static_cast<size_t>(reader)];
  platform::LeftButtonState out;
  out.down = now.down;
  out.pressed_since = seen != g_presses;
  seen = g_presses;
  return out;
}

void catch_up(Reader reader) {
  std::lock_guard lock(g_mutex);
  g_seen[static_cast<size_t>(reader)] = g_presses;
}

}  // namespace buttons
