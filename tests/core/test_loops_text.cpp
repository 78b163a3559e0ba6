// SPDX-License-Identifier: Apache-2.0
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanplay_core/scanplay_core.h"
#include "scanplay_ui/scanplay_ui.h"
#include "test_board.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qxb::test::dr_tdi;
using qxb::test::num;
using qxb::test::plain_file;
using qxb::test::Stream;
using qxb::test::wire;

// The bytes that a 32-bit TDO field needs to match the board's first DR scan when no SIR came
// before it.
const Bytes kIdcode = wire(0x0C0FFEE1, 32);

// A whole file played on a fresh board: its result, output and DR scans.
struct Played {
    // The tests below expect 0 for success, -1 for a failed comparison, 1 for a matching USERCODE
    // and -4 for a file error.
    signed char result;
    std::string output;
    // One string of TDI bits for each DR scan, with bit 7 of a data byte first: 0x12 reads
    // 00010010.
    std::vector<std::string> dr;
};

class Files : public ::testing::Test {
protected:
    Played play(const Bytes &stream, uint8_t first = UNCOMPRESSED)
    {
        // A new board for each call, so no TAP state or edge log carries over from an earlier
        // file.
        qxb::test::TestBoard board;
        ::testing::internal::CaptureStdout();
        const signed char result = qxb::test::play_bytes(plain_file(stream, first));
        const std::string output = ::testing::internal::GetCapturedStdout();
        return {result, output, dr_tdi(board.log.edges)};
    }
};

Bytes body(const Stream &s)
{
    return s.bytes();
}

// SHR 2 moves the set bit two places toward the front of the string between iterations, and the
// first iteration sends the data unchanged: 0x0001, 0x0004, 0x0010.
TEST_F(Files, RepeatWithWalkingBit)
{
    Stream loop;
    loop << SHR << 2 << SDR << num(16) << TDI << 0x00 << 0x01 << ENDDATA << ENDLOOP;
    for (uint32_t count : {0u, 3u}) {
        Stream s;
        // The number after HEAP_MARK is the byte count of the body, its ENDLOOP included. The body
        // itself follows the REPEAT count.
        s << MAXSIZE << num(16) << HEAP << HEAP_MARK << num(static_cast<uint32_t>(loop.bytes().size()));
        s << REPEAT << num(count) << body(loop) << ENDFILE;
        const Played p = play(s.bytes());
        EXPECT_EQ(p.result, 0);
        if (count == 0) {
            // With a count of 0 the body must still be taken from the file. Played as ordinary
            // opcodes, its SDR would show up as a scan.
            EXPECT_TRUE(p.dr.empty());
            EXPECT_EQ(g_usRepeatLoops, 0);
        } else {
            EXPECT_EQ(p.dr, (std::vector<std::string>{"0000000000000001", "0000000000000100", "0000000000010000"}));
        }
    }
}

TEST_F(Files, PerIterationDataAndAFailingIteration)
{
    // The TDO field of the body comes from the file, one per iteration.
    Stream loop;
    // HEAP_TO_FILE stands in the body where the TDO bytes would be, and makes the reader fetch
    // them from the file behind the body.
    loop << STATE << IDLE << SDR << num(32) << TDI << Bytes(4, 0) << TDO << HEAP_TO_FILE << ENDDATA << ENDLOOP;
    Stream s;
    s << MAXSIZE << num(32) << HEAP << HEAP_MARK << num(static_cast<uint32_t>(loop.bytes().size()));
    s << REPEAT << num(5) << body(loop);
    // The second of the five values is wrong. The scan that fails is still shifted out, hence two
    // scans.
    s << kIdcode << wire(0xBAD, 32) << kIdcode << kIdcode << kIdcode << ENDFILE;
    const Played p = play(s.bytes());
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.dr.size(), 2u) << "iterations three to five do not run";

    Stream good;
    good << MAXSIZE << num(32) << HEAP << HEAP_MARK << num(static_cast<uint32_t>(loop.bytes().size()));
    good << REPEAT << num(2) << body(loop) << kIdcode << kIdcode;
    // This REPEAT brings its own copy of the body but no new HEAP, so the size given earlier must
    // still hold. Two iterations and one make three scans.
    good << REPEAT << num(1) << body(loop) << kIdcode << ENDFILE;
    const Played q = play(good.bytes());
    EXPECT_EQ(q.result, 0) << "two REPEATs after one HEAP";
    EXPECT_EQ(q.dr.size(), 3u);
}

TEST_F(Files, UsercodeMatchEndsOnlyItsIteration)
{
    Stream loop;
    // The TDO field of all ones matches the register chosen by the SIR below, so VERIFYUSERCODE
    // ends the iteration before its COMMENT.
    loop << VERIFYUSERCODE << SDR << num(32) << TDI << Bytes(4, 0xFF) << TDO << Bytes(4, 0xFF) << ENDDATA << COMMENT
         << num(5) << Bytes{'a', 'f', 't', 'e', 'r'} << ENDLOOP;
    Stream s;
    s << MAXSIZE << num(32) << SIR << num(8) << TDI << wire(0x03, 8) << ENDDATA;
    s << HEAP << HEAP_MARK << num(static_cast<uint32_t>(loop.bytes().size())) << REPEAT << num(2) << loop.bytes();
    // This comment does not appear in the expected output either: the result 1 that the loop
    // leaves behind ends the play.
    s << COMMENT << num(3) << Bytes{'e', 'n', 'd'} << ENDFILE;
    const Played p = play(s.bytes());
    EXPECT_EQ(p.result, 1) << "the result of the last iteration";
    const std::string match = "USERCODE verification passed.  Programming aborted. \n\n";
    EXPECT_EQ(p.output, match + match) << "both iterations run, neither reaches its COMMENT";
}

TEST_F(Files, MalformedLoops)
{
    struct Case {
        const char *what;
        Bytes stream;
    };
    // Three bytes that end with ENDFILE where ENDLOOP belongs.
    const Bytes endfile_body{STATE, IDLE, ENDFILE};
    const Bytes nested{HEAP, HEAP_MARK, 0x01, ENDLOOP};
    const Case cases[] = {
        {"body ending with ENDFILE", Stream()
                                         << HEAP << HEAP_MARK << num(3) << REPEAT << num(1) << endfile_body << ENDFILE},
        {"REPEAT without HEAP", Stream() << REPEAT << num(1) << ENDLOOP << ENDFILE},
        {"HEAP not followed by 0x60", Stream() << HEAP << 0x61 << num(1) << ENDFILE},
        {"HEAP inside a body", Stream() << HEAP << HEAP_MARK << num(4) << REPEAT << num(1) << nested << ENDFILE},
        {"REPEAT inside a body",
         Stream() << HEAP << HEAP_MARK << num(3) << REPEAT << num(1) << REPEAT << 0x01 << ENDLOOP << ENDFILE},
        {"LCOUNT body with XSDR",
         Stream() << LCOUNT << num(2) << num(5) << XSDR << num(1) << TDI << 0 << ENDDATA << ENDLOOP << ENDFILE},
        {"LCOUNT body without ENDLOOP", Stream() << LCOUNT << num(1) << num(2) << STATE << IDLE << ENDFILE},
        {"LCOUNT body with a bad field code before a passing SDR", Stream() << LCOUNT << num(3) << num(9) << SDR
                                                                            << num(8) << ENDFILE << SDR << num(8) << TDI
                                                                            << 0x00 << ENDDATA << ENDLOOP << ENDFILE},
        {"state code 7", Stream() << STATE << 7 << ENDFILE},
        {"ENDDR state code 9", Stream() << ENDDR << 9 << ENDFILE},
    };
    for (const Case &c : cases) {
        const Played p = play(c.stream);
        // A malformed loop must give the file error -4 and not -1, which stands for a failed
        // comparison.
        EXPECT_EQ(p.result, -4) << c.what;
    }
    EXPECT_EQ(play(Stream() << HEAP << HEAP_MARK << num(3) << REPEAT << num(2) << endfile_body << ENDFILE).dr.size(),
              0u)
        << "rejected before it runs";
}

// The data-field reader hands every code byte to the buffer manager before it checks it,
// so a code that names the heap, the LCOUNT buffer, a header buffer or the LVDS list makes
// that buffer anew while a loop reads from it. The code is a file error, which ends an
// LCOUNT pass at once: nothing reads on from the new buffer, and no later shift of the
// pass turns the file into a success.
TEST_F(Files, FieldCodesThatReplaceTheBufferBeingRead)
{
    // An SDR without a TDO field has nothing to compare and therefore passes. Placed after a bad
    // code, it would hide the error if the pass went on.
    const Bytes passing_sdr{SDR, 0x08, TDI, 0x00, ENDDATA};
    // Wraps a body in an LCOUNT block. The extra 1 in the length counts the ENDLOOP that is added
    // here.
    auto lcount = [](uint32_t passes, const Bytes &body) {
        Stream s;
        s << LCOUNT << num(passes) << num(static_cast<uint32_t>(body.size()) + 1) << body << ENDLOOP;
        return s.bytes();
    };
    // Does the same for HEAP and REPEAT, whose length also includes the ENDLOOP.
    auto repeat = [](uint32_t count, const Bytes &body) {
        Stream s;
        s << HEAP << HEAP_MARK << num(static_cast<uint32_t>(body.size()) + 1) << REPEAT << num(count) << body
          << ENDLOOP;
        return s.bytes();
    };
    // Fourteen bytes: the opcode, the length and 12 characters. With SDR, its size and the buffer
    // code after them, the body of the first case reaches 17 bytes.
    const Bytes comment = Stream() << COMMENT << num(12) << Bytes(12, 'c');
    // Twenty pairs, more than the eight records of the list that the LVDS code makes anew below.
    const Bytes lvds = [] {
        Stream s;
        s << LVDS << num(20);
        for (uint32_t k = 0; k < 20; ++k)
            s << num(100 + k) << num(200 + k);
        return s.bytes();
    }();
    struct Case {
        const char *what;
        Bytes stream;
    };
    const Case cases[] = {
        // The new LCOUNT buffer holds MAXSIZE + 2 = 10 bytes; the pass would read on at byte 18.
        {"LCOUNT buffer code after 17 bytes of the body",
         Stream() << MAXSIZE << num(8) << lcount(1, Stream() << comment << SDR << num(8) << LCOUNT_BUFFER) << ENDFILE},
        // The new heap holds 10 bytes; after the LCOUNT block the body would go on at byte 14.
        {"heap code in an LCOUNT body inside a repeat body",
         Stream() << MAXSIZE << num(8)
                  << repeat(1, Stream() << lcount(1, Stream() << SDR << num(8) << HEAP << passing_sdr) << comment)
                  << ENDFILE},
        // The REPEAT after it has a 30-byte body for a 10-byte heap.
        {"heap code before a REPEAT that uses the earlier HEAP",
         Stream() << MAXSIZE << num(8) << HEAP << HEAP_MARK << num(30)
                  << lcount(1, Stream() << SDR << num(8) << HEAP << passing_sdr) << REPEAT << num(1) << Bytes(29, TCK)
                  << ENDLOOP << ENDFILE},
        // Twenty pairs, then a list of eight records, before a read-and-save.
        {"LVDS code in an LCOUNT body before a read-and-save",
         Stream() << MAXSIZE << num(8) << lvds
                  << lcount(1, Stream() << SDR << num(8) << LVDS << SDR << num(8) << TDI << 0xFF << DMASK << 0x7F
                                        << ENDDATA)
                  << ENDFILE},
        // A 40-bit header and a 3-byte header buffer.
        {"header code in an LCOUNT body before an SIR",
         Stream() << MAXSIZE << num(8) << HIR << num(40) << TDI << Bytes(5, 0x00) << ENDDATA
                  << lcount(1, Stream() << SDR << num(8) << HIR << SIR << num(8) << TDI << 0xFF << ENDDATA) << ENDFILE},
    };
    // The SDR stops in Shift-DR: the first pulse of the end of the file shows as one DR bit.
    for (const Case &c : cases) {
        const Played p = play(c.stream);
        EXPECT_EQ(p.result, -4) << c.what;
        EXPECT_EQ(p.dr, std::vector<std::string>{"0"}) << c.what;
    }
}

TEST_F(Files, LcountPolling)
{
    // STATUS is a sequence register: 0x01, 0x01, then 0x00. STATE DRPAUSE captures it afresh.
    auto polling = [](uint32_t passes, const Bytes &extra) {
        Stream b;
        b << STATE << DRPAUSE << SDR << num(8) << TDI << 0x00 << TDO << 0x00 << ENDDATA << extra << ENDLOOP;
        Stream s;
        s << MAXSIZE << num(8) << SIR << num(8) << TDI << wire(0x04, 8) << ENDDATA;
        s << LCOUNT << num(passes) << num(static_cast<uint32_t>(b.bytes().size())) << b.bytes() << ENDFILE;
        return s;
    };
    struct Case {
        const char *what;
        uint32_t passes;
        Bytes extra;
        signed char result;
        // Counts DR scans over all passes, so it shows when the polling stopped.
        size_t scans;
    };
    const Bytes passing_sdr{SDR, 0x08, TDI, 0x00, ENDDATA};
    // In the first row two passes read 0x01 and fail, the third reads 0x00 and ends the loop with
    // two passes unused. In the last row the first pass fails its comparison, but the SDR after it
    // passes, so the loop ends after one pass with two scans.
    const Case cases[] = {
        {"succeeds in the third pass", 5, {}, 0, 3},
        {"fails in every pass", 2, {}, -1, 2},
        {"no pass at all", 0, {}, 0, 0},
        {"only the last shift of a pass counts", 5, passing_sdr, 0, 2},
    };
    for (const Case &c : cases) {
        const Played p = play(polling(c.passes, c.extra).bytes());
        EXPECT_EQ(p.result, c.result) << c.what;
        EXPECT_EQ(p.dr.size(), c.scans) << c.what;
    }

    const Bytes comment_body{COMMENT, 0x02, 'h', 'i', ENDLOOP};
    // Four passes are allowed, yet the text appears once because the first pass already succeeds.
    const Played p = play(Stream() << LCOUNT << num(4) << num(5) << comment_body << ENDFILE);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.output, "hi\n") << "a pass without shifts is a success";
}

TEST_F(Files, LcountStateRecapturesFromPauseDr)
{
    for (signed char before : {DRPAUSE, IDLE}) {
        qxb::test::TestBoard board;
        const Bytes stream = Stream() << STATE << before << LCOUNT << num(1) << num(3) << STATE << DRPAUSE << ENDLOOP
                                      << ENDFILE;
        const std::string path = qxb::test::write_temp_file("state.qxb", plain_file(stream));
        // This global outlives a play, so it is set to the state in which the new board starts.
        g_cCurrentJTAGState = RESET;
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(scanPlay(path.c_str()), 0);
        ::testing::internal::GetCapturedStdout();
        // Five reset pulses show (TCK is high after set-up), the move to `before`, the
        // LCOUNT body's move, then the six of the end.
        const std::string tms = board.log.tms_string();
        // From Pause-DR the path is Exit2, Update, Select-DR, Capture, Exit1, Pause, which is
        // 111010. Staying in Pause-DR would capture nothing new. From Run-Test/Idle the path is
        // Select-DR, Capture, Exit1, Pause, which is 1010.
        const std::string body = before == DRPAUSE ? "1110"
                                                     "10"
                                                   : "1010";
        // From reset the way to Pause-DR is 01010, and to Run-Test/Idle a single 0.
        const std::string entry = before == DRPAUSE ? "01010" : "0";
        EXPECT_EQ(tms, "11111" + entry + body + "11111") << int(before);
    }
}

// The same marker byte appears at both levels, so the test shows that its meaning depends on which
// loop is being read.
TEST_F(Files, LcountInsideARepeatBody)
{
    Stream inner;
    inner << SDR << num(16) << TDI << HEAP_TO_FILE << 0x12 << ENDDATA << ENDLOOP;
    Stream loop;
    loop << LCOUNT << num(1) << num(static_cast<uint32_t>(inner.bytes().size())) << inner.bytes();
    loop << SDR << num(8) << TDI << HEAP_TO_FILE << ENDDATA << ENDLOOP;
    Stream s;
    s << MAXSIZE << num(16) << HEAP << HEAP_MARK << num(static_cast<uint32_t>(loop.bytes().size()));
    // These two bytes follow the body in the file: the first iteration takes 0xA5 and the second
    // 0x5A.
    s << REPEAT << num(2) << loop.bytes() << 0xA5 << 0x5A << ENDFILE;
    const Played p = play(s.bytes());
    EXPECT_EQ(p.result, 0);
    // In the LCOUNT body 0x55 is data; the repeat body's marker takes one byte per iteration.
    EXPECT_EQ(p.dr, (std::vector<std::string>{"0101010100010010", "10100101", "0101010100010010", "01011010"}));
}

TEST_F(Files, SignalsWithoutPinsSayIt)
{
    const std::string line = "writePort: requested unknown pin\n";
    // Three opcodes outside the loop and one in its single pass make four messages. A missing pin
    // does not change the result.
    const Played p = play(Stream() << ENABLE << 0x1F << TRST << 0x01 << ENABLE << 0x02 << LCOUNT << num(1) << num(3)
                                   << TRST << 0x00 << ENDLOOP << ENDFILE);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.output, line + line + line + line) << "once for each opcode executed";
}

TEST_F(Files, CommentsHeaderAndLvds)
{
    // A comment of length 0 still prints its line end. The five header bytes include ENDFILE
    // codes, so the final x appears only if they are skipped by count and not executed.
    const Played p =
        play(Stream() << COMMENT << num(0) << COMMENT << num(7) << Bytes{'c', 'o', 'm', 'm', 'e', 'n', 't'} << HEADER
                      << num(5) << Bytes{ENDFILE, ENDFILE, 0x80, 0x13, 0xFF} << COMMENT << num(1) << 'x' << ENDFILE);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.output, "\ncomment\nx\n");

    qxb::test::TestBoard board;
    scanPlayMemManager(static_cast<signed char>(TDI), 8);
    // Three pairs of one-byte numbers, the positive index first.
    const std::string path = qxb::test::write_temp_file("lvds.bin", {0x00, 0x01, 0x08, 0x09, 0x03, 0x04});
    g_pQXBFile = fopen(path.c_str(), "rb");
    ASSERT_NE(g_pQXBFile, nullptr);
    EXPECT_EQ(scanPlayProcessLVDS(2), 0);
    ASSERT_EQ(g_usLVDSPairCount, 2);
    EXPECT_EQ(g_pLVDSList[0].usPositiveIndex, 0);
    EXPECT_EQ(g_pLVDSList[0].usNegativeIndex, 1);
    EXPECT_EQ(g_pLVDSList[1].usPositiveIndex, 8);
    EXPECT_EQ(g_pLVDSList[1].usNegativeIndex, 9);
    EXPECT_EQ(g_pLVDSList[1].ucUpdate, 0);
    // Reads on from the same stream and takes the third pair, 3 and 4.
    EXPECT_EQ(scanPlayProcessLVDS(1), 0);
    EXPECT_EQ(g_usLVDSPairCount, 1);
    EXPECT_EQ(g_pLVDSList[0].usPositiveIndex, 3) << "a second list replaces the first";
    // The file is used up by now, and a count of 0 has to succeed and empty the list without
    // reading a pair.
    EXPECT_EQ(scanPlayProcessLVDS(0), 0);
    EXPECT_EQ(g_usLVDSPairCount, 0);
    fclose(g_pQXBFile);
    // The file handle is a global that other tests expect to be null when they start.
    g_pQXBFile = nullptr;
}

}  // namespace
