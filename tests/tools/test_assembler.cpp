// SPDX-License-Identifier: Apache-2.0
// The text form to bytes: what each construct assembles to, and the faults it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bytecode/assembler.h"
#include "bytecode/crc.h"
#include "bytecode/field_value.h"

namespace qxb::bytecode {
namespace {

// Wraps a body in the lines each file needs. There is no crc line, so the assembled file starts
// directly with the version, which stream_of relies on.
std::string program(const std::string &body, bool compressed)
{
    return std::string("version \"____12.1\"\n") + (compressed ? "COMPRESSED\n" : "UNCOMPRESSED\n") + body +
           "ENDFILE\n";
}

// The bytes between the mode byte and the final ENDFILE of a file without CRC.
std::string stream_of(const Bytes &file)
{
    // The 9 bytes skipped are the 8 characters of the version and the mode byte. The last byte is
    // taken to be ENDFILE, so a body must not put bytes after it.
    return hex_string(Bytes(file.begin() + 9, file.end() - 1));
}

struct BytesCase {
    const char *what;
    bool compressed;
    std::string body;
    // Expected bytes in hexadecimal. Spaces may group them, as they are removed before the
    // comparison.
    std::string stream;
};

// The block cases show how lengths are counted. In the REPEAT 2 case the body is 12 08 13 55 70
// 59, so HEAP gets 06; the 55 in it marks the field whose data comes from the DATA lines. Those
// follow the body, one per iteration: 00 80 and 00 40, each a scheme byte and then the value. In
// an uncompressed file a field may be split: with file:12 the 12 stays in the body before the 55,
// and only the 34 of wire:1234 follows.
TEST(Assembler, CommandsBecomeTheirBytes)
{
    // Values go out lowest bit first, each byte filled from its top bit: 0x01 becomes 80, and
    // 0x0C0FFEE1 becomes 87 7F F0 30. Data given as wire: is already in that order and is not
    // turned. Numbers carry 7 bits a byte, with the top bit set on each byte but the last, so WAIT
    // 0:2 is 80 00 and the 35 one bits of 0x7FFFFFFFF fill five bytes, FF FF FF FF 7F.
    const BytesCase cases[] = {
        {"automatic scheme, plain wins the tie", true, "SIR 8 TDI 0x01\n", "110813008070"},
        {"automatic scheme, runs of zeros", true, "SDR 32 TDI 0x00000000\n", "1220130100 0370"},
        {"SVF value to wire order", false, "SDR 32 TDO 0x0C0FFEE1\n", "122014877FF03070"},
        {"each scheme as chosen", true,
         "SDR 16 TDI(plain) 0x0000 TDO(rleff) 0xFFFF MASK(bitmap 0x00) 0x0100 CMASK(nibble) 0x1111 DMASK(rle00) 0x0\n",
         "1210"
         "1300"
         "0000"
         "1402"
         "FF01"
         "15FF"
         "00"
         "60"
         "00"
         "4804"
         "8888"
         "620100"
         "01"
         "70"},
        {"wire bytes keep padding bits", false, "SDR 4 TDI wire:A5\n", "120413A570"},
        {"payload as it is", true, "SDR 16 TDI(rle00) enc:0005\n", "121013010005 70"},
        {"REUSETDO carries no data", true, "SDR 8 REUSETDO\n", "12081870"},
        {"numbers in the width asked", false, "WAIT 0:2\nTCK 0x7FFFFFFFF:5\nSETFLOW 0x2\n",
         "1A8000"
         "1BFFFFFFFF7F"
         "3002"},
        {"TAP states by name or code", false, "ENDDR IDLE\nSTATE 3\n",
         "0201"
         "1003"},
        {"amble data is never compressed", true, "HIR 8 0x01\nTDR 0\nHDR 4 code:0x14 0xF\n",
         "06081380 70"
         "0900"
         "080414F070"},
        {"text and LVDS lengths are counted", false, "COMMENT \"hi\\n\"\nHEADER 2:2 \"\\x00\\x01\"\nLVDS (0 1) (8 9)\n",
         "6303 68690A"
         "648200 0001"
         "7102 0001 0809"},
        {"LCOUNT computes its body length; 0x55 is data there", false, "LCOUNT 3 {\n  SDR 8 TDI wire:55\n}\n",
         "660306 12081355 70 59"},
        {"REPEAT gets its HEAP and its per-iteration data", true,
         "REPEAT 2 {\n  SDR 8 TDI file\n}\nDATA TDI(plain) 0x01\nDATA TDI(plain) 0x02\n",
         "326006 3302 1208135570 59"
         "0080"
         "0040"},
        {"two REPEATs of one length share a HEAP", false, "REPEAT 1 {\n TCK 1\n}\nREPEAT 5 {\n WAIT 2\n}\n",
         "326003 3301 1B0159"
         "3305 1A0259"},
        {"a HEAP written with its length stands as written", false, "HEAP 9\nREPEAT 1 {\n TCK 1\n}\n",
         "326009 3301 1B0159"},
        {"a HEAP without length takes the next body's", false, "HEAP\nWAIT 1\nREPEAT 1 {\n TCK 1\n}\n",
         "326003 1A01 3301 1B0159"},
        {"uncompressed per-iteration field with a heap part", false,
         "REPEAT 1 {\n  SDR 16 TDI file:12\n}\nDATA TDI wire:1234\n",
         "326007 3301 121013125570 59"
         "34"},
        {"amble data from the file in a compressed file", true, "REPEAT 1 {\n  HIR 8 file\n}\nDATA HIR 0x01\n",
         "326006 3301 0608135570 59"
         "80"},
        {"bytes after the end of a body are kept", false, "REPEAT 1 {\n  ENDLOOP\n  bytes 0x00 0x59\n}\n",
         "326003 3301 590059"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const AssemblyResult result = assemble(program(c.body, c.compressed));
        // The error is dereferenced only when the assertion fails, which is when there is one.
        // Stopping here also keeps stream_of from slicing an empty file.
        ASSERT_FALSE(result.error) << result.error->pos.line << ":" << result.error->pos.column << ": "
                                   << result.error->message;
        std::string expected = c.stream;
        expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
        EXPECT_EQ(stream_of(result.bytes), expected);
    }
}

TEST(Assembler, PreambleWithComputedOrWrittenCrc)
{
    // The crc line comes first in the source as its bytes do in the file, and the byte after
    // ENDFILE is there to show that the CRC leaves it out.
    const AssemblyResult automatic =
        assemble("crc auto\nversion \"__QXB2.0\"\nUNCOMPRESSED\nTCK 1\nENDFILE\nbytes 0x99\n");
    ASSERT_FALSE(automatic.error);
    const Bytes &file = automatic.bytes;
    // The comparison starts at 3, after the CRC marker and the two CRC bytes. An ASSERT, because
    // the CRC below is computed from these same bytes.
    ASSERT_EQ(hex_string(Bytes(file.begin() + 3, file.end())), "5F5F515842322E30"
                                                               "F2"
                                                               "1B01"
                                                               "7F"
                                                               "99");
    // The version and the stream up to ENDFILE; the byte after it is never read.
    const std::uint16_t crc = file_crc(file.data() + 3, file.size() - 4);
    // The file has 16 bytes. Less the 3 in front and the 0x99 at the end, 12 go into the CRC: 8 of
    // the version, the mode byte, 1B 01 and ENDFILE. The result is stored high byte first.
    EXPECT_EQ(file[0], 0x65);
    EXPECT_EQ(file[1], crc >> 8);
    EXPECT_EQ(file[2], crc & 0xFF);

    // A CRC written as a number is stored as given, with no check against the contents.
    const AssemblyResult written = assemble("crc 0x1234\nversion \"__QXB2.0\"\nUNCOMPRESSED\nENDFILE\n");
    ASSERT_FALSE(written.error);
    EXPECT_EQ(hex_string(Bytes(written.bytes.begin(), written.bytes.begin() + 3)), "651234");

    // An unknown version passes with force, but is still 8 characters long. With no crc line the
    // file starts with its first character, 51 for Q.
    const AssemblyResult forced = assemble("version \"QXB-9.99\" force\nUNCOMPRESSED\nENDFILE\n");
    ASSERT_FALSE(forced.error);
    EXPECT_EQ(hex_string(forced.bytes), "5158422D392E3939F27F");
}

TEST(Assembler, OffsetLabelsAndCommentsAreIgnored)
{
    // The labels have the form of a listing's offsets: 8 bytes of version, then the mode byte at 8
    // and TCK at 9. They add nothing to the stream.
    const AssemblyResult labelled = assemble(
        "0x0000: version \"____12.1\"   # as qxbdis prints it\n0x0008: UNCOMPRESSED\n0x0009: TCK 1\n0x000B: ENDFILE\n");
    ASSERT_FALSE(labelled.error);
    EXPECT_EQ(stream_of(labelled.bytes), "1B01");
}

struct ErrorCase {
    std::string source;
    // Lines and columns count from 1, and leading spaces count as columns.
    int line;
    int column;
    // Only a part of the expected message, so the wording around it may change.
    const char *message;
};

TEST(Assembler, FaultsNameLineAndColumn)
{
    const std::string c = "version \"____12.1\"\nCOMPRESSED\n";
    const std::string u = "version \"____12.1\"\nUNCOMPRESSED\n";
    std::string deep = c;
    for (int i = 0; i < 100000; ++i)
        deep += "LCOUNT 1 {\n";
    // Some cases turn on one byte. 0xAA in a REPEAT body is 55 in wire order and would read as the
    // per-iteration marker, as would the 85 given to nibble. WAIT 200:1 fails because one byte
    // holds only 7 bits, up to 127. A version starting with e, 0x65, reads as the CRC marker, so
    // even force does not help. Where something is missing, the position is where it was expected:
    // column 13 is just past the 12 characters of DATA TDI 0x1, and 4:1 is the end of a source
    // without ENDFILE.
    const ErrorCase cases[] = {
        {c + "SDR 4 TDI 0x1F\nENDFILE\n", 3, 11, "wider than the 4-bit field"},
        {c + "SDR 16 TDI wire:12\nENDFILE\n", 3, 12, "needs 2 bytes"},
        {c + "SDR 8 TDI 12\nENDFILE\n", 3, 11, "hexadecimal"},
        {c + "SDX 8\nENDFILE\n", 3, 1, "unknown command 'SDX'"},
        {c + "SDR 8 TDI(zip) 0x1\nENDFILE\n", 3, 11, "unknown compression scheme"},
        {c + "SDR 16 TDI(nibble 3) 0x1234\nENDFILE\n", 3, 12, "does not reproduce"},
        {c + "SDR 8 TDI(rle00) enc:00\nENDFILE\n", 3, 18, "ends before"},
        {c + "SDR 8 TDI enc:00\nENDFILE\n", 3, 11, "explicit scheme"},
        {u + "SDR 8 TDI(plain) 0x1\nENDFILE\n", 3, 11, "no compression schemes"},
        {u + "REPEAT 1 {\n SDR 8 TDI 0xAA\n}\nENDFILE\n", 4, 12, "0x55"},
        {c + "REPEAT 1 {\n SDR 180 TDI(nibble 85) 0x0\n}\nENDFILE\n", 4, 14, "per-iteration marker"},
        {c + "SDR 8 TDI file\nENDFILE\n", 3, 11, "only directly in a REPEAT body"},
        {c + "REPEAT 2 {\n SDR 8 TDI file\n}\nDATA TDI 0x1\nENDFILE\n", 6, 13, "needs 2 DATA lines"},
        {c + "REPEAT 1 {\n SDR 8 TDI file\n}\nDATA TDO 0x1\nENDFILE\n", 6, 6, "expected TDI here"},
        {c + "REPEAT 1 {\n SDR 8 TDI 0x1\n}\nDATA TDI 0x1\nENDFILE\n", 6, 1, "no DATA lines"},
        {u + "REPEAT 1 {\n SDR 16 TDI file:12\n}\nDATA TDI wire:1334\nENDFILE\n", 6, 10, "must match"},
        {c + "LCOUNT 2 {\n XSDR 8 TDI 0x1\n}\nENDFILE\n", 4, 2, "XSDR is not allowed in an LCOUNT body"},
        {c + "LCOUNT 2 5 {\n TCK 1\n}\nENDFILE\n", 3, 10, "has 3 bytes"},
        {c + "REPEAT 1 {\n HEAP 3\n}\nENDFILE\n", 4, 2, "cannot hold HEAP"},
        {c + "REPEAT 1 {\n ENDFILE\n}\nENDFILE\n", 5, 1, "must end with the byte 0x59"},
        {c + "REPEAT 1 {\n TCK 1\nENDFILE\n", 3, 10, "no closing '}'"},
        {c + "HEAP\nENDFILE\n", 3, 1, "needs its length"},
        {c + "COMMENT 3 \"hi\"\nENDFILE\n", 3, 9, "has 2 bytes"},
        {c + "COMMENT \"hi\nENDFILE\n", 3, 9, "not closed"},
        {c + "WAIT 0x100000000\nENDFILE\n", 3, 6, "wider than 32 bits"},
        {c + "WAIT 200:1\nENDFILE\n", 3, 6, "does not fit in 1 byte"},
        {c + "STATE 9\nENDFILE\n", 3, 7, "TAP state codes are 0 to 6"},
        {c + "TCK \"a\\nb\"\nENDFILE\n", 3, 5, "expected a number, found '\"...\"'"},
        {c + "ENDFILE\nTCK 1\n", 4, 1, "only 'bytes' may follow"},
        {c + "TCK 1\n", 4, 1, "must end with ENDFILE"},
        {"version \"____12.2\"\nCOMPRESSED\nENDFILE\n", 1, 9, "add 'force'"},
        {"version \"e___12.1\" force\nCOMPRESSED\nENDFILE\n", 1, 9, "reads as the CRC marker"},
        {"COMPRESSED\nENDFILE\n", 1, 1, "version line must come before"},
        {"version \"____12.1\"\nTCK 1\n", 2, 1, "expected COMPRESSED or UNCOMPRESSED"},
        {deep, 3 + 64, 10, "blocks nested more than 64 deep"},
    };
    for (const auto &e : cases) {
        SCOPED_TRACE(e.source);
        const AssemblyResult result = assemble(e.source);
        // Must stop the test on failure, since the checks below dereference the error.
        ASSERT_TRUE(result.error);
        // A failed run hands back no bytes at all, not the part assembled before the fault.
        EXPECT_TRUE(result.bytes.empty());
        EXPECT_EQ(result.error->pos.line, e.line);
        EXPECT_EQ(result.error->pos.column, e.column);
        EXPECT_NE(result.error->message.find(e.message), std::string::npos) << result.error->message;
    }
}

}  // namespace
}  // namespace qxb::bytecode
