// SPDX-License-Identifier: Apache-2.0
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "sim/chain_config.h"
#include "sim/sim_chain.h"
#include "sim/vcd_trace.h"

namespace qxb::sim {
namespace {

// The lines of the built-in chain, each change recorded 100 ns after the one before.
class TracedJtag {
public:
    explicit TracedJtag(VcdTrace &trace) : chain_(builtin_chain()), trace_(trace) {}

    void pulse(bool tms, bool tdi)
    {
        drive(false, tms, tdi);
        drive(true, tms, tdi);
        drive(false, tms, tdi);
    }

    void tms_path(const std::string &levels)
    {
        for (const char level : levels)
            pulse(level == '1', false);
    }

    // From Select-DR-Scan or Select-IR-Scan; ends in Run-Test/Idle.
    void shift(uint64_t tdi, int length)
    {
        tms_path("00");  // Capture, Shift
        for (int i = 0; i < length; ++i)
            pulse(i + 1 == length, ((tdi >> i) & 1u) != 0);
        tms_path("10");  // Update, Run-Test/Idle
    }

    uint64_t time() const { return time_; }

private:
    void drive(bool tck, bool tms, bool tdi)
    {
        chain_.drive(tck, tms, tdi);
        time_ += 100;
        trace_.record(time_, tck, tms, tdi, chain_.tdo());
    }

    SimChain chain_;
    VcdTrace &trace_;
    uint64_t time_ = 0;
};

struct CommandResult {
    int status;
    std::string output;
};

CommandResult run(const std::string &command)
{
    CommandResult result{-1, {}};
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.output.append(chunk, got);
    result.status = pclose(pipe);
    return result;
}

TEST(VcdSigrokTest, JtagDecoderReadsTheScansOfATrace)
{
    const std::string path = ::testing::TempDir() + "qxb_sigrok_tests." + std::to_string(::getpid()) + ".vcd";
    {
        std::string error;
        std::optional<VcdTrace> trace = VcdTrace::open(path, error);
        ASSERT_TRUE(trace) << error;
        TracedJtag jtag(*trace);
        jtag.tms_path("11111011");  // Test-Logic-Reset, Run-Test/Idle, Select-IR-Scan
        jtag.shift(0x01, 8);        // IDCODE
        jtag.tms_path("1");         // Select-DR-Scan
        jtag.shift(0xA5A5F00F, 32);
        ASSERT_TRUE(trace->finish(jtag.time() + 1000)) << trace->error();
    }
    // Without the channel mapping the decoder prints nothing and still exits 0.
    const CommandResult decoded = run("sigrok-cli -i '" + path + "' -I vcd -P jtag:tck=tck:tms=tms:tdi=tdi:tdo=tdo" +
                                      " -A jtag=bitstrings-tdi:bitstrings-tdo 2>&1");
    std::remove(path.c_str());
    ASSERT_EQ(decoded.status, 0) << "sigrok-cli (looked up in PATH) failed: " << decoded.output;
    ASSERT_FALSE(decoded.output.empty()) << "sigrok-cli decoded nothing";
    // The decoder shows the last bit shifted first; scans that end in Update give their
    // exact length.
    EXPECT_EQ(decoded.output, "jtag-1: IR TDI: 00000001 (0x1), 8 bits\n"
                              "jtag-1: IR TDO: 00000001 (0x1), 8 bits\n"
                              "jtag-1: DR TDI: 10100101101001011111000000001111 (0xa5a5f00f), 32 bits\n"
                              "jtag-1: DR TDO: 00001100000011111111111011100001 (0xc0ffee1), 32 bits\n");
}

}  // namespace
}  // namespace qxb::sim
