// SPDX-License-Identifier: Apache-2.0
// qxb over remote_bitbang against qxbsim plays every example as the virtual board does,
// and both write the same scan log.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "examples.h"
#include "process.h"
#include "qxbsim_run.h"
#include "test_board.h"

namespace qxb::test {
namespace {

namespace fs = std::filesystem;

using qxb::test::example_files;

// Runs the player and the server as separate programs and compares what they print, return and
// write. The play tests start a server with --once, point the player at it, wait for the server to
// end, and then repeat the run on the virtual board as the reference. The listening tests try
// addresses that are taken, stale or in use, and check both the refusal and the files left behind;
// the last test covers refusals of --scans. Files go into the folder from test_dir(), which is
// emptied on each call, so a test must not call it again while it still needs them.
TEST(QxbOverRbb, EveryExampleGivesTheVirtualBoardsOutputStatusAndScanLog)
{
    const auto dir = test_dir();
    const std::vector<fs::path> files = example_files();
    // Without a minimum, an empty list of examples would let the loop check nothing and pass.
    ASSERT_GE(files.size(), 10u);
    for (const fs::path &file : files) {
        const std::string name = file.stem().string();
        const std::vector<std::string> chain_args = qxb::test::example_chain_args(file);
        const std::string served_log = (dir / (name + ".served.jsonl")).string();
        const std::string virtual_log = (dir / (name + ".virtual.jsonl")).string();

        std::vector<std::string> server_args = chain_args;
        server_args.push_back("--once");
        server_args.push_back("--scans=" + served_log);
        Qxbsim server(server_args, dir);
        const PlayerRun remote = run_player({"--port=" + server.address(), file.string()});
        // The wait comes before any look at the served log, so the server has finished writing it.
        // A server that does not end within 30 s is killed and gives -1.
        EXPECT_EQ(server.process->wait(std::chrono::seconds(30)), 0) << name;

        std::vector<std::string> args = chain_args;
        args.push_back(file.string());
        const PlayerRun plain = run_player(args);
        // The same arguments plus --scans, so a difference between logged and plain can come only
        // from that option.
        args.insert(args.begin(), "--scans=" + virtual_log);
        const PlayerRun logged = run_player(args);

        EXPECT_EQ(remote.output, plain.output) << name;
        EXPECT_EQ(remote.status, plain.status) << name;
        EXPECT_EQ(logged.output, plain.output) << name << ": --scans changes no byte of the output";
        EXPECT_EQ(logged.status, plain.status) << name;
        const std::string log = read_file(virtual_log);
        // rfind with position 0 matches only at the start, so this is a prefix test: the log must
        // open with a reset.
        EXPECT_EQ(log.rfind("{\"kind\": \"reset\", \"idle\": 0}\n", 0), 0u) << name;
        // At least one data scan must be there, or two logs with nothing but the reset would
        // compare equal and prove little.
        EXPECT_NE(log.find("\"kind\": \"dr\""), std::string::npos) << name;
        EXPECT_EQ(read_file(served_log), log) << name;
    }
}

// The output register shadowed over remote_bitbang: the reads it holds back are answered
// late by the client too, and the chain sees the same scans.
TEST(QxbOverRbb, TheShadowedOutputRegisterPlaysEveryExampleAsTheVirtualBoard)
{
    const auto dir = test_dir();
    for (const fs::path &file : example_files()) {
        const std::string name = file.stem().string();
        const std::vector<std::string> chain_args = qxb::test::example_chain_args(file);
        const std::string served_log = (dir / (name + ".served.jsonl")).string();
        const std::string virtual_log = (dir / (name + ".virtual.jsonl")).string();
        std::vector<std::string> server_args = chain_args;
        server_args.insert(server_args.end(), {"--once", "--scans=" + served_log});
        Qxbsim server(server_args, dir);
        // Only the remote run shadows the register. The reference below plays without the option,
        // so equal logs show that shadowing leaves the scans unchanged.
        const PlayerRun remote = run_player({"--gpio=shadow", "--port=" + server.address(), file.string()});
        EXPECT_EQ(server.process->wait(std::chrono::seconds(30)), 0) << name;
        std::vector<std::string> args = chain_args;
        // One reference run does for both output and log, as the test above already checks that
        // --scans leaves the output alone.
        args.insert(args.end(), {"--scans=" + virtual_log, file.string()});
        const PlayerRun plain = run_player(args);
        EXPECT_EQ(remote.output, plain.output) << name;
        EXPECT_EQ(remote.status, plain.status) << name;
        EXPECT_EQ(read_file(served_log), read_file(virtual_log)) << name;
    }
}

// Plays one example over a Unix socket and compares it with the virtual board, then plays it again
// once the server has gone. The second run must fail on the missing socket file, with a status
// different from that of a bad option.
TEST(QxbOverRbb, UnixSocketServesAsTcpDoesAndGoesWithTheServer)
{
    const auto dir = test_dir();
    const std::string socket = (dir / "rbb.sock").string();
    const std::string served_log = (dir / "served.jsonl").string();
    const std::string virtual_log = (dir / "virtual.jsonl").string();
    const std::string chain = "--chain=" QXB_EXAMPLES_DIR "/chain3.json";
    const std::string file = QXB_EXAMPLES_DIR "/chain3.qxb";

    Qxbsim server({chain, "--once", "--listen=unix:" + socket, "--scans=" + served_log}, dir);
    // The address is checked as text because the port number stays 0 on a Unix socket.
    EXPECT_EQ(server.listening, "unix:" + socket);
    const PlayerRun remote = run_player({"--port=rbb:unix:" + socket, file});
    EXPECT_EQ(server.process->wait(std::chrono::seconds(30)), 0) << server.process->error_output();
    const PlayerRun plain = run_player({chain, "--scans=" + virtual_log, file});
    EXPECT_EQ(remote.status, 0) << remote.output;
    EXPECT_EQ(remote.output, plain.output);
    EXPECT_EQ(read_file(served_log), read_file(virtual_log));
    // symlink_status looks at the path itself and follows no link, so even a dangling link left
    // there would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << "the socket file goes with the server";

    const PlayerRun nobody = run_player({"--port=rbb:unix:" + socket, file});
    EXPECT_EQ(nobody.status, 3);
    EXPECT_EQ(nobody.output, "Error: port rbb:unix:" + socket + ": No such file or directory\n");
}

// Goes through what may already lie at the socket's path: a user's file, a live server, the
// remains of a killed one, and a user's file under the lock's name. The steps build on each other,
// since the killed server supplies the stale files that the next one takes over, and that one must
// remove them before the user's file is put at the lock's name.
TEST(QxbsimListen, UnixSocketPathThatIsNoSocketIsLeftAlone)
{
    const auto dir = test_dir();
    const std::string taken = (dir / "taken").string();
    std::ofstream(taken) << "a user's file\n";
    // Process is used directly where a refusal is due, because Qxbsim expects a "listening on"
    // line and would fail the test without one.
    Process p({QXBSIM_PATH, "--listen=unix:" + taken}, QXBSIM_EMULATOR, (dir / "qxbsim.err").string());
    EXPECT_EQ(p.wait(std::chrono::seconds(30)), 1);
    EXPECT_NE(p.error_output().find("--listen unix:" + taken + ": exists and is not a socket"), std::string::npos)
        << p.error_output();
    EXPECT_EQ(read_file(taken), "a user's file\n");

    // A socket file left by a server that was killed is taken over; a live one is not.
    const std::string socket = (dir / "rbb.sock").string();
    {
        Qxbsim first({"--listen=unix:" + socket}, dir);
        Process second({QXBSIM_PATH, "--listen=unix:" + socket}, QXBSIM_EMULATOR, (dir / "second.err").string());
        EXPECT_EQ(second.wait(std::chrono::seconds(30)), 1);
        EXPECT_NE(second.error_output().find("another server is listening there"), std::string::npos)
            << second.error_output();
        // SIGKILL cannot be caught, so the server has no chance to remove its files. The status is
        // -1 here and of no interest.
        first.stop(SIGKILL);
    }
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket))) << "a killed server leaves its socket file";
    ASSERT_TRUE(fs::exists(fs::symlink_status(socket + ".lock"))) << "and its lock file, held by nobody";
    Qxbsim again({"--listen=unix:" + socket}, dir);
    EXPECT_EQ(again.listening, "unix:" + socket);
    EXPECT_EQ(again.stop(SIGHUP), 0) << "a hang-up ends it as a stop does";
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket + ".lock")));

    // A file of the user's at the lock's name is no lock: refused, and left as it was.
    std::ofstream(socket + ".lock") << "a user's file\n";
    Process locked({QXBSIM_PATH, "--listen=unix:" + socket}, QXBSIM_EMULATOR, (dir / "locked.err").string());
    EXPECT_EQ(locked.wait(std::chrono::seconds(30)), 1);
    EXPECT_EQ(locked.error_output(), "qxbsim: --listen unix:" + socket + ": " + socket +
                                         ".lock: exists and is not the empty lock file of a server\n");
    EXPECT_EQ(read_file(socket + ".lock"), "a user's file\n");
    // The refused server must not leave a socket file behind either.
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

// A second server on the address of a live one is refused without becoming its client:
// the live one, with --once, still serves its first real client and only then ends.
TEST(QxbsimListen, ASecondServerLeavesALiveOneUntouched)
{
    const auto dir = test_dir();
    const std::string socket = (dir / "rbb.sock").string();
    struct Case {
        const char *what;
        std::string listen;  // of the first; the second takes the address it bound
        std::string refusal;
    };
    const Case cases[] = {
        {"a Unix socket", "unix:" + socket, "another server is listening there"},
        {"TCP", "127.0.0.1:0", "Address already in use"},
    };
    for (const Case &c : cases) {
        Qxbsim first({"--once", "--listen=" + c.listen}, dir);
        // The second server takes the address from the first one's line, not from the case: port 0
        // lets the system pick a free port, and only that line tells which.
        Process second({QXBSIM_PATH, "--listen=" + first.listening}, QXBSIM_EMULATOR, (dir / "second.err").string());
        EXPECT_EQ(second.wait(std::chrono::seconds(30)), 1) << c.what;
        EXPECT_NE(second.error_output().find(c.refusal), std::string::npos) << c.what << ": " << second.error_output();
        // Had the second server connected to see whether anyone was there, --once would have spent
        // the first one on it and this run would find no server.
        const PlayerRun run = run_player({"--port=" + first.address(), QXB_EXAMPLES_DIR "/idcode.qxb"});
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.output;
        EXPECT_EQ(first.process->wait(std::chrono::seconds(30)), 0) << c.what;
        // The first server must not even have noted the attempt on its standard error.
        EXPECT_EQ(first.process->error_output(), "") << c.what;
    }
}

// Started with standard output closed, or a pipe that nobody reads, the server's line goes
// nowhere: no file it opens takes the descriptor's place, and SIGPIPE does not end it.
TEST(QxbsimListen, ServesWhateverItsStandardOutputIs)
{
    struct Case {
        const char *what;
        const char *redirection;  // of standard output, else the pipe
    };
    // The shell's >&- closes descriptor 1 before the server starts. With an empty redirection the
    // server keeps the pipe made below, whose read end is closed before the fork, so a write to it
    // raises SIGPIPE or fails with EPIPE.
    const Case cases[] = {{"closed", ">&-"}, {"a pipe nobody reads", ""}};
    for (const Case &c : cases) {
        const auto dir = test_dir();
        const std::string socket = (dir / "rbb.sock").string();
        const std::string emulator = QXBSIM_EMULATOR;
        // exec replaces the shell, so the child's process id is that of the server, or of its
        // emulator, and waitpid and SIGKILL below reach it directly. The emulator stays unquoted
        // so that the shell splits it into words, while the paths are quoted.
        const std::string command = "exec " + (emulator.empty() ? "" : emulator + " ") + "'" QXBSIM_PATH
                                    "' --once '--listen=unix:" + socket + "' " + c.redirection + " 2>'" +
                                    (dir / "qxbsim.err").string() + "' </dev/null";
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::close(ends[0]);
        // The fork is done by hand because Process gives its child a pipe that the test keeps open
        // for reading.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(ends[1], 1);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        // No line to wait for: the socket's file tells it listens (bounded).
        int status = -1;
        // 3000 steps of 10 ms bound the wait to about 30 s. waitpid returns 0 while the child
        // runs, so a server that ends early stops the loop at once and leaves its status for the
        // message below.
        for (int i = 0; i < 3000 && !fs::exists(fs::symlink_status(socket)) && ::waitpid(child, &status, WNOHANG) == 0;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(fs::symlink_status(socket))) << c.what << ": " << status;
        // A newly opened file gets the lowest free descriptor, so with standard output closed the
        // lock file could become descriptor 1 and receive the "listening on" line.
        EXPECT_EQ(read_file(socket + ".lock"), "") << c.what << ": the lock file takes no line";
        const PlayerRun run = run_player({"--port=rbb:unix:" + socket, QXB_EXAMPLES_DIR "/idcode.qxb"});
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.output;
        bool ended = false;
        // The same bound of about 30 s, now for the end that --once brings after the one client.
        for (int i = 0; i < 3000 && !ended; ++i) {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        // A child ended by a signal, be it SIGPIPE or the SIGKILL above, fails WIFEXITED and so
        // the test.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << c.what << ": " << status << " " << read_file((dir / "qxbsim.err").string());
    }
}

// Checks that --scans is refused with status 2 before any file is created or overwritten. The log
// path is the same throughout, so its absence after the first, third and last steps shows that
// none of the runs so far created it.
TEST(QxbScans, RefusedOffTheVirtualBoardAndWhenItCannotBeWritten)
{
    const auto dir = test_dir();
    const std::string log = (dir / "scans.jsonl").string();
    // Neither a server on that port nor the file x.qxb is needed, since the expected error is
    // about the option alone.
    PlayerRun r = run_player({"--port=rbb:127.0.0.1:1", "--scans=" + log, "x.qxb"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, "Error: option --scans: the scan log belongs to the simulated chain of the virtual port, not "
                        "rbb:127.0.0.1:1\n");
    EXPECT_FALSE(fs::exists(log));

    r = run_player({"--scans=" + (dir / "missing" / "scans.jsonl").string(), "x.qxb"});
    EXPECT_EQ(r.status, 2);
    // Only the start is compared; the reason that follows the colon is left open.
    EXPECT_EQ(r.output.rfind("Error: " + (dir / "missing" / "scans.jsonl").string() + ": cannot create: ", 0), 0u)
        << r.output;

    r = run_player({"--chain=" + (dir / "no-chain.json").string(), "--scans=" + log, "x.qxb"});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fs::exists(log)) << "nothing is created before the chain is known to be good";

    // A log that would overwrite an input or the trace.
    const std::string chain = (fs::path(QXB_EXAMPLES_DIR) / "chain3.json").string();
    const std::string input = (fs::path(QXB_EXAMPLES_DIR) / "idcode.qxb").string();
    // The chain file belongs to the examples that other tests use, so its content is kept to show
    // that naming it as the log does not change it.
    const std::string before = read_file(chain);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // One case for each clash: with the chain file, with the file being played, and with the
    // trace.
    const Case cases[] = {
        {{"--chain=" + chain, "--scans=" + chain, input}, "option --scans: " + chain + " is a file this run reads"},
        {{"--scans=" + input, input}, "option --scans: " + input + " is a file this run reads"},
        {{"--trace=" + log, "--scans=" + log, input}, "option --scans: " + log + " is also the file of --trace"},
    };
    for (const Case &c : cases) {
        r = run_player(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.output, "Error: " + c.error + "\n");
    }
    EXPECT_EQ(read_file(chain), before);
    // The last case gave this path to --trace as well, so the trace was not created either.
    EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace qxb::test
