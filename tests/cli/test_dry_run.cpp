// SPDX-License-Identifier: Apache-2.0
// --dry-run and the TCK cap of the program.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytecode/assembler.h"
#include "test_board.h"

namespace {

using qxb::test::run_player;
using qxb::test::write_temp_file;

// Runs the player with --dry-run, where compares are answered for the file instead of by the
// simulated chain, and with --tck-hz, which caps the clock. Files are either assembled here from
// source text behind a common preamble or taken from the examples folder. Small helpers cut the
// printed report into its block, one labelled line or the Stats numbers, and the tests compare
// these with a normal run of the same or a similar file. With a chain file the dry run also checks
// that the file fits that chain.
const std::filesystem::path kExamples = QXB_EXAMPLES_DIR;
// The offsets in the misfit texts below count from the start of the file, this preamble included:
// the first statement of a body is at 0x000F, and an SDR after one SIR of 8 bits is at 0x0015. A
// change here moves them all.
const char *const kPreamble = "version \"____12.1\"\nCOMPRESSED\nENDIR IDLE\nENDDR IDLE\nMAXSIZE 64\n";

// `body` after the preamble; `crc` before it, where given.
std::string assembled_file(const std::string &name, const std::string &body, const std::string &crc = "")
{
    // The crc statement has to come before the version, at the very head of the file.
    const qxb::bytecode::AssemblyResult result = qxb::bytecode::assemble(crc + kPreamble + body);
    // Only records the failure; the run goes on with whatever bytes there are, so look at this
    // message before later ones.
    EXPECT_FALSE(result.error.has_value()) << result.error->message << "\n" << body;
    return write_temp_file(name, result.bytes);
}

// The same file with its last byte, ENDFILE, replaced by one that is no opcode.
std::string with_bad_end(const std::string &name, const std::string &body)
{
    // Adds ENDFILE itself, so the body must come without it; the byte replaced below would
    // otherwise not be the one that ends the play.
    qxb::bytecode::AssemblyResult result = qxb::bytecode::assemble(std::string(kPreamble) + body + "ENDFILE\n");
    EXPECT_FALSE(result.error.has_value());
    // The statements before it still play in full, and the file error appears only at the very
    // end.
    result.bytes.back() = 0x7E;
    return write_temp_file(name, result.bytes);
}

std::string example(const std::string &name)
{
    return (kExamples / name).string();
}

// The dry run's block, from its first line to the end or to the Stats line.
std::string dry_block(const std::string &output)
{
    // Returns an empty text when there is no block, so that a comparison with an expected line
    // fails instead of reading past the end.
    const size_t from = output.find("Dry run: ");
    if (from == std::string::npos)
        return "";
    // Searched from the block onwards. Without --stats there is no such line, and the block runs
    // to the end of the output.
    const size_t stats = output.find("Stats: ", from);
    return output.substr(from, stats == std::string::npos ? std::string::npos : stats - from);
}

// The line of the block that starts with `label`, without it.
std::string block_line(const std::string &block, const std::string &label)
{
    // The label has to include its colon and the padding after it, as in "misfit:   ", or the
    // blanks end up in the result. A line that is absent gives an empty text, which the tests use
    // to show that there is no misfit.
    const size_t at = block.find("  " + label);
    if (at == std::string::npos)
        return "";
    // Skips the two blanks of the indent and the label: "  compares: 1 (32 bits)" gives "1 (32
    // bits)".
    const size_t from = at + 2 + label.size();
    return block.substr(from, block.find('\n', from) - from);
}

struct Stats {
    unsigned long long pulses = 0, accesses = 0, seconds = 0, micros = 0;
    // The printed time stops at microseconds, so two runs that differ by less than one can compare
    // as equal.
    uint64_t ns() const { return seconds * 1000000000ull + micros * 1000ull; }
};

// A missing line is recorded as a failure and leaves the numbers at zero, so that the calling test
// can go on.
Stats stats_of(const std::string &output)
{
    Stats s;
    const size_t at = output.find("Stats: ");
    EXPECT_NE(at, std::string::npos) << output;
    if (at != std::string::npos) {
        // The pattern ends at the "s" and not at the line break, because with --tck-hz the line
        // goes on with the rate reached.
        EXPECT_EQ(sscanf(output.c_str() + at, "Stats: %llu TCK pulses, %llu register accesses, %llu.%6llu s", &s.pulses,
                         &s.accesses, &s.seconds, &s.micros),
                  4);
    }
    return s;
}

// Each file is played twice, normally and dry. The normal status shows what the simulated chain
// makes of it; the dry one shows that a compare no longer depends on the chain, while faults of
// the file itself still count.
TEST(DryRun, AnswersEveryReadAsTheFileExpects)
{
    const std::string usercode_chain = "--chain=" + example("usercode.json");
    struct Case {
        const char *what;
        std::vector<std::string> args;  // before the file
        std::string file;
        // 255 in many rows: without that failure in the normal run, a dry run that passes would
        // prove nothing.
        int normal;            // the status of a normal run
        int dry;               // of the dry run
        std::string said;      // a text the dry run prints
        // Counts the compares and the bits that really take part in them.
        std::string compares;  // the block's compares line
    };
    // The mask 0x0000FF00 has eight bits set, so that compare counts as 8 bits although the scan
    // shifts 32. The LCOUNT of 5 shows a single compare because its first pass already gets the
    // expected answer. A USERCODE check is the exception to answering as expected: a fresh device
    // fails it and programming goes on, and only --dry-run=programmed lets it pass, which ends the
    // run with 1.
    const Case cases[] = {
        {"a file made for another device", {}, example("verify_fail.qxb"), 255, 0, "| PASS! |", "1 (32 bits)"},
        {"under a mask only the masked bits count",
         {},
         assembled_file("masked.qxb",
                        "SIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x12345678 MASK 0x0000FF00\nENDFILE\n"),
         255,
         0,
         "| PASS! |",
         "1 (8 bits)"},
        {"vendor 3 needs no retry",
         {},
         assembled_file("vendor3.qxb", "VENDOR 3\nSIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x0BADC0DE\nENDFILE\n"),
         255,
         0,
         "| PASS! |",
         "1 (32 bits)"},
        {"an LCOUNT passes in its first pass", {}, example("poll.qxb"), 0, 0, "Device ready", "1 (1 bit)"},
        {"an LCOUNT that never passes on the chain",
         {},
         assembled_file("lcount.qxb",
                        "SIR 8 TDI 0x01\nLCOUNT 5 {\n    SDR 32 TDI 0x00000000 TDO 0x0BADC0DE\n}\nENDFILE\n"),
         255,
         0,
         "| PASS! |",
         "1 (32 bits)"},
        {"a USERCODE check finds a fresh device",
         {usercode_chain},
         example("usercode.qxb"),
         1,
         0,
         "USERCODE verification failed.  Continue programming......\n\nProgramming...",
         "1 (32 bits), 1 USERCODE check"},
        {"or, programmed, the design already there",
         {usercode_chain, "--dry-run=programmed"},
         example("usercode.qxb"),
         1,
         1,
         "USERCODE verification passed.  Programming aborted. \n\n+=======+",
         "1 (32 bits), 1 USERCODE check"},
        {"a read and save compares nothing",
         {},
         example("rmw.qxb"),
         0,
         0,
         "  saves:    1 read-and-save",
         "1 (64 bits)"},
        {"a display read shows the chain", {}, example("display.qxb"), 0, 0, "Display Data: 0x0C0FFEE1", "0 (0 bits)"},
        // The file's own faults still show.
        {"a file error",
         {},
         with_bad_end("error.qxb", "SIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x0BADC0DE\n"),
         255,
         252,
         "Failed due to file error",
         "1 (32 bits)"},
        {"a CRC error",
         {},
         assembled_file("crc.qxb", "SIR 8 TDI 0x01\nENDFILE\n", "crc 0x1234\n"),
         250,
         250,
         "Failed due to crc verification error",
         "0 (0 bits)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.push_back(c.file);
        EXPECT_EQ(run_player(args).status, c.normal);
        bool dry_given = false;
        // A row may bring its own form, such as --dry-run=programmed; the plain option is added
        // only where none is given.
        for (const std::string &a : args)
            dry_given = dry_given || a.rfind("--dry-run", 0) == 0;
        // Options go in front of the file, which is the last argument.
        if (!dry_given)
            args.insert(args.begin(), "--dry-run");
        const auto dry = run_player(args);
        EXPECT_EQ(dry.status, c.dry) << dry.output;
        EXPECT_NE(dry.output.find(c.said), std::string::npos) << dry.output;
        EXPECT_EQ(block_line(dry_block(dry.output), "compares: "), c.compares) << dry.output;
    }
}

TEST(DryRun, AWrongVersionAndAMissingFileStayWhatTheyAre)
{
    std::vector<uint8_t> version = qxb::test::plain_file({0xF2, 0x7F});
    // Damages one character of the version: the dry run plays no file that the normal run would
    // refuse.
    version[5] = '9';
    const std::string wrong = write_temp_file("old.qxb", version);
    EXPECT_EQ(run_player({"--dry-run", wrong}).status, 253);
    // Appends to an existing path to get one that does not exist but still ends in .qxb, so that
    // the extension check lets it through and the open is what fails.
    const auto missing = run_player({"--dry-run", "--explain", wrong + ".none.qxb"});
    EXPECT_EQ(missing.status, 254);
    // --explain says why, before the block.
    const size_t explain = missing.output.find("Explain: can't find the file");
    // Asserted first: with the text missing, the position compared below would have no meaning.
    ASSERT_NE(explain, std::string::npos) << missing.output;
    EXPECT_LT(explain, missing.output.find("Dry run: "));
}

// With a chain file the chain answers what it describes and the file must fit it: each case
// passes, or fails with its reason in words on the block's misfit line.
TEST(DryRun, OnAChainFileTheChainAnswersWhatItDescribes)
{
    // One device: IR 8, capture 0x01, IDCODE 0x0C0FFEE1 at opcode 0x01. Three: IR 6, 8, 4.
    const std::string one = "--chain=" + example("usercode.json");
    // The IR of this chain is 6 + 8 + 4 = 18 bits long, with the flash nearest TDO.
    const std::string three = "--chain=" + example("chain3.json");
    struct Case {
        const char *what;
        std::string chain;
        std::string body;
        // A part of the line is enough, since some rows leave out the offset or the advice after
        // it.
        std::string misfit;  // empty: the file fits
    };
    // SIR 18 with 0x3FFFF puts the three devices in BYPASS, one bit each. Of the four bits then
    // shifted, the first three are the zeros captured and the fourth is the file's own first bit:
    // TDI 0x1 comes back as 0x8, so TDO 0x8 fits and TDO 0x0 does not. In the SIR rows the capture
    // is 0x01: TDO 0x05 differs only in bit 2, which is answered as expected, whereas 0x03
    // contradicts the two lowest bits, which are fixed.
    const Case cases[] = {
        {"the chain's IDCODE", one, "SIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x0C0FFEE1\n", ""},
        {"another IDCODE", one, "SIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x0BADC0DE\n",
         "IDCODE 0x0BADC0DE expected, the chain has 0x0C0FFEE1, in the SDR at offset 0x0015; IDCODE was selected by "
         "its "
         "opcode, which --scan cannot read and writes as 1: give the chain file the device's own"},
        // Retries read the same register again, or in Run-Test/Idle where TDO floats: the first
        // read names the fault.
        {"another IDCODE, vendor 3", one, "VENDOR 3\nSIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x0BADC0DE\n",
         "IDCODE 0x0BADC0DE expected, the chain has 0x0C0FFEE1, in the SDR at offset 0x0017"},
        {"another IDCODE in every pass of an LCOUNT", one,
         "SIR 8 TDI 0x01\nLCOUNT 3 {\n    SDR 32 TDI 0x00000000 TDO 0x0BADC0DE\n}\n",
         "IDCODE 0x0BADC0DE expected, the chain has 0x0C0FFEE1, in the SDR at offset"},
        {"a version the mask leaves out", one, "SIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x1C0FFEE1 MASK 0x0FFFFFFF\n",
         ""},
        {"a compared bit the mask keeps", one, "SIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x0C0FFEE3 MASK 0x0FFFFFFF\n",
         "IDCODE 0x0C0FFEE3 expected, the chain has 0x0C0FFEE1 (compared under the mask 0x0FFFFFFF)"},
        {"an instruction the chain does not name: answered as the file expects", one,
         "SIR 8 TDI 0x42\nSDR 16 TDI 0x0000 TDO 0xBEEF\n", ""},
        {"the capture's status bits: answered as the file expects", one, "SIR 8 TDI 0x01 TDO 0x05 MASK 0x07\n", ""},
        {"the capture's fixed bits: the chain's", one, "SIR 8 TDI 0x01 TDO 0x03 MASK 0x03\n",
         "the IR captures 01 in its lowest bits on this chain, as every device does, the file expects 11, in the SIR "
         "at offset 0x000F"},
        {"an IR too short, then a DR scan under it", one, "SIR 6 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x0C0FFEE1\n",
         "IR is 8 bits on this chain, the file shifts 6, in the SIR at offset 0x000F"},
        {"an IR too short, forgotten by a reset", one,
         "SIR 6 TDI 0x3F\nSTATE RESET\nSDR 32 TDI 0x00000000 TDO 0x0C0FFEE1\n", ""},
        {"an IR too short, mended by one of the right length", one,
         "SIR 6 TDI 0x3F\nSIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x0C0FFEE1\n", ""},
        // The chain's value whole, the bits the mask leaves out too.
        {"the IDCODE nearest TDO at reset", three, "SDR 32 TDI 0x00000000 TDO 0x0FACE0FE MASK 0x0FFFFFFF\n",
         "IDCODE 0x0FACE0FE expected, the chain has 0x2FACE0FF (flash) (compared under the mask 0x0FFFFFFF)"},
        {"three devices in BYPASS", three, "SIR 18 TDI 0x3FFFF\nSDR 3 TDI 0x0 TDO 0x0\n", ""},
        {"past the path, the file's own bits come back", three, "SIR 18 TDI 0x3FFFF\nSDR 4 TDI 0x1 TDO 0x8\n", ""},
        {"a file that counts one device too many", three, "SIR 18 TDI 0x3FFFF\nSDR 4 TDI 0x1 TDO 0x0\n",
         "the read passes the end of the chain's 3-bit path at its bit 3: 0x0 expected, the chain gives back 0x1"},
        {"a one-device file", three, "SIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x0C0FFEE1\n",
         "IR is 18 bits on this chain (pld 6, target 8, flash 4), the file shifts 8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The bodies come without ENDFILE, which is added here for all rows.
        const std::string file = assembled_file("fit.qxb", c.body + "ENDFILE\n");
        const auto dry = run_player({"--dry-run", c.chain, file});
        const std::string block = dry_block(dry.output);
        // Another heading than without a chain file, and it is there whether the file fits or not.
        EXPECT_NE(block.find("Dry run: checked against the chain of "), std::string::npos) << dry.output;
        if (c.misfit.empty()) {
            EXPECT_EQ(dry.status, 0) << dry.output;
            EXPECT_EQ(block_line(block, "misfit:   "), "") << dry.output;
            // Having no misfit line is not enough; the chain line has to state the fit as well.
            EXPECT_NE(block_line(block, "chain:    ").find("the file fits it"), std::string::npos) << dry.output;
        } else {
            // A compare that fails, as on a board of this chain.
            EXPECT_EQ(dry.status, 255) << dry.output;
            // The misfit reaches the player as a failed compare, so its usual message appears
            // along with the explanation in the block.
            EXPECT_NE(dry.output.find("Failed due to verification fail"), std::string::npos) << dry.output;
            EXPECT_NE(block_line(block, "misfit:   ").find(c.misfit), std::string::npos) << dry.output;
        }
    }
}

// A misfit with no compare after it: the player passes, the check does not.
TEST(DryRun, AMisfitWithNoCompareAfterItFailsTheRun)
{
    // The SDR has no TDO, so nothing is compared and the player has no way to notice that the IR
    // scan is two bits short.
    const std::string file = assembled_file("nocompare.qxb", "SIR 6 TDI 0x01\nSDR 32 TDI 0x00000000\nENDFILE\n");
    const auto dry = run_player({"--dry-run", "--chain=" + example("usercode.json"), file});
    // The player's own result stays a pass, box included; the exit status 2 comes from the check
    // after the play and tells a script that the file does not fit.
    EXPECT_EQ(dry.status, 2) << dry.output;
    EXPECT_NE(dry.output.find("| PASS! |"), std::string::npos) << dry.output;
    EXPECT_EQ(block_line(dry_block(dry.output), "misfit:   "),
              "IR is 8 bits on this chain, the file shifts 6, in the SIR at offset 0x000F")
        << dry.output;
    // The leading line break makes sure that the message starts on a line of its own, after the
    // block.
    EXPECT_NE(dry.output.find("\nError: option --dry-run: the file does not fit the chain of "), std::string::npos)
        << dry.output;
    // Without the chain file the same file passes, as the dry run always has.
    EXPECT_EQ(run_player({"--dry-run", file}).status, 0);

    // A file that stops on a fault of its own fits only as far as it played.
    const auto error =
        run_player({"--dry-run", "--chain=" + example("usercode.json"),
                    with_bad_end("error.qxb", "SIR 8 TDI 0x01\nSDR 32 TDI 0x00000000 TDO 0x0C0FFEE1\n")});
    // The player's own fault keeps its status, 252; the fit does not replace it.
    EXPECT_EQ(error.status, 252) << error.output;
    // The scans up to the bad byte did fit. The wording limits the claim to that part, and the
    // check is on the start of the line only.
    EXPECT_EQ(block_line(dry_block(error.output), "chain:    ").rfind("no misfit before the file stopped: ", 0), 0u)
        << error.output;
}

TEST(DryRun, LeavesThePlayersOutputOfEveryPassingExampleAsItIs)
{
    // The first entry names the .qxb file; the second, where there is one, is the chain file it is
    // played on.
    const std::vector<std::vector<std::string>> examples = {
        {"idcode"}, {"display"}, {"checksum"}, {"program"}, {"chain3", "chain3.json"}, {"repeat"}, {"poll"}, {"rmw"},
    };
    for (const auto &e : examples) {
        SCOPED_TRACE(e[0]);
        std::vector<std::string> args;
        if (e.size() > 1)
            args.push_back("--chain=" + example(e[1]));
        args.push_back(example(e[0] + ".qxb"));
        // Has to run before --dry-run is put into the same argument list.
        const auto normal = run_player(args);
        args.insert(args.begin(), "--dry-run");
        const auto dry = run_player(args);
        EXPECT_EQ(dry.status, normal.status);
        // The dry run may only append: what stands before its block must equal the whole normal
        // output, byte for byte.
        EXPECT_EQ(dry.output.substr(0, dry.output.find("Dry run: ")), normal.output);
    }
}

TEST(DryRun, ReportsPulsesTimeWaitsScansAndCompares)
{
    // Two IR scans of 8 bits make 16, and DR scans of 32 and 64 bits make 96. The waits are 1000
    // us, then 2 ms for 0x8002, whose top bit selects milliseconds, and the player's closing 1 ms:
    // 4 ms together. TCK 100 adds clock pulses and is not part of that sum.
    const std::string file = assembled_file("counted.qxb", "SIR 8 TDI 0x01\n"
                                                           "SDR 32 TDI 0x00000000 TDO 0x0BADC0DE\n"
                                                           "WAIT 1000\n"
                                                           "TCK 100\n"
                                                           "SIR 8 TDI 0x10\n"
                                                           "SDR 64 TDI 0x0123456789ABCDEF\n"
                                                           "WAIT 0x8002\n"
                                                           "ENDFILE\n");
    const auto dry = run_player({"--dry-run", "--stats", file});
    EXPECT_EQ(dry.status, 0);
    const Stats stats = stats_of(dry.output);
    char time[96];
    // The two WAITs and the player's own 1 ms at the end of every file.
    snprintf(time, sizeof time, "%llu.%06llu s (virtual), 0.004000 s of it in waits", stats.seconds, stats.micros);
    // Compares the whole block, so a line added to the report or a change of padding has to be
    // made here too.
    EXPECT_EQ(dry_block(dry.output), "Dry run: every compare answered as the file expects, USERCODE as a fresh device\n"
                                     "  TCK:      " +
                                         std::to_string(stats.pulses) +
                                         " pulses\n"
                                         "  time:     " +
                                         time +
                                         "\n"
                                         "  IR scans: 2, longest 8 bits, 16 bits in all\n"
                                         "  DR scans: 2, longest 64 bits, 96 bits in all\n"
                                         "  compares: 1 (32 bits)\n");
    // The same pulses and time as a run whose chain answers the compare itself.
    const std::string right = assembled_file("right.qxb", "SIR 8 TDI 0x01\n"
                                                          "SDR 32 TDI 0x00000000 TDO 0x0C0FFEE1\n"
                                                          "WAIT 1000\n"
                                                          "TCK 100\n"
                                                          "SIR 8 TDI 0x10\n"
                                                          "SDR 64 TDI 0x0123456789ABCDEF\n"
                                                          "WAIT 0x8002\n"
                                                          "ENDFILE\n");
    // Differs from the first file only in the TDO value, which is the chain's real IDCODE, so a
    // normal run gets through all of it and does the same work.
    const Stats normal = stats_of(run_player({"--stats", right}).output);
    EXPECT_EQ(stats.pulses, normal.pulses);
    // Equal accesses show that answering a compare takes nothing from the port and adds nothing to
    // it.
    EXPECT_EQ(stats.accesses, normal.accesses);
    EXPECT_EQ(stats.ns(), normal.ns());
}

// The trace shows TDO as answered; the scan log keeps what the chain itself captured.
TEST(DryRun, WritesTheTraceAndTheScanLogOfTheChain)
{
    const std::string file = example("verify_fail.qxb");
    // Created empty to get a path in the temporary folder; the player fills both files.
    const std::string trace = write_temp_file("dry.vcd", {});
    const std::string scans = write_temp_file("dry.jsonl", {});
    const auto dry = run_player({"--dry-run", "--explain", "--trace=" + trace, "--scans=" + scans, file});
    // The same example ends with 255 in a normal run; the compare it fails there is answered here.
    EXPECT_EQ(dry.status, 0);
    // A pass: --explain adds nothing.
    EXPECT_EQ(dry.output.find("Explain:"), std::string::npos) << dry.output;
    // "out" is the IDCODE the chain really captured and not the value the file asked for. The log
    // writes hex in lower case without leading zeros, hence 0xc0ffee1 for 0x0C0FFEE1.
    EXPECT_NE(qxb::test::file_text(scans).find(R"("kind": "dr", "register": "IDCODE", "bits": 32, "shifted": 32, )"
                                               R"("in": "0x0", "out": "0xc0ffee1")"),
              std::string::npos);
    const std::string vcd = qxb::test::file_text(trace);
    EXPECT_NE(vcd.find("$enddefinitions"), std::string::npos);
    // A rough floor, to show that signal changes follow the header.
    EXPECT_GT(vcd.size(), 1000u);
}

TEST(DryRun, TakesItsOptionsOnTheVirtualPortOnly)
{
    const std::string file = example("idcode.qxb");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Each combination is refused before the banner: the one error line is the whole output.
    const Case cases[] = {
        {{"--dry-run=maybe", file}, "Error: option --dry-run: \"maybe\" is not fresh or programmed\n"},
        {{"--dry-run", "--port=mmio", file},
         "Error: option --dry-run: the dry run plays on the virtual port, not mmio\n"},
        {{"--dry-run", "--scan"}, "Error: option --dry-run plays files; --scan plays none\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        const auto run = run_player(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, c.error);
    }
}

TEST(TckCap, CountsEveryPeriodAsAtLeastOneOverNOnTheVirtualBoard)
{
    const std::string file = example("program.qxb");
    // The run without a cap is the baseline: a cap may stretch the time but must not change what
    // is done.
    const Stats free_running = stats_of(run_player({"--stats", file}).output);
    struct Case {
        const char *hz;
        // The end of the Stats line, with the rate reached and then the cap. Six accesses of 100
        // ns are 600 ns, and 1000000000 / 600 cut to a whole number gives 1666666.
        const char *reached;
    };
    // At 1 kHz every edge waits; at 1 GHz none does: an access takes 100 ns, and the
    // player's quickest pulses are six accesses apart.
    const Case cases[] = {{"1000", ", TCK up to 1000 Hz (cap 1000 Hz)\n"},
                          {"1000000000", ", TCK up to 1666666 Hz (cap 1000000000 Hz)\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hz);
        const auto run = run_player({"--stats", std::string("--tck-hz=") + c.hz, file});
        EXPECT_EQ(run.status, 0);
        const Stats capped = stats_of(run.output);
        EXPECT_EQ(capped.pulses, free_running.pulses);
        // Waiting for the cap must pass virtual time without touching the registers, or this count
        // would grow.
        EXPECT_EQ(capped.accesses, free_running.accesses);
        const std::string reached = c.reached;
        // Keeps the subtraction below from wrapping round when the output is shorter than the text
        // looked for.
        ASSERT_GE(run.output.size(), reached.size());
        EXPECT_EQ(run.output.substr(run.output.size() - reached.size()), reached) << run.output;
        const uint64_t hz = std::stoull(c.hz);
        // A lower bound: at 1000 Hz each pulse takes at least 1000000 ns, and the accesses and
        // waits of the file may add to it.
        EXPECT_GE(capped.ns(), free_running.pulses * (1000000000ull / hz));
        if (hz == 1000000000u) {
            // The cap is far above what the board can reach, so it must cost no time at all.
            EXPECT_EQ(capped.ns(), free_running.ns());
        }
    }
    // The range is 1 Hz to 1000000000 Hz in whole numbers: 1000000001 and 1001M lie above it, and
    // 0.0001k would be 0.1 Hz. Only a small k and a capital M are units, so 5m is refused, and so
    // are exponents, a second point and a trailing "Hz".
    for (const char *bad : {"0", "-5", "1000000001", "fast", "", "1.5", "1.", "k", "0.0001k", "1001M", "5m", "1e6",
                            "1.2.3M", "10MHz"}) {
        SCOPED_TRACE(bad);
        const auto run = run_player({std::string("--tck-hz=") + bad, file});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output.rfind("Error: option --tck-hz", 0), 0u) << run.output;
    }
}

// Adapter tools' forms of a rate: k and M, with a fraction where it gives whole Hz.
TEST(TckCap, TakesKAndMAsAdapterToolsDo)
{
    const std::string file = example("program.qxb");
    // The ends of the range are among them: 0.001k is exactly 1 Hz and 1000M is exactly 1000000000
    // Hz.
    const std::pair<const char *, const char *> cases[] = {
        {"400k", "(cap 400000 Hz)"}, {"2.5k", "(cap 2500 Hz)"},           {"10M", "(cap 10000000 Hz)"},
        {"1.25M", "(cap 1250000 Hz)"}, {"0.001k", "(cap 1 Hz)"}, {"1000M", "(cap 1000000000 Hz)"},
    };
    for (const auto &[hz, cap] : cases) {
        SCOPED_TRACE(hz);
        const auto run = run_player({"--stats", std::string("--tck-hz=") + hz, file});
        EXPECT_EQ(run.status, 0) << run.output;
        // Looks at the cap only, since the rate reached depends on the file. The line break shows
        // that the cap closes the line.
        EXPECT_NE(run.output.find(std::string(cap) + "\n"), std::string::npos) << run.output;
    }
}

}  // namespace
