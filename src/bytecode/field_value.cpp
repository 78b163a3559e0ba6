// SPDX-License-Identifier: Apache-2.0
#include "bytecode/field_value.h"

#include <cctype>

#include "common/bits.h"
#include "common/hex.h"

namespace qxb::bytecode {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

std::size_t field_bytes(std::size_t bits)
{
    return qxb::wire_bytes(bits);
}

std::optional<Bytes> wire_from_value(std::string_view digits, std::size_t bits)
{
    // A nibble's bits in wire order, and the highest bit it sets.
    constexpr std::uint8_t kReversed[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                            0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
    constexpr std::uint8_t kTop[16] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3};
    Bytes wire(field_bytes(bits), 0);
    // The last digit holds value bits 0 to 3, the one before it bits 4 to 7, and so on: a
    // whole nibble of the wire, since a nibble starts at bit 0 or 4 of its byte.
    std::size_t bit = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it, bit += 4) {
        const int nibble = hex_digit_value(*it);
        if (nibble < 0)
            return std::nullopt;
        if (nibble == 0)
            continue;
        if (bit + kTop[nibble] >= bits)
            return std::nullopt;
        const auto part = static_cast<std::uint8_t>(bit % 8 == 0 ? kReversed[nibble] << 4 : kReversed[nibble]);
        wire[bit / 8] = static_cast<std::uint8_t>(wire[bit / 8] | part);
    }
    return wire;
}

std::string value_from_wire(const Bytes &wire, std::size_t bits)
{
    // A wire nibble's bits in value order: the same reversal either way.
    constexpr std::uint8_t kReversed[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                            0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
    if (bits == 0)
        return "0";
    const std::size_t count = (bits + 3) / 4;
    std::string text(count, '0');
    // Digit d holds value bits 4d to 4d + 3, a whole nibble of the wire: a whole byte gives
    // two digits. Bits past the field's end do not count.
    const std::size_t whole = bits / 8;
    char *out = text.data() + count;
    for (std::size_t i = 0; i < whole; ++i) {
        const std::uint8_t byte = wire[i];
        *--out = kDigits[kReversed[byte >> 4]];
        *--out = kDigits[kReversed[byte & 0x0F]];
    }
    for (std::size_t d = 2 * whole; d < count; ++d) {
        const std::uint8_t byte = wire[d / 2];
        unsigned nibble = kReversed[d % 2 == 0 ? byte >> 4 : byte & 0x0F];
        if (4 * d + 4 > bits)
            nibble &= (1u << (bits - 4 * d)) - 1;
        *--out = kDigits[nibble];
    }
    return text;
}

bool has_padding_bits(const Bytes &wire, std::size_t bits)
{
    for (std::size_t bit = bits; bit < 8 * wire.size(); ++bit) {
        if (qxb::get_wire_bit(wire.data(), bit))
            return true;
    }
    return false;
}

std::string hex_string(const Bytes &bytes)
{
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

std::optional<Bytes> bytes_from_hex(std::string_view digits)
{
    if (digits.size() % 2 != 0)
        return std::nullopt;
    Bytes bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hex_digit_value(digits[i]);
        const int lo = hex_digit_value(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return bytes;
}

}  // namespace qxb::bytecode
