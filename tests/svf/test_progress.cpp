// SPDX-License-Identifier: Apache-2.0
// The progress bar of svf2qxb, shown only when standard error is a terminal: script(1)
// gives it one.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// One word for sh, whatever the text holds.
std::string sh_quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string run_on_terminal(const std::vector<std::string> &argv)
{
    std::string command;
    for (const std::string &arg : argv)
        command += (command.empty() ? "" : " ") + sh_quote(arg);
    const std::string line = "script -qec " + sh_quote(command) + " /dev/null";
    std::string out;
    FILE *pipe = popen(line.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(SvfProgress, ABarOnATerminalThatIsClearedAtTheEnd)
{
    const fs::path dir = fs::path(testing::TempDir()) / ("qxb_svf_progress_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path svf = dir / "many.svf";
    {
        std::ofstream out(svf);
        for (int i = 0; i < 2000; ++i)
            out << "SDR 32 TDI (" << std::hex << i << ") TDO (0) MASK (0);\nRUNTEST 10 TCK;\n";
    }
    const std::string out = run_on_terminal({SVF2QXB_PATH, svf.string(), "-o", (dir / "many.qxb").string()});
    EXPECT_NE(out.find("\rsvf2qxb [#"), std::string::npos) << out;
    EXPECT_NE(out.find("100%"), std::string::npos) << out;
    // The bar's line is cleared again, and the line of what was written follows.
    const std::size_t written = out.rfind("svf2qxb: ");
    ASSERT_NE(written, std::string::npos) << out;
    ASSERT_GT(written, 0u);
    EXPECT_EQ(out[written - 1], '\r');
    EXPECT_NE(out.find(" bytes, 2000 scans, longest 32 bits, waits 0 s", written), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir / "many.qxb"));
    fs::remove_all(dir);
}

}  // namespace
