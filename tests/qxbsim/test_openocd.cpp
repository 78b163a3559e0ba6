// SPDX-License-Identifier: Apache-2.0
// OpenOCD 0.12 as the client: its remote_bitbang adapter finds the chain, plays the
// project's SVF files, and the scan log shows what they shifted.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "qxbsim_run.h"

namespace qxb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the external openocd program against a qxbsim server started for each test, and judges it
// by exit status, error output and, for the SVF tests, the server's scan log. The server comes
// first because the client's script needs its port. openocd_svf builds the script that plays one
// SVF file; the scan test builds its own from the newtap lines a qxb run prints. Where the log is
// checked, the server is waited for first, so that nothing more is written to it.
struct OpenocdRun {
    int status;
    std::string output;
};

// OpenOCD reaches a Unix socket as the host PATH with port 0.
OpenocdRun openocd_svf(const Qxbsim &server, const std::string &svf, const fs::path &dir)
{
    const std::string unix_prefix = "unix:";
    // A prefix test: "unix:/tmp/rbb.sock" gives the host "/tmp/rbb.sock", and text shorter than
    // the prefix compares unequal.
    const bool on_unix = server.listening.compare(0, unix_prefix.size(), unix_prefix) == 0;
    const std::string host = on_unix ? server.listening.substr(unix_prefix.size()) : "127.0.0.1";
    // The order matters: init examines the chain, so the transport and the tap must be declared
    // before it, and svf needs the chain it sets up. Without shutdown OpenOCD would stay up as a
    // server and the waits below would run out. The braces keep Tcl from splitting or substituting
    // in the path.
    const std::string script = "adapter driver remote_bitbang; remote_bitbang host " + host + "; remote_bitbang port " +
                               std::to_string(server.port) +
                               "; transport select jtag; jtag newtap u1 tap -irlen 8 -expected-id 0x0c0ffee1; init; "
                               "svf {" +
                               svf + "}; shutdown";
    Process p({"openocd", "-c", script}, "", (dir / "openocd.err").string());
    // Standard output is read to its end and dropped; OpenOCD logs to standard error, which is
    // what the caller gets.
    p.read_all(60s);
    const int status = p.wait(60s);
    return {status, p.error_output()};
}

// Only text closed by a newline counts as a line: "a\n\nb" gives "a" and "", and the unfinished
// "b" is left out.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    return lines;
}

class OpenOcdOver : public ::testing::TestWithParam<const char *> {};

TEST_P(OpenOcdOver, FindsTheChainAndPlaysAGoodSvfFile)
{
    const auto dir = test_dir();
    const std::string scans = (dir / "scans.jsonl").string();
    // The std::string makes this compare the text, not two pointers. Port 0 lets the system pick a
    // free port, read back later from server.port.
    const std::string listen =
        GetParam() == std::string("unix") ? "unix:" + (dir / "rbb.sock").string() : "127.0.0.1:0";
    Qxbsim server({"--once", "--listen=" + listen, "--scans=" + scans}, dir);
    const OpenocdRun run = openocd_svf(server, QXBSIM_FIXTURES_DIR "/good.svf", dir);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("JTAG tap: u1.tap tap/device found: 0x0c0ffee1"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
    ASSERT_EQ(server.process->wait(30s), 0) << server.process->error_output();
    EXPECT_EQ(server.process->error_output(), "") << "OpenOCD ends with Q";

    // After OpenOCD's own chain scan at init, the SVF file's scans as it shifted them.
    const std::vector<std::string> lines = lines_of(read_file(scans));
    // The log's hex has no leading zeros, so 0x0c0ffee1 appears as 0xc0ffee1. The second DATA scan
    // shifts out the value the first one shifted in.
    const std::vector<std::string> svf = {
        R"({"device": "u1", "kind": "ir", "register": "IDCODE", "bits": 8, "shifted": 8, "in": "0x1", "out": "0x1", "idle": 1})",
        R"({"device": "u1", "kind": "dr", "register": "IDCODE", "bits": 32, "shifted": 32, "in": "0x0", "out": "0xc0ffee1", "idle": 1})",
        R"({"device": "u1", "kind": "ir", "register": "DATA", "bits": 8, "shifted": 8, "in": "0x10", "out": "0x1", "idle": 1})",
        R"({"device": "u1", "kind": "dr", "register": "DATA", "bits": 64, "shifted": 64, "in": "0x123456789abcdef", "out": "0x0", "idle": 1})",
        R"({"device": "u1", "kind": "dr", "register": "DATA", "bits": 64, "shifted": 64, "in": "0x0", "out": "0x123456789abcdef", "idle": 6})",
        R"({"kind": "reset", "idle": 1})",
    };
    // Six expected lines plus the opening reset make at least seven; with fewer, front() or the
    // iterator arithmetic below could leave the vector.
    ASSERT_GE(lines.size(), svf.size() + 1);
    EXPECT_EQ(lines.front(), R"({"kind": "reset", "idle": 0})");
    // Only the tail is compared, so the number and form of OpenOCD's own scans at init stay open.
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(svf.size()), lines.end()), svf);
}

INSTANTIATE_TEST_SUITE_P(Transports, OpenOcdOver, ::testing::Values("tcp", "unix"));

TEST(OpenOcd, ReportsTheTdoMismatchOfABadSvfFile)
{
    const auto dir = test_dir();
    const std::string scans = (dir / "scans.jsonl").string();
    Qxbsim server({"--once", "--scans=" + scans}, dir);
    const OpenocdRun run = openocd_svf(server, QXBSIM_FIXTURES_DIR "/bad.svf", dir);
    // The failed svf command ends the script with an error before shutdown is reached.
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("tdo check error at line 7"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("READ = 0xc0ffee1"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("WANT = 0x12345679"), std::string::npos) << run.output;
    server.process->wait(30s);
    // OpenOCD does the comparing, so the mismatching scan is still logged by the server with the
    // value it really shifted out.
    EXPECT_NE(
        read_file(scans).find(
            R"({"device": "u1", "kind": "dr", "register": "IDCODE", "bits": 32, "shifted": 32, "in": "0x0", "out": "0xc0ffee1", "idle": 1})"),
        std::string::npos);
}

// What qxb --scan finds and writes, OpenOCD takes: its newtap lines, on the chain file it
// wrote, served by qxbsim, find every device with the IDCODE expected.
TEST(OpenOcd, TakesTheNewtapLinesAndTheChainFileOfAScan)
{
    const auto dir = test_dir();
    const std::string written = (dir / "written.json").string();
    Process scan({QXB_PLAYER_PATH, "--scan", "--chain=" QXB_EXAMPLES_DIR "/chain3.json", "--write-chain=" + written},
                 "", (dir / "qxb.err").string());
    const std::string report = scan.read_all(60s);
    ASSERT_EQ(scan.wait(60s), 0) << report;
    std::string newtaps;
    std::vector<std::string> taps;
    for (const std::string &line : lines_of(report)) {
        // rfind limited to position 0 matches only at the start of the line.
        if (line.rfind("jtag newtap ", 0) == 0) {
            newtaps += line + "; ";
            taps.push_back(line);
        }
    }
    ASSERT_EQ(taps.size(), 3u) << report;

    Qxbsim server({"--once", "--chain=" + written}, dir);
    // The collected lines each end in "; ", so they slot in as commands ahead of init.
    const std::string script = "adapter driver remote_bitbang; remote_bitbang host 127.0.0.1; remote_bitbang port " +
                               std::to_string(server.port) + "; transport select jtag; " + newtaps + "init; shutdown";
    Process openocd({"openocd", "-c", script}, "", (dir / "openocd.err").string());
    openocd.read_all(60s);
    EXPECT_EQ(openocd.wait(60s), 0) << openocd.error_output();
    const std::string said = openocd.error_output();
    for (const char *found :
         {"JTAG tap: u1.tap tap/device found: 0x1ab0c0df", "JTAG tap: u2.tap tap/device found: 0x0c0ffee1",
          "JTAG tap: u3.tap tap/device found: 0x2face0ff"})
        EXPECT_NE(said.find(found), std::string::npos) << found << "\n" << said;
    EXPECT_EQ(said.find("Error"), std::string::npos) << said;
    // OpenOCD prints this word when a tap's IDCODE differs from the expected ones.
    EXPECT_EQ(said.find("UNEXPECTED"), std::string::npos) << said;
    server.process->wait(30s);
}

}  // namespace
}  // namespace qxb::test
