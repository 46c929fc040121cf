// The clipboard's CF_DIB block: a 24-bit BMP without its 14-byte file header.
// All fields little-endian; rows bottom row first, blue-green-red, each padded
// to the stride (the smallest multiple of 4 that is at least 3 x width).
#pragma once

#include <QImage>
#include <cstdint>
#include <vector>

namespace clipboard_dib {

constexpr int kHeaderSize = 40;
constexpr int32_t kPixelsPerMetre = 3780;  // 96 dots per inch

// Bytes of one stored row, computed in 64 bits.
uint64_t row_stride(uint64_t width);

// The block for the picture (any format; converted to RGB first). Throws
// std::invalid_argument for a null picture and std::length_error when the
// pixel rows do not fit the header's 32-bit size field.
std::vector<uint8_t> build(const QImage& picture);

}  // namespace clipboard_dib
