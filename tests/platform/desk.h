// The machine the contract suite runs on: the real Windows API (desk_win.cpp,
// under Wine) or the simulation switched to Windows (desk_sim.cpp). The cases
// arrange the machine through here and then call only the platform layer, so
// both backends must give the same answers to the same cases.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace desk {

// Called around every case: a clean machine with the pointer on the primary display.
void setup();
void teardown();

// The name of the backend, for skip messages ("simulation" or "Windows").
const char* backend_name();
// True when the real backend runs under Wine, whose stubs some cases skip.
bool under_wine();

// --- environment ---
void set_env(const std::string& name, const std::optional<std::string>& value);
// The file name (no folder) of the running test program.
std::string executable_name();

// --- current-user registry ---
// A key of this suite's own; remove_test_key() deletes it with everything below.
inline constexpr const char* kTestKey = "Software\\Tavol_m contract";
void reg_put_dword(const std::string& subkey, const std::string& name, uint32_t value);
void reg_put_string(const std::string& subkey, const std::string& name, const std::string& value);
void remove_test_key();

// --- displays ---
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
// The primary display in desktop pixels.
Rect primary_display();

// --- the pointer and its cursor ---
void move_pointer(int x, int y);

// A monochrome cursor pixel, as its AND and XOR mask bits make it.
enum class Mono : uint8_t { Black, White, Clear, Invert };
struct MonoCursor {
  int size = 32;  // width and height
  int hot_x = 0, hot_y = 0;
  std::vector<Mono> pixels;  // size * size, top row first
};
struct ColorCursor {
  int size = 48;
  int hot_x = 0, hot_y = 0;
  std::vector<uint8_t> bgra;  // size * size * 4, top row first, straight alpha
};
// Shows the cursor under the pointer (which it moves onto a window of its own)
// and waits until the system reports it.
void show_cursor(const MonoCursor& cursor);
void show_cursor(const ColorCursor& cursor);
// The window under the pointer sets no cursor at all.
void show_no_cursor();
// Hides the pointer (the display count drops below zero) until teardown.
void hide_cursor();

// --- the screen ---
// Fills a rectangle of the desktop with one colour, above everything else,
// and waits until the screen shows it.
void paint_rect(const Rect& rect, uint8_t red, uint8_t green, uint8_t blue);

// --- windows ---
// A shown top-level window of this process; it lives until teardown.
uintptr_t make_window();
// The accent state the window's composition holds; nullopt when this system
// gives no way to read it back.
std::optional<int32_t> accent_state(uintptr_t hwnd);

// --- the clipboard ---
// The CF_DIB block on the clipboard, as another program would paste it.
std::optional<std::vector<uint8_t>> clipboard_dib();
// Places text on the clipboard, as another program would copy it.
void put_clipboard_text(const std::string& text);
bool clipboard_has_text();
// Another thread holds the clipboard open until release_clipboard() or teardown.
void hold_clipboard();
void release_clipboard();

// --- keyboard and mouse input ---
// One key event as the user would type it (SendInput on Windows). This
// thread's messages are taken for a moment, so that its own hooks see it.
void send_key(int vk, bool down);
// One left or right button event at the pointer.
void send_button(bool left, bool down);
// Takes this thread's messages until `done` holds or `ms` pass; what `done` answered last.
bool pump_until(const std::function<bool()>& done, int ms = 2000);
// Takes this thread's messages for up to `ms` and returns the first hot-key
// message that arrives, as the native message the toolkit would hand on.
std::optional<std::vector<uint8_t>> wait_hotkey_message(int ms = 2000);

}  // namespace desk
