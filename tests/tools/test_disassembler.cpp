// SPDX-License-Identifier: Apache-2.0
// Bytes to the text form: the listing, exact forms of unusual encodings, and faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "bytecode/assembler.h"
#include "bytecode/disassembler.h"
#include "bytecode/field_value.h"

namespace qxb::bytecode {
namespace {

// A file without CRC: version, mode byte, then the stream given in hexadecimal.
Bytes file_of(std::string stream, bool compressed = true)
{
    // The spaces let a test group its digits by command; they are no part of the stream.
    stream.erase(std::remove(stream.begin(), stream.end(), ' '), stream.end());
    // Eight version bytes and the mode byte put the stream at offset 9. The offsets expected in
    // the tests below count from the start of the file and rest on this.
    Bytes file = bytes_from_hex("5F5F5F5F31322E31").value();
    file.push_back(compressed ? 0xF1 : 0xF2);
    const Bytes rest = bytes_from_hex(stream).value();
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

TEST(Disassembler, ListsEachCommandAtItsOffset)
{
    // HEAP's 06 is the length of the body 1208135570 59, which is stored once; REPEAT 2 follows it
    // and comes before the body. The field code 13 with scheme 55 takes its data from the file, so
    // after the body come two payloads, one for each iteration: 00 80 and 01 00 00. In the run 00
    // 03 the count is of further zeros, four bytes altogether. LCOUNT's 03 is again a body length,
    // ENDLOOP included.
    const Bytes file = file_of("0201"
                               "1220 13010003 1400877FF030 70"
                               "326006 3302 1208135570 59"
                               "0080 010000"
                               "660203 1A01 59"
                               "7F");
    const Listing listing = disassemble(file);
    ASSERT_FALSE(listing.fault) << listing.fault->message;
    EXPECT_EQ(render(listing), "0x0000: version \"____12.1\"\n"
                               "0x0008: COMPRESSED\n"
                               "0x0009: ENDDR IDLE\n"
                               "0x000B: SDR 32 TDI(rle00) 0x00000000 TDO(plain) 0x0C0FFEE1\n"
                               "0x0018: HEAP\n"
                               "0x001B: REPEAT 2 {\n"
                               "0x001D:     SDR 8 TDI file\n"
                               "0x0022: }\n"
                               "0x0023: DATA TDI(plain) 0x01\n"
                               "0x0025: DATA TDI(rle00) 0x00\n"
                               "0x0028: LCOUNT 2 {\n"
                               "0x002B:     WAIT 1\n"
                               "0x002D: }\n"
                               "0x002E: ENDFILE\n");
}

// The player reads a fifth number byte as the last, whatever its bit 7: such a file plays,
// so it is no fault here either, and its text gives the same bytes back.
TEST(Disassembler, FiveByteNumbersAsThePlayerReadsThem)
{
    const Bytes file = file_of("1A 8080808080 7F", false);
    const Listing listing = disassemble(file);
    ASSERT_FALSE(listing.fault) << listing.fault->message;
    ASSERT_EQ(listing.lines.size(), 4u);
    // The first four bytes add nothing; the fifth brings all its eight bits, so 0x80 shifted by 28
    // is 2 to the 35th. The ":5" records the width, without which the assembler could not know how
    // many bytes to write.
    EXPECT_EQ(listing.lines[2].text, "WAIT 34359738368:5");
    const AssemblyResult again = assemble(render(listing));
    ASSERT_FALSE(again.error) << again.error->message;
    EXPECT_EQ(again.bytes, file);
}

TEST(Disassembler, ChecksTheCrcAndNamesOddVersions)
{
    // 65 introduces a CRC of two bytes ahead of the version, and a CRC of zero means that none is
    // checked.
    Bytes unchecked = bytes_from_hex("650000").value();
    const Bytes rest = file_of("7F");
    unchecked.insert(unchecked.end(), rest.begin(), rest.end());
    EXPECT_EQ(disassemble(unchecked).lines.front().text, "crc 0x0000  # no CRC check");

    const AssemblyResult made = assemble("crc auto\nversion \"____12.1\"\nCOMPRESSED\nENDFILE\n");
    ASSERT_FALSE(made.error);
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. The CRC's value itself is left open.
    EXPECT_EQ(disassemble(made.bytes).lines.front().text.rfind("crc auto  # 0x", 0), 0u);
    Bytes wrong = made.bytes;
    // Byte 2 belongs to the stored CRC, so the content stays intact and only the comparison fails.
    wrong[2] ^= 0x01;
    EXPECT_NE(disassemble(wrong).lines.front().text.find("the player reports a CRC error"), std::string::npos);

    // The digits hold seven version characters; the X put in front makes the eight that a version
    // has.
    Bytes odd = bytes_from_hex("5F5F5158423939F27F").value();
    odd.insert(odd.begin(), 'X');
    EXPECT_EQ(disassemble(odd).lines.front().text,
              "version \"X__QXB99\" force  # the player does not play this version");
}

struct FormCase {
    const char *what;
    std::string stream;  // one command, then ENDFILE is added
    std::string line;
};

TEST(Disassembler, ShowsUnusualEncodingsInAFormThatKeepsTheirBytes)
{
    // The value alone would be assembled in canonical form, so each oddity needs its own notation.
    // The enc: form gives the payload as stored, as with a run count of 0 written 80 00; wire:
    // gives field bytes whose padding is set; code: gives the field code. The canonical bitmap
    // needs none: after fill 00 the bits 0 (fill) and 1 10000000 (literal 80) pack into 60 00. The
    // number 88 80 04 is 4 * 16384 + 8 = 65544, but its data is one byte, for the low 16 bits hold
    // 8.
    const FormCase cases[] = {
        {"run count in two bytes", "1208 13010080 00 70", "SDR 8 TDI(rle00) enc:008000"},
        {"run longer than the field", "1210 13010005 70", "SDR 16 TDI(rle00) enc:0005"},
        {"bitmap literal equal to the fill", "1208 13FF008000 70", "SDR 8 TDI(bitmap) enc:008000"},
        {"bitmap padding bits set", "1208 13FF007F 70", "SDR 8 TDI(bitmap) enc:007F"},
        {"unused pattern nibble set", "1218 1303ABC1 70", "SDR 24 TDI(nibble 3) enc:ABC1"},
        {"canonical bitmap", "1210 13FF006000 70", "SDR 16 TDI(bitmap 0x00) 0x0100"},
        {"padding bits of the last byte", "1204 1300A5 70", "SDR 4 TDI(plain) wire:A5"},
        {"number in more bytes than needed", "1A8000", "WAIT 0:2"},
        {"bit count above 16 bits", "12888004 1300FF 70", "SDR 65544 TDI(plain) 0xFF"},
        {"length above 16 bits", "63828004 6869", "COMMENT 65538 \"hi\""},
        {"amble with another field code", "0604 14F0 70", "HIR 4 code:0x14 0xF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = file_of(c.stream + "7F");
        const Listing listing = disassemble(file);
        ASSERT_FALSE(listing.fault) << listing.fault->message;
        // Version, mode, the command and ENDFILE make four lines, so the command is at index 2.
        ASSERT_EQ(listing.lines.size(), 4u);
        EXPECT_EQ(listing.lines[2].text, c.line);
        // The text is only right if it gives the same bytes back, which a comparison of strings
        // alone would not show.
        const AssemblyResult again = assemble(render(listing));
        ASSERT_FALSE(again.error) << again.error->message;
        EXPECT_EQ(again.bytes, file);
    }
}

// The offset counts from the start of the file, and the message need only be a part of the one
// reported.
struct FaultCase {
    const char *what;
    Bytes file;
    std::size_t offset;
    std::string message;
};

TEST(Disassembler, MalformedFilesStopAtTheFirstBadByte)
{
    // For input that ends too early the offset is the file's size, one past the last byte;
    // otherwise it is that of the offending byte. In the ENDLOOP case the body is 1A 59, where 59
    // is WAIT's operand and not an opcode, so the body runs out at 16. Iterations count from 0:
    // the payload 00 80 serves iteration 0, and iteration 1 finds the end at 22.
    const FaultCase cases[] = {
        {"empty file", {}, 0, "the file is empty"},
        {"cut in the CRC", {0x65, 0x12}, 2, "ends inside the CRC"},
        {"cut in the version", {0x5F, 0x5F, 0x5F}, 3, "ends inside the version string"},
        {"bad mode byte", bytes_from_hex("5F5F5F5F31322E3100").value(), 8, "expected 0xF1"},
        {"data code as opcode", file_of("13"), 9, "unknown opcode 0x13"},
        {"byte above 0x7F as opcode", file_of("90"), 9, "unknown opcode 0x90"},
        {"no ENDFILE", file_of("1B01"), 11, "no ENDFILE"},
        {"number cut off", file_of("1A80"), 11, "ends inside WAIT's number"},
        {"a fifth byte ends the number, as in the player", file_of("1A808080808000"), 15, "unknown opcode 0x00"},
        {"invalid TAP state", file_of("1007"), 10, "invalid TAP state 0x07"},
        {"field cut off", file_of("1210 130080"), 14, "ends inside TDI data"},
        {"missing ENDDATA", file_of("1208 130080"), 14, "ends inside SDR's data fields"},
        {"invalid field code", file_of("1208 160080 70 7F"), 11, "invalid data field code 0x16"},
        {"amble not closed", file_of("0608 13FF 7F"), 13, "not closed by ENDDATA"},
        {"HEAP marker", file_of("326103"), 10, "followed by 0x60"},
        {"REPEAT without HEAP", file_of("3301 59 7F"), 9, "REPEAT without a HEAP"},
        {"body not ending with ENDLOOP", file_of("326002 3301 1A7F 7F"), 15, "does not end with ENDLOOP"},
        {"ENDLOOP taken as an operand", file_of("326002 3301 1A59 7F"), 16, "repeat body ends without ENDLOOP"},
        {"body cut off", file_of("326009 3301 1A01"), 16, "ends inside the repeat body"},
        {"HEAP in a body", file_of("326004 3301 32600059 7F"), 14, "HEAP inside a repeat body"},
        {"per-iteration data cut off", file_of("326006 3302 1208135570 59 0080"), 22,
         "ends inside the data of iteration 1 (TDI)"},
        {"opcode an LCOUNT body refuses", file_of("660102 1659 7F"), 12, "XSDR is not allowed in an LCOUNT body"},
        {"LCOUNT body without ENDLOOP", file_of("660102 1A01 7F"), 14, "LCOUNT body ends without ENDLOOP"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Listing listing = disassemble(c.file);
        // Stops this test here on a missing fault, since the next lines read through it.
        ASSERT_TRUE(listing.fault);
        EXPECT_EQ(listing.fault->offset, c.offset);
        EXPECT_NE(listing.fault->message.find(c.message), std::string::npos) << listing.fault->message;
    }
}

TEST(Disassembler, ShowsEverythingBeforeTheFault)
{
    // The stray 13 is the fifth byte of the stream, at 9 + 4 = 13. The two commands before it must
    // still be listed after the two header lines.
    const Listing listing = disassemble(file_of("1B01 1A02 13"));
    ASSERT_TRUE(listing.fault);
    EXPECT_EQ(listing.fault->offset, 13u);
    ASSERT_EQ(listing.lines.size(), 4u);
    EXPECT_EQ(listing.lines[2].text, "TCK 1");
    EXPECT_EQ(listing.lines[3].text, "WAIT 2");
}

// Random streams, mostly of real opcodes and small operands: the disassembler must end
// on every one, and whatever it accepts must assemble back to the same bytes.
TEST(Disassembler, RandomFilesEndWithAFaultOrRoundTrip)
{
    // Opcodes, field codes, scheme bytes and small numbers. Bytes drawn evenly would mostly fail
    // at the first opcode and seldom reach the nested parsing.
    const std::uint8_t common[] = {0x02, 0x10, 0x11, 0x12, 0x13, 0x16, 0x1A, 0x32, 0x33, 0x55, 0x59, 0x60,
                                   0x63, 0x66, 0x70, 0x71, 0x7F, 0x00, 0x01, 0x02, 0x03, 0x08, 0xFF};
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> any(0, 255);
    // The upper bound is inclusive, hence the minus one; the elements are single bytes, so sizeof
    // is their count.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof common - 1);
    std::uniform_int_distribution<int> length(0, 60);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Bytes file = file_of("", round % 2 == 0);
        // In every seventh round a CRC goes in front and moves the rest of the file by three
        // bytes.
        if (round % 7 == 0)
            file.insert(file.begin(), {0x65, static_cast<std::uint8_t>(any(rng)), 0x00});
        const int n = length(rng);
        for (int i = 0; i < n; ++i) {
            // About 70 bytes in 100 come from the table, the others from the whole range.
            file.push_back(any(rng) < 180 ? common[pick(rng)] : static_cast<std::uint8_t>(any(rng)));
        }
        // Without an ENDFILE a stream is a fault, so adding one in a third of the rounds gives
        // more of them a chance to be accepted.
        if (round % 3 == 0)
            file.push_back(0x7F);
        const Listing listing = disassemble(file);
        if (listing.fault) {
            // The offset may equal the size, which is where a file that ends too early is
            // reported.
            EXPECT_LE(listing.fault->offset, file.size());
            continue;
        }
        ++accepted;
        const AssemblyResult again = assemble(render(listing));
        ASSERT_FALSE(again.error) << render(listing) << again.error->pos.line << ": " << again.error->message;
        ASSERT_EQ(again.bytes, file) << render(listing);
    }
    // Guards the test itself: if nearly every stream ended in a fault, the round trip above would
    // hardly be tried and the test would still pass.
    EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace qxb::bytecode
