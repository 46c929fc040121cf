// The simulated machine: one 1920 x 1080 display, a desktop held in memory and
// the cursor answers Windows gives for the cursors the cases show.
#include "desk.h"

#include <unistd.h>

#include <climits>
#include <mutex>

#include "app/platform/sim/capture_sim.h"
#include "app/platform/sim/clipboard_sim.h"
#include "app/platform/sim/known_folders_sim.h"
#include "app/platform/sim/registry_sim.h"
#include "app/platform/sim/sim_control.h"
#include "app/platform/sim/window_sim.h"

namespace desk {
namespace {

// Plays a Windows machine by programming the simulated platform layer. setup() resets that layer,
// switches it to Windows and installs callbacks that read one in-memory Desktop at the time of
// each grab, so a later paint_rect or move_pointer shows in the next capture with nothing
// installed again. Cursors, registry values and environment go straight to platform::sim.
// Clipboard text is not stored; its presence is worked out from the log of clipboard calls. Key
// events run through the simulated dispatch, and hot keys they complete wait as raw messages until
// wait_hotkey_message takes them, oldest first.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Every access to these fields takes the mutex. It is not recursive, so code that holds it must
// not call grab() or read_desktop(), which lock it again.
struct Desktop {
  std::mutex mutex;
  // Three bytes per pixel, red first, rows from the top without padding: pixel (x, y) starts at (y
  // * 1920 + x) * 3.
  std::vector<uint8_t> rgb = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 3, 0);
  platform::NativePoint pointer{kWidth / 2, kHeight / 2};
  uintptr_t next_window = 0x10010;
  // Text another program placed, and how many clipboard calls had been made then.
  std::optional<size_t> text_at_call;
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

// Copies a rectangle of the desktop into rows of dst; outside the desktop black.
// False when no part of it lies on the desktop.
bool read_desktop(int x, int y, int width, int height, uint8_t* dst, int stride) {
  // Touching an edge is not enough: x = -10 with width 10 ends at 0 and fails, while width 11
  // shows one column. On failure dst is left untouched.
  if (x >= kWidth || y >= kHeight || x + width <= 0 || y + height <= 0) return false;
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  for (int row = 0; row < height; ++row) {
    // stride counts bytes and may exceed width * 3; the padding at the end of a row is not
    // written.
    uint8_t* out = dst + static_cast<size_t>(row) * static_cast<size_t>(stride);
    for (int col = 0; col < width; ++col, out += 3) {
      const int sx = x + col, sy = y + row;
      if (sx < 0 || sy < 0 || sx >= kWidth || sy >= kHeight) {
        out[0] = out[1] = out[2] = 0;
        continue;
      }
      const uint8_t* in = d.rgb.data() + (static_cast<size_t>(sy) * kWidth + sx) * 3;
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    }
  }
  return true;
}

std::optional<platform::PixelBuffer> grab(int x, int y, int width, int height) {
  // Has to come before the resize, where a negative size would turn into a huge unsigned one.
  if (width <= 0 || height <= 0) return std::nullopt;
  platform::PixelBuffer px;
  px.width = width;
  px.height = height;
  px.channels = 3;
  px.data.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  if (!read_desktop(x, y, width, height, px.data.data(), width * 3)) return std::nullopt;
  return px;
}

}  // namespace

void setup() {
  platform::sim::reset();
  platform::sim::set_windows(true);
  platform::sim::set_display_devices({{"\\\\.\\DISPLAY1", true, 0, 0, kWidth, kHeight}});
  {
    // The lock ends with this block, before the calls below. next_window is not set back, so
    // window handles stay distinct from one case to the next.
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    std::fill(d.rgb.begin(), d.rgb.end(), 0);
    d.pointer = {kWidth / 2, kHeight / 2};
    d.text_at_call.reset();
  }
  platform::sim::set_physical_grab(grab);
  // This callback gets two corners, the second one exclusive: x1 = 10 and x2 = 110 make 100
  // columns.
  platform::sim::set_desktop_grab(
      [](int x1, int y1, int x2, int y2) { return grab(x1, y1, x2 - x1, y2 - y1); });
  platform::sim::set_frame_grab([](int x, int y, int w, int h, uint8_t* dst, int stride) {
    // read_desktop does not check for empty sizes: a zero width inside the desktop would copy
    // nothing and still report success.
    if (w <= 0 || h <= 0 || !dst) return false;
    return read_desktop(x, y, w, h, dst, stride);
  });
  platform::sim::set_frame_pointer([]() -> std::optional<platform::NativePoint> {
    Desktop& d = desktop();
    std::lock_guard lock(d.mutex);
    return d.pointer;
  });
  show_no_cursor();
  // The user's profile as Windows lays it out.
  const std::string roaming = "C:\\Users\\contract\\AppData\\Roaming";
  platform::sim::set_env("APPDATA", roaming);
  platform::sim::set_startup_folder(roaming + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
}

void teardown() { platform::sim::reset(); }

const char* backend_name() { return "simulation"; }
bool under_wine() { return false; }

void set_env(const std::string& name, const std::optional<std::string>& value) {
  platform::sim::set_env(name, value);
}

std::string executable_name() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length. Without a slash
  // rfind gives npos, and npos + 1 is 0, which keeps the whole text.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  const std::string exe(buf, static_cast<size_t>(n));
  return exe.substr(exe.rfind('/') + 1);
}

void reg_put_dword(const std::string& subkey, const std::string& name, uint32_t value) {
  platform::sim::reg_set_dword(subkey, name, value);
}
void reg_put_string(const std::string& subkey, const std::string& name, const std::string& value) {
  platform::sim::reg_set_string(subkey, name, value);
}
// The simulated registry starts empty at every setup.
void remove_test_key() {}

Rect primary_display() { return {0, 0, kWidth, kHeight}; }

void move_pointer(int x, int y) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  d.pointer = {x, y};
}

void show_cursor(const MonoCursor& cursor) {
  // Drawn onto black: Clear leaves black, Invert turns it white. The AND mask
  // drawn onto white stays white where the screen shows through.
  platform::SystemCursorCapture cap;
  cap.status = platform::SystemCursorCapture::Status::Ok;
  cap.width = cap.height = cursor.size;
  cap.hot_x = cursor.hot_x;
  cap.hot_y = cursor.hot_y;
  for (Mono m : cursor.pixels) {
    // Colour and mask together keep the four kinds apart: Black 0/0, White 255/0, Clear 0/255,
    // Invert 255/255. The alpha byte is 0 in both images.
    const uint8_t colour = (m == Mono::White || m == Mono::Invert) ? 255 : 0;
    const uint8_t mask = (m == Mono::Clear || m == Mono::Invert) ? 255 : 0;
    cap.bgra.insert(cap.bgra.end(), {colour, colour, colour, 0});
    cap.mask_bgra.insert(cap.mask_bgra.end(), {mask, mask, mask, 0});
  }
  platform::sim::set_system_cursor(cap);
}

void show_cursor(const ColorCursor& cursor) {
  platform::SystemCursorCapture cap;
  cap.status = platform::SystemCursorCapture::Status::Ok;
  cap.width = cap.height = cursor.size;
  cap.hot_x = cursor.hot_x;
  cap.hot_y = cursor.hot_y;
  cap.bgra = cursor.bgra;
  // The cases give colour cursors an empty AND mask.
  cap.mask_bgra.assign(cursor.bgra.size(), 0);
  platform::sim::set_system_cursor(cap);
}

void show_no_cursor() {
  platform::SystemCursorCapture cap;
  // A window without a cursor is reported as a failed icon query; Hidden is kept for hide_cursor.
  cap.status = platform::SystemCursorCapture::Status::IconInfoFailed;
  platform::sim::set_system_cursor(cap);
}

void hide_cursor() {
  platform::SystemCursorCapture cap;
  cap.status = platform::SystemCursorCapture::Status::Hidden;
  platform::sim::set_system_cursor(cap);
}

void paint_rect(const Rect& rect, uint8_t red, uint8_t green, uint8_t blue) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  // Clipped to the desktop: x = -10 with width 30 paints columns 0 to 19, and a rectangle wholly
  // outside paints nothing.
  for (int y = std::max(0, rect.y); y < std::min(kHeight, rect.y + rect.height); ++y)
    for (int x = std::max(0, rect.x); x < std::min(kWidth, rect.x + rect.width); ++x) {
      uint8_t* p = d.rgb.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
      p[0] = red;
      p[1] = green;
      p[2] = blue;
    }
}

uintptr_t make_window() {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  // Adds before it returns, so the first handle is 0x10020 and the next 0x10030.
  return d.next_window += 0x10;
}

std::optional<std::vector<uint8_t>> clipboard_dib() { return platform::sim::clipboard_dib(); }

void put_clipboard_text(const std::string&) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  // Marks a position in the call log instead of keeping the text. With 5 calls logged so far the
  // mark is 5, so an EmptyClipboard among those five does not count against the new text.
  d.text_at_call = platform::sim::clipboard_calls().size();
}

// The text stays until a later EmptyClipboard.
bool clipboard_has_text() {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  if (!d.text_at_call) return false;
  const auto calls = platform::sim::clipboard_calls();
  for (size_t i = *d.text_at_call; i < calls.size(); ++i)
    if (calls[i] == "EmptyClipboard") return false;
  return true;
}

// The simulated clipboard cannot be opened while held.
void hold_clipboard() { platform::sim::fail_clipboard_call("OpenClipboard"); }
void release_clipboard() { platform::sim::fail_clipboard_call("OpenClipboard", false); }

std::optional<int32_t> accent_state(uintptr_t hwnd) {
  // Later matches overwrite earlier ones, so the answer is the window's last successful call. The
  // 16 bytes asked for are four 32-bit fields, the same size as the Accent struct in desk_win.cpp.
  std::optional<int32_t> state;
  for (const auto& call : platform::sim::composition_calls())
    if (call.hwnd == hwnd && call.succeeded && call.size_of_data >= 16) state = call.accent_state;
  return state;
}

}  // namespace desk

// --- keyboard and mouse input: the simulated system's dispatch ---
#include "app/platform/input_hooks.h"
#include "app/platform/sim/input_sim.h"

namespace desk {
namespace {
std::vector<std::vector<uint8_t>> g_hotkey_messages;

bool down_now(int vk) { return (platform::GetAsyncKeyState(vk) & platform::kKeyDownBit) != 0; }

platform::ListenedKey listened(int vk) {
  using K = platform::ListenedKey::Kind;
  switch (vk) {
    case platform::kVkSnapshot: return {K::PrintScreen, 0};
    case platform::kVkControl: return {K::Ctrl, 0};
    case platform::kVkLControl: return {K::CtrlLeft, 0};
    case platform::kVkRControl: return {K::CtrlRight, 0};
    case platform::kVkMenu: return {K::Alt, 0};
    case platform::kVkLMenu: return {K::AltLeft, 0};
    case platform::kVkRMenu: return {K::AltRight, 0};
    case platform::kVkShift: return {K::Shift, 0};
    case platform::kVkLShift: return {K::ShiftLeft, 0};
    case platform::kVkRShift: return {K::ShiftRight, 0};
    default: break;
  }
  // Letter key codes equal the upper-case letters, and the listener gets them in lower case: 65
  // becomes 97, 'a'. Digits and the remaining keys come out as Other.
  if (vk >= 'A' && vk <= 'Z') return {K::Character, char32_t(vk - 'A' + 'a')};
  return {K::Other, 0};
}
}  // namespace

void send_key(int vk, bool down) {
  namespace sim = platform::sim;
  sim::feed_keyboard_listener(down, listened(vk));
  // Read before the key goes in, so it reflects the keys already held. Alt alone selects the
  // system-key messages; with Ctrl held as well the plain ones are used.
  const bool alt = down_now(platform::kVkMenu) && !down_now(platform::kVkControl);
  const uint32_t message = down ? (alt ? platform::kWmSysKeyDown : platform::kWmKeyDown)
                                : (alt ? platform::kWmSysKeyUp : platform::kWmKeyUp);
  // Must be read before the injection: afterwards a first press could pass for a repeat, and hot
  // keys with kModNoRepeat would stay silent.
  const bool was_down = down_now(vk);
  // A key that did not reach the system fires no hot key, and neither does a release.
  if (!sim::inject_key(message, static_cast<uint32_t>(vk)).reached_system || !down) return;
  // A hot key whose keys are all down now posts its message to its thread.
  uint32_t mods = 0;
  if (down_now(platform::kVkMenu)) mods |= platform::kModAlt;
  if (down_now(platform::kVkControl)) mods |= platform::kModControl;
  if (down_now(platform::kVkShift)) mods |= platform::kModShift;
  for (const auto& h : sim::registered_hotkeys()) {
    // The modifiers must match exactly: a hot key on Ctrl+S does not fire while Shift is held too.
    // kModNoRepeat is masked out because it is an option, not a key.
    if ((h.modifiers & ~platform::kModNoRepeat) != mods || h.vk != uint32_t(vk)) continue;
    if (was_down && (h.modifiers & platform::kModNoRepeat)) continue;
    sim::NativeMsg msg;
    msg.message = platform::kWmHotkey;
    msg.wParam = static_cast<uintptr_t>(h.id);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&msg);
    g_hotkey_messages.emplace_back(bytes, bytes + sizeof msg);
  }
}

void send_button(bool left, bool down) {
  platform::sim::inject_mouse(left ? (down ? platform::kWmLButtonDown : platform::kWmLButtonUp)
                                   : (down ? platform::kWmRButtonDown : platform::kWmRButtonUp));
}

// Asks once and ignores the time limit: send_key has queued its hot-key messages by the time it
// returns, so there is nothing to wait for.
bool pump_until(const std::function<bool()>& done, int) { return done(); }

std::optional<std::vector<uint8_t>> wait_hotkey_message(int) {
  if (g_hotkey_messages.empty()) return std::nullopt;
  auto out = g_hotkey_messages.front();
  g_hotkey_messages.erase(g_hotkey_messages.begin());
  return out;
}

}  // namespace desk
