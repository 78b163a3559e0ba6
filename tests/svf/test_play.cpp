// SPDX-License-Identifier: Apache-2.0
// Compiled files played by qxb on the virtual board, the corpus of vendor files, the text
// form through qxbasm, and svf2qxb as a user runs it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "program_test.h"
#include "svf_corpus.h"
#include "bytecode/assembler.h"
#include "svf/svf2qxb.h"

namespace qxb::svf {
namespace {

namespace fs = std::filesystem;
using testing_support::Outcome;
using testing_support::slurp;

std::vector<fs::path> corpus()
{
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(QXB_SVF_CORPUS_DIR)) {
        if (entry.path().extension() == ".svf")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class Play : public testing_support::ProgramTest {
protected:
    Play() : ProgramTest("qxb_svf_") {}

    std::set<std::string> names() const
    {
        std::set<std::string> found;
        for (const auto &entry : fs::directory_iterator(dir_))
            found.insert(entry.path().filename().string());
        return found;
    }

    fs::path compiled(const std::string &name, const std::string &svf) const
    {
        return write(name, compile_string(svf, Options{}));
    }

    Outcome play(const std::vector<fs::path> &files, const std::string &chain = "") const
    {
        std::string args = chain.empty() ? "" : "--chain='" + chain + "'";
        for (const auto &f : files)
            args += " '" + f.string() + "'";
        return run(QXB_PLAYER_PATH, args);
    }
};

// One device of the built-in chain: IR 8, DATA (0x10) a 64-bit storage register.
constexpr const char *kWriteData = "SIR 8 TDI (10); SDR 64 TDI (0123456789ABCDEF);\n";

TEST_F(Play, ScansReachTheChainAndCompare)
{
    struct PlayCase {
        const char *what;
        std::string svf;
        int status;
    };
    const PlayCase cases[] = {
        {"IDCODE under a mask", "SIR 8 TDI (01); SDR 32 TDI (0) TDO (0C0FFEE1) MASK (0FFFFFFF);", 0},
        {"a wrong IDCODE fails", "SIR 8 TDI (01); SDR 32 TDI (0) TDO (0C0FFEE2);", 255},
        {"a storage register keeps what was written",
         std::string(kWriteData) + "SDR 64 TDI (0) TDO (0123456789ABCDEF);", 0},
        {"and not something else", std::string(kWriteData) + "SDR 64 TDI (0) TDO (0123456789ABCDEE);", 255},
        // From a pause state the next scan of the register goes on from the last: IDCODE in
        // two halves, an instruction in two.
        {"a DR scan from Pause-DR goes on from the last",
         "ENDDR DRPAUSE; SIR 8 TDI (01); SDR 16 TDI (0) TDO (FEE1); SDR 16 TDI (0) TDO (0C0F);", 0},
        {"an IR scan from Pause-IR too",
         "ENDIR IRPAUSE; SIR 4 TDI (1) TDO (1); SIR 4 TDI (0) TDO (0); SDR 32 TDI (0) TDO (0C0FFEE1);", 0},
        {"the IR capture is compared", "SIR 8 TDI (10) TDO (01) MASK (03);", 0},
        {"a MASK of zeros shows nothing and passes", "SIR 8 TDI (01); SDR 32 TDI (0) TDO (0) MASK (0);", 0},
        {"end states RESET and IRPAUSE", "ENDDR RESET; ENDIR DRPAUSE; SIR 8 TDI (1); SDR 32 TDI (0) TDO (0C0FFEE1);",
         0},
        {"a STATE path passes Update-DR",
         std::string("ENDDR DRPAUSE; ") + kWriteData +
             "STATE DREXIT2 DRUPDATE IDLE; ENDDR IDLE; SDR 64 TDI (0) TDO (0123456789ABCDEF);",
         0},
        {"zero-length scans", "SIR 8 TDI (01); SDR 0; SIR 0; SDR 32 TDI (0) TDO (0C0FFEE1);", 0},
        {"long runs of pulses as REPEATs",
         "RUNTEST RESET 700 TCK; RUNTEST IDLE 700000 TCK; SIR 8 TDI (01);"
         "SDR 32 TDI (0) TDO (0C0FFEE1);",
         0},
        {"RUNTEST in every run state",
         "RUNTEST RESET 7 TCK; RUNTEST DRPAUSE 3 TCK; RUNTEST IDLE 70000 TCK 1E-2 SEC;"
         "TRST ON; SIR 8 TDI (01); SDR 32 TDI (0) TDO (0C0FFEE1);",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = play({compiled("t.qxb", c.svf)});
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out.find("Display Data"), std::string::npos) << r.out;
    }
}

// Three devices; the middle one is addressed, the others are in BYPASS through the
// headers and trailers (the first bits shifted reach the device nearest TDO).
TEST_F(Play, HeadersAndTrailersAddressOneDeviceOfAChain)
{
    const std::string chain = std::string(QXB_EXAMPLES_DIR) + "/chain3.json";
    const std::string svf = "HIR 4 TDI (F); TIR 6 TDI (3F); HDR 1 TDI (1) TDO (0); TDR 1 TDI (1);\n"
                            "SIR 8 TDI (10);\n"
                            "SDR 16 TDI (BEEF);\n"
                            "SDR 16 TDI (0) TDO (BEEF);\n"
                            "HIR 0; TIR 0; HDR 0; TDR 0;\n"
                            "SIR 18 TDI (3FC3F) TDO (01011) MASK (3FFFF);\n";
    EXPECT_EQ(play({compiled("chain.qxb", svf)}, chain).status, 0);
    EXPECT_EQ(play({compiled("wrong.qxb", "HIR 4 TDI (F); TIR 6 TDI (3F); HDR 1 TDI (1); TDR 1 TDI (1);"
                                          "SIR 8 TDI (10); SDR 16 TDI (0) TDO (0001);")},
                   chain)
                  .status,
              255);
}

// A scan longer than one shift goes in pieces; the register sees one scan of all its bits.
TEST_F(Play, LongScansStayOneScan)
{
    const std::size_t bits = 140000;
    const std::string chain = write("long.json", R"({"devices": [{"name": "big", "ir_length": 4, "ir_capture": "0x1",
      "instructions": {"DATA": {"opcode": "0x2", "register": "DATA"}},
      "registers": {"DATA": {"length": 140000, "storage": true, "reset": "0x0"}}}]})")
                                  .string();
    std::string value(bits / 4, 'A');
    value[0] = '5';
    value[17000] = 'C';
    const std::string write_it = "SIR 4 TDI (2); SDR 140000 TDI (" + value + ");\n";
    std::string wrong = value;
    wrong[20000] = 'B';
    for (const char *end : {"IDLE", "DRPAUSE"}) {
        SCOPED_TRACE(end);
        const std::string head = std::string("ENDDR ") + end + ";\n" + write_it;
        EXPECT_EQ(play({compiled("long.qxb", head + "SDR 140000 TDI (0) TDO (" + value + ");")}, chain).status, 0);
        EXPECT_EQ(play({compiled("bad.qxb", head + "SDR 140000 TDI (0) TDO (" + wrong + ");")}, chain).status, 255);
    }
}

// Pieces alike are one repeated: what they shift and compare is the same. One set bit in
// the tenth piece; the pieces before it are a REPEAT when written, all ten when read
// back as zeros, which finds the bit in the REPEAT.
TEST_F(Play, RepeatedPiecesShiftAndCompareLikeTheScan)
{
    const std::string chain = write("long.json", R"({"devices": [{"name": "big", "ir_length": 4, "ir_capture": "0x1",
      "instructions": {"DATA": {"opcode": "0x2", "register": "DATA"}},
      "registers": {"DATA": {"length": 700000, "storage": true, "reset": "0x0"}}}]})")
                                  .string();
    const std::string one = "2" + std::string((9 * 65528 + 5) / 4, '0');  // bit 9 * 65528 + 5
    const std::string write_it = "SIR 4 TDI (2); SDR 700000 TDI (" + one + ");\n";
    const std::string text = compile_string(write_it, Options{true, true, {}});
    ASSERT_NE(text.find("REPEAT 9 {"), std::string::npos);
    EXPECT_EQ(play({compiled("good.qxb", write_it + "SDR 700000 TDI (0) TDO (" + one + ");")}, chain).status, 0);
    EXPECT_EQ(play({compiled("bad.qxb", write_it + "SDR 700000 TDI (0) TDO (0);")}, chain).status, 255);
}

// The player keeps end states, header lengths, MAXSIZE, flow flags and vendor from the file
// before: a compiled file sets them first.
TEST_F(Play, ACompiledFileSetsWhatItReliesOn)
{
    const bytecode::AssemblyResult before = bytecode::assemble(
        "version \"____12.1\"\nUNCOMPRESSED\nENDDR DRPAUSE\nENDIR IRPAUSE\nMAXSIZE 8\nHDR 3 TDI 0x7\nTIR 2 TDI 0x3\n"
        "VENDOR 3\nSETFLOW 0xFFFF\nENDFILE\n");
    ASSERT_FALSE(before.error) << before.error->message;
    const fs::path first = write("before.qxb", std::string(before.bytes.begin(), before.bytes.end()));
    const fs::path idcode = compiled("idcode.qxb", "SIR 8 TDI (01); SDR 32 TDI (0) TDO (0C0FFEE1);");
    const Outcome r = play({first, idcode});
    EXPECT_EQ(r.status, 0) << r.out;
    // Registers last across files: one compiled file writes, the next reads back.
    EXPECT_EQ(play({compiled("w.qxb", kWriteData),
                    compiled("r.qxb", "SIR 8 TDI (10); SDR 64 TDI (0) TDO (0123456789ABCDEF);")})
                  .status,
              0);
}

TEST_F(Play, EveryCorpusFileCompilesAndItsTextAssemblesToTheSameBytes)
{
    if (!test::svf_corpus_present())
        GTEST_SKIP() << test::svf_corpus_missing();
    const std::vector<fs::path> files = corpus();
    ASSERT_GE(files.size(), 6u) << "the SVF corpus is missing from " << QXB_SVF_CORPUS_DIR;
    for (const auto &file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string svf = slurp(file);
        for (const bool compressed : {true, false}) {
            std::vector<Warning> warnings;
            const std::string bytes = compile_string(svf, Options{compressed, false, {}}, &warnings);
            EXPECT_TRUE(warnings.empty());
            const std::string text = compile_string(svf, Options{compressed, true, {}});
            const bytecode::AssemblyResult again = bytecode::assemble(text);
            ASSERT_FALSE(again.error) << again.error->message;
            EXPECT_EQ(std::string(again.bytes.begin(), again.bytes.end()), bytes);
        }
    }
}

// The files that only read the IDCODE of an XC2C64A play against a model of it.
TEST_F(Play, CorpusIdcodeFilePassesOnAModelOfItsDevice)
{
    if (!test::svf_corpus_present())
        GTEST_SKIP() << test::svf_corpus_missing();
    const fs::path compiled_file =
        write("idcode.qxb", compile_string(slurp(fs::path(QXB_SVF_CORPUS_DIR) / "mrjimenez_idcode.svf"), Options{}));
    const std::string model = std::string(QXB_SVF_CHAINS_DIR) + "/xc2c64a.json";
    const Outcome r = play({compiled_file}, model);
    EXPECT_EQ(r.status, 0) << r.out;
    // The built-in chain has another IDCODE: the compare fails.
    EXPECT_EQ(play({compiled_file}).status, 255);
    const fs::path preamble =
        write("pre.qxb", compile_string(slurp(fs::path(QXB_SVF_CORPUS_DIR) / "rgbtohdmi_tempImpact.svf"), Options{}));
    EXPECT_EQ(play({preamble}).status, 0);
}

TEST_F(Play, CommandLine)
{
    const fs::path svf = write("id.svf", "SIR 8 TDI (01);\nSDR 32 TDI (0) TDO (0C0FFEE1);\nRUNTEST 1.5E-2 SEC;\n");
    Outcome r = run(SVF2QXB_PATH, "'" + svf.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // One line of what was written, and no progress bar when standard error is no terminal.
    const fs::path qxb = dir_ / "id.qxb";
    EXPECT_EQ(r.err, "svf2qxb: " + qxb.string() + ": " + std::to_string(fs::file_size(qxb)) +
                         " bytes, 2 scans, longest 32 bits, waits 0.015 s\n");
    EXPECT_EQ(play({qxb}).status, 0);
    r = run(SVF2QXB_PATH, "'" + svf.string() + "' --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    r = run(SVF2QXB_PATH, "'" + svf.string() + "' --text --uncompressed -o -");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "svf2qxb: standard output: " + std::to_string(r.out.size()) +
                         " bytes, 2 scans, longest 32 bits, waits 0.015 s\n");
    EXPECT_NE(r.out.find("UNCOMPRESSED\n"), std::string::npos);
    EXPECT_NE(r.out.find("SDR 32 TDI 0x00000000 TDO 0x0C0FFEE1\n"), std::string::npos) << r.out;

    r = run(SVF2QXB_PATH, "'" + svf.string() + "' --text");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "id.qxbs"));

    // An error names the place and writes no file; a warning names it too.
    const fs::path bad = write("bad.svf", "SIR 8 TDI (01);\nTRST ON;\nPIO (HL);\n");
    r = run(SVF2QXB_PATH, "'" + bad.string() + "' -o '" + (dir_ / "bad.qxb").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "svf2qxb: " + bad.string() +
                         ":2:1: warning: TRST ON: the board has no TRST line; the TAP is reset by TMS instead\n"
                         "svf2qxb: " +
                         bad.string() + ":3:1: PIO cannot be played: the byte-code has no form for it\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir_ / "bad.qxb"));
    EXPECT_EQ(names(), (std::set<std::string>{"bad.svf", "id.qxb", "id.qxb.map", "id.qxbs", "id.svf", "stderr.txt",
                                              "stdout.txt"}));

    EXPECT_EQ(run(SVF2QXB_PATH, "'" + (dir_ / "none.svf").string() + "'").status, 1);
    EXPECT_EQ(run(SVF2QXB_PATH, "").status, 2);
    EXPECT_EQ(run(SVF2QXB_PATH, "'" + svf.string() + "' -o -").status, 2);
    EXPECT_EQ(run(SVF2QXB_PATH, "'" + svf.string() + "' --bogus").status, 2);
}

// No output can take the place of the source, of a device, of a link or of a file the
// user did not name; a refusal leaves the folder as it was.
TEST_F(Play, TheOutputNeverReplacesWhatItMustNot)
{
    const std::string source = "SIR 8 TDI (01);\nSDR 32 TDI (0) TDO (0C0FFEE1);\n";
    const fs::path svf = write("id.svf", source);
    ASSERT_EQ(run(SVF2QXB_PATH, quoted(svf) + " -o " + quoted(dir_ / "ref.qxb")).status, 0);
    const std::string compiled = slurp(dir_ / "ref.qxb");
    fs::create_hard_link(svf, dir_ / "hard.svf");
    write("target.qxb", "old");
    fs::create_symlink("target.qxb", dir_ / "link.qxb");
    write("ro.qxb", "kept");
    fs::permissions(dir_ / "ro.qxb", static_cast<fs::perms>(0444));
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    write("new.qxb.part", "mine");
    const std::string d = dir_.string() + "/";
    struct Case {
        std::string out;
        std::string err;  // "" where it is written
    };
    const Case cases[] = {
        {d + "id.svf", "svf2qxb: " + d + "id.svf: cannot write over a file this run reads\n"},
        {d + "./id.svf", "svf2qxb: " + d + "./id.svf: cannot write over a file this run reads\n"},
        {d + "hard.svf", "svf2qxb: " + d + "hard.svf: cannot write over a file this run reads\n"},
        {d + "ro.qxb", "svf2qxb: " + d + "ro.qxb: cannot write: the file is read-only\n"},
        {d + "fifo", "svf2qxb: " + d + "fifo: cannot create: a FIFO that nothing reads\n"},
        {d, "svf2qxb: " + d + ": cannot create: Is a directory\n"},
        {d + "link.qxb", ""},
        {d + "new.qxb", ""},
        {"/dev/null", ""},
    };
    for (const Case &c : cases) {
        std::set<std::string> before = names();
        const Outcome r = run(SVF2QXB_PATH, quoted(svf) + " --quiet -o " + quoted(c.out));
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.out;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(slurp(svf), source) << c.out;
        EXPECT_EQ(slurp(dir_ / "ro.qxb"), "kept") << c.out;
        EXPECT_EQ(slurp(dir_ / "new.qxb.part"), "mine") << c.out;
        // A file written gets its map beside the name it was given.
        if (c.out == d + "new.qxb" || c.out == d + "link.qxb") {
            before.insert(c.out.substr(d.size()));
            before.insert(c.out.substr(d.size()) + ".map");
        }
        EXPECT_EQ(names(), before) << c.out;
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.qxb"));
    EXPECT_EQ(slurp(dir_ / "target.qxb"), compiled);
    EXPECT_EQ(slurp(dir_ / "new.qxb"), compiled);
    EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // The chain file of --device is read too: neither the bytes nor their map replace it.
    const std::string chain = "{\"devices\": [{\"name\": \"u\", \"ir_length\": 8, \"ir_capture\": \"0x01\"}]}\n";
    write("board.json", chain);
    write("board.qxb.map", chain);
    const std::pair<std::string, std::string> chain_cases[] = {
        {"board.json", "board.json"},
        {"board.qxb.map", "board.qxb"},
    };
    for (const auto &[chain_file, out] : chain_cases) {
        const std::set<std::string> before = names();
        const Outcome r = run(SVF2QXB_PATH, quoted(svf) + " --quiet --chain=" + quoted(dir_ / chain_file) +
                                                " --device=1 -o " + quoted(dir_ / out));
        EXPECT_EQ(r.status, 1) << chain_file;
        EXPECT_EQ(r.err, "svf2qxb: " + d + chain_file + ": cannot write over a file this run reads\n");
        EXPECT_EQ(slurp(dir_ / chain_file), chain);
        EXPECT_EQ(names(), before) << chain_file;
    }
}

// The source is read twice, so it must be a file: a pipe would be empty the second time.
TEST_F(Play, TheSourceMustBeARegularFile)
{
    ASSERT_EQ(::mkfifo((dir_ / "fifo.svf").c_str(), 0600), 0);
    fs::create_directory(dir_ / "folder.svf");
    write("stdout.txt", "");
    write("stderr.txt", "");
    const std::string d = dir_.string() + "/";
    struct Case {
        std::string in;
        std::string err;
    };
    const Case cases[] = {
        {d + "fifo.svf", "svf2qxb: " + d + "fifo.svf: not a regular file\n"},
        {"/dev/stdin", "svf2qxb: /dev/stdin: not a regular file\n"},  // /dev/null here
        {d + "folder.svf", "svf2qxb: " + d + "folder.svf: Is a directory\n"},
    };
    for (const Case &c : cases) {
        const std::set<std::string> before = names();
        const Outcome r = run(SVF2QXB_PATH, quoted(c.in) + " -o " + quoted(dir_ / "out.qxb"));
        EXPECT_EQ(r.status, 1) << c.in;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(names(), before) << c.in;
    }
}

TEST_F(Play, AFailedWriteFails)
{
    const fs::path svf = write("id.svf", "SIR 8 TDI (01);\n");
    const Outcome r = run(SVF2QXB_PATH, quoted(svf) + " --text -o -", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "svf2qxb: standard output: cannot write: No space left on device\n");
    const Outcome bytes = run(SVF2QXB_PATH, quoted(svf) + " -o /dev/full");
    EXPECT_EQ(bytes.status, 1);
    EXPECT_EQ(bytes.err, "svf2qxb: /dev/full: cannot write: No space left on device\n");
}

}  // namespace
}  // namespace qxb::svf
