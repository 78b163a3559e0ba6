// SPDX-License-Identifier: Apache-2.0
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scanplay_ui/scanplay_ui.h"
#include "feed.h"

namespace {

using qxb::test::write_temp_file;

// Names this suite on top of the shared Feed fixture, from which the tests take feed_file.
class ByteSource : public qxb::test::Feed {};

// Runs the production CRC over data from a start value of zero. The result passes through
// g_usCalculatedCRC, so calling this destroys a CRC that a test is still gathering. Callers copy
// the global first, as after_two and crc_read do.
uint16_t crc_of(const std::string &data)
{
    g_usCalculatedCRC = 0;
    // The unsigned type hands '\xFF' over as 255, also where plain char is signed.
    for (unsigned char c : data)
        scanPlayCalculateCRC32(c);
    return g_usCalculatedCRC;
}

TEST_F(ByteSource, CrcCheckValues)
{
    EXPECT_EQ(crc_of("123456789"), 0x177F);
    EXPECT_EQ(crc_of("abc"), 0xDB53);
    // A CRC that starts at zero stays zero over a zero byte. The sized constructor is needed
    // because the literal "\0" would become an empty string and the loop would not run.
    EXPECT_EQ(crc_of(std::string(1, '\0')), 0x0000);
}

// The byte source reads the file without looking for one, so the dispatcher must not start
// on the file when none is open.
TEST_F(ByteSource, NoFileOpenIsAFileErrorBeforeAnyRead)
{
    ASSERT_EQ(g_pQXBFile, nullptr);
    g_usDataType = 0;
    EXPECT_EQ(scanPlayCode(), -4);
}

// Fills both memory sources with different bytes and sets both flags, so the values read tell
// which source served them.
TEST_F(ByteSource, HeapServesOneSpareByteAndTakesPrecedence)
{
    scanPlayMemManager(static_cast<signed char>(HEAP), 3);
    memcpy(g_pucHeapMemory, "\x01\x02\x03", 3);
    g_iHEAPSize = 3;
    g_usDataType = DT_HEAP | DT_LCOUNT;
    scanPlayMemManager(static_cast<signed char>(LCOUNT_BUFFER), 3);
    memcpy(g_pucIntelBuffer, "\x0A\x0B\x0C", 3);
    g_usIntelBufferSize = 3;

    EXPECT_EQ(GetByte(), 0x01);
    EXPECT_EQ(GetByte(), 0x02);
    EXPECT_EQ(GetByte(), 0x03);
    // This read still moves the counter, from 3 to 4. The two reads after it also give 0xFF but
    // leave the counter at 4, which is how the spare byte differs from reading past the end.
    EXPECT_EQ(GetByte(), 0xFF) << "the spare byte at position g_iHEAPSize";
    EXPECT_EQ(g_iHeapCounter, 4);
    EXPECT_EQ(GetByte(), 0xFF);
    EXPECT_EQ(GetByte(), 0xFF);
    EXPECT_EQ(g_iHeapCounter, 4);

    // Getting 0x0A first shows that the heap reads did not move the position in the LCOUNT buffer.
    g_usDataType = DT_LCOUNT;
    EXPECT_EQ(GetByte(), 0x0A);
    EXPECT_EQ(GetByte(), 0x0B);
    EXPECT_EQ(GetByte(), 0x0C);
    EXPECT_EQ(GetByte(), 0xFF);
    EXPECT_EQ(GetByte(), 0xFF);
}

TEST_F(ByteSource, FullHeapDoesNotWrapAround)
{
    scanPlayMemManager(static_cast<signed char>(HEAP), 0xFFFF);
    // A marker at position 0: it would reappear if a 16-bit position went from 0xFFFF to 0.
    g_pucHeapMemory[0] = 0x42;
    g_iHEAPSize = 0xFFFF;
    g_iHeapCounter = 0xFFFE;
    g_usDataType = DT_HEAP;
    // Serves position 0xFFFE, which the test never filled, so the value is not checked. The next
    // read takes the spare byte at 0xFFFF.
    GetByte();
    EXPECT_EQ(GetByte(), 0xFF);
    EXPECT_EQ(GetByte(), 0xFF) << "position 0 must not be served again";
}

TEST_F(ByteSource, FileBytesFeedTheCrcOnlyWhenOneIsExpected)
{
    const std::string path = write_temp_file("two.bin", {0x12, 0x34});
    g_pQXBFile = fopen(path.c_str(), "rb");
    ASSERT_NE(g_pQXBFile, nullptr);
    g_usExpectedCRC = 1;
    EXPECT_EQ(GetByte(), 0x12);
    EXPECT_EQ(GetByte(), 0x34);
    const uint16_t after_two = g_usCalculatedCRC;
    EXPECT_EQ(GetByte(), 0xFF);
    EXPECT_EQ(g_usCalculatedCRC, after_two) << "the end of the file is not a byte";
    EXPECT_EQ(after_two, crc_of("\x12\x34"));

    rewind(g_pQXBFile);
    g_usExpectedCRC = 0;
    g_usCalculatedCRC = 0;
    GetByte();
    GetByte();
    EXPECT_EQ(g_usCalculatedCRC, 0);
}

// A stream that cannot be read is not at its end: each byte asked of it is 0xFF and enters
// the CRC, by the single byte, by a field of one byte and by a longer field alike.
TEST_F(ByteSource, ReadErrorYieldsBytesThatEnterTheCrc)
{
    struct Case {
        const char *what;
        uint16_t bits;  // 0: one GetByte
    };
    const Case cases[] = {{"one GetByte", 0}, {"a field of one byte", 8}, {"a field of three bytes", 24}};
    const std::string path = write_temp_file("unreadable.bin", {0x12, 0x34, 0x56});
    for (const Case &c : cases) {
        // Append mode keeps the file's contents but opens the stream for writing alone, so a read
        // sets the error indicator and not the end-of-file one.
        g_pQXBFile = fopen(path.c_str(), "ab");
        ASSERT_NE(g_pQXBFile, nullptr);
        g_usExpectedCRC = 1;
        g_usCalculatedCRC = 0;
        const size_t bytes = c.bits == 0 ? 1 : (c.bits + 7u) / 8u;
        // Starts at zero, so an 0xFF found later must have been written by the read.
        std::vector<uint8_t> field(bytes, 0);
        if (c.bits == 0) {
            field[0] = GetByte();
        } else {
            g_usiDataSize = c.bits;
            scanPlayData(field.data());
        }
        EXPECT_FALSE(feof(g_pQXBFile)) << c.what;
        EXPECT_EQ(field, std::vector<uint8_t>(bytes, 0xFF)) << c.what;
        // Copied before the next line, where crc_of overwrites the global.
        const uint16_t crc_read = g_usCalculatedCRC;
        EXPECT_EQ(crc_read, crc_of(std::string(bytes, '\xFF'))) << c.what;
        fclose(g_pQXBFile);
        g_pQXBFile = nullptr;
    }
}

// A plain field is read from the file in one loop: it must give the bytes and the CRC that
// one GetByte per byte gives, also where the file ends inside the field.
TEST_F(ByteSource, FieldFromTheFileIsReadAsByteByByte)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        uint16_t bits;
        uint16_t expected_crc;
    };
    const Case cases[] = {
        {"a field of one byte", {0x5A, 0x70}, 8, 1},
        {"a field of five bytes and a part", {0x01, 0x80, 0xFF, 0x00, 0x7E, 0x33, 0x70}, 44, 1},
        {"without a CRC", {0x12, 0x34, 0x56}, 24, 0},
        {"the file ends inside the field", {0xC3, 0x3C}, 40, 1},
    };
    for (const Case &c : cases) {
        // Rounds up to whole bytes: 44 bits give (44 + 7) / 8 = 6.
        const size_t bytes = (c.bits + 7u) / 8u;
        std::vector<uint8_t> one_by_one(bytes);
        feed_file(c.file);
        g_usExpectedCRC = c.expected_crc;
        g_usCalculatedCRC = 0;
        for (uint8_t &b : one_by_one)
            b = GetByte();
        const uint16_t crc_one_by_one = g_usCalculatedCRC;
        fclose(g_pQXBFile);

        std::vector<uint8_t> field(bytes);
        feed_file(c.file);
        g_usCalculatedCRC = 0;
        g_usiDataSize = c.bits;
        scanPlayData(field.data());
        EXPECT_EQ(field, one_by_one) << c.what;
        EXPECT_EQ(g_usCalculatedCRC, crc_one_by_one) << c.what;
        // The smaller of field and file: 40 bits ask for 5 bytes of a 2-byte file, so 2 enter the
        // CRC.
        const size_t in_file = bytes < c.file.size() ? bytes : c.file.size();
        const uint16_t crc_read = g_usCalculatedCRC;
        EXPECT_EQ(crc_read, c.expected_crc ? crc_of(std::string(c.file.begin(), c.file.begin() + in_file)) : 0)
            << c.what << ": the bytes read, and only those, enter the CRC";
        // Shows that the loop took no byte too many: after the 44-bit field the seventh byte,
        // 0x70, is still to come.
        EXPECT_EQ(GetByte(), bytes < c.file.size() ? c.file[bytes] : 0xFF) << c.what << ": the next byte";
        fclose(g_pQXBFile);
        g_pQXBFile = nullptr;
    }
}

}  // namespace
