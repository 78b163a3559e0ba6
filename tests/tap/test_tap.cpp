// SPDX-License-Identifier: Apache-2.0
// The shared TAP controller: its names and the moves it finds.
#include <gtest/gtest.h>

#include <string>

#include "tap/tap.h"

namespace qxb::tap {
namespace {

TEST(TapNames, SvfNamesReadBackInAnyCase)
{
    // The cast relies on the State values running from 0 to state_count - 1 without a gap.
    for (std::size_t i = 0; i < state_count; ++i) {
        const auto state = static_cast<State>(i);
        const std::string svf(svf_name(state));
        EXPECT_EQ(from_svf_name(svf), state) << svf;
        std::string lower = svf;
        // tolower is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char first.
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(from_svf_name(lower), state) << lower;
    }
    // The round trip above would also pass with wrong but consistent names, so one name of each
    // kind is fixed here.
    EXPECT_EQ(name(State::shift_dr), "Shift-DR");
    EXPECT_EQ(svf_name(State::run_test_idle), "IDLE");
    // Part of a name, a name with a letter too many and the spelling that name() gives must all be
    // refused.
    for (const char *bogus : {"", "SHIFT", "DRSHIFTX", "Shift-DR"})
        EXPECT_FALSE(from_svf_name(bogus)) << bogus;
}

TEST(TapMoves, ShortestWithTmsLowFirst)
{
    struct Case {
        State from, to;
        const char *tms;
    };
    // The leftmost character is the level of the first clock. From Test-Logic-Reset, 01100 passes
    // Run-Test/Idle, Select-DR-Scan, Select-IR-Scan and Capture-IR to reach Shift-IR.
    const Case cases[] = {
        {State::shift_dr, State::test_logic_reset, "11111"},
        {State::test_logic_reset, State::shift_ir, "01100"},
        {State::pause_dr, State::shift_dr, "10"},
        {State::exit1_ir, State::run_test_idle, "10"},
        {State::update_dr, State::capture_dr, "10"},  // by Select-DR-Scan, not Run-Test/Idle
        {State::pause_ir, State::pause_ir, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(move(c.from, c.to), c.tms) << name(c.from) << " -> " << name(c.to);
}

// Against every TMS sequence, shortest first and in order within a length: the first that
// ends in the state is the move.
TEST(TapMoves, EveryMoveIsTheFirstShortestSequence)
{
    // The loop has no upper limit: it ends because every TAP state can be reached from every
    // other. Length 0 has one sequence, the empty one, so a state reaches itself with no clock.
    const auto first_sequence = [](State from, State to) {
        for (std::size_t length = 0;; ++length) {
            for (unsigned bits = 0; bits < (1u << length); ++bits) {
                std::string tms;
                State state = from;
                for (std::size_t k = 0; k < length; ++k) {
                    // The highest of the length bits is clocked first, so counting bits up gives
                    // the sequences in order with low before high: for length 3, 000, 001, 010 and
                    // so on, and bits = 6 is 110.
                    const bool level = ((bits >> (length - 1 - k)) & 1u) != 0;
                    tms += level ? '1' : '0';
                    state = next(state, level);
                }
                if (state == to)
                    return tms;
            }
        }
    };
    for (std::size_t i = 0; i < state_count; ++i) {
        for (std::size_t j = 0; j < state_count; ++j) {
            const auto from = static_cast<State>(i);
            const auto to = static_cast<State>(j);
            EXPECT_EQ(move(from, to), first_sequence(from, to)) << name(from) << " -> " << name(to);
        }
    }
}

}  // namespace
}  // namespace qxb::tap
