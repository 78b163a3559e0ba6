// SPDX-License-Identifier: Apache-2.0
// The lines' history a report draws from: its ring, its samples and the TAP state it follows.
#include <gtest/gtest.h>

#include "sim/level_history.h"
#include "tap/tap.h"

namespace {

using qxb::sim::LevelHistory;
using qxb::tap::State;

// One TCK pulse with TMS at `tms`: TMS, then TCK high and low, each a change.
void pulse(LevelHistory &h, uint64_t &ns, bool tms)
{
    h.record(ns += 10, false, tms, false, true);
    h.record(ns += 10, true, tms, false, true);
    h.record(ns += 10, false, tms, false, true);
}

TEST(LevelHistory, FollowsTheTapFromItsResetOnRisingEdgesOnly)
{
    LevelHistory h(1024);
    uint64_t ns = 0;
    // Unknown until five rising edges with TMS high.
    for (int k = 0; k < 4; ++k)
        pulse(h, ns, true);
    EXPECT_EQ(h.at(h.size() - 1).state, LevelHistory::unknown_state);
    pulse(h, ns, true);
    EXPECT_EQ(h.at(h.size() - 1).state, static_cast<uint8_t>(State::test_logic_reset));
    // Idle, Select-DR, Capture-DR, Shift-DR: states change on the rising edge alone.
    const bool tms[] = {false, true, false, false};
    const State states[] = {State::run_test_idle, State::select_dr_scan, State::capture_dr, State::shift_dr};
    for (int k = 0; k < 4; ++k) {
        pulse(h, ns, tms[k]);
        const LevelHistory::Entry &rise = h.at(h.size() - 2);
        const LevelHistory::Entry &fall = h.at(h.size() - 1);
        EXPECT_TRUE(rise.flags & LevelHistory::rising);
        EXPECT_FALSE(fall.flags & LevelHistory::rising);
        EXPECT_EQ(rise.state, static_cast<uint8_t>(states[k]));
        EXPECT_EQ(fall.state, rise.state);
    }
    // A sample keeps the levels as they stand and is no edge.
    h.sample(ns += 5);
    const LevelHistory::Entry &sample = h.at(h.size() - 1);
    EXPECT_EQ(sample.flags, LevelHistory::sampled | LevelHistory::tdo);
    EXPECT_EQ(sample.ns, ns);
    EXPECT_EQ(sample.state, static_cast<uint8_t>(State::shift_dr));
}

TEST(LevelHistory, KeepsTheNewestEntriesOnceFull)
{
    LevelHistory h(4);
    for (uint64_t ns = 1; ns <= 6; ++ns)
        h.record(ns, ns % 2 != 0, true, true, true);
    ASSERT_EQ(h.size(), 4u);
    EXPECT_TRUE(h.wrapped());
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(h.at(i).ns, i + 3);
    LevelHistory empty(0);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_FALSE(empty.wrapped());
    empty.sample(1);
    EXPECT_EQ(empty.size(), 1u);
}

}  // namespace
