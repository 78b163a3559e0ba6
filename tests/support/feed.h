// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_TEST_FEED_H
#define QXB_TEST_FEED_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanplay_ui/scanplay_ui.h"
#include "test_board.h"

namespace qxb::test {

// Puts bytes behind GetByte: the heap, the LCOUNT buffer or a file, as the test needs.
class Feed : public ::testing::Test {
protected:
    // The player's state is global and outlives the fixture object, so it is put back before each
    // test as well as after it.
    void SetUp() override
    {
        scanPlayFreeMem();
        scanPlayRestoreLoadState();
        g_usPreviousSize = 0;
    }
    // SetUp leaves the file pointer and the expected CRC alone, so they must be cleared here or
    // the next test would inherit them.
    void TearDown() override
    {
        if (g_pQXBFile != nullptr)
            fclose(g_pQXBFile);
        g_pQXBFile = nullptr;
        g_usExpectedCRC = 0;
        scanPlayFreeMem();
        scanPlayRestoreLoadState();
    }

    // The size is passed on as 16 bits, so at most 65535 bytes fit.
    void feed_heap(const std::vector<uint8_t> &bytes)
    {
        scanPlayMemManager(static_cast<signed char>(HEAP), static_cast<unsigned short>(bytes.size()));
        // An empty vector may give a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (!bytes.empty())
            memcpy(g_pucHeapMemory, bytes.data(), bytes.size());
        g_iHEAPSize = static_cast<uint16_t>(bytes.size());
        g_iHeapCounter = 0;
        g_usDataType |= DT_HEAP;
    }

    // DT_LCOUNT stays set until someone clears it; Engine::run does so after its command.
    void feed_lcount(const std::vector<uint8_t> &bytes)
    {
        scanPlayMemManager(static_cast<signed char>(LCOUNT_BUFFER), static_cast<unsigned short>(bytes.size()));
        if (!bytes.empty())
            memcpy(g_pucIntelBuffer, bytes.data(), bytes.size());
        g_usIntelBufferSize = static_cast<uint16_t>(bytes.size());
        g_usIntelDataIndex = 0;
        g_usDataType |= DT_LCOUNT;
    }

    // Call it once per test: TearDown closes just the file that the pointer holds at the end.
    void feed_file(const std::vector<uint8_t> &bytes)
    {
        const std::string path = write_temp_file("feed.bin", bytes);
        g_pQXBFile = fopen(path.c_str(), "rb");
        ASSERT_NE(g_pQXBFile, nullptr);
    }

    // Bytes the file still holds.
    std::vector<uint8_t> rest_of_file()
    {
        std::vector<uint8_t> rest;
        // An int keeps the byte 0xFF apart from EOF.
        for (int c = fgetc(g_pQXBFile); c != EOF; c = fgetc(g_pQXBFile))
            rest.push_back(static_cast<uint8_t>(c));
        return rest;
    }
};

}  // namespace qxb::test

#endif
