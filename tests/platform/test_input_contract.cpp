/*
 * Sends keys and mouse buttons through the desk helpers and checks what hot keys, low-level hooks,
 * key-state queries and the keyboard listener make of them. The hook callbacks write into a Seen
 * record handed over as their context, so that record must outlive the hook. Input arrives
 * asynchronously, so tests pump until the expected event is recorded before they look at the key
 * state. Events are cleared between phases, because an old entry would satisfy the next wait at
 * once.
 */
#include <algorithm>
#include <mutex>

#include "app/platform/input_hooks.h"
#include "app/platform/keyboard_listener.h"
#include "app/platform/mouse_buttons.h"
#include "contract.h"

namespace {

using namespace platform;
constexpr int kKey = 'K';
constexpr uint32_t kChord = kModControl | kModAlt | kModShift;

// Looks at the held bit only, yet the query also uses up the key's pressed-since bit. A test that
// is interested in that bit must ask for it before calling this.
bool down(int vk) { return (GetAsyncKeyState(vk) & kKeyDownBit) != 0; }

// Modifiers go down before the key and come up after it in reverse order, so the whole chord is
// held at the moment the key is pressed. The three modifiers have to match kChord.
void type_chord(int vk) {
  for (int m : {kVkLControl, kVkLMenu, kVkLShift}) desk::send_key(m, true);
  desk::send_key(vk, true);
  desk::send_key(vk, false);
  for (int m : {kVkLShift, kVkLMenu, kVkLControl}) desk::send_key(m, false);
}

// What a hook saw: message and key (keyboard) or message (mouse).
struct Seen {
  std::vector<std::pair<uintptr_t, uint32_t>> events;
  // No key has the code -1, so by default nothing is swallowed.
  int swallow_vk = -1;
};

// Records the event and then either passes it on through CallNextHookEx or returns 1, which keeps
// the key from the system. Only the key-down of swallow_vk is held back; its key-up still goes
// through. The structure behind lparam is read only for kHcAction with a non-null pointer.
intptr_t record_key(void* context, int code, uintptr_t wparam, intptr_t lparam) {
  auto* seen = static_cast<Seen*>(context);
  if (code == kHcAction && lparam) {
    const uint32_t vk = reinterpret_cast<const KbdLLHookStruct*>(lparam)->vkCode;
    seen->events.emplace_back(wparam, vk);
    if (int(vk) == seen->swallow_vk && wparam == kWmKeyDown) return 1;
  }
  return CallNextHookEx(code, wparam, lparam);
}

// Moves are left out so that only buttons and the like are recorded. The key is stored as 0, which
// is what callers of saw must pass for mouse messages.
intptr_t record_mouse(void* context, int code, uintptr_t wparam, intptr_t lparam) {
  if (code == kHcAction && wparam != kWmMouseMove) static_cast<Seen*>(context)->events.emplace_back(wparam, 0);
  return CallNextHookEx(code, wparam, lparam);
}

bool saw(const Seen& s, uintptr_t message, uint32_t vk) {
  return std::find(s.events.begin(), s.events.end(), std::make_pair(message, vk)) != s.events.end();
}

TEST_F(Contract, HotKeyArrivesAsItsMessageUntilUnregistered) {
  ASSERT_TRUE(RegisterHotKey(0x7A01, kChord | kModNoRepeat, kKey));
  type_chord(kKey);
  const auto msg = desk::wait_hotkey_message();
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(hotkey_id_of_message(msg->data()), 0x7A01);

  // The same keys cannot be taken twice.
  EXPECT_FALSE(RegisterHotKey(0x7A02, kChord | kModNoRepeat, kKey));
  // Read straight after the refused call, since a later system call may replace the error.
  EXPECT_EQ(GetLastError(), 1409u);

  EXPECT_TRUE(UnregisterHotKey(0x7A01));
  // The first call removed the id, so the second finds nothing to remove and says so.
  EXPECT_FALSE(UnregisterHotKey(0x7A01));
  type_chord(kKey);
  EXPECT_FALSE(desk::wait_hotkey_message(300).has_value());
  EXPECT_FALSE(hotkey_id_of_message(nullptr).has_value());
}

TEST_F(Contract, KeyboardHookSeesKeysAndSwallowsOnlyWhatItAnswers) {
  Seen seen;
  const uintptr_t hook = SetWindowsHookExW(kWhKeyboardLL, &record_key, &seen);
  ASSERT_NE(hook, 0u) << GetLastError();

  desk::send_key(kKey, true);
  ASSERT_TRUE(desk::pump_until([&] { return saw(seen, kWmKeyDown, kKey); }));
  EXPECT_TRUE(down(kKey));  // passed on: the system took the key
  desk::send_key(kKey, false);
  ASSERT_TRUE(desk::pump_until([&] { return saw(seen, kWmKeyUp, kKey); }));
  EXPECT_FALSE(down(kKey));

  // A modifier held shows in the key state of its generic code.
  desk::send_key(kVkLControl, true);
  // The left Control key is sent and seen by the hook under its own code, while the state is asked
  // for under the generic Control code.
  ASSERT_TRUE(desk::pump_until([&] { return saw(seen, kWmKeyDown, kVkLControl); }));
  EXPECT_TRUE(down(kVkControl));
  desk::send_key(kVkLControl, false);
  ASSERT_TRUE(desk::pump_until([&] { return !down(kVkControl); }));

  seen.swallow_vk = kKey;
  // Without this the earlier key-down of K would end the wait below before the new one arrived.
  seen.events.clear();
  desk::send_key(kKey, true);
  ASSERT_TRUE(desk::pump_until([&] { return saw(seen, kWmKeyDown, kKey); }));
  EXPECT_FALSE(down(kKey));  // swallowed: the system never saw it go down
  desk::send_key(kKey, false);

  EXPECT_TRUE(UnhookWindowsHookEx(hook));
  EXPECT_FALSE(UnhookWindowsHookEx(hook));
  seen.events.clear();
  desk::send_key(kKey, true);
  desk::send_key(kKey, false);
  EXPECT_TRUE(seen.events.empty());
}

TEST_F(Contract, MouseHookSeesTheButtonsAndPassesThemOn) {
  Seen seen;
  const uintptr_t hook = SetWindowsHookExW(kWhMouseLL, &record_mouse, &seen);
  ASSERT_NE(hook, 0u) << GetLastError();
  // The first argument picks the left button when true, the right when false; the second is true
  // for a press and false for a release.
  desk::send_button(true, true);
  ASSERT_TRUE(desk::pump_until([&] { return saw(seen, kWmLButtonDown, 0); }));
  EXPECT_TRUE(down(kVkLButton));
  desk::send_button(false, true);
  ASSERT_TRUE(desk::pump_until([&] { return saw(seen, kWmRButtonDown, 0); }));
  EXPECT_TRUE(down(kVkRButton));
  desk::send_button(false, false);
  desk::send_button(true, false);
  ASSERT_TRUE(desk::pump_until([&] { return saw(seen, kWmLButtonUp, 0) && saw(seen, kWmRButtonUp, 0); }));
  EXPECT_FALSE(down(kVkLButton));
  EXPECT_TRUE(UnhookWindowsHookEx(hook));
}

TEST_F(Contract, APressIsReportedOnceToWhicheverQueryOfTheButtonComesFirst) {
  Seen seen;
  const uintptr_t hook = SetWindowsHookExW(kWhMouseLL, &record_mouse, &seen);
  ASSERT_NE(hook, 0u) << GetLastError();
  (void)GetAsyncKeyState(kVkLButton);  // takes any earlier press
  // A whole click between two queries: the button is up, the press is told once.
  desk::send_button(true, true);
  desk::send_button(true, false);
  ASSERT_TRUE(desk::pump_until([&] { return saw(seen, kWmLButtonUp, 0); }));
  // Both bits are taken from one call, because asking again would lose the pressed-since bit.
  const uint16_t first = GetAsyncKeyState(kVkLButton);
  EXPECT_EQ(first & kKeyDownBit, 0);
  EXPECT_NE(first & kKeyPressedSinceBit, 0);
  EXPECT_FALSE(query_left_button().pressed_since);  // the same key state, already asked
  // A press held: the left-button query takes the bit, the next query finds it gone.
  seen.events.clear();
  desk::send_button(true, true);
  ASSERT_TRUE(desk::pump_until([&] { return saw(seen, kWmLButtonDown, 0); }));
  const LeftButtonState held = query_left_button();
  EXPECT_TRUE(held.down);
  EXPECT_TRUE(held.pressed_since);
  EXPECT_EQ(GetAsyncKeyState(kVkLButton) & kKeyPressedSinceBit, 0);
  desk::send_button(true, false);
  ASSERT_TRUE(desk::pump_until([&] { return saw(seen, kWmLButtonUp, 0); }));
  EXPECT_TRUE(UnhookWindowsHookEx(hook));
}

TEST_F(Contract, HookOfAnotherKindIsRefused) {
  Seen seen;
  EXPECT_EQ(SetWindowsHookExW(2, &record_key, &seen), 0u);  // WH_KEYBOARD: not a low-level hook
  // The hook kind is valid here, so the missing callback alone must cause the refusal.
  EXPECT_EQ(SetWindowsHookExW(kWhKeyboardLL, nullptr, &seen), 0u);
}

TEST_F(Contract, KeyboardListenerReportsKeysOnItsThreadUntilStopped) {
  ASSERT_TRUE(keyboard_listener_available());
  // The listener calls back on its own thread, so the mutex guards each access to heard. Both are
  // declared before the listener and so are destroyed after it.
  std::mutex m;
  std::vector<std::pair<bool, ListenedKey>> heard;
  // Builds a callback that tags each key with press or release, so both kinds share one list in
  // order of arrival.
  const auto note = [&](bool press) {
    return [&, press](const ListenedKey& k) {
      std::lock_guard lock(m);
      heard.emplace_back(press, k);
    };
  };
  const auto has = [&](bool press, ListenedKey k) {
    std::lock_guard lock(m);
    return std::find(heard.begin(), heard.end(), std::make_pair(press, k)) != heard.end();
  };
  std::string error;
  auto listener = start_keyboard_listener(note(true), note(false), &error);
  ASSERT_TRUE(listener) << error;
  // P sent without Shift is expected as the lower-case character, while Print Screen has no
  // character and carries 0.
  const ListenedKey p{ListenedKey::Kind::Character, U'p'}, print{ListenedKey::Kind::PrintScreen, 0};
  desk::send_key('P', true);
  desk::send_key('P', false);
  desk::send_key(kVkSnapshot, true);
  desk::send_key(kVkSnapshot, false);
  EXPECT_TRUE(desk::pump_until([&] { return has(true, p) && has(false, p) && has(true, print); }));
  listener->stop();
  {
    // The inner block frees the mutex before the next keys are sent. Holding it on would block a
    // late callback, and the lock taken below would lock the same std::mutex twice.
    std::lock_guard lock(m);
    heard.clear();
  }
  desk::send_key('P', true);
  desk::send_key('P', false);
  std::lock_guard lock(m);
  EXPECT_TRUE(heard.empty());
}

}  // namespace
