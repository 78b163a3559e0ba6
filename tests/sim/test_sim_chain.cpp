// SPDX-License-Identifier: Apache-2.0
#include "sim/sim_chain.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/chain_config.h"

namespace qxb::sim {
namespace {

// Drives a chain as the player does: TCK low, sample TDO, TCK high, TCK low.
class Jtag {
public:
    explicit Jtag(SimChain &chain) : chain_(chain) {}

    bool pulse(bool tms, bool tdi)
    {
        chain_.drive(false, tms, tdi);
        const bool out = chain_.tdo();
        chain_.drive(true, tms, tdi);
        chain_.drive(false, tms, tdi);
        return out;
    }

    // One pulse per character, '1' for TMS high; TDI low.
    void tms_path(const std::string &levels)
    {
        for (const char level : levels)
            pulse(level == '1', false);
    }

    void reset_to_idle() { tms_path("111110"); }

    // From Run-Test/Idle through a shift of `length` bits of `in` (bit 0 first) and back to
    // Run-Test/Idle; returns the bits that came out of TDO, the first one in bit 0.
    uint64_t scan_ir(uint64_t in, std::size_t length)
    {
        tms_path("1100");
        return shift(in, length);
    }

    uint64_t scan_dr(uint64_t in, std::size_t length)
    {
        tms_path("100");
        return shift(in, length);
    }

private:
    uint64_t shift(uint64_t in, std::size_t length)
    {
        uint64_t out = 0;
        for (std::size_t i = 0; i < length; ++i) {
            if (pulse(i + 1 == length, ((in >> i) & 1u) != 0))
                out |= uint64_t{1} << i;
        }
        tms_path("10");  // Exit1, Update, Run-Test/Idle
        return out;
    }

    SimChain &chain_;
};

// The opcodes of the built-in device.
constexpr uint64_t idcode = 0x01;
constexpr uint64_t usercode = 0x03;
constexpr uint64_t status = 0x04;
constexpr uint64_t data = 0x10;
constexpr uint64_t unnamed = 0x55;

class BuiltinChainTest : public ::testing::Test {
protected:
    SimChain chain{builtin_chain()};
    Jtag jtag{chain};
};

TEST_F(BuiltinChainTest, ResetSelectsIdcode)
{
    jtag.reset_to_idle();
    EXPECT_EQ(chain.instruction(0), "IDCODE");
    EXPECT_EQ(jtag.scan_dr(0, 32), 0x0C0FFEE1u);
}

TEST_F(BuiltinChainTest, CaptureIrLoadsTheCaptureValueWhateverTheInstruction)
{
    jtag.reset_to_idle();
    EXPECT_EQ(jtag.scan_ir(data, 8), 0x01u);
    EXPECT_EQ(jtag.scan_ir(0xFF, 8), 0x01u);
}

TEST_F(BuiltinChainTest, UpdateIrSelectsTheInstructionOfTheOpcode)
{
    const struct {
        uint64_t opcode;
        const char *instruction;
    } cases[] = {
        {idcode, "IDCODE"}, {usercode, "USERCODE"}, {status, "STATUS"},
        {data, "DATA"},     {0xFF, "BYPASS"},       {unnamed, "BYPASS"},
    };
    jtag.reset_to_idle();
    for (const auto &c : cases) {
        jtag.scan_ir(c.opcode, 8);
        EXPECT_EQ(chain.instruction(0), c.instruction) << "opcode " << c.opcode;
    }
}

TEST_F(BuiltinChainTest, UnnamedOpcodeSelectsOneBitBypassCapturingZero)
{
    jtag.reset_to_idle();
    jtag.scan_ir(unnamed, 8);
    // The captured 0 comes out first, then the data one bit late.
    EXPECT_EQ(jtag.scan_dr(0b1011, 5), 0b10110u);
}

TEST_F(BuiltinChainTest, StorageRegisterKeepsTheLastUpdateAcrossReset)
{
    jtag.reset_to_idle();
    jtag.scan_ir(usercode, 8);
    EXPECT_EQ(jtag.scan_dr(0x12345678, 32), 0xFFFFFFFFu);
    EXPECT_EQ(chain.storage_value(0, "USERCODE"), to_bits(0x12345678, 32));
    // A short scan moves the old content down by the bits shifted in.
    EXPECT_EQ(jtag.scan_dr(0xAB, 8), 0x78u);
    EXPECT_EQ(chain.storage_value(0, "USERCODE"), to_bits(0xAB123456, 32));

    jtag.reset_to_idle();
    EXPECT_EQ(chain.instruction(0), "IDCODE");
    jtag.scan_ir(usercode, 8);
    EXPECT_EQ(jtag.scan_dr(0, 32), 0xAB123456u);

    jtag.scan_ir(data, 8);
    jtag.scan_dr(0x0123456789ABCDEF, 64);
    EXPECT_EQ(jtag.scan_dr(0, 64), 0x0123456789ABCDEFu);

    EXPECT_EQ(chain.storage_value(0, "IDCODE"), std::nullopt);
    EXPECT_EQ(chain.storage_value(0, "NOSUCH"), std::nullopt);
}

TEST_F(BuiltinChainTest, SequenceRegisterCountsEveryCaptureForTheWholeLife)
{
    jtag.reset_to_idle();
    jtag.scan_ir(status, 8);
    EXPECT_EQ(jtag.scan_dr(0, 8), 0x01u);
    jtag.tms_path("10110");  // Capture-DR without a shift still takes an entry
    EXPECT_EQ(jtag.scan_dr(0, 8), 0x00u);
    EXPECT_EQ(jtag.scan_dr(0, 8), 0x00u);

    jtag.reset_to_idle();
    jtag.scan_ir(status, 8);
    EXPECT_EQ(jtag.scan_dr(0, 8), 0x00u);
}

TEST_F(BuiltinChainTest, TdoChangesOnlyOnTheFallingEdge)
{
    EXPECT_TRUE(chain.tdo());  // floats at power-up
    jtag.reset_to_idle();
    jtag.scan_ir(unnamed, 8);
    jtag.tms_path("10");  // to Capture-DR, BYPASS captures 0
    chain.drive(false, false, false);
    chain.drive(true, false, false);
    EXPECT_EQ(chain.state(0), tap::State::shift_dr);
    EXPECT_TRUE(chain.tdo());
    chain.drive(false, false, false);
    EXPECT_FALSE(chain.tdo());
    jtag.pulse(true, false);  // Exit1-DR
    EXPECT_TRUE(chain.tdo());
}

TEST(SimChainTest, CountsRisingTckEdgesOnly)
{
    SimChain chain(builtin_chain());
    chain.drive(true, true, true);  // TCK is taken to be high at power-up
    EXPECT_EQ(chain.rising_edges(), 0u);
    chain.drive(false, true, true);
    chain.drive(false, false, true);
    EXPECT_EQ(chain.rising_edges(), 0u);
    chain.drive(true, false, true);
    EXPECT_EQ(chain.rising_edges(), 1u);
    chain.drive(true, true, false);  // TMS moves while TCK stays high
    EXPECT_EQ(chain.rising_edges(), 1u);
    EXPECT_EQ(chain.state(0), tap::State::run_test_idle);

    Jtag jtag(chain);
    for (int i = 0; i < 10; ++i)
        jtag.pulse(false, false);
    EXPECT_EQ(chain.rising_edges(), 11u);
}

// One device that captures only zeros (and TDI stays low), so that a driven TDO reads 0
// and a floating one reads 1.
ChainConfig all_zero_chain()
{
    DeviceConfig device;
    device.name = "z";
    device.ir_length = 2;
    device.ir_capture = to_bits(0, 2);
    ChainConfig chain;
    chain.devices.push_back(device);
    return chain;
}

TEST(SimChainTest, WalksAllStatesAndDrivesTdoOnlyWhileShifting)
{
    // Every state, and each of the 32 moves at least once.
    const struct {
        const char *tms;  // from Test-Logic-Reset
        tap::State state;
    } cases[] = {
        {"1", tap::State::test_logic_reset},    {"0", tap::State::run_test_idle},
        {"01", tap::State::select_dr_scan},     {"010", tap::State::capture_dr},
        {"0100", tap::State::shift_dr},         {"01000", tap::State::shift_dr},
        {"01001", tap::State::exit1_dr},        {"0101", tap::State::exit1_dr},
        {"01010", tap::State::pause_dr},        {"010100", tap::State::pause_dr},
        {"010101", tap::State::exit2_dr},       {"0101010", tap::State::shift_dr},
        {"0101011", tap::State::update_dr},     {"01011", tap::State::update_dr},
        {"010110", tap::State::run_test_idle},  {"0101100", tap::State::run_test_idle},
        {"010111", tap::State::select_dr_scan}, {"011", tap::State::select_ir_scan},
        {"0111", tap::State::test_logic_reset}, {"0110", tap::State::capture_ir},
        {"01100", tap::State::shift_ir},        {"011000", tap::State::shift_ir},
        {"011001", tap::State::exit1_ir},       {"01101", tap::State::exit1_ir},
        {"011010", tap::State::pause_ir},       {"0110100", tap::State::pause_ir},
        {"0110101", tap::State::exit2_ir},      {"01101010", tap::State::shift_ir},
        {"01101011", tap::State::update_ir},    {"011011", tap::State::update_ir},
        {"0110110", tap::State::run_test_idle}, {"0110111", tap::State::select_dr_scan},
    };
    for (const auto &c : cases) {
        SimChain chain(all_zero_chain());
        Jtag jtag(chain);
        jtag.tms_path(c.tms);
        EXPECT_EQ(chain.state(0), c.state)
            << "TMS " << c.tms << " reached " << tap::name(chain.state(0)) << " instead of " << tap::name(c.state);
        const bool shifting = c.state == tap::State::shift_dr || c.state == tap::State::shift_ir;
        EXPECT_EQ(chain.tdo(), !shifting) << "TMS " << c.tms;
        jtag.tms_path("11111");
        EXPECT_EQ(chain.state(0), tap::State::test_logic_reset) << "five TMS-high pulses after " << c.tms;
    }
}

// TDI -> a (no instructions) -> the built-in device -> c (no instructions) -> TDO.
ChainConfig three_device_chain()
{
    DeviceConfig a;
    a.name = "a";
    a.ir_length = 4;
    a.ir_capture = to_bits(0x1, 4);
    DeviceConfig c;
    c.name = "c";
    c.ir_length = 2;
    c.ir_capture = to_bits(0x1, 2);
    ChainConfig chain;
    chain.devices = {a, builtin_chain().devices[0], c};
    return chain;
}

TEST(SimChainTest, ThreeDevicesConcatenateTheirRegisters)
{
    SimChain chain(three_device_chain());
    Jtag jtag(chain);
    jtag.reset_to_idle();
    ASSERT_EQ(chain.device_count(), 3u);
    EXPECT_EQ(chain.instruction(0), "BYPASS");
    EXPECT_EQ(chain.instruction(1), "IDCODE");
    EXPECT_EQ(chain.instruction(2), "BYPASS");

    // The device nearest TDO comes out first: BYPASS of c, IDCODE, BYPASS of a.
    EXPECT_EQ(jtag.scan_dr(0, 34), uint64_t{0x0C0FFEE1} << 1);

    // The first bits shifted in travel furthest: 2 bits to c, 8 to the middle, 4 to a.
    const uint64_t all_bypass = 0x3 | (0xFF << 2) | (0xF << 10);
    EXPECT_EQ(jtag.scan_ir(all_bypass, 14), uint64_t{0x1 | (0x01 << 2) | (0x1 << 10)});
    EXPECT_EQ(chain.instruction(1), "BYPASS");
    // Three BYPASS registers delay the data by three bits, one per device and edge.
    EXPECT_EQ(jtag.scan_dr(0b101101, 9), 0b101101000u);

    jtag.scan_ir(0x3 | (usercode << 2) | (0xF << 10), 14);
    EXPECT_EQ(chain.instruction(1), "USERCODE");
    jtag.scan_dr(uint64_t{0xCAFEF00D} << 1, 34);
    EXPECT_EQ(chain.storage_value(1, "USERCODE"), to_bits(0xCAFEF00D, 32));
}

// A storage register of `length` bits behind the built-in device's IR, opcode 0x20.
ChainConfig long_register_chain(std::size_t length)
{
    ChainConfig chain = builtin_chain();
    chain.devices[0].instructions.push_back({"LONG", to_bits(0x20, 8), "LONG"});
    RegisterConfig reg;
    reg.name = "LONG";
    reg.length = length;
    reg.kind = RegisterKind::storage;
    reg.values = {BitVector(length, false)};
    for (std::size_t i = 0; i < length; i += 3)
        reg.values[0][i] = true;
    chain.devices[0].registers.push_back(reg);
    return chain;
}

TEST(SimChainTest, LongStorageRegistersKeepEveryBit)
{
    // Scans shorter than, as long as and longer than the register, so that its start
    // moves through every word and across the end.
    struct Case {
        std::size_t length;
        std::vector<std::size_t> scans;
    };
    const Case cases[] = {
        {1, {1, 3, 2}},
        {63, {63, 1, 70, 5}},
        {64, {64, 1, 63, 130}},
        {65, {65, 1, 64, 66}},
        {200, {200, 7, 64, 57, 333, 1}},
        {1000, {1000, 999, 129, 2001}},
    };
    for (const Case &c : cases) {
        SimChain chain(long_register_chain(c.length));
        Jtag jtag(chain);
        jtag.reset_to_idle();
        jtag.scan_ir(0x20, 8);
        // The register as a plain shift register: bit 0 leaves first, the new bit enters at the top.
        BitVector model = long_register_chain(c.length).devices[0].registers.back().values[0];
        uint32_t seed = static_cast<uint32_t>(c.length);
        for (const std::size_t bits : c.scans) {
            jtag.tms_path("100");  // Select-DR, Capture-DR, Shift-DR
            for (std::size_t i = 0; i < bits; ++i) {
                seed = seed * 1103515245u + 12345u;
                const bool in = ((seed >> 16) & 1u) != 0;
                const bool out = jtag.pulse(i + 1 == bits, in);
                ASSERT_EQ(out, model.front()) << c.length << " bits, scan of " << bits << ", bit " << i;
                model.erase(model.begin());
                model.push_back(in);
            }
            jtag.tms_path("10");  // Update-DR, Run-Test/Idle
            EXPECT_EQ(chain.storage_value(0, "LONG"), model) << c.length << " bits, after a scan of " << bits;
        }
    }
}

TEST(SimChainTest, AScanPausedOnTheWayGoesOnWhereItStopped)
{
    // Each pause leaves Shift-DR on a shifted bit (Exit1), waits in Pause-DR and comes back
    // through Exit2, whose edges shift nothing; the bits go on as if nothing came between.
    struct Case {
        std::size_t length;
        std::size_t bits;
        std::vector<std::size_t> pauses;  // after these many bits of the scan
    };
    const Case cases[] = {
        {1, 3, {1, 2}},
        {40, 40, {1, 20, 39}},
        {130, 200, {63, 64, 65, 129, 130}},
    };
    for (const Case &c : cases) {
        SimChain chain(long_register_chain(c.length));
        Jtag jtag(chain);
        jtag.reset_to_idle();
        jtag.scan_ir(0x20, 8);
        BitVector model = long_register_chain(c.length).devices[0].registers.back().values[0];
        jtag.tms_path("100");
        for (std::size_t i = 0; i < c.bits; ++i) {
            const bool in = (i * 7) % 3 == 0;
            const bool pause = std::find(c.pauses.begin(), c.pauses.end(), i + 1) != c.pauses.end();
            const bool out = jtag.pulse(pause || i + 1 == c.bits, in);
            ASSERT_EQ(out, model.front()) << c.length << " bits, bit " << i;
            model.erase(model.begin());
            model.push_back(in);
            if (pause && i + 1 < c.bits) {
                jtag.tms_path("0010");  // Pause-DR twice, Exit2-DR, Shift-DR
                ASSERT_EQ(chain.state(0), tap::State::shift_dr);
            }
        }
        jtag.tms_path("10");
        EXPECT_EQ(chain.storage_value(0, "LONG"), model) << c.length << " bits";
    }
}

}  // namespace
}  // namespace qxb::sim
