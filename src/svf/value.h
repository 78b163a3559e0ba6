#ifndef QXB_SVF_VALUE_H
#define QXB_SVF_VALUE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bytecode/bytecode.h"

namespace qxb::svf {

using bytecode::Bytes;

// The digits of an SVF value as the reader meets them, packed two to a byte in text
// order, without the leading zeros: memory follows what the file writes, never the
// length a scan declares. Long stretches of one digit (MASK and TDI of all ones or all
// zeros) take no memory either. A value that is only counted keeps no digit at all.
class HexDigits {
public:
    explicit HexDigits(bool keep) : keep_(keep) {}

    void push(std::uint8_t digit);  // the next digit, 0 to 15

    // Bits the value needs: 0 for a value of zeros.
    std::uint64_t bits() const { return digits_ == 0 ? 0 : 4 * (digits_ - 1) + kDigitBits[first_]; }

    // Wire-order bytes [first, first + count) of the value, bit 0 of the value (the last
    // digit's lowest bit) first. Bytes past the digits are 0.
    void wire_bytes(std::uint64_t first, std::size_t count, std::uint8_t *out) const;
    // The level of bits [from, from + count) when they are all alike and the digits are kept.
    std::optional<bool> level(std::uint64_t from, std::uint64_t count) const;

private:
    static constexpr std::uint8_t kDigitBits[16] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
    static constexpr std::size_t kChunkBytes = 1 << 16;
    static constexpr std::uint64_t kChunkDigits = 2 * kChunkBytes;

    struct Chunk {
        Bytes packed;  // empty: every digit of the chunk is `digit`
        std::uint8_t digit = 0;
        bool uniform = true;
    };
    // The digit at this place from the end (0: the last digit).
    std::uint8_t digit_from_end(std::uint64_t place) const;

    bool keep_;
    std::vector<Chunk> chunks_;
    std::uint64_t digits_ = 0;  // kept or counted, from the first that is not 0
    std::uint8_t first_ = 0;
};

// One value of a scan: the digits (none: every bit is `fill`), and the level of the bits
// above the digits' value, 0 for what SVF writes and 1 for a MASK of all ones.
struct Value {
    std::shared_ptr<const HexDigits> digits;
    bool fill = false;

    static Value all(bool bit) { return Value{nullptr, bit}; }
    // The level of bits [from, from + count) when they are all alike.
    std::optional<bool> constant(std::uint64_t from, std::uint64_t count) const;
};

// A value of one scan as the chain receives it: the header's, the scan's and the
// trailer's one after the other. Pieces of it are read out in wire order; the whole is
// never built.
class ScanBits {
public:
    void append(const Value &value, std::uint64_t bits);
    std::uint64_t size() const { return size_; }

    // Bits [from, from + count) in wire order, into `out` (resized to hold them).
    void read(std::uint64_t from, std::size_t count, Bytes &out) const;
    // The level of bits [from, from + count) when they are all alike.
    std::optional<bool> constant(std::uint64_t from, std::uint64_t count) const;

private:
    struct Part {
        Value value;
        std::uint64_t at;
        std::uint64_t bits;
    };
    std::vector<Part> parts_;
    std::uint64_t size_ = 0;
    mutable Bytes scratch_;  // the digits of one piece
};

}  // namespace qxb::svf

#endif
