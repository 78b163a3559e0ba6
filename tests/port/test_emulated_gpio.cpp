// SPDX-License-Identifier: Apache-2.0
#include "port/emulated_gpio.h"

#include <string>

#include <gtest/gtest.h>

#include "port/boards.h"
#include "port/port.h"
#include "sim/chain_config.h"
#include "sim/sim_chain.h"

namespace qxb::port {
namespace {

// Writes down each drive() as "TCK TMS TDI" digits.
class DriveLog final : public sim::JtagLines {
public:
    explicit DriveLog(bool edges_only) : edges_only_(edges_only) {}
    void drive(bool tck, bool tms, bool tdi) override
    {
        calls += std::string(1, tck ? '1' : '0') + (tms ? '1' : '0') + (tdi ? '1' : '0') + ' ';
    }
    bool edges_only() const override { return edges_only_; }
    bool tdo() override { return true; }
    uint64_t read_ns() const override { return 1234; }
    std::optional<uint64_t> read_sample_ns() const override { return 56; }

    std::string calls;

private:
    bool edges_only_;
};

constexpr uint32_t kOr = kJtagBankBase + GPIO_OR;
constexpr uint32_t kTcr = kJtagBankBase + GPIO_TCR;
constexpr uint32_t kIr = kJtagBankBase + GPIO_IR;

// Lines that look only at TCK edges are told nothing of a change of TMS or TDI alone, and
// get the levels as they stand with the next edge; other lines are told every change. A
// write that changes nothing is passed to neither.
TEST(EmulatedGpio, PassesChangesOfTmsAndTdiAloneOnlyToLinesThatWantThem)
{
    struct Case {
        bool edges_only;
        const char *calls;
    } const cases[] = {
        {false, "101 100 000 001 101 111 011 "},
        {true, "000 101 011 "},
    };
    for (const Case &c : cases) {
        DriveLog lines(c.edges_only);
        EmulatedGpio gpio(lines, true);
        // The lines float high until the drivers come on (the select registers are 0: the
        // GPIO function); then only TMS changes, by itself.
        gpio.write32(kOr, kJtagTckBit | kJtagTdiBit);
        gpio.write32(kTcr, kJtagOutputBits);
        gpio.write32(kOr, kJtagTckBit);                              // TDI low
        gpio.write32(kOr, 0);                                        // TCK falls
        gpio.write32(kOr, 0);                                        // no change
        gpio.write32(kOr, kJtagTdiBit);                              // TDI high
        gpio.write32(kOr, kJtagTdiBit | kJtagTckBit);                // TCK rises
        gpio.write32(kOr, kJtagTdiBit | kJtagTckBit | kJtagTmsBit);  // TMS high
        gpio.write32(kOr, kJtagTdiBit | kJtagTmsBit);                // TCK falls
        EXPECT_EQ(lines.calls, c.calls) << "edges only: " << c.edges_only;
    }
}

// The reads of TDO that go to the lines are the reads of the JTAG bank's input register,
// counted, with the time the lines tell for them; other registers are no reads. A simulated
// chain's reads cost nothing and go uncounted, and so do the port's figures.
TEST(EmulatedGpio, CountsTheReadsOfTdoThatGoToTheLines)
{
    DriveLog lines(false);
    auto port = emulated_port(lines, {});
    for (const uint32_t address : {kIr, kOr, kIr, kTcr, GPIO0_BASE + GPIO_IR, kIr})
        port->read32(address);
    const ReadCost cost = port->bus().read_cost();
    EXPECT_EQ(cost.reads, 3u);
    EXPECT_EQ(cost.ns, 1234u);
    EXPECT_EQ(cost.sample_ns, 56u);
    EXPECT_EQ(port->stats().tdo_reads, 3u);
    EXPECT_EQ(port->stats().read_ns, 1234u);
    EXPECT_EQ(port->read_sample_ns(), 56u);

    sim::SimChain chain(sim::builtin_chain());
    auto on_chain = emulated_port(chain, {});
    on_chain->read32(kIr);
    EXPECT_EQ(on_chain->stats().tdo_reads, 0u);
    EXPECT_EQ(on_chain->stats().read_ns, 0u);
    EXPECT_EQ(on_chain->read_sample_ns(), 0u);
}

}  // namespace
}  // namespace qxb::port
