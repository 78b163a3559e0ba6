// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player_target.h"
#include "targets.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The player's output goes to /dev/null while it lasts; gtest's own reports come after.
class Silenced {
public:
    Silenced()
    {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~Silenced()
    {
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    Silenced(const Silenced &) = delete;
    Silenced &operator=(const Silenced &) = delete;

private:
    int saved_;
};

// Inputs whose status is not one of the documented ones, as "what: status".
class Player {
public:
    void play(const std::string &what, const Bytes &bytes)
    {
        const int status = qxb::fuzz::play_as_file(bytes.data(), bytes.size());
        ++played;
        if (!qxb::fuzz::is_documented_status(status))
            undocumented.push_back(what + ": status " + std::to_string(status));
    }
    size_t played = 0;
    std::vector<std::string> undocumented;
};

std::vector<fs::path> files_in(const fs::path &dir)
{
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Every input the fuzzer ever found a fault with, and the seed corpus, played by the same
// harness the fuzzer runs: under the sanitizers any fault they still show ends this test.
TEST(FuzzInputs, FindingsAndSeedsEndInADocumentedStatus)
{
    Player player;
    {
        Silenced quiet;
        for (const char *dir : {QXB_FUZZ_DIR "/findings", QXB_FUZZ_DIR "/corpus"})
            for (const fs::path &file : files_in(dir))
                player.play(file.filename().string(), read_file(file));
    }
    EXPECT_GT(player.played, 0u);
    EXPECT_EQ(player.undocumented, std::vector<std::string>{});
}

// The parsers' targets: every input a campaign found a fault with and every seed, through
// the check the fuzzer runs; any fault it or the sanitizers still see ends the test.
struct ParserTarget {
    const char *name;  // its folder under tests/fuzz/
    qxb::fuzz::Check check;
};

void PrintTo(const ParserTarget &target, std::ostream *out)
{
    *out << target.name;
}

class ParserInputs : public ::testing::TestWithParam<ParserTarget> {};

TEST_P(ParserInputs, FindingsAndSeedsPassTheChecks)
{
    const fs::path dir = fs::path(QXB_FUZZ_DIR) / GetParam().name;
    ASSERT_FALSE(files_in(dir / "corpus").empty()) << dir;
    std::vector<std::string> faults;
    for (const char *kept : {"findings", "corpus"}) {
        if (!fs::is_directory(dir / kept))
            continue;
        for (const fs::path &file : files_in(dir / kept)) {
            const Bytes bytes = read_file(file);
            const std::string fault = GetParam().check(bytes.data(), bytes.size());
            if (!fault.empty())
                faults.push_back(std::string(kept) + "/" + file.filename().string() + ": " + fault);
        }
    }
    EXPECT_EQ(faults, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Parsers, ParserInputs,
                         ::testing::Values(ParserTarget{"svf", qxb::fuzz::check_svf},
                                           ParserTarget{"text", qxb::fuzz::check_text_form},
                                           ParserTarget{"chain", qxb::fuzz::check_chain_file},
                                           ParserTarget{"rbb", qxb::fuzz::check_rbb_stream},
                                           ParserTarget{"adapter", qxb::fuzz::check_adapter_file}),
                         [](const ::testing::TestParamInfo<ParserTarget> &info) { return info.param.name; });

// A valid file that asks for 65535 x 65535 TCK pulses (minutes natively, hours under the
// sanitizers): the harness ends it at the access limit, as a port fault.
TEST(FuzzInputs, ARunEndsAtTheAccessLimit)
{
    const std::string text = "____12.1";
    Bytes file(text.begin(), text.end());
    const Bytes stream{0xF2, 0x32, 0x60, 0x05,               // UNCOMPRESSED, HEAP 5
                       0x33, 0xFF, 0xFF, 0x03,               // REPEAT 65535
                       0x1B, 0xFF, 0xFF, 0x03, 0x59, 0x7F};  // TCK 65535, ENDLOOP, ENDFILE
    file.insert(file.end(), stream.begin(), stream.end());
    int status;
    {
        Silenced quiet;
        status = qxb::fuzz::play_as_file(file.data(), file.size());
    }
    EXPECT_EQ(status, 3) << "the port fails at its limit";
}

// Every cut and every changed byte of every example, one test per example. The cross
// build, run under an emulator, tries per byte each single-bit flip and the values 0x00,
// 0x7F, 0x80 and 0xFF; the native builds try all 255 other values.
std::vector<uint8_t> changed_values(uint8_t original)
{
    std::vector<uint8_t> values;
#ifdef QXB_SWEEP_FEW_VALUES
    for (int bit = 0; bit < 8; ++bit)
        values.push_back(static_cast<uint8_t>(original ^ (1u << bit)));
    for (uint8_t v : {0x00, 0x7F, 0x80, 0xFF})
        if (v != original && std::find(values.begin(), values.end(), v) == values.end())
            values.push_back(v);
#else
    for (int v = 0; v < 256; ++v)
        if (v != original)
            values.push_back(static_cast<uint8_t>(v));
#endif
    return values;
}

class Sweep : public ::testing::TestWithParam<std::string> {};

TEST_P(Sweep, EveryCutAndByteChangeEndsInADocumentedStatus)
{
    const Bytes original = read_file(fs::path(QXB_EXAMPLES_DIR) / (GetParam() + ".qxb"));
    ASSERT_FALSE(original.empty());
    Player player;
    {
        Silenced quiet;
        for (size_t cut = 0; cut < original.size(); ++cut)
            player.play("cut to " + std::to_string(cut), Bytes(original.begin(), original.begin() + cut));
        for (size_t at = 0; at < original.size(); ++at) {
            Bytes changed = original;
            for (uint8_t v : changed_values(original[at])) {
                changed[at] = v;
                player.play("byte " + std::to_string(at) + " = " + std::to_string(v), changed);
            }
        }
    }
    EXPECT_EQ(player.undocumented, std::vector<std::string>{});
}

std::vector<std::string> example_names()
{
    std::vector<std::string> names;
    for (const fs::path &file : files_in(QXB_EXAMPLES_DIR))
        if (file.extension() == ".qxb")
            names.push_back(file.stem().string());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Examples, Sweep, ::testing::ValuesIn(example_names()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
