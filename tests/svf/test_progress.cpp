// SPDX-License-Identifier: Apache-2.0
// The progress displays of svf2qxb and qxb, shown only when standard error is a terminal:
// script(1) gives them one.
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
    // Single quotes stop sh from expanding anything, so only a quote in the text needs care: it
    // closes the word, adds an escaped quote and opens the word again. The text it's becomes
    // 'it'\''s', and empty text still becomes a word, ''.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Quotes each argument on its own, so one with spaces stays one argument. A quoted word is never
// empty, so command.empty() is true only before the first argument and no space leads the line.
std::string shell_words(const std::vector<std::string> &argv)
{
    std::string command;
    for (const std::string &arg : argv)
        command += (command.empty() ? "" : " ") + sh_quote(arg);
    return command;
}

// What a terminal shows of `command`, a line for sh.
std::string run_on_terminal(const std::string &command)
{
    // script passes the text after -c to a shell of its own, so the whole command is quoted once
    // more here, around the quotes shell_words already put in. -q keeps script's own start and end
    // messages out of the result, and /dev/null takes the typescript file.
    const std::string line = "script -qec " + sh_quote(command) + " /dev/null";
    std::string out;
    FILE *pipe = popen(line.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    // The buffer has no terminating NUL, so each append takes exactly the n bytes read; 0 means
    // end of output or an error.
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
        // The stream lives in a block of its own so that it is flushed and closed before the
        // program reads the file.
        std::ofstream out(svf);
        for (int i = 0; i < 2000; ++i)
            out << "SDR 32 TDI (" << std::hex << i << ") TDO (0) MASK (0);\nRUNTEST 10 TCK;\n";
    }
    const std::string out =
        run_on_terminal(shell_words({SVF2QXB_PATH, svf.string(), "-o", (dir / "many.qxb").string()}));
    EXPECT_NE(out.find("\rsvf2qxb [#"), std::string::npos) << out;
    EXPECT_NE(out.find("100%"), std::string::npos) << out;
    // The bar's line is cleared again, and the line of what was written follows.
    const std::size_t written = out.rfind("svf2qxb: ");
    // An ASSERT, as the lines below use the position: npos or 0 would make written - 1 an index
    // outside the text. The search cannot stop at the bar, which has " [" after the name instead
    // of a colon.
    ASSERT_NE(written, std::string::npos) << out;
    ASSERT_GT(written, 0u);
    EXPECT_EQ(out[written - 1], '\r');
    EXPECT_NE(out.find(" bytes, 2000 scans, longest 32 bits, waits 0 s", written), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(dir / "many.qxb"));
    fs::remove_all(dir);
}

// Each draw of qxb's line fits the terminal's width, whatever the name of the file.
TEST(QxbProgress, EveryDrawFitsTheTerminal)
{
    const fs::path dir = fs::path(testing::TempDir()) / ("qxb_progress_width_" + std::to_string(::getpid()));
    // The folder name alone has 45 characters, more than the narrowest terminal below has columns.
    const fs::path file = dir / "a rather long folder name for a progress line" / "program.qxb";
    fs::create_directories(file.parent_path());
    fs::copy_file(fs::path(QXB_EXAMPLES_DIR) / "program.qxb", file);
    for (const int columns : {30, 50, 80}) {
        SCOPED_TRACE(columns);
        // stty sets the width in the same shell, before the player starts. The player's standard
        // output is dropped, so what comes back is its standard error.
        const std::string out = run_on_terminal("stty cols " + std::to_string(columns) + "; " +
                                                shell_words({QXB_PLAYER_PATH, "--progress", file.string()}) +
                                                " > /dev/null");
        std::size_t draws = 0;
        // A draw is the text from one carriage return to the next, or to the end of the output for
        // the last one.
        for (std::size_t at = out.find('\r'); at != std::string::npos;) {
            const std::size_t next = out.find('\r', at + 1);
            std::string drawn = out.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
            // The erase sequence takes no column on the screen, so it must not count towards the
            // length.
            const std::size_t erase = drawn.find("\033[K");
            if (erase != std::string::npos)
                drawn.erase(erase);
            if (drawn.find('%') != std::string::npos) {
                ++draws;
                // Strictly less: the last column stays free, since a full line could wrap and a
                // carriage return would then no longer reach its start.
                EXPECT_LT(drawn.size(), static_cast<std::size_t>(columns)) << drawn;
                EXPECT_NE(drawn.find(" left"), std::string::npos) << drawn;
            }
            at = next;
        }
        // Without this, output with no progress line at all would pass, as the loop would have
        // checked nothing.
        EXPECT_GE(draws, 1u) << out;
    }
    fs::remove_all(dir);
}

}  // namespace
