// SPDX-License-Identifier: Apache-2.0
#include <cstring>

#include <gtest/gtest.h>

#include "scanplay_ui/scanplay_ui.h"

namespace {

class BufferManager : public ::testing::Test {
protected:
    // Starts from no buffers and a remembered size of 0, since the tests compare g_usPreviousSize
    // and null pointers exactly.
    void SetUp() override
    {
        scanPlayFreeMem();
        scanPlayRestoreLoadState();
        g_usPreviousSize = 0;
    }
    void TearDown() override { scanPlayFreeMem(); }
};

// The manager takes a signed char, so a code such as 0x90 arrives as a negative number and must
// still be told apart correctly.
signed char code(unsigned char c)
{
    return static_cast<signed char>(c);
}

TEST_F(BufferManager, FirstTdiMakesTdoAndDataBuffersAreKept)
{
    scanPlayMemManager(code(TDI), 100);
    ASSERT_NE(g_pucInData, nullptr);
    ASSERT_NE(g_pucOutData, nullptr);
    // 100 bits give 100 / 8 = 12 whole bytes, and two more are added: 14. The single TDI request
    // has made the TDO buffer with the same size.
    EXPECT_EQ(scanPlayBufferBytes(code(TDI)), 14u);
    EXPECT_EQ(scanPlayBufferBytes(code(TDO)), 14u);
    EXPECT_EQ(g_usPreviousSize, 100);

    unsigned char *in = g_pucInData;
    unsigned char *out = g_pucOutData;
    out[0] = 0xA5;
    scanPlayMemManager(code(TDO), 100);
    EXPECT_EQ(g_pucOutData, out);
    EXPECT_EQ(g_pucOutData[0], 0xA5);
    scanPlayMemManager(code(TDI), 100);
    EXPECT_EQ(g_pucInData, in);
    EXPECT_EQ(g_pucOutData, out);

    scanPlayMemManager(code(MASK), 100);
    unsigned char *mask = g_pucOutMaskData;
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(scanPlayBufferBytes(code(MASK)), 14u);
    scanPlayMemManager(code(MASK), 100);
    EXPECT_EQ(g_pucOutMaskData, mask);
}

TEST_F(BufferManager, SizesOfAlwaysNewBuffers)
{
    struct Case {
        unsigned char target;
        unsigned short size;
        uint32_t bytes;
    };
    // The bit-sized buffers get size / 8 + 2 bytes, so 12 bits give 1 + 2 = 3 and 0 bits still
    // give 2. The heap size is already in bytes, hence 10 + 2 = 12. For LVDS the number counts
    // records, without spares.
    const Case cases[] = {
        {HIR, 12, 3}, {TIR, 7, 2}, {HDR, 0, 2}, {TDR, 8, 3}, {HEAP, 10, 12}, {LCOUNT_BUFFER, 0, 2}, {LVDS, 3, 3},
    };
    for (const Case &c : cases) {
        scanPlayMemManager(code(c.target), c.size);
        EXPECT_EQ(scanPlayBufferBytes(code(c.target)), c.bytes) << "target " << int(c.target);
    }
    ASSERT_NE(g_pLVDSList, nullptr);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(g_pLVDSList[i].usPositiveIndex, 0);
        EXPECT_EQ(g_pLVDSList[i].usNegativeIndex, 0);
        EXPECT_EQ(g_pLVDSList[i].ucUpdate, 0);
    }
    EXPECT_EQ(g_pucHeapMemory[10], 0xFF) << "spare heap bytes read as end of data";
}

TEST_F(BufferManager, HeaderRequestReplacesTheBuffer)
{
    scanPlayMemManager(code(HIR), 12);
    g_pucHIRData[0] = 0x77;
    // The size is unchanged, so the replacement does not depend on growth. The test looks at the
    // content because a new allocation may get the same address.
    scanPlayMemManager(code(HIR), 12);
    ASSERT_NE(g_pucHIRData, nullptr);
    EXPECT_EQ(g_pucHIRData[0], 0) << "always new: the old content is gone";
}

TEST_F(BufferManager, CodesWithoutBufferChangeNothing)
{
    scanPlayMemManager(code(TDI), 16);
    unsigned char *in = g_pucInData;
    for (unsigned char c : {CMASK, ENDDATA, TRST, static_cast<unsigned char>(0x72), static_cast<unsigned char>(0x90)}) {
        // The size 200 differs from 16, so a code wrongly treated as a buffer request would show
        // in g_usPreviousSize.
        scanPlayMemManager(code(c), 200);
        EXPECT_EQ(g_usPreviousSize, 16) << "code " << int(c);
    }
    EXPECT_EQ(g_pucInData, in);
    EXPECT_EQ(g_pucOutMaskData, nullptr);
}

TEST_F(BufferManager, KeptBufferGrowsWithItsContentWhenMaxsizeChanges)
{
    scanPlayMemManager(code(TDI), 8);
    g_pucInData[0] = 0x5A;
    scanPlayMemManager(code(MASK), 64);
    scanPlayMemManager(code(TDO), 64);
    // The TDI buffer began with 8 / 8 + 2 = 3 bytes and must now have 10. MASK and TDO asked for
    // the new size first, and TDI must still grow, with its first byte carried over.
    scanPlayMemManager(code(TDI), 64);
    EXPECT_EQ(scanPlayBufferBytes(code(TDI)), 64u / 8 + 2);
    EXPECT_EQ(g_pucInData[0], 0x5A);
}

TEST_F(BufferManager, FreeMemReleasesEverythingAndCanRepeat)
{
    // TDO is not in the list because the TDI request makes its buffer. The second scanPlayFreeMem
    // below finds only null pointers and must accept them.
    for (unsigned char c : {TDI, MASK, DMASK, HIR, TIR, HDR, TDR, HEAP, LCOUNT_BUFFER, LVDS})
        scanPlayMemManager(code(c), 40);
    scanPlayFreeMem();
    for (unsigned char *p : {g_pucInData, g_pucOutData, g_pucOutMaskData, g_pucOutDMaskData, g_pucHIRData, g_pucTIRData,
                             g_pucHDRData, g_pucTDRData, g_pucHeapMemory, g_pucIntelBuffer})
        EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_pLVDSList, nullptr);
    scanPlayFreeMem();
    EXPECT_EQ(scanPlayBufferBytes(code(TDI)), 0u);
}

}  // namespace
