// SPDX-License-Identifier: Apache-2.0
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "scanplay_core/scanplay_core.h"
#include "tap/tap.h"

namespace {

using qxb::tap::State;

// Checks the player's JTAG state moves against the shared TAP model and against the pulses that a
// simulated chain receives. The helpers turn the player's state codes and pattern bytes into
// values that both sides can be compared by. Tests on the fixture call reach() to put chain and
// engine in a known state, then clear the log, so that only the move under test is compared. The
// engine keeps its state in globals such as g_cCurrentJTAGState, which must match the chain's real
// state after a move.
State tap_of(signed char code)
{
    // The player's code is the index, so the order must follow the codes from RESET to DRCAPTURE;
    // a code outside 0 to 6 would read past the array.
    static const State states[] = {State::test_logic_reset, State::run_test_idle, State::pause_ir,  State::pause_dr,
                                   State::shift_ir,         State::shift_dr,      State::capture_dr};
    return states[code];
}

std::string levels_of(const pippo &move)
{
    std::string levels;
    // The first pulse takes bit 7: a Pattern of 0xA0 with 3 Pulses gives "101", and the lower bits
    // are not looked at.
    for (int k = 0; k < move.Pulses; k++)
        levels += (move.Pattern & (0x80 >> k)) ? '1' : '0';
    return levels;
}

const pippo *record_of(signed char from, signed char to)
{
    for (const pippo &move : g_JTAGTransistions) {
        if (move.CurState == static_cast<uint8_t>(from) && move.NextState == static_cast<uint8_t>(to))
            return &move;
    }
    return nullptr;
}

// The player keeps its own controller table; the rest of the system has the shared one.
TEST(TapTables, PlayerAndSharedTablesAgreeOnEveryStateAndTmsLevel)
{
    for (std::size_t i = 0; i < qxb::tap::state_count; i++) {
        const auto state = static_cast<State>(i);
        for (const bool tms : {false, true}) {
            EXPECT_EQ(static_cast<State>(g_aucTapNext[i][tms]), qxb::tap::next(state, tms))
                << qxb::tap::name(state) << " with TMS " << tms;
        }
    }
    // Each record of the transition table leads, by the shared table, where it says.
    for (const pippo &move : g_JTAGTransistions) {
        State state = tap_of(static_cast<signed char>(move.CurState));
        for (const char level : levels_of(move))
            state = qxb::tap::next(state, level == '1');
        EXPECT_EQ(state, tap_of(static_cast<signed char>(move.NextState)))
            << int(move.CurState) << " -> " << int(move.NextState) << " by " << levels_of(move);
    }
}

class Tap : public qxb::test::Engine {
protected:
    // Brings chain and engine to a state by moves of the table from a reset.
    void reach(signed char state)
    {
        scanPlayStateMachine(RESET);
        // Indexed by the target state: a shift state is entered from its pause state and DRCAPTURE
        // from idle, while RESET here means no stop on the way.
        const signed char via[] = {RESET, RESET, RESET, RESET, IRPAUSE, DRPAUSE, IDLE};
        if (via[state] != RESET)
            scanPlayStateMachine(via[state]);
        scanPlayStateMachine(state);
        // A failed ASSERT leaves only this helper, so the calling test goes on with its next
        // statement.
        ASSERT_EQ(tap(), tap_of(state));
    }
};

TEST_F(Tap, EveryRecordOfTheTable)
{
    for (const pippo &move : g_JTAGTransistions) {
        const auto from = static_cast<signed char>(move.CurState);
        const auto to = static_cast<signed char>(move.NextState);
        if (from == to && from != RESET)
            continue;  // answered without pulses
        reach(from);
        clear_log();
        scanPlayStateMachine(to);

        EXPECT_EQ(board->log.tms_string(), levels_of(move)) << int(from) << " -> " << int(to);
        EXPECT_EQ(tap(), tap_of(to)) << int(from) << " -> " << int(to);
        EXPECT_EQ(g_cCurrentJTAGState, to);
        EXPECT_FALSE(board->log.tdi());
        EXPECT_FALSE(board->log.tms());
        EXPECT_FALSE(board->log.tck());
    }
}

TEST_F(Tap, EveryPairOfStatesEndsWhereTheEngineRecordsIt)
{
    for (signed char from = RESET; from <= DRCAPTURE; from++) {
        for (signed char to = RESET; to <= DRCAPTURE; to++) {
            reach(from);
            clear_log();
            scanPlayStateMachine(to);
            // A pair the table lacks takes the shortest move.
            if (record_of(from, to) == nullptr) {
                EXPECT_EQ(board->log.tms_string(), qxb::tap::move(tap_of(from), tap_of(to)))
                    << int(from) << " -> " << int(to);
            }
            EXPECT_EQ(tap(), tap_of(to)) << int(from) << " -> " << int(to);
            EXPECT_EQ(g_cCurrentJTAGState, to);
            EXPECT_FALSE(board->log.tdi());
            EXPECT_FALSE(board->log.tms());
        }
    }
    // From Shift-DR, five ones lead through Exit1-DR, Update-DR, Select-DR-Scan and Select-IR-Scan
    // to Test-Logic-Reset.
    reach(DRSHIFT);
    clear_log();
    scanPlayStateMachine(RESET);
    EXPECT_EQ(board->log.tms_string(), "11111") << "a shortest path, not a guess";
}

TEST_F(Tap, SameStateWritesNoPinButResetAlwaysPulses)
{
    for (signed char state : {IDLE, IRPAUSE, DRPAUSE, IRSHIFT, DRSHIFT, DRCAPTURE}) {
        reach(state);
        // TDI is raised so that a write clearing it would show, and before the access count is
        // read so that this write is not counted.
        writePort(g_ucPinTDI, 1);
        const uint64_t accesses = qxb::port::bound_port()->stats().accesses;
        scanPlayStateMachine(state);
        EXPECT_EQ(qxb::port::bound_port()->stats().accesses, accesses) << int(state);
        EXPECT_TRUE(board->log.tdi());
    }
    reach(RESET);
    writePort(g_ucPinTDI, 1);
    clear_log();
    scanPlayStateMachine(RESET);
    EXPECT_EQ(board->log.tms_string(), "111111");
    EXPECT_FALSE(board->log.tdi());
    EXPECT_FALSE(board->log.tms());
}

// Records what the engine believes at each rising edge.
class StateAtEdges final : public qxb::sim::JtagLines {
public:
    explicit StateAtEdges(qxb::sim::JtagLines &inner) : inner_(inner) {}
    void drive(bool tck, bool tms, bool tdi) override
    {
        // The global is read before the level is passed on, so the entry is what the engine held
        // when the edge arrived.
        if (tck && !tck_)
            states.push_back(g_cCurrentJTAGState);
        tck_ = tck;
        inner_.drive(tck, tms, tdi);
    }
    bool tdo() override { return inner_.tdo(); }
    std::vector<signed char> states;

private:
    qxb::sim::JtagLines &inner_;
    bool tck_ = false;
};

TEST(TapMove, StateIsRecordedBeforeThePulsesAndTdiHoldsDuringThem)
{
    // Levels run from the port through the log and the edge recorder to the chain, so the objects
    // are built from the chain outwards.
    qxb::sim::SimChain chain(qxb::sim::builtin_chain());
    StateAtEdges lines(chain);
    qxb::test::LineLog log(lines);
    const auto port = qxb::port::emulated_port(log, {4u, 100, std::nullopt});
    qxb::port::PortBinding binding(*port);
    scanPlayRestoreLoadState();
    qxb::test::set_up_jtag_pins();
    writePort(g_ucPinTCK, 0);

    scanPlayStateMachine(IDLE);
    scanPlayStateMachine(DRPAUSE);
    scanPlayStateMachine(DRSHIFT);
    writePort(g_ucPinTDI, 1);
    lines.states.clear();
    log.edges.clear();
    scanPlayStateMachine(DRPAUSE);
    // Shift-DR to Pause-DR takes TMS 1 and then 0: two pulses, both of which already see the
    // target state.
    EXPECT_EQ(lines.states, (std::vector<signed char>{DRPAUSE, DRPAUSE}));
    EXPECT_EQ(log.tdi_string(), "11") << "the last data bit stays on TDI through the move";
    EXPECT_FALSE(log.tdi());
    scanPlayRestoreLoadState();
}

TEST_F(Tap, ClocksAndBypassBits)
{
    reach(IDLE);
    writePort(g_ucPinTMS, 1);
    clear_log();
    scanPlayClocks(0);
    EXPECT_EQ(pulses(), 0u);
    // With TMS left high, three pulses take the chain from idle to Test-Logic-Reset while the
    // engine still records IDLE, so a caller of scanPlayClocks must set TMS itself.
    scanPlayClocks(3);
    EXPECT_EQ(board->log.tms_string(), "111") << "TMS is not touched";
    EXPECT_EQ(g_cCurrentJTAGState, IDLE);
    writePort(g_ucPinTMS, 0);

    scanPlayMemManager(static_cast<signed char>(HDR), 9);
    g_pucHDRData[0] = 0xA5;
    g_pucHDRData[1] = 0x80;
    clear_log();
    const uint64_t before = qxb::port::bound_port()->stats().accesses;
    scanPlayBypass(static_cast<signed char>(HDR), 0);
    EXPECT_EQ(qxb::port::bound_port()->stats().accesses, before);
    scanPlayBypass(static_cast<signed char>(HDR), 1);
    EXPECT_EQ(pulses(), 0u);
    EXPECT_TRUE(board->log.tdi());
    // Bits go out from bit 7 of byte 0: 0xA5 gives eight pulses, and the ninth bit, the top of
    // 0x80, is only put on TDI.
    scanPlayBypass(static_cast<signed char>(HDR), 9);
    EXPECT_EQ(board->log.tdi_string(), "10100101");
    EXPECT_TRUE(board->log.tdi()) << "bit 8 waits on TDI for the caller's pulse";
}

TEST_F(Tap, BypassWithoutDataSendsBypassInstructionsAndZeros)
{
    clear_log();
    scanPlayBypass(static_cast<signed char>(HIR), 4);
    // scanPlayBypass leaves its last bit unclocked, so four bits are three pulses of its own and
    // this one.
    sclock();
    scanPlayBypass(static_cast<signed char>(HDR), 4);
    sclock();
    EXPECT_EQ(board->log.tdi_string(), "1111"
                                       "0000")
        << "lengths left by an earlier file, no data";
}

}  // namespace
