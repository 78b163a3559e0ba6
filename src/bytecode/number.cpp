// SPDX-License-Identifier: Apache-2.0
#include "bytecode/number.h"

namespace qxb::bytecode {

// Converts between values and their variable-length bytes, seven value bits per byte, low bits
// first. fits_width sets the ranges that minimal_width searches, and append_number and read_number
// share one byte layout. Running out of input is reported in the status, not thrown.
bool fits_width(std::uint64_t value, int width)
{
    if (width < 1 || width > kMaxNumberBytes)
        return false;
    const int bits = width == kMaxNumberBytes ? kMaxNumberBits : 7 * width;
    return (value >> bits) == 0;
}

// Stops at five even for a value above 36 bits, which fits_width would refuse.
int minimal_width(std::uint64_t value)
{
    int width = 1;
    while (width < kMaxNumberBytes && !fits_width(value, width))
        ++width;
    return width;
}

void append_number(Bytes &out, std::uint64_t value, int width)
{
    if (width == 0)
        width = minimal_width(value);
    for (int i = 0; i < width; ++i) {
        if (i + 1 == kMaxNumberBytes) {
            out.push_back(static_cast<std::uint8_t>((value >> (7 * i)) & 0xFFu));
            break;
        }
        auto byte = static_cast<std::uint8_t>((value >> (7 * i)) & 0x7Fu);
        // Bit 7 announces another byte: 300 in two bytes is 0xAC 0x02, in three 0xAC 0x82 0x00.
        if (i + 1 < width)
            byte = static_cast<std::uint8_t>(byte | 0x80u);
        out.push_back(byte);
    }
}

NumberRead read_number(const std::uint8_t *data, std::size_t available)
{
    NumberRead result;
    for (int i = 0; i < kMaxNumberBytes; ++i) {
        if (static_cast<std::size_t>(i) >= available) {
            // Width stays 0 here and value may be partial, so check status first.
            result.status = NumberRead::Status::truncated;
            return result;
        }
        const std::uint8_t byte = data[i];
        const bool last = i + 1 == kMaxNumberBytes || (byte & 0x80u) == 0;
        const std::uint64_t bits = i + 1 == kMaxNumberBytes ? byte : (byte & 0x7Fu);
        result.value |= bits << (7 * i);
        if (last) {
            result.width = i + 1;
            return result;
        }
    }
    return result;
}

}  // namespace qxb::bytecode
