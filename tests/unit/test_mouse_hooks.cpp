/*
 * Drives MouseHookManager against the simulated platform to pin down when pressing both mouse
 * buttons counts as a chord. Button events go in through a simulated hook chain, while a poll
 * reads simulated key states; both take their time from a clock that the tests set by hand. A
 * trigger reaches the tests as a callback that raises a counter, read once the event loop has
 * turned. The cases cover the time window between the presses, the debounce, polling without a
 * hook, failures, and setting up and removing the hooks.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <stdexcept>

#include "app/core/mouse_hooks.h"
#include "app/platform/input_hooks.h"
#include "app/platform/sim/input_sim.h"
#include "app/platform/sim/sim_control.h"
#include "support/test_util.h"

namespace {

namespace sim = platform::sim;
using platform::kWmLButtonDown, platform::kWmLButtonUp, platform::kWmRButtonDown, platform::kWmRButtonUp;

class MouseChordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    sim::set_windows(true);
    sim::set_clock(10.0);
  }
  void TearDown() override { sim::reset(); }

  // Turns the event loop first so that pending triggers reach the callback, then returns the count
  // and zeroes it. Each expectation therefore sees only the triggers since the previous call.
  int fired() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const int n = calls;
    calls = 0;
    return n;
  }
  // One event at a clock time; every event must go on to the system.
  void at(double t, uint32_t message) {
    sim::set_clock(t);
    EXPECT_TRUE(sim::inject_mouse(message).reached_system) << message << " at " << t;
  }
  // Lets the poll look at the buttons at least twice.
  void let_poll_run() {
    // Four key state queries make two looks at two buttons. This needs the two-button mode on:
    // with it off the poll reads nothing and the wait would time out.
    const int start = sim::key_state_queries();
    ASSERT_TRUE(testutil::wait_until([&] { return sim::key_state_queries() >= start + 4; }));
  }

  // Declared before the manager so that it is destroyed after it: the callback writes to this
  // counter through the fixture.
  int calls = 0;
  MouseHookManager hooks{[this] { ++calls; }};
};

TEST_F(MouseChordTest, HookFiresWhenTheSecondButtonFollowsWithinTheWindow) {
  struct Ev {
    double t;
    uint32_t message;
  };
  const struct Case {
    const char* what;
    std::vector<Ev> events;
    int triggers;
  } cases[] = {
      {"left then right", {{0, kWmLButtonDown}, {0.2, kWmRButtonDown}}, 1},
      {"right then left", {{0, kWmRButtonDown}, {0.2, kWmLButtonDown}}, 1},
      {"gap of the window", {{0, kWmLButtonDown}, {0.375, kWmRButtonDown}}, 0},
      {"left released first", {{0, kWmLButtonDown}, {0.05, kWmLButtonUp}, {0.1, kWmRButtonDown}}, 0},
      {"held for seconds", {{0, kWmLButtonDown}, {0.1, kWmRButtonDown}, {3, platform::kWmMouseMove}}, 1},
      {"used press cannot open another",
       {{0, kWmLButtonDown}, {0.1, kWmRButtonDown}, {0.5, kWmRButtonUp}, {0.6, kWmRButtonDown}}, 1},
      {"a fresh pair later",
       {{0, kWmLButtonDown}, {0.1, kWmRButtonDown}, {0.5, kWmRButtonUp}, {0.5, kWmLButtonUp},
        {1, kWmRButtonDown}, {1.1, kWmLButtonDown}},
       2},
  };
  double base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own stretch of the clock, so neither the window nor the debounce of one
    // reaches into the next. The 0.375 s gap stays exact after adding the base, since binary
    // fractions hold it without rounding.
    base += 100;
    ASSERT_TRUE(hooks.setup_hooks(true));
    ASSERT_TRUE(hooks.hook_installed());
    for (const Ev& e : c.events) {
      at(base + e.t, e.message);
      // The poll gets its look after each event, so a second trigger from it for the same chord
      // would show in the count.
      let_poll_run();
    }
    EXPECT_EQ(fired(), c.triggers);
    // Both buttons are released after the count is taken, so the next case starts with none held.
    at(base + 50, kWmLButtonUp);
    at(base + 50, kWmRButtonUp);
    hooks.remove_hooks();
  }
}

TEST_F(MouseChordTest, PollAloneFindsBothButtonsDownAndDebounces) {
  sim::set_hook_error(platform::kWhMouseLL, 8);
  ASSERT_TRUE(hooks.setup_hooks(true));
  EXPECT_FALSE(hooks.hook_installed());
  EXPECT_EQ(hooks.get_last_info(), "SetWindowsHookExW failed. Error code: 8. Polling fallback enabled");
  EXPECT_EQ(hooks.last_info(), "polling fallback active");
  const struct Step {
    double t;
    int vk;
    bool down;
    int triggers;
  } steps[] = {
      {0, platform::kVkLButton, true, 0},
      {2, platform::kVkRButton, true, 1},  // no window on this path
      {2.05, platform::kVkRButton, false, 0},
      {2.1, platform::kVkRButton, true, 0},  // within 0.15 s of the last trigger: dropped for good
      {5, platform::kVkLButton, true, 0},
      {9, platform::kVkRButton, false, 0},
      {9, platform::kVkRButton, true, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.t);
    sim::set_clock(s.t);
    sim::set_key_down(s.vk, s.down);
    // The poll must see each state before the next step changes it. At 9 s the right button goes
    // up and down at one clock time, and only a look in between makes that a new press.
    let_poll_run();
    EXPECT_EQ(fired(), s.triggers);
  }
  hooks.remove_hooks();
  EXPECT_FALSE(hooks.is_polling());
  EXPECT_EQ(hooks.last_info(), "polling fallback active");
  EXPECT_EQ(hooks.last_error(), "SetWindowsHookExW failed. Error code: 8. Polling fallback enabled");
}

// The chord at 0.1 is dropped and does not restart the debounce: the one at 0.15 is only 0.05 s
// after it, yet fires because it is 0.15 s after the trigger at 0.0.
TEST_F(MouseChordTest, TriggersCloserThanTheDebounceAreDropped) {
  ASSERT_TRUE(hooks.setup_hooks(true));
  const auto chord = [&](double t) {
    at(t, kWmLButtonDown);
    at(t, kWmRButtonDown);
    at(t, kWmLButtonUp);
    at(t, kWmRButtonUp);
  };
  chord(0.0);  // the first chord passes whatever the clock reads
  EXPECT_EQ(fired(), 1);
  chord(0.1);
  EXPECT_EQ(fired(), 0);
  chord(0.15);  // exactly the debounce after the last trigger
  EXPECT_EQ(fired(), 1);
}

TEST_F(MouseChordTest, EveryEventGoesOnAndFailuresStayInside) {
  ASSERT_TRUE(hooks.setup_hooks(true));
  hooks.set_callback([] { throw std::runtime_error("boom"); });
  at(1, platform::kWmMouseMove);
  at(1, kWmLButtonDown);
  at(1.1, kWmRButtonDown);
  at(1.2, kWmLButtonUp);
  at(1.2, kWmRButtonUp);
  // The throwing callback runs in here; the count is of no use because that callback never raises
  // it.
  fired();
  EXPECT_EQ(hooks.last_error(), "Mouse callback failed: boom");
  hooks.set_callback([this] { ++calls; });
  at(2, kWmLButtonDown);
  at(2.1, kWmRButtonDown);
  EXPECT_EQ(fired(), 1);

  // A code below HC_ACTION is passed on and tracks nothing.
  at(3, kWmLButtonUp);
  at(3, kWmRButtonUp);
  sim::set_clock(4);
  // Had this press been tracked, the right button 0.1 s later would complete a chord. The releases
  // at 3 make sure no earlier press can do so instead.
  EXPECT_EQ(MouseHookManager::low_level_mouse_proc(&hooks, -1, kWmLButtonDown, 0), 0);
  at(4.1, kWmRButtonDown);
  EXPECT_EQ(fired(), 0);

  // A failing key state inside the poll is kept as text; the chord stays on.
  sim::set_key_state_throws(true);
  const int start = sim::key_state_queries();
  ASSERT_TRUE(testutil::wait_until([&] { return sim::key_state_queries() > start; }));
  QCoreApplication::processEvents();
  // Only the 21 characters of the prefix are compared; the text of the exception follows them.
  EXPECT_EQ(hooks.last_error().left(21), "Mouse polling error: ");
  EXPECT_TRUE(hooks.is_enabled());
  sim::set_key_state_throws(false);
}

TEST_F(MouseChordTest, ModeOffIgnoresTheButtons) {
  ASSERT_TRUE(hooks.setup_hooks(false));
  at(1, kWmLButtonDown);
  at(1.1, kWmRButtonDown);
  EXPECT_EQ(fired(), 0);
  // The poll reads nothing while the mode is off: give it a few ticks.
  QTest::qWait(60);
  EXPECT_EQ(fired(), 0);
  // Mode off stops the handling of the buttons, not the machinery: the poll still runs and the
  // hook stays in the chain.
  EXPECT_TRUE(hooks.is_polling());
  EXPECT_EQ(sim::hook_chain().size(), 1u);
}

TEST_F(MouseChordTest, SetUpAgainRemovalAndAFreshStart) {
  ASSERT_TRUE(hooks.setup_hooks(true));
  const uintptr_t first = sim::hook_chain().at(0).handle;
  EXPECT_EQ(hooks.last_info(), "mouse hook + polling active");
  EXPECT_TRUE(hooks.setup_hooks(true));
  EXPECT_EQ(hooks.get_last_info(), "hook already enabled");
  EXPECT_EQ(sim::hook_chain().size(), 1u);

  at(1, kWmLButtonDown);  // its press is forgotten by the removal
  hooks.remove_hooks();
  EXPECT_TRUE(sim::hook_chain().empty());
  EXPECT_FALSE(hooks.is_polling());
  EXPECT_EQ(hooks.last_info(), "mouse hook removed");
  hooks.remove_hooks();
  EXPECT_EQ(hooks.last_info(), "mouse hook removed");

  // Marks the left button as up for the poll too, so that only a remembered press could complete
  // the chord. The right press at 1.1 is 0.1 s after the left one at 1, inside the window, and
  // must still not fire.
  sim::set_key_down(platform::kVkLButton, false);
  ASSERT_TRUE(hooks.setup_hooks(true));
  ASSERT_EQ(sim::hook_chain().size(), 1u);
  // A new handle shows that the hook was installed afresh after the removal.
  EXPECT_NE(sim::hook_chain()[0].handle, first);
  at(1.1, kWmRButtonDown);
  EXPECT_EQ(fired(), 0);
  hooks.remove_hooks();
}

TEST_F(MouseChordTest, OnlyOnWindows) {
  sim::set_windows(false);
  MouseHookManager other;
  EXPECT_FALSE(other.setup_hooks(false));
  EXPECT_FALSE(other.two_buttons_mode());
  EXPECT_FALSE(other.is_enabled());
  EXPECT_EQ(other.get_last_info(), "Mouse hooks work only on Windows");
  EXPECT_TRUE(sim::hook_chain().empty());
  // A manager that was never set up has nothing to report and gives its default text.
  MouseHookManager fresh;
  EXPECT_EQ(fresh.get_last_info(), "нет деталей");
}

}  // namespace
