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

std::vector<fs::path> corpus()
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(kCorpus, error)) {
        if (entry.path().extension() == ".svf")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The summary's Stats line.
std::string stats_line(const std::string &out)
{
    const size_t at = out.find("Stats: ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

class DryRunOfVendorFiles : public testing_support::ProgramTest {
protected:
    DryRunOfVendorFiles() : ProgramTest("qxb_dry_") {}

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
        if (!fs::exists(c.svf)) {
            std::cout << "skipped, not found: " << c.svf << "\n";
            continue;
        }
        const fs::path file = compiled(c.svf);
        for (const std::string cap : {"", " --tck-hz=1000000"}) {
            SCOPED_TRACE(cap);
            const Outcome normal = play("--stats --chain=" + quoted(c.model) + cap, file);
            ASSERT_EQ(normal.status, 0) << normal.out;
            const std::string expected = stats_line(normal.out);
            ASSERT_FALSE(expected.empty()) << normal.out;
            // The built-in chain has the models' access time: the same virtual time.
            EXPECT_EQ(stats_line(play("--dry-run --stats" + cap, file).out), expected);
            EXPECT_EQ(stats_line(play("--dry-run --stats --chain=" + quoted(c.model) + cap, file).out), expected);
        }
    }
}

// A fault of the byte-code is no compare: the dry run fails on it as a run does.
TEST_F(DryRunOfVendorFiles, AFileCutShortStillFails)
{
    const fs::path svf = kCorpus / "gw_update_epm240.svf";
    if (!fs::exists(svf))
        GTEST_SKIP() << "not found: " << svf;
    std::string bytes = compile_string(slurp(svf), Options{});
    bytes.resize(bytes.size() / 2);
    const Outcome r = play("--dry-run", write("cut.qxb", bytes));
    EXPECT_EQ(r.status, 252) << r.out;
    EXPECT_NE(r.out.find("Failed due to file error"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qxb::svf
