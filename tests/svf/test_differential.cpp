// SPDX-License-Identifier: Apache-2.0
// OpenOCD plays an SVF file against qxbsim; qxb plays what svf2qxb made of it on the
// virtual board with the same chain. The two scan logs must tell the same story: every
// Update-IR and Update-DR with the same values in and out, never fewer Run-Test/Idle
// pulses on qxb's side, resets in the same places, and a failing compare stops both at
// the same scan with the same values read.
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "qxbsim_run.h"
#include "svf_corpus.h"

namespace qxb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One line of a scan log, as far as the comparison needs it.
struct LogLine {
    bool reset = false;
    std::string device, kind, reg, in, out;
    long bits = 0;
    long shifted = 0;
    long idle = 0;
};

std::string text_field(const std::string &line, const std::string &key)
{
    const std::string tag = "\"" + key + "\": \"";
    const size_t at = line.find(tag);
    if (at == std::string::npos)
        return "";
    const size_t from = at + tag.size();
    return line.substr(from, line.find('"', from) - from);
}

long number_field(const std::string &line, const std::string &key)
{
    const std::string tag = "\"" + key + "\": ";
    const size_t at = line.find(tag);
    return at == std::string::npos ? -1 : std::atol(line.c_str() + at + tag.size());
}

std::vector<LogLine> read_log(const fs::path &path)
{
    std::vector<LogLine> lines;
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) {
        LogLine line;
        line.kind = text_field(text, "kind");
        line.reset = line.kind == "reset";
        line.device = text_field(text, "device");
        line.reg = text_field(text, "register");
        line.in = text_field(text, "in");
        line.out = text_field(text, "out");
        line.bits = number_field(text, "bits");
        line.shifted = number_field(text, "shifted");
        line.idle = number_field(text, "idle");
        lines.push_back(line);
    }
    return lines;
}

// An update with what led to it since the update before: the Run-Test/Idle pulses
// (those counted on reset lines in between too) and whether the TAPs were reset.
struct Step {
    LogLine update;
    long idle = 0;
    bool reset = false;
};

struct Steps {
    std::vector<Step> steps;
    long tail_idle = 0;  // after the last update
};

// Before the first update, only the update's own pulses count: OpenOCD comes from the
// state its chain scan left, qxb from Test-Logic-Reset.
Steps steps_of(const std::vector<LogLine> &lines)
{
    Steps s;
    Step next;
    for (const LogLine &line : lines) {
        if (line.reset) {
            next.reset = true;
            next.idle = s.steps.empty() ? 0 : next.idle + line.idle;
            continue;
        }
        next.update = line;
        next.idle += line.idle;
        s.steps.push_back(next);
        next = Step{};
    }
    s.tail_idle = next.idle;
    return s;
}

std::string describe(const LogLine &l)
{
    return l.device + " " + l.kind + " " + l.reg + " bits " + std::to_string(l.bits) + " shifted " +
           std::to_string(l.shifted) + " in " + l.in + " out " + l.out;
}

struct Tap {
    std::string name;
    int ir_length;
    std::string idcode;
};

struct DiffCase {
    const char *name;
    fs::path svf;
    fs::path chain;         // empty: the built-in chain
    std::vector<Tap> taps;  // from TDI to TDO, as the chain file lists them
    bool passes;
};

// The hexadecimal digits (lower case, "..." kept) after the first `tag` in `text`.
std::string digits_after(const std::string &text, const std::string &tag)
{
    const size_t at = text.find(tag);
    if (at == std::string::npos)
        return "";
    std::string digits;
    for (size_t i = at + tag.size();
         i < text.size() && (std::isxdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i)
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    return digits;
}

void PrintTo(const DiffCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string lower_hex_of(const std::string &hex)
{
    std::string digits = hex.substr(hex.find('x') == std::string::npos ? 0 : hex.find('x') + 1);
    for (char &c : digits)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// A file aimed at one device of the chain: OpenOCD's `svf -tap`, svf2qxb's --device.
struct Aim {
    std::string tap;  // OpenOCD's name of the device; empty: the whole chain
    std::vector<std::string> svf2qxb_args;
};

class Differential : public testing::TestWithParam<DiffCase> {
public:
    void SetUp() override { dir_ = test_dir(); }
    void check(const DiffCase &c, const Aim &aim = {});

protected:
    // OpenOCD over remote_bitbang against qxbsim: its status, output and scan log.
    int openocd(const DiffCase &c, std::string &output, const fs::path &log, const Aim &aim = {})
    {
        std::vector<std::string> args = {"--once", "--scans=" + log.string()};
        if (!c.chain.empty())
            args.push_back("--chain=" + c.chain.string());
        Qxbsim server(args, dir_);
        if (server.port == 0)
            return -1;
        std::string script = "adapter driver remote_bitbang; remote_bitbang host 127.0.0.1; remote_bitbang port " +
                             std::to_string(server.port) + "; transport select jtag; ";
        // OpenOCD names taps from TDO.
        for (auto tap = c.taps.rbegin(); tap != c.taps.rend(); ++tap)
            script += "jtag newtap " + tap->name + " tap -irlen " + std::to_string(tap->ir_length) + " -expected-id " +
                      tap->idcode + "; ";
        // Braces keep a path with spaces one Tcl word.
        script += "init; svf " + (aim.tap.empty() ? "" : "-tap " + aim.tap + " ") + "-quiet {" + c.svf.string() +
                  "}; shutdown";
        Process p({"openocd", "-c", script}, "", (dir_ / "openocd.err").string());
        p.read_all(240s);
        // A sanitized server on a loaded machine makes a long file slow: bound, but not tight.
        const int status = p.wait(240s);
        output = p.error_output();
        EXPECT_EQ(server.process->wait(30s), 0) << server.process->error_output();
        return status;
    }

    // What svf2qxb makes of the case's file, at `compiled`.
    void compile(const DiffCase &c, const fs::path &compiled)
    {
        Process run({SVF2QXB_PATH, c.svf.string(), "-o", compiled.string()}, "", (dir_ / "svf2qxb.err").string());
        run.read_all(60s);
        EXPECT_EQ(run.wait(60s), 0) << run.error_output();
    }

    // qxb on `compiled` with these options: its status, and its output into `output`.
    int play(std::vector<std::string> options, const fs::path &compiled, std::string &output)
    {
        std::vector<std::string> argv = {QXB_PLAYER_PATH};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(compiled.string());
        Process run(argv, "", (dir_ / "qxb.err").string());
        output = run.read_all(240s);
        return run.wait(240s);
    }

    int qxb(const DiffCase &c, const fs::path &log, std::string &output, const Aim &aim = {})
    {
        const fs::path compiled = dir_ / "compiled.qxb";
        std::vector<std::string> compile_argv = {SVF2QXB_PATH, c.svf.string(), "-o", compiled.string()};
        compile_argv.insert(compile_argv.end(), aim.svf2qxb_args.begin(), aim.svf2qxb_args.end());
        Process compile(compile_argv, "", (dir_ / "svf2qxb.err").string());
        compile.read_all(60s);
        EXPECT_EQ(compile.wait(60s), 0) << compile.error_output();
        std::vector<std::string> argv = {QXB_PLAYER_PATH, "--explain", "--scans=" + log.string(), compiled.string()};
        if (!c.chain.empty())
            argv.push_back("--chain=" + c.chain.string());
        Process play(argv, "", (dir_ / "qxb.err").string());
        output = play.read_all(120s);
        return play.wait(120s);
    }

    fs::path dir_;
};

void Differential::check(const DiffCase &c, const Aim &aim)
{
    if (c.svf.parent_path() == fs::path(QXB_SVF_CORPUS_DIR) && !svf_corpus_present())
        GTEST_SKIP() << svf_corpus_missing();
    ASSERT_TRUE(fs::exists(c.svf)) << c.svf;
    std::string openocd_output;
    const int openocd_status = openocd(c, openocd_output, dir_ / "openocd.jsonl", aim);
    std::string qxb_output;
    const int qxb_status = qxb(c, dir_ / "qxb.jsonl", qxb_output, aim);
    EXPECT_EQ(openocd_status == 0, c.passes) << openocd_output;
    EXPECT_EQ(qxb_status, c.passes ? 0 : 255);
    EXPECT_EQ(openocd_output.find("tdo check error") == std::string::npos, c.passes) << openocd_output;

    // OpenOCD's init: a reset, the chain's IDCODE scan, a reset and its IR capture scan.
    std::vector<LogLine> openocd_lines = read_log(dir_ / "openocd.jsonl");
    const size_t init = 2 + 2 * c.taps.size();
    ASSERT_GT(openocd_lines.size(), init);
    ASSERT_EQ(openocd_lines[init - 1].kind, "ir");
    openocd_lines.erase(openocd_lines.begin(), openocd_lines.begin() + static_cast<long>(init));
    const Steps theirs = steps_of(openocd_lines);
    const Steps ours = steps_of(read_log(dir_ / "qxb.jsonl"));

    // OpenOCD queues scans and checks TDO once the queue has run: after a failing compare
    // it has shifted some scans more. qxb stops at the compare.
    if (c.passes) {
        EXPECT_EQ(ours.steps.size(), theirs.steps.size());
    } else {
        EXPECT_LE(ours.steps.size(), theirs.steps.size());
    }
    ASSERT_EQ(ours.steps.empty(), theirs.steps.empty());
    const size_t common = std::min(ours.steps.size(), theirs.steps.size());
    for (size_t i = 0; i < common; ++i) {
        const Step &a = theirs.steps[i];
        const Step &b = ours.steps[i];
        ASSERT_EQ(describe(b.update), describe(a.update)) << "update " << i;
        EXPECT_GE(b.idle, a.idle) << "Run-Test/Idle pulses before update " << i << ": " << describe(a.update);
        EXPECT_EQ(b.reset, a.reset) << "reset before update " << i << ": " << describe(a.update);
    }
    if (c.passes) {
        // qxb resets the TAPs when its run ends; OpenOCD's last pulses are counted by
        // nothing after them.
        EXPECT_GE(ours.tail_idle, theirs.tail_idle);
    } else {
        // The compare qxb stopped at read what OpenOCD's first failing compare read (qxb
        // shows the low 256 bits of a longer one).
        const std::string theirs_read = digits_after(openocd_output, "READ = 0x");
        std::string ours_read = digits_after(qxb_output, "  read:     0x");
        const bool cut = ours_read.rfind("...", 0) == 0;
        if (cut)
            ours_read = ours_read.substr(3);
        ASSERT_FALSE(theirs_read.empty()) << openocd_output;
        ASSERT_FALSE(ours_read.empty()) << qxb_output;
        if (cut) {
            ASSERT_GE(theirs_read.size(), ours_read.size());
            EXPECT_EQ(theirs_read.substr(theirs_read.size() - ours_read.size()), ours_read) << qxb_output;
        } else {
            EXPECT_EQ(lower_hex_of(theirs_read), lower_hex_of(ours_read)) << qxb_output << openocd_output;
        }
    }
}

TEST_P(Differential, ScanLogsAgree)
{
    check(GetParam());
}

// A scan log without the SVF lines that qxb --scans adds from the source map.
std::string without_svf_lines(const std::string &log)
{
    std::string plain;
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find('\n', at);
        std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t svf = line.find(", \"svf\": ");
        if (svf != std::string::npos)
            line = line.substr(0, svf) + "}";
        plain += line + "\n";
        at = end == std::string::npos ? log.size() : end + 1;
    }
    return plain;
}

// The same compiled file over remote_bitbang against qxbsim, its reads answered once per
// field, and on the virtual board: the same output with its --explain report, the same
// status, the same scan log from the server as from the board.
TEST_P(Differential, PlaysOverRbbAsOnTheVirtualBoard)
{
    const DiffCase &c = GetParam();
    if (c.svf.parent_path() == fs::path(QXB_SVF_CORPUS_DIR) && !svf_corpus_present())
        GTEST_SKIP() << svf_corpus_missing();
    const fs::path compiled = dir_ / "compiled.qxb";
    compile(c, compiled);
    const fs::path virtual_log = dir_ / "virtual.jsonl", served_log = dir_ / "served.jsonl";
    std::vector<std::string> on_board = {"--explain", "--scans=" + virtual_log.string()};
    std::vector<std::string> serve = {"--once", "--scans=" + served_log.string()};
    if (!c.chain.empty()) {
        on_board.push_back("--chain=" + c.chain.string());
        serve.push_back("--chain=" + c.chain.string());
    }
    std::string virtual_output, remote_output;
    const int virtual_status = play(on_board, compiled, virtual_output);
    int remote_status = -1;
    {
        Qxbsim server(serve, dir_);
        remote_status = play({"--explain", "--port=" + server.address()}, compiled, remote_output);
        EXPECT_EQ(server.process->wait(60s), 0) << server.process->error_output();
    }
    EXPECT_EQ(virtual_status == 0, c.passes) << virtual_output;
    EXPECT_EQ(remote_status, virtual_status);
    EXPECT_EQ(remote_output, virtual_output);
    const std::string log = without_svf_lines(read_file(virtual_log.string()));
    EXPECT_EQ(log.rfind("{\"kind\": \"reset\", \"idle\": 0}\n", 0), 0u) << "a log of the session";
    EXPECT_EQ(read_file(served_log.string()), log);
}

const fs::path kCorpus = QXB_SVF_CORPUS_DIR;
const fs::path kChains = QXB_SVF_CHAINS_DIR;
const fs::path kOwn = QXB_SVF_DIFFERENTIAL_DIR;
const Tap kXc2c64a{"xc2c64a", 8, "0xf6e5f093"};
const std::vector<Tap> kChain3 = {{"pld", 6, "0x1ab0c0df"}, {"target", 8, "0x0c0ffee1"}, {"flash", 4, "0x2face0ff"}};
const std::vector<Tap> kBuiltIn = {{"u1", 8, "0x0c0ffee1"}};

std::vector<DiffCase> cases()
{
    return {
        {"mrjimenez_idcode", kCorpus / "mrjimenez_idcode.svf", kChains / "xc2c64a.json", {kXc2c64a}, true},
        {"rgbtohdmi_preamble", kCorpus / "rgbtohdmi_tempImpact.svf", kChains / "xc2c64a.json", {kXc2c64a}, true},
        // Every compare of the erase reads the IR capture or the IDCODE.
        {"libxsvf_erase",
         kCorpus / "libxsvf_prep_erasecpld.svf",
         kChains / "xc2c256.json",
         {{"xc2c256", 8, "0xf6d4f093"}},
         true},
        // The whole programming run: the verify reads the rows the file expects, one after
        // the other, from a sequence register. The real part's IR capture changes after
        // programming (01 under mask 03, then 05 under mask 07); a constant 0x05 meets both.
        {"hackrf_programmed", kCorpus / "hackrf_default.svf", kChains / "xc2c64a_programmed.json", {kXc2c64a}, true},
        // A model of IDCODE alone: the first verify reads a BYPASS bit and fails on both.
        {"hackrf_unprogrammed", kCorpus / "hackrf_default.svf", kChains / "xc2c64a.json", {kXc2c64a}, false},
        {"gw_update_epm240",
         kCorpus / "gw_update_epm240.svf",
         kChains / "epm240.json",
         {{"epm240", 10, "0x020a10dd"}},
         true},
        {"pistorm_bitstream",
         kCorpus / "pistorm_bitstream.svf",
         kChains / "epm570.json",
         {{"epm570", 10, "0x020a20dd"}},
         true},
        {"chain3", kOwn / "chain3.svf", fs::path(QXB_EXAMPLES_DIR) / "chain3.json", kChain3, true},
        {"compare_fails", kOwn / "fail.svf", fs::path(), kBuiltIn, false},
    };
}

INSTANTIATE_TEST_SUITE_P(Corpus, Differential, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<DiffCase> &info) { return std::string(info.param.name); });

// One device whose DATA register (instruction 2) stores `bits` bits.
fs::path big_chain(const fs::path &dir, size_t bits)
{
    const fs::path path = dir / "big.json";
    std::ofstream(path) << R"({"devices": [{"name": "big", "ir_length": 4, "ir_capture": "0x1",
        "instructions": {"IDCODE": {"opcode": "0x1", "register": "IDCODE"}, "DATA": {"opcode": "0x2", "register": "DATA"}},
        "registers": {"IDCODE": {"length": 32, "capture": "0x0B16B175"},
                      "DATA": {"length": )"
                        << bits << R"(, "storage": true, "reset": "0x0"}}}]})";
    return path;
}
const std::vector<Tap> kBig = {{"big", 4, "0x0b16b175"}};

// Hexadecimal digits that differ from scan to scan and from digit to digit.
std::string pattern(size_t digits, size_t seed)
{
    std::string value(digits, '0');
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = "0123456789ABCDEF"[(i * 7 + i / 5 + seed * 3) % 16];
    return value;
}

// A scan of several Mbit: one Update-DR of all its bits on both sides, whether it ends in
// Run-Test/Idle or rests in Pause-DR (where qxb shifts it in pieces).
TEST_F(Differential, SeveralMbitScansStayOneScan)
{
    constexpr size_t kBits = 3000000;
    const std::string value = pattern(kBits / 4, 0);
    std::ofstream svf(dir_ / "long.svf");
    svf << "SIR 4 TDI (2);\nSDR " << kBits << " TDI (" << value << ");\n";
    svf << "ENDDR DRPAUSE;\nSDR " << kBits << " TDI (" << std::string(kBits / 4, 'F') << ") TDO (" << value
        << ") MASK (" << std::string(kBits / 4, 'F') << ");\nENDDR IDLE;\nRUNTEST 10 TCK;\n";
    svf << "SDR " << kBits << " TDI (" << value << ") TDO (" << std::string(kBits / 4, 'F') << ");\n";
    svf.close();
    check({"long", dir_ / "long.svf", big_chain(dir_, kBits), kBig, true});
}

// From Pause-DR an SDR goes by Exit2-DR back to Shift-DR, from Pause-IR an SIR by Exit2-IR
// to Shift-IR: no update, no new capture, so the scan goes on from the one before. Vendor
// bitstreams are written that way, as runs of SDRs that rest in Pause-DR.
TEST_F(Differential, ScansFromAPauseStateGoOnFromTheLast)
{
    // `count` SDRs resting in Pause-DR, every `long_every`th of them longer than one shift.
    const auto burst = [](size_t count, size_t bits, size_t long_every, size_t long_bits, const std::string &around) {
        std::string svf = "SIR 4 TDI (2);\n" + around + "ENDDR DRPAUSE;\n";
        size_t total = 0;
        for (size_t k = 1; k <= count; ++k) {
            const size_t n = long_every != 0 && k % long_every == 0 ? long_bits : bits;
            svf += "SDR " + std::to_string(n) + " TDI (" + pattern(n / 4, k) + ");\n";
            total += n;
        }
        return std::make_pair(svf + "ENDDR IDLE;\nRUNTEST 100 TCK;\n", total);
    };
    struct PauseCase {
        const char *name;
        std::string svf;
        size_t data_bits;  // 0: the built-in chain
    };
    std::vector<PauseCase> pause_cases = {
        {"ir_from_irpause", "ENDIR IRPAUSE;\nSIR 8 TDI (FF);\nSIR 8 TDI (26);\nSTATE IDLE;\n", 0},
        // The Capture-DR was made on the way into Pause-DR.
        {"runtest_in_drpause", "RUNTEST DRPAUSE 5.50E-01 SEC;\nSDR 16 TDI (A0);\n", 0},
    };
    // Headers and trailers are shifted in each SDR, by OpenOCD too.
    const auto short_burst = burst(6, 8000, 0, 0, "HDR 3 TDI (5);\nTDR 2 TDI (1);\n");
    pause_cases.push_back({"burst", short_burst.first, short_burst.second + 6 * 5});
    const auto long_burst = burst(300, 8000, 30, 70000, "");
    pause_cases.push_back({"long_burst", long_burst.first, long_burst.second});

    for (const PauseCase &c : pause_cases) {
        SCOPED_TRACE(c.name);
        const fs::path svf = dir_ / (std::string(c.name) + ".svf");
        std::ofstream(svf) << c.svf;
        if (c.data_bits == 0) {
            check({c.name, svf, fs::path(), kBuiltIn, true});
        } else {
            check({c.name, svf, big_chain(dir_, c.data_bits), kBig, true});
        }
    }
}

// STATE to the pause state the TAP rests in passes Exit2, Update and a new Capture: the next
// scan is one of its own, not the rest of the last (qxb goes by Run-Test/Idle for IR).
TEST_F(Differential, StateToItsOwnPauseStateStartsAfresh)
{
    const struct {
        const char *name;
        const char *svf;
    } state_cases[] = {
        {"ir", "ENDIR IRPAUSE;\nSIR 8 TDI (3A);\nSTATE IRPAUSE;\nSIR 8 TDI (3B);\nSTATE IDLE;\n"},
        {"dr", "ENDDR DRPAUSE;\nSDR 8 TDI (A5);\nSTATE DRPAUSE;\nSDR 8 TDI (5A);\nSTATE IDLE;\n"},
    };
    for (const auto &c : state_cases) {
        SCOPED_TRACE(c.name);
        const fs::path svf = dir_ / (std::string(c.name) + ".svf");
        std::ofstream(svf) << c.svf;
        check({c.name, svf, fs::path(), kBuiltIn, true});
    }
}

// A file written for one device of a chain of three, aimed at it by name or by its place
// from TDI: svf2qxb's headers and trailers put the others in BYPASS as `svf -tap` does,
// in plain scans and in scans that go on from Pause-DR.
TEST_F(Differential, DeviceOfAChainIsAimedAtAsSvfTapDoes)
{
    struct DeviceCase {
        const char *device;  // as --device takes it
        const char *tap;
        int ir_length;
        const char *idcode_opcode;
        const char *idcode;
    };
    const DeviceCase device_cases[] = {
        {"target", "target", 8, "01", "0C0FFEE1"},
        {"2", "target", 8, "01", "0C0FFEE1"},
        {"1", "pld", 6, "02", "1AB0C0DF"},
        {"flash", "flash", 4, "3", "2FACE0FF"},
    };
    for (const DeviceCase &d : device_cases) {
        SCOPED_TRACE(d.device);
        const std::string ir = std::to_string(d.ir_length);
        std::string svf = "TRST OFF;\nENDIR IDLE;\nENDDR IDLE;\nHIR 0;\nTIR 0;\nHDR 0;\nTDR 0;\nSTATE RESET;\n";
        svf += "SIR " + ir + " TDI (" + d.idcode_opcode + ") TDO (1) MASK (3);\n";
        svf += "SDR 32 TDI (00000000) TDO (" + std::string(d.idcode) + ");\n";
        svf += "RUNTEST 10 TCK;\nSIR " + ir + " TDI (0);\n";
        svf += "ENDDR DRPAUSE;\nSDR 8 TDI (A5);\nSDR 8 TDI (5A);\nENDDR IDLE;\nRUNTEST 5 TCK;\n";
        svf += "ENDIR IRPAUSE;\nSIR " + ir + " TDI (0);\nSTATE IRPAUSE;\nSIR " + ir + " TDI (" + d.idcode_opcode +
               ");\nENDIR IDLE;\nSTATE IDLE;\nENDDR DRPAUSE;\nSDR 8 TDI (A5);\nSTATE DRPAUSE;\nSDR 8 TDI (5A);\n"
               "ENDDR IDLE;\nSTATE IDLE;\n";
        if (std::string(d.tap) == "target")
            svf += "SIR 8 TDI (10);\nSDR 16 TDI (BEEF);\nSDR 16 TDI (1234) TDO (BEEF);\n";
        const fs::path file = dir_ / "one_device.svf";
        std::ofstream(file) << svf;
        check({"aimed", file, fs::path(QXB_EXAMPLES_DIR) / "chain3.json", kChain3, true},
              {std::string(d.tap) + ".tap",
               {"--chain=" + (fs::path(QXB_EXAMPLES_DIR) / "chain3.json").string(),
                "--device=" + std::string(d.device)}});
    }
}

// An SVF file whose TDO on line `line` is changed in every digit after its first that is not
// 0 (a value may have more digits than its length): that compare fails, nothing else changes.
std::string failing_copy(const std::string &svf, int line)
{
    std::string text = svf;
    size_t start = 0;
    for (int n = 1; n < line && start != std::string::npos; ++n)
        start = text.find('\n', start) + 1;
    const size_t tdo = text.find("TDO (", start);
    if (start == 0 || tdo == std::string::npos || text.find('\n', start) < tdo)
        return "";
    bool leading = true;
    for (size_t i = tdo + 5; i < text.size() && text[i] != ')'; ++i) {
        const char c = text[i];
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            continue;
        if (!leading) {
            const int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
            text[i] = "0123456789abcdef"[15 - value];
        } else if (c != '0') {
            leading = false;
        }
    }
    return text;
}

// For a vendor file made to fail a compare, --explain names the SVF line that OpenOCD names
// in "tdo check error at line N": its IDCODE compare, and a compare deep in the file (one
// that runs over two lines among them: OpenOCD names the line that ends it).
TEST_F(Differential, ExplainNamesTheLineOpenOcdNames)
{
    if (!svf_corpus_present())
        GTEST_SKIP() << svf_corpus_missing();
    struct FailCase {
        const char *name;
        const char *file;
        fs::path chain;
        Tap tap;
        int line;  // of the TDO made to fail
    };
    const FailCase fail_cases[] = {
        {"mrjimenez_idcode", "mrjimenez_idcode.svf", kChains / "xc2c64a.json", kXc2c64a, 21},
        {"libxsvf_erase_idcode",
         "libxsvf_prep_erasecpld.svf",
         kChains / "xc2c256.json",
         {"xc2c256", 8, "0xf6d4f093"},
         20},
        // A row of the verify, whose statement ends on the line after.
        {"hackrf_verify_row", "hackrf_default.svf", kChains / "xc2c64a_programmed.json", kXc2c64a, 1965},
        {"gw_update_epm240_last", "gw_update_epm240.svf", kChains / "epm240.json", {"epm240", 10, "0x020a10dd"}, 11632},
    };
    for (const FailCase &f : fail_cases) {
        SCOPED_TRACE(f.name);
        const fs::path copy = dir_ / (std::string(f.name) + "_fails.svf");
        const std::string changed = failing_copy(read_file((kCorpus / f.file).string()), f.line);
        ASSERT_FALSE(changed.empty());
        std::ofstream(copy, std::ios::binary) << changed;
        const DiffCase c{f.name, copy, f.chain, {f.tap}, false};

        std::string openocd_output;
        EXPECT_NE(openocd(c, openocd_output, dir_ / "openocd.jsonl"), 0);
        const std::string tag = "tdo check error at line ";
        const size_t at = openocd_output.find(tag);
        ASSERT_NE(at, std::string::npos) << openocd_output;
        const long openocd_line = std::atol(openocd_output.c_str() + at + tag.size());

        std::string qxb_output;
        EXPECT_EQ(qxb(c, dir_ / "qxb.jsonl", qxb_output), 255);
        const std::string place = "(" + copy.string() + ":";
        const size_t named = qxb_output.find(place);
        ASSERT_NE(named, std::string::npos) << qxb_output;
        EXPECT_LT(qxb_output.rfind("Explain: verification fail", named), named) << qxb_output;
        EXPECT_EQ(std::atol(qxb_output.c_str() + named + place.size()), openocd_line) << qxb_output;
    }
}

}  // namespace
}  // namespace qxb::test
