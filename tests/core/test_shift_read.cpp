// SPDX-License-Identifier: Apache-2.0
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "gpio/gpio.h"
#include "port/boards.h"
#include "scanplay_core/scanplay_core.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qxb::test::num;
using qxb::test::wire;

// Joins the pieces and adds nothing, so a test can build streams that shift() and amble() cannot,
// such as a field without its ENDDATA.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// SIR/SDR operands: bit count, then the data fields and ENDDATA.
Bytes shift(unsigned bits, std::initializer_list<std::pair<uint8_t, Bytes>> fields)
{
    Bytes out = num(bits);
    // Fields keep the caller's order, and their data is not checked against the bit count. That
    // allows an empty block, as REUSETDO has, and a block cut to any size.
    for (const auto &f : fields) {
        out.push_back(f.first);
        out.insert(out.end(), f.second.begin(), f.second.end());
    }
    out.push_back(ENDDATA);
    return out;
}

Bytes amble(unsigned bits, const Bytes &data)
{
    Bytes out = num(bits);
    // A length of 0 stands alone: no TDI byte, data or ENDDATA follows it.
    if (bits > 0) {
        out.push_back(TDI);
        out.insert(out.end(), data.begin(), data.end());
        out.push_back(ENDDATA);
    }
    return out;
}

class Shift : public qxb::test::Engine {
protected:
    void SetUp() override
    {
        Engine::SetUp();
        // Room for the 64-bit fields used below. Tests that need another limit set it before their
        // first shift.
        g_usMaxSize = 64;
    }
    // Returns the result code. The printed text replaces whatever `out` held, so one string can
    // serve several calls in a row.
    signed char sdr(const Bytes &operands, std::string *out = nullptr)
    {
        signed char result;
        const std::string text = run(scanPlayShift, SDR, operands, result);
        if (out != nullptr)
            *out = text;
        return result;
    }
    signed char sir(const Bytes &operands)
    {
        signed char result;
        run(scanPlayShift, SIR, operands, result);
        return result;
    }
    signed char amble_cmd(unsigned char code, const Bytes &operands)
    {
        signed char result;
        run(scanPlayAmble, code, operands, result);
        return result;
    }
    // Selects an instruction of the built-in device by its opcode.
    void instruction(uint8_t opcode) { ASSERT_EQ(sir(shift(8, {{TDI, wire(opcode, 8)}})), 0); }
};

TEST_F(Shift, SdrWithHeaderAndTrailerGivesNineteenPulses)
{
    ASSERT_EQ(amble_cmd(HDR, amble(2, {0x80})), 0);
    ASSERT_EQ(amble_cmd(TDR, amble(1, {0x80})), 0);
    g_ucEndDR = IDLE;
    scanPlayStateMachine(IDLE);
    clear_log();
    ASSERT_EQ(sdr(shift(8, {{TDI, {0x5A}}})), 0);
    // 4 pulses lead from Run-Test/Idle to Pause-DR and 2 on to Shift-DR, then come 2 + 8 + 1 bits
    // and 2 pulses back to Run-Test/Idle. The eleventh bit goes out with TMS high, so it is also
    // the first step of the exit.
    EXPECT_EQ(pulses(), 19u);
    EXPECT_EQ(board->log.tms_string(), "1010"
                                       "10"
                                       "0000000000"
                                       "1"
                                       "10");
    EXPECT_EQ(board->log.tdi_string(6, 17), std::string("10") + "01011010" + "1") << "header, data, trailer";
    EXPECT_EQ(tap(), qxb::tap::State::run_test_idle);
}

TEST_F(Shift, CompareCopiesBackAndDisplays)
{
    // The chain captures 0x0C0FFEE1, and a short field sees only its low bits: 12 bits read 0xEE1,
    // so an expected 0x6E1 differs in bit 11 alone. `output` is the whole text printed, so an
    // empty string demands silence.
    struct Case {
        const char *what;
        Bytes operands;
        signed char result;
        std::string output;
    };
    const Case cases[] = {
        {"IDCODE matches", shift(32, {{TDI, Bytes(4, 0)}, {TDO, wire(0x0C0FFEE1, 32)}}), 0, ""},
        {"IDCODE differs", shift(32, {{TDI, Bytes(4, 0)}, {TDO, wire(0x0C0FFEE0, 32)}}), -1, ""},
        {"masked bit is not compared",
         shift(32, {{TDI, Bytes(4, 0)}, {TDO, wire(0x0C0FFEE0, 32)}, {MASK, wire(0xFFFFFFFE, 32)}}), 0, ""},
        // The bits past the field in its last byte are no part of the compare.
        {"12 bits match, padding bits set", shift(12, {{TDI, Bytes(2, 0)}, {TDO, {0x87, 0x7F}}, {MASK, {0xFF, 0xFF}}}),
         0, ""},
        {"the last of 12 bits differs", shift(12, {{TDI, Bytes(2, 0)}, {TDO, wire(0x6E1, 12)}}), -1, ""},
        {"the last of 7 bits differs", shift(7, {{TDI, {0}}, {TDO, wire(0x21, 7)}}), -1, ""},
        {"9 bits match", shift(9, {{TDI, Bytes(2, 0)}, {TDO, wire(0x0E1, 9)}}), 0, ""},
        {"display", shift(32, {{TDO, Bytes(4, 0)}, {MASK, Bytes(4, 0)}}), 0, "Display Data: 0x0C0FFEE1\n\n"},
        {"display of 12 bits", shift(12, {{TDO, Bytes(2, 0)}, {MASK, Bytes(2, 0)}}), 0, "Display Data: 0x0EE1\n\n"},
        {"display of 1 bit", shift(1, {{TDO, {0}}, {MASK, {0}}}), 0, "Display Data: 0x01\n\n"},
        {"display of no bit", shift(0, {{TDO, {}}, {MASK, {}}}), 0, "Display Data: 0x\n\n"},
        {"one non-zero mask byte ends display", shift(32, {{TDO, wire(0x0C0FFEE1, 32)}, {MASK, {0, 0, 0, 1}}}), 0, ""},
    };
    for (const Case &c : cases) {
        // Reset selects IDCODE again and makes the next shift capture it. Without this a case
        // would read back what the case before it shifted in.
        scanPlayStateMachine(RESET);
        std::string out;
        EXPECT_EQ(sdr(c.operands, &out), c.result) << c.what;
        EXPECT_EQ(out, c.output) << c.what;
        // The bit count of the shift just run. bits / 8 + 1 takes in a partly filled last byte, 2
        // bytes for 12 bits; for 32 bits it also compares the byte after the field.
        const unsigned bits = g_usiDataSize;
        EXPECT_EQ(Bytes(g_pucOutData, g_pucOutData + bits / 8 + 1), Bytes(g_pucInData, g_pucInData + bits / 8 + 1))
            << c.what << ": the TDI data is the next expected data";
    }
}

// Long fields are compared a word of 32 bits at a time, then byte by byte: a wrong bit is
// found wherever it lies, before, at and after the joins, and a mask bit still excludes it.
TEST_F(Shift, LongComparesFindEveryWrongBit)
{
    instruction(0xFF);  // BYPASS: TDO is TDI one bit later, after a captured 0
    g_ucEndDR = IDLE;   // so that every shift starts with a capture
    const uint64_t tdi = 0xA5C3F00F96E1B44Bu;
    for (const unsigned bits : {32u, 33u, 40u, 63u, 64u}) {
        // Shifting a 64-bit value by 64 is undefined in C++, so the full-width field is a case of
        // its own.
        const uint64_t field = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
        // The captured 0 comes out first and the top TDI bit stays in the register. For a 4-bit
        // TDI of 1011 the expected value is 0110.
        const uint64_t tdo = (tdi << 1) & field;
        EXPECT_EQ(sdr(shift(bits, {{TDI, wire(tdi & field, bits)}, {TDO, wire(tdo, bits)}})), 0) << bits << " bits";
        // Bits 31 and 32 lie on either side of the word join, and bits - 1 is the end of the
        // field. Places beyond a shorter field are skipped below.
        for (const unsigned wrong : {0u, 7u, 31u, 32u, bits - 1}) {
            if (wrong >= bits)
                continue;
            const uint64_t flipped = tdo ^ (uint64_t{1} << wrong);
            EXPECT_EQ(sdr(shift(bits, {{TDI, wire(tdi & field, bits)}, {TDO, wire(flipped, bits)}})), -1)
                << bits << " bits, bit " << wrong << " wrong";
            const uint64_t mask = field & ~(uint64_t{1} << wrong);
            EXPECT_EQ(
                sdr(shift(bits,
                          {{TDI, wire(tdi & field, bits)}, {TDO, wire(flipped, bits)}, {MASK, wire(mask, bits)}})),
                0)
                << bits << " bits, bit " << wrong << " masked";
        }
    }
}

// A compare leaves its last bit unclocked for the trailer or the exit move, except in a
// cascade: fields of one byte, of one word and of a word and a bit.
TEST_F(Shift, CompareClocksItsLastBitOnlyInACascade)
{
    for (const unsigned bits : {8u, 32u, 33u}) {
        for (const bool cascade : {false, true}) {
            scanPlayStateMachine(RESET);
            scanPlayStateMachine(DRPAUSE);
            scanPlayStateMachine(DRSHIFT);
            g_usFlowControl = cascade ? FC_CASCADE : 0;
            clear_log();
            const Bytes zeros((bits + 7) / 8, 0);
            // The result is dropped on purpose: the captured IDCODE is not zero, so this compare
            // fails, and only the pulses and the end state matter here.
            sdr(shift(bits, {{TDI, zeros}, {TDO, zeros}}));
            // Already in Shift-DR: no entry move; without a cascade the exit to DRPAUSE is 2 pulses.
            EXPECT_EQ(pulses(), cascade ? bits : bits - 1 + 2) << bits << " bits, cascade " << cascade;
            EXPECT_EQ(g_cCurrentJTAGState, cascade ? DRSHIFT : DRPAUSE) << bits << " bits";
        }
    }
}

TEST_F(Shift, ReusetdoComparesAgainstThePreviousTdi)
{
    instruction(0x10);  // DATA, a storage register
    ASSERT_EQ(sdr(shift(64, {{TDI, wire(0x1122334455667788ull, 64)}})), 0);
    // Each shift reads out what the one before sent. The next one sends zeros yet still expects
    // 0x1122334455667788, so the expected data lags one shift behind TDI.
    EXPECT_EQ(sdr(shift(64, {{TDI, wire(0x1122334455667788ull, 64)}, {REUSETDO, {}}})), 0);
    EXPECT_EQ(sdr(shift(64, {{TDI, Bytes(8, 0)}, {REUSETDO, {}}})), 0) << "reads back what the last shift wrote";
    EXPECT_EQ(Bytes(g_pucOutData, g_pucOutData + 8), Bytes(8, 0)) << "and expects its zeros next";
}

TEST_F(Shift, UsercodeCheck)
{
    instruction(0x03);  // USERCODE, a storage register holding 0xFFFFFFFF
    // The flag changes how a single compare ends: a match returns 1, a mismatch returns 0 instead
    // of -1, both print a message, and the flag is then cleared. The third shift below shows the
    // clearing, as it fails like an ordinary compare and prints nothing.
    g_usFlowControl |= FC_VERIFYUSERCODE;
    std::string out;
    // Sending ones leaves 0xFFFFFFFF in the register for the reads that follow.
    EXPECT_EQ(sdr(shift(32, {{TDI, Bytes(4, 0xFF)}, {TDO, wire(0xFFFFFFFF, 32)}}), &out), 1);
    EXPECT_EQ(out, "USERCODE verification passed.  Programming aborted. \n\n");
    EXPECT_FALSE(g_usFlowControl & FC_VERIFYUSERCODE);

    g_usFlowControl |= FC_VERIFYUSERCODE;
    EXPECT_EQ(sdr(shift(32, {{TDI, Bytes(4, 0xFF)}, {TDO, wire(0x12345678, 32)}}), &out), 0);
    EXPECT_EQ(out, "USERCODE verification failed.  Continue programming......\n\n");
    EXPECT_EQ(sdr(shift(32, {{TDI, Bytes(4, 0xFF)}, {TDO, wire(0x12345678, 32)}}), &out), -1);
    EXPECT_EQ(out, "");

    g_usFlowControl |= FC_VERIFYUSERCODE;
    EXPECT_EQ(sdr(shift(32, {{TDO, Bytes(4, 0)}, {MASK, Bytes(4, 0)}}), &out), 1) << "no bit compared";
    EXPECT_EQ(out, "Display Data: 0xFFFFFFFF\n\nUSERCODE verification passed.  Programming aborted. \n\n");
}

TEST_F(Shift, ChecksumSumsBitsByTheirPlaceInTheRun)
{
    use_chain(qxb::test::chain_from_json(R"({"devices": [{"name": "c", "ir_length": 2, "ir_capture": "0x1",
        "instructions": {"SUM": {"opcode": "0x2", "register": "SUM"}},
        "registers": {"SUM": {"length": 16, "capture": "0x0301"}}}]})"));
    g_usMaxSize = 16;
    ASSERT_EQ(sir(shift(2, {{TDI, wire(2, 2)}})), 0);
    // A start that is no multiple of 8 makes a bit's place in the run differ from its place in its
    // byte.
    g_uiChecksumIndex = 3;
    std::string out;
    EXPECT_EQ(sdr(shift(16, {{TDO, Bytes(2, 0)}, {CMASK, Bytes(2, 0xFF)}}), &out), 0);
    EXPECT_EQ(out, "");
    // 0x0301 has bits 0, 8 and 9 set. Counted from index 3 they fall on places 3, 11 and 12, which
    // modulo 8 weigh 8, 8 and 16, together 32. The index then moves on by the 16 bits read.
    EXPECT_EQ(g_usChecksum, 32u);
    EXPECT_EQ(g_uiChecksumIndex, 19u);

    // A display read prints the sum collected so far and clears it. From Pause-DR the
    // next shift would not capture again: go through Run-Test/Idle.
    scanPlayStateMachine(IDLE);
    EXPECT_EQ(sdr(shift(16, {{TDO, Bytes(2, 0)}, {MASK, Bytes(2, 0)}}), &out), 0);
    EXPECT_EQ(out, "Display Data: 0x0301\n\nData Checksum: 0020\n\n");
    EXPECT_EQ(g_usChecksum, 0u);
}

// Counts reads of the input register: one per sampled TDO bit.
class CountingBus final : public qxb::port::Bus {
public:
    explicit CountingBus(qxb::port::Bus &inner) : inner_(inner) {}
    uint32_t read32(uint32_t address) override
    {
        // Only this one address counts; other reads and all writes pass through uncounted.
        if (address == GPIO1_BASE + GPIO_IR)
            ++samples;
        return inner_.read32(address);
    }
    void write32(uint32_t address, uint32_t value) override { inner_.write32(address, value); }
    unsigned samples = 0;

private:
    // Not owned: the wrapped bus must outlive the port that holds this wrapper.
    qxb::port::Bus &inner_;
};

// Another port's view of the board's clock.
class ClockView final : public qxb::port::Clock {
public:
    // Time and waits both go to the wrapped clock, so a wait made through the new port shows in
    // that port's own time.
    explicit ClockView(qxb::port::Clock &inner) : inner_(inner) {}
    uint64_t now_ns() const override { return inner_.now_ns(); }
    void wait_us(uint32_t us) override { inner_.wait_us(us); }

private:
    qxb::port::Clock &inner_;
};

TEST_F(Shift, VendorThreeRetriesThirtyTimes)
{
    struct Case {
        int8_t vendor;
        unsigned reads;
        uint64_t waited_us;
    };
    // Vendor 3 reads once and then retries 30 times, which gives 31 * 32 = 992 samples and 30
    // waits of 1000 us. Vendors 1 and 2 give up after the first failed read.
    for (const Case &c : {Case{1, 1, 0}, Case{2, 1, 0}, Case{3, 31, 30 * 1000}}) {
        g_cVendor = c.vendor;
        scanPlayStateMachine(RESET);
        // A port of its own over the board's controller and clock, so the samples are counted.
        auto counting = qxb::port::bus_port(std::make_unique<CountingBus>(board->gpio),
                                            std::make_unique<ClockView>(board->clock), {4u, 100, std::nullopt});
        const auto &bus = static_cast<const CountingBus &>(counting->bus());
        // Declared after the port, so it is destroyed first and the engine is never left bound to
        // a port that is gone.
        qxb::port::PortBinding binding(*counting);
        const uint64_t start_ns = counting->now_ns();
        // The expected value never equals the IDCODE, so every read fails and the retries run out.
        EXPECT_EQ(sdr(shift(32, {{TDI, Bytes(4, 0)}, {TDO, wire(0x0BADF00D, 32)}})), -1);
        EXPECT_EQ(bus.samples, c.reads * 32) << "vendor " << int(c.vendor);
        // Each access costs 100 ns of emulated time, the figure given to the port above. Taking
        // that away leaves just the time spent waiting.
        const uint64_t access_ns = counting->stats().accesses * 100;
        EXPECT_EQ(counting->now_ns() - start_ns - access_ns, c.waited_us * 1000) << "vendor " << int(c.vendor);
    }
}

TEST_F(Shift, CascadeMakesOneLongShift)
{
    scanPlayStateMachine(IRPAUSE);
    scanPlayStateMachine(IRSHIFT);
    g_usFlowControl |= FC_CASCADE;
    clear_log();
    const uint64_t before = qxb::port::bound_port()->stats().accesses;
    ASSERT_EQ(sir(shift(8, {{TDI, {0xC3}}})), 0);
    EXPECT_EQ(board->log.tdi_string(), "11000011") << "n pulses in cascade mode";
    EXPECT_EQ(board->log.tms_string(), "00000000") << "no move before or after";
    EXPECT_EQ(g_cCurrentJTAGState, IRSHIFT);
    EXPECT_GT(qxb::port::bound_port()->stats().accesses, before);

    // SDR in cascade: a header only when it starts from DRPAUSE.
    g_usHeadDR = 3;
    for (signed char from : {DRPAUSE, IRPAUSE}) {
        scanPlayStateMachine(RESET);
        scanPlayStateMachine(from);
        clear_log();
        ASSERT_EQ(sdr(shift(4, {{TDI, {0xF0}}})), 0);
        EXPECT_EQ(g_cCurrentJTAGState, DRSHIFT);
        // Pause-DR reaches Shift-DR by TMS 1, 0. Pause-IR has to go through Update-IR and
        // Capture-DR, by 1, 1, 1, 0, 0. What remains is 3 header and 4 data bits, or the 4 data
        // bits alone.
        const size_t move = from == DRPAUSE ? 2 : 5;
        EXPECT_EQ(pulses() - move, from == DRPAUSE ? 7u : 4u) << int(from);
    }

    // The closing shift without cascade: no entry, data, normal exit.
    g_usFlowControl &= static_cast<uint16_t>(~FC_CASCADE);
    g_usHeadDR = 0;
    clear_log();
    ASSERT_EQ(sdr(shift(4, {{TDI, {0xA0}}})), 0);
    EXPECT_EQ(board->log.tms_string(), "000"
                                       "10");
    EXPECT_EQ(board->log.tdi_string(0, 4), "1010");
    EXPECT_EQ(g_cCurrentJTAGState, DRPAUSE);
}

TEST_F(Shift, SendsAndTheLastBit)
{
    scanPlayMemManager(static_cast<signed char>(TDI), 8);
    g_pucInData[0] = 0x80;
    for (bool cascade : {false, true}) {
        g_usFlowControl = cascade ? FC_CASCADE : 0;
        for (unsigned short bits : {0, 1}) {
            // TDI starts low, so the high level checked below must come from the send, even where
            // it gives no pulse.
            writePort(g_ucPinTDI, 0);
            clear_log();
            scanPlaySend(bits);
            EXPECT_EQ(pulses(), cascade ? 1u : 0u) << bits;
            EXPECT_TRUE(board->log.tdi()) << "bit 7 of byte 0 is on TDI";
        }
    }
}

TEST_F(Shift, Ambles)
{
    EXPECT_EQ(amble_cmd(HIR, amble(12, {0xAB, 0xC0})), 0);
    EXPECT_EQ(g_usHeadIR, 12);
    // Kept to show that the buffer is neither freed nor replaced by the zero length.
    unsigned char *hir = g_pucHIRData;
    EXPECT_EQ(amble_cmd(HIR, num(0)), 0);
    EXPECT_EQ(g_usHeadIR, 0);
    EXPECT_EQ(g_pucHIRData, hir) << "a length of 0 leaves the data";
    EXPECT_EQ(g_usIntelDataIndex, 1u) << "and reads nothing more";

    g_usDataType |= DT_COMPRESS;
    EXPECT_EQ(amble_cmd(TDR, amble(8, {0x3C})), 0);
    EXPECT_EQ(g_pucTDRData[0], 0x3C) << "never a scheme byte";
    EXPECT_TRUE(g_usDataType & DT_COMPRESS);

    // ENDFILE stands where ENDDATA is due. The error comes after the length and the data byte have
    // been stored.
    EXPECT_EQ(amble_cmd(HDR, cat({num(8), {TDI, 0x99, ENDFILE}})), -4);
    EXPECT_EQ(g_usHeadDR, 8) << "the new length stays in force";
    EXPECT_EQ(g_pucHDRData[0], 0x99);
}

TEST_F(Shift, MalformedShiftsFailWithoutOverrun)
{
    g_usMaxSize = 8;
    EXPECT_EQ(sdr(shift(32, {{TDI, {0x12, 0x34, 0x56, 0x78}}})), -4) << "past the buffer that MAXSIZE sized";
    EXPECT_EQ(g_cCurrentJTAGState, DRSHIFT) << "the chain stays in the shift state";
    // The failed shift left the chain in Shift-DR, so the next case needs a reset to start from a
    // known state.
    scanPlayStateMachine(RESET);
    EXPECT_EQ(sdr(cat({num(8), {TDI, 0x12}})), -4) << "block cut off";
    scanPlayStateMachine(RESET);
    signed char result;
    // The operands begin like a normal shift, but the command is neither SIR nor SDR and is
    // refused.
    run(scanPlayShift, TDO, num(8), result);
    EXPECT_EQ(result, -4);
}

TEST_F(Shift, ShiftBeforeAnyTdiFieldSendsZeros)
{
    g_usMaxSize = 32;
    instruction(0x10);
    // This has to follow instruction(), whose own SIR carries a TDI field and would leave a buffer
    // behind.
    scanPlayFreeMem();
    EXPECT_EQ(sdr(shift(32, {{TDO, Bytes(4, 0)}})), 0) << "DATA holds 0 from its reset";
    ASSERT_NE(g_pucInData, nullptr);
    EXPECT_EQ(Bytes(g_pucInData, g_pucInData + 4), Bytes(4, 0));
}

TEST_F(Shift, ReadModifyWriteUnderDmask)
{
    g_ucEndDR = IDLE;
    instruction(0x10);
    ASSERT_EQ(sdr(shift(64, {{TDI, wire(0xAAAAAAAA55555555ull, 64)}})), 0);
    clear_log();
    // DMASK picks bits 16 to 31 from the new data, 0x90AB, and the rest keeps the stored
    // 0xAAAAAAAA....5555.
    ASSERT_EQ(sdr(shift(64, {{TDI, wire(0x1234567890ABCDEFull, 64)}, {DMASK, wire(0x00000000FFFF0000ull, 64)}})), 0);
    const auto stored = board->chain.storage_value(0, "DATA");
    ASSERT_TRUE(stored.has_value());
    uint64_t value = 0;
    for (size_t i = 0; i < stored->size(); ++i)
        if ((*stored)[i])
            value |= 1ull << i;
    EXPECT_EQ(value, 0xAAAAAAAA90AB5555ull);
    // TMS 1, 1 is the step from Exit1-DR to Update-DR. The first and last match being the same
    // means it occurs no more than once.
    EXPECT_EQ(board->log.tms_string().find("11"), board->log.tms_string().rfind("11"))
        << "no Update-DR between the two passes: " << board->log.tms_string();
}

TEST_F(Shift, LvdsPairsKeepNegativeBitsComplementary)
{
    scanPlayMemManager(static_cast<signed char>(LVDS), 2);
    g_usLVDSPairCount = 2;
    // Bit 1 is the negative side of bit 0, and bit 5 that of bit 4. DMASK below covers only the
    // two negative bits.
    g_pLVDSList[0] = {0, 1, 0};
    g_pLVDSList[1] = {4, 5, 0};
    scanPlayMemManager(static_cast<signed char>(TDI), 8);
    scanPlayMemManager(static_cast<signed char>(DMASK), 8);
    g_pucInData[0] = 0xC4;        // bits 0, 1 and 5 set
    g_pucOutDMaskData[0] = 0x44;  // bits 1 and 5
    g_usDataType = DT_TDI | DT_DMASK;
    scanPlayStateMachine(DRPAUSE);
    scanPlayStateMachine(DRSHIFT);
    clear_log();
    EXPECT_EQ(scanPlayReadandSave(8), 0);
    EXPECT_EQ(pulses(), 7u);
    EXPECT_EQ(g_pLVDSList[0].ucUpdate, 1);
    EXPECT_EQ(g_pLVDSList[1].ucUpdate, 1);
    // Captured IDCODE bits 0 to 7 (0xE1: 1,0,0,0,0,1,1,1), bits 1 and 5 from TDI (1, 1),
    // then bit 1 made the complement of bit 0.
    EXPECT_EQ(g_pucOutData[0], 0x87);
}

}  // namespace
