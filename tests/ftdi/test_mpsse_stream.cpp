// SPDX-License-Identifier: Apache-2.0
// The command stream of pulses, byte for byte, and the TCK divisor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftdi/mpsse.h"
#include "ftdi/mpsse_stream.h"

namespace qxb::ftdi {
namespace {

// Pulses from "TMS TDI [r]" letters: "0 1 r" is TMS 0, TDI 1, TDO wanted.
std::vector<Pulse> pulses(const std::vector<std::string> &items)
{
    std::vector<Pulse> out;
    // An item needs at least its three characters "TMS TDI"; only the optional fifth is guarded by
    // a length check, so "0 1" gives a pulse whose TDO is not wanted.
    for (const std::string &item : items)
        out.push_back({item[0] == '1', item[2] == '1', item.size() > 4 && item[4] == 'r'});
    return out;
}

std::vector<Pulse> repeat(const std::string &item, size_t count)
{
    return pulses(std::vector<std::string>(count, item));
}

// The left operand is taken by value and grown, so sums chain left to right and leave the named
// vectors as they were.
std::vector<Pulse> operator+(std::vector<Pulse> a, const std::vector<Pulse> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(MpsseStream, PulsesBecomeTmsAndDataCommandsWithTheirAnswerPlaces)
{
    const struct {
        const char *what;
        bool tms;  // the level the engine holds
        bool falling;
        std::vector<Pulse> pulses;
        // Length fields hold the count less one. In the first row 0x4B clocks TMS bits, 0x02 means
        // three of them, and 0x81 holds TMS 1, 0, 0 from bit 0 up, with the steady TDI level in
        // bit 7.
        std::vector<uint8_t> bytes;
        // Answer byte and bit for each wanted pulse, in pulse order. Bit-wise reads shift in from
        // the top: two bits land in bits 6 and 7, a single one in bit 7, while a whole byte fills
        // bits 0 to 7.
        std::vector<std::pair<size_t, uint8_t>> wanted;
    } cases[] = {
        {"Idle to Shift-DR with TDI high", false, false, pulses({"1 1", "0 1", "0 1"}), {0x4B, 0x02, 0x81}, {}},
        {"a TMS move of nine pulses: seven, then two", false, false,
         pulses({"1 0", "1 0", "1 0", "1 0", "1 0", "0 0", "1 0", "0 0", "1 0"}), {0x4B, 0x06, 0x5F, 0x4B, 0x01, 0x02},
         {}},
        {"TDI changes: a new command, and TMS now held high", false, false, pulses({"1 0", "1 1"}),
         {0x4B, 0x00, 0x01, 0x1B, 0x00, 0x01}, {}},
        {"19 bits with TMS held, the last with TMS high", false, false,
         repeat("0 1", 16) + repeat("0 0", 3) + pulses({"1 1"}), {0x19, 0x01, 0x00, 0xFF, 0xFF, 0x1B, 0x02, 0x00, 0x4B,
         0x00, 0x81}, {}},
        {"a compared field: bytes, bits and the exit bit read", false, false,
         repeat("0 0 r", 10) + pulses({"1 1 r"}), {0x39, 0x00, 0x00, 0x00, 0x3B, 0x01, 0x00, 0x6B, 0x00, 0x81},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {1, 6}, {1, 7}, {2, 7}}},
        {"read on the falling edge", false, true, pulses({"0 1 r", "1 0 r"}), {0x3F, 0x00, 0x01, 0x6F, 0x00, 0x01},
         {{0, 7}, {1, 7}}},
        {"read and unread parts of one run", false, false, repeat("0 1", 8) + repeat("0 0 r", 3),
         {0x19, 0x00, 0x00, 0xFF, 0x3B, 0x02, 0x00}, {{0, 5}, {0, 6}, {0, 7}}},
        {"a long run after a move is left to a data command", true, false, pulses({"0 0"}) + repeat("0 0", 8),
         {0x4B, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00}, {}},
    };
    for (const auto &c : cases) {
        // A fresh stream for each row, so the held TMS level and the answer places start from the
        // row alone.
        MpsseStream stream(c.tms, c.falling, 1024);
        EXPECT_EQ(stream.encode(c.pulses, 0), c.pulses.size()) << c.what;
        EXPECT_EQ(stream.bytes(), c.bytes) << c.what;
        std::vector<std::pair<size_t, uint8_t>> wanted;
        for (const AnswerBit &w : stream.wanted())
            wanted.emplace_back(w.byte, w.bit);
        EXPECT_EQ(wanted, c.wanted) << c.what;
    }
}

TEST(MpsseStream, AnswersOfABatchStayWithinTheBudgetAndLongShiftsSplitAt64KiB)
{
    // 803 wanted pulses need 100 answer bytes and one more for the last 3 bits, well over the
    // budget of 64.
    const std::vector<Pulse> field = repeat("0 1 r", 8 * 100 + 3);
    MpsseStream stream(false, false, 64);
    size_t at = stream.encode(field, 0);
    EXPECT_EQ(at, 8u * 64u);
    EXPECT_TRUE(stream.full());
    EXPECT_EQ(stream.answers(), 64u);
    EXPECT_EQ(stream.wanted().size(), 8u * 64u);
    AnswerBit where{};
    // A pin read needs an answer byte of its own, so a full batch refuses it.
    EXPECT_FALSE(stream.read_pins(where));
    stream.clear();
    // Encoding resumes at pulse 512. The 291 left make 36 whole bytes and 3 bits, so 37 answers,
    // counted from zero again after the clear.
    at = stream.encode(field, at);
    EXPECT_EQ(at, field.size());
    EXPECT_EQ(stream.answers(), 36u + 1u);
    EXPECT_TRUE(stream.read_pins(where));
    // The pin byte follows answers 0 to 36, and TDO is bit 2 of the low pin byte.
    EXPECT_EQ(where.byte, 37u);
    EXPECT_EQ(where.bit, 2u);

    // 70,000 bytes of TDI: one command of 65,536 bytes, one of the rest.
    const std::vector<Pulse> shift = repeat("0 0", 8 * 70000);
    MpsseStream big(false, false, 1024);
    EXPECT_EQ(big.encode(shift, 0), shift.size());
    // The lines below index into the bytes, so a wrong size has to end the test here.
    ASSERT_EQ(big.bytes().size(), 3u + 65536u + 3u + (70000u - 65536u));
    EXPECT_EQ(big.bytes()[1], 0xFF);
    EXPECT_EQ(big.bytes()[2], 0xFF);
    EXPECT_EQ(big.bytes()[3 + 65536], 0x19);
    // The length is sent low byte first: 4,464 bytes left are written as 4,463, or 0x6F then 0x11.
    EXPECT_EQ(big.bytes()[3 + 65536 + 1] + 256 * big.bytes()[3 + 65536 + 2], 70000 - 65536 - 1);
}

// TCK is 30 MHz / (divisor + 1) on the H chips, or 6 MHz / (divisor + 1) with div5 and on the
// FT2232D. Rounding the divisor up keeps TCK at or below the request: for 7 MHz, divisor 3 would
// give 7.5 MHz, so 4 is taken, giving 6 MHz.
TEST(TckDivisor, NeverFasterThanAskedOnEachChip)
{
    const struct {
        Chip chip;
        uint64_t hz;
        // Expected only where the 16-bit divisor runs out at 30 MHz: 458 Hz fits with 65502, but
        // 457 Hz would need 65645, so it moves to the 6 MHz base with 13129.
        bool div5;
        uint16_t divisor;
        // Whole hertz, fraction dropped: 30,000,000 / 31 is 967,741.9 and reads as 967741.
        uint64_t set_hz;
    } cases[] = {
        {Chip::ft2232h, 30000000, false, 0, 30000000},
        {Chip::ft2232h, 100000000, false, 0, 30000000},
        {Chip::ft232h, 1000000, false, 29, 1000000},
        {Chip::ft4232h, 7000000, false, 4, 6000000},
        {Chip::ft2232h, 999999, false, 30, 967741},
        {Chip::ft2232h, 458, false, 65502, 457},
        {Chip::ft2232h, 457, true, 13129, 456},
        {Chip::ft2232h, 92, true, 65217, 91},
        {Chip::ft2232d, 30000000, false, 0, 6000000},
        {Chip::ft2232d, 1000000, false, 5, 1000000},
        {Chip::ft2232d, 100, false, 59999, 100},
    };
    for (const auto &c : cases) {
        TckSetting setting;
        std::string error;
        ASSERT_TRUE(tck_setting(c.chip, c.hz, setting, error)) << c.hz << ": " << error;
        EXPECT_EQ(setting.div5, c.div5) << chip_name(c.chip) << " " << c.hz;
        EXPECT_EQ(setting.divisor, c.divisor) << chip_name(c.chip) << " " << c.hz;
        EXPECT_EQ(setting.hz(), c.set_hz) << chip_name(c.chip) << " " << c.hz;
        EXPECT_LE(setting.hz(), c.hz);
    }
    TckSetting setting;
    std::string error;
    // The largest divisor with div5 gives 6,000,000 / 65,536 = 91.55 Hz, still above 91, so the
    // request is refused; the message shows that limit in whole hertz.
    EXPECT_FALSE(tck_setting(Chip::ft2232h, 91, setting, error));
    EXPECT_EQ(error, "the FT2232H runs TCK no slower than 91 Hz, faster than the 91 Hz asked for");
}

}  // namespace
}  // namespace qxb::ftdi
