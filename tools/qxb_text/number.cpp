/*
 * Encodes and decodes the base-128 numbers of the opcode stream, low seven bits first, with the
 * width kept explicit so that a padded encoding can be read and written back unchanged.
 */
#include "qxb_text/number.h"

namespace qxb::tools {

int minimal_width(std::uint64_t value) {
  int width = 1;
  while (width < kMaxNumberBytes && (value >> (7 * width)) != 0) ++width;
  return width;
}

bool fits_width(std::uint64_t value, int width) {
  // The range test has to come first: it keeps the shift at 35 bits or less.
  return width >= 1 && width <= kMaxNumberBytes && (value >> (7 * width)) == 0;
}

void append_number(Bytes& out, std::uint64_t value, int width) {
  if (width == 0) width = minimal_width(value);
  for (int i = 0; i < width; ++i) {
    auto byte = static_cast<std::uint8_t>((value >> (7 * i)) & 0x7Fu);
    // The top bit says that more follows, so 5 in width 3 becomes 85 80 00.
    if (i + 1 < width) byte = static_cast<std::uint8_t>(byte | 0x80u);
    out.push_back(byte);
  }
}

NumberRead read_number(const std::uint8_t* data, std::size_t available) {
  NumberRead result;
  for (int i = 0; i < kMaxNumberBytes; ++i) {
    if (static_cast<std::size_t>(i) >= available) {
      result.status = NumberRead::Status::truncated;
      return result;
    }
    const std::uint8_t byte = data[i];
    // AC 02 gives 0x2C | (2 << 7) = 300, width 2.
    result.value |= static_cast<std::uint64_t>(byte & 0x7Fu) << (7 * i);
    if ((byte & 0x80u) == 0) {
      result.width = i + 1;
      return result;
    }
  }
  result.status = NumberRead::Status::too_long;
  return result;
}

}  // namespace qxb::tools
