// Placing a bitmap on the clipboard.
#include <cstdint>
#include <string>
#include <vector>

#include "app/platform/clipboard.h"
#include "contract.h"

namespace {

using ClipboardContract = Contract;

// A 3 x 2 bitmap of 24 bits: 40-byte header, rows of 9 pixel bytes and 3 filler bytes.
std::vector<uint8_t> small_dib() {
  std::vector<uint8_t> dib(40 + 12 * 2, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, 3);
  put32(8, 2);
  dib[12] = 1;   // planes
  dib[14] = 24;  // bits a pixel
  put32(20, 24);  // image size
  for (size_t i = 40; i < dib.size(); ++i) dib[i] = static_cast<uint8_t>((i * 37) & 0xFF);
  return dib;
}

TEST_F(ClipboardContract, TheBitmapReplacesWhatWasThereAndPastesBackUnchanged) {
  ASSERT_TRUE(platform::clipboard_available());
  desk::put_clipboard_text("earlier text");
  ASSERT_TRUE(desk::clipboard_has_text());
  const std::vector<uint8_t> dib = small_dib();
  std::string error;
  ASSERT_TRUE(platform::set_clipboard_dib(dib, error)) << error;
  EXPECT_FALSE(desk::clipboard_has_text());
  const auto pasted = desk::clipboard_dib();
  ASSERT_TRUE(pasted);
  // The system may round its block up; the bitmap is its start.
  ASSERT_GE(pasted->size(), dib.size());
  EXPECT_EQ(std::vector<uint8_t>(pasted->begin(), pasted->begin() + static_cast<long>(dib.size())), dib);
}

TEST_F(ClipboardContract, AClipboardHeldElsewhereIsReportedAndLeftAlone) {
  std::string error;
  ASSERT_TRUE(platform::set_clipboard_dib(small_dib(), error)) << error;
  const auto before = desk::clipboard_dib();
  desk::hold_clipboard();
  std::vector<uint8_t> other = small_dib();
  other.back() ^= 0xFF;
  EXPECT_FALSE(platform::set_clipboard_dib(other, error));
  EXPECT_NE(error.find("OpenClipboard"), std::string::npos) << error;
  EXPECT_FALSE(platform::set_clipboard_dib({}, error));
  desk::release_clipboard();
  EXPECT_EQ(desk::clipboard_dib(), before);
}

}  // namespace
