// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "feed.h"
#include "format_cases.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Numbers : public qxb::test::Feed {};

TEST_F(Numbers, Leb128)
{
    for (const auto &c : qxb::test::number_cases()) {
        feed_lcount(c.bytes);
        EXPECT_EQ(static_cast<uint32_t>(scanPlayDataSize()), c.value) << c.what;
        EXPECT_EQ(g_usIntelDataIndex, c.consumed) << c.what;
    }
    // Cut off by the end of the data: what was gathered, after at most five bytes.
    feed_lcount({0x85});
    // The byte 0x85 gives 5 and says that more follows. Each missing byte then counts as 0xFF,
    // adding seven one bits, and the fifth has room for only four in 32 bits. The result is
    // 0xFFFFFF85, and the index stays at 1 because reading past the end does not advance it.
    EXPECT_EQ(static_cast<uint32_t>(scanPlayDataSize()),
              0x05u | (0x7Fu << 7) | (0x7Fu << 14) | (0x7Fu << 21) | (0xFu << 28));
    EXPECT_EQ(g_usIntelDataIndex, 1u);
}

class Fields : public qxb::test::Feed {
protected:
    // Reads one field of the given bit count from the source bytes. For compressed data, the first
    // source byte is the scheme.
    Bytes read_field(unsigned bits, const Bytes &source, bool compressed)
    {
        g_usiDataSize = static_cast<uint16_t>(bits);
        if (compressed)
            g_usDataType |= DT_COMPRESS;
        feed_lcount(source);
        // The size is rounded up to whole bytes. The 0xEE filling makes any byte the reader fails
        // to write visible in the comparison.
        Bytes out((bits + 7) / 8, 0xEE);
        scanPlayData(out.data());
        consumed = g_usIntelDataIndex;
        // Drops DT_COMPRESS and the source flag, so a plain read can follow a compressed one in
        // the same test.
        g_usDataType = 0;
        return out;
    }
    // Bytes taken by the last read_field call, saved there for the checks that follow.
    size_t consumed = 0;
};

TEST_F(Fields, CompressionSchemes)
{
    for (const auto &c : qxb::test::field_cases()) {
        // The whole vector is filled with the scheme value, then the payload overwrites all but
        // the first byte. That leading byte is why the consumed count is compared with c.consumed
        // + 1.
        Bytes source(c.payload.size() + 1, c.scheme);
        std::copy(c.payload.begin(), c.payload.end(), source.begin() + 1);
        EXPECT_EQ(read_field(static_cast<unsigned>(8 * c.field_bytes), source, true), c.field) << c.what;
        EXPECT_EQ(consumed, c.consumed + 1) << c.what;
    }
    // The scheme byte 0x55 is 85. All 44 bytes, the scheme and the 43 behind it, are consumed
    // although the field itself is only one byte long.
    Bytes period85(44, 0x11);
    period85[0] = 0x55;
    EXPECT_EQ(read_field(8, period85, true), Bytes{0x00}) << "0x55 outside a repeat body is the period 85";
    EXPECT_EQ(consumed, 44u);
    EXPECT_EQ(read_field(16, {0x55, 0x66}, false), (Bytes{0x55, 0x66})) << "0x55 is data outside a repeat body";
}

TEST_F(Fields, MarkerTakesTheFieldFromTheFile)
{
    // Compressed: the scheme byte 0x55 in the heap sends scheme and data to the file.
    feed_file({0x00, 0xAB, 0xCD, 0x99});
    feed_heap({0x55, 0x00, 0x11, 0x22});
    g_usDataType |= DT_COMPRESS;
    g_usiDataSize = 16;
    Bytes field(2);
    scanPlayData(field.data());
    EXPECT_EQ(field, (Bytes{0xAB, 0xCD}));
    EXPECT_TRUE(g_usDataType & DT_HEAP) << "the heap is the source again";
    // The second field takes its scheme 0x00 and the data 0x11, 0x22 from the heap. The marker
    // thus redirected just one field, and 0x99 stays unread in the file.
    scanPlayData(field.data());
    EXPECT_EQ(field, (Bytes{0x11, 0x22}));
    EXPECT_EQ(rest_of_file(), (Bytes{0x99}));
}

TEST_F(Fields, MarkerInUncompressedBodySwitchesMidField)
{
    feed_file({0xA1, 0xA2, 0x77});
    feed_heap({0x12, 0x55, 0x34});
    g_usiDataSize = 24;
    Bytes field(3);
    // The field needs three bytes. The first comes from the heap, the marker 0x55 is dropped
    // without counting as data, and the remaining two come from the file.
    scanPlayData(field.data());
    EXPECT_EQ(field, (Bytes{0x12, 0xA1, 0xA2}));
    EXPECT_TRUE(g_usDataType & DT_HEAP);
    EXPECT_EQ(GetByte(), 0x34) << "the next byte comes from the heap again";
    EXPECT_EQ(rest_of_file(), (Bytes{0x77}));
}

class DataBlocks : public qxb::test::Feed {
protected:
    signed char block(const Bytes &bytes, unsigned bits = 16)
    {
        g_usiDataSize = static_cast<uint16_t>(bits);
        feed_lcount(bytes);
        const signed char result = scanPlayDataCode();
        // Only the source flag is cleared. The field flags must survive, because the tests check
        // them after the call.
        g_usDataType &= static_cast<uint16_t>(~DT_LCOUNT);
        return result;
    }
};

TEST_F(DataBlocks, FlagsBuffersAndErrors)
{
    g_usMaxSize = 16;
    EXPECT_EQ(block({ENDDATA}), 0);
    EXPECT_EQ(g_usDataType & (DT_TDI | DT_TDO | DT_MASK | DT_CMASK | DT_DMASK), 0);

    EXPECT_EQ(block({TDI, 0x12, 0x34, TDO, 0x56, 0x78, MASK, 0xFF, 0x00, CMASK, 0x0F, 0xF0, ENDDATA}), 0);
    EXPECT_EQ(g_usDataType & (DT_TDI | DT_TDO | DT_MASK | DT_CMASK), DT_TDI | DT_TDO | DT_MASK | DT_CMASK);
    EXPECT_EQ(Bytes(g_pucInData, g_pucInData + 2), (Bytes{0x12, 0x34}));
    EXPECT_EQ(Bytes(g_pucOutData, g_pucOutData + 2), (Bytes{0x56, 0x78}));
    EXPECT_EQ(Bytes(g_pucOutMaskData, g_pucOutMaskData + 2), (Bytes{0x0F, 0xF0})) << "CMASK shares the mask buffer";

    // Depends on the block before it: the TDO bytes 0x56, 0x78 stored there are used again, so the
    // order of these blocks matters.
    EXPECT_EQ(block({REUSETDO, ENDDATA}), 0);
    EXPECT_TRUE(g_usDataType & DT_TDO);
    EXPECT_FALSE(g_usDataType & DT_TDI) << "flags are cleared at the start of every block";
    EXPECT_EQ(Bytes(g_pucOutData, g_pucOutData + 2), (Bytes{0x56, 0x78})) << "REUSETDO reads no byte";

    // Besides unknown codes the list has a TDI field with no ENDDATA behind it. With 16-bit
    // fields, the last entry is complete except that 0x17 is not accepted as a field code.
    for (const Bytes &bad : {Bytes{0x80}, Bytes{ENDFILE}, Bytes{TDI, 0, 0}, Bytes{0x17, 0, 0, ENDDATA}})
        EXPECT_EQ(block(bad), -4) << ::testing::PrintToString(bad);
}

TEST_F(DataBlocks, CmaskBeforeMaskAndFieldsBeyondMaxsize)
{
    g_usMaxSize = 16;
    // There was no MASK field before, so CMASK itself has to bring the shared mask buffer into
    // being.
    EXPECT_EQ(block({CMASK, 0xAA, 0x55, ENDDATA}), 0);
    ASSERT_NE(g_pucOutMaskData, nullptr);
    EXPECT_EQ(g_pucOutMaskData[0], 0xAA);

    // 16 bits of MAXSIZE give 4 bytes: a 40-bit field would run past them.
    EXPECT_EQ(block({TDI, 1, 2, 3, 4, 5, ENDDATA}, 40), -4);
}

TEST_F(DataBlocks, HeapFlagIsRestoredOnEveryRoad)
{
    g_usMaxSize = 8;
    // The block never reaches ENDDATA, so reading ends with -4. DT_HEAP must be set again on this
    // error path as well, or later reads would use the wrong source.
    feed_heap({TDI, 0x01, 0x13});
    g_usiDataSize = 8;
    EXPECT_EQ(scanPlayDataCode(), -4);
    EXPECT_TRUE(g_usDataType & DT_HEAP);
}

class WalkingBit : public qxb::test::Feed {};

TEST_F(WalkingBit, ShiftRightAndLeft)
{
    struct Case {
        unsigned char mode;
        unsigned bits;
        Bytes before;
        unsigned shift;
        Bytes after;
    };
    // The field is one long bit string with the top bit of byte 0 first. SHR moves toward that
    // first bit: bit 0 of {0x00, 0x01} moved by 9 becomes {0x02, 0x00}. SHL moves toward the end:
    // {0x02, 0x00, 0x00} moved by 10 becomes {0x00, 0x00, 0x80}. Bits pushed out at either end do
    // not wrap round.
    const Case cases[] = {
        {SHR, 16, {0x00, 0x01}, 9, {0x02, 0x00}},
        {SHR, 16, {0x00, 0x01}, 0, {0x00, 0x01}},
        {SHR, 16, {0x00, 0x01}, 2, {0x00, 0x04}},
        {SHR, 16, {0x40, 0x00}, 2, {0x00, 0x00}},  // past the first bit: gone
        {SHL, 16, {0x10, 0x00}, 2, {0x04, 0x00}},
        {SHL, 16, {0x01, 0x00}, 1, {0x00, 0x80}},  // carried toward the end of the field
        {SHL, 24, {0x02, 0x00, 0x00}, 10, {0x00, 0x00, 0x80}},
        {SHL, 16, {0x00, 0x02}, 2, {0x00, 0x00}},  // past the last bit: gone
    };
    for (const Case &c : cases) {
        scanPlayMemManager(static_cast<signed char>(TDI), static_cast<unsigned short>(c.bits));
        memcpy(g_pucInData, c.before.data(), c.before.size());
        g_usiDataSize = static_cast<uint16_t>(c.bits);
        scanPlayBitShift(static_cast<signed char>(c.mode), static_cast<unsigned short>(c.shift));
        EXPECT_EQ(Bytes(g_pucInData, g_pucInData + c.before.size()), c.after)
            << (c.mode == SHR ? "SHR " : "SHL ") << c.shift << " of " << ::testing::PrintToString(c.before);
        // Freed in every round so that the next case gets a buffer made for its own bit count.
        scanPlayFreeMem();
    }
}

TEST_F(WalkingBit, FlagsActOnTheNextTdiFieldOnly)
{
    g_usMaxSize = 16;
    g_usShiftValue = 2;
    g_usFlowControl = FC_SHIFTRIGHT | FC_SHIFTLEFT;
    g_usiDataSize = 16;
    // A block without a TDI field must leave both shift flags waiting, and the block with TDI
    // fields that follows clears them.
    feed_lcount({TDO, 0, 0, MASK, 0, 0, ENDDATA});
    EXPECT_EQ(scanPlayDataCode(), 0);
    EXPECT_EQ(g_usFlowControl, FC_SHIFTRIGHT | FC_SHIFTLEFT);
    feed_lcount({TDI, 0x00, 0x10, TDI, 0x00, 0x10, ENDDATA});
    EXPECT_EQ(scanPlayDataCode(), 0);
    EXPECT_EQ(g_usFlowControl, 0);
    EXPECT_EQ(g_pucInData[1], 0x10) << "the second TDI field is not moved";
}

}  // namespace
