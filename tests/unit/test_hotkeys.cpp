/*
 * Drives the hotkey manager against a simulated Windows input system, so that grants, refusals and
 * key events can be staged without a real desktop. A combination is registered through the
 * fixture, key events or native messages are fed in, and the callback's runs are counted after the
 * event loop has turned. Expectations are read both from the manager and from the simulation's own
 * tables of hot keys, hooks and listeners. That simulated state is shared by the whole process, so
 * the fixture resets it around each test and destroys the manager before the last reset.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <stdexcept>

#include "app/core/hotkeys.h"
#include "app/platform/input_hooks.h"
#include "app/platform/sim/input_sim.h"
#include "app/platform/sim/sim_control.h"

namespace {

namespace sim = platform::sim;
using platform::ListenedKey;
using Kind = platform::ListenedKey::Kind;

// Exact text of get_last_info when the keyboard listener took the combination because neither a
// hook nor a hot key could be had.
const QString kListenerInfo =
    QStringLiteral("keyboard fallback active (сработает без блокировки системных обработчиков)");
// Text that get_last_info falls back to after cleanup; a plain unregister leaves the previous text
// standing.
const QString kNoDetails = QStringLiteral("нет деталей (hook/hotkey не установлены)");
constexpr uint32_t kLAlt = platform::kVkLMenu;
constexpr uint32_t kPrt = platform::kVkSnapshot;

class HotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset comes first, since switching the platform on before it could be undone by the reset.
    sim::reset();
    sim::set_windows(true);
  }
  void TearDown() override {
    // The manager goes first, so that it releases its hooks and hot keys into the same simulated
    // system that granted them.
    keys.reset();
    sim::reset();
  }
  // Triggers that reached the callback since the last call, after letting
  // the event loop run the queued ones.
  int fired() {
    // Triggers are queued, not run inside the hook or listener call. Several passes also give a
    // turn to events posted while others are being handled.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const int n = calls;
    // Zeroed on each read, so that every step of a test sees its own triggers and no running
    // total.
    calls = 0;
    return n;
  }
  bool reg(const std::string& combo) {
    // The callback holds a bare pointer to the fixture, so the manager must not outlive it;
    // TearDown destroys the manager while the fixture is still whole.
    return keys->register_combo(combo, [this] { ++calls; });
  }
  std::unique_ptr<HotkeyManager> keys = std::make_unique<HotkeyManager>();
  int calls = 0;
};

struct Hk {
  uint32_t modifiers, vk;
  friend bool operator==(const Hk&, const Hk&) = default;
};

// Ids are left out on purpose: they change with every registration, while modifiers and key are
// what a combination determines.
std::vector<Hk> table() {
  std::vector<Hk> out;
  for (const auto& h : sim::registered_hotkeys()) out.push_back({h.modifiers, h.vk});
  return out;
}

int keyboard_hooks() {
  int n = 0;
  // The comparison adds 1 for a low-level keyboard hook and 0 for a hook of another kind.
  for (const auto& h : sim::hook_chain()) n += h.kind == platform::kWhKeyboardLL;
  return n;
}

// Print Screen combinations ask for both a hook and a hot key, other keys for a hot key alone, and
// the listener steps in when none of these was granted. In the expected modifiers a bare key
// carries 0x4000, alt adds 1 and ctrl+shift adds 6, which gives 0x4006. When two main keys are
// named the last one counts: "a+b" registers 0x42, the code of B.
TEST_F(HotkeysTest, RoadChosenByWhatTheSystemGrants) {
  struct Case {
    std::string combo;
    std::function<void()> system;  // what the simulated system refuses
    bool ok;
    QString text;                  // get_last_info afterwards
    // What this manager got registered; a hot key held elsewhere is not listed, so such cases
    // expect an empty table.
    std::vector<Hk> hotkeys;
    int hooks;
    bool listener;
    QString name;  // of the registration, when one is made
  } cases[] = {
      {"alt+printscreen", [] {}, true, "Hook: True, RegisterHotKey: True", {{0x4001, kPrt}}, 1, false,
       "hotkey:alt+printscreen"},
      {" Alt + PrintScreen ", [] {}, true, "Hook: True, RegisterHotKey: True", {{0x4001, kPrt}}, 1, false,
       "hotkey:alt+printscreen"},
      {"ALT+PRTSC", [] {}, true, "Hook: True, RegisterHotKey: True", {{0x4001, kPrt}}, 1, false, "hotkey:alt+prtsc"},
      {"printscreen+alt", [] {}, true, "Hook: True, RegisterHotKey: True", {{0x4001, kPrt}}, 1, false,
       "hotkey:printscreen+alt"},
      {"PrintScreen", [] {}, true, "Hook: True, RegisterHotKey: True", {{0x4000, kPrt}}, 1, false,
       "hotkey:printscreen"},
      {"ctrl+shift+s", [] {}, true, "Hook: False, RegisterHotKey: True", {{0x4006, 0x53}}, 0, false,
       "hotkey:ctrl+shift+s"},
      {"a+b", [] {}, true, "Hook: False, RegisterHotKey: True", {{0x4000, 0x42}}, 0, false, "hotkey:a+b"},
      {"shift+ctrl+shift+x", [] {}, true, "Hook: False, RegisterHotKey: True", {{0x4006, 0x58}}, 0, false, ""},
      {"control+p", [] {}, true, "Hook: False, RegisterHotKey: True", {{0x4000, 0x50}}, 0, false, ""},
      // Another program holds the hot key.
      {"alt+printscreen", [] { sim::hold_hotkey_elsewhere(platform::kModAlt, kPrt); }, true,
       "Hook: True, RegisterHotKey: False", {}, 1, false, "hotkey:alt+printscreen"},
      {"ctrl+p", [] { sim::hold_hotkey_elsewhere(platform::kModControl, 0x50); }, true, kListenerInfo, {}, 0, true,
       ""},
      {"alt+printscreen",
       [] {
         // With the hook refused as well as the hot key, even a Print Screen combination ends up
         // with the listener.
         sim::set_register_hotkey_error(5);
         sim::set_hook_error(platform::kWhKeyboardLL, 5);
       },
       true, kListenerInfo, {}, 0, true, ""},
      {"ctrl+p",
       [] {
         // A plain key has no hook to fall back on, so taking the listener away leaves nothing and
         // registration fails.
         sim::set_register_hotkey_error(1409);
         sim::set_keyboard_listener_available(false);
       },
       false, "Failed to set hook and RegisterHotKey", {}, 0, false, ""},
      {"printscreen",
       [] {
         // Here the listener exists but reports an error on starting, which must count as a
         // failure just like its absence.
         sim::set_register_hotkey_error(1409);
         sim::set_hook_error(platform::kWhKeyboardLL, 5);
         sim::set_keyboard_listener_start_error("no desktop");
       },
       false, "Failed to set hook and RegisterHotKey", {}, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.combo);
    // The fixture's own steps are repeated for each case, so that refusals set by one case do not
    // leak into the next.
    TearDown();
    SetUp();
    // TearDown left the pointer empty and SetUp does not refill it.
    keys = std::make_unique<HotkeyManager>();
    // Must follow SetUp, whose reset would wipe the refusals, and precede the registration they
    // are meant to affect.
    c.system();
    EXPECT_EQ(reg(c.combo), c.ok);
    EXPECT_EQ(keys->get_last_info(), c.text);
    EXPECT_EQ(table(), c.hotkeys);
    EXPECT_EQ(keyboard_hooks(), c.hooks);
    EXPECT_EQ(keys->keyboard_listener_running(), c.listener);
    EXPECT_EQ(sim::running_keyboard_listeners(), c.listener ? 1 : 0);
    if (!c.name.isEmpty()) {
      // Either map may hold the name: when the hot key is refused, only the hook is recorded. The
      // name is the combination in lower case without spaces, with its order and spelling kept, so
      // "ALT+PRTSC" becomes "hotkey:alt+prtsc".
      const bool named = keys->hotkeys().count(c.name) || keys->keyboard_hooks().count(c.name);
      EXPECT_TRUE(named);
    }
  }
}

// A combination that cannot be parsed must be turned down before the earlier registration is
// touched, or the user would be left with no hot key at all.
TEST_F(HotkeysTest, RefusedCombinationKeepsThePreviousOneInForce) {
  ASSERT_TRUE(reg("alt+printscreen"));
  // Snapshot of the working registration, compared again after each refusal.
  const auto hotkeys = table();
  const auto chain = sim::hook_chain();
  const struct {
    std::string combo;
    QString error;
  } cases[] = {
      {"", "Empty combo"},
      {"+", "Empty combo"},
      {" + ", "Empty combo"},
      {"ctrl+alt", "No main key in combo"},
      {"ctrl+f5", "Unsupported key 'f5'"},
      {"ctrl+1", "Unsupported key '1'"},
      {"ctrl+control", "Unsupported key 'control'"},
      {"ctrl+ж", "Unsupported key 'ж'"},  // no key event carries a non-Latin letter's code
      {"alt+é", "Unsupported key 'é'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.combo);
    EXPECT_FALSE(reg(c.combo));
    // The text does change to the error, although the earlier combination stays active.
    EXPECT_EQ(keys->get_last_info(), c.error);
    EXPECT_EQ(table(), hotkeys);
    // Fatal on mismatch, because the next line indexes the chain.
    ASSERT_EQ(sim::hook_chain().size(), chain.size());
    // An equal handle shows that the hook stayed in place and was not removed and installed anew.
    EXPECT_EQ(sim::hook_chain()[0].handle, chain[0].handle);
  }
}

// A value of the wrong type throws, unlike an unusable string, which returns false and leaves an
// error text.
TEST_F(HotkeysTest, NotATextIsAnError) {
  EXPECT_THROW(keys->register_combo(5, [] {}), std::invalid_argument);
  EXPECT_THROW(keys->register_combo(Json(), [] {}), std::invalid_argument);
}

TEST_F(HotkeysTest, RegisteringAgainReplacesTheEarlierRegistrationWithANewId) {
  ASSERT_TRUE(reg("alt+printscreen"));
  const uintptr_t first_hook = sim::hook_chain().at(0).handle;
  ASSERT_TRUE(reg("alt+printscreen"));
  const auto hotkeys = sim::registered_hotkeys();
  ASSERT_EQ(hotkeys.size(), 1u);
  // The first registration took id 1, so its replacement gets 2.
  EXPECT_EQ(hotkeys[0].id, 2);
  ASSERT_EQ(sim::hook_chain().size(), 1u);
  // The old hook is gone and a new one stands in its place; two hooks at once would fire twice per
  // key press.
  EXPECT_NE(sim::hook_chain()[0].handle, first_hook);
  // A refused call uses its id up too.
  sim::set_register_hotkey_error(5);
  // Still succeeds, because the hook alone is enough for Print Screen.
  ASSERT_TRUE(reg("alt+printscreen"));
  EXPECT_EQ(keys->get_last_info(), "Hook: True, RegisterHotKey: False");
  sim::set_register_hotkey_error(std::nullopt);
  ASSERT_TRUE(reg("alt+printscreen"));
  // Ids 1 and 2 were granted and 3 went to the refused call, so this one is 4.
  EXPECT_EQ(sim::registered_hotkeys().at(0).id, 4);
}

// Only the main key's key-down is held back from the system; modifiers, other keys and key-ups
// pass through, even the key-up that follows a swallowed key-down.
TEST_F(HotkeysTest, PrintScreenKeyDownWithTheModifiersIsSwallowedOnce) {
  ASSERT_TRUE(reg("alt+printscreen"));
  using platform::kWmKeyDown, platform::kWmKeyUp, platform::kWmSysKeyDown, platform::kWmSysKeyUp;
  // The steps form one sequence on a single registration, and each depends on the keys left down
  // by those before it.
  const struct Step {
    uint32_t message, vk;
    bool passed_on;
    int triggers;
  } steps[] = {
      {kWmKeyDown, kPrt, true, 0},  // no Alt
      {kWmKeyUp, kPrt, true, 0},
      {kWmSysKeyDown, kLAlt, true, 0},
      {kWmSysKeyDown, kPrt, false, 1},
      {kWmSysKeyDown, kPrt, false, 1},  // the system's repeat
      {kWmSysKeyUp, kPrt, true, 0},
      {kWmSysKeyDown, 'A', true, 0},
      {kWmSysKeyUp, 'A', true, 0},
      {kWmKeyUp, kLAlt, true, 0},
      {kWmKeyDown, kPrt, true, 0},
      {kWmKeyUp, kPrt, true, 0},
      {kWmKeyDown, platform::kVkRMenu, true, 0},  // the other Alt key serves too
      {kWmSysKeyDown, kPrt, false, 1},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    const auto d = sim::inject_key(s.message, s.vk);
    EXPECT_EQ(d.reached_system, s.passed_on);
    // A non-zero result from a low-level hook is what keeps the event from going further.
    if (!s.passed_on) EXPECT_EQ(d.result, 1);
    EXPECT_EQ(fired(), s.triggers);
  }
}

TEST_F(HotkeysTest, ModifierStateComesFromTheSystemWhenTheMainKeyGoesDown) {
  using platform::kWmKeyDown, platform::kWmSysKeyDown;
  // Alt already down before the hook: the system's state counts.
  sim::set_key_down(kLAlt, true);
  // No Alt key-down event is ever seen by this hook, so a flag fed by events alone would miss the
  // combination.
  ASSERT_TRUE(reg("alt+printscreen"));
  EXPECT_FALSE(sim::inject_key(kWmSysKeyDown, kPrt).reached_system);
  EXPECT_EQ(fired(), 1);

  // Alt's key-up missed (another desktop had the keyboard): the flag is stale.
  sim::inject_key(kWmSysKeyDown, kLAlt);
  // Changes the system's state without an event, so the hook has seen Alt go down but not come up.
  sim::set_key_down(kLAlt, false);
  EXPECT_TRUE(sim::inject_key(kWmKeyDown, kPrt).reached_system);
  EXPECT_EQ(fired(), 0);

  // Modifiers not required are not looked at.
  ASSERT_TRUE(reg("printscreen"));
  // Ctrl is held although the combination names no modifier, and Print Screen still fires.
  sim::inject_key(kWmKeyDown, platform::kVkLControl);
  EXPECT_FALSE(sim::inject_key(kWmKeyDown, kPrt).reached_system);
  EXPECT_EQ(fired(), 1);
}

TEST_F(HotkeysTest, HookProcedureFailuresAndOtherCodesPassTheEventOn) {
  ASSERT_TRUE(reg("ctrl+printscreen"));
  // With Ctrl down the combination would match, so the failed key-state query is the sole reason
  // that nothing fires below.
  sim::inject_key(platform::kWmKeyDown, platform::kVkLControl);
  sim::set_key_state_throws(true);
  // The exception must not escape the hook procedure; the event goes on to the system and no
  // trigger is queued.
  EXPECT_TRUE(sim::inject_key(platform::kWmKeyDown, kPrt).reached_system);
  EXPECT_EQ(fired(), 0);
  sim::set_key_state_throws(false);

  // A code other than HC_ACTION is passed on untouched.
  auto* bound = keys->keyboard_hooks().begin()->second.proc.get();
  platform::KbdLLHookStruct event;
  event.vkCode = kPrt;
  // Called directly with code 3, since injected keys do not let a test choose the code. A result
  // of 0 means passed on, where a swallowed key gives 1.
  EXPECT_EQ(HotkeyManager::low_level_keyboard_proc(bound, 3, platform::kWmKeyDown,
                                                   reinterpret_cast<intptr_t>(&event)),
            0);
  EXPECT_EQ(fired(), 0);
  // Ctrl is still down from above, so the same key fires now: neither the exception nor the
  // foreign code disabled the hook.
  EXPECT_FALSE(sim::inject_key(platform::kWmKeyDown, kPrt).reached_system);
  EXPECT_EQ(fired(), 1);
}

// A message counts as a trigger only when the event type, the message, the id and the platform all
// fit; each refused case breaks exactly one of them.
TEST_F(HotkeysTest, HotkeyMessageGoesThroughTheFilter) {
  ASSERT_TRUE(reg("ctrl+shift+s"));
  const int id = sim::registered_hotkeys().at(0).id;
  sim::NativeMsg msg;
  msg.message = platform::kWmHotkey;
  msg.wParam = static_cast<uintptr_t>(id);
  // Starts at a value other than 0, so the first handled message shows that the filter writes the
  // result itself.
  qintptr result = 7;
  const struct {
    const char* type;
    uint32_t message;
    uintptr_t id;
    bool windows;
    bool handled;
  } cases[] = {
      {"windows_generic_MSG", platform::kWmHotkey, uintptr_t(id), true, true},
      {"windows_dispatcher_MSG", platform::kWmHotkey, uintptr_t(id), true, true},
      {"windows_generic_MSG", platform::kWmHotkey, uintptr_t(id + 1), true, false},
      {"windows_generic_MSG", platform::kWmKeyDown, uintptr_t(id), true, false},
      {"xcb_generic_event_t", platform::kWmHotkey, uintptr_t(id), true, false},
      {"windows_generic_MSG", platform::kWmHotkey, uintptr_t(id), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.message) + " " + std::to_string(c.id));
    sim::set_windows(c.windows);
    msg.message = c.message;
    msg.wParam = c.id;
    EXPECT_EQ(keys->nativeEventFilter(c.type, &msg, &result), c.handled);
    if (c.handled) EXPECT_EQ(result, 0);
    EXPECT_EQ(fired(), c.handled ? 1 : 0);
  }
  // The last case switched the platform off, which alone would make the filter return false and
  // hide what the null message does.
  sim::set_windows(true);
  EXPECT_FALSE(keys->nativeEventFilter("windows_generic_MSG", nullptr, &result));
}

TEST_F(HotkeysTest, ListenerFiresWhenThePressedKeysCompleteTheCombination) {
  // With its hot key refused, ctrl+p has no hook to use and goes to the listener.
  sim::set_register_hotkey_error(1409);
  ASSERT_TRUE(reg("ctrl+p"));
  ASSERT_EQ(keys->get_last_info(), kListenerInfo);
  // Left and right Ctrl arrive as different keys and letters arrive as characters, so the listener
  // has to match either side and both cases.
  const ListenedKey ctrl{Kind::CtrlLeft, 0}, rctrl{Kind::CtrlRight, 0}, p{Kind::Character, U'p'},
      big_p{Kind::Character, U'P'}, x{Kind::Character, U'x'};
  // The set of held keys carries over from step to step. In the third row P is pressed after Ctrl
  // was released and gives 0, although X is still held.
  const struct Step {
    bool press;
    ListenedKey key;
    int triggers;
  } steps[] = {
      {true, p, 0},     {true, ctrl, 1},  // P held first: the Ctrl press completes it
      {true, p, 1},     {true, x, 1},     // every further press while both are down
      {false, p, 0},    {false, ctrl, 0}, {true, p, 0}, {false, x, 0}, {false, p, 0},
      {true, rctrl, 0}, {true, big_p, 1},  // upper case matches
      {false, big_p, 0}, {false, rctrl, 0}, {true, big_p, 0},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    // The feed returns false when no listener is running, so this also shows that the listener
    // survives its own triggers.
    ASSERT_TRUE(sim::feed_keyboard_listener(s.press, s.key));
    EXPECT_EQ(fired(), s.triggers);
  }
}

TEST_F(HotkeysTest, StoppedListenerFiresNothingAndItsQueuedTriggerIsDropped) {
  sim::set_register_hotkey_error(1409);
  // Print Screen would otherwise be served by a hook and the listener would not start.
  sim::set_hook_error(platform::kWhKeyboardLL, 5);
  ASSERT_TRUE(reg("printscreen"));
  ASSERT_TRUE(keys->keyboard_listener_running());
  ASSERT_TRUE(sim::feed_keyboard_listener(true, {Kind::PrintScreen, 0}));  // queued, not yet run
  // Called before the event loop has run, while the trigger is still waiting in the queue.
  keys->unregister_print_screen();
  EXPECT_EQ(fired(), 0);
  EXPECT_EQ(sim::running_keyboard_listeners(), 0);
  EXPECT_FALSE(sim::feed_keyboard_listener(true, {Kind::PrintScreen, 0}));
  EXPECT_EQ(keys->get_last_info(), kListenerInfo);

  // A manager destroyed with a queued trigger: nothing runs afterwards.
  ASSERT_TRUE(reg("printscreen"));
  ASSERT_TRUE(sim::feed_keyboard_listener(true, {Kind::PrintScreen, 0}));
  // The queued trigger now refers to a manager that no longer exists; running it would touch freed
  // memory.
  keys.reset();
  EXPECT_EQ(sim::running_keyboard_listeners(), 0);
  EXPECT_EQ(fired(), 0);
}

TEST_F(HotkeysTest, DroppingAndCleanupReleaseEverything) {
  // The first combination takes the hook and hot key, the second the listener, so the release of
  // all three is covered.
  for (const std::string combo : {"alt+printscreen", "ctrl+p"}) {
    SCOPED_TRACE(combo);
    // The first branch is spelled as an optional because the conditional needs a common type with
    // nullopt, which clears the error left by an earlier round.
    sim::set_register_hotkey_error(combo == "ctrl+p" ? std::optional<uint32_t>(1409) : std::nullopt);
    ASSERT_TRUE(reg(combo));
    const QString info = keys->get_last_info();
    keys->unregister_print_screen();
    EXPECT_TRUE(sim::hook_chain().empty());
    EXPECT_TRUE(sim::registered_hotkeys().empty());
    EXPECT_EQ(sim::running_keyboard_listeners(), 0);
    EXPECT_EQ(keys->get_last_info(), info);
    // Alt is put down first, so that a hook left behind would match and swallow the Print Screen
    // that follows.
    sim::inject_key(platform::kWmKeyDown, platform::kVkLMenu);
    EXPECT_TRUE(sim::inject_key(platform::kWmSysKeyDown, kPrt).reached_system);
    // Lets Alt go again, as the simulated key state would otherwise carry into the next round.
    sim::inject_key(platform::kWmKeyUp, platform::kVkLMenu);
    EXPECT_EQ(fired(), 0);
  }
  // A trigger queued before the drop does not run after it.
  sim::set_register_hotkey_error(std::nullopt);
  ASSERT_TRUE(reg("printscreen"));
  sim::inject_key(platform::kWmKeyDown, kPrt);
  keys->unregister_print_screen();
  EXPECT_EQ(fired(), 0);

  ASSERT_TRUE(reg("alt+printscreen"));
  ASSERT_TRUE(keys->is_filter_installed());
  // Goes further than unregistering: the native event filter is removed too and the information
  // text returns to its initial wording.
  keys->cleanup();
  EXPECT_TRUE(sim::hook_chain().empty());
  EXPECT_TRUE(sim::registered_hotkeys().empty());
  EXPECT_FALSE(keys->is_filter_installed());
  EXPECT_EQ(keys->get_last_info(), kNoDetails);
}

}  // namespace
