// SPDX-License-Identifier: Apache-2.0
// qxbsim as a program: real sockets on 127.0.0.1, clients that misbehave, shutdown.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "process.h"
#include "qxbsim_run.h"
#include "rbbserver/server.h"
#include "test_board.h"
#include "vcd_reader.h"

namespace qxb::test {
namespace {

using namespace std::chrono_literals;

// From Test-Logic-Reset: the IDCODE's 32 bits read out through Shift-DR, then Update-DR.
// Returns the value read, bit 0 first shifted.
uint32_t read_idcode(Client &client)
{
    // TMS 0100 walks Run-Test/Idle, Select-DR, Capture-DR, Shift-DR. The 31 zeros shift 31 bits,
    // and the first 1 of 110 shifts the 32nd while leaving for Exit1-DR. That makes 4 + 31 + 3 =
    // 38 clocks, each sent as TCK low, read, TCK high.
    const std::string bytes = clock_bits("0100" + std::string(31, '0') + "110", "", true);
    if (!client.send(bytes))
        return 0;
    // Three bytes per clock with one read among them, so 114 bytes are owed 38 replies.
    const std::string replies = client.receive(bytes.size() / 3);
    uint32_t value = 0;
    // Replies 0 to 3 come from before Shift-DR, so bit 0 of the value is reply 4. The bound on the
    // size keeps a short answer from being read past its end; its missing bits stay 0 and the
    // caller's comparison fails.
    for (size_t i = 0; i < 32 && 4 + i < replies.size(); ++i)
        if (replies[4 + i] == '1')
            value |= 1u << i;
    return value;
}

// From Test-Logic-Reset: DATA selected and 64 bits of `in` (bit 0 first) shifted in, then
// Update-DR; returns the 64 bits that came out.
uint64_t scan_data(Client &client, uint64_t in)
{
    // TDI takes the value from bit 0 up, the order in which a register shifts.
    std::string tdi;
    for (int i = 0; i < 64; ++i)
        tdi += ((in >> i) & 1u) ? '1' : '0';
    // IR: 0x10 is DATA, bit 0 first: 00001000.
    const std::string ir = clock_bits("01100"
                                      "00000001"
                                      "10",
                                      "00000"
                                      "00001000"
                                      "00");
    // The scan starts from Run-Test/Idle, where the IR scan ended, so three clocks reach Shift-DR
    // and not four as from reset. Data bit 0 is therefore reply 3, and bit 63 is reply 66.
    const std::string dr = clock_bits("100" + std::string(63, '0') + "110", "000" + tdi + "000", true);
    client.send(ir + dr);
    const std::string replies = client.receive(dr.size() / 3);
    uint64_t out = 0;
    for (size_t i = 0; i < 64 && 3 + i < replies.size(); ++i)
        if (replies[3 + i] == '1')
            out |= uint64_t{1} << i;
    return out;
}

// From Run-Test/Idle or Test-Logic-Reset: the 8-bit instruction `opcode`, then a scan of
// the `bits` bits of its register with TDI low; the bits that came out, bit 0 first.
uint64_t scan_register(Client &client, unsigned opcode, int bits)
{
    std::string ir_tdi = "00000";
    for (int i = 0; i < 8; ++i)
        ir_tdi += ((opcode >> i) & 1u) ? '1' : '0';
    const std::string ir = clock_bits("01100"
                                      "00000001"
                                      "10",
                                      ir_tdi + "00");
    const std::string dr = clock_bits("100" + std::string(static_cast<std::size_t>(bits - 1), '0') + "110", "", true);
    client.send(ir + dr);
    const std::string replies = client.receive(dr.size() / 3);
    uint64_t out = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(bits) && 3 + i < replies.size(); ++i)
        if (replies[3 + i] == '1')
            out |= uint64_t{1} << i;
    return out;
}

TEST(QxbsimServer, GarbageClosesThatConnectionAndTheServerGoesOn)
{
    const auto dir = test_dir();
    Qxbsim server({}, dir);
    // The NUL needs the counted constructor, since a plain "\0" literal would make an empty
    // string. "9" is a digit but lies past the eight pin writes 0 to 7.
    const std::vector<std::string> garbage = {"x", "\r\n", std::string(1, '\0'), "\xff", "9"};
    for (const std::string &bad : garbage) {
        Client client(server.port);
        ASSERT_TRUE(client.connected());
        // The bad byte sits at offset 2 behind one read that is owed an answer. The 4R after it
        // must have no effect, so asking for two replies yields just one.
        client.send("0R" + bad + "4R");
        EXPECT_EQ(client.receive(2, 5s), "1") << "the replies owed are sent, then nothing";
        EXPECT_TRUE(client.closed_by_server()) << "byte " << int(static_cast<unsigned char>(bad[0]));
    }
    // The same server, after five broken connections, still serves a sixth client correctly.
    Client good(server.port);
    EXPECT_EQ(read_idcode(good), 0x0C0FFEE1u);
    good.send("Q");
    EXPECT_TRUE(good.closed_by_server());
    EXPECT_EQ(server.stop(), 0);
    // The error output is read after the stop, when the server has written its last line.
    // Printable bytes are shown as a character too, others in hexadecimal alone.
    const std::string err = server.process->error_output();
    EXPECT_NE(err.find("byte 0x78 ('x') at offset 2 is not a remote_bitbang command; connection closed"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("byte 0x0d at offset 2 is not a remote_bitbang command"), std::string::npos) << err;
    EXPECT_NE(err.find("byte 0xff at offset 2"), std::string::npos) << err;
}

TEST(QxbsimServer, ClientsInARowShareStorageAndEachStartsFromReset)
{
    const auto dir = test_dir();
    const std::string scans = (dir / "scans.jsonl").string();
    Qxbsim server({"--keep-state", "--scans=" + scans}, dir);
    {
        Client first(server.port);
        EXPECT_EQ(scan_data(first, 0x0123456789ABCDEFu), 0u) << "DATA starts at 0";
        // Into Shift-DR for a cut scan: 10 bits of IDCODE, then gone without Q.
        first.send(clock_bits("100" + std::string(10, '0'), "", true));
        EXPECT_EQ(first.receive(13).size(), 13u);
    }
    {
        Client second(server.port);
        EXPECT_EQ(read_idcode(second), 0x0C0FFEE1u) << "a new client finds the chain in Test-Logic-Reset";
        second.send("Q");
        EXPECT_TRUE(second.closed_by_server());
    }
    {
        Client third(server.port);
        EXPECT_EQ(scan_data(third, 0), 0x0123456789ABCDEFu) << "storage lasts across clients";
        third.send("Q");
        EXPECT_TRUE(third.closed_by_server());
    }
    // The log is written out when each client goes.
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> out;
        std::istringstream in(read_file(scans));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }();
    const std::vector<std::string> expected = {
        R"({"kind": "reset", "idle": 0})",
        R"({"device": "u1", "kind": "ir", "register": "DATA", "bits": 8, "shifted": 8, "in": "0x10", "out": "0x1", "idle": 1})",
        R"({"device": "u1", "kind": "dr", "register": "DATA", "bits": 64, "shifted": 64, "in": "0x123456789abcdef", "out": "0x0", "idle": 1})",
        R"({"kind": "reset", "idle": 0})",
        R"({"device": "u1", "kind": "dr", "register": "IDCODE", "bits": 32, "shifted": 32, "in": "0x0", "out": "0xc0ffee1", "idle": 1})",
        R"({"kind": "reset", "idle": 0})",
        R"({"device": "u1", "kind": "ir", "register": "DATA", "bits": 8, "shifted": 8, "in": "0x10", "out": "0x1", "idle": 1})",
        R"({"device": "u1", "kind": "dr", "register": "DATA", "bits": 64, "shifted": 64, "in": "0x0", "out": "0x123456789abcdef", "idle": 1})",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.process->error_output().find("closed the connection without Q"), std::string::npos);
}

// By default the second run of a file finds the chain as the first did: DATA at its reset
// value, STATUS (the sequence 0x01 0x01 0x00) at its first entry. --keep-state keeps both.
TEST(QxbsimServer, EachClientFindsAFreshChainUnlessStateIsKept)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        uint64_t data;    // what the second client finds in DATA
        uint64_t status;  // and at its first capture of STATUS
    };
    const Case cases[] = {
        {"fresh by default", {}, 0, 0x01},
        {"--keep-state", {"--keep-state"}, 0x0123456789ABCDEFu, 0x00},
    };
    for (const Case &c : cases) {
        const auto dir = test_dir();
        Qxbsim server(c.args, dir);
        {
            Client first(server.port);
            EXPECT_EQ(scan_data(first, 0x0123456789ABCDEFu), 0u) << c.what;
            EXPECT_EQ(scan_register(first, 0x04, 8), 0x01u) << c.what;
            EXPECT_EQ(scan_register(first, 0x04, 8), 0x01u) << c.what;
            first.send("Q");
            EXPECT_TRUE(first.closed_by_server()) << c.what;
        }
        Client second(server.port);
        EXPECT_EQ(scan_data(second, 0), c.data) << c.what;
        EXPECT_EQ(scan_register(second, 0x04, 8), c.status) << c.what;
        second.send("Q");
        EXPECT_TRUE(second.closed_by_server()) << c.what;
        EXPECT_EQ(server.stop(), 0) << c.what;
    }
}

TEST(QxbsimServer, StopsCleanlyWhateverTheClientIsDoing)
{
    struct Case {
        const char *name;
        std::string bytes;
        int signal;
    };
    // A client that sent nothing, one that stopped in the middle of a shift, and one that
    // asks for replies and never reads them (the server's send blocks on a full socket).
    const Case cases[] = {
        {"silent", "", SIGINT},
        {"mid-shift",
         clock_bits("0100"
                    "0000",
                    ""),
         SIGTERM},
        {"never reads", std::string(16 << 20, 'R'), SIGTERM},
        {"hung up", "", SIGHUP},
    };
    for (const Case &c : cases) {
        const auto dir = test_dir();
        const std::string scans = (dir / std::string(c.name).append(".jsonl")).string();
        const std::string trace = (dir / std::string(c.name).append(".vcd")).string();
        Qxbsim server({"--scans", scans, "--trace", trace}, dir);
        Client client(server.port);
        ASSERT_TRUE(client.connected());
        std::thread sender([&] { client.send(c.bytes); });
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(server.stop(c.signal), 0) << c.name;
        client.close();
        sender.join();
        EXPECT_EQ(read_file(scans), "{\"kind\": \"reset\", \"idle\": 0}\n") << c.name;
        const VcdFile vcd = read_vcd(trace);
        EXPECT_GT(vcd.end, 0u) << c.name << ": the trace is finished";
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = {std::string(c.name) + ".jsonl", std::string(c.name) + ".vcd",
                                             "qxbsim.err"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << c.name << ": no temporary file is left";
    }
}

TEST(QxbsimServer, OnceEndsWhenTheFirstClientHasGone)
{
    const auto dir = test_dir();
    Qxbsim server({"--once"}, dir);
    Client client(server.port);
    EXPECT_EQ(read_idcode(client), 0x0C0FFEE1u);
    // Leaving without Q counts as the client's end too, and the exit status is still 0.
    client.close();
    EXPECT_EQ(server.process->wait(30s), 0);
}

TEST(QxbsimServer, TraceTakesOneStepPerPinWrite)
{
    const auto dir = test_dir();
    const std::string trace = (dir / "pins.vcd").string();
    Qxbsim server({"--once", "--trace=" + trace}, dir);
    {
        Client client(server.port);
        // The digit is a sum of TCK 4, TMS 2 and TDI 1, so 6 is TCK and TMS high with TDI low. The
        // replies are 1 throughout because TDO floats high outside the shift states.
        client.send("0R2R6R");  // TCK low; TMS high; TCK high
        EXPECT_EQ(client.receive(3), "111");
        client.send("Q");
        EXPECT_TRUE(client.closed_by_server());
    }
    ASSERT_EQ(server.process->wait(30s), 0);
    const VcdFile vcd = read_vcd(trace);
    std::vector<std::string> changes;
    // One string per change, such as "200 tms=1", lets a failure print the whole sequence in
    // readable form.
    for (const VcdChange &c : vcd.changes)
        changes.push_back(std::to_string(c.time) + " " + c.wire + "=" + (c.level ? "1" : "0"));
    // Writes at 100, 200 and 300 ns (the chain's bus_access_ns); the client's going
    // releases the lines at 400 ns.
    EXPECT_EQ(changes,
              (std::vector<std::string>{"100 tck=0", "100 tms=0", "100 tdi=0", "200 tms=1", "300 tck=1", "400 tdi=1"}));
    EXPECT_EQ(vcd.end, 500u);
}

TEST(QxbsimServer, RefusesBadStartsBeforeListening)
{
    const auto dir = test_dir();
    const std::string chain = (dir / "chain.json").string();
    std::ofstream(chain) << "{\"devices\": []}";
    // Never waited on: the server would not listen until something read it.
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string kept = (dir / "kept.vcd").string();
    std::ofstream(kept) << "kept";
    const std::string read_only = (dir / "ro.jsonl").string();
    std::ofstream(read_only) << "kept";
    std::filesystem::permissions(read_only, std::filesystem::perms::owner_read);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--bogus"}, 2, "qxbsim: unknown option --bogus (see --help)\n"},
        {{"--once=1"}, 2, "qxbsim: option --once takes no value\n"},
        {{"--chain"}, 2, "qxbsim: option --chain needs a value\n"},
        {{"file.json"}, 2, "qxbsim: unexpected argument file.json (see --help)\n"},
        {{"--chain=" + chain}, 1, "qxbsim: " + chain + ": devices: the list is empty\n"},
        {{"--listen=nowhere"}, 1, "qxbsim: --listen nowhere: give the address as HOST:PORT\n"},
        {{"--chain=" + chain, "--scans=" + chain}, 1, "qxbsim: option --scans: " + chain + " is the chain file\n"},
        {{"--chain=" + chain, "--trace=" + chain}, 1, "qxbsim: option --trace: " + chain + " is the chain file\n"},
        {{"--keep-state=1"}, 2, "qxbsim: option --keep-state takes no value\n"},
        {{"--trace=" + fifo}, 1, "qxbsim: " + fifo + ": cannot create: a FIFO that nothing reads\n"},
        {{"--trace=" + kept, "--scans=" + fifo}, 1, "qxbsim: " + fifo + ": cannot create: a FIFO that nothing reads\n"},
        {{"--scans=" + read_only}, 1, "qxbsim: " + read_only + ": cannot write: the file is read-only\n"},
        {{"--idle-timeout=soon"},
         2,
         "qxbsim: option --idle-timeout: soon is not a number of seconds from 0 to 86400\n"},
        {{"--idle-timeout=-1"}, 2, "qxbsim: option --idle-timeout: -1 is not a number of seconds from 0 to 86400\n"},
        {{"--idle-timeout=1e9"}, 2, "qxbsim: option --idle-timeout: 1e9 is not a number of seconds from 0 to 86400\n"},
        {{"--idle-timeout=0.0004"},
         2,
         "qxbsim: option --idle-timeout: 0.0004 is shorter than 0.001 s, the least the server counts (0: never)\n"},
        {{"--hold-limit=0.0004"},
         2,
         "qxbsim: option --hold-limit: 0.0004 is shorter than 0.001 s, the least the server counts (0: never)\n"},
        {{"--hold-limit=long"}, 2, "qxbsim: option --hold-limit: long is not a number of seconds from 0 to 86400\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {QXBSIM_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process p(argv, QXBSIM_EMULATOR, (dir / "err.txt").string());
        EXPECT_EQ(p.read_all(30s), "") << c.args[0];
        EXPECT_EQ(p.wait(30s), c.status) << c.args[0];
        EXPECT_EQ(p.error_output(), c.message) << c.args[0];
    }
    EXPECT_EQ(read_file(chain), "{\"devices\": []}") << "the chain file is left as it was";
    EXPECT_EQ(read_file(kept), "kept");
    EXPECT_EQ(read_file(read_only), "kept");
}

// The most the process has had resident, in KiB (0 where /proc does not say).
std::size_t peak_resident_kib(int pid)
{
    // The line looks like "VmHWM:    51200 kB". The text after the six characters of the key goes
    // to stoul, which skips the blanks and stops at the unit. The process must still be running,
    // so call this before stopping it.
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stoul(line.substr(6));
    }
    return 0;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // freed blocks are held back: resident memory says little
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, while GCC defines the macro above. The test
// is nested because a preprocessor without __has_feature could not parse the call within the same
// condition.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A client that sends nothing, or floods commands without reading a reply, is closed once
// it has been idle for the timeout while another waits; the flood is read no further
// than the read-ahead.
TEST(QxbsimServer, AnIdleClientGivesWayToTheNext)
{
    const auto dir = test_dir();
    Qxbsim server({"--idle-timeout=0.5"}, dir);
    struct Case {
        const char *what;
        std::size_t flood;  // 'R' commands sent, never read
    };
    // 96 MiB of reads is more than the 64 MiB of read-ahead, so the server cannot simply buffer
    // the whole flood.
    const Case cases[] = {{"silent", 0}, {"flooding", std::size_t{96} << 20}};
    for (const Case &c : cases) {
        Client first(server.port);
        ASSERT_TRUE(first.connected());
        // Stays empty in the silent case, which is why it is tested with joinable() before the
        // join.
        std::thread flood;
        if (c.flood > 0)
            flood = std::thread([&first, &c] { first.send(std::string(c.flood, 'R')); });
        // Connects while the first client still holds the server. Its read can only be answered
        // after the first has been closed, so a correct IDCODE proves that the timeout worked.
        Client second(server.port);
        EXPECT_EQ(read_idcode(second), 0x0C0FFEE1u) << c.what;
        second.send("Q");
        EXPECT_TRUE(second.closed_by_server()) << c.what;
        // The flood's send ends once the server has closed that connection. The join must come
        // before the end of the loop body, because the thread uses first and c by reference.
        if (flood.joinable())
            flood.join();
    }
    // Under an emulator the figure would include the emulator itself. The limit is 100 << 10 =
    // 102400 KiB, or 100 MiB, which leaves 36 MiB for the program beside its read-ahead. It is
    // read before stop(), while the process still has a /proc entry.
    if (!kSanitized && std::string(QXBSIM_EMULATOR).empty()) {
        // 64 MiB of read-ahead and the program itself.
        EXPECT_LT(peak_resident_kib(server.process->pid()), std::size_t{100} << 10);
    }
    EXPECT_EQ(server.stop(), 0);
    const std::string err = server.process->error_output();
    const std::string closed = "while another client waits; connection closed";
    const std::size_t at = err.find(closed);
    // Must stop the test on a miss: npos + 1 wraps to 0, and the second search would start at the
    // beginning. Two matches are wanted, one for each case.
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_NE(err.find(closed, at + 1), std::string::npos) << err;
}

// A client at work is never closed for another that waits, however short the idle
// timeout: only silence counts.
TEST(QxbsimServer, ABusyClientKeepsTheServerWhileAnotherWaits)
{
    const auto dir = test_dir();
    Qxbsim server({"--idle-timeout=2"}, dir);
    Client busy(server.port);
    EXPECT_EQ(read_idcode(busy), 0x0C0FFEE1u);
    Client waiting(server.port);
    ASSERT_TRUE(waiting.connected());
    // The server sees the one waiting at the latest on the next round trip; it has many more.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(scan_register(busy, 0x01, 32), 0x0C0FFEE1u) << i;
        EXPECT_EQ(scan_data(busy, 0), 0u) << i;
    }
    busy.send("Q");
    EXPECT_TRUE(busy.closed_by_server());
    EXPECT_EQ(read_idcode(waiting), 0x0C0FFEE1u);
    waiting.send("Q");
    EXPECT_TRUE(waiting.closed_by_server());
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.process->error_output(), "");
}

// Which bound closes a silent client while another waits: the idle timeout (5 s unless
// given), never where it is 0, and the hold limit after it.
TEST(QxbsimServer, ASilentClientIsClosedByTheIdleTimeoutOrTheHoldLimit)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *closed;  // the end of the server's line
    };
    const Case cases[] = {
        {"the default idle timeout", {"--hold-limit=30"},
         "nothing from or to the client for 5 s while another client waits; connection closed\n"},
        {"an idle timeout of 0 is never", {"--idle-timeout=0", "--hold-limit=1"},
         "held the server for 1 s while another client waited; connection closed\n"},
    };
    for (const Case &c : cases) {
        const auto dir = test_dir();
        Qxbsim server(c.args, dir);
        Client silent(server.port);
        ASSERT_TRUE(silent.connected());
        Client next(server.port);
        EXPECT_EQ(read_idcode(next), 0x0C0FFEE1u) << c.what;
        EXPECT_TRUE(silent.closed_by_server(30s)) << c.what;
        next.send("Q");
        EXPECT_TRUE(next.closed_by_server()) << c.what;
        EXPECT_EQ(server.stop(), 0);
        const std::string err = server.process->error_output();
        EXPECT_NE(err.find(c.closed), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(err.find("connection closed"), err.rfind("connection closed")) << c.what << ": " << err;
    }
}

// A client that sends a byte now and then is never idle; the hold limit still gives the
// server to the next client.
TEST(QxbsimServer, ATricklingClientGivesWayAtTheHoldLimit)
{
    const auto dir = test_dir();
    Qxbsim server({"--hold-limit=1"}, dir);
    Client trickling(server.port);
    EXPECT_EQ(read_idcode(trickling), 0x0C0FFEE1u);
    Client next(server.port);
    ASSERT_TRUE(next.connected());
    bool closed = false;
    for (int i = 0; i < 600 && !closed; ++i) {
        closed = !trickling.send("0") || trickling.closed_by_server(50ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(read_idcode(next), 0x0C0FFEE1u);
    next.send("Q");
    EXPECT_TRUE(next.closed_by_server());
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.process->error_output().find(
                  "held the server for 1 s while another client waited; connection closed"),
              std::string::npos)
        << server.process->error_output();
}

// Silent connections are timed each from its own arrival, not one after another: three of
// them delay the next client by one idle timeout, within the 10 s a client of qxb waits.
TEST(QxbsimServer, SilentConnectionsAreTimedOutTogether)
{
    const auto dir = test_dir();
    Qxbsim server({"--idle-timeout=4"}, dir);
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<Client>(server.port));
        ASSERT_TRUE(silent.back()->connected());
    }
    const PlayerRun run = run_player({"--port=" + server.address(), QXB_EXAMPLES_DIR "/idcode.qxb"});
    EXPECT_EQ(run.status, 0) << run.output;
    for (auto &client : silent)
        EXPECT_TRUE(client->closed_by_server());
    EXPECT_EQ(server.stop(), 0);
}

// Many clients at once: the system's backlog and the server's queue hold them all up to
// its bound, one more is refused at once and the log says so.
TEST(QxbsimServer, ClientsAtOnceAreServedInTurnOrRefusedAloud)
{
    const auto dir = test_dir();
    // The first client holds the server until the last has been refused.
    Qxbsim server({"--idle-timeout=0", "--hold-limit=0"}, dir);
    const std::string session = clock_bits("0100" + std::string(31, '0') + "110", "", true) + "Q";
    const std::size_t replies = (session.size() - 1) / 3;
    const std::size_t waiting = qxb::rbbserver::BitbangServer::kMaxWaiting;
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < waiting + 2; ++i) {
        clients.push_back(std::make_unique<Client>(server.port));
        ASSERT_TRUE(clients.back()->connected()) << i;
        if (i > 0)
            clients.back()->send(session);
    }
    EXPECT_TRUE(clients.back()->closed_by_server()) << "one more than the server's queue holds";
    clients.pop_back();
    EXPECT_TRUE(clients.front()->send(session));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->receive(replies).size(), replies) << i;
        EXPECT_TRUE(clients[i]->closed_by_server()) << i;
    }
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.process->error_output().find(": refused, 256 clients wait already\n"), std::string::npos)
        << server.process->error_output();
}

TEST(QxbsimServer, AFileThatCannotBeWrittenFailsTheRun)
{
    const auto dir = test_dir();
    for (const std::string option : {"--scans", "--trace"}) {
        // /dev/full opens without trouble and fails at the write, so the server starts normally
        // and learns of the problem only when it writes the file out.
        Qxbsim server({"--once", option + "=/dev/full"}, dir);
        {
            Client client(server.port);
            EXPECT_EQ(read_idcode(client), 0x0C0FFEE1u);
            client.send("Q");
            EXPECT_TRUE(client.closed_by_server());
        }
        // The client was served in full and said goodbye, yet the run counts as failed because its
        // output file is incomplete.
        EXPECT_EQ(server.process->wait(30s), 1) << option;
        EXPECT_EQ(server.process->error_output(), "qxbsim: /dev/full: cannot write: No space left on device\n")
            << option;
    }
}

}  // namespace
}  // namespace qxb::test
