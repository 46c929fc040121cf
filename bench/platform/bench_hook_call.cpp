// One call of a low-level keyboard and mouse hook procedure that passes its
// event on, through the platform layer's trampoline and CallNextHookEx, on the
// real API (run under Wine in the cross build). Prints microseconds per call.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/platform/input_hooks.h"

namespace {

struct Timings {
  LARGE_INTEGER freq{};
  std::vector<double> us;
};

// Clocks only the pass to the next hook, not the trampoline that led here. The next hook's result
// is returned unchanged, so the event goes on as it would without this one.
intptr_t timed_pass(void* context, int code, uintptr_t wparam, intptr_t lparam) {
  auto* t = static_cast<Timings*>(context);
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  const intptr_t r = platform::CallNextHookEx(code, wparam, lparam);
  QueryPerformanceCounter(&b);
  // Samples beyond the reserved capacity are dropped, so the vector never reallocates inside a
  // hook. At 10,000,000 counts a second, 25 counts give 2.5 us.
  if (t->us.size() < t->us.capacity()) t->us.push_back(double(b.QuadPart - a.QuadPart) * 1e6 / double(t->freq.QuadPart));
  return r;
}

// Windows calls low-level hooks on the thread that installed them, while it handles messages, so
// without this loop neither hook would run. The 2 ms wait lets the end time be checked even when
// no input comes.
void pump_for(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  MSG msg;
  while (GetTickCount() < end) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
  }
}

void report(const char* what, Timings& t) {
  if (t.us.empty()) {
    std::printf("%-28s no calls\n", what);
    return;
  }
  std::sort(t.us.begin(), t.us.end());
  std::printf("%-28s %4zu calls  median %.2f us  p90 %.2f us  max %.2f us\n", what, t.us.size(),
              t.us[t.us.size() / 2], t.us[t.us.size() * 9 / 10], t.us.back());
}


}  // namespace

int main() {
  constexpr int kEvents = 200;
  Timings keys, mouse;
  QueryPerformanceFrequency(&keys.freq);
  mouse.freq = keys.freq;
  keys.us.reserve(kEvents);
  mouse.us.reserve(kEvents);

  const uintptr_t kh = platform::SetWindowsHookExW(platform::kWhKeyboardLL, &timed_pass, &keys);
  const uintptr_t mh = platform::SetWindowsHookExW(platform::kWhMouseLL, &timed_pass, &mouse);
  if (!kh || !mh) {
    std::printf("hooks refused (err=%u)\n", platform::GetLastError());
    return 1;
  }
  // Each turn sends two key events and two mouse moves, so 100 turns give the 200 of each that
  // were reserved.
  for (int i = 0; i < kEvents / 2; ++i) {
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = VK_F24;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
    INPUT m{};
    m.type = INPUT_MOUSE;
    m.mi.dwFlags = MOUSEEVENTF_MOVE;
    // Odd turns undo even ones: two steps of -1, then two of +1.
    m.mi.dx = (i % 2) ? 1 : -1;
    SendInput(1, &m, sizeof m);
    SendInput(1, &m, sizeof m);
    pump_for(5);
  }
  pump_for(200);
  platform::UnhookWindowsHookEx(kh);
  platform::UnhookWindowsHookEx(mh);
  report("keyboard: pass-on call", keys);
  report("mouse: pass-on call", mouse);
  return 0;
}
