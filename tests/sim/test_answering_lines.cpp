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
    lines.answer(32, expected.data(), mask, compares, differ);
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

// The answer moves on at the falling edge, as a chain's TDO does: between the rising and the
// falling edge TDO still shows the bit before the pulse.
TEST(AnsweringLines, MovesOnAtTheFallingEdgeOnly)
{
    AnsweringLines lines(std::make_unique<SimChain>(builtin_chain()));
    const auto pulse = [&lines](bool tms) {
        lines.drive(true, tms, false);
        lines.drive(false, tms, false);
    };
    lines.drive(false, true, false);
    for (const bool tms : {true, true, true, true, true, false, true, false, false})
        pulse(tms);
    const uint32_t expected = 0xA5A5A5A5;
    lines.answer(32, wire_of(expected).data(), nullptr, true, false);
    std::string low;
    std::string high;
    for (int k = 0; k < 32; ++k) {
        low += lines.tdo() ? '1' : '0';
        lines.drive(true, k == 31, false);
        high += lines.tdo() ? '1' : '0';
        lines.drive(false, k == 31, false);
    }
    EXPECT_EQ(low, bits_of(expected));
    EXPECT_EQ(high, bits_of(expected));
}

// Scans of the built-in device (IR 8), from Run-Test/Idle back to it, TDI low.
class Scans {
public:
    explicit Scans(AnsweringLines &lines) : lines_(lines) {}
    void pulse(bool tms)
    {
        lines_.drive(true, tms, false);
        lines_.drive(false, tms, false);
    }
    void reset()
    {
        for (int k = 0; k < 5; ++k)
            pulse(true);
        pulse(false);
    }
    // Into Shift-IR or Shift-DR; then `bits` bits, the last one leaving it.
    void enter(bool ir)
    {
        pulse(true);
        if (ir)
            pulse(true);
        pulse(false);
        pulse(false);
    }
    void shift(int bits)
    {
        for (int k = 0; k < bits; ++k)
            pulse(k + 1 == bits);
        pulse(true);
        pulse(false);
    }
    void scan(bool ir, int bits)
    {
        enter(ir);
        shift(bits);
    }

private:
    AnsweringLines &lines_;
};

TEST(AnsweringLines, HearsOfAnIrScanOfAnotherLengthOnceADrScanUsesIt)
{
    using M = AnsweringLines::Misfit;
    struct Step {
        bool ir;
        int bits;  // 0: a reset
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::vector<M> heard;
    };
    const Case cases[] = {
        {"the right length", {{true, 8}, {false, 32}}, {}},
        {"too short, then a DR scan", {{true, 6}, {false, 32}}, {M::latched, M::used}},
        {"too long, then a DR scan", {{true, 9}, {false, 32}}, {M::latched, M::used}},
        {"too short, then a reset", {{true, 6}, {true, 0}, {false, 32}}, {M::latched, M::forgotten}},
        {"too short, then the right length", {{true, 6}, {true, 8}, {false, 32}}, {M::latched, M::forgotten}},
        // A DR scan of another length than its register is legal: it fills the bits nearest TDI.
        {"a short DR scan", {{true, 8}, {false, 7}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AnsweringLines lines(std::make_unique<SimChain>(builtin_chain()));
        std::vector<M> heard;
        lines.check_chain([&heard](M misfit, const ScanPath &) { heard.push_back(misfit); });
        Scans scans(lines);
        lines.drive(false, true, false);
        scans.reset();
        for (const Step &step : c.steps) {
            if (step.bits == 0)
                scans.reset();
            else
                scans.scan(step.ir, step.bits);
        }
        EXPECT_EQ(heard, c.heard);
    }
}

TEST(AnsweringLines, CheckedTheChainAnswersWhatItDescribes)
{
    const uint32_t expected = 0xA5A5A5A5;
    struct Case {
        const char *what;
        int opcode;  // of the IR scan before the read; -1: none (IDCODE at reset)
        uint32_t seen;
        bool differs;
    };
    const Case cases[] = {
        {"IDCODE, selected at reset", -1, 0x0C0FFEE1, true},
        {"IDCODE, by its opcode", 0x01, 0x0C0FFEE1, true},
        {"an opcode the chain does not name: as the file expects", 0x42, expected, false},
        {"BYPASS, then the scan's own bits back", 0xFF, 0x0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AnsweringLines lines(std::make_unique<SimChain>(builtin_chain()));
        lines.check_chain([](AnsweringLines::Misfit, const ScanPath &) {});
        Scans scans(lines);
        lines.drive(false, true, false);
        scans.reset();
        if (c.opcode >= 0) {
            scans.enter(true);
            for (int k = 0; k < 8; ++k) {
                const bool tdi = ((c.opcode >> k) & 1) != 0;
                lines.drive(true, k == 7, tdi);
                lines.drive(false, k == 7, tdi);
            }
            scans.pulse(true);
            scans.pulse(false);
        }
        scans.enter(false);
        lines.answer(32, wire_of(expected).data(), nullptr, true, false);
        std::string seen;
        for (int k = 0; k < 32; ++k) {
            seen += lines.tdo() ? '1' : '0';
            scans.pulse(k == 31);
        }
        EXPECT_EQ(seen, bits_of(c.seen));
        const AnsweringLines::ChainRead &read = lines.last_chain_read();
        EXPECT_EQ(read.first_difference() != AnsweringLines::ChainRead::npos, c.differs);
    }
}

}  // namespace
}  // namespace qxb::sim
