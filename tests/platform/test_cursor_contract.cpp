// The system cursor as the capture reads it.
#include <cstdint>
#include <vector>

#include "app/platform/cursor.h"
#include "contract.h"

namespace {

using CursorContract = Contract;
using Status = platform::SystemCursorCapture::Status;
using desk::Mono;

// Column bands of black, white, clear and inverted pixels, a clear top row.
desk::MonoCursor banded_mono() {
  // The hot spot lies off the centre and its x and y differ, so swapped or defaulted values show
  // in the test.
  desk::MonoCursor c;
  c.hot_x = 3;
  c.hot_y = 4;
  // Pixels go in row by row, so x, y lands at index y * size + x. With the size of 32 that the
  // test expects, x / 8 runs from 0 to 3: x = 17 gives the Mono value numbered 2. The bands
  // therefore hang on the numeric order of Mono.
  for (int y = 0; y < c.size; ++y)
    for (int x = 0; x < c.size; ++x)
      c.pixels.push_back(y == 0 ? Mono::Clear : static_cast<Mono>(x / 8));
  return c;
}

TEST_F(CursorContract, MonochromeCursorIsDrawnOntoBlackWithItsMaskBeside) {
  const desk::MonoCursor cursor = banded_mono();
  desk::show_cursor(cursor);
  const platform::SystemCursorCapture cap = platform::capture_system_cursor();
  ASSERT_EQ(cap.status, Status::Ok);
  EXPECT_EQ(cap.width, 32);
  EXPECT_EQ(cap.height, 32);
  EXPECT_EQ(cap.hot_x, 3);
  EXPECT_EQ(cap.hot_y, 4);
  // Both sizes must hold before the loop, which takes its index from the drawn cursor and reads 4
  // bytes at i * 4 from each buffer.
  ASSERT_EQ(cap.bgra.size(), 32u * 32u * 4u);
  ASSERT_EQ(cap.mask_bgra.size(), 32u * 32u * 4u);
  // Colour and mask together say what happens to the screen, which is ANDed with the mask and then
  // XORed with the colour. Black is 0 and 0, White 255 and 0; Clear is 0 and 255, which keeps the
  // screen, and Invert is 255 and 255, which flips it.
  for (size_t i = 0; i < cursor.pixels.size(); ++i) {
    const Mono m = cursor.pixels[i];
    const uint8_t colour = (m == Mono::White || m == Mono::Invert) ? 255 : 0;
    const uint8_t mask = (m == Mono::Clear || m == Mono::Invert) ? 255 : 0;
    const uint8_t* px = &cap.bgra[i * 4];
    const uint8_t* mk = &cap.mask_bgra[i * 4];
    ASSERT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{colour, colour, colour}))
        << "pixel " << i % 32 << "," << i / 32;
    // No alpha for a monochrome cursor: the image is built from the mask.
    ASSERT_EQ(px[3], 0) << "pixel " << i % 32 << "," << i / 32;
    ASSERT_EQ((std::vector<int>{mk[0], mk[1], mk[2]}), (std::vector<int>{mask, mask, mask}))
        << "mask " << i % 32 << "," << i / 32;
  }
}

TEST_F(CursorContract, ColourCursorBytesPassUnchanged) {
  desk::ColorCursor cursor;
  cursor.hot_x = 5;
  cursor.hot_y = 7;
  for (int y = 0; y < cursor.size; ++y)
    for (int x = 0; x < cursor.size; ++x) {
      // Straight alpha as drawn: alpha 0, half and full, colour no greater than alpha.
      const uint8_t a = static_cast<uint8_t>(x < 16 ? 0 : x < 32 ? 128 : 255);
      // At x = 20, y = 10 alpha is 128 and v is min(128, 40) = 40, so the bytes are 10, 20, 40,
      // 128. The three colours differ wherever v is large enough, which makes a swapped channel
      // visible.
      const uint8_t v = static_cast<uint8_t>(std::min<int>(a, 4 * y));
      cursor.bgra.insert(cursor.bgra.end(), {static_cast<uint8_t>(v / 4), static_cast<uint8_t>(v / 2), v, a});
    }
  // The worked pixel: blue 10, green 20, red 30, alpha 128.
  const size_t worked = (static_cast<size_t>(10) * 48 + 20) * 4;
  // Row 10, column 20 starts at byte (10 * 48 + 20) * 4 = 2000; the 48 has to equal the cursor's
  // size.
  cursor.bgra[worked] = 10;
  cursor.bgra[worked + 1] = 20;
  cursor.bgra[worked + 2] = 30;
  cursor.bgra[worked + 3] = 128;
  desk::show_cursor(cursor);
  const platform::SystemCursorCapture cap = platform::capture_system_cursor();
  ASSERT_EQ(cap.status, Status::Ok);
  EXPECT_EQ(cap.width, 48);
  EXPECT_EQ(cap.height, 48);
  EXPECT_EQ(cap.hot_x, 5);
  EXPECT_EQ(cap.hot_y, 7);
  ASSERT_EQ(cap.bgra.size(), cursor.bgra.size());
  for (size_t i = 0; i < cap.bgra.size(); ++i)
    ASSERT_EQ(cap.bgra[i], cursor.bgra[i]) << "byte " << i % 4 << " of pixel " << (i / 4) % 48 << ","
                                           << i / 4 / 48;
}

TEST_F(CursorContract, NoCursorAndAHiddenCursorGiveNoPixels) {
  desk::show_cursor(banded_mono());
  desk::show_no_cursor();
  platform::SystemCursorCapture cap = platform::capture_system_cursor();
  EXPECT_EQ(cap.status, Status::IconInfoFailed);
  EXPECT_TRUE(cap.bgra.empty());

  // A cursor is shown again before hiding, so that Hidden cannot be confused with the state left
  // by having no cursor, which reports IconInfoFailed.
  desk::show_cursor(banded_mono());
  desk::hide_cursor();
  cap = platform::capture_system_cursor();
  EXPECT_EQ(cap.status, Status::Hidden);
  EXPECT_TRUE(cap.bgra.empty());
}

}  // namespace
