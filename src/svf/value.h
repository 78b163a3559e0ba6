// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SVF_VALUE_H
#define QXB_SVF_VALUE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bytecode/bytecode.h"

namespace qxb::svf {

using bytecode::Bytes;

// The value of a hexadecimal digit, -1 for any other character.
inline constexpr std::array<signed char, 256> kHexValue = [] {
    std::array<signed char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                   : -1);
    return table;
}();

// The input no longer holds what an earlier pass read from it: it changed under the compile.
class InputChanged : public std::runtime_error {
public:
    InputChanged() : std::runtime_error("changed while it was compiled; compile it again once it is complete") {}
};

// Opens the SVF input afresh, at its start.
using InputOpener = std::function<std::unique_ptr<std::istream>()>;

// Reads the digits of long values back from the input, through a stream of its own.
class InputDigits {
public:
    explicit InputDigits(InputOpener open) : open_(std::move(open)) {}

    // `count` digits, the first of them at byte `offset` of the input, packed two to a
    // byte, the first in the high nibble. Throws InputChanged when the input no longer
    // holds them there.
    void read(std::uint64_t offset, std::size_t count, Bytes &packed);

private:
    InputOpener open_;
    std::unique_ptr<std::istream> in_;
    std::vector<char> buffer_;
};

// The digits of an SVF value as the reader meets them, packed two to a byte in text
// order, without the leading zeros: memory follows what the file writes, never the
// length a scan declares. Stretches of one digit (MASK and TDI of all ones or all zeros)
// take no memory, and a value longer than `kept_chunks` chunks keeps none of its digits:
// they are read back from the input, a chunk at a time, as the scan's pieces need them. A
// value that is only counted keeps no digit at all.
class HexDigits {
public:
    static constexpr std::size_t kChunkBytes = 1 << 16;
    static constexpr std::uint64_t kChunkDigits = 2 * kChunkBytes;
    static constexpr std::size_t kKeptChunks = 8;  // 4 Mbit

    // `input` null: every digit is kept.
    HexDigits(bool keep, std::shared_ptr<InputDigits> input, std::size_t kept_chunks = kKeptChunks)
        : keep_(keep), input_(std::move(input)), kept_chunks_(kept_chunks)
    {
    }
    HexDigits(const HexDigits &) = delete;
    HexDigits &operator=(const HexDigits &) = delete;

    // Empty again, for the next value: the first chunk's memory is kept where it is small,
    // so that a file of many short values does not allocate for each.
    void clear(bool keep);

    // The next digit, 0 to 15, found at byte `offset` of the input. Here, since it runs
    // once a digit; the first and last digit of a chunk take push_at_edge.
    void push(std::uint8_t digit, std::uint64_t offset)
    {
        if (digits_ == 0) {
            if (digit == 0)
                return;  // a leading zero
            first_ = digit;
        }
        const std::uint64_t place = digits_++;
        if (!keep_)
            return;
        const auto in_chunk = static_cast<std::size_t>(place % kChunkDigits);
        if (in_chunk == 0 || in_chunk == kChunkDigits - 1) {
            push_at_edge(digit, offset, in_chunk);
        } else if (!read_back_) {
            append(chunks_.back(), digit, in_chunk);
        }
    }

    // The digits of `count` characters, all hexadecimal digits, the first at byte `offset`:
    // the same as a push of each, with the checks made once for a run inside one chunk.
    void push_run(const char *text, std::size_t count, std::uint64_t offset);

    // Bits the value needs: 0 for a value of zeros.
    std::uint64_t bits() const { return digits_ == 0 ? 0 : 4 * (digits_ - 1) + kDigitBits[first_]; }

    // Wire-order bytes [first, first + count) of the value, bit 0 of the value (the last
    // digit's lowest bit) first. Bytes past the digits are 0.
    void wire_bytes(std::uint64_t first, std::size_t count, std::uint8_t *out) const;
    // The level of bits [from, from + count) when they are all alike and the digits are kept.
    std::optional<bool> level(std::uint64_t from, std::uint64_t count) const;

private:
    static constexpr std::uint8_t kDigitBits[16] = {0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};

    struct Chunk {
        std::uint64_t offset;  // in the input, of the chunk's first digit
        Bytes packed;          // empty: every digit of the chunk is `digit`, or read back
        std::uint8_t digit;
        bool uniform;
    };
    // Packs the digit at this place of the chunk, two to a byte, the first in the high nibble.
    static void append(Chunk &chunk, std::uint8_t digit, std::size_t in_chunk)
    {
        chunk.uniform = chunk.uniform && digit == chunk.digit;
        if (in_chunk % 2 == 0) {
            chunk.packed.push_back(static_cast<std::uint8_t>(digit << 4));
        } else {
            chunk.packed.back() = static_cast<std::uint8_t>(chunk.packed.back() | digit);
        }
    }
    void push_at_edge(std::uint8_t digit, std::uint64_t offset, std::size_t in_chunk);
    // The digit at this place from the end (0: the last digit).
    std::uint8_t digit_from_end(std::uint64_t place) const;

    bool keep_;
    std::shared_ptr<InputDigits> input_;
    std::size_t kept_chunks_;
    bool read_back_ = false;  // the digits come from the input
    std::vector<Chunk> chunks_;
    std::uint64_t digits_ = 0;  // kept or counted, from the first that is not 0
    std::uint8_t first_ = 0;
    // The chunk looked at last, and its digits (those read back are in cache_).
    mutable std::size_t number_ = 0;
    mutable const Bytes *current_ = nullptr;
    mutable Bytes cache_;
    Bytes spare_;  // the first chunk's memory, from before clear()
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
// trailer's one after the other, three parts at most. Pieces of it are read out in wire
// order; the whole is never built. It refers to the values appended, which must outlive
// it: a scan's values are held by the compiler while the scan is written.
class ScanBits {
public:
    void append(const Value &value, std::uint64_t bits);

    // Bits [from, from + count) in wire order, into `out` (resized to hold them).
    void read(std::uint64_t from, std::size_t count, Bytes &out) const;
    // The level of bits [from, from + count) when they are all alike.
    std::optional<bool> constant(std::uint64_t from, std::uint64_t count) const;
    // Where the run of one part's fill that holds bit `from` ends; `from` itself when the
    // bit is one of the digits, or past the end.
    std::uint64_t fill_end(std::uint64_t from) const;

private:
    struct Part {
        const Value *value;
        std::uint64_t at;
        std::uint64_t bits;
    };
    static constexpr std::size_t kParts = 3;  // header, data, trailer
    std::array<Part, kParts> parts_{};
    std::size_t count_ = 0;
    std::uint64_t size_ = 0;
    mutable Bytes scratch_;  // the digits of one piece
};

}  // namespace qxb::svf

#endif
