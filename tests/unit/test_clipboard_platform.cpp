// The clipboard facility: the Windows call order under every failing step
// (simulated), and the desktop road handing the bitmap to the toolkit.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <string>
#include <vector>

#include "app/platform/clipboard.h"
#include "app/platform/sim/clipboard_sim.h"
#include "app/platform/sim/sim_control.h"

namespace {

using Calls = std::vector<std::string>;

// The simulated platform keeps its state outside the fixture, so it is reset on both sides of a
// test; a failure or platform switch set in one test must not reach the next.
class ClipboardPlatform : public ::testing::Test {
 protected:
  void SetUp() override { platform::sim::reset(); }
  void TearDown() override { platform::sim::reset(); }
};

TEST_F(ClipboardPlatform, WindowsCallsCloseTheClipboardAndNeverLeakTheBlock) {
  const Calls all = {"OpenClipboard", "EmptyClipboard", "GlobalAlloc",      "GlobalLock",
                     "GlobalUnlock",  "SetClipboardData", "CloseClipboard"};
  // Each row names the call made to fail and the whole call log that must follow, order included.
  // Once OpenClipboard has succeeded, the log has to end with CloseClipboard. GlobalFree is
  // expected only when GlobalLock or SetClipboardData fails: after a successful SetClipboardData
  // the system owns the block, and the caller must not free it.
  struct Case {
    std::string failing;
    Calls calls;
    // Compared as a prefix of the message. The empty prefix of the success row matches any text.
    std::string error_start;
  } cases[] = {
      {"", all, ""},
      {"OpenClipboard", {"OpenClipboard"}, "OpenClipboard failed"},
      {"EmptyClipboard", {"OpenClipboard", "EmptyClipboard", "CloseClipboard"}, "EmptyClipboard failed"},
      {"GlobalAlloc", {"OpenClipboard", "EmptyClipboard", "GlobalAlloc", "CloseClipboard"}, "GlobalAlloc failed"},
      {"GlobalLock",
       {"OpenClipboard", "EmptyClipboard", "GlobalAlloc", "GlobalLock", "GlobalFree", "CloseClipboard"},
       "GlobalLock failed"},
      {"SetClipboardData",
       {"OpenClipboard", "EmptyClipboard", "GlobalAlloc", "GlobalLock", "GlobalUnlock", "SetClipboardData",
        "GlobalFree", "CloseClipboard"},
       "SetClipboardData failed"},
  };
  const std::vector<uint8_t> dib = {40, 0, 0, 0, 1, 2, 3, 4, 5};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    // The failure set for one row must be gone before the next, so the reset comes ahead of the
    // row's own set-up.
    platform::sim::reset();
    platform::sim::set_windows(true);
    if (!c.failing.empty()) platform::sim::fail_clipboard_call(c.failing);
    std::string error;
    const bool ok = platform::set_clipboard_dib(dib, error);
    EXPECT_EQ(ok, c.failing.empty());
    EXPECT_EQ(platform::sim::clipboard_calls(), c.calls);
    EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    EXPECT_EQ(platform::sim::leaked_clipboard_blocks(), 0);
    if (ok) {
      EXPECT_EQ(platform::sim::clipboard_dib(), dib);
    } else {
      EXPECT_FALSE(platform::sim::clipboard_dib().has_value());
    }
  }
}

TEST_F(ClipboardPlatform, DesktopRoadOffersTheDecodedBitmap) {
  // 2 x 2, bottom-up BGR rows of 8 bytes (6 + 2 filler): bottom row blue, white; top red, green.
  std::vector<uint8_t> dib(40 + 16, 0);
  // These 24 bytes fill only the start of the 40-byte header; its other 16 bytes stay zero from
  // the vector's fill.
  const uint8_t header[] = {40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0};
  std::copy(std::begin(header), std::end(header), dib.begin());
  const uint8_t rows[] = {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0};
  std::copy(std::begin(rows), std::end(rows), dib.begin() + 40);

  ASSERT_TRUE(platform::clipboard_available());
  std::string error;
  ASSERT_TRUE(platform::set_clipboard_dib(dib, error)) << error;
  // The Windows simulation is not switched on here, so an empty log shows that the bitmap took the
  // toolkit's road.
  EXPECT_TRUE(platform::sim::clipboard_calls().empty());
  const QImage got = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB888);
  ASSERT_EQ(got.size(), QSize(2, 2));
  // Red at the top left comes from bytes 8 to 10 of the rows (0, 0, 255), so this fails if the
  // rows are not flipped or the channels not swapped.
  EXPECT_EQ(got.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(got.pixelColor(1, 0), QColor(0, 255, 0));
  EXPECT_EQ(got.pixelColor(0, 1), QColor(0, 0, 255));
  EXPECT_EQ(got.pixelColor(1, 1), QColor(255, 255, 255));

  // Three bytes cannot hold even the 40-byte header, so the call must report failure.
  EXPECT_FALSE(platform::set_clipboard_dib({1, 2, 3}, error));
  platform::sim::set_clipboard_available(false);
  EXPECT_FALSE(platform::clipboard_available());
}

}  // namespace
