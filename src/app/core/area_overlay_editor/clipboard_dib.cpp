/*
 * Builds the clipboard's bitmap block in one zero-filled buffer: a header written field by field,
 * then the picture's rows flipped and reordered.
 */
#include "app/core/area_overlay_editor/clipboard_dib.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "app/core/area_overlay_editor/conversions.h"

namespace clipboard_dib {
namespace {

// Shifting out single bytes gives little-endian order on any host and needs no alignment.
void put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// Width 5 needs 15 bytes and is padded to 16; width 4 needs 12 and stays 12.
uint64_t row_stride(uint64_t width) { return (width * 3 + 3) / 4 * 4; }

std::vector<uint8_t> build(const QImage& picture) {
  if (picture.isNull()) throw std::invalid_argument("no picture");
  const QImage rgb = to_rgb_image(picture);
  const uint64_t width = static_cast<uint64_t>(rgb.width());
  const uint64_t height = static_cast<uint64_t>(rgb.height());
  const uint64_t stride = row_stride(width);
  const uint64_t image_size = stride * height;
  // Checked before allocating, so the later cast of image_size to 32 bits cannot lose bits.
  if (image_size > std::numeric_limits<uint32_t>::max() - kHeaderSize)
    throw std::length_error("picture too large for a clipboard bitmap");

  // Zero filling also sets the row padding and the header fields not written below.
  std::vector<uint8_t> block(kHeaderSize + image_size, 0);
  uint8_t* h = block.data();
  put32(h + 0, kHeaderSize);
  put32(h + 4, static_cast<uint32_t>(width));
  put32(h + 8, static_cast<uint32_t>(height));  // positive: bottom-up rows
  put16(h + 12, 1);
  put16(h + 14, 24);
  put32(h + 16, 0);
  put32(h + 20, static_cast<uint32_t>(image_size));
  put32(h + 24, kPixelsPerMetre);
  put32(h + 28, kPixelsPerMetre);

  for (uint64_t y = 0; y < height; ++y) {
    // The first stored row is the picture's last one, matching the positive height.
    const uint8_t* src = rgb.constScanLine(static_cast<int>(height - 1 - y));
    uint8_t* dst = block.data() + kHeaderSize + y * stride;
    for (uint64_t x = 0; x < width; ++x) {
      dst[3 * x + 0] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x + 0];
    }
  }
  return block;
}

}  // namespace clipboard_dib
