// SPDX-License-Identifier: Apache-2.0
// The protocol as the server acts on it, without a socket.
#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "process.h"
#include "rbbserver/served_chain.h"
#include "sim/chain_config.h"
#include "sim/sim_chain.h"
#include "sim/vcd_trace.h"

namespace qxb::rbbserver {
namespace {

using test::clock_bits;

// Feeds remote_bitbang bytes straight into a session and checks the replies, the count of bytes
// used and the simulated chain behind it. Bytes go through the session to the served chain, which
// drives the simulated one, so a test acts at one end and reads the TAP state or edge count at the
// other. The fixture gives its tests a new chain in Test-Logic-Reset; tests that need several runs
// build the same three layers for each run.
class Session : public testing::Test {
protected:
    // Feeds bytes and returns the replies; the session must take them all.
    std::string feed(const std::string &bytes)
    {
        std::string replies;
        const FeedResult r = session.feed(bytes.data(), bytes.size(), replies);
        // A stream with Q before its last byte, or with a byte that is no command, fails here;
        // such streams go to session.feed directly.
        EXPECT_EQ(r.used, bytes.size());
        EXPECT_TRUE(r.error.empty()) << r.error;
        return replies;
    }

    // The order matters: each of these three is built on the one declared before it and must not
    // outlive it.
    sim::SimChain chain{sim::builtin_chain()};
    ServedChain served{chain, 100, nullptr, nullptr};
    BitbangSession session{served};
};

TEST_F(Session, WritesMoveTheTapAndReadsAnswerTdo)
{
    // Test-Logic-Reset to Shift-DR, then the IDCODE's 32 bits, bit 0 first.
    const std::string replies = feed(clock_bits("0100" + std::string(32, '0'), "", true));
    // A read comes before its bit's rising edge, so replies 0 to 3 are taken in Test-Logic-Reset,
    // Run-Test/Idle, Select-DR-Scan and Capture-DR; reply 4 is IDCODE bit 0.
    EXPECT_EQ(replies.substr(0, 4), "1111") << "TDO floats outside the shift states";
    std::string idcode;
    for (int i = 31; i >= 0; --i)
        idcode += ((0x0C0FFEE1u >> i) & 1u) ? '1' : '0';
    // The last reply is bit 31, so the reversed replies start with the 32 bits in the order of the
    // string built above, highest first.
    EXPECT_EQ(std::string(replies.rbegin(), replies.rend()).substr(0, 32), idcode);
    EXPECT_EQ(chain.state(0), tap::State::shift_dr);
}

TEST_F(Session, BlinkAndResetWithoutTrstLeaveTheChainAlone)
{
    feed(clock_bits("0100", ""));
    feed("BbBrsrs");
    EXPECT_EQ(chain.state(0), tap::State::shift_dr) << "SRST resets no TAP";
}

TEST_F(Session, TrstPutsTheTapsInResetAndHoldsThemThere)
{
    feed(clock_bits("0100", ""));
    feed("t");
    EXPECT_EQ(chain.state(0), tap::State::test_logic_reset);
    feed(clock_bits("0000", ""));
    EXPECT_EQ(chain.state(0), tap::State::test_logic_reset) << "TMS low does not leave reset under TRST";
    // Under u TRST is still asserted, so this clock is held too; r releases it without a clock,
    // and the TAP stays until the next rising edge.
    feed("u" + clock_bits("0", "") + "r");
    EXPECT_EQ(chain.state(0), tap::State::test_logic_reset);
    feed(clock_bits("0", ""));
    EXPECT_EQ(chain.state(0), tap::State::run_test_idle) << "released, the TAP moves again";
}

TEST_F(Session, QuitEndsTheSessionAndLeavesTheRest)
{
    std::string replies;
    const std::string bytes = "0R4QR";
    const FeedResult r = session.feed(bytes.data(), bytes.size(), replies);
    EXPECT_TRUE(r.quit);
    // Q itself counts as used, the R behind it does not: 0, R, 4 and Q make 4.
    EXPECT_EQ(r.used, 4u);
    EXPECT_EQ(replies, "1");
}

TEST_F(Session, AnyOtherByteIsAProtocolErrorNamingItAndItsOffset)
{
    struct Case {
        // A std::string, as the case of a zero byte would be cut to nothing in a C string.
        std::string bytes;
        const char *error;
    };
    const Case cases[] = {
        {"8", "byte 0x38 ('8') at offset 7 is not a remote_bitbang command"},
        {"\n", "byte 0x0a at offset 7 is not a remote_bitbang command"},
        {"v", "byte 0x76 ('v') at offset 7 is not a remote_bitbang command"},
        {"q", "byte 0x71 ('q') at offset 7 is not a remote_bitbang command"},
        {std::string(1, '\0'), "byte 0x00 at offset 7 is not a remote_bitbang command"},
        {"\xff", "byte 0xff at offset 7 is not a remote_bitbang command"},
    };
    for (const Case &c : cases) {
        sim::SimChain fresh(sim::builtin_chain());
        ServedChain front(fresh, 100, nullptr, nullptr);
        BitbangSession s(front);
        std::string replies;
        // Four bytes taken in an earlier call show that the error's offset counts from the start
        // of the session: 4 here and 3 below put the bad byte at 7, while used counts within one
        // call.
        ASSERT_EQ(s.feed("0404", 4, replies).used, 4u);
        const std::string bytes = "04R" + c.bytes + "4R";
        const FeedResult r = s.feed(bytes.data(), bytes.size(), replies);
        EXPECT_EQ(r.error, c.error);
        // Unlike Q, the bad byte is not counted as used.
        EXPECT_EQ(r.used, 3u) << "nothing after the bad byte is acted on";
        EXPECT_EQ(replies, "1");
        EXPECT_EQ(fresh.rising_edges(), 3u);
    }
}

// The untraced feed takes a bit's TCK low, read and TCK high in one turn: what it makes of a
// stream must not depend on where the stream is cut, nor differ from the traced feed.
TEST(SessionPieces, RepliesAndEdgesWhateverThePiecesAndWithATrace)
{
    // IDCODE read bit by bit with the reads between the edges, as OpenOCD sends them; reads
    // before and after edges; TRST asserted and released in the middle; the LED.
    const std::string stream = test::clock_bits("0100" + std::string(20, '0'), "1010", true) + "t" +
                               test::clock_bits("00", "", true) + "rB" +
                               test::clock_bits("0100" + std::string(40, '0'), "", true) + "R4R0R04RR" +
                               test::clock_bits("11111", "", false) + "R";
    struct Run {
        std::string replies;
        uint64_t edges;
        tap::State state;
    };
    // Plays the whole stream on a new chain, cut into pieces of the given size, the last perhaps
    // shorter; the replies of all calls gather in one string.
    auto play = [&](std::size_t piece, bool traced) {
        sim::SimChain chain{sim::builtin_chain()};
        std::string error;
        std::optional<sim::VcdTrace> trace;
        if (traced) {
            trace = sim::VcdTrace::open(::testing::TempDir() + "session-pieces.vcd", error);
            EXPECT_TRUE(trace) << error;
        }
        // If the trace could not be opened, the failure is already recorded and the run goes on
        // untraced.
        ServedChain served{chain, 100, trace ? &*trace : nullptr, nullptr};
        BitbangSession session{served};
        std::string replies;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const std::size_t size = std::min(piece, stream.size() - at);
            EXPECT_EQ(session.feed(stream.data() + at, size, replies).used, size);
        }
        return Run{replies, chain.rising_edges(), chain.state(0)};
    };
    const Run whole = play(stream.size(), false);
    // Five clocks with TMS high reach Test-Logic-Reset from any state.
    EXPECT_EQ(whole.state, tap::State::test_logic_reset);
    // A floating TDO reads as 1, so without a 0 the runs could agree without ever having shifted
    // data out.
    EXPECT_NE(whole.replies.find('0'), std::string::npos) << "the IDCODE's zeros were read";
    // A bit with its read is three bytes: sizes 1 and 2 cut inside it, 7 holds two bits and a
    // part. Size 3 fits the first 24 bits exactly, is put off by one byte at t, and falls in line
    // again after rB.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
        for (const bool traced : {false, true}) {
            const Run run = play(piece, traced);
            EXPECT_EQ(run.replies, whole.replies) << piece << (traced ? " traced" : "");
            EXPECT_EQ(run.edges, whole.edges) << piece << (traced ? " traced" : "");
            EXPECT_EQ(run.state, whole.state) << piece << (traced ? " traced" : "");
        }
    }
}

}  // namespace
}  // namespace qxb::rbbserver
