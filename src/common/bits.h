// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_COMMON_BITS_H
#define QXB_COMMON_BITS_H

#include <cstddef>
#include <cstdint>

namespace qxb {

// The one bit order of every bit buffer: a field of n bits takes wire_bytes(n) bytes,
// and bit i is bit (7 - i mod 8) of byte i / 8, so the first bit on the wire is the most
// significant bit of byte 0. Buffers are read byte by byte, never as wider words, so the
// order holds on hosts of either byte order.
constexpr std::size_t wire_bytes(std::size_t bits)
{
    return (bits + 7) / 8;
}

inline bool get_wire_bit(const uint8_t *buf, std::size_t i)
{
    return ((buf[i / 8] >> (7 - i % 8)) & 1u) != 0;
}

inline void set_wire_bit(uint8_t *buf, std::size_t i, bool v)
{
    const auto mask = static_cast<uint8_t>(0x80u >> (i % 8));
    if (v) {
        buf[i / 8] = static_cast<uint8_t>(buf[i / 8] | mask);
    } else {
        buf[i / 8] = static_cast<uint8_t>(buf[i / 8] & ~mask);
    }
}

}  // namespace qxb

#endif
