// SPDX-License-Identifier: Apache-2.0
#include "sim/answering_lines.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/chain_config.h"

namespace qxb::sim {
namespace {

// The built-in device, its IDCODE selected at reset, in Shift-DR: the 32 bits that a read
// samples with TCK low before each pulse, as '0'/'1' from the first.
std::string read_idcode(AnsweringLines &lines, const std::vector<uint8_t> &expected, const uint8_t *mask, bool compares,
                        bool differ)
{
    const auto pulse = [&lines](bool tms) {
        lines.drive(true, tms, false);
        lines.drive(false, tms, false);
    };
    lines.drive(false, true, false);
    for (const bool tms : {true, true, true, true, true, false, true, false, false})
        pulse(tms);  // Test-Logic-Reset, Run-Test/Idle, Select-DR, Capture-DR, Shift-DR
    lines.answer_as_expected(32, expected.data(), mask, compares, differ);
    std::string seen;
    for (int k = 0; k < 32; ++k) {
        seen += lines.tdo() ? '1' : '0';
        pulse(k == 31);
    }
    pulse(true);  // Update-DR
    return seen;
}

// Wire order, bit 0 of the value first.
std::string bits_of(uint32_t value)
{
    std::string bits;
    for (int k = 0; k < 32; ++k)
        bits += ((value >> k) & 1u) ? '1' : '0';
    return bits;
}

std::vector<uint8_t> wire_of(uint32_t value)
{
    std::vector<uint8_t> bytes(4, 0);
    for (int k = 0; k < 32; ++k) {
        if ((value >> k) & 1u)
            bytes[static_cast<size_t>(k / 8)] |= static_cast<uint8_t>(0x80u >> (k % 8));
    }
    return bytes;
}

TEST(AnsweringLines, ComparedBitsAreTheExpectedOnesAndTheRestTheChains)
{
    const uint32_t chain = 0x0C0FFEE1;
    const uint32_t expected = 0xA5A5A5A5;
    struct Case {
        const char *what;
        bool masked;
        uint32_t mask;
        bool compares;
        bool differ;
        uint32_t seen;
    };
    const Case cases[] = {
        {"every bit compared", false, 0, true, false, expected},
        {"under a mask", true, 0x0000FFFF, true, false, (chain & 0xFFFF0000u) | (expected & 0x0000FFFFu)},
        {"nothing compared", false, 0, false, false, chain},
        {"a read that must differ: its first bit", false, 0, true, true, expected ^ 1u},
        {"under a mask, the first bit the mask compares", true, 0x00000F00, true, true,
         (chain & ~0x00000F00u) | ((expected ^ 0x100u) & 0x00000F00u)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AnsweringLines lines(std::make_unique<SimChain>(builtin_chain()));
        const std::vector<uint8_t> mask = wire_of(c.mask);
        const std::string seen =
            read_idcode(lines, wire_of(expected), c.masked ? mask.data() : nullptr, c.compares, c.differ);
        EXPECT_EQ(seen, bits_of(c.seen));
        // The chain went on as always: the read ended in Update-DR.
        EXPECT_EQ(lines.chain().state(0), tap::State::update_dr);
    }
}

}  // namespace
}  // namespace qxb::sim
