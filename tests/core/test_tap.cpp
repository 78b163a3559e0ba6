#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "scanplay_core/scanplay_core.h"

namespace {

using qxb::sim::TapState;

TapState tap_of(signed char code)
{
    static const TapState states[] = {TapState::test_logic_reset, TapState::run_test_idle, TapState::pause_ir,
                                      TapState::pause_dr,         TapState::shift_ir,      TapState::shift_dr,
                                      TapState::capture_dr};
    return states[code];
}

class Tap : public qxb::test::Engine {
protected:
    // Brings chain and engine to a state by moves of the table from a reset.
    void reach(signed char state)
    {
        scanPlayStateMachine(RESET);
        const signed char via[] = {RESET, RESET, RESET, RESET, IRPAUSE, DRPAUSE, IDLE};
        if (via[state] != RESET)
            scanPlayStateMachine(via[state]);
        scanPlayStateMachine(state);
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

        std::string expected;
        for (int k = 0; k < move.Pulses; k++)
            expected += (move.Pattern & (0x80 >> k)) ? '1' : '0';
        EXPECT_EQ(board->log.tms_string(), expected) << int(from) << " -> " << int(to);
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
            scanPlayStateMachine(to);
            EXPECT_EQ(tap(), tap_of(to)) << int(from) << " -> " << int(to);
            EXPECT_EQ(g_cCurrentJTAGState, to);
            EXPECT_FALSE(board->log.tdi());
            EXPECT_FALSE(board->log.tms());
        }
    }
    reach(DRSHIFT);
    clear_log();
    scanPlayStateMachine(RESET);
    EXPECT_EQ(board->log.tms_string(), "11111") << "a shortest path, not a guess";
}

TEST_F(Tap, SameStateWritesNoPinButResetAlwaysPulses)
{
    for (signed char state : {IDLE, IRPAUSE, DRPAUSE, IRSHIFT, DRSHIFT, DRCAPTURE}) {
        reach(state);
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
    scanPlayBypass(static_cast<signed char>(HDR), 9);
    EXPECT_EQ(board->log.tdi_string(), "10100101");
    EXPECT_TRUE(board->log.tdi()) << "bit 8 waits on TDI for the caller's pulse";
}

TEST_F(Tap, BypassWithoutDataSendsBypassInstructionsAndZeros)
{
    clear_log();
    scanPlayBypass(static_cast<signed char>(HIR), 4);
    sclock();
    scanPlayBypass(static_cast<signed char>(HDR), 4);
    sclock();
    EXPECT_EQ(board->log.tdi_string(), "1111"
                                       "0000")
        << "lengths left by an earlier file, no data";
}

}  // namespace
