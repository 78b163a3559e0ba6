// SPDX-License-Identifier: Apache-2.0
// qxb over remote_bitbang against qxbsim: a file that fails on the virtual board first
// never reaches the server's chain; and the exit status of every kind of outcome.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bytecode/crc.h"
#include "process.h"
#include "qxbsim_run.h"
#include "scanplay_core/scanplay_core.h"
#include "test_board.h"

namespace qxb::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The log of a session in which the chain saw the pin set-up and nothing else.
const std::string kSetUpOnly = "{\"kind\": \"reset\", \"idle\": 0}\n";

// A file with a CRC: IDCODE read and compared, then 64 bits written into DATA. Prints
// nothing of its own, so its output on any board is the player's start-up and result.
Bytes file_with_crc()
{
    const Bytes plain = plain_file(Stream() << MAXSIZE << num(64) << SIR << num(8) << TDI << wire(0x01, 8) << ENDDATA
                                            << SDR << num(32) << TDI << Bytes(4, 0) << TDO << wire(0x0C0FFEE1, 32)
                                            << ENDDATA << SIR << num(8) << TDI << wire(0x10, 8) << ENDDATA << SDR
                                            << num(64) << TDI << wire(0xFEEDFACE0BADF00Dull, 64) << ENDDATA << ENDFILE);
    const uint16_t crc = bytecode::file_crc(plain.data(), plain.size());
    Bytes file(3 + plain.size());
    file[0] = 0x65;
    file[1] = static_cast<uint8_t>(crc >> 8);
    file[2] = static_cast<uint8_t>(crc & 0xFF);
    std::copy(plain.begin(), plain.end(), file.begin() + 3);
    return file;
}

// One bit of the last TDI changed: every command still reads, the CRC differs.
Bytes flipped_file()
{
    Bytes file = file_with_crc();
    file[file.size() - 4] ^= 0x10;
    return file;
}

// Cut inside the last TDI: the first three scans come before the end of the bytes.
Bytes cut_file()
{
    Bytes file = file_with_crc();
    file.resize(file.size() - 5);
    return file;
}

struct Served {
    PlayerRun run;
    std::string err;
    std::string log;
    std::string port;
};

// One run of qxb against a fresh qxbsim that logs its chain's scans.
Served over_rbb(const fs::path &dir, const std::vector<std::string> &args)
{
    const std::string log = (dir / "served.jsonl").string();
    fs::remove(log);
    Qxbsim server({"--once", "--scans=" + log}, dir);
    std::vector<std::string> all{"--port=" + server.address()};
    all.insert(all.end(), args.begin(), args.end());
    testing::internal::CaptureStderr();
    Served served{run_player(all), "", "", server.address()};
    served.err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.process->wait(std::chrono::seconds(30)), 0) << server.process->error_output();
    served.log = read_file(log);
    return served;
}

// The same run on the virtual board, with its scan log.
Served on_virtual_board(const fs::path &dir, std::vector<std::string> args)
{
    const std::string log = (dir / "virtual.jsonl").string();
    args.insert(args.begin(), "--scans=" + log);
    testing::internal::CaptureStderr();
    Served run{run_player(args), "", "", "virtual"};
    run.err = testing::internal::GetCapturedStderr();
    run.log = read_file(log);
    return run;
}

TEST(Preflight, ADamagedOrCutFileNeverReachesTheChainUnlessAskedTo)
{
    const fs::path dir = test_dir();
    const std::string good = write_temp_file("good.qxb", file_with_crc());
    const std::string flipped = write_temp_file("flipped.qxb", flipped_file());
    const std::string cut = write_temp_file("cut.qxb", cut_file());
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // The file refused, and the player's text of its result.
        std::string refused;
        const char *result;
        int status;
    };
    const Case cases[] = {
        {"a flipped bit", {flipped}, flipped, "crc verification error", 250},
        {"a cut file", {cut}, cut, "file error", 252},
        {"after a good file, with -f", {"-f", "400", good, flipped}, flipped, "crc verification error", 250},
        {"with --explain", {"--explain", cut}, cut, "file error", 252},
        {"a file that is not there", {good, (dir / "none.qxb").string()}, (dir / "none.qxb").string(),
         "can't find the file", 254},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // What the player prints for the refused file alone: the start-up (the -f echo
        // included) and that file's result, nothing of the files before it.
        std::vector<std::string> alone;
        for (size_t i = 0; i < c.args.size(); ++i) {
            if (c.args[i] == "-f" || c.args[i] == "--explain")
                alone.push_back(c.args[i]);
            if (c.args[i] == "-f")
                alone.push_back(c.args[++i]);
        }
        alone.push_back(c.refused);
        const Served expected = on_virtual_board(dir, alone);

        const Served refused = over_rbb(dir, c.args);
        EXPECT_EQ(refused.log, kSetUpOnly) << "no scan beyond the set-up";
        EXPECT_EQ(refused.run.status, c.status);
        EXPECT_EQ(refused.run.output, expected.run.output);
        if (alone.front() == "--explain") {
            EXPECT_NE(refused.run.output.find("\nExplain: file error in "), std::string::npos) << refused.run.output;
        }
        EXPECT_EQ(refused.err, "qxb: " + c.refused +
                                   ": refused before the first TCK: the preflight on the virtual board ends in \"" +
                                   c.result + "\"; no file was played on " + refused.port + "\n");

        // As the player plays it: the scans up to the fault reach the chain.
        std::vector<std::string> plain{"--no-preflight"};
        plain.insert(plain.end(), c.args.begin(), c.args.end());
        const Served played = over_rbb(dir, plain);
        const Served virtual_board = on_virtual_board(dir, plain);
        const Served by_default = on_virtual_board(dir, c.args);
        EXPECT_EQ(by_default.log, virtual_board.log) << "the virtual board has no preflight";
        EXPECT_EQ(by_default.err, "");
        EXPECT_EQ(played.run.status, c.status);
        EXPECT_EQ(played.run.output, virtual_board.run.output);
        EXPECT_EQ(played.err, "");
        EXPECT_EQ(played.log, virtual_board.log);
        EXPECT_NE(played.log.find("\"kind\": \"dr\""), std::string::npos) << played.log;
    }

    // Not even the calibration's pulses go before a refused file.
    const Served calibrated = over_rbb(dir, {"-c", "--stats", flipped});
    EXPECT_EQ(calibrated.log, kSetUpOnly);
    EXPECT_EQ(calibrated.run.status, 250);
    EXPECT_NE(calibrated.run.output.find("\nStats: 0 TCK pulses, "), std::string::npos) << calibrated.run.output;

    // A file that passes plays as it would without the preflight.
    const Served checked = over_rbb(dir, {good, good});
    const Served unchecked = over_rbb(dir, {"--no-preflight", good, good});
    EXPECT_EQ(checked.run.status, 0);
    EXPECT_EQ(checked.run.output, unchecked.run.output);
    EXPECT_EQ(checked.log, unchecked.log);
    EXPECT_EQ(checked.err, "");
}

// A remote_bitbang server that takes one client and hangs up at its first read of TDO.
class HangingUpServer {
public:
    HangingUpServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        listen(listener_, 1);
        socklen_t length = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            const int peer = accept(listener_, nullptr, nullptr);
            char c = 0;
            while (peer >= 0 && recv(peer, &c, 1, 0) == 1 && c != 'R') {
            }
            if (peer >= 0)
                close(peer);
        });
    }
    ~HangingUpServer()
    {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    std::string address() const { return "rbb:127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// The program itself with its standard output on a full device: the status only.
int status_into_full_device(const std::string &args)
{
    const std::string emulator = QXBSIM_EMULATOR;
    const std::string command = (emulator.empty() ? "" : emulator + " ") + "'" + QXB_PLAYER_PATH + "' " + args +
                                " >/dev/full 2>/dev/null </dev/null";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(ExitStatus, EveryOutcomeHasOneStatusAndNoPassSharesOneWithAFailure)
{
    const fs::path dir = test_dir();
    const fs::path examples = QXB_EXAMPLES_DIR;
    const std::string good = write_temp_file("good.qxb", file_with_crc());
    const std::string flipped = write_temp_file("flipped.qxb", flipped_file());
    const std::string cut = write_temp_file("cut.qxb", cut_file());
    const std::string unknown = write_temp_file("unknown.qxb", {'_', '_', 'Q', 'X', 'B', '9', '.', '9', 0x7F});
    const std::string broken = write_temp_file("broken.json", {'{'});
    std::string devices;
    for (int k = 0; k < 33; ++k)
        devices += std::string(k == 0 ? "" : ",") + "{\"name\": \"d" + std::to_string(k) +
                   "\", \"ir_length\": 2, \"ir_capture\": \"0x1\"}";
    const std::string json = "{\"devices\": [" + devices + "]}";
    const std::string too_many = write_temp_file("too_many.json", Bytes(json.begin(), json.end()));
    const std::string gone = "rbb:unix:" + (dir / "no-server.sock").string();

    enum Kind { pass, failure, players_own_refusal };
    struct Case {
        const char *outcome;
        std::vector<std::string> args;
        // Served by qxbsim, by a server that hangs up, or played on the virtual board.
        enum { none, qxbsim, hangs_up } server;
        Kind kind;
        int status;
    };
    const Case cases[] = {
        {"every file passed", {good}, Case::none, pass, 0},
        {"every file passed, over rbb", {good}, Case::qxbsim, pass, 0},
        {"the USERCODE check found the design", {"--chain=" + (examples / "usercode.json").string(),
                                                  (examples / "usercode.qxb").string()}, Case::none, pass, 1},
        {"verification failed", {(examples / "verify_fail.qxb").string()}, Case::none, failure, 255},
        {"verification failed, over rbb", {(examples / "verify_fail.qxb").string()}, Case::qxbsim, failure, 255},
        {"a file cannot be found", {(dir / "none.qxb").string()}, Case::none, failure, 254},
        {"wrong file type", {unknown}, Case::none, failure, 253},
        {"file error", {cut}, Case::none, failure, 252},
        {"file error, refused before the first TCK", {cut}, Case::qxbsim, failure, 252},
        {"-f refused", {"-f", "0", good}, Case::none, failure, 251},
        {"CRC error", {flipped}, Case::none, failure, 250},
        {"CRC error, refused before the first TCK", {flipped}, Case::qxbsim, failure, 250},
        {"CRC error, played as the player does", {"--no-preflight", flipped}, Case::qxbsim, failure, 250},
        {"no argument: the usage", {}, Case::none, players_own_refusal, 1},
        {"-c not first", {good, "-c"}, Case::none, players_own_refusal, 1},
        {"a name without .qxb", {"notes.txt"}, Case::none, players_own_refusal, 1},
        {"an unknown extension option", {"--bogus", good}, Case::none, failure, 2},
        {"a bad value", {"--tck-hz=0", good}, Case::none, failure, 2},
        {"options that do not go together", {"--write-chain=x.json", good}, Case::none, failure, 2},
        {"a chain file with an error", {"--chain=" + broken, good}, Case::none, failure, 2},
        {"a trace that is a file the run reads", {"--trace=" + good, good}, Case::none, failure, 2},
        {"a server address without a port number", {"--port=rbb:127.0.0.1:http", good}, Case::none, failure, 2},
        {"a port that cannot be opened", {"--port=" + gone, good}, Case::none, failure, 3},
        {"the board's registers out of reach", {"--port=mmio", good}, Case::none, failure, 3},
        {"a server that goes away during the run", {good}, Case::hangs_up, failure, 3},
        {"a scan that finds no chain it can read", {"--scan", "--chain=" + too_many}, Case::none, failure, 3},
        {"a trace that cannot be written", {"--trace=/dev/full", good}, Case::none, failure, 4},
    };
    std::map<int, std::set<Kind>> kinds;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outcome);
        std::vector<std::string> args = c.args;
        std::optional<Qxbsim> server;
        std::optional<HangingUpServer> hanging_up;
        if (c.server == Case::qxbsim) {
            server.emplace(std::vector<std::string>{"--once"}, dir);
            args.insert(args.begin(), "--port=" + server->address());
        } else if (c.server == Case::hangs_up) {
            hanging_up.emplace();
            args.insert(args.begin(), "--port=" + hanging_up->address());
        }
        testing::internal::CaptureStderr();
        const PlayerRun run = run_player(args);
        testing::internal::GetCapturedStderr();
        if (server)
            server->process->wait(std::chrono::seconds(30));
        EXPECT_EQ(run.status, c.status) << run.output;
        if (c.kind == players_own_refusal) {
            EXPECT_EQ(run.output.find("PASS!"), std::string::npos) << "told from a pass by its output";
        }
        kinds[run.status].insert(c.kind);
    }
    EXPECT_EQ(status_into_full_device("'" + good + "'"), 4) << "a report that cannot be written";
    EXPECT_EQ(status_into_full_device("'" + flipped + "'"), 250) << "a failure keeps its status";
    kinds[4].insert(failure);

    for (const auto &[status, found] : kinds) {
        // The player's own refusals of its command line keep the status it gives them.
        if (status == 1) {
            EXPECT_EQ(found, (std::set<Kind>{pass, players_own_refusal}));
        } else {
            EXPECT_EQ(found.size(), 1u) << "status " << status << " is both a pass and a failure";
        }
    }
}

}  // namespace
}  // namespace qxb::test
