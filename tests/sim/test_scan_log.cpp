// SPDX-License-Identifier: Apache-2.0
#include "sim/scan_log.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "sim/chain_config.h"
#include "sim/sim_chain.h"

namespace qxb::sim {
namespace {

std::string temp_path(const std::string &name)
{
    return testing::TempDir() + "qxb_scan_log_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

std::vector<std::string> lines_of(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(ScanHex, RegisterValuesWithBitZeroFirstShifted)
{
    struct Case {
        std::vector<uint8_t> wire;
        std::size_t bits;
        const char *hex;
    };
    const Case cases[] = {
        {{0x00}, 1, "0x0"},
        {{0x80}, 1, "0x1"},
        {{0x00, 0x00}, 9, "0x0"},    // no leading zeros beyond one digit
        {{0x80, 0x00}, 9, "0x1"},    // bit 0 is the first bit on the wire
        {{0x00, 0x80}, 9, "0x100"},  // bit 8, in a digit of its own
        {{0xFF}, 6, "0x3f"},         // lower case; padding bits are not shown
        {{0xFF, 0xFF}, 10, "0x3ff"},
        {{0x87, 0x7F, 0xF0, 0x30}, 32, "0xc0ffee1"},  // the built-in IDCODE as the chain shifts it
    };
    for (const Case &c : cases)
        EXPECT_EQ(scan_hex(c.wire.data(), c.bits), c.hex) << c.hex;
}

TEST(JsonString, EscapesQuotesBackslashesAndControls)
{
    EXPECT_EQ(json_string("u1"), "\"u1\"");
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string(std::string("t\x01\n", 3)), "\"t\\u0001\\u000a\"");
    EXPECT_EQ(json_string("\xc3\xa9"), "\"\xc3\xa9\"") << "UTF-8 passes as it is";
    // Bytes that are no UTF-8 become the Latin-1 character of their code; UTF-8 around
    // them passes.
    const struct {
        const char *text;
        const char *json;
    } bytes[] = {
        {"d\xe9sign.svf", "\"d\\u00e9sign.svf\""},                       // Latin-1
        {"\x80\xbf", "\"\\u0080\\u00bf\""},                             // continuations alone
        {"\xc3", "\"\\u00c3\""},                                          // cut short
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},                             // overlong '/'
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},                 // a surrogate
        {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},     // past U+10FFFF
        {"\xf0\x9f\x98\x80\xff\xe2\x82\xac", "\"\xf0\x9f\x98\x80\\u00ff\xe2\x82\xac\""},  // 4 and 3 bytes
    };
    for (const auto &b : bytes)
        EXPECT_EQ(json_string(b.text), b.json) << b.json;
}

TEST(ScanLogFile, ACreateFailureNamesTheFile)
{
    std::string error;
    EXPECT_FALSE(ScanLog::open("/nonexistent-dir/scans.jsonl", error));
    EXPECT_EQ(error.rfind("/nonexistent-dir/scans.jsonl: cannot create: ", 0), 0u) << error;
}

// Pulses a chain as the player does: TCK low, TCK high, TCK low.
class LoggedChain : public testing::Test {
protected:
    void open(const ChainConfig &config)
    {
        std::string error;
        log_.emplace(*ScanLog::open(path_, error));
        chain_.emplace(config);
        chain_->set_scan_log(&*log_);
    }
    void SetUp() override { open(builtin_chain()); }

    void tms(const std::string &levels, const std::string &tdi = "")
    {
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const bool in = i < tdi.size() && tdi[i] == '1';
            chain_->drive(false, levels[i] == '1', in);
            chain_->drive(true, levels[i] == '1', in);
            chain_->drive(false, levels[i] == '1', in);
        }
    }
    // From Run-Test/Idle: a shift of `tdi` (first bit first) into IR or DR, back to Run-Test/Idle.
    void scan(bool ir, const std::string &tdi)
    {
        tms(ir ? "1100" : "100");
        tms(std::string(tdi.size() - 1, '0') + "110", tdi);
    }

    std::vector<std::string> lines()
    {
        chain_->set_scan_log(nullptr);
        EXPECT_TRUE(log_->finish()) << log_->error();
        return lines_of(path_);
    }

    std::string path_ = temp_path("scans.jsonl");
    std::optional<ScanLog> log_;
    std::optional<SimChain> chain_;
};

TEST_F(LoggedChain, OneLinePerUpdateWithTheCaptureAndTheLatch)
{
    tms("0");
    scan(true, "10000000");  // opcode 0x01, IDCODE
    tms("00");               // two more pulses in Run-Test/Idle
    scan(false, std::string(32, '1'));
    scan(true, "00001000");  // 0x10, DATA
    scan(false, "1011" + std::string(60, '0'));
    scan(false, std::string(64, '0'));
    EXPECT_EQ(
        lines(),
        (std::vector<std::string>{
            R"({"device": "u1", "kind": "ir", "register": "IDCODE", "bits": 8, "shifted": 8, "in": "0x1", "out": "0x1", "idle": 1})",
            R"({"device": "u1", "kind": "dr", "register": "IDCODE", "bits": 32, "shifted": 32, "in": "0xffffffff", "out": "0xc0ffee1", "idle": 3})",
            R"({"device": "u1", "kind": "ir", "register": "DATA", "bits": 8, "shifted": 8, "in": "0x10", "out": "0x1", "idle": 1})",
            R"({"device": "u1", "kind": "dr", "register": "DATA", "bits": 64, "shifted": 64, "in": "0xd", "out": "0x0", "idle": 1})",
            R"({"device": "u1", "kind": "dr", "register": "DATA", "bits": 64, "shifted": 64, "in": "0x0", "out": "0xd", "idle": 1})",
        }));
}

TEST_F(LoggedChain, PausesAreNotShiftsAndShortOrLongScansKeepTheirCount)
{
    tms("0");
    // IR: 3 bits, pause for 4 pulses, 5 more bits.
    tms("1100");
    tms("001", "101");
    tms("0000");            // Pause-IR
    tms("10");              // Exit2-IR, Shift-IR
    tms("00001", "10000");  // 5 bits
    tms("10");              // Update-IR, Run-Test/Idle
    scan(false, "1");       // BYPASS: an opcode with no instruction
    tms("10110");           // DR scan with no shift at all: Capture, Exit1, Update
    EXPECT_EQ(
        lines(),
        (std::vector<std::string>{
            R"({"device": "u1", "kind": "ir", "register": "0xd", "bits": 8, "shifted": 8, "in": "0xd", "out": "0x1", "idle": 1})",
            R"({"device": "u1", "kind": "dr", "register": "BYPASS", "bits": 1, "shifted": 1, "in": "0x1", "out": "0x0", "idle": 1})",
            R"({"device": "u1", "kind": "dr", "register": "BYPASS", "bits": 1, "shifted": 0, "in": "0x0", "out": "0x0", "idle": 1})",
        }));
}

TEST_F(LoggedChain, ResetIsLoggedOncePerEntry)
{
    tms("0");
    tms("111111111");  // into Test-Logic-Reset and held there
    tms("000");
    chain_->reset();  // TRST from Run-Test/Idle
    chain_->reset();  // already there: nothing more
    tms("0111110");   // through Select-IR-Scan into reset again
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           R"({"kind": "reset", "idle": 1})",
                           R"({"kind": "reset", "idle": 2})",
                           R"({"kind": "reset", "idle": 1})",
                       }));
}

TEST_F(LoggedChain, EveryDeviceOfTheChainHasItsLineInChainOrder)
{
    ChainConfig config = builtin_chain();
    DeviceConfig second = config.devices[0];
    second.name = "u\"2";
    config.devices.push_back(second);
    open(config);
    tms("0");
    scan(true, "10000000"
               "11111111");  // the first bits go through to u2: u2 gets 0x01, u1 0xFF
    tms("000");
    scan(false, "1" + std::string(32, '0'));
    EXPECT_EQ(
        lines(),
        (std::vector<std::string>{
            R"({"device": "u1", "kind": "ir", "register": "BYPASS", "bits": 8, "shifted": 16, "in": "0xff", "out": "0x1", "idle": 1})",
            R"({"device": "u\"2", "kind": "ir", "register": "IDCODE", "bits": 8, "shifted": 16, "in": "0x1", "out": "0x1", "idle": 1})",
            R"({"device": "u1", "kind": "dr", "register": "BYPASS", "bits": 1, "shifted": 33, "in": "0x0", "out": "0x0", "idle": 4})",
            R"({"device": "u\"2", "kind": "dr", "register": "IDCODE", "bits": 32, "shifted": 33, "in": "0x1", "out": "0xc0ffee1", "idle": 4})",
        }));
}

TEST_F(LoggedChain, WithoutALogTheChainWritesNothingAndAttachingStartsTheCounts)
{
    chain_->set_scan_log(nullptr);
    tms("0000");
    scan(true, "10000000");
    chain_->set_scan_log(&*log_);
    scan(false, std::string(32, '0'));
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(
        got[0].find(R"("register": "IDCODE", "bits": 32, "shifted": 32, "in": "0x0", "out": "0xc0ffee1", "idle": 1})"),
        std::string::npos)
        << got[0];
}

TEST_F(LoggedChain, RestartBeginsANewSessionKeepingStorage)
{
    tms("0");
    scan(true, "00001000");
    scan(false, "11" + std::string(62, '0'));
    tms("0");  // leave the chain in Run-Test/Idle, TCK low
    chain_->drive(false, false, false);
    chain_->restart();
    EXPECT_EQ(chain_->state(0), tap::State::test_logic_reset);
    EXPECT_EQ(chain_->instruction(0), "IDCODE");
    EXPECT_TRUE(chain_->tdo());
    // The lines are released high: the first low TCK is a falling edge, no rising one.
    const uint64_t edges = chain_->rising_edges();
    chain_->drive(true, true, true);
    EXPECT_EQ(chain_->rising_edges(), edges);
    EXPECT_EQ(chain_->storage_value(0, "DATA"), to_bits(3, 64));
    EXPECT_EQ(lines().size(), 2u) << "a restart itself writes nothing";
}

}  // namespace
}  // namespace qxb::sim
