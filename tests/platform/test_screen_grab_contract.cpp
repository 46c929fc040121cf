// Grabbing pixels of the desktop.
#include <cstdint>
#include <vector>

#include "app/platform/screen_grab.h"
#include "contract.h"

namespace {

using ScreenGrabContract = Contract;

// Three different values, so that exchanged colour channels cannot pass as the painted colour.
constexpr uint8_t kR = 201, kG = 33, kB = 97;
// Unequal position and size make swapped axes visible.
const desk::Rect kPainted{100, 120, 64, 48};

bool is_painted(const uint8_t* px) { return px[0] == kR && px[1] == kG && px[2] == kB; }

TEST_F(ScreenGrabContract, MonitorGrabReturnsTheRectangleAsRgb) {
  desk::paint_rect(kPainted, kR, kG, kB);
  const auto px = platform::grab_physical_rect(kPainted.x, kPainted.y, kPainted.width, kPainted.height);
  ASSERT_TRUE(px);
  EXPECT_EQ(px->width, kPainted.width);
  EXPECT_EQ(px->height, kPainted.height);
  ASSERT_EQ(px->channels, 3);
  // Rows follow each other without filler: 64 * 48 * 3 = 9216 bytes. The loop below steps by 3
  // through the whole buffer and depends on this.
  ASSERT_EQ(px->data.size(), static_cast<size_t>(kPainted.width) * kPainted.height * 3);
  for (size_t i = 0; i < px->data.size(); i += 3) ASSERT_TRUE(is_painted(&px->data[i])) << i / 3;
}

TEST_F(ScreenGrabContract, DesktopGrabIsExclusiveAtItsFarEdges) {
  desk::paint_rect(kPainted, kR, kG, kB);
  // One pixel more on each side than the painted rectangle.
  const int x1 = kPainted.x - 1, y1 = kPainted.y - 1;
  // The far edges are not part of the grab: x runs from 99 up to but not including 165, which
  // makes 66 columns, and y from 119 up to 169, which makes 50 rows.
  const int x2 = kPainted.x + kPainted.width + 1, y2 = kPainted.y + kPainted.height + 1;
  const auto px = platform::grab_desktop_rect(x1, y1, x2, y2);
  ASSERT_TRUE(px);
  ASSERT_EQ(px->width, x2 - x1);
  ASSERT_EQ(px->height, y2 - y1);
  for (int y = 0; y < px->height; ++y)
    for (int x = 0; x < px->width; ++x) {
      // The painted part starts at 1 in the grab, so columns 1 to 64 and rows 1 to 48 must match
      // while the outer ring must not. An edge off by one pixel fails here.
      const bool inside = x >= 1 && y >= 1 && x <= kPainted.width && y <= kPainted.height;
      ASSERT_EQ(is_painted(&px->data[(static_cast<size_t>(y) * px->width + x) * 3]), inside)
          << x << "," << y;
    }
}

TEST_F(ScreenGrabContract, PartsOutsideTheDesktopAreBlack) {
  const desk::Rect d = desk::primary_display();
  desk::paint_rect({d.x, d.y, 16, 16}, kR, kG, kB);
  // The square reaches 16 pixels past the top left corner of the primary display, so only its
  // lower right quarter shows the desktop. This counts on no other display lying to the left or
  // above.
  const auto px = platform::grab_desktop_rect(d.x - 16, d.y - 16, d.x + 16, d.y + 16);
  ASSERT_TRUE(px);
  ASSERT_EQ(px->width, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint8_t* p = &px->data[(static_cast<size_t>(y) * 32 + x) * 3];
      if (x >= 16 && y >= 16)
        ASSERT_TRUE(is_painted(p)) << x << "," << y;
      else
        ASSERT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
    }
  // Nothing of the rectangle on the desktop: nothing read.
  EXPECT_FALSE(platform::grab_desktop_rect(d.x - 64, d.y - 64, d.x - 32, d.y - 32));
  auto grabber = platform::make_frame_grabber();
  // The buffer is large enough for the request, so the refusal has to come from the position just
  // past the right edge.
  std::vector<uint8_t> buf(16 * 16 * 3);
  EXPECT_FALSE(grabber->grab_rgb(d.x + d.width, d.y, 16, 16, buf.data(), 16 * 3));
}

TEST_F(ScreenGrabContract, EmptyRectanglesGiveNothing) {
  // The cases cover a zero width, a negative height, equal left and right edges, and a bottom edge
  // above the top.
  EXPECT_FALSE(platform::grab_physical_rect(0, 0, 0, 10));
  EXPECT_FALSE(platform::grab_physical_rect(0, 0, 10, -1));
  EXPECT_FALSE(platform::grab_desktop_rect(10, 10, 10, 20));
  EXPECT_FALSE(platform::grab_desktop_rect(10, 10, 20, 5));
  auto grabber = platform::make_frame_grabber();
  ASSERT_TRUE(grabber);
  uint8_t pixel[3] = {};
  EXPECT_FALSE(grabber->grab_rgb(0, 0, 0, 1, pixel, 3));
}

TEST_F(ScreenGrabContract, FrameGrabberKeepsTheRowPaddingAndFollowsThePointer) {
  desk::paint_rect(kPainted, kR, kG, kB);
  auto grabber = platform::make_frame_grabber();
  ASSERT_TRUE(grabber);
  // A stride of 65 bytes holds 60 bytes of pixels and 5 of padding. It is not a multiple of 4, so
  // a grabber that copied rows at its own alignment would misplace them.
  const int w = 20, h = 10, stride = w * 3 + 5;
  for (int round = 0; round < 2; ++round) {  // a second grab reuses what the first set up
    // The fill value shows whether the grabber wrote into the padding, which belongs to the
    // caller.
    std::vector<uint8_t> buf(static_cast<size_t>(stride) * h, 0xAB);
    // The second round starts one pixel further right, so pixels kept from the first grab would be
    // wrong in principle, while columns 101 to 120 still lie within the painted rectangle.
    ASSERT_TRUE(grabber->grab_rgb(kPainted.x + round, kPainted.y, w, h, buf.data(), stride));
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = buf.data() + static_cast<size_t>(y) * stride;
      for (int x = 0; x < w; ++x) ASSERT_TRUE(is_painted(row + x * 3)) << x << "," << y;
      for (int pad = w * 3; pad < stride; ++pad) ASSERT_EQ(row[pad], 0xAB) << "row " << y;
    }
  }
  // Different x and y values reveal swapped coordinates.
  desk::move_pointer(321, 234);
  const auto pos = grabber->pointer_position();
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->x, 321);
  EXPECT_EQ(pos->y, 234);
}

}  // namespace
