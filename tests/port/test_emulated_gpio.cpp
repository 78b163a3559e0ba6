#include "port/emulated_gpio.h"

#include <string>

#include <gtest/gtest.h>

#include "port/port.h"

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

    std::string calls;

private:
    bool edges_only_;
};

constexpr uint32_t kOr = kJtagBankBase + GPIO_OR;
constexpr uint32_t kTcr = kJtagBankBase + GPIO_TCR;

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

}  // namespace
}  // namespace qxb::port
