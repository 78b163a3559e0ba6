// SPDX-License-Identifier: Apache-2.0
// qxb over remote_bitbang against qxbsim: a file that fails on the virtual board first
// never reaches the server's chain; and the exit status of every kind of outcome.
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
#include <nlohmann/json.hpp>

#include "bytecode/crc.h"
#include "loopback.h"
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

// A refused run leaves its reports too: the refused file with the preflight's result, the
// files around it skipped, no TCK; and the run's output and status as without them.
TEST(Preflight, ARefusedRunWritesItsReports)
{
    const fs::path dir = test_dir();
    const std::string good = write_temp_file("good.qxb", file_with_crc());
    const std::string flipped = write_temp_file("flipped.qxb", flipped_file());
    const std::string json_path = (dir / "refused.json").string();
    const std::string junit_path = (dir / "refused.xml").string();
    const std::string html_path = (dir / "refused.html").string();
    for (const std::string &path : {json_path, junit_path, html_path})
        fs::remove(path);
    const std::vector<std::string> files{good, flipped, good};

    const Served plain = over_rbb(dir, files);
    std::vector<std::string> args{"--report=" + json_path, "--report=" + junit_path, "--report=" + html_path};
    args.insert(args.end(), files.begin(), files.end());
    const Served reported = over_rbb(dir, args);
    EXPECT_EQ(reported.run.output, plain.run.output);
    EXPECT_EQ(reported.run.status, plain.run.status);
    EXPECT_EQ(reported.run.status, 250);
    // Each run has a server of its own, at a port of its own.
    std::string plain_err = plain.err;
    const size_t at = plain_err.rfind(plain.port);
    ASSERT_NE(at, std::string::npos) << plain_err;
    EXPECT_EQ(reported.err, plain_err.replace(at, plain.port.size(), reported.port));
    EXPECT_EQ(reported.log, kSetUpOnly);
    // The reason as standard error gives it after the file's name.
    const std::string lead = "qxb: " + flipped + ": ";
    ASSERT_EQ(reported.err.compare(0, lead.size(), lead), 0) << reported.err;
    const std::string refused = reported.err.substr(lead.size(), reported.err.size() - lead.size() - 1);

    // The facts are --explain's of the same refused run.
    std::vector<std::string> explaining{"--explain"};
    explaining.insert(explaining.end(), files.begin(), files.end());
    const Served explained = over_rbb(dir, explaining);
    ASSERT_EQ(explained.run.output.compare(0, plain.run.output.size(), plain.run.output), 0);
    const std::string explain_text = explained.run.output.substr(plain.run.output.size());
    EXPECT_EQ(explain_text.rfind("Explain: crc verification error in " + flipped + "\n", 0), 0u) << explain_text;

    const nlohmann::json j = nlohmann::json::parse(read_file(json_path));
    EXPECT_EQ(j["outcome"], "fail");
    EXPECT_EQ(j["status"], 250);
    EXPECT_EQ(j["summary"], "crc verification error");
    EXPECT_TRUE(j["error"].is_null());
    EXPECT_EQ(j["refused"], refused);
    EXPECT_EQ(j["port"], reported.port);
    EXPECT_EQ(j["tck_pulses"], 0);
    EXPECT_EQ(j["compares"], 0);
    ASSERT_EQ(j["files"].size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const nlohmann::json &file = j["files"][k];
        EXPECT_EQ(file["name"], files[k]);
        EXPECT_EQ(file["played"], false);
        EXPECT_EQ(file["tck_pulses"], 0);
        if (k == 1) {
            EXPECT_EQ(file["refused"], true);
            EXPECT_EQ(file["result"], -6);
            EXPECT_EQ(file["result_text"], "crc verification error");
            EXPECT_EQ(file["status"], 250);
            EXPECT_FALSE(file.contains("skipped"));
        } else {
            EXPECT_FALSE(file.contains("refused"));
            EXPECT_TRUE(file["result"].is_null());
            EXPECT_EQ(file["skipped"], "the run was refused before the first TCK");
        }
    }
    const nlohmann::json &failure = j["failure"];
    EXPECT_EQ(failure["file"], flipped);
    EXPECT_EQ(failure["code"], -6);
    EXPECT_EQ(failure["kind"], "crc verification error");
    EXPECT_EQ(failure["explain"], explain_text);
    const std::string crc_line = explain_text.substr(explain_text.find("  crc:      ") + 12);
    EXPECT_EQ(crc_line, failure["crc"]["file"].get<std::string>() + " in the file, " +
                            failure["crc"]["computed"].get<std::string>() + " computed\n");
    EXPECT_NE(failure["crc"]["file"], failure["crc"]["computed"]);

    // The reason in markup: its quotes escaped.
    std::string marked;
    for (const char c : refused)
        marked += c == '"' ? std::string("&quot;") : std::string(1, c);
    const std::string junit = read_file(junit_path);
    EXPECT_NE(junit.find("tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"2\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("<property name=\"refused\" value=\"" + marked + "\"/>"), std::string::npos) << junit;
    EXPECT_NE(junit.find("<failure message=\"crc verification error: " + marked +
                         "\" type=\"crc verification error\">Explain: crc verification error in " + flipped),
              std::string::npos)
        << junit;
    EXPECT_NE(junit.find("<skipped message=\"the run was refused before the first TCK\"/>"), std::string::npos)
        << junit;

    const std::string html = read_file(html_path);
    EXPECT_NE(html.find(">FAIL</span>"), std::string::npos);
    EXPECT_NE(html.find("<p id=\"refused\">" + marked + "</p>"), std::string::npos) << html;
    EXPECT_NE(html.find("crc verification error (refused before the first TCK)"), std::string::npos);

    // A file that is not there is refused in its place too, before it is opened.
    const std::string missing = (dir / "none.qxb").string();
    const Served not_there = over_rbb(dir, {"--report=" + json_path, good, missing});
    EXPECT_EQ(not_there.run.status, 254);
    const nlohmann::json none = nlohmann::json::parse(read_file(json_path));
    EXPECT_EQ(none["files"][0]["skipped"], "the run was refused before the first TCK");
    EXPECT_EQ(none["files"][1]["refused"], true);
    EXPECT_EQ(none["files"][1]["result"], -2);
    EXPECT_EQ(none["failure"]["file"], missing);
    EXPECT_EQ(none["failure"]["reason"], "No such file or directory");

    // A run that passes the preflight reports as it always did: nothing refused.
    const Served passed = over_rbb(dir, {"--report=" + json_path, good});
    EXPECT_EQ(passed.run.status, 0);
    const nlohmann::json pass = nlohmann::json::parse(read_file(json_path));
    EXPECT_TRUE(pass["refused"].is_null());
    EXPECT_EQ(pass["files"][0]["played"], true);
    EXPECT_FALSE(pass["files"][0].contains("refused"));
}

// A remote_bitbang server that takes one client and hangs up at its first read of TDO.
class HangingUpServer {
public:
    HangingUpServer()
    {
        const LoopbackListener listener = listen_on_loopback();
        listener_ = listener.fd;
        port_ = listener.port;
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
