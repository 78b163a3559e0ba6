// SPDX-License-Identifier: Apache-2.0
// The two executables as a test engineer runs them, and the player as judge of what
// qxbasm writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "bytecode/file_io.h"
#include "program_test.h"

namespace qxb::bytecode {
namespace {

namespace fs = std::filesystem;
using testing_support::Outcome;
using testing_support::slurp;

// Runs the assembler, the disassembler and the player with a command line and checks exit status,
// captured output and the files left behind. Tests write their input under dir_, call run, and
// compare the Outcome with exact messages, so a reworded diagnostic breaks them. Larger tests
// chain the programs: text goes through qxbasm to a binary, then to qxbdis and back through
// qxbasm, or on to the player. Inputs and outputs share dir_, which is why one test can count the
// directory's entries to find leftovers.
class Cli : public testing_support::ProgramTest {
protected:
    Cli() : ProgramTest("qxb_cli_") {}
};

// Shared input that puts the less simple constructs in one file: an automatic CRC, an LCOUNT
// inside a REPEAT, and field data kept outside the body. REPEAT 2 with one "TDI file" field needs
// two DATA lines, one for each iteration. The player test edits this text by searching for exact
// phrases, so rewording a line here also affects that test.
constexpr const char *kSource = "crc auto\n"
                                "version \"____12.1\"\n"
                                "COMPRESSED\n"
                                "MAXSIZE 32\n"
                                "SIR 8 TDI 0x01\n"
                                "REPEAT 2 {\n"
                                "    SDR 16 TDI file\n"
                                "    LCOUNT 2 {\n"
                                "        SDR 8 TDI 0xAA\n"
                                "    }\n"
                                "}\n"
                                "DATA TDI 0x0001\n"
                                "DATA TDI(nibble 85) 0x0000\n"
                                "ENDFILE\n";

TEST_F(Cli, AssemblerFaultNamesFileLineAndColumnAndWritesNothing)
{
    const fs::path source = write("bad.qxbs", "version \"____12.1\"\nCOMPRESSED\nSDR 4 TDI 0x1F\nENDFILE\n");
    const fs::path output = dir_ / "bad.qxb";
    const Outcome r = run(QXBASM_PATH, quoted(source) + " -o " + quoted(output));
    EXPECT_EQ(r.status, 1);
    // Position 3:11 is the first character of the value: in "SDR 4 TDI 0x1F" the 0 of 0x1F is the
    // eleventh character, counted from 1. The value needs five bits, one more than the field has.
    EXPECT_EQ(r.err, "qxbasm: " + source.string() + ":3:11: value 0x1F is wider than the 4-bit field\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(output));
    // Counting entries also catches a temporary or partial output under another name, which the
    // check on bad.qxb alone would miss.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3) << "bad.qxbs, stdout, stderr";
}

TEST_F(Cli, DisassemblyOfAnAssembledFileAssemblesToTheSameFile)
{
    const fs::path source = write("walk.qxbs", kSource);
    const Outcome made = run(QXBASM_PATH, quoted(source));  // writes walk.qxb beside it
    ASSERT_EQ(made.status, 0) << made.err;
    const fs::path binary = dir_ / "walk.qxb";

    const Outcome listed = run(QXBDIS_PATH, quoted(binary));
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The version sits at offset 3 because "crc auto" takes three bytes: the code 0x65 and two
    // bytes of CRC.
    EXPECT_NE(listed.out.find("0x0003: version \"____12.1\"\n"), std::string::npos) << listed.out;
    const fs::path listing = write("walk.dis", listed.out);
    const fs::path again = dir_ / "again.qxb";
    const Outcome remade = run(QXBASM_PATH, quoted(listing) + " -o " + quoted(again));
    ASSERT_EQ(remade.status, 0) << remade.err;
    // Comparing bytes rather than text proves that the listing keeps the chosen schemes and the
    // CRC, not just equal field values.
    EXPECT_EQ(slurp(again), slurp(binary));
}

TEST_F(Cli, DisassemblerShowsATruncatedFileUpToTheCutAndFails)
{
    const fs::path source = write("walk.qxbs", kSource);
    ASSERT_EQ(run(QXBASM_PATH, quoted(source)).status, 0);
    std::string bytes = slurp(dir_ / "walk.qxb");
    // Three bytes are ENDFILE and the last two bytes of the second DATA line. The cut therefore
    // falls in the data of iteration 1, counting from 0, while the body before it is still whole
    // and can be listed.
    bytes.resize(bytes.size() - 3);
    const fs::path cut = write("cut.qxb", bytes);
    const Outcome r = run(QXBDIS_PATH, quoted(cut));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("REPEAT 2 {"), std::string::npos) << r.out;
    // The listing up to the cut, then the fault on standard error.
    EXPECT_EQ(r.out.find("qxbdis:"), std::string::npos) << r.out;
    // The offset itself is left open: head and tail are compared separately, so the test does not
    // depend on how long the encoded file is.
    const std::string head = "qxbdis: " + cut.string() + ": offset 0x";
    EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
    const std::string tail = "ends inside the data of iteration 1 (TDI)\n";
    // Guards the subtraction below, which would wrap around if the message were shorter than the
    // tail.
    ASSERT_GT(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
}

TEST_F(Cli, MissingInputAndBadArgumentsFail)
{
    // Status 1 means that a file could not be processed, status 2 that the command line itself was
    // wrong: no input at all, or -o with no name after it.
    EXPECT_EQ(run(QXBDIS_PATH, quoted(dir_ / "none.qxb")).status, 1);
    EXPECT_EQ(run(QXBASM_PATH, quoted(dir_ / "none.qxbs")).status, 1);
    EXPECT_EQ(run(QXBDIS_PATH, "").status, 2);
    EXPECT_EQ(run(QXBASM_PATH, "-o").status, 2);
}

// An input that is no regular file is refused at once: a FIFO would hold the program in
// open, a device would never end, a folder cannot be read.
TEST_F(Cli, InputsThatAreNotRegularFilesFailAtOnce)
{
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would wait
    // forever and hang the test.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const std::string d = dir_.string() + "/";
    struct Case {
        std::string in;
        std::string why;
    };
    const Case cases[] = {
        {d + "fifo", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {d, "Is a directory"},
        {d + "none", "No such file or directory"},
    };
    for (const Case &c : cases) {
        for (const auto &[program, name] : {std::pair{QXBASM_PATH, "qxbasm"}, std::pair{QXBDIS_PATH, "qxbdis"}}) {
            // qxbasm gets an explicit -o because it otherwise writes beside its source, which for
            // /dev/zero would be outside dir_. It also gives the check below a known name to look
            // for.
            const Outcome r =
                run(program, quoted(c.in) + (std::string(name) == "qxbasm" ? " -o " + quoted(dir_ / "out.qxb") : ""));
            EXPECT_EQ(r.status, 1) << name << " " << c.in;
            EXPECT_EQ(r.err, std::string(name) + ": " + c.in + ": " + c.why + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(fs::exists(dir_ / "out.qxb"));
        }
    }
}

TEST_F(Cli, InputsAreBounded)
{
    const fs::path huge = write("huge.qxb", "");
    // One byte over the limit is the smallest size that must be refused. The limit in the message,
    // 268435456, is 256 MiB.
    fs::resize_file(huge, kMaxFileBytes + 1);  // sparse: no disk and no time
    for (const auto &[program, name] : {std::pair{QXBASM_PATH, "qxbasm"}, std::pair{QXBDIS_PATH, "qxbdis"}}) {
        const Outcome r =
            run(program, quoted(huge) + (std::string(name) == "qxbasm" ? " -o " + quoted(dir_ / "out.qxb") : ""));
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, std::string(name) + ": " + huge.string() +
                             ": larger than 268435456 bytes, the most this program reads\n");
        EXPECT_FALSE(fs::exists(dir_ / "out.qxb"));
    }
}

TEST_F(Cli, AssemblerNeverWritesOverItsSource)
{
    const fs::path source = write("walk.qxbs", kSource);
    fs::create_hard_link(source, dir_ / "hard.qxbs");
    // Three names for one file: the same path, a path with an extra "." in it, and a hard link.
    // Comparing path strings would miss the last two, so the refusal has to rest on the identity
    // of the file.
    for (const fs::path &out : {source, dir_ / "." / "walk.qxbs", dir_ / "hard.qxbs"}) {
        const Outcome r = run(QXBASM_PATH, quoted(source) + " -o " + quoted(out));
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, "qxbasm: " + out.string() + ": cannot write over a file this run reads\n");
        // Checked after each attempt, since opening the output for writing could already have
        // emptied the source before the refusal.
        EXPECT_EQ(slurp(source), kSource);
    }
}

TEST_F(Cli, AListingThatCannotBeWrittenFails)
{
    const fs::path source = write("walk.qxbs", kSource);
    ASSERT_EQ(run(QXBASM_PATH, quoted(source)).status, 0);
    // Writes to /dev/full fail with "no space left". With buffered output that may show only at
    // the flush, so the program must check the stream at the end too and not exit with 0.
    const Outcome r = run(QXBDIS_PATH, quoted(dir_ / "walk.qxb"), "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qxbdis: standard output: cannot write: No space left on device\n");
}

// The player reads every byte as qxbasm laid it out: the per-iteration data after the
// body, the LCOUNT body inside it, and the CRC over what it consumed.
TEST_F(Cli, PlayerPassesWhatTheAssemblerWrites)
{
    for (const bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "COMPRESSED" : "UNCOMPRESSED");
        std::string text = kSource;
        if (!compressed) {
            text.replace(text.find("COMPRESSED"), 10, "UNCOMPRESSED");
            text.replace(text.find("TDI(nibble 85)"), 14, "TDI");
            text.replace(text.find("TDI file"), 8, "TDI file:01");
            text.replace(text.find("DATA TDI 0x0001"), 15, "DATA TDI wire:0180");
            text.replace(text.find("DATA TDI 0x0000"), 15, "DATA TDI wire:0100");
        }
        const fs::path source = write("play.qxbs", text);
        const fs::path binary = dir_ / "play.qxb";
        const Outcome made = run(QXBASM_PATH, quoted(source) + " -o " + quoted(binary));
        ASSERT_EQ(made.status, 0) << made.err;
        const Outcome played = run(QXB_PLAYER_PATH, quoted(binary));
        EXPECT_EQ(played.status, 0) << played.out;
        EXPECT_NE(played.out.find("PASS"), std::string::npos) << played.out;
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;  // reserves far more address space than any limit
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A file of 16 MiB of two-byte commands, then a compare that fails: a listing of it once
// took 48 bytes a byte of file. Under a bound on the address space that leaves a few
// times the file, qxbdis lists it and --explain explains its failure; under a bound below
// the file's size, --explain says it cannot, and the player's own result stands.
TEST_F(Cli, ListingsTakeMemoryOfTheOrderOfTheFile)
{
    if (kAddressSanitizer || std::string(QXB_TOOLS_EMULATOR).size() > 0)
        GTEST_SKIP() << "a bound on the address space needs a plain build on the host";
    const std::string fail = slurp(fs::path(QXB_EXAMPLES_DIR) / "verify_fail.qxb");
    ASSERT_GT(fail.size(), 0x12u);
    // No CRC (0x0000), the set-up, ENDDR IDLE again and again, then the failing compare.
    std::string small = fail.substr(0, 1) + std::string(2, '\0') + fail.substr(3, 0x10 - 3);
    const std::string enddr = fail.substr(0x0E, 2);
    small.reserve(small.size() + (std::size_t{16} << 20) + fail.size());
    for (std::size_t i = 0; i < (std::size_t{8} << 20); ++i)
        small += enddr;
    small += fail.substr(0x10);
    write("small.qxb", small);
    // The compare first; after ENDFILE, 64 MiB that the player never reads but --explain does.
    std::string tail = fail.substr(0, 1) + std::string(2, '\0') + fail.substr(3);
    tail.resize(tail.size() + (std::size_t{64} << 20), '\0');
    write("tail.qxb", tail);

    struct Case {
        const char *what;
        const char *limit_kib;
        std::string program;
        std::string args;
        int status;
        const char *found;  // in standard output
    };
    const Case cases[] = {
        {"qxbdis", "262144", QXBDIS_PATH, quoted(dir_ / "small.qxb"), 0, ": ENDFILE\n"},
        {"--explain", "262144", QXB_PLAYER_PATH, "--explain " + quoted(dir_ / "small.qxb"), 255,
         "Explain: verification fail in "},
        {"--explain without the memory", "49152", QXB_PLAYER_PATH, "--explain " + quoted(dir_ / "tail.qxb"), 255,
         "| FAIL! |\n+=======+\n\nExplain: not enough memory to explain this run\n"},
    };
    for (const Case &c : cases) {
        const std::string command = "ulimit -v " + std::string(c.limit_kib) + "; exec '" + c.program + "' " + c.args +
                                    " >" + quoted(dir_ / "out.txt") + " 2>" + quoted(dir_ / "err.txt");
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == c.status) << c.what << ": " << raw;
        const std::string out = slurp(dir_ / "out.txt");
        EXPECT_NE(out.find(c.found), std::string::npos) << c.what << ": " << out.substr(out.size() > 400 ? out.size() - 400 : 0);
        EXPECT_EQ(slurp(dir_ / "err.txt"), "") << c.what;
    }
}

}  // namespace
}  // namespace qxb::bytecode
