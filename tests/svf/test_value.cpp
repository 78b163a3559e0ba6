// SPDX-License-Identifier: Apache-2.0
// The packed digits of an SVF value, kept or read back from the input a chunk at a time:
// every bit read out is the bit the digits give, at the edges of chunks too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "svf/value.h"

namespace qxb::svf {
namespace {

constexpr std::uint64_t kChunk = HexDigits::kChunkDigits;

std::string pattern(std::size_t count)
{
    std::string digits;
    for (std::size_t i = 0; i < count; ++i)
        digits += "0123456789ABCDEF"[(i * 7 + i / 5) % 16];
    return digits;
}

unsigned digit_value(char c)
{
    return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'A' + 10);
}

// Bit i of the value written as `text` (bit 0 the last digit's lowest).
bool bit_of(const std::string &text, std::uint64_t i)
{
    if (i / 4 >= text.size())
        return false;
    return ((digit_value(text[text.size() - 1 - i / 4]) >> (i % 4)) & 1u) != 0;
}

struct Held {
    std::string input;  // what the reader read, the digits from byte 2 on
    std::unique_ptr<HexDigits> digits;
};

// The digits of `text` as the reader gives them: kept, or (read_back) kept for one chunk
// only and then read back from the input.
Held hold(const std::string &text, bool read_back)
{
    Held held;
    held.input = "( " + text + " )";
    std::shared_ptr<InputDigits> input;
    if (read_back) {
        const std::string *source = &held.input;
        input = std::make_shared<InputDigits>([source] { return std::make_unique<std::istringstream>(*source); });
    }
    held.digits = std::make_unique<HexDigits>(true, input, 1);
    for (std::size_t i = 0; i < text.size(); ++i)
        held.digits->push(static_cast<std::uint8_t>(digit_value(text[i])), 2 + i);
    return held;
}

TEST(HexDigits, WireBytesAreTheBitsOfTheDigits)
{
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"one digit", "7"},
        {"leading zeros", "000A5"},
        {"one whole chunk", pattern(kChunk)},
        {"a chunk of one digit after a whole one", pattern(kChunk + 1)},
        {"a value that ends inside a chunk", pattern(kChunk + 1001)},
        {"an even count past two chunks", pattern(2 * kChunk + 2)},
        {"a chunk of one digit over and over", std::string(kChunk, 'F') + pattern(501)},
        {"a chunk of one digit at the end", pattern(kChunk) + std::string(kChunk, '0')},
    };
    for (const auto &c : cases) {
        for (const bool read_back : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (read_back ? ", read back" : ", kept"));
            const Held held = hold(c.text, read_back);
            const std::size_t first = c.text.find_first_not_of('0');
            const std::uint64_t bits = 4 * (c.text.size() - first) - (digit_value(c.text[first]) < 8) -
                                       (digit_value(c.text[first]) < 4) - (digit_value(c.text[first]) < 2);
            EXPECT_EQ(held.digits->bits(), bits);
            // Two bytes past the digits read as 0.
            const std::size_t bytes = static_cast<std::size_t>((bits + 7) / 8 + 2);
            std::vector<std::uint8_t> wire(bytes);
            held.digits->wire_bytes(0, bytes, wire.data());
            std::size_t wrong = 0;
            for (std::uint64_t i = 0; i < 8 * bytes; ++i)
                wrong += ((wire[i / 8] >> (7 - i % 8)) & 1u) != static_cast<unsigned>(bit_of(c.text, i));
            EXPECT_EQ(wrong, 0u);
            // A slice from the middle, across the last chunk's start where there is one.
            const std::uint64_t from = bits > 4 * kChunk ? (4 * kChunk - 16) / 8 : bytes / 3;
            std::vector<std::uint8_t> slice(std::min<std::size_t>(4, bytes - static_cast<std::size_t>(from)));
            held.digits->wire_bytes(from, slice.size(), slice.data());
            for (std::size_t k = 0; k < slice.size(); ++k)
                EXPECT_EQ(slice[k], wire[from + k]) << "byte " << from + k;
        }
    }
}

TEST(HexDigits, LevelsOfOneDigitRunsAreKnown)
{
    const std::string text = std::string(kChunk, 'F') + "8" + std::string(kChunk - 1, '0') + "5";
    for (const bool read_back : {false, true}) {
        SCOPED_TRACE(read_back ? "read back" : "kept");
        const Held held = hold(text, read_back);
        const std::uint64_t low = 4 * kChunk;  // bits of the second chunk
        EXPECT_EQ(held.digits->level(0, 1), std::optional<bool>(true));
        EXPECT_EQ(held.digits->level(0, 3), std::nullopt);
        // The 8 starts the second chunk of digits; the 5 is a chunk of its own.
        EXPECT_EQ(held.digits->level(4, low - 1), std::optional<bool>(false));
        EXPECT_EQ(held.digits->level(4, low), std::nullopt);
        EXPECT_EQ(held.digits->level(low + 3, 4 * kChunk + 1), std::optional<bool>(true));
        EXPECT_EQ(held.digits->level(low + 2, 2), std::nullopt);
    }
}

}  // namespace
}  // namespace qxb::svf
