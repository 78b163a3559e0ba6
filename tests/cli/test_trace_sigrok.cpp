// SPDX-License-Identifier: Apache-2.0
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_board.h"

namespace {

std::string command_output(const std::string &command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::array<char, 4096> buffer{};
    size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
        out.append(buffer.data(), got);
    return out;
}

// An independent reader takes the player's own trace as it is.
TEST(TraceWithSigrok, DecodesTheIdcodeScan)
{
    const std::string file = qxb::test::write_temp_file("idcode.qxb", qxb::test::idcode_file(0x0C0FFEE1));
    const std::string trace = qxb::test::write_temp_file("idcode.vcd", {});
    ASSERT_EQ(qxb::test::run_player({"--trace", trace, file}).status, 0);

    const std::string show = command_output("sigrok-cli -i '" + trace + "' -I vcd --show 2>&1");
    for (const char *wire : {"- tck: logic", "- tms: logic", "- tdi: logic", "- tdo: logic"})
        EXPECT_NE(show.find(wire), std::string::npos) << show;

    const std::string decoded = command_output("sigrok-cli -i '" + trace +
                                               "' -I vcd:compress=1000 -P jtag:tck=tck:tms=tms:tdi=tdi:tdo=tdo "
                                               "-A jtag=bitstrings-tdi:bitstrings-tdo 2>&1");
    ASSERT_FALSE(decoded.empty()) << "sigrok-cli printed nothing";
    // The decoder prints the register most significant bit first, and keeps one bit more
    // for a scan that reaches Shift-DR through Pause-DR: taken on the way from Exit1-DR to
    // Pause-DR (TDI low, TDO undriven high), it shows as the lowest of 33 bits.
    const uint64_t tdo = (uint64_t{0x0C0FFEE1} << 1) | 1u;
    std::string tdo_bits;
    for (int bit = 32; bit >= 0; --bit)
        tdo_bits += ((tdo >> bit) & 1u) != 0 ? '1' : '0';
    char tdo_hex[32];
    snprintf(tdo_hex, sizeof tdo_hex, "0x%llx", static_cast<unsigned long long>(tdo));
    EXPECT_EQ(decoded, "jtag-1: DR TDI: " + std::string(33, '0') + " (0x0), 33 bits\n" + "jtag-1: DR TDO: " + tdo_bits +
                           " (" + tdo_hex + "), 33 bits\n");
}

}  // namespace
