// SPDX-License-Identifier: Apache-2.0
// --explain, --progress, --scan and --version of the program.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/file_work.h"
#include "app/options.h"
#include "app/progress.h"
#include "app/run.h"
#include "app/makers.h"
#include "app/scan.h"
#include "port/boards.h"
#include "sim/chain_config.h"
#include "bytecode/assembler.h"
#include "scanplay_core/watch.h"
#include "scanplay_ui/scanplay_ui.h"
#include "test_board.h"

namespace {

using qxb::test::run_player;
using qxb::test::write_temp_file;

const std::filesystem::path kExamples = QXB_EXAMPLES_DIR;
const std::string kFail = "+=======+\n| FAIL! |\n+=======+\n\n";

// Turns assembler source into the bytes of a file to play. The failure message may dereference
// result.error because gtest evaluates the streamed part only when the expectation fails, and then
// the error has a value. EXPECT is used since ASSERT cannot leave a function that returns a
// result; after a failure the caller gets whatever bytes the result holds.
std::vector<uint8_t> assembled(const std::string &source)
{
    const qxb::bytecode::AssemblyResult result = qxb::bytecode::assemble(source);
    EXPECT_FALSE(result.error.has_value()) << result.error->message << "\n" << source;
    return result.bytes;
}

std::vector<uint8_t> read_bytes(const std::filesystem::path &path)
{
    // Binary mode keeps every byte as stored, so an index into the vector is an offset in the
    // file. A file that cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What --explain adds after the FAIL box, and that everything before it is the run
// without the option.
std::string report_of(const std::vector<std::string> &options, const std::string &file)
{
    std::vector<std::string> with = options;
    with.push_back("--explain");
    with.push_back(file);
    std::vector<std::string> without = options;
    without.push_back(file);
    // Both runs play the same file with the same options, so the plain output must be a prefix of
    // the explained one and the exit status must not change. What follows the prefix is the report
    // alone.
    const auto plain = run_player(without);
    const auto explained = run_player(with);
    EXPECT_EQ(explained.status, plain.status) << file;
    EXPECT_EQ(explained.output.compare(0, plain.output.size(), plain.output), 0) << explained.output;
    const size_t box = plain.output.rfind(kFail);
    EXPECT_NE(box, std::string::npos) << plain.output;
    // The cut is made at the length of the plain output, not at the FAIL box, so text that the
    // player prints after the box does not count as report. substr() throws std::out_of_range if
    // the explained output is the shorter one.
    return explained.output.substr(plain.output.size());
}

// The expected offsets in the reports count from the start of the file, and this preamble takes
// its first 15 bytes: a body's first command sits at 0x000F, and the one after a "SIR 8 TDI 0x01"
// at 0x0015. Any change here that alters the assembled length moves the offsets in all the reports
// built on it. MAXSIZE 64 also limits how wide the scans of a body may be.
const char *const kPreamble = "version \"____12.1\"\nCOMPRESSED\nENDIR IDLE\nENDDR IDLE\nMAXSIZE 64\n";

// The report names the file as " F ", because the path of the temporary file is known only when
// the case runs; the loop below puts the path in. The body must end with its own ENDFILE, since
// the preamble opens the file but does not close it.
struct CompareCase {
    const char *what;
    std::string chain;  // JSON; empty: the built-in chain
    std::string body;   // after the preamble
    std::string report;
};

TEST(Explain, NamesTheFailedCompareItsPathAndItsBits)
{
    // From TDI, the devices of this chain have instruction registers of 6, 8 and 4 bits. To reach
    // the middle one, the case pads with HIR 4 for the device nearest TDO and TIR 6 for the one
    // nearest TDI, and with one HDR and one TDR bit for the bypass registers of both.
    const std::string chain3 = (kExamples / "chain3.json").string();
    // The "differ" line is the XOR of read and expected data, limited by the mask. In the repeat
    // case 0x0C0FFEE1 against 0x0C0F00E1 gives 0x0000FE00, hence 7 bits, 9-15. In the vendor case
    // 0xFFFFFFFF against 0x0C0FFEE0 gives 0xF3F0011F, of which the mask 0x000000FF leaves 0x1F,
    // hence 5 bits, 0-4. Without a MASK every bit of the scan counts, so the mask shown is as wide
    // as the scan: 0xFF for 8 bits, 0xFFFF for 16.
    const CompareCase cases[] = {
        {"plain SDR with a mask", "", "SIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x0C0FFEE0 MASK 0x0000FFFF\nENDFILE\n",
         "Explain: verification fail in F at offset 0x0015\n"
         "  command:  SDR 32 TDI(rle00) 0x00000000 TDO(plain) 0x0C0FFEE0 MASK(nibble 5) 0x0000FFFF\n"
         "  path:     DR scan of 32 bits, header 0 bits, trailer 0 bits, then IDLE\n"
         "  read:     0x0C0FFEE1\n"
         "  expected: 0x0C0FFEE0\n"
         "  mask:     0x0000FFFF\n"
         "  differ:   1 bit: 0\n"},
        {"an IR scan", "", "SIR 8 TDI 0x01 TDO 0x02\nENDFILE\n",
         "Explain: verification fail in F at offset 0x000F\n"
         "  command:  SIR 8 TDI(plain) 0x01 TDO(plain) 0x02\n"
         "  path:     IR scan of 8 bits, header 0 bits, trailer 0 bits, then IDLE\n"
         "  read:     0x01\n"
         "  expected: 0x02\n"
         "  mask:     0xFF (no MASK: every bit)\n"
         "  differ:   2 bits: 0-1\n"},
        {"the third iteration of a repeat", "",
         "SIR 8 TDI 0x01\nREPEAT 3 {\n    SDR 32 TDI 0x00000000 TDO file\n}\n"
         "DATA TDO(plain) 0x0C0FFEE1\nDATA TDO(plain) 0x0C0FFEE1\nDATA TDO(plain) 0x0C0F00E1\nENDFILE\n",
         "Explain: verification fail in F at offset 0x001A\n"
         "  command:  SDR 32 TDI(rle00) 0x00000000 TDO file\n"
         "  path:     DR scan of 32 bits, header 0 bits, trailer 0 bits, then IDLE\n"
         "  read:     0x0C0FFEE1\n"
         "  expected: 0x0C0F00E1\n"
         "  mask:     0xFFFFFFFF (no MASK: every bit)\n"
         "  differ:   7 bits: 9-15\n"
         "  loop:     iteration 3 of 3 of the REPEAT at 0x0018\n"},
        {"the middle device of three, with headers and trailers", chain3,
         "HIR 4 0xF\nTIR 6 0x3F\nHDR 1 0x0\nTDR 1 0x0\nSIR 8 TDI 0x01\n"
         "SDR 32 TDI 0x00000000 TDO 0x0C0FFEE1 MASK 0xFFFFFFFF\n"
         "SIR 8 TDI 0x10\nSDR 16 TDI 0xBEEF\nSDR 16 TDI 0x0000 TDO 0xBEEE\nENDFILE\n",
         "Explain: verification fail in F at offset 0x0047\n"
         "  command:  SDR 16 TDI(plain) 0x0000 TDO(plain) 0xBEEE\n"
         "  path:     DR scan of 16 bits, header 1 bit, trailer 1 bit, then IDLE\n"
         "  read:     0xBEEF\n"
         "  expected: 0xBEEE\n"
         "  mask:     0xFFFF (no MASK: every bit)\n"
         "  differ:   1 bit: 0\n"},
        {"every pass of an LCOUNT", "",
         "SIR 8 TDI 0x04\nLCOUNT 3 {\n    STATE DRPAUSE\n    SDR 8 TDI 0x00 TDO 0x02 MASK 0x02\n}\nENDFILE\n",
         "Explain: verification fail in F at offset 0x001A\n"
         "  command:  SDR 8 TDI(plain) 0x00 TDO(plain) 0x02 MASK(plain) 0x02\n"
         "  path:     DR scan of 8 bits, header 0 bits, trailer 0 bits, then IDLE\n"
         "  read:     0x00\n"
         "  expected: 0x02\n"
         "  mask:     0x02\n"
         "  differ:   1 bit: 1\n"
         "  loop:     the LCOUNT at 0x0015 failed in all of its 3 passes\n"},
        {"the retries of vendor code 3", "",
         "VENDOR 0x03\nSIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x0C0FFEE0 MASK 0x000000FF\nENDFILE\n",
         "Explain: verification fail in F at offset 0x0017\n"
         "  command:  SDR 32 TDI(rle00) 0x00000000 TDO(plain) 0x0C0FFEE0 MASK(rle00) 0x000000FF\n"
         "  path:     DR scan of 32 bits, header 0 bits, trailer 0 bits, then IDLE\n"
         // The retries read outside Shift-DR, where TDO floats high.
         "  read:     0xFFFFFFFF\n"
         "  expected: 0x0C0FFEE0\n"
         "  mask:     0x000000FF\n"
         "  differ:   5 bits: 0-4\n"
         "  retries:  30 more reads (vendor 3), none matched\n"},
        {"a cascade", "", "SIR 8 TDI 0x01\nSETFLOW 0x2\nSDR 8 TDI 0x00 TDO 0xE0\nRESETFLOW 0x2\nENDFILE\n",
         "Explain: verification fail in F at offset 0x0017\n"
         "  command:  SDR 8 TDI(plain) 0x00 TDO(plain) 0xE0\n"
         "  path:     DR scan of 8 bits, cascade (no header, trailer or end move)\n"
         "  read:     0xE1\n"
         "  expected: 0xE0\n"
         "  mask:     0xFF (no MASK: every bit)\n"
         "  differ:   1 bit: 0\n"},
    };
    for (const CompareCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = write_temp_file("f.qxb", assembled(std::string(kPreamble) + c.body));
        std::vector<std::string> options;
        if (!c.chain.empty())
            options.push_back("--chain=" + c.chain);
        std::string expected = c.report;
        // Only the first " F " is replaced, the one in the report's heading line. The spaces
        // belong to the match, so that the F of a hex number or of a word is not taken for the
        // file name. A report without the placeholder makes replace() throw.
        expected.replace(expected.find(" F "), 3, " " + file + " ");
        EXPECT_EQ(report_of(options, file), expected);
    }
}

// A chain file of one device whose instruction 0x20 selects a 300-bit register that keeps
// what is written into it.
std::string long_register_chain()
{
    const std::string json = R"({"devices": [{"name": "u1", "ir_length": 8, "ir_capture": "0x01",
                    "instructions": {"LONG": {"opcode": "0x20", "register": "LONG"}},
                    "registers": {"LONG": {"length": 300, "storage": true, "reset": "0x0"}}}]})";
    return write_temp_file("long.json", std::vector<uint8_t>(json.begin(), json.end()));
}

TEST(Explain, CutsLongFieldsShortAndShowsTheBitsAroundTheFirstDifference)
{
    const std::string chain = long_register_chain();
    const std::string ones(75, 'F');
    std::string changed = ones;
    changed[75 - 1 - 200 / 4] = 'E';  // bit 200 is 0 in the expected data
    const std::string file = write_temp_file(
        "long.qxb", assembled("version \"____12.1\"\nUNCOMPRESSED\nENDIR IDLE\nENDDR IDLE\nMAXSIZE 300\n"
                              "SIR 8 TDI 0x20\nSDR 300 TDI 0x" +
                              ones + "\nSDR 300 TDI 0x" + ones + " TDO 0x" + changed + "\nENDFILE\n"));
    const std::string report = report_of({"--chain=" + chain}, file);
    // 64 digits from the top, which hold bit 200 (digit 50 of 75).
    std::string window(64, 'F');
    const std::string read_line = "  read:     0x" + window + "... (bits 299 to 44)\n";
    window[64 - 1 - (50 - 11)] = 'E';
    EXPECT_NE(
        report.find("  command:  SDR 300 TDI 0xFFFFFFFFFFFFFFFF...(300 bits) TDO 0xFFFFFFFFFFFFFFFF...(300 bits)\n"),
        std::string::npos)
        << report;
    EXPECT_NE(report.find(read_line), std::string::npos) << report;
    EXPECT_NE(report.find("  expected: 0x" + window + "... (bits 299 to 44)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  differ:   1 bit: 200\n"), std::string::npos) << report;
}

// The window shows every differing bit where 256 bits hold them all, else lists those outside.
TEST(Explain, AWindowShowsEveryDifferingBitOrListsThoseOutsideIt)
{
    const std::string chain = long_register_chain();
    struct Case {
        std::vector<int> zeros;  // bits that differ: 0 where the chain reads 1
        std::string window;
        std::string outside;  // the outside line, "" for none
    };
    const Case cases[] = {
        {{100, 290}, "(bits 299 to 44)", ""},
        {{0, 290}, "(bits 255 to 0)", "  outside:  1 differing bit beyond the window: 290\n"},
    };
    for (const Case &c : cases) {
        std::string expected(75, 'F');
        for (const int bit : c.zeros) {
            char &digit = expected[75 - 1 - bit / 4];
            digit = "0123456789ABCDEF"[(std::stoi(std::string(1, digit), nullptr, 16) & ~(1 << (bit % 4))) & 0xF];
        }
        const std::string file = write_temp_file(
            "window.qxb", assembled("version \"____12.1\"\nUNCOMPRESSED\nENDIR IDLE\nENDDR IDLE\nMAXSIZE 300\n"
                                    "SIR 8 TDI 0x20\nSDR 300 TDI 0x" +
                                    std::string(75, 'F') + "\nSDR 300 TDI 0x" + std::string(75, 'F') + " TDO 0x" +
                                    expected + "\nENDFILE\n"));
        const std::string report = report_of({"--chain=" + chain}, file);
        SCOPED_TRACE(report);
        EXPECT_NE(report.find("  read:     0x"), std::string::npos);
        EXPECT_NE(report.find(c.window + "\n  expected: "), std::string::npos);
        const size_t differ = report.find("  differ:   ");
        ASSERT_NE(differ, std::string::npos);
        const std::string after = report.substr(report.find('\n', differ) + 1);
        if (c.outside.empty())
            EXPECT_EQ(after.find("  outside:"), std::string::npos);
        else
            EXPECT_EQ(after.rfind(c.outside, 0), 0u);
    }
}

TEST(Explain, NamesTheFaultOfABadFileAndTheLastGoodCommand)
{
    // A file known to hold one good SIR at 0x12 and then an SDR at 0x18. Each fault is put into
    // its own copy, so the last good command is the SIR, except where the fault comes before it.
    const std::vector<uint8_t> good = read_bytes(kExamples / "verify_fail.qxb");
    // 30 bytes is 0x1E, which leaves the first six bytes of the SDR. The report gives the offset
    // where the next byte should have been, not that of the command.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 30);
    std::vector<uint8_t> bad_opcode = good;
    bad_opcode[0x18] = 0x13;  // the SDR
    std::vector<uint8_t> bad_field = good;
    bad_field[0x1A] = 0x20;  // the SDR's first field code
    std::vector<uint8_t> bad_mode = good;
    // The version string takes the eight bytes from 0x03 to 0x0A, and this byte follows it. No
    // scan has been read at that point, so the last good command is the version itself.
    bad_mode[0x0B] = 0x00;  // neither COMPRESSED nor UNCOMPRESSED
    // The second MAXSIZE replaces the 64 of the preamble. The 8-bit SIR still fits and counts as
    // the last good command, while the 32-bit SDR is refused. The assembler accepts such a source,
    // so no byte has to be patched by hand.
    const std::vector<uint8_t> too_wide =
        assembled(std::string(kPreamble) + "MAXSIZE 8\nSIR 8 TDI 0x01\nSDR 32 TDI 0x00000000\nENDFILE\n");
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        std::string report;
    };
    // The offset is that of the offending byte: 0x18 for the opcode, but 0x1A for a field code
    // inside the same command. The refused command of the last case is well formed, so its report
    // has the command and a reason in place of a "found" line.
    const Case cases[] = {
        {"truncated.qxb", truncated,
         "Explain: file error in F at offset 0x001E: the file ends inside SDR's data fields (no ENDDATA)\n"
         "  found:    the end of the file (30 bytes)\n"
         "  last good command at 0x0012: SIR 8 TDI(plain) 0x01\n"},
        {"opcode.qxb", bad_opcode,
         "Explain: file error in F at offset 0x0018: unknown opcode 0x13\n"
         "  found:    0x13\n"
         "  last good command at 0x0012: SIR 8 TDI(plain) 0x01\n"},
        {"field.qxb", bad_field,
         "Explain: file error in F at offset 0x001A: invalid data field code 0x20\n"
         "  found:    0x20\n"
         "  last good command at 0x0012: SIR 8 TDI(plain) 0x01\n"},
        {"mode.qxb", bad_mode,
         "Explain: file error in F at offset 0x000B: expected 0xF1 (COMPRESSED) or 0xF2 (UNCOMPRESSED), found 0x00\n"
         "  found:    0x00\n"
         "  last good command at 0x0003: version \"____12.1\"\n"},
        {"wide.qxb", too_wide,
         "Explain: file error in F at offset 0x0017: the player refuses this command\n"
         "  command:  SDR 32 TDI(rle00) 0x00000000\n"
         "  reason:   32 bits, more than the buffers of MAXSIZE 8 hold\n"
         "  last good command at 0x0011: SIR 8 TDI(plain) 0x01\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = write_temp_file(c.name, c.bytes);
        std::string expected = c.report;
        // As in the compare test, the placeholder of the heading is the first " F " in the text.
        expected.replace(expected.find(" F "), 3, " " + file + " ");
        EXPECT_EQ(report_of({}, file), expected);
    }
}

TEST(Explain, NamesTheCrcTheVersionAndWhatTheNameIs)
{
    // The value 0x1234 is given on purpose so as not to match; the report must show both it and
    // the computed value.
    const std::string crc =
        write_temp_file("crc.qxb", assembled("crc 0x1234\n" + std::string(kPreamble) + "SIR 8 TDI 0x01\nENDFILE\n"));
    std::vector<uint8_t> version = read_bytes(kExamples / "idcode.qxb");
    // The version string starts at byte 3, and its character 5 is the second digit of the number,
    // so "____12.1" becomes "____19.1", which is not in the list of versions that play.
    version[3 + 5] = '9';
    const std::string wrong = write_temp_file("version.qxb", version);
    // These three bytes agree with the start of "__QXB2.0" and "__QXB3.0", so the file is short
    // rather than plainly of another type, and the report has to say where it ends.
    const std::string short_file = write_temp_file("short.qxb", {'_', '_', 'Q'});
    const std::string directory = write_temp_file("dir.qxb", {});
    // write_temp_file() is used only to get a path of the usual form. The file it made has to go
    // first, because a directory cannot be created under a name that a file holds.
    std::filesystem::remove(directory);
    std::filesystem::create_directory(directory);
    // The parent directory exists, so the reason reported is the missing file itself.
    const std::string missing = directory + "/missing.qxb";
    const std::string plays = "  plays:    \"__QXB2.0\", \"__QXB3.0\", \"____12.0\", \"____12.1\"\n";
    // These reports are built with their paths already in them, some of them twice, so they need
    // no placeholder and are compared as they stand.
    struct Case {
        std::string file;
        std::string report;
    };
    const Case cases[] = {
        // qxbdis computes 0xA3A0 for this file too.
        {crc, "Explain: crc verification error in " + crc + "\n  crc:      0x1234 in the file, 0xA3A0 computed\n"},
        {wrong, "Explain: wrong file type: " + wrong + "\n  version:  \"____19.1\" found\n" + plays},
        {short_file, "Explain: wrong file type: " + short_file +
                         "\n  version:  the file ends after 3 bytes, inside the version string\n" + plays},
        {directory,
         "Explain: wrong file type: " + directory + "\n  reason:   " + directory + " is a directory, not a file\n"},
        {missing, "Explain: can't find the file " + missing + "\n  reason:   No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(report_of({}, c.file), c.report);
    }
}

TEST(Explain, GoesBeforeTheStatsLineAndNowhereOnAPass)
{
    const std::string fail = (kExamples / "verify_fail.qxb").string();
    const auto run = run_player({"--explain", "--stats", fail});
    const size_t report = run.output.find("Explain: verification fail");
    const size_t stats = run.output.find("Stats: ");
    ASSERT_NE(report, std::string::npos);
    ASSERT_NE(stats, std::string::npos);
    // No separate check that the box was found is needed: find() returns npos if it is missing,
    // which is the largest size_t and so cannot be less than the report's position.
    EXPECT_LT(run.output.find(kFail), report);
    EXPECT_LT(report, stats);

    // Passing runs, a USERCODE stop and command-line errors are reported as before.
    const std::vector<std::vector<std::string>> unchanged = {
        {(kExamples / "idcode.qxb").string()},
        {"--chain=" + (kExamples / "usercode.json").string(), (kExamples / "usercode.qxb").string()},
        {(kExamples / "idcode.qxb").string(), "-c"},
        {"-f"},
    };
    for (const auto &args : unchanged) {
        std::vector<std::string> with = args;
        // Put in front, the option leaves the given arguments in their order, among them the "-c"
        // after the file name and the "-f" with no file at all.
        with.insert(with.begin(), "--explain");
        const auto plain = run_player(args);
        const auto explained = run_player(with);
        EXPECT_EQ(explained.status, plain.status);
        EXPECT_EQ(explained.output, plain.output);
    }
}

TEST(Explain, LeavesTheRecordedOutputOfEveryExampleAsItIs)
{
    // The second element, where there is one, is the chain file the example needs; the others play
    // on the built-in chain.
    const std::vector<std::vector<std::string>> examples = {
        {"idcode"},  {"verify_fail"},           {"display"}, {"checksum"}, {"usercode", "usercode.json"},
        {"program"}, {"chain3", "chain3.json"}, {"repeat"},  {"poll"},     {"rmw"},
    };
    for (const auto &e : examples) {
        SCOPED_TRACE(e[0]);
        std::vector<std::string> args = {"--explain", "--progress"};
        if (e.size() > 1)
            args.push_back("--chain=" + (kExamples / e[1]).string());
        args.push_back((kExamples / (e[0] + ".qxb")).string());
        // Read as raw bytes, so that the comparison covers the line endings too.
        const std::vector<uint8_t> recorded = read_bytes(kExamples / (e[0] + ".out"));
        std::string out(recorded.begin(), recorded.end());
        // Recorded in the examples folder, with the bare name; the player shows the path
        // lower-cased.
        const std::string bare = "(" + e[0] + ".qxb)";
        out.replace(out.find(bare), bare.size(), "(" + qxb::app::player_lower_case(args.back()) + ")");
        const auto run = run_player(args);
        // This example fails its compare, so --explain adds a report after the recorded text and
        // only the start can be equal. The others must match to the last byte, which also shows
        // that --progress puts nothing on standard output.
        if (e[0] == "verify_fail")
            EXPECT_EQ(run.output.substr(0, out.size()), out);
        else
            EXPECT_EQ(run.output, out);
    }
}

struct StderrRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the player with both streams kept apart. gtest allows one capture of standard error at a
// time, and GetCapturedStderr() ends it, so it must be called once for each CaptureStderr() and
// only after the run has returned.
StderrRun run_capturing_stderr(const std::vector<std::string> &args)
{
    ::testing::internal::CaptureStderr();
    const auto run = run_player(args);
    return {run.status, run.output, ::testing::internal::GetCapturedStderr()};
}

TEST(Progress, DrawsOnStandardErrorOnlyAndLeavesStandardOutputAlone)
{
    const std::string file = (kExamples / "program.qxb").string();
    const auto plain = run_capturing_stderr({file});
    qxb::app::ProgressLine::set_counting_budget(std::chrono::minutes(5));
    const auto drawn = run_capturing_stderr({"--progress=always", file});
    EXPECT_EQ(drawn.status, plain.status);
    EXPECT_EQ(drawn.out, plain.out);
    EXPECT_EQ(plain.err, "");
    // One line at the first command, cleared before the player's next output; redraws
    // come ten a second at most, which a run this short never reaches.
    const std::string size = std::to_string(std::filesystem::file_size(file));
    const std::string head = "\r" + qxb::app::player_lower_case(file) + ": ";
    const std::string tail = "\033[K\r\033[K";
    ASSERT_GT(drawn.err.size(), head.size() + tail.size()) << ::testing::PrintToString(drawn.err);
    EXPECT_EQ(drawn.err.substr(0, head.size()), head);
    EXPECT_EQ(drawn.err.substr(drawn.err.size() - tail.size()), tail);
    const std::string line = drawn.err.substr(head.size(), drawn.err.size() - head.size() - tail.size());
    unsigned percent = 0;
    unsigned long long total = 0, pulses = 0;
    double waits = 0, elapsed = 0, left = 0;
    char end[8] = {0};
    EXPECT_EQ(sscanf(line.c_str(), "%u%% of %llu TCK and %lf s of waits, %llu TCK, %lf s, %lf s lef%1s", &percent,
                     &total, &waits, &pulses, &elapsed, &left, end),
              7)
        << line;
    // The file's pulses, as its dry run counts them.
    const auto dry = run_player({"--dry-run", "--stats", file});
    EXPECT_NE(dry.output.find("Stats: " + std::to_string(total) + " TCK pulses"), std::string::npos) << dry.output;
    EXPECT_LE(percent, 100u);
    EXPECT_EQ(line.find('\n'), std::string::npos);

    // Where the file's work cannot be counted in time, the share of its bytes read.
    qxb::app::ProgressLine::set_counting_budget(std::chrono::milliseconds(0));
    const auto by_bytes = run_capturing_stderr({"--progress=always", file});
    qxb::app::ProgressLine::set_counting_budget(std::chrono::milliseconds(3000));
    unsigned long long bytes = 0;
    EXPECT_EQ(sscanf(by_bytes.err.c_str() + head.size(), "%u%% of %llu bytes, %llu TCK, %lf s, %lf s lef%1s", &percent,
                     &bytes, &pulses, &elapsed, &left, end),
              6)
        << by_bytes.err;
    EXPECT_EQ(std::to_string(bytes), size);

    // Without "always" only a terminal gets the line; here standard error is a pipe.
    const auto piped = run_capturing_stderr({"--progress", file});
    EXPECT_EQ(piped.out, plain.out);
    EXPECT_EQ(piped.err, "");

    const auto bad = run_player({"--progress=sometimes", file});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.output, "Error: option --progress: \"sometimes\" is not auto or always\n");
}

// The line on a terminal of `width` columns: the totals go first, then the pulses so far,
// then the time so far; the share, the SVF line and the time left stay; then the name is
// cut from its start, and last the line.
TEST(Progress, FitsTheTerminalDroppingTheLeastUsefulFiguresFirst)
{
    const std::vector<qxb::app::ProgressField> fields = {{"21%"},
                                                         {"of 582509 TCK and 2.3 s of waits", " ", 1},
                                                         {"at design.svf:388"},
                                                         {"151172 TCK", ", ", 2},
                                                         {"1.5 s", ", ", 3},
                                                         {"5.7 s left"}};
    const std::string name = "pistorm_bitstream.qxb";
    const std::string full = name + ": 21% of 582509 TCK and 2.3 s of waits, at design.svf:388, 151172 TCK, 1.5 s, 5.7 s left";
    struct Case {
        std::size_t width;
        std::string line;
    };
    const std::string dropped1 = name + ": 21%, at design.svf:388, 151172 TCK, 1.5 s, 5.7 s left";
    const std::string dropped2 = name + ": 21%, at design.svf:388, 1.5 s, 5.7 s left";
    const std::string dropped3 = name + ": 21%, at design.svf:388, 5.7 s left";
    const Case cases[] = {
        {0, full},
        {full.size() + 1, full},
        {full.size(), dropped1},
        {dropped1.size() + 1, dropped1},
        {dropped1.size(), dropped2},
        {dropped2.size(), dropped3},
        {dropped3.size() + 1, dropped3},
        {dropped3.size(), "...orm_bitstream.qxb: 21%, at design.svf:388, 5.7 s left"},
        {41, "...b: 21%, at design.svf:388, 5.7 s left"},
        {40, "21%, at design.svf:388, 5.7 s left"},
        {20, "21%, at design.svf:"},
        {1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        const std::string line = qxb::app::fit_progress_line(name, fields, c.width);
        EXPECT_EQ(line, c.line);
        if (c.width != 0) {
            EXPECT_LT(line.size(), c.width);
        }
    }
}

TEST(Progress, PricesThePulsesReadsAndWaitsAheadEachAtTheirOwnRate)
{
    using qxb::app::FileWork;
    // The estimate is a pure function of the total work and the figures so far, so the cases need
    // no clock and no port. An empty left_ns means that the time cannot be told, which differs
    // from 0, nothing left to do.
    struct Case {
        const char *what;
        FileWork total;  // pulses, waits, reads
        qxb::app::FileSoFar so_far;
        unsigned percent;
        std::optional<uint64_t> left_ns;
    };
    // An empty read cost means that nobody knows what a read takes; a cost of 0 means that reads
    // are free. With reads still ahead, the first gives no estimate at all and the second prices
    // only pulses and waits.
    const std::optional<uint64_t> unknown;
    // The port's figures so far: done, elapsed, the reads' time, a read's cost before the
    // first; the rates from the file's start unless the figures of a later point are given.
    const auto so_far = [](FileWork done, uint64_t elapsed_ns, uint64_t read_ns = 0,
                           std::optional<uint64_t> read_guess_ns = 0, FileWork before = {}, uint64_t elapsed_before = 0,
                           uint64_t read_before = 0) {
        // The "before" figures mark the point from which rates are taken and are totals from the
        // file's start, like the others. At 505 pulses in 1.1 ms with 5 pulses and 0.6 ms before
        // the point, the rate is 500 pulses in 0.5 ms, or 1 us each, and the 495 pulses ahead take
        // 495000 ns.
        qxb::app::FileSoFar figures;
        figures.done = done;
        figures.elapsed_ns = elapsed_ns;
        figures.read_ns = read_ns;
        figures.read_guess_ns = read_guess_ns;
        figures.done_before_rates = before;
        figures.elapsed_before_rates_ns = elapsed_before;
        figures.read_before_rates_ns = read_before;
        return figures;
    };
    // Time left is the sum of pulses, reads and waits ahead, each at its own rate, where the
    // pulses' time is what remains of the elapsed time after waits and reads, but not below 0. The
    // percentage is elapsed / (elapsed + left), rounded down: with 0.5 ms gone and 10.5 ms left,
    // 0.5 / 11 gives 4. Work done beyond the total counts as nothing ahead, since an unsigned
    // difference would wrap: 150 pulses of 100 give 100 percent and 0 ns.
    const Case cases[] = {
        // 500 pulses in 0.5 s of the 1.5 s (1 ms each), 500 ahead and 1 s of waits.
        {"half of each", {1000, 2000000000}, so_far({500, 1000000000}, 1500000000), 50, 1500000000},
        {"no pulse yet, pulses ahead", {1000, 0}, so_far({0, 0}, 5000), 0, std::nullopt},
        {"waits only", {0, 1000000000}, so_far({0, 250000000}, 250000000), 25, 750000000},
        // A run may take more pulses than its dry run (an LCOUNT that polls longer).
        {"more pulses than counted", {100, 0}, so_far({150, 0}, 1000000), 100, 0},
        // Real waits last longer than asked: none of the time is the pulses'.
        {"waits longer than asked", {200, 2000000000}, so_far({100, 1000000000}, 900000000), 47, 1000000000},

        // Over a link: 100 reads took 10 ms of the 10.5 ms, the 500 pulses 0.5 ms.
        {"reads at their own rate", {1000, 0, 200}, so_far({500, 0, 100}, 10500000, 10000000), 50, 10500000},
        // A file that compares first: the pulses of its sends are not priced as reads.
        {"compare, then send", {10000, 0, 100}, so_far({100, 0, 100}, 10100000, 10000000), 50, 9900000},
        {"pulses, reads and waits",
         {1000, 1000000000, 100},
         so_far({500, 500000000, 50}, 505500000, 5000000),
         50,
         505500000},
        // A file that sends first: each read ahead at the cost known before the first.
        {"send, then compare", {1000, 0, 100}, so_far({500, 0, 0}, 500000, 0, 100000), 4, 10500000},
        {"reads ahead, their cost unknown", {1000, 0, 100}, so_far({500, 0, 0}, 500000, 0, unknown), 0, std::nullopt},
        {"every read done, their cost unknown",
         {1000, 0, 100},
         so_far({500, 0, 100}, 10500000, 10000000, unknown),
         95,
         500000},
        {"no reads at all, their cost unknown", {1000, 0, 0}, so_far({500, 0, 0}, 500000, 0, unknown), 50, 500000},
        // The virtual board counts no reads: they cost nothing beyond their accesses.
        {"reads that cost nothing", {1000, 0, 100}, so_far({500, 0, 0}, 500000, 0, 0), 50, 500000},
        {"more reads than counted", {1000, 0, 100}, so_far({500, 0, 150}, 15500000, 15000000), 96, 500000},
        // The reads are timed by another clock than the port's: the pulses never take less than 0.
        {"the reads' time past the elapsed time", {1000, 0, 100}, so_far({500, 0, 50}, 4000000, 5000000), 44, 5000000},

        // Rates from a later point: 5 pulses and 0.6 ms before it, then 500 pulses in 0.5 ms.
        {"rates from a point", {1000, 0, 0}, so_far({505, 0, 0}, 1100000, 0, 0, {5, 0, 0}, 600000), 68, 495000},
        {"no pulse since the point", {1000, 0, 0}, so_far({5, 0, 0}, 600000, 0, 0, {5, 0, 0}, 600000), 0, std::nullopt},
        // 1 s of waits and 20 reads of 0.5 ms before it, then 50 reads of 0.1 ms and 500 pulses
        // of 1 us each; 30 reads, 495 pulses and 1 s of waits ahead.
        {"reads and waits before the point",
         {1000, 2000000000, 100},
         so_far({505, 1000000000, 70}, 1015500000, 15000000, unknown, {5, 1000000000, 20}, 1010000000, 10000000),
         50,
         1003495000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const qxb::app::ProgressFigures figures = qxb::app::estimate_progress(c.total, c.so_far);
        EXPECT_EQ(figures.percent, c.percent);
        // Both sides are optionals, so an unknown time matches only an unknown time and not a 0.
        EXPECT_EQ(figures.left_ns, c.left_ns);
    }
}

// A file of known pulses and waits, drawn at every command: 120011 pulses (five into
// Test-Logic-Reset, two TCK commands of 60000, six back at the end), four register
// accesses of 100 ns per pulse of a TCK command, and 3.001 s of waits (2 s, 1 s, and the
// player's 1 ms at the end).
TEST(Progress, EstimatesTheTimeLeftFromThePulsesAndWaitsAhead)
{
    // In both WAIT operands bit 15 is set and the lower bits count milliseconds: 0x87D0 holds
    // 0x7D0, or 2000, and 0x83E8 holds 0x3E8, or 1000.
    const std::string file =
        write_temp_file("known.qxb", assembled("version \"____12.1\"\nUNCOMPRESSED\n"
                                               "TCK 60000\nWAIT 0x87D0\nTCK 60000\nWAIT 0x83E8\nENDFILE\n"));
    // However loaded the machine, the file's work is counted first.
    qxb::app::ProgressLine::set_counting_budget(std::chrono::minutes(5));
    // An interval of 0 draws the line at each command, so the number of lines follows from the
    // file and not from the speed of the machine. Both settings are put back right after the run,
    // before any check, so that later tests get 100 ms and 3000 ms again.
    qxb::app::ProgressLine::set_redraw_interval(std::chrono::milliseconds(0));
    const auto drawn = run_capturing_stderr({"--progress=always", file});
    qxb::app::ProgressLine::set_redraw_interval(std::chrono::milliseconds(100));
    qxb::app::ProgressLine::set_counting_budget(std::chrono::milliseconds(3000));
    EXPECT_EQ(drawn.status, 0);
    std::vector<std::string> lines;
    // Each draw starts with a carriage return and ends with an erase sequence; the text between
    // them is one line. The increment steps over the return just handled, so that the search finds
    // the next one.
    for (size_t at = 0; (at = drawn.err.find('\r', at)) != std::string::npos; ++at) {
        const size_t end = drawn.err.find("\033[K", at);
        // The sequence that clears the line has its erase directly after the return, so nothing
        // lies between them and it is not taken as a line.
        if (end > at + 1)
            lines.push_back(drawn.err.substr(at + 1, end - at - 1));
    }
    const std::string head = file + ": ";
    // The percentages are shares of time, not of pulses: before the first wait half the pulses are
    // done, but only 0.024 s of 3.049 s, which shows as 0%. After the 2 s wait it is 2.024 of
    // 3.049, or 66%, and before ENDFILE 3.048 of 3.049, which rounds down to 99% and not up to
    // 100%.
    const std::vector<std::string> expected = {
        // Before the first TCK command: the five pulses into Test-Logic-Reset took longer each
        // than a TCK command's (TMS is written for every one), and the 120006 ahead are priced
        // at their rate, with 3.001 s of waits.
        head + "0% of 120011 TCK and 3.0 s of waits, 5 TCK, 0.0 s, 3.1 s left",
        // Before the 2 s wait: 60005 pulses in 24 ms; 24 ms of pulses and all waits ahead.
        head + "0% of 120011 TCK and 3.0 s of waits, 60005 TCK, 0.0 s, 3.0 s left",
        // Before the second TCK command: 2 s of waits done, 1.025 s of the file ahead.
        head + "66% of 120011 TCK and 3.0 s of waits, 60005 TCK, 2.0 s, 1.0 s left",
        // Before the 1 s wait: every TCK command done, 2.048 s of 3.049 s.
        head + "67% of 120011 TCK and 3.0 s of waits, 120005 TCK, 2.0 s, 1.0 s left",
        // Before ENDFILE: the 1 ms wait and six pulses ahead.
        head + "99% of 120011 TCK and 3.0 s of waits, 120005 TCK, 3.0 s, 0.0 s left",
    };
    EXPECT_EQ(lines, expected);
}

// The pass that counts a file's work counts the player's reads of TDO, one per bit it
// samples, as a normal run makes them: here 8 + 32 bits read and compared, a 64-bit scan
// that only sends, and a loop of two 64-bit reads of what that scan latched.
TEST(Progress, CountsTheReadsOfAFileAsANormalRunMakesThem)
{
    // The widest scans here have 64 bits, just what the preamble's MAXSIZE allows. The mask of the
    // SDR 32 covers 16 bits only, yet all 32 are sampled and counted.
    const std::vector<uint8_t> bytes =
        assembled(std::string(kPreamble) + "SIR 8 TDI 0x01 TDO 0x01\n"
                                           "SDR 32 TDI 0x00000000 TDO 0x0C0FFEE1 MASK 0x0000FFFF\n"
                                           "SIR 8 TDI 0x10\n"
                                           "SDR 64 TDI 0x0123456789ABCDEF\n"
                                           "REPEAT 2 {\n"
                                           "    SDR 64 TDI 0x0123456789ABCDEF TDO 0x0123456789ABCDEF\n"
                                           "}\n"
                                           "ENDFILE\n");
    const std::string file = write_temp_file("reads.qxb", bytes);
    qxb::test::TestBoard board;
    // The result is empty if the counting does not finish within the given time, hence the long
    // limit and the check before it is used.
    const std::optional<qxb::app::FileWork> work = qxb::app::count_file_work(file.c_str(), std::chrono::minutes(5));
    ASSERT_TRUE(work.has_value());
    EXPECT_EQ(scanPlay(file.c_str()), 0);
    // Taken after both the counting pass and the real run. The exact read count expected below
    // leaves no room for reads by the counting pass, so that pass must not touch this board's
    // figures.
    const qxb::port::PortStats stats = board.port->stats();
    // The 64 bits of the SDR without a TDO are missing from the sum, because it samples nothing;
    // the loop's scan counts once per iteration. The sum is 168.
    EXPECT_EQ(stats.tdo_reads, 8u + 32u + 2 * 64u);
    EXPECT_EQ(work->tdo_reads, stats.tdo_reads);
    EXPECT_EQ(work->tck_pulses, stats.tck_pulses);
}

TEST(Version, IsOneLine)
{
    // The unknown option after --version must not turn the run into an error: the version is
    // printed and the status is 0.
    const auto run = run_player({"--version", "--bogus"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "qxb 12.2 (QXB12 for AmigaOS 1.0 (24.03.2012))\n");
}

std::string json_file(const std::string &name, const std::string &json)
{
    return write_temp_file(name, std::vector<uint8_t>(json.begin(), json.end()));
}

// A device without IDCODE; `capture` is its instruction capture value.
std::string bypass_device(int index, int ir_length, const std::string &capture)
{
    // Yields one JSON object with no instructions and no registers, to be joined with commas into
    // a "devices" list by the caller.
    return R"({"name": "b)" + std::to_string(index) + R"(", "ir_length": )" + std::to_string(ir_length) +
           R"(, "ir_capture": ")" + capture + R"("})";
}

TEST(Scan, ListsTheDevicesOfTheChain)
{
    const std::string mixed = json_file("mixed.json", R"({"devices": [)" + bypass_device(1, 5, "0x1") + "," +
                                                          R"({"name": "id", "ir_length": 10, "ir_capture": "0x1",
                              "instructions": {"IDCODE": {"opcode": "0x3", "register": "IDCODE"}},
                              "registers": {"IDCODE": {"length": 32, "capture": "0x4BA00477"}}},)" +
                                                          bypass_device(2, 3, "0x1") + "]}");
    // A capture with bit 0 clear is no IDCODE by the standard: said, not hidden.
    const std::string even =
        json_file("even.json", R"({"devices": [{"name": "even", "ir_length": 6, "ir_capture": "0x1",
                              "instructions": {"IDCODE": {"opcode": "0x2", "register": "IDCODE"}},
                              "registers": {"IDCODE": {"length": 32, "capture": "0x1AB0C0DE"}}}]})");
    const std::string lone_epm = json_file("lone_epm.json", R"({"devices": [{"name": "epm", "ir_length": 10,
                              "ir_capture": "0x155", "instructions": {"IDCODE": {"opcode": "0x6", "register": "IDCODE"}},
                              "registers": {"IDCODE": {"length": 32, "capture": "0x020A10DD"}}}]})");
    const std::string lone_five = json_file("lone_five.json", R"({"devices": [)" + bypass_device(1, 4, "0x5") + "]}");
    // 0101 holds two places where a pattern could start: the lengths stay open.
    const std::string unclear = json_file("unclear.json", R"({"devices": [)" + bypass_device(1, 4, "0x5") + "," +
                                                              bypass_device(2, 4, "0x1") + "]}");
    std::string many = R"({"devices": [)";
    for (int k = 0; k < 33; ++k)
        many += (k > 0 ? "," : "") + bypass_device(k, 2, "0x1");
    many = json_file("many.json", many + "]}");
    // Past 33 IDCODEs the reset path is longer than the scan reads of it.
    const auto identified = [](int count) {
        std::string chain = R"({"devices": [)";
        for (int k = 0; k < count; ++k)
            chain += std::string(k > 0 ? "," : "") + R"({"name": "d)" + std::to_string(k) +
                     R"(", "ir_length": 8, "ir_capture": "0x1",
                     "instructions": {"IDCODE": {"opcode": "0x1", "register": "IDCODE"}},
                     "registers": {"IDCODE": {"length": 32, "capture": "0x0C0FFEE1"}}})";
        return json_file("identified" + std::to_string(count) + ".json", chain + "]}");
    };

    const std::string tracy = "manufacturer 0x770 (JEDEC bank 15, number 0x70), part 0xC0FF, version 0x0";
    const std::string heading =
        "Devices from TDI (device 1 is the one TDI enters, the first device of a chain file):\n";
    const std::string openocd = "OpenOCD, from TDO (jtag newtap declares the device nearest TDO first):\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {{"--scan"},
         0,
         heading + "Device 1: IDCODE 0x0C0FFEE1, " + tracy + ", IR length 8\nChain: 1 device, 8 IR bits\n" + openocd +
             "jtag newtap u1 tap -irlen 8 -expected-id 0x0c0ffee1\n"},
        {{"--scan", "--chain=" + (kExamples / "chain3.json").string()},
         0,
         heading +
             "Device 1: IDCODE 0x1AB0C0DF, manufacturer 0x06F (NEXCOM, JEDEC bank 1, number 0x6F), part 0xAB0C, "
             "version 0x1, "
             "IR length 6\n"
             "Device 2: IDCODE 0x0C0FFEE1, " +
             tracy +
             ", IR length 8\n"
             "Device 3: IDCODE 0x2FACE0FF, manufacturer 0x07F (JEDEC bank 1, number 0x7F), part 0xFACE, version 0x2, "
             "IR length 4\n"
             "Chain: 3 devices, 18 IR bits\n" +
             openocd +
             "jtag newtap u3 tap -irlen 4 -expected-id 0x2face0ff\n"
             "jtag newtap u2 tap -irlen 8 -expected-id 0x0c0ffee1\n"
             "jtag newtap u1 tap -irlen 6 -expected-id 0x1ab0c0df\n"},
        {{"--scan", "--chain=" + mixed},
         0,
         heading +
             "Device 1: no IDCODE: BYPASS at reset, IR length 5\n"
             "Device 2: IDCODE 0x4BA00477, manufacturer 0x23B (ARM Ltd, JEDEC bank 5, number 0x3B), part 0xBA00, "
             "version 0x4, "
             "IR length 10\n"
             "Device 3: no IDCODE: BYPASS at reset, IR length 3\n"
             "Chain: 3 devices, 18 IR bits\n" +
             openocd +
             "jtag newtap u3 tap -irlen 3\n"
             "jtag newtap u2 tap -irlen 10 -expected-id 0x4ba00477\n"
             "jtag newtap u1 tap -irlen 5\n"},
        {{"--scan", "--chain=" + even},
         0,
         heading +
             "Device 1: IDCODE 0x1AB0C0DE, manufacturer 0x06F (NEXCOM, JEDEC bank 1, number 0x6F), part 0xAB0C, "
             "version 0x1 "
             "(bit 0 is 0: not an IDCODE by IEEE 1149.1), IR length 6\n"
             "Chain: 1 device, 6 IR bits\n" +
             openocd + "jtag newtap u1 tap -irlen 6 -expected-id 0x1ab0c0de\n"},
        // Without the lengths there is no line OpenOCD could take.
        {{"--scan", "--chain=" + unclear},
         0,
         heading + "Device 1: no IDCODE: BYPASS at reset, IR length ?\n"
                   "Device 2: no IDCODE: BYPASS at reset, IR length ?\n"
                   "Chain: 2 devices, 8 IR bits (the capture pattern does not tell the lengths apart)\n"},
        // A lone device has the whole instruction path, whatever its capture holds past the 01.
        {{"--scan", "--chain=" + lone_epm},
         0,
         heading +
             "Device 1: IDCODE 0x020A10DD, manufacturer 0x06E (Altera, JEDEC bank 1, number 0x6E), part 0x20A1, "
             "version 0x0, IR length 10\n"
             "Chain: 1 device, 10 IR bits\n" +
             openocd + "jtag newtap u1 tap -irlen 10 -expected-id 0x020a10dd\n"},
        {{"--scan", "--chain=" + lone_five},
         0,
         heading + "Device 1: no IDCODE: BYPASS at reset, IR length 4\nChain: 1 device, 4 IR bits\n" + openocd +
             "jtag newtap u1 tap -irlen 4\n"},
        {{"--scan", "--chain=" + many}, 3, "Scan: more than 32 devices\n"},
        {{"--scan", "--chain=" + identified(33)}, 3, "Scan: more than 32 devices\n"},
        {{"--scan", "--chain=" + identified(34)}, 3, "Scan: more than 32 devices\n"},
        {{"--scan", "--chain=" + identified(600)}, 3, "Scan: more than 32 devices\n"},
        {{"--scan", "--chain=" + identified(2000)}, 3, "Scan: more than 32 devices\n"},
        {{"--scan", "file.qxb"}, 2, "Error: option --scan plays no file and takes no player option (found file.qxb)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto run = run_player(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, c.output);
    }
}

// Makers by JEP106 bank and number, as OpenOCD's scan_chain names them; a code the table does
// not hold stays a number.
TEST(Scan, NamesTheMakerFromItsJedecCode)
{
    struct Case {
        unsigned code;
        const char *name;  // null: unknown
    };
    const Case cases[] = {
        {0x001, "AMD"},
        {0x049, "Xilinx"},
        {0x06E, "Altera"},
        {0x01F, "Atmel"},
        {0x02C, "Micron Technology"},
        {0x0E7, "GateField"},
        {0x23B, "ARM Ltd"},
        {0x489, "SiFive Inc"},
        {0x07E, "Numonyx Corporation"},
        {0x07F, nullptr},
        {0x000, nullptr},
        {0x770, nullptr},
        {0x7FF, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const std::optional<std::string_view> name = qxb::app::maker_name(c.code);
        if (c.name == nullptr)
            EXPECT_FALSE(name.has_value());
        else
            EXPECT_EQ(name.value_or(""), c.name);
    }
}

// TDO held at one level whatever the chain would do.
class StuckTdo final : public qxb::sim::JtagLines {
public:
    explicit StuckTdo(bool level) : level_(level) {}
    // Ignores the levels it is given, so no reset or state change by the scan has any effect on
    // what tdo() returns.
    void drive(bool, bool, bool) override {}
    bool tdo() override { return level_; }

private:
    bool level_;
};

TEST(Scan, TellsAStuckTdoFromAChain)
{
    struct Case {
        bool level;
        std::string output;
    };
    const Case cases[] = {
        {true, "Scan: TDO stuck at 1: no chain, or TDO not connected\n"},
        {false, "Scan: TDO stuck at 0: no chain, or TDO shorted to ground\n"},
    };
    for (const Case &c : cases) {
        StuckTdo lines(c.level);
        const auto port = qxb::port::emulated_port(lines, qxb::port::PortSetup{4, 100, std::nullopt});
        ::testing::internal::CaptureStdout();
        const int status = qxb::app::run_scan(*port);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
        EXPECT_EQ(status, 3);
    }
}

// The chain --write-chain writes: the same scan again, the devices as found, and a chain
// that the dry run of a file made for it plays.
TEST(Scan, WritesTheChainItFoundForChain)
{
    const std::string written = json_file("written.json", "");
    std::filesystem::remove(written);
    // Lone devices too: a 10-bit IR whose capture holds 01 five times, a capture of 0x5. The
    // last, 8 IR bits in all, is one the idcode example fits.
    for (const std::string &chain :
         {(kExamples / "chain3.json").string(), (std::filesystem::path(QXB_SVF_CHAINS_DIR) / "epm240.json").string(),
          json_file("lone_five.json", R"({"devices": [)" + bypass_device(1, 4, "0x5") + "]}"),
          json_file("mixed.json",
                    R"({"devices": [)" + bypass_device(1, 5, "0x1D") + "," + bypass_device(2, 3, "0x5") + "]}")}) {
        SCOPED_TRACE(chain);
        const auto scan = run_player({"--scan", "--chain=" + chain});
        const auto writing = run_player({"--scan", "--chain=" + chain, "--write-chain=" + written});
        EXPECT_EQ(writing.status, 0);
        EXPECT_EQ(writing.output, scan.output + "Chain file written: " + written + "\n");
        const auto again = run_player({"--scan", "--chain=" + written});
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.output, scan.output);

        const qxb::sim::ChainLoad original = qxb::sim::load_chain_file(chain);
        const qxb::sim::ChainLoad load = qxb::sim::load_chain_file(written);
        ASSERT_TRUE(load.config.has_value()) << load.error;
        ASSERT_EQ(load.config->devices.size(), original.config->devices.size());
        for (size_t k = 0; k < load.config->devices.size(); ++k) {
            const qxb::sim::DeviceConfig &found = load.config->devices[k];
            const qxb::sim::DeviceConfig &real = original.config->devices[k];
            EXPECT_EQ(found.name, "u" + std::to_string(k + 1));
            EXPECT_EQ(found.ir_length, real.ir_length);
            EXPECT_EQ(found.ir_capture, real.ir_capture);
            EXPECT_EQ(found.registers.size(), real.registers.empty() ? 0u : 1u);
        }
    }
    EXPECT_EQ(run_player({"--dry-run", "--chain=" + written, (kExamples / "idcode.qxb").string()}).status, 0);
}

TEST(Scan, WritesNoChainItCannotTellOrAFileTheRunReads)
{
    const std::string chain3 = (kExamples / "chain3.json").string();
    const std::string unclear = json_file("unclear.json", R"({"devices": [)" + bypass_device(1, 4, "0x5") + "," +
                                                              bypass_device(2, 4, "0x1") + "]}");
    const std::string out = json_file("out.json", "");
    std::filesystem::remove(out);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string last_line;
    };
    const Case cases[] = {
        {{"--scan", "--chain=" + chain3, "--write-chain=" + chain3},
         2,
         "Error: option --write-chain: " + chain3 + " is a file this run reads\n"},
        {{"--scan", "--write-chain=" + out, "--scans=" + out},
         2,
         "Error: option --write-chain: " + out + " is also the file of --scans\n"},
        {{"--write-chain=" + out, (kExamples / "idcode.qxb").string()},
         2,
         "Error: option --write-chain writes the chain that --scan finds: give --scan too\n"},
        {{"--scan", "--chain=" + unclear, "--write-chain=" + out},
         4,
         "Error: option --write-chain: " + out +
             " not written: the capture pattern does not tell the IR lengths apart; write each device's "
             "\"ir_length\" (8 bits in all) and \"ir_capture\" into a chain file by hand\n"},
    };
    const std::string before = qxb::test::file_text(chain3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.last_line);
        const auto run = run_player(c.args);
        EXPECT_EQ(run.status, c.status);
        ASSERT_GE(run.output.size(), c.last_line.size());
        EXPECT_EQ(run.output.substr(run.output.size() - c.last_line.size()), c.last_line);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    EXPECT_EQ(qxb::test::file_text(chain3), before);

    // Opened before the scan, as every output is: a file that cannot be made stops the run
    // before the chain is scanned.
    const std::string nowhere = (std::filesystem::path(out).parent_path() / "no such folder" / "chain.json").string();
    const auto run = run_player({"--scan", "--write-chain=" + nowhere});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output, "Error: option --write-chain: " + nowhere + ": cannot create: No such file or directory\n");
}

}  // namespace
