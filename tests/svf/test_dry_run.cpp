// SPDX-License-Identifier: Apache-2.0
// Vendor files compiled by svf2qxb and dry-run by qxb: to their end with no model of their
// devices, counting what a run on a model made by hand counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "program_test.h"
#include "svf/svf2qxb.h"

namespace qxb::svf {
namespace {

namespace fs = std::filesystem;
using testing_support::Outcome;
using testing_support::slurp;

const fs::path kCorpus = QXB_SVF_CORPUS_DIR;
const fs::path kChains = QXB_SVF_CHAINS_DIR;

// Lists the .svf files lying directly in kCorpus, not those in subdirectories. The error_code
// overload turns a missing directory into an empty list instead of an exception, and the caller
// then skips its test. The extension is compared with its case, so a name ending in .SVF is left
// out.
std::vector<fs::path> corpus()
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(kCorpus, error)) {
        if (entry.path().extension() == ".svf")
            files.push_back(entry.path());
    }
    // directory_iterator gives its entries in no fixed order; sorting keeps the runs and their
    // failures in the same order on each machine.
    std::sort(files.begin(), files.end());
    return files;
}

// The summary's Stats line.
std::string stats_line(const std::string &out)
{
    // With no newline after the match, the inner find gives npos and substr stops at the end of
    // the text, so an unfinished last line is still returned.
    const size_t at = out.find("Stats: ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

class DryRunOfVendorFiles : public testing_support::ProgramTest {
protected:
    DryRunOfVendorFiles() : ProgramTest("qxb_dry_") {}

    // The name comes from the stem alone, so two inputs with the same stem would write the same
    // .qxb.
    fs::path compiled(const fs::path &svf) const
    {
        return write(svf.stem().string() + ".qxb", compile_string(slurp(svf), Options{}));
    }

    Outcome play(const std::string &options, const fs::path &file) const
    {
        return run(QXB_PLAYER_PATH, options + " " + quoted(file));
    }
};

TEST_F(DryRunOfVendorFiles, EveryOnePlaysToItsEndWithNoModel)
{
    const std::vector<fs::path> files = corpus();
    if (files.empty())
        GTEST_SKIP() << "no vendor SVF files in " << kCorpus;
    for (const fs::path &svf : files) {
        SCOPED_TRACE(svf.filename().string());
        const Outcome r = play("--dry-run --stats", compiled(svf));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("| PASS! |"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nDry run: every compare answered as the file expects"), std::string::npos) << r.out;
    }
}

TEST_F(DryRunOfVendorFiles, CountWhatARunOnAModelMadeByHandCounts)
{
    struct Case {
        fs::path svf;
        fs::path model;
    };
    const Case cases[] = {
        {kCorpus / "mrjimenez_idcode.svf", kChains / "xc2c64a.json"},
        {kCorpus / "libxsvf_prep_erasecpld.svf", kChains / "xc2c256.json"},
        {kCorpus / "hackrf_default.svf", kChains / "xc2c64a_programmed.json"},
        {kCorpus / "gw_update_epm240.svf", kChains / "epm240.json"},
        {kCorpus / "pistorm_bitstream.svf", kChains / "epm570.json"},
        // A chain of three, its own file and model.
        {fs::path(QXB_SVF_DIFFERENTIAL_DIR) / "chain3.svf", fs::path(QXB_EXAMPLES_DIR) / "chain3.json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.svf.filename().string());
        // A missing file passes over its own case only; GTEST_SKIP would return from the test and
        // lose the cases after it.
        if (!fs::exists(c.svf)) {
            std::cout << "skipped, not found: " << c.svf << "\n";
            continue;
        }
        const fs::path file = compiled(c.svf);
        // The second cap is appended to other options, hence its leading space. The empty one runs
        // the same comparison at the default clock.
        for (const std::string cap : {"", " --tck-hz=1000000"}) {
            SCOPED_TRACE(cap);
            const Outcome normal = play("--stats --chain=" + quoted(c.model) + cap, file);
            ASSERT_EQ(normal.status, 0) << normal.out;
            const std::string expected = stats_line(normal.out);
            // Without this check, a normal run and a dry run that both print no Stats line would
            // give two empty strings and compare equal.
            ASSERT_FALSE(expected.empty()) << normal.out;
            // The built-in chain has the models' access time: the same virtual time.
            EXPECT_EQ(stats_line(play("--dry-run --stats" + cap, file).out), expected);
            EXPECT_EQ(stats_line(play("--dry-run --stats --chain=" + quoted(c.model) + cap, file).out), expected);
        }
    }
}

// On a chain file, as --scan --write-chain writes it of the real board, the dry run tells a
// file for this board from one for another: each wrong chain fails with the reason in words,
// each right one passes.
TEST_F(DryRunOfVendorFiles, OnAScannedChainTellsTheRightBoardFromAWrongOne)
{
    const fs::path differential = QXB_SVF_DIFFERENTIAL_DIR;
    // The chains as a scan of each board writes them.
    const auto scanned = [this](const fs::path &board) {
        const fs::path chain = dir_ / (board.stem().string() + "_scanned.json");
        const Outcome r = run(QXB_PLAYER_PATH, "--scan --chain=" + quoted(board) + " --write-chain=" + quoted(chain));
        EXPECT_EQ(r.status, 0) << r.out;
        return chain;
    };
    struct Case {
        fs::path svf;
        fs::path board;
        std::string misfit;  // empty: the file fits
        bool scan = true;    // the board as a scan writes it, else as it is
    };
    const Case cases[] = {
        {kCorpus / "gw_update_epm240.svf", kChains / "epm240.json", ""},
        {kCorpus / "gw_update_epm240.svf", kChains / "xc2c64a.json",
         "IR is 8 bits on this chain, the file shifts 10, in the SIR at offset 0x002C (gw_update_epm240.svf:34:1)"},
        {kCorpus / "mrjimenez_idcode.svf", kChains / "xc2c64a.json", ""},
        {kCorpus / "hackrf_default.svf", kChains / "xc2c64a.json", ""},
        {kCorpus / "mrjimenez_idcode.svf", fs::path(QXB_EXAMPLES_DIR) / "chain3.json",
         "IR is 18 bits on this chain (u1 6, u2 8, u3 4), the file shifts 8, in the SIR at offset 0x0026 "
         "(mrjimenez_idcode.svf:20:1)"},
        // Aimed at device 2 of three, on its own chain as the file describes it: the scan cannot
        // read the opcodes, and this file loads the capture 0x1 into every IR.
        {differential / "chain3.svf", fs::path(QXB_EXAMPLES_DIR) / "chain3.json", "", false},
        {differential / "chain3.svf", kChains / "xc2c64a.json",
         "IDCODE 0x2FACE0FF expected, the chain has 0xF6E5F093, in the SDR at offset 0x0022 (chain3.svf:9:1); the "
         "scan is 96 bits, the chain's DR path 32 (u1 IDCODE 32)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.svf.filename().string() + " on " + c.board.filename().string());
        if (!fs::exists(c.svf)) {
            std::cout << "skipped, not found: " << c.svf << "\n";
            continue;
        }
        // Compiled with its map, which names the SVF line.
        const fs::path svf = write(c.svf.filename().string(), slurp(c.svf));
        const fs::path file = dir_ / (c.svf.stem().string() + ".qxb");
        const Outcome compile = run(SVF2QXB_PATH, quoted(svf) + " -o " + quoted(file));
        ASSERT_EQ(compile.status, 0) << compile.err;
        const fs::path chain = c.scan ? scanned(c.board) : c.board;
        Outcome r = run(QXB_PLAYER_PATH, "--dry-run --chain=" + quoted(chain) + " " + quoted(file));
        // The places as the SVF file is named in this folder.
        for (size_t at; (at = r.out.find(dir_.string() + "/")) != std::string::npos;)
            r.out.erase(at, dir_.string().size() + 1);
        if (c.misfit.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find("\n  chain:    the file fits it: "), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.status, 0) << r.out;
            EXPECT_NE(r.out.find("\n  misfit:   " + c.misfit + "\n"), std::string::npos) << r.out;
        }
    }
}

// --explain on healthy chains that are not the file's: a one-device file on a chain of three,
// a file for another device, a 16-bit read-back of erased memory after thousands of good
// reads. None of them is a fault of the hardware.
TEST_F(DryRunOfVendorFiles, ExplainNamesNoHardwareFaultOnAHealthyChain)
{
    struct Case {
        fs::path svf;
        fs::path chain;
    };
    const Case cases[] = {
        {kCorpus / "mrjimenez_idcode.svf", fs::path(QXB_EXAMPLES_DIR) / "chain3.json"},
        {kCorpus / "gw_update_epm240.svf", kChains / "xc2c64a.json"},
        {kCorpus / "pistorm_bitstream.svf", kChains / "epm240.json"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.svf.filename().string() + " on " + c.chain.filename().string());
        if (!fs::exists(c.svf)) {
            std::cout << "skipped, not found: " << c.svf << "\n";
            continue;
        }
        const Outcome r = play("--explain --chain=" + quoted(c.chain), compiled(c.svf));
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_NE(r.out.find("Explain: verification fail"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("  fault:"), std::string::npos) << r.out;
    }
}

// A fault of the byte-code is no compare: the dry run fails on it as a run does.
TEST_F(DryRunOfVendorFiles, AFileCutShortStillFails)
{
    const fs::path svf = kCorpus / "gw_update_epm240.svf";
    if (!fs::exists(svf))
        GTEST_SKIP() << "not found: " << svf;
    std::string bytes = compile_string(slurp(svf), Options{});
    // The first half keeps the start of the file but loses the ENDFILE at its end.
    bytes.resize(bytes.size() / 2);
    const Outcome r = play("--dry-run", write("cut.qxb", bytes));
    EXPECT_EQ(r.status, 252) << r.out;
    EXPECT_NE(r.out.find("Failed due to file error"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qxb::svf
