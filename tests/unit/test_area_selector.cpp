/*
 * Runs the area selector for real: synthetic mouse and key events go to its window while select()
 * blocks, and the tests check the answer, the window's end and the painted pixels. The event
 * helpers work in window coordinates, while select() answers in global ones, so expected boxes are
 * shifted by the origin of the virtual desktop. Anything that must happen during select() is
 * queued on a zero timer beforehand, because the call does not return until a choice, a cancel or
 * the end of the window. Selectors are created with new and followed through QPointer, since a
 * closed window deletes itself.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/core/area_selector.h"
#include "support/test_util.h"

namespace {

using Steps = std::function<void(AreaSelectorQt*)>;

// The virtual geometry spans all screens, so its corner is not always (0, 0): a screen to the left
// of the primary one makes x negative.
QPoint desktop_origin() { return QGuiApplication::primaryScreen()->virtualGeometry().topLeft(); }

// Shifts a box from window to global coordinates. With the origin at (-1280, 0), a local x of 100
// becomes -1180; with the origin at (0, 0) nothing changes.
BBox global(int x1, int y1, int x2, int y2) {
  const QPoint o = desktop_origin();
  return {x1 + o.x(), y1 + o.y(), x2 + o.x(), y2 + o.y()};
}

void press(AreaSelectorQt* s, QPoint p, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(s, b, {}, p); }
void move(AreaSelectorQt* s, QPoint p) { QTest::mouseMove(s, p); }
void release(AreaSelectorQt* s, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
  QTest::mouseRelease(s, b, {}, p);
}
// Goes through the midpoint so that the selector sees a move before the final one. With equal ends
// all four events fall on one point, which is how the table makes a plain click.
void drag(AreaSelectorQt* s, QPoint from, QPoint to) {
  press(s, from);
  move(s, (from + to) / 2);
  move(s, to);
  release(s, to);
}

// The answer of select(), and whether the window was deleted within the waiting time.
struct Outcome {
  std::optional<BBox> result;
  bool window_gone = false;
};

// Constructs a selector, runs `steps` from inside select()'s event loop (each
// batch on its own turn, the next only while the window is still open) and
// returns select()'s answer.
Outcome run_select(std::vector<Steps> batches) {
  // Created with new and never deleted here, because the closed window deletes itself. The guard
  // turns null at that moment and is the only handle that may be tested afterwards.
  auto* selector = new AreaSelectorQt();
  QPointer<AreaSelectorQt> guard(selector);
  EXPECT_TRUE(selector->isVisible());
  // The function holds a shared pointer to itself so that it outlives each timer that calls it.
  // That is a reference cycle, and the assignment of nullptr near the end of run_select breaks it.
  auto runner = std::make_shared<std::function<void(size_t)>>();
  *runner = [guard, batches, runner](size_t i) {
    // Ends the chain after the last batch, or as soon as a batch has closed the window. Later
    // batches are then skipped, so no event goes to a closed or deleted selector.
    if (i >= batches.size() || !guard || !guard->isVisible()) return;
    batches[i](guard.data());
    // A new timer for each batch gives the selector a turn of the event loop in between.
    QTimer::singleShot(0, [runner, i] { (*runner)(i + 1); });
  };
  // Must be queued before select() is called: that call blocks, and its event loop is what fires
  // the timer.
  QTimer::singleShot(0, [runner] { (*runner)(0); });
  Outcome out;
  out.result = selector->select();
  // The window deletes itself once closed; the answer does not depend on it.
  out.window_gone = testutil::wait_until([&] { return guard.isNull(); }, 5000);
  *runner = nullptr;
  return out;
}

// Closes a selector left open by a case that expects it to stay open.
Steps escape() {
  return [](AreaSelectorQt* s) { QTest::keyClick(s, Qt::Key_Escape); };
}

}  // namespace

// Checks the state right after construction, without select(): the window is already shown, and no
// drag has begun.
TEST(AreaSelector, CoversVirtualDesktop) {
  auto* s = new AreaSelectorQt();
  QPointer<AreaSelectorQt> guard(s);
  EXPECT_EQ(s->geometry(), QGuiApplication::primaryScreen()->virtualGeometry());
  EXPECT_TRUE(s->isVisible());
  EXPECT_TRUE(s->testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_TRUE(s->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(s->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(s->cursor().shape(), Qt::CrossCursor);
  EXPECT_FALSE(s->selecting);
  EXPECT_FALSE(s->start_x.has_value());
  s->close();
  EXPECT_TRUE(testutil::wait_until([&] { return guard.isNull(); }));
}

TEST(AreaSelector, SecondScreenOnTheLeftGivesNegativeCoordinates) {
  // The numbers below hold only for this layout: the desktop starts at x = -1280 and is 3200 wide,
  // so it ends at x = 1920.
  TAVOL_REQUIRE_LAYOUT("left");
  EXPECT_EQ(QGuiApplication::primaryScreen()->virtualGeometry(), QRect(-1280, 0, 3200, 1080));
  // Local x 100 and 300 become -1280 + 100 = -1180 and -1280 + 300 = -980. The origin's y is 0, so
  // 100 and 200 stay as they are.
  const Outcome out = run_select({[](AreaSelectorQt* s) { drag(s, {100, 100}, {300, 200}); }});
  EXPECT_EQ(out.result, (BBox{-1180, 100, -980, 200}));
  EXPECT_TRUE(out.window_gone);
}

// Each row gives batches of events and the answer they must lead to. The box comes back ordered
// whatever the direction of the drag, and a width or height of zero counts as a cancel, so 10,10
// to 11,11 is the smallest area accepted.
TEST(AreaSelector, SelectAnswers) {
  struct Case {
    const char* name;
    std::vector<Steps> steps;
    std::optional<BBox> expected;
  };
  const std::vector<Case> cases = {
      {"drag", {[](auto* s) { drag(s, {100, 100}, {300, 200}); }}, global(100, 100, 300, 200)},
      {"reverse drag", {[](auto* s) { drag(s, {300, 200}, {100, 100}); }}, global(100, 100, 300, 200)},
      {"drag to the upper right", {[](auto* s) { drag(s, {100, 200}, {300, 100}); }}, global(100, 100, 300, 200)},
      {"one-pixel area", {[](auto* s) { drag(s, {10, 10}, {11, 11}); }}, global(10, 10, 11, 11)},
      {"click without drag", {[](auto* s) { drag(s, {50, 50}, {50, 50}); }}, std::nullopt},
      {"drag along x only", {[](auto* s) { drag(s, {50, 50}, {250, 50}); }}, std::nullopt},
      {"drag along y only", {[](auto* s) { drag(s, {50, 50}, {50, 250}); }}, std::nullopt},
      {"escape while open", {escape()}, std::nullopt},
      {"escape during drag",
       {[](auto* s) {
          // The release comes after Escape in the same batch, so the selector object must outlive
          // the key event, and the late release must not turn the cancel into an answer.
          press(s, {10, 10});
          move(s, {200, 200});
          QTest::keyClick(s, Qt::Key_Escape);
          release(s, {200, 200});
        }},
       std::nullopt},
      {"return while the button is held",
       {[](auto* s) {
          // Return accepts the rectangle as it stands at the last move, here 20,30 to 120,80. The
          // release that follows must not alter that answer.
          press(s, {20, 30});
          move(s, {120, 80});
          QTest::keyClick(s, Qt::Key_Return);
          release(s, {120, 80});
        }},
       global(20, 30, 120, 80)},
      {"keypad enter while the button is held",
       {[](auto* s) {
          // Qt reports the keypad key as Key_Enter, not Key_Return, so it needs a row of its own.
          press(s, {20, 30});
          move(s, {120, 80});
          QTest::keyClick(s, Qt::Key_Enter, Qt::KeypadModifier);
          release(s, {120, 80});
        }},
       global(20, 30, 120, 80)},
      {"return without a drag", {[](auto* s) { QTest::keyClick(s, Qt::Key_Return); }}, std::nullopt},
      {"return while held without area",
       {[](auto* s) {
          // Without a move the rectangle is still 0 by 0, so Return has nothing to accept and the
          // answer is empty.
          press(s, {20, 30});
          QTest::keyClick(s, Qt::Key_Return);
          release(s, {20, 30});
        }},
       std::nullopt},
      {"right release during a left drag",
       {[](auto* s) {
          // The left button has already spanned 190 by 190 pixels, yet the right release cancels,
          // and the left release after it must not bring the area back.
          press(s, {10, 10});
          move(s, {200, 200});
          press(s, {200, 200}, Qt::RightButton);
          release(s, {200, 200}, Qt::RightButton);
          release(s, {200, 200});
        }},
       std::nullopt},
      {"right press alone waits for its release",
       {[](auto* s) { press(s, {10, 10}, Qt::RightButton); },
        [](auto* s) {
          EXPECT_TRUE(s->isVisible());
          release(s, {10, 10}, Qt::RightButton);
        }},
       std::nullopt},
      {"middle button and other keys do nothing",
       {[](auto* s) {
          press(s, {10, 10}, Qt::MiddleButton);
          release(s, {10, 10}, Qt::MiddleButton);
          QTest::keyClick(s, Qt::Key_A);
          QTest::keyClick(s, Qt::Key_Space);
        },
        [](auto* s) {
          EXPECT_TRUE(s->isVisible());
          // If the first batch had closed the window, this one would be skipped and the answer
          // would be empty, so the box 5,6 to 7,9 also proves that the selector stayed open.
          drag(s, {5, 6}, {7, 9});
        }},
       global(5, 6, 7, 9)},
      {"left release without a press stays open",
       {[](auto* s) { release(s, {10, 10}); },
        [](auto* s) {
          EXPECT_TRUE(s->isVisible());
          drag(s, {1, 2}, {3, 4});
        }},
       global(1, 2, 3, 4)},
      {"moves outside the window are not clamped",
       {[](auto* s) { drag(s, {40, 40}, {-30, -20}); }},
       global(-30, -20, 40, 40)},
      {"closed by the system", {[](auto* s) { s->close(); }}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = run_select(c.steps);
    EXPECT_EQ(out.result, c.expected);
    EXPECT_TRUE(out.window_gone);
  }
}

// Destroys the selector while select() is still on the stack. A choice made before that must
// survive the object, and without a choice the call has to end as a cancel.
TEST(AreaSelector, SelectReturnsWhenTheWindowIsDestroyed) {
  auto* s = new AreaSelectorQt();
  QPointer<AreaSelectorQt> guard(s);
  QTimer::singleShot(0, [guard] {
    if (guard) drag(guard, {10, 10}, {20, 20});  // accepted; then destroyed at once
    delete guard.data();
  });
  EXPECT_EQ(s->select(), global(10, 10, 20, 20));
  EXPECT_TRUE(guard.isNull());

  auto* t = new AreaSelectorQt();
  QPointer<AreaSelectorQt> tguard(t);
  QTimer::singleShot(0, [tguard] { delete tguard.data(); });  // destroyed while still visible
  EXPECT_EQ(t->select(), std::nullopt);
  EXPECT_TRUE(tguard.isNull());
}

// Nests select() inside the application's own loop. The exit has to end both, and the drag under
// way must count for nothing.
TEST(AreaSelector, ApplicationExitEndsSelectAsACancel) {
  // Before the mend select() spun without handling events: end the run then.
  std::atomic<bool> done{false};
  // Gives the test 200 times 50 ms, about ten seconds. The main thread would be stuck in select()
  // by then, so the process is ended at once with _Exit instead of failing an expectation.
  std::thread watchdog([&done] {
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done) {
      std::fprintf(stderr, "select() did not return after the application exit\n");
      std::_Exit(1);
    }
  });
  QPointer<AreaSelectorQt> guard;
  // Starts with a real box so that the empty optional checked below can only come from select().
  std::optional<BBox> answer = BBox{0, 0, 1, 1};
  bool returned = false;
  QTimer::singleShot(0, [&] {
    auto* s = new AreaSelectorQt();
    guard = s;
    // The lambda copies the guard, so the assignment above has to come first; otherwise the copy
    // would be null and the drag would be skipped.
    QTimer::singleShot(0, [guard] {
      if (guard) {
        press(guard, {10, 10});  // a choice under way
        move(guard, {40, 40});
      }
      QCoreApplication::exit(0);
    });
    answer = s->select();
    returned = true;
  });
  QCoreApplication::exec();
  // Set before join(), or the watchdog would run out its time and end the process.
  done = true;
  watchdog.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_TRUE(guard.isNull() || !guard->isVisible());
  // The application loop has ended, so a deletion still pending is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

namespace {

// DrawChildren without DrawWindowBackground keeps the widget's background out, so the picture
// holds what the selector paints. The result is converted to straight ARGB because
// white_and_mismatch reads the raw scan lines.
QImage render(AreaSelectorQt* s) {
  QImage img(s->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  s->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  return img.convertToFormat(QImage::Format_ARGB32);
}

// Fully covered text pixels: opaque white.
bool is_white(QRgb c) { return qAlpha(c) == 255 && qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; }

// The same text drawn alone where the label belongs.
QImage label_reference(QSize size, const QString& text, QPoint baseline) {
  QImage ref(size, QImage::Format_ARGB32_Premultiplied);
  ref.fill(Qt::transparent);
  QPainter p(&ref);
  // Has to equal the font of the selector's label, since the two pictures are compared pixel by
  // pixel.
  p.setFont(QFont(QStringLiteral("Arial"), 12, QFont::Bold));
  p.setPen(QPen(QColor(255, 255, 255), 1));
  p.drawText(baseline, text);
  p.end();
  return ref.convertToFormat(QImage::Format_ARGB32);
}

// Counts the white pixels of `img`, and the pixels where it disagrees with the
// reference: white where the reference has no text, or not white where the
// reference text covers the pixel fully.
std::pair<int, int> white_and_mismatch(const QImage& img, const QImage& ref) {
  int white = 0;
  int mismatch = 0;
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* ri = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    const QRgb* rr = reinterpret_cast<const QRgb*>(ref.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const bool w = is_white(ri[x]);
      white += w;
      // Soft glyph edges are left undecided: where the reference alpha is 150, white and not white
      // both pass. White over alpha 99 or less counts, and so does a missing white at alpha 255.
      if ((w && qAlpha(rr[x]) < 100) || (qAlpha(rr[x]) == 255 && !w)) ++mismatch;
    }
  }
  return {white, mismatch};
}

}  // namespace

TEST(AreaSelector, PaintsDimmedDesktopClearAreaAndOutline) {
  auto* s = new AreaSelectorQt();
  QPointer<AreaSelectorQt> guard(s);

  // Before a press: everything dimmed, nothing else.
  QImage img = render(s);
  EXPECT_EQ(img.pixel(150, 150), qRgba(0, 0, 0, 140));
  EXPECT_EQ(img.pixel(0, 0), qRgba(0, 0, 0, 140));

  press(s, {100, 100});
  move(s, {300, 200});
  img = render(s);
  EXPECT_EQ(img.pixel(50, 50), qRgba(0, 0, 0, 140));  // outside: dimmed
  EXPECT_EQ(qAlpha(img.pixel(200, 150)), 0);          // inside: cleared
  EXPECT_EQ(qAlpha(img.pixel(297, 197)), 0);
  // One point in the middle of each side: left, top, bottom and right.
  for (QPoint p : {QPoint(100, 150), QPoint(200, 100), QPoint(200, 200), QPoint(300, 150)})
    EXPECT_EQ(img.pixel(p), qRgba(255, 0, 0, 255)) << p.x() << "," << p.y();  // red outline
  release(s, {300, 200});
  EXPECT_TRUE(testutil::wait_until([&] { return guard.isNull(); }));
}

// The baseline starts 40 pixels left of the rectangle's middle and 10 above its top: 100 to 300
// gives 200 - 40 = 160 and 100 - 10 = 90. With the top above 30 there is no room, so the label
// goes 20 below the bottom: 129 + 20 = 149.
TEST(AreaSelector, SizeLabelTextAndPlace) {
  struct Case {
    QPoint from, to;
    const char* text;
    QPoint baseline;
  };
  const Case cases[] = {
      {{100, 100}, {300, 200}, "200 \u00D7 100", {160, 90}},
      {{300, 200}, {100, 100}, "200 \u00D7 100", {160, 90}},
      {{400, 300}, {400, 300}, "0 \u00D7 0", {360, 290}},    // right after the press
      {{100, 30}, {301, 130}, "201 \u00D7 100", {160, 20}},  // top at 30: above
      {{100, 29}, {301, 129}, "201 \u00D7 100", {160, 149}}, // top at 29: below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto* s = new AreaSelectorQt();
    QPointer<AreaSelectorQt> guard(s);
    press(s, c.from);
    if (c.to != c.from) move(s, c.to);
    const QImage img = render(s);
    const QImage ref = label_reference(img.size(), QString::fromUtf8(c.text), c.baseline);
    const auto [white, mismatch] = white_and_mismatch(img, ref);
    // Two empty pictures would agree perfectly, so some white text is required as well.
    EXPECT_GT(white, 20);
    EXPECT_EQ(mismatch, 0);
    release(s, c.to);
    if (guard) guard->close();
    EXPECT_TRUE(testutil::wait_until([&] { return guard.isNull(); }));
  }
}
