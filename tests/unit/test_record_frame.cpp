// The recording frame as its user and the recording manager meet it: canvas
// and offsets per screen list, exclusion from capture, start and stop
// requests, recording mode, closing, dragging and resizing the area, and the
// click-colour control with dialogs put in place of the real ones.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/core/area_record_overlay/area_record_overlay.h"
#include "app/core/compositing.h"
#include "app/core/settings.h"
#include "app/platform/sim/sim_control.h"
#include "app/platform/sim/window_sim.h"
#include "app/platform/window.h"
#include "support/test_util.h"

namespace {

// Drives one recording frame at a time against a simulated platform and a temporary home folder.
// Tests build the frame through make(), act on it with synthetic mouse events, button clicks or
// direct calls, then read back its offsets, capture area, mask, timers and signals. The frame
// deletes itself on close, so a test that builds several closes each one and flushes the deferred
// deletion before the next, because the fixture tracks a single frame. Palette and compositing
// answer belong to the whole process, so tests that change them put them back at their end.
class RecordFrameTest : public ::testing::Test {
 protected:
  // The order matters: the reset comes first, so it cannot wipe the variable set after it, and the
  // settings manager is built last, so whatever its constructor reads already sees the temporary
  // folder as USERPROFILE.
  void SetUp() override {
    platform::sim::reset();
    platform::sim::set_env("USERPROFILE", home.path().toStdString());
    settings = std::make_unique<SettingsManager>();
  }
  // The frame holds a raw pointer to the settings, so it has to be gone before they are reset. The
  // platform is reset last, after both of its users.
  void TearDown() override {
    if (frame) frame->close();
    // No event loop runs here to carry out a deleteLater(), and processEvents() leaves such
    // deletions alone. Naming the event type makes the deletion that close() posted happen now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The QPointer is null once the deferred deletion has run, and deleting null does nothing. The
    // line matters when close() did not lead to a deletion.
    delete frame.data();
    settings.reset();
    platform::sim::reset();
  }
  // Replaces the tracked frame without closing the old one, so close and flush that one first or
  // TearDown loses sight of it. The constructor itself shows the window; no show() is needed. The
  // returned reference is dead as soon as the frame's deferred deletion has run.
  AreaRecordOverlayQt& make(const BBox& area, bool with_settings = true) {
    frame = new AreaRecordOverlayQt(area, with_settings ? settings.get() : nullptr);
    return *frame;
  }
  // Window point -> global, for the event's global position.
  void press(const QPoint& p, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mousePress(frame.data(), b, Qt::NoModifier, p);
  }
  // The event is built by hand so that it reports the left button as held, as in a real drag,
  // while its own button is NoButton, as for any move. The global position is worked out at the
  // time of the call, so the same window point means another place on the screen once the window
  // has moved.
  void move_to(const QPoint& p) {
    QMouseEvent e(QEvent::MouseMove, p, frame->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(frame.data(), &e);
  }
  void release(const QPoint& p) { QTest::mouseRelease(frame.data(), Qt::LeftButton, Qt::NoModifier, p); }

  // Rebuilds the global area from the window's corner, the offsets and the size; x2 and y2 are one
  // past the last pixel. A window at (-40, 0) with offset (80, 200) and a 400x300 area gives {40,
  // 200, 440, 500}. Comparing this with capture_area shows whether the two descriptions of the
  // area still agree.
  static BBox expected_capture(const AreaRecordOverlayQt& f) {
    const QPoint o = f.geometry().topLeft();
    return {o.x() + f.offset_x, o.y() + f.offset_y, o.x() + f.offset_x + f.area_width,
            o.y() + f.offset_y + f.area_height};
  }
  // The point lies 12 pixels above the area's top edge, beyond the 6-pixel gap and so on the
  // label. It follows the current offsets and therefore changes when the area moves.
  QPoint drag_label_point() const { return QPoint(frame->offset_x + 10, frame->offset_y - 12); }

  // Declared first and so destroyed last: the folder outlives the settings manager and the frame.
  QTemporaryDir home;
  std::unique_ptr<SettingsManager> settings;
  // Turns null by itself when the frame is destroyed, which lets tests check that a close really
  // ended in a deletion.
  QPointer<AreaRecordOverlayQt> frame;
};

// With all screens chosen the canvas is the union of the screens, otherwise the screen that holds
// the area's centre. In layout "two" the union starts at -1920 and is 1920 + 2560 = 4480 wide, so
// an area at x 2000 gets offset 2000 on the right-hand screen but 2000 + 1920 = 3920 on the union.
TEST_F(RecordFrameTest, CanvasAndOffsetsPerScreenList) {
  struct Row {
    const char* layout;
    bool all_screens;
    BBox area;
    QRect canvas;
  } rows[] = {
      {"one", false, {100, 100, 600, 400}, {0, 0, 1920, 1080}},
      {"one", true, {100, 100, 600, 400}, {0, 0, 1920, 1080}},
      {"two", false, {-1500, 100, -1000, 400}, {-1920, 0, 1920, 1080}},
      {"two", false, {2000, 100, 2400, 400}, {0, 0, 2560, 1440}},
      {"two", true, {2000, 100, 2400, 400}, {-1920, 0, 4480, 1440}},
      // Centre on no screen: the primary screen (the first of the list), the
      // offsets measured from its corner although the area lies outside it.
      {"two", false, {-500, 1200, -100, 1400}, {-1920, 0, 1920, 1080}},
  };
  bool ran = false;
  for (const Row& r : rows) {
    // The table mixes rows for different screen lists, and one run has a single list, so rows for
    // the others are passed over.
    if (testutil::layout_name() != QLatin1String(r.layout)) continue;
    ran = true;
    SCOPED_TRACE(testing::Message() << r.area.x1 << "," << r.area.y1 << " all=" << r.all_screens);
    settings->settings["screenshot_all_screens"] = r.all_screens;
    AreaRecordOverlayQt& f = make(r.area);
    EXPECT_EQ(f.geometry(), r.canvas);
    EXPECT_EQ(f.offset_x, r.area.x1 - r.canvas.left());
    EXPECT_EQ(f.offset_y, r.area.y1 - r.canvas.top());
    EXPECT_EQ(f.area_width, r.area.width());
    EXPECT_EQ(f.area_height, r.area.height());
    EXPECT_EQ(f.capture_area, r.area);
    // The offsets are tested as a pair with the window's corner: added together they must give
    // back the area that was asked for, also with negative coordinates.
    EXPECT_EQ(expected_capture(f), r.area);
    f.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // If no row matched, the test reports a skip; without this it would pass having checked nothing.
  if (!ran) GTEST_SKIP() << "no rows for this screen list";
}

// Without settings there is no all-screens choice to read, so the frame must cope with a null
// pointer and take the single screen under the area's centre, here (2200, 250) on the right-hand
// one.
TEST_F(RecordFrameTest, WithoutSettingsTheCanvasIsOneScreen) {
  TAVOL_REQUIRE_LAYOUT("two");
  AreaRecordOverlayQt& f = make({2000, 100, 2400, 400}, false);
  EXPECT_EQ(f.geometry(), QRect(0, 0, 2560, 1440));
}

TEST_F(RecordFrameTest, OpensVisibleInPreviewWithTheRepaintTickOnly) {
  AreaRecordOverlayQt& f = make({100, 100, 600, 400});
  // The spies are attached after construction, so they count what the user's actions cause and not
  // anything sent while the frame was being built.
  QSignalSpy started(&f, &AreaRecordOverlayQt::start_requested);
  QSignalSpy stopped(&f, &AreaRecordOverlayQt::stop_requested);
  EXPECT_TRUE(f.isVisible());
  EXPECT_TRUE(f.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(f.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(f.testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(f.animation_timer->isActive());
  EXPECT_EQ(f.animation_timer->interval(), 200);
  EXPECT_FALSE(f.duration_timer->isActive());
  EXPECT_FALSE(f.is_recording_mode);
  EXPECT_FALSE(f.recording_start_time);
  // The maximum stays at (0, 0) until recording mode is switched on, which takes it from the
  // area's size at that moment.
  EXPECT_EQ(f.get_max_recording_size(), std::make_pair(0, 0));
  ASSERT_TRUE(f.start_btn && f.stop_btn && f.close_btn && f.click_color_btn);
  EXPECT_TRUE(f.start_btn->isVisibleTo(&f));
  EXPECT_FALSE(f.stop_btn->isVisibleTo(&f));
  EXPECT_EQ(f.start_btn->text(), QStringLiteral("▶ Начать запись"));
  // Escape must neither close the frame nor ask for a start or stop.
  QTest::keyClick(&f, Qt::Key_Escape);
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(started.count(), 0);
  EXPECT_EQ(stopped.count(), 0);
}

// Keeping the frame out of the recording has two ways: the platform's display affinity, or a mask
// with a hole where the area is. The hole is needed off Windows and when exclusion is refused.
// After a refusal the monitor affinity is tried as well, yet the mask is still applied.
TEST_F(RecordFrameTest, ExclusionFromCaptureAndTheMaskFallback) {
  using platform::kDisplayAffinityExcludeFromCapture;
  using platform::kDisplayAffinityMonitor;
  struct Row {
    const char* what;
    bool windows;
    bool exclude_accepted;
    std::vector<uint32_t> calls;
    bool masked;
  } rows[] = {
      {"not Windows", false, true, {}, true},
      {"accepted", true, true, {kDisplayAffinityExcludeFromCapture}, false},
      {"refused", true, false, {kDisplayAffinityExcludeFromCapture, kDisplayAffinityMonitor}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row compares the whole list of affinity calls, so calls and answers from the row before
    // must be cleared. The reset also drops the environment, hence the variable is set again.
    platform::sim::reset();
    platform::sim::set_env("USERPROFILE", home.path().toStdString());
    platform::sim::set_windows(r.windows);
    platform::sim::set_display_affinity_result(kDisplayAffinityExcludeFromCapture, r.exclude_accepted);
    AreaRecordOverlayQt& f = make({100, 100, 600, 400});
    std::vector<uint32_t> affinities;
    for (const auto& c : platform::sim::display_affinity_calls()) {
      affinities.push_back(c.affinity);
      EXPECT_EQ(c.hwnd, static_cast<uintptr_t>(f.winId()));
    }
    EXPECT_EQ(affinities, r.calls);
    // An empty mask in Qt means that none is set and the whole window shows, so "empty" is the
    // expected answer when exclusion was accepted.
    EXPECT_EQ(f.mask().isEmpty(), !r.masked);
    if (r.masked) {
      // The hole has the area's exact edges: {100, 100, 600, 400} cuts out pixels 100 to 599
      // across and 100 to 399 down, so x 99 and x 600 still belong to the window.
      EXPECT_FALSE(f.mask().contains(QPoint(100, 100)));
      EXPECT_FALSE(f.mask().contains(QPoint(599, 399)));
      EXPECT_TRUE(f.mask().contains(QPoint(99, 100)));
      EXPECT_TRUE(f.mask().contains(QPoint(600, 399)));
    }
    f.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The first click disables the start button, and click() on a disabled button does nothing, so the
// second one emits no signal. The stop button stays enabled and passes on both of its clicks.
TEST_F(RecordFrameTest, StartEmitsOnceAndStopOnEveryClick) {
  AreaRecordOverlayQt& f = make({100, 100, 600, 400});
  QSignalSpy started(&f, &AreaRecordOverlayQt::start_requested);
  QSignalSpy stopped(&f, &AreaRecordOverlayQt::stop_requested);
  f.start_btn->click();
  f.start_btn->click();
  EXPECT_EQ(started.count(), 1);
  EXPECT_FALSE(f.start_btn->isEnabled());
  EXPECT_FALSE(f.is_recording_mode);  // the receiver switches the mode
  f.set_recording_mode(true);
  f.stop_btn->click();
  f.stop_btn->click();
  EXPECT_EQ(stopped.count(), 2);
  EXPECT_EQ(started.count(), 1);
  f.set_recording_mode(false);
  EXPECT_FALSE(f.start_btn->isEnabled());  // never enabled again
}

TEST_F(RecordFrameTest, RecordingModeSwitchesButtonsTimersAndPointer) {
  settings->settings["show_click_highlight"] = true;
  AreaRecordOverlayQt& f = make({100, 100, 740, 460});
  EXPECT_TRUE(f.click_color_btn->isVisibleTo(&f));
  double now = 1000.0;
  // The clock is replaced before recording mode is switched on, so the start time is exactly
  // 1000.0 and durations can be compared without waiting.
  f._now = [&] { return now; };
  // The tick already runs in preview. Stopping it by hand means that finding it active below
  // proves that switching the mode starts it.
  f.animation_timer->stop();

  f.set_recording_mode(true);
  EXPECT_TRUE(f.is_recording_mode);
  EXPECT_FALSE(f.start_btn->isVisibleTo(&f));
  EXPECT_TRUE(f.stop_btn->isVisibleTo(&f));
  EXPECT_TRUE(f.close_btn->isVisibleTo(&f));
  EXPECT_FALSE(f.click_color_btn->isVisibleTo(&f));
  EXPECT_EQ(f.get_max_recording_size(), std::make_pair(640, 360));
  EXPECT_TRUE(f.duration_timer->isActive());
  EXPECT_EQ(f.duration_timer->interval(), 100);
  EXPECT_TRUE(f.animation_timer->isActive());
  ASSERT_TRUE(f._custom_cursor);
  // The hot spot is the middle of the 44x44 picture, so the drawn pointer is centred on the place
  // where clicks land.
  EXPECT_EQ(f._custom_cursor->hotSpot(), QPoint(22, 22));
  EXPECT_EQ(f._custom_cursor->pixmap().size(), QSize(44, 44));

  // 1065.7 - 1000.0 gives the 65.7 seconds expected. The update is called directly, so the result
  // does not depend on the 100 ms timer.
  now = 1065.7;
  f._update_duration();
  EXPECT_DOUBLE_EQ(f.recording_duration, 65.7);
  now = 900.0;  // a clock that went back never gives a negative time
  f._update_duration();
  EXPECT_GE(f.recording_duration, 0.0);

  // A second switch restarts the time and the maximum from the current size.
  now = 2000.0;
  f._apply_resize(QRect(f.offset_x, f.offset_y, 300, 200));
  f.set_recording_mode(true);
  f._update_duration();
  EXPECT_EQ(f.recording_duration, 0.0);
  // 300x200 is smaller than the earlier 640x360, so this shows that a new switch replaces the
  // maximum and does not merely let it grow.
  EXPECT_EQ(f.get_max_recording_size(), std::make_pair(300, 200));

  f.set_recording_mode(false);
  EXPECT_TRUE(f.start_btn->isVisibleTo(&f));
  EXPECT_FALSE(f.stop_btn->isVisibleTo(&f));
  EXPECT_FALSE(f.duration_timer->isActive());
  EXPECT_TRUE(f.animation_timer->isActive());  // it also follows the compositing manager
  EXPECT_FALSE(f.recording_start_time);
  EXPECT_FALSE(f._custom_cursor);
  EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(RecordFrameTest, ClosingStopsTheTicksDeletesTheFrameAndRequestsNothing) {
  for (bool recording : {false, true}) {
    SCOPED_TRACE(recording ? "recording" : "preview");
    AreaRecordOverlayQt& f = make({100, 100, 600, 400});
    QSignalSpy started(&f, &AreaRecordOverlayQt::start_requested);
    QSignalSpy stopped(&f, &AreaRecordOverlayQt::stop_requested);
    // The deletion has to happen exactly once, in the flush and not during the click: the close
    // button is a child of the frame and is still running its own click handler then.
    QSignalSpy destroyed(&f, &QObject::destroyed);
    if (recording) f.set_recording_mode(true);
    QPointer<QTimer> animation = f.animation_timer;
    QPointer<QTimer> duration = f.duration_timer;
    f.close_btn->click();
    // The timers are checked between the close and the flush. They must stop at the close itself,
    // because the frame stays alive until its deferred deletion is carried out.
    EXPECT_FALSE(animation->isActive());
    EXPECT_FALSE(duration->isActive());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.isNull());
    EXPECT_TRUE(animation.isNull() && duration.isNull());  // the ticks end with the frame
    EXPECT_EQ(destroyed.count(), 1);
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(stopped.count(), 0);
  }
}

TEST_F(RecordFrameTest, CountdownAndHidingForACapture) {
  AreaRecordOverlayQt& f = make({100, 100, 600, 400});
  QSignalSpy finished(&f, &AreaRecordOverlayQt::countdown_finished);
  // Zero and negative lengths count as one second: the value starts at 1 and a single tick
  // finishes it, so the two rounds give two signals.
  for (double seconds : {0.0, -5.0}) {
    f.start_countdown(seconds);
    EXPECT_EQ(f.countdown_value, 1);
    EXPECT_TRUE(f.countdown_timer->isActive());
    f._on_countdown_tick();
  }
  EXPECT_EQ(finished.count(), 2);
  f.start_countdown(2);
  // Ticks are called by hand and no event loop runs in between, so the timer adds none of its own.
  // From 2 the first tick gives 1 without a signal; the second gives 0, stops the timer and emits.
  f._on_countdown_tick();
  EXPECT_EQ(f.countdown_value, 1);
  EXPECT_EQ(finished.count(), 2);
  f._on_countdown_tick();
  EXPECT_EQ(f.countdown_value, 0);
  EXPECT_FALSE(f.countdown_timer->isActive());
  EXPECT_EQ(finished.count(), 3);

  f.set_hidden_for_capture(true);
  EXPECT_FALSE(f.isVisible());
  f.set_hidden_for_capture(false);
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(f._hidden_for_capture);
}

// A drag changes the offsets and leaves the window where it is, in preview and while recording
// alike. With the press on the label, moving by (50, -40) takes the area from (300, 300) to (350,
// 260) and keeps its width of 500.
TEST_F(RecordFrameTest, DragMovesTheAreaInsideTheWindow) {
  for (bool recording : {false, true}) {
    SCOPED_TRACE(recording ? "recording" : "preview");
    AreaRecordOverlayQt& f = make({300, 300, 800, 600});
    if (recording) f.set_recording_mode(true);
    const QRect window = f.geometry();
    // Taken once before the drag: the helper reads the offsets, which the moves below change,
    // while the distances are all measured from this point.
    const QPoint start = drag_label_point();
    ASSERT_TRUE(f._is_in_drag_area(start));
    press(start);
    EXPECT_TRUE(f.dragging);
    move_to(start + QPoint(50, -40));
    EXPECT_EQ(f.offset_x, 350 - window.left());
    EXPECT_EQ(f.offset_y, 260 - window.top());
    EXPECT_EQ(f.capture_area, expected_capture(f));
    EXPECT_EQ(f.capture_area.width(), 500);
    const BBox after_move = f.capture_area;
    // Past the window's top-left corner the area stops at offset (0, 0).
    move_to(start + QPoint(-5000, -5000));
    EXPECT_EQ(QPoint(f.offset_x, f.offset_y), QPoint(0, 0));
    // The way back from the clamped corner lands on the same area as the first move, which holds
    // because the area follows the distance from the press and not the distance from the previous
    // move.
    move_to(start + QPoint(50, -40));
    release(start + QPoint(50, -40));
    EXPECT_FALSE(f.dragging);
    EXPECT_EQ(f.capture_area, after_move);  // the release keeps the last move's area
    EXPECT_EQ(f.geometry(), window);        // the window itself never moves
    // The cut-out follows the area.
    EXPECT_FALSE(f.mask().contains(QPoint(f.offset_x + 1, f.offset_y + 1)));
    EXPECT_TRUE(f.mask().contains(QPoint(f.offset_x + 1, f.offset_y - 1)));
    f.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(RecordFrameTest, OnlyTheLeftButtonOnTheLabelOrAHandleStartsAnything) {
  AreaRecordOverlayQt& f = make({300, 300, 800, 600});
  // A cursor unlike the frame's usual one is set first, so a press that touched the cursor would
  // show.
  f.setCursor(Qt::CrossCursor);
  press(drag_label_point(), Qt::RightButton);
  press(drag_label_point(), Qt::MiddleButton);
  EXPECT_FALSE(f.dragging);
  EXPECT_FALSE(f.is_resizing);
  EXPECT_EQ(f.cursor().shape(), Qt::CrossCursor);
  // The 6-pixel gap between the label and the area's top edge, off the handles.
  press(QPoint(f.offset_x + 60, f.offset_y - 3));
  EXPECT_FALSE(f.dragging);
  EXPECT_FALSE(f.is_resizing);
}

TEST_F(RecordFrameTest, HandleResizePreviewsThenAppliesWithControlsHidden) {
  AreaRecordOverlayQt& f = make({300, 300, 800, 600});
  // The handle rectangles are worked out from the area on request. Calling this before looking up
  // a handle keeps the test independent of when the frame last refreshed them.
  f.resize_handles.update_positions(f.area_rect());
  f.set_recording_mode(true);
  // Nine pixels outside the area's bottom-right corner, in window coordinates. The assertion below
  // ends the test early if no handle lies there, since the press would otherwise start nothing.
  const QPoint corner(f.offset_x + f.area_width + 2 + 7, f.offset_y + f.area_height + 2 + 7);
  ASSERT_NE(f.resize_handles.get_handle_at(corner), nullptr);
  press(corner);
  EXPECT_TRUE(f.is_resizing);
  EXPECT_FALSE(f.bottom_panel->isVisibleTo(&f));
  EXPECT_FALSE(f.close_btn->isVisibleTo(&f));
  EXPECT_FALSE(f.resize_preview_rect);
  const BBox before = f.capture_area;
  move_to(corner + QPoint(300, 200));
  ASSERT_TRUE(f.resize_preview_rect);
  // The pointer moved by (300, 200), so the 500x300 area is previewed as 800x500.
  EXPECT_EQ(f.resize_preview_rect->size(), QSize(800, 500));
  EXPECT_EQ(f.capture_area, before);  // nothing changes before the release
  release(corner + QPoint(300, 200));
  EXPECT_FALSE(f.is_resizing);
  EXPECT_FALSE(f.resize_preview_rect);
  EXPECT_EQ(QSize(f.area_width, f.area_height), QSize(800, 500));
  EXPECT_EQ(f.capture_area, expected_capture(f));
  // While recording, the maximum grows with a larger area, here from 500x300 to 800x500.
  EXPECT_EQ(f.get_max_recording_size(), std::make_pair(800, 500));
  EXPECT_TRUE(f.bottom_panel->isVisibleTo(&f));
  EXPECT_TRUE(f.close_btn->isVisibleTo(&f));
  EXPECT_FALSE(f.mask().contains(QPoint(f.offset_x + 790, f.offset_y + 490)));

  // Shrinking during the recording keeps the maximum; a preview near the
  // window's corner is moved right and down, not cut.
  f._apply_resize(QRect(5, 10, 200, 100));
  // The position (5, 10) is raised to the smallest allowed offset (20, 30) while the size stays
  // 200x100. The maximum does not shrink with it, so it still covers the largest size used in this
  // recording.
  EXPECT_EQ(QRect(f.offset_x, f.offset_y, f.area_width, f.area_height), QRect(20, 30, 200, 100));
  EXPECT_EQ(f.capture_area, expected_capture(f));
  EXPECT_EQ(f.get_max_recording_size(), std::make_pair(800, 500));
  // A width of 49 is too small, and the whole rectangle is refused: neither the position nor the
  // acceptable height of 300 is taken over.
  f._apply_resize(QRect(100, 100, 49, 300));
  EXPECT_EQ(QRect(f.offset_x, f.offset_y, f.area_width, f.area_height), QRect(20, 30, 200, 100));

  // A press and release without a move changes nothing and brings the controls back.
  f.resize_handles.update_positions(f.area_rect());
  const QPoint right(f.offset_x + f.area_width + 2 + 7, f.offset_y + f.area_height / 2);
  ASSERT_NE(f.resize_handles.get_handle_at(right), nullptr);
  press(right);
  release(right);
  EXPECT_EQ(QRect(f.offset_x, f.offset_y, f.area_width, f.area_height), QRect(20, 30, 200, 100));
  EXPECT_TRUE(f.close_btn->isVisibleTo(&f));
}

TEST_F(RecordFrameTest, ResizeTowardsTheWindowEdgeGrowsTheWindowAndKeepsTheAreaInPlace) {
  TAVOL_REQUIRE_LAYOUT("two");
  // On the right-hand screen (0, 0, 2560, 1440); the desktop reaches left to -1920.
  AreaRecordOverlayQt& f = make({40, 200, 440, 500});
  ASSERT_EQ(f.geometry(), QRect(0, 0, 2560, 1440));
  f.resize_handles.update_positions(f.area_rect());
  // Nine pixels left of the area at half its height, so window x is 31. The area starts at 40,
  // inside the 60-pixel margin the preview needs.
  const QPoint left_handle(f.offset_x - 9, f.offset_y + f.area_height / 2);
  ASSERT_NE(f.resize_handles.get_handle_at(left_handle), nullptr);
  press(left_handle);
  move_to(left_handle - QPoint(20, 0));
  // The preview's left edge (x 20) is 40 short of the margin: the window grows left by 40.
  EXPECT_EQ(f.geometry(), QRect(-40, 0, 2600, 1440));
  ASSERT_TRUE(f.resize_preview_rect);
  // The preview is in window coordinates. The window's corner went 40 to the left, so global x 20
  // is now 60 in the window; the width is 440 - 20 = 420 because the right edge stays.
  EXPECT_EQ(*f.resize_preview_rect, QRect(60, 200, 420, 300));
  EXPECT_EQ(f.capture_area, (BBox{40, 200, 440, 500}));  // unchanged until the release
  EXPECT_EQ(f.capture_area, expected_capture(f));
  EXPECT_FALSE(f.mask().contains(QPoint(80 + 1, 201)));   // the cut-out stays over the area
  // The release is given in window coordinates too, and the window has moved 40 to the left since
  // the press. Adding 40 names the same place on the screen: 11 + 40 = 51 in the window is still
  // global x 11. Without it the area would end 40 pixels off.
  release(left_handle - QPoint(20, 0) + QPoint(40, 0));
  EXPECT_EQ(f.capture_area, (BBox{20, 200, 440, 500}));
  EXPECT_EQ(f.capture_area, expected_capture(f));
}

// The side buttons stand 30 pixels right of the area, 1200 + 30 = 1230, one at its top and one
// ending at its bottom edge, 750 - 40 = 710. An area only 100 high switches to the compact layout,
// where the close button moves above it and lines up with its right edge, 1200 - 40 = 1160.
TEST_F(RecordFrameTest, ControlsFollowTheArea) {
  TAVOL_REQUIRE_LAYOUT("one");
  AreaRecordOverlayQt& f = make({400, 300, 1200, 750});
  EXPECT_FALSE(f._controls_compact);
  EXPECT_EQ(f.close_btn->pos(), QPoint(1230, 300));
  EXPECT_EQ(f.click_color_btn->pos(), QPoint(1230, 710));
  const QRect panel = f.bottom_panel->geometry();
  EXPECT_EQ(panel.topLeft(), QPoint(400 + (800 - panel.width()) / 2, 300 + 450 + 6 + 18 + 4));
  f._apply_resize(QRect(400, 300, 800, 100));
  EXPECT_TRUE(f._controls_compact);
  const int ph = f.bottom_panel->height();
  EXPECT_EQ(f.close_btn->pos(), QPoint(1160, 300 - (40 + ph + 18 + 18 + 8)));
  // QRect::bottom() is the last row inside the rectangle. The limit is 300 - 18 - 8 - 2 = 272,
  // which keeps the panel above the label row.
  EXPECT_LE(f.bottom_panel->geometry().bottom(), 300 - 18 - 8 - 2);
  EXPECT_EQ(f.click_color_btn->x(), f.close_btn->x());
  EXPECT_EQ(f.click_color_btn->y(), 300 + 100 - 40);
}

// Filled by the replacement dialogs, so a test can tell which of them opened, how often, and with
// what starting colour or title.
struct DialogLog {
  QList<QColor> picker_initial;
  QList<QString> standard_titles;
};

// A null option from the picker means rejected, and an invalid QColor from the standard dialog
// means cancelled; both leave the setting alone. The standard dialog opens only when the picker
// throws. An accepted colour is stored as lower-case hex, so green (0, 128, 0) becomes "#008000".
TEST_F(RecordFrameTest, ClickColourChoice) {
  struct Row {
    const char* what;
    Json stored;               // null: not set
    bool picker_fails;
    std::optional<QColor> picked;
    QColor standard_result;
    QColor initial;
    std::string result;        // the setting afterwards
    bool standard_opened;
  } rows[] = {
      {"default accepted red", nullptr, false, QColor(255, 0, 0), QColor(), QColor("#FFEB3B"), "#ff0000", false},
      {"rejected", nullptr, false, std::nullopt, QColor(), QColor("#FFEB3B"), "#FFEB3B", false},
      {"named colour", "red", false, QColor(0, 128, 0), QColor(), QColor(255, 0, 0), "#008000", false},
      {"picker fails, standard cancelled", nullptr, true, std::nullopt, QColor(), QColor("#FFEB3B"), "#FFEB3B", true},
      {"picker fails, standard chooses", nullptr, true, std::nullopt, QColor(0, 0, 255), QColor("#FFEB3B"), "#0000ff", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // An earlier row may have stored its chosen colour. Removing it first lets the null rows
    // really start from the default.
    settings->settings.erase("click_highlight_color");
    if (!r.stored.is_null()) settings->settings["click_highlight_color"] = r.stored;
    AreaRecordOverlayQt& f = make({100, 100, 600, 400});
    DialogLog log;
    f.click_color_dialogs.picker = [&](const QColor& initial, QWidget* parent) -> std::optional<QColor> {
      EXPECT_EQ(parent, frame.data());
      log.picker_initial << initial;
      // Stands for a picker that cannot be shown. The frame has to catch this and go on to the
      // standard dialog with the same starting colour.
      if (r.picker_fails) throw std::runtime_error("cannot show");
      return r.picked;
    };
    f.click_color_dialogs.standard = [&](const QColor& initial, QWidget*, const QString& title) {
      EXPECT_EQ(initial, r.initial);
      log.standard_titles << title;
      return r.standard_result;
    };
    // The replacements return at once, so the whole choice is over when click() comes back and the
    // log can be read straight away.
    f.click_color_btn->click();
    ASSERT_EQ(log.picker_initial.size(), 1);
    EXPECT_EQ(log.picker_initial[0], r.initial);
    EXPECT_EQ(log.standard_titles.isEmpty(), !r.standard_opened);
    if (r.standard_opened) EXPECT_EQ(log.standard_titles[0], QStringLiteral("Цвет подсветки кликов"));
    EXPECT_EQ(settings->get("click_highlight_color", "#FFEB3B").get<std::string>(), r.result);
    // Both sides go through a colour name because the setting may hold "#FFEB3B" while the style
    // sheet may write it in another case.
    EXPECT_TRUE(f.click_color_btn->styleSheet().contains(QColor(QString::fromStdString(r.result)).name(),
                                                         Qt::CaseInsensitive));
    f.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The stored value is read as a colour and written back as hex, so "red" appears as #ff0000. Text
// that is no colour name, and values that are not text, such as 42, give the default. Pasting the
// text in unchanged would let a brace end the style rule and begin another.
TEST_F(RecordFrameTest, ClickColourStyleTakesOnlyAColourName) {
  struct Row {
    Json stored;
    const char* in_sheet;
  } rows[] = {{"#00FF00", "color:#00ff00;"}, {"red", "color:#ff0000;"},
              {"x;}QWidget{background:url(/etc/passwd)", "color:#FFEB3B;"}, {42, "color:#FFEB3B;"}};
  for (const Row& r : rows) {
    settings->settings["click_highlight_color"] = r.stored;
    AreaRecordOverlayQt& f = make({100, 100, 600, 400});
    const QString sheet = f.click_color_btn->styleSheet();
    EXPECT_TRUE(sheet.contains(QLatin1String(r.in_sheet), Qt::CaseInsensitive)) << sheet.toStdString();
    EXPECT_FALSE(sheet.contains(QLatin1String("passwd")));
    f.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The picker closes and destroys the frame while the frame's own method is still waiting for the
// answer. On return that method must notice that its object is gone and drop the colour, so the
// setting keeps its default.
TEST_F(RecordFrameTest, ClosingWhileTheColourDialogRunsIsSafe) {
  AreaRecordOverlayQt& f = make({100, 100, 600, 400});
  f.click_color_dialogs.picker = [&](const QColor&, QWidget*) -> std::optional<QColor> {
    frame->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return QColor(255, 0, 0);
  };
  f._pick_click_color();
  EXPECT_TRUE(frame.isNull());
  EXPECT_EQ(settings->get("click_highlight_color", "#FFEB3B").get<std::string>(), "#FFEB3B");
}

TEST_F(RecordFrameTest, ClickColourButtonVisibility) {
  struct Row {
    bool with_settings;
    Json show;
    bool before;
  } rows[] = {{true, false, false}, {true, true, true}, {false, nullptr, true}};
  for (const Row& r : rows) {
    settings->settings["show_click_highlight"] = r.show;
    AreaRecordOverlayQt& f = make({100, 100, 600, 400}, r.with_settings);
    EXPECT_EQ(f.click_color_btn->isVisibleTo(&f), r.before);
    // Hiding and showing the controls, as a resize does, must bring the button back only if it was
    // shown before; an unconditional show would reveal it against the setting.
    f._hide_controls();
    f._show_controls();
    EXPECT_EQ(f.click_color_btn->isVisibleTo(&f), r.before);
    f.set_recording_mode(true);
    EXPECT_FALSE(f.click_color_btn->isVisibleTo(&f));
    f.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Without a compositing manager every translucent pixel shows as black: the
// window keeps only what it paints, and the controls take their dark look.
TEST_F(RecordFrameTest, WithoutACompositorTheWindowIsOnlyWhatItPaints) {
  const QPalette saved = QApplication::palette();
  // A light palette gives dark button text, so "color:white;" in the style sheet below can come
  // only from the missing compositing manager.
  QApplication::setPalette(QPalette(QColor(240, 240, 240)));
  for (bool composited : {true, false}) {
    SCOPED_TRACE(composited ? "composited" : "no compositor");
    compositing::set_answer_for_tests(composited);
    AreaRecordOverlayQt& f = make({300, 300, 800, 600});
    QCoreApplication::processEvents();
    const QRect area = f.area_rect();
    // The start and stop buttons need not be direct children of the frame, so their centres are
    // mapped up to the frame before they are compared with its mask.
    const auto centre_of = [&](const QWidget* w) { return w->mapTo(&f, w->rect().center()); };
    const QRegion m = f.mask();
    EXPECT_TRUE(m.contains(QPoint(area.left() - 1, area.center().y()))) << "frame line";
    EXPECT_TRUE(m.contains(drag_label_point())) << "drag label";
    EXPECT_TRUE(m.contains(centre_of(f.start_btn))) << "start button";
    EXPECT_TRUE(m.contains(centre_of(f.close_btn))) << "close button";
    f.resize_handles.update_positions(area);
    for (const ResizeHandle& handle : f.resize_handles.handles)
      EXPECT_TRUE(m.contains(handle.rect.topLeft()) && m.contains(handle.rect.bottomRight())) << "a handle to take";
    EXPECT_FALSE(m.contains(area.center())) << "the area is recorded through";
    // The shade around the area is painted only where something shows it.
    for (QPoint shade : {QPoint(5, 5), QPoint(area.left() - 40, area.center().y()),
                         QPoint(area.center().x(), area.bottom() + 200)})
      EXPECT_EQ(m.contains(shade), composited) << shade.x() << "," << shade.y();
    EXPECT_EQ(f.start_btn->styleSheet().contains(QLatin1String("color:white;")), !composited);

    f.set_recording_mode(true);
    QCoreApplication::processEvents();
    const QRegion r = f.mask();
    EXPECT_TRUE(r.contains(centre_of(f.stop_btn))) << "stop button";
    const int row = AreaRecordOverlayQt::label_row_height();
    const QRect info = f._info_label_box(area, area.top() - row - 6, row);
    EXPECT_TRUE(r.contains(info.center())) << "info label";
    // Frame line and drag label are not painted while recording. With compositing the mask still
    // covers their places, since just the area is cut out; without it those pixels have to be
    // gone.
    EXPECT_EQ(r.contains(QPoint(area.left() - 1, area.center().y())), composited) << "no frame line";
    EXPECT_EQ(r.contains(drag_label_point()), composited) << "no drag label";
    f.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Takes the fixed answer away again; it is shared by the whole process and would otherwise
  // decide the road for later tests.
  compositing::set_answer_for_tests(std::nullopt);
  QApplication::setPalette(saved);
}

// Areas at the screens' edges: every shown control lies on one screen and in
// the window's shape (also over the area, which is otherwise cut out), on
// both roads, before and while recording.
TEST_F(RecordFrameTest, ControlsAtTheScreensEdgesAreOnTheScreensAndTakeThePointer) {
  struct Row {
    const char* layout;
    bool all_screens;
    BBox area;
  } rows[] = {
      {"one", false, {0, 0, 1920, 1080}},
      {"one", false, {0, 0, 1919, 1079}},
      {"one", false, {300, 200, 1500, 1070}},
      {"one", false, {1200, 300, 1920, 900}},
      // The window spans both screens; the left one ends 360 pixels above it.
      {"two", true, {-1500, 600, -700, 1060}},
      {"two", true, {-1920, 0, 0, 1080}},
      {"two", false, {0, 0, 2560, 1440}},
  };
  settings->settings["show_click_highlight"] = true;
  bool ran = false;
  for (bool composited : {true, false}) {
    compositing::set_answer_for_tests(composited);
    for (const Row& r : rows) {
      if (testutil::layout_name() != QLatin1String(r.layout)) continue;
      ran = true;
      SCOPED_TRACE(testing::Message() << r.area.x1 << "," << r.area.y1 << "," << r.area.x2 << "," << r.area.y2
                                      << (composited ? " composited" : " no compositor"));
      settings->settings["screenshot_all_screens"] = r.all_screens;
      AreaRecordOverlayQt& f = make(r.area);
      QCoreApplication::processEvents();
      const auto check = [&](const QWidget* w, const char* what) {
        const QRect local(w->mapTo(&f, QPoint(0, 0)), w->size());
        const QRect global(f.mapToGlobal(local.topLeft()), local.size());
        bool on_a_screen = false;
        // The whole rectangle has to fit on one screen. A button split between two neighbouring
        // screens fails, although each of its pixels would be visible.
        for (QScreen* screen : QGuiApplication::screens()) on_a_screen |= screen->geometry().contains(global);
        EXPECT_TRUE(on_a_screen) << what;
        EXPECT_TRUE(f.mask().contains(local.center())) << what << " is cut out of the window";
      };
      check(f.start_btn, "start button");
      check(f.close_btn, "close button");
      check(f.click_color_btn, "colour button");
      EXPECT_FALSE(f.mask().contains(f.area_rect().center())) << "the area is recorded through";
      // A drag of the top handle keeps the area at the edge; the controls come back in the shape.
      f.resize_handles.update_positions(f.area_rect());
      const QPoint top(f.offset_x + f.area_width / 2, f.offset_y - ResizeHandle::OUTSET - ResizeHandle::SIZE / 2);
      // For areas at the window's top edge the handle's centre lies above the window and cannot be
      // pressed, so the resize part is left out for those rows.
      if (top.y() >= 0 && f.resize_handles.get_handle_at(top)) {
        press(top);
        move_to(top + QPoint(0, 40));
        release(top + QPoint(0, 40));
        QCoreApplication::processEvents();
        // The top edge goes down 40 while the bottom stays: {300, 200, 1500, 1070} shrinks from
        // 870 to 830 high.
        EXPECT_EQ(f.area_height, r.area.height() - 40);
        check(f.start_btn, "start button after a resize");
        check(f.close_btn, "close button after a resize");
        check(f.click_color_btn, "colour button after a resize");
      }
      f.set_recording_mode(true);
      QCoreApplication::processEvents();
      check(f.stop_btn, "stop button");
      check(f.close_btn, "close button while recording");
      f.close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  compositing::set_answer_for_tests(std::nullopt);
  if (!ran) GTEST_SKIP() << "no rows for this screen list";
}

// Areas whose controls lay over each other or over the label row: the shown
// controls and the label keep clear of each other, on the screen and in the
// window's shape, on both roads, before and while recording (also once the
// running time has grown long).
TEST_F(RecordFrameTest, ControlsAndTheLabelKeepClearOfEachOther) {
  TAVOL_REQUIRE_LAYOUT("one");
  const BBox areas[] = {{400, 100, 600, 200}, {400, 300, 600, 400}, {400, 60, 700, 140}, {600, 0, 900, 20},
                        {0, 0, 160, 1080},    {0, 0, 100, 1080},    {0, 0, 1920, 1080}};
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  settings->settings["show_click_highlight"] = true;
  for (bool composited : {true, false}) {
    compositing::set_answer_for_tests(composited);
    for (const BBox& a : areas) {
      SCOPED_TRACE(testing::Message() << a.x1 << "," << a.y1 << "," << a.x2 << "," << a.y2
                                      << (composited ? " composited" : " no compositor"));
      AreaRecordOverlayQt& f = make(a);
      double now = 1000.0;
      f._now = [&] { return now; };
      QCoreApplication::processEvents();
      const int row = AreaRecordOverlayQt::label_row_height();
      // The label is painted by the frame and is no widget, so the caller passes in its box.
      // Hidden controls are left out, and every pair of the remaining boxes is compared once.
      const auto check = [&](const char* when, const QRect& label) {
        SCOPED_TRACE(when);
        std::vector<std::pair<const char*, QRect>> shown = {{"label", label}};
        for (const auto& [name, w] : {std::pair<const char*, const QWidget*>{"panel", f.bottom_panel},
                                      {"close button", f.close_btn}, {"colour button", f.click_color_btn}}) {
          if (!w->isVisibleTo(&f)) continue;
          const QRect box = w->geometry();
          EXPECT_TRUE(screen.contains(box.translated(f.geometry().topLeft()))) << name << " off the screen";
          EXPECT_TRUE(f.mask().contains(box.center())) << name << " is cut out of the window";
          shown.push_back({name, box});
        }
        for (size_t i = 0; i < shown.size(); ++i)
          for (size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i].second.intersects(shown[j].second)) << shown[i].first << " and " << shown[j].first;
      };
      // The check passes over hidden controls in silence, so the colour button is required to be
      // visible here; otherwise its overlaps would go untested.
      ASSERT_TRUE(f.click_color_btn->isVisibleTo(&f));
      check("before the recording", f._drag_label_box(f.area_rect(), f.offset_y - row - 6, row));
      f.set_recording_mode(true);
      QCoreApplication::processEvents();
      check("recording", f._info_label_box(f.area_rect(), f.offset_y - row - 6, row));
      // Ten hours make the time text longer and may widen the label. The box is asked for again
      // after the update, because it depends on the text shown.
      now += 10 * 3600;
      f._update_duration();
      check("after ten hours", f._info_label_box(f.area_rect(), f.offset_y - row - 6, row));
      f.close();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  compositing::set_answer_for_tests(std::nullopt);
}

// A compositing manager that stops (or comes) while the frame is open: the
// next repaint tick takes the other road, and back.
TEST_F(RecordFrameTest, TheRepaintTickFollowsTheCompositingManager) {
  const QPalette saved = QApplication::palette();
  QApplication::setPalette(QPalette(QColor(240, 240, 240)));
  compositing::set_answer_for_tests(true);
  AreaRecordOverlayQt& f = make({300, 300, 800, 600});
  const QRect area = f.area_rect();
  const QPoint shade(area.center().x(), area.bottom() + 200);
  // Gathers what has to change together when the road changes: the flag, the shade in the mask,
  // the button text colour and the close button's style. A switch that renewed the mask but kept
  // old styles would fail here.
  const auto on_road = [&](bool composited) {
    EXPECT_EQ(f._composited, composited);
    EXPECT_EQ(f.mask().contains(shade), composited) << "shade around the area";
    EXPECT_FALSE(f.mask().contains(area.center())) << "the area is recorded through";
    const QPushButton* shown = f.is_recording_mode ? f.stop_btn : f.start_btn;
    EXPECT_TRUE(f.mask().contains(shown->mapTo(&f, shown->rect().center()))) << "start or stop button";
    EXPECT_EQ(f.start_btn->styleSheet().contains(QLatin1String("color:white;")), !composited);
    EXPECT_EQ(f.close_btn->styleSheet(), f._icon_danger_style());
  };
  // Waits for a real timeout of the repaint timer, due every 200 ms, and then handles the events
  // it left behind. A failed ASSERT leaves just this lambda, so the test goes on to its next
  // check.
  const auto tick = [&] {
    QSignalSpy ticked(f.animation_timer, &QTimer::timeout);
    ASSERT_TRUE(ticked.wait(5000));
    QCoreApplication::processEvents();
  };
  on_road(true);
  compositing::set_answer_for_tests(false);
  tick();
  on_road(false);
  // The mode changes while there is no compositing, so the next tick has to restyle the stop
  // button too, which is now the one shown.
  f.set_recording_mode(true);
  compositing::set_answer_for_tests(true);
  tick();
  on_road(true);
  EXPECT_EQ(f.stop_btn->styleSheet(), f._danger_action_style());
  // Back in preview, as after a start that failed: the tick still follows.
  f.set_recording_mode(false);
  compositing::set_answer_for_tests(false);
  tick();
  on_road(false);
  compositing::set_answer_for_tests(std::nullopt);
  QApplication::setPalette(saved);
}

// The boundary lies between grey 127 and 128: 127 counts as dark and gets white text, 128 counts
// as light and gets dark text. The palette is set before the frame is built, and the stop button
// must match even though it is hidden in preview.
TEST_F(RecordFrameTest, ThemeFollowsThePaletteLightness) {
  struct Row {
    int grey;
    const char* start_text_colour;
  } rows[] = {{127, "color:white;"}, {128, "color:#0f172a;"}};
  const QPalette saved = QApplication::palette();
  for (const Row& r : rows) {
    QApplication::setPalette(QPalette(QColor(r.grey, r.grey, r.grey)));
    AreaRecordOverlayQt& f = make({100, 100, 600, 400});
    EXPECT_TRUE(f.start_btn->styleSheet().contains(QLatin1String(r.start_text_colour)));
    EXPECT_TRUE(f.stop_btn->styleSheet().contains(QLatin1String(r.start_text_colour)));
    f.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QApplication::setPalette(saved);
}

}  // namespace
