// The real machine: windows of this process paint the screen and show the
// cursors; registry and environment are the process's own.
#include "desk.h"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

namespace desk {
namespace {

// Drives the real desktop through the Win32 API. Painted rectangles, test windows and the backdrop
// for cursors are topmost popups from make_popup, all of one window class. Calls that change the
// screen or the pointer's look then poll in wait_for, pumping messages, until the system itself
// reports the change, and throw after ten seconds. Windows, cursors, hide counts and old
// environment values collect in the State g until teardown puts them back. Windows belong to the
// thread that made them, so the calls here have to come from one thread, which also pumps.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// The first call only measures and the second fills the buffer. Lengths are passed explicitly, so
// no terminator is counted; empty input returns early because the API treats a length of 0 as an
// error.
std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

constexpr wchar_t kClass[] = L"TavolContractDesk";

struct State {
  std::vector<HWND> windows;
  std::vector<HCURSOR> cursors;
  HCURSOR cursor = nullptr;  // what our windows show under the pointer
  int hidden = 0;            // ShowCursor(FALSE) calls to undo
  // The value before the case first changed it; nullopt means the variable did not exist.
  std::map<std::string, std::optional<std::string>> saved_env;
  // Joinable exactly while a hold is in force, which release_clipboard tests. It has to be joined
  // before it is assigned again or destroyed, or the program terminates.
  std::thread holder;  // keeps the clipboard open
  HANDLE release_holder = nullptr;
};
State g;

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETCURSOR:
      // Returning TRUE ends the handling here; the default procedure would go on to set the class
      // cursor. A null g.cursor takes the cursor off the screen.
      SetCursor(g.cursor);
      return TRUE;
    // Claims the background is erased, since WM_PAINT fills the whole client area anyway.
    case WM_ERASEBKGND:
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint also marks the window as painted. Without it Windows would keep producing
      // WM_PAINT, and the loop in pump() would not run dry.
      HDC dc = BeginPaint(hwnd, &ps);
      const COLORREF colour = static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      HBRUSH brush = CreateSolidBrush(colour);
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(dc, &rc, brush);
      DeleteObject(brush);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Pumps messages until the condition holds; a case that waits in vain fails loudly.
void wait_for(const char* what, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the deadline and before any pumping, so one that already holds
  // returns at once.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(std::string("timed out waiting for ") + what);
    pump();
    // Wakes on new input or after 10 ms, so a change that brings no message to this thread is
    // noticed too.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

HWND make_popup(const Rect& r, COLORREF colour) {
  // Runs once per process, because registering the same class name a second time would fail.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) throw std::runtime_error("RegisterClassExW failed");
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClass, L"contract", WS_POPUP,
                              r.x, r.y, r.width, r.height, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) throw std::runtime_error("CreateWindowExW failed");
  // Set before the window is shown: WM_PAINT reads its colour from here and would otherwise find
  // 0, which is black.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
  g.windows.push_back(hwnd);
  // Shown without taking the focus; show_under_pointer asks for the foreground itself.
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  UpdateWindow(hwnd);
  pump();
  return hwnd;
}

// A window under the pointer that shows `cursor`, and the wait until the system reports it.
void show_under_pointer(HCURSOR cursor) {
  // Set before the window exists, because the window answers its very first WM_SETCURSOR with this
  // value.
  g.cursor = cursor;
  const Rect d = primary_display();
  // On a 1920 x 1080 display the window covers 860,440 to 1060,640, with the pointer at its
  // centre, 960,540.
  const Rect area{d.x + d.width / 2 - 100, d.y + d.height / 2 - 100, 200, 200};
  HWND hwnd = make_popup(area, RGB(40, 40, 40));
  SetForegroundWindow(hwnd);
  // Switches x between 960 and 961 in that example, so each poll really moves the pointer; setting
  // the same position again might bring no message.
  int nudge = 0;
  wait_for("the cursor to show", [&] {
    // Moving the pointer makes the window under it set its cursor again.
    SetCursorPos(area.x + 100 + (nudge++ % 2), area.y + 100);
    pump();
    CURSORINFO ci{};
    ci.cbSize = sizeof(ci);
    return GetCursorInfo(&ci) && ci.hCursor == cursor;
  });
}

}  // namespace

void setup() {
  const Rect d = primary_display();
  SetCursorPos(d.x + d.width / 2, d.y + d.height / 2);
}

void teardown() {
  // Windows go before the cursors, because a cursor must not be destroyed while it is still in
  // use.
  for (HWND hwnd : g.windows) DestroyWindow(hwnd);
  g.windows.clear();
  g.cursor = nullptr;
  pump();
  for (HCURSOR c : g.cursors) DestroyCursor(c);
  g.cursors.clear();
  for (; g.hidden > 0; --g.hidden) ShowCursor(TRUE);
  // A variable that did not exist is deleted again, by passing a null value.
  for (const auto& [name, value] : g.saved_env)
    SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
  g.saved_env.clear();
  release_clipboard();
}

const char* backend_name() { return "Windows"; }

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one in Windows does not.
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wname = widen(name);
  // Only the first change in a case saves the old value. A variable that was unset, then set to 1
  // and to 2, goes back to unset.
  if (!g.saved_env.count(name)) {
    // This length includes the terminator, so 0 means not found while an empty variable gives 1.
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    std::optional<std::string> old;
    if (n > 0) {
      std::wstring buf(n, L'\0');
      // The second call returns the length without the terminator, so the resize trims it: four
      // characters give n = 5 and a final size of 4.
      buf.resize(GetEnvironmentVariableW(wname.c_str(), buf.data(), n));
      old = narrow(buf);
    }
    g.saved_env[name] = old;
  }
  // Deleting a variable that does not exist reports failure; that is ignored, and only a failed
  // set throws.
  if (!SetEnvironmentVariableW(wname.c_str(), value ? widen(*value).c_str() : nullptr) && value)
    throw std::runtime_error("SetEnvironmentVariableW failed");
}

std::string executable_name() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return narrow(path.substr(path.find_last_of(L"\\/") + 1));
}

void reg_put_dword(const std::string& subkey, const std::string& name, uint32_t value) {
  const DWORD data = value;
  if (RegSetKeyValueW(HKEY_CURRENT_USER, widen(subkey).c_str(), widen(name).c_str(), REG_DWORD,
                      &data, sizeof(data)) != ERROR_SUCCESS)
    throw std::runtime_error("RegSetKeyValueW failed");
}

void reg_put_string(const std::string& subkey, const std::string& name, const std::string& value) {
  // The size stored for REG_SZ includes the terminator: "ab" takes 6 bytes.
  const std::wstring data = widen(value);
  if (RegSetKeyValueW(HKEY_CURRENT_USER, widen(subkey).c_str(), widen(name).c_str(), REG_SZ,
                      data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) !=
      ERROR_SUCCESS)
    throw std::runtime_error("RegSetKeyValueW failed");
}

// The result is ignored, so a key that was never made is no error.
void remove_test_key() { RegDeleteTreeW(HKEY_CURRENT_USER, widen(kTestKey).c_str()); }

Rect primary_display() {
  return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

void move_pointer(int x, int y) {
  SetCursorPos(x, y);
  // The system clamps positions to the screen, so a point outside the displays never reads back as
  // asked and ends in the time-out.
  wait_for("the pointer to move", [&] {
    POINT p{};
    return GetCursorPos(&p) && p.x == x && p.y == y;
  });
}

void show_cursor(const MonoCursor& cursor) {
  // Rows of 1-bit pixels, padded to 16 bits; AND then XOR.
  const int row_bytes = ((cursor.size + 15) / 16) * 2;
  std::vector<uint8_t> and_bits(static_cast<size_t>(row_bytes) * cursor.size, 0);
  std::vector<uint8_t> xor_bits(and_bits.size(), 0);
  for (int y = 0; y < cursor.size; ++y)
    for (int x = 0; x < cursor.size; ++x) {
      const Mono m = cursor.pixels[static_cast<size_t>(y) * cursor.size + x];
      // The leftmost pixel is the highest bit: x = 10 lands in byte 1 of its row as 0x20.
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
      const size_t at = static_cast<size_t>(y) * row_bytes + x / 8;
      // Windows ANDs the screen with the first mask and XORs the second onto it. As AND/XOR pairs,
      // Black is 0/0, White 0/1, Clear 1/0 and Invert 1/1.
      if (m == Mono::Clear || m == Mono::Invert) and_bits[at] |= bit;
      if (m == Mono::White || m == Mono::Invert) xor_bits[at] |= bit;
    }
  HCURSOR c = CreateCursor(GetModuleHandleW(nullptr), cursor.hot_x, cursor.hot_y, cursor.size,
                           cursor.size, and_bits.data(), xor_bits.data());
  if (!c) throw std::runtime_error("CreateCursor failed");
  // Recorded before the wait, so teardown also destroys the cursor when the wait throws.
  g.cursors.push_back(c);
  show_under_pointer(c);
}

void show_cursor(const ColorCursor& cursor) {
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = cursor.size;
  // A negative height makes the first row the top one, matching the order in ColorCursor; a
  // positive one would turn the picture upside down.
  bmi.bmiHeader.biHeight = -cursor.size;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!colour || !bits) throw std::runtime_error("CreateDIBSection failed");
  // Copies as many bytes as the case supplied, so bgra must not exceed size * size * 4.
  std::memcpy(bits, cursor.bgra.data(), cursor.bgra.size());
  // An all-zero AND mask leaves transparency to the alpha channel.
  std::vector<uint8_t> zeros(static_cast<size_t>(((cursor.size + 15) / 16) * 2) * cursor.size, 0);
  HBITMAP mask = CreateBitmap(cursor.size, cursor.size, 1, 1, zeros.data());
  ICONINFO ii{};
  ii.fIcon = FALSE;
  ii.xHotspot = static_cast<DWORD>(cursor.hot_x);
  ii.yHotspot = static_cast<DWORD>(cursor.hot_y);
  ii.hbmMask = mask;
  ii.hbmColor = colour;
  HCURSOR c = CreateIconIndirect(&ii);
  // CreateIconIndirect makes its own copies of both bitmaps, so these can go whether it succeeded
  // or not.
  DeleteObject(colour);
  DeleteObject(mask);
  if (!c) throw std::runtime_error("CreateIconIndirect failed");
  g.cursors.push_back(c);
  show_under_pointer(c);
}

void show_no_cursor() { show_under_pointer(nullptr); }

void hide_cursor() {
  while (ShowCursor(FALSE) >= 0) ++g.hidden;
  // Counts the call that ended the loop. From a display count of 0 the first call returns -1 and
  // hidden becomes 1; from 1 it takes two calls and hidden becomes 2.
  ++g.hidden;
  wait_for("the cursor to hide", [] {
    CURSORINFO ci{};
    ci.cbSize = sizeof(ci);
    return GetCursorInfo(&ci) && (ci.flags & CURSOR_SHOWING) == 0;
  });
}

void paint_rect(const Rect& rect, uint8_t red, uint8_t green, uint8_t blue) {
  const COLORREF colour = RGB(red, green, blue);
  HWND hwnd = make_popup(rect, colour);
  InvalidateRect(hwnd, nullptr, TRUE);
  wait_for("the painted rectangle to show", [&] {
    // Reads the screen itself at the centre and two opposite corners. All three must be on screen,
    // since GetPixel gives no colour outside it, so unlike in the simulation a partly visible
    // rectangle can time out.
    HDC dc = GetDC(nullptr);
    const bool shown = GetPixel(dc, rect.x + rect.width / 2, rect.y + rect.height / 2) == colour &&
                       GetPixel(dc, rect.x, rect.y) == colour &&
                       GetPixel(dc, rect.x + rect.width - 1, rect.y + rect.height - 1) == colour;
    ReleaseDC(nullptr, dc);
    return shown;
  });
}

uintptr_t make_window() {
  return reinterpret_cast<uintptr_t>(make_popup({10, 10, 120, 80}, RGB(90, 90, 90)));
}

namespace {

// Opens the clipboard, retrying while another program has it.
void open_clipboard() {
  wait_for("the clipboard", [] { return OpenClipboard(nullptr) != 0; });
}

}  // namespace

std::optional<std::vector<uint8_t>> clipboard_dib() {
  open_clipboard();
  std::optional<std::vector<uint8_t>> out;
  // The handle stays the clipboard's property, so the block is copied while the clipboard is open
  // and not freed.
  if (HANDLE h = GetClipboardData(CF_DIB)) {
    // The size of the memory block, which can be a little larger than the picture stored in it.
    const SIZE_T size = GlobalSize(h);
    if (const auto* p = static_cast<const uint8_t*>(GlobalLock(h))) {
      out.emplace(p, p + size);
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

void put_clipboard_text(const std::string& text) {
  const std::wstring w = widen(text);
  // The clipboard requires movable memory.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (w.size() + 1) * sizeof(wchar_t));
  if (!block) throw std::runtime_error("GlobalAlloc failed");
  std::memcpy(GlobalLock(block), w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(block);
  open_clipboard();
  EmptyClipboard();
  // On success the system owns the block and it must not be freed here; only a refused block is
  // still ours.
  if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  CloseClipboard();
}

bool clipboard_has_text() { return IsClipboardFormatAvailable(CF_UNICODETEXT) != 0; }

void hold_clipboard() {
  HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g.release_holder = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The same thread opens the clipboard, closes it and destroys the window, since Windows ties
  // both to the thread that opened or made them.
  g.holder = std::thread([opened] {
    // Held for a window of that thread, as another program would.
    HWND owner = CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    while (!OpenClipboard(owner)) Sleep(5);
    SetEvent(opened);
    WaitForSingleObject(g.release_holder, INFINITE);
    CloseClipboard();
    DestroyWindow(owner);
  });
  // Waits for the thread to report that it has the clipboard, so that the case does not race it.
  WaitForSingleObject(opened, 10000);
  CloseHandle(opened);
}

void release_clipboard() {
  // Makes the call harmless when nothing is held, as in teardown after most cases.
  if (!g.holder.joinable()) return;
  SetEvent(g.release_holder);
  g.holder.join();
  // Closed only after the join, because the thread waits on this event until then.
  CloseHandle(g.release_holder);
  g.release_holder = nullptr;
}

std::optional<int32_t> accent_state(uintptr_t hwnd) {
  struct Accent {
    int32_t state, flags;
    uint32_t colour;
    int32_t animation;
  } accent{};
  struct Data {
    int32_t attribute;
    void* data;
    SIZE_T size;
  } data{19, &accent, sizeof(accent)};  // WCA_ACCENT_POLICY
  using Fn = BOOL(WINAPI*)(HWND, Data*);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  // Looked up at run time, so a system without the function yields nullopt instead of failing to
  // load the program.
  FARPROC proc = user32 ? GetProcAddress(user32, "GetWindowCompositionAttribute") : nullptr;
  if (!proc) return std::nullopt;
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
  if (!fn(reinterpret_cast<HWND>(hwnd), &data)) return std::nullopt;
  return accent.state;
}

}  // namespace desk

// --- keyboard and mouse input ---
namespace desk {
namespace {
std::vector<std::vector<uint8_t>> g_hotkey_messages;

void take_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Hot-key messages are kept as the raw bytes of MSG before being dispatched like the others;
    // pump() dispatches without keeping them.
    if (msg.message == WM_HOTKEY) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(&msg);
      g_hotkey_messages.emplace_back(bytes, bytes + sizeof msg);
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}
}  // namespace

bool pump_until(const std::function<bool()>& done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    take_messages();
    // Tested after the messages are taken and before the deadline, so even ms = 0 gives the
    // condition one chance.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

void send_key(int vk, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = static_cast<WORD>(vk);
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC));
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &in, sizeof in);
  // The condition never holds, so this pumps for the full 60 ms. Low-level hooks are called
  // through the message loop of the thread that installed them, which has to run for them to see
  // the key.
  pump_until([] { return false; }, 60);
}

void send_button(bool left, bool down) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = left ? (down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP)
                       : (down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP);
  SendInput(1, &in, sizeof in);
  pump_until([] { return false; }, 60);
}

std::optional<std::vector<uint8_t>> wait_hotkey_message(int ms) {
  // A message already queued by an earlier send_key is returned without further waiting, the
  // oldest first.
  if (!pump_until([] { return !g_hotkey_messages.empty(); }, ms)) return std::nullopt;
  auto out = g_hotkey_messages.front();
  g_hotkey_messages.erase(g_hotkey_messages.begin());
  return out;
}

}  // namespace desk
