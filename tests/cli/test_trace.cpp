// SPDX-License-Identifier: Apache-2.0
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_board.h"
#include "vcd_reader.h"

namespace {

// Runs the player with tracing on and compares the waveform it leaves with exact edges and
// timings. Each test hands a temporary file's path to the player through run_quiet, which keeps
// only the exit status, then parses the file with read_vcd. The calibration run is checked edge by
// edge, while the usage run must leave the starting levels alone.
int run_quiet(const std::vector<std::string> &args)
{
    return qxb::test::run_player(args).status;
}

TEST(Trace, CalibrationWaveformWithItsMillisecondGap)
{
    const std::string trace = qxb::test::write_temp_file("calibration.vcd", {});
    ASSERT_EQ(run_quiet({"--trace=" + trace, "-c"}), 0);
    const qxb::test::VcdFile vcd = qxb::test::read_vcd(trace);
    EXPECT_EQ(vcd.initial, (std::map<std::string, bool>{{"tck", true}, {"tms", true}, {"tdi", true}, {"tdo", true}}));

    std::string levels;
    std::vector<uint64_t> times;
    for (const auto &change : vcd.changes) {
        EXPECT_EQ(change.wire, "tck") << "calibration touches TCK only";
        levels += change.level ? '1' : '0';
        times.push_back(change.time);
    }
    // A fatal assertion, since times.back() below needs a non-empty list. Nine changes give eight
    // intervals, and i == 5 is the one between the fifth and sixth writes.
    ASSERT_EQ(levels, "010101010");
    // Each write is a read and a write of the output register, 100 ns each.
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], i == 5 ? 1000000u + 200u : 200u)
            << "between writes " << i << " and " << i + 1;
    EXPECT_GT(vcd.end, times.back()) << "the trace ends after its last change";
}

TEST(Trace, UsageRunShowsThePinSetUpOnly)
{
    const std::string trace = qxb::test::write_temp_file("usage.vcd", {});
    ASSERT_EQ(run_quiet({"--trace", trace}), 1);
    const qxb::test::VcdFile vcd = qxb::test::read_vcd(trace);
    EXPECT_TRUE(vcd.changes.empty()) << "the set-up drives every line high, as the pull-ups held them";
    EXPECT_EQ(vcd.initial.size(), 4u);
    EXPECT_GT(vcd.end, 0u);
}

}  // namespace
