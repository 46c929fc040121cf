// One call of each trigger hook procedure on the road every event takes: the
// event is not the trigger and goes on to the next hook. Allocations made
// during the calls are counted ("allocs" per call; 0 expected).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdlib>
#include <new>

#include "app/core/hotkeys.h"
#include "app/core/mouse_hooks.h"
#include "app/platform/input_hooks.h"
#include "app/platform/sim/sim_control.h"

#include "support/bench_main.h"

namespace {
std::atomic<long> g_allocs{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void report_allocs(benchmark::State& state, long before) {
  state.counters["allocs"] =
      benchmark::Counter(double(g_allocs.load() - before) / double(state.iterations()));
}

// Keyboard hook of "alt+printscreen"; `vk` and `message` pick the event.
void keyboard_event(benchmark::State& state, uint32_t message, uint32_t vk) {
  platform::sim::reset();
  platform::sim::set_windows(true);
  HotkeyManager keys;
  keys.register_combo("alt+printscreen", [] {});
  void* bound = keys.keyboard_hooks().begin()->second.proc.get();
  platform::KbdLLHookStruct event;
  event.vkCode = vk;
  const auto lparam = reinterpret_cast<intptr_t>(&event);
  const long before = g_allocs.load();
  for (auto _ : state)
    benchmark::DoNotOptimize(HotkeyManager::low_level_keyboard_proc(bound, platform::kHcAction, message, lparam));
  report_allocs(state, before);
  keys.cleanup();
  platform::sim::reset();
}

void BM_KeyboardHookOtherKey(benchmark::State& state) { keyboard_event(state, platform::kWmKeyDown, 'A'); }
BENCHMARK(BM_KeyboardHookOtherKey);

// PrintScreen without Alt: the one road that asks the system for a key state.
void BM_KeyboardHookMainKeyWithoutModifier(benchmark::State& state) {
  keyboard_event(state, platform::kWmKeyDown, platform::kVkSnapshot);
}
BENCHMARK(BM_KeyboardHookMainKeyWithoutModifier);

void BM_KeyboardHookModifierUp(benchmark::State& state) {
  keyboard_event(state, platform::kWmKeyUp, platform::kVkLMenu);
}
BENCHMARK(BM_KeyboardHookModifierUp);

void mouse_event(benchmark::State& state, uint32_t message) {
  platform::sim::reset();
  platform::sim::set_windows(true);
  MouseHookManager hooks([] {});
  hooks.setup_hooks(true);
  const long before = g_allocs.load();
  for (auto _ : state)
    benchmark::DoNotOptimize(MouseHookManager::low_level_mouse_proc(&hooks, platform::kHcAction, message, 0));
  report_allocs(state, before);
  hooks.remove_hooks();
  platform::sim::reset();
}

void BM_MouseHookMove(benchmark::State& state) { mouse_event(state, platform::kWmMouseMove); }
BENCHMARK(BM_MouseHookMove);

// A left button going up: the chord's state is tracked, nothing fires.
void BM_MouseHookButtonUp(benchmark::State& state) { mouse_event(state, platform::kWmLButtonUp); }
BENCHMARK(BM_MouseHookButtonUp);

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv, {.gui = false}); }
