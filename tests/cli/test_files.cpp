// SPDX-License-Identifier: Apache-2.0
// The files a run writes: created only for a run that gets past every check, never one
// the run reads; and the report on standard output, whose loss is an error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/output_files.h"
#include "test_board.h"

namespace {

namespace fs = std::filesystem;
using qxb::test::file_text;
using qxb::test::idcode_file;
using qxb::test::run_player;
using qxb::test::write_temp_file;

// Copies the characters into bytes as they stand, with no terminator or newline added, and returns
// the path that write_temp_file gives back.
std::string text_file(const std::string &name, const std::string &text)
{
    return write_temp_file(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// A TCP port on 127.0.0.1 where nothing listens.
std::string closed_port()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still zero here, so the kernel picks a free one and getsockname has to
    // read back which. The socket is closed without ever calling listen(), so a later connection
    // to that number is refused.
    bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr *>(&addr), &length);
    close(s);
    return std::to_string(ntohs(addr.sin_port));
}

// True when the output starts with "Error: " and its first newline is also its last character, so
// a second line or a missing newline fails. Empty output already fails the first test.
bool one_error_line(const qxb::test::PlayerRun &r)
{
    return r.output.rfind("Error: ", 0) == 0 && r.output.find('\n') == r.output.size() - 1;
}

TEST(OutputFiles, ARefusedRunLeavesTheTraceAsItWas)
{
    const std::string good = write_temp_file("good.qxb", idcode_file(0x0C0FFEE1));
    // The JSON stops inside a string, so the file can be opened but not parsed.
    const std::string broken = text_file("broken.json", "{\"d");
    const std::string chain = text_file("chain.json", "{\"devices\": []}");
    struct Refused {
        std::vector<std::string> options;
        int status;
    };
    // Status 2 goes with a bad option or chain file, 3 with a well-formed port address that nobody
    // answers. The row that gives both a port and a valid chain file expects 2, so the pair itself
    // is refused.
    const Refused refused[] = {
        {{"--port=serial"}, 2},
        {{"--port=rbb:127.0.0.1:111216"}, 2},
        {{"--port=rbb:127.0.0.1:" + closed_port()}, 3},
        {{"--chain=" + broken}, 2},
        {{"--chain=/nonexistent/chain.json"}, 2},
        {{"--port=rbb:127.0.0.1:1", "--chain=" + chain}, 2},
        {{"--machine-id=four"}, 2},
        {{"--bogus"}, 2},
    };
    // Each refusal is tried twice: an existing trace must keep its text, and an absent one must
    // not be created.
    for (const bool existed : {true, false}) {
        for (const auto &[options, status] : refused) {
            const std::string trace = text_file("kept.vcd", "what the user had here\n");
            if (!existed)
                fs::remove(trace);
            std::vector<std::string> args{"--trace=" + trace};
            args.insert(args.end(), options.begin(), options.end());
            // The playable file comes last in every run, so the options before it are the only
            // reason to refuse.
            args.push_back(good);
            const auto r = run_player(args);
            EXPECT_EQ(r.status, status) << ::testing::PrintToString(args);
            EXPECT_TRUE(one_error_line(r)) << r.output;
            if (existed)
                EXPECT_EQ(file_text(trace), "what the user had here\n") << ::testing::PrintToString(args);
            else
                EXPECT_FALSE(fs::exists(trace)) << ::testing::PrintToString(args);
        }
    }
}

TEST(OutputFiles, ATraceIsNeverAFileTheRunReads)
{
    const std::string self = write_temp_file("self.qxb", idcode_file(0x0C0FFEE1));
    // "self.qxb" has 8 characters; cutting them off leaves the folder with its trailing slash,
    // ready to have a name appended.
    const std::string dir = self.substr(0, self.size() - 8);
    const std::string upper = write_temp_file("UPPER.QXB", idcode_file(0x0C0FFEE1));
    const std::string chain =
        text_file("chain.json", "{\"devices\": [{\"name\": \"u\", \"ir_length\": 2, \"ir_capture\": \"0x1\"}]}");
    const std::string map = text_file("self.qxb.map", "qxbmap 1\n");
    const std::string typed_map = text_file("UPPER.QXB.map", "qxbmap 1\n");
    // create_hard_link throws if the name is already there, for instance from an earlier run. The
    // link shares its inode with self.qxb, so comparing path names alone would not find the match.
    fs::remove(dir + "linked.qxb");
    fs::create_hard_link(self, dir + "linked.qxb");
    // These two names must be absent at the start: the cases that use them show that a trace is
    // refused even where the file it would clash with does not exist yet.
    fs::remove(dir + "upper.qxb");
    fs::remove(dir + "new.qxb");
    struct Case {
        const char *what;
        std::string trace;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"the file to play", self, {self}},
        {"the same file under another name", dir + "linked.qxb", {self}},
        {"one of several files", self, {"-c", "-f", "400", upper, self}},
        {"the lower-cased name, opened first", dir + "upper.qxb", {upper}},
        {"a file to play that does not exist yet", dir + "new.qxb", {dir + "new.qxb"}},
        {"the chain file", chain, {"--chain=" + chain, self}},
        {"the source map beside the file to play", map, {"--explain", self}},
        {"the source map beside the name as typed", typed_map, {"--explain", upper}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"--trace", c.trace};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string before = file_text(c.trace);
        const auto r = run_player(args);
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_EQ(r.output, "Error: option --trace: " + c.trace + " is a file this run reads\n") << c.what;
        EXPECT_EQ(file_text(c.trace), before) << c.what;
    }
    // Comparing text before and after does not show whether an absent file was created empty, so
    // existence is checked separately.
    EXPECT_FALSE(fs::exists(dir + "upper.qxb"));
    EXPECT_FALSE(fs::exists(dir + "new.qxb"));
}

TEST(OutputFiles, OpenAllOrNone)
{
    const std::string kept = text_file("kept.txt", "kept\n");
    const std::string fresh = text_file("fresh.txt", {});
    const std::string dir = kept.substr(0, kept.size() - 8);
    const std::string fifo = dir + "fifo";
    // The file was written only to get its path; from here on fresh stands for an output that does
    // not exist yet.
    fs::remove(fresh);
    fs::remove(fifo);
    // mkfifo fails on an existing name, hence the removal above. A plain blocking open for writing
    // would wait here for a reader that never comes, so open() has to report the FIFO instead.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char *what;
        std::string last;
        std::string error;
    };
    // The failing output is added last, after one that exists and one that does not, so a failure
    // must leave both of the earlier ones as they were.
    const Case cases[] = {
        {"a folder that does not exist", dir + "missing/x.txt",
         dir + "missing/x.txt: cannot create: No such file or directory"},
        {"a FIFO that nothing reads", fifo, fifo + ": cannot create: a FIFO that nothing reads"},
        {"a folder", dir, dir + ": cannot create: Is a directory"},
    };
    for (const Case &c : cases) {
        qxb::app::OutputFiles outputs;
        outputs.add("--a", kept);
        outputs.add("--b", fresh);
        outputs.add("--c", c.last);
        std::string error;
        // These names pass check(); the fault shows only when open() tries them.
        ASSERT_TRUE(outputs.check({}, error)) << error;
        EXPECT_FALSE(outputs.open(error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(file_text(kept), "kept\n") << c.what;
        EXPECT_FALSE(fs::exists(fresh)) << c.what;
    }

    qxb::app::OutputFiles outputs;
    outputs.add("--a", kept);
    // The "./" makes the two paths differ as text while both lead to kept.txt, so the clash must
    // be found by file and not by spelling.
    outputs.add("--b", dir + "./kept.txt");
    std::string error;
    EXPECT_FALSE(outputs.check({}, error));
    EXPECT_EQ(error, "option --b: " + dir + "./kept.txt is also the file of --a");

    qxb::app::OutputFiles good;
    good.add("--a", kept);
    good.add("--b", fresh);
    ASSERT_TRUE(good.open(error)) << error;
    std::optional<qxb::OutputFile> a = good.take("--a");
    std::optional<qxb::OutputFile> b = good.take("--b");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(good.take("--b")) << "taken once";
    EXPECT_FALSE(good.take("--c")) << "never named";
    // Only b gets text. After the commits kept.txt is therefore empty, which shows that commit,
    // and not open, replaces the old content, even when nothing was written.
    std::fputs("new\n", b->file());
    EXPECT_EQ(file_text(kept), "kept\n") << "until its writer has finished it";
    EXPECT_FALSE(fs::exists(fresh));
    ASSERT_TRUE(a->commit(error)) << error;
    ASSERT_TRUE(b->commit(error)) << error;
    EXPECT_EQ(file_text(kept), "");
    EXPECT_EQ(file_text(fresh), "new\n");
}

// The trace follows a link, is written into a device where it is, and never replaces a
// read-only file.
TEST(OutputFiles, TheTraceGoesWhereTheNameLeads)
{
    const std::string good = write_temp_file("good.qxb", idcode_file(0x0C0FFEE1));
    const std::string dir = good.substr(0, good.size() - 8);
    const std::string read_only = text_file("ro.vcd", "kept\n");
    fs::permissions(read_only, fs::perms::owner_read);
    const std::string target = text_file("target.vcd", "old\n");
    fs::remove(dir + "link.vcd");
    // The link's target is relative, so it is resolved from the folder that holds the link, where
    // target.vcd lies.
    fs::create_symlink("target.vcd", dir + "link.vcd");
    struct Case {
        std::string trace;
        int status;
        std::string last_line;  // of the output
    };
    // A read-only file is refused with 2 before anything is written. /dev/full can be opened but
    // fails each write for lack of space, so that run ends with 4.
    const Case cases[] = {
        {read_only, 2, "Error: " + read_only + ": cannot write: the file is read-only\n"},
        {"/dev/full", 4, "Error: /dev/full: cannot write: No space left on device\n"},
        {"/dev/null", 0, ""},
        {dir + "link.vcd", 0, ""},
    };
    for (const Case &c : cases) {
        const auto r = run_player({"--trace=" + c.trace, good});
        EXPECT_EQ(r.status, c.status) << c.trace;
        // An empty last_line leaves the output unchecked. The size assertion keeps the subtraction
        // below from wrapping round when the output is shorter than the expected line.
        if (!c.last_line.empty()) {
            ASSERT_GE(r.output.size(), c.last_line.size()) << c.trace;
            EXPECT_EQ(r.output.substr(r.output.size() - c.last_line.size()), c.last_line) << r.output;
        }
    }
    EXPECT_EQ(file_text(read_only), "kept\n");
    // Renaming a finished file over the link would have left a regular file here; the device
    // checks below guard against the same thing.
    EXPECT_TRUE(fs::is_symlink(dir + "link.vcd"));
    EXPECT_EQ(file_text(target).rfind("$timescale", 0), 0u) << "the link's target holds the trace";
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// The program itself, its standard output sent where the case says.
struct Exit {
    int status;
    std::string err;
};

// Runs the player through the shell, with standard error caught in a file and standard input
// empty. args and out are pasted in unquoted, so callers put their own quotes round file names. An
// emulator, where one is set, goes in front of the player's path.
Exit run_program(const std::string &args, const std::string &out)
{
    const std::string err = write_temp_file("stderr.txt", {});
    const std::string emulator = QXB_EMULATOR;
    const std::string command = (emulator.empty() ? "" : emulator + " ") + "'" + QXB_PLAYER_PATH + "' " + args + " >" +
                                out + " 2>'" + err + "' </dev/null";
    const int raw = std::system(command.c_str());
    // A command that did not exit normally gives -1, which equals none of the expected statuses.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, file_text(err)};
}

TEST(StandardOutput, AReportThatCannotBeWrittenFailsTheRun)
{
    const std::string good = write_temp_file("good.qxb", idcode_file(0x0C0FFEE1));
    // The simulated chain answers with IDCODE 0x0C0FFEE1, so this file's compare fails and the run
    // ends with 255.
    const std::string bad = write_temp_file("bad.qxb", idcode_file(0xBAD));
    const std::string full = "qxb: cannot write standard output: No space left on device\n";
    struct Case {
        std::string args;
        std::string out;
        int status;
        std::string err;
    };
    // A lost report turns success into 4, for a played file and for --help alike, but a run that
    // already failed keeps its own status, 255 or 2. The message appears in all four cases; the
    // /dev/null row is the control, with status 0 and nothing on standard error.
    const Case cases[] = {
        {"'" + good + "'", "/dev/full", 4, full},  {"--help", "/dev/full", 4, full},
        {"'" + bad + "'", "/dev/full", 255, full}, {"--bogus", "/dev/full", 2, full},
        {"'" + good + "'", "/dev/null", 0, ""},
    };
    for (const Case &c : cases) {
        const Exit e = run_program(c.args, c.out);
        EXPECT_EQ(e.status, c.status) << c.args << " >" << c.out;
        EXPECT_EQ(e.err, c.err) << c.args << " >" << c.out;
    }
}

}  // namespace
