// SPDX-License-Identifier: Apache-2.0
// --gpio=shadow: the output register kept in a copy, TDI and TMS changed with the falling TCK
// edge. Every example shows the same levels at every rising TCK edge as with the driver's own
// read-modify-write, and plays to the same output, status and scan log, in fewer accesses:
// 2 per shifted bit, 3 per compared one.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "examples.h"
#include "gpio/gpio.h"
#include "hardware/hardware.h"
#include "port/clock.h"
#include "port/emulated_gpio.h"
#include "port/port.h"
#include "scanplay_core/scanplay_core.h"
#include "sim/chain_config.h"
#include "sim/sim_chain.h"
#include "test_board.h"
#include "vcd_reader.h"

namespace qxb::test {
namespace {

namespace fs = std::filesystem;

// What a trace shows of a run: the lines as they stand before each rising TCK edge (TMS,
// TDI, TDO), and the states the lines pass through before the first.
struct Edges {
    std::vector<std::string> at_rise;
    std::vector<std::string> set_up;
    std::string fault;  // a line that changed in the same instant as a rising edge
};

Edges edges_of(const VcdFile &vcd)
{
    std::map<std::string, bool> level = vcd.initial;
    const auto state = [&] {
        return std::string(level["tms"] ? "1" : "0") + (level["tdi"] ? "1" : "0") + (level["tdo"] ? "1" : "0");
    };
    Edges edges;
    for (size_t at = 0; at < vcd.changes.size();) {
        const uint64_t time = vcd.changes[at].time;
        size_t end = at;
        bool rises = false;
        while (end < vcd.changes.size() && vcd.changes[end].time == time) {
            rises = rises || (vcd.changes[end].wire == "tck" && vcd.changes[end].level && !level["tck"]);
            ++end;
        }
        if (rises) {
            edges.at_rise.push_back(state());
            for (size_t k = at; k < end; ++k) {
                if (vcd.changes[k].wire == "tms" || vcd.changes[k].wire == "tdi")
                    edges.fault = vcd.changes[k].wire + " changes with TCK's rise at " + std::to_string(time);
            }
        }
        for (size_t k = at; k < end; ++k)
            level[vcd.changes[k].wire] = vcd.changes[k].level;
        if (edges.at_rise.empty())
            edges.set_up.push_back((level["tck"] ? "1" : "0") + state());
        at = end;
    }
    edges.set_up.erase(std::unique(edges.set_up.begin(), edges.set_up.end()), edges.set_up.end());
    return edges;
}

struct ShadowRun {
    PlayerRun run;
    std::string output;  // without the stats line
    unsigned long long pulses = 0;
    unsigned long long accesses = 0;
    Edges edges;
    std::string scans;
};

ShadowRun play(const std::string &mode, const fs::path &file, const std::vector<std::string> &chain,
               const fs::path &dir)
{
    const std::string stem = file.stem().string() + " " + mode;
    const fs::path trace = dir / (stem + ".vcd");
    const fs::path scans = dir / (stem + ".jsonl");
    std::vector<std::string> args = chain;
    args.insert(args.end(),
                {"--gpio=" + mode, "--stats", "--trace=" + trace.string(), "--scans=" + scans.string(), file.string()});
    ShadowRun r;
    r.run = run_player(args);
    const size_t at = r.run.output.rfind("Stats: ");
    EXPECT_NE(at, std::string::npos) << r.run.output;
    r.output = r.run.output.substr(0, at);
    EXPECT_EQ(
        sscanf(r.run.output.c_str() + at, "Stats: %llu TCK pulses, %llu register accesses", &r.pulses, &r.accesses), 2);
    r.edges = edges_of(read_vcd(trace.string()));
    r.scans = file_text(scans);
    return r;
}

TEST(ShadowGpio, EveryExampleShowsTheSameLevelsAtEveryRisingEdge)
{
    const std::vector<fs::path> files = qxb::test::example_files();
    ASSERT_GE(files.size(), 10u);
    const fs::path dir = fs::path(::testing::TempDir()) / "gpio shadow";
    fs::create_directories(dir);
    for (const fs::path &file : files) {
        const std::string name = file.stem().string();
        fs::path chain_file = file;
        chain_file.replace_extension(".json");
        std::vector<std::string> chain;
        if (fs::exists(chain_file))
            chain.push_back("--chain=" + chain_file.string());
        const ShadowRun rmw = play("rmw", file, chain, dir);
        const ShadowRun shadow = play("shadow", file, chain, dir);
        EXPECT_EQ(shadow.output, rmw.output) << name;
        EXPECT_EQ(shadow.run.status, rmw.run.status) << name;
        EXPECT_EQ(shadow.scans, rmw.scans) << name;
        EXPECT_EQ(shadow.pulses, rmw.pulses) << name;
        EXPECT_LT(shadow.accesses, rmw.accesses) << name;
        ASSERT_EQ(shadow.edges.at_rise.size(), rmw.edges.at_rise.size()) << name;
        EXPECT_GT(rmw.edges.at_rise.size(), 40u) << name;
        for (size_t k = 0; k < rmw.edges.at_rise.size(); ++k)
            ASSERT_EQ(shadow.edges.at_rise[k], rmw.edges.at_rise[k]) << name << ": rising edge " << k;
        EXPECT_EQ(shadow.edges.set_up, rmw.edges.set_up) << name << ": the pins' set-up";
        EXPECT_EQ(shadow.edges.fault, "") << name;
        EXPECT_EQ(rmw.edges.fault, "") << name;
    }
}

// One SDR of `bits` bits through BYPASS: TDI 0x55..., compared under a full mask or not.
std::string bypass_file(unsigned bits, bool compared)
{
    Stream s;
    s << MAXSIZE << num(bits) << SIR << num(8) << TDI << std::vector<uint8_t>{0xFF} << ENDDATA;
    s << SDR << num(bits) << TDI << std::vector<uint8_t>(bits / 8, 0x55);
    if (compared) {
        // BYPASS gives its captured 0, then TDI one bit late.
        std::vector<uint8_t> expected(bits / 8, 0xAA);
        expected[0] = 0x2A;
        s << TDO << expected << MASK << std::vector<uint8_t>(bits / 8, 0xFF);
    }
    s << ENDDATA << ENDFILE;
    return write_temp_file(std::string(compared ? "compared" : "sent") + std::to_string(bits) + ".qxb", plain_file(s));
}

unsigned long long accesses_of(const std::string &mode, const std::string &file)
{
    const PlayerRun r = run_player({"--gpio=" + mode, "--stats", file});
    EXPECT_EQ(r.status, 0) << r.output;
    unsigned long long pulses = 0, accesses = 0;
    const size_t at = r.output.rfind("Stats: ");
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(sscanf(r.output.c_str() + at, "Stats: %llu TCK pulses, %llu register accesses", &pulses, &accesses), 2);
    return accesses;
}

// The accesses that 64 more bits of a scan cost: the driver's read-modify-write makes 6 per
// bit (TDI, TCK up, TCK down), 7 with the sample; the shadow 2 (TCK up, then TCK down with
// the next TDI) and 3.
TEST(ShadowGpio, AccessesPerShiftedAndComparedBit)
{
    const struct {
        const char *mode;
        bool compared;
        unsigned long long per_bit;
    } cases[] = {{"rmw", false, 6}, {"rmw", true, 7}, {"shadow", false, 2}, {"shadow", true, 3}};
    for (const auto &c : cases) {
        const unsigned long long shorter = accesses_of(c.mode, bypass_file(64, c.compared));
        const unsigned long long longer = accesses_of(c.mode, bypass_file(128, c.compared));
        EXPECT_EQ(longer - shorter, 64 * c.per_bit) << c.mode << (c.compared ? " compared" : " sent");
    }
}

// Every access that reaches the emulated controller, in order: 'r' or 'w', the address, and
// for a write its value.
class RecordingBus final : public port::Bus {
public:
    explicit RecordingBus(sim::JtagLines &lines) : gpio_(lines, true) {}
    uint32_t read32(uint32_t address) override
    {
        accesses.push_back({'r', address, 0});
        return gpio_.read32(address);
    }
    void write32(uint32_t address, uint32_t value) override
    {
        accesses.push_back({'w', address, value});
        gpio_.write32(address, value);
    }
    struct Access {
        char kind;
        uint32_t address;
        uint32_t value;
        bool operator==(const Access &o) const { return kind == o.kind && address == o.address && value == o.value; }
    };
    std::vector<Access> accesses;

private:
    port::EmulatedGpio gpio_;
};

// The pins' set-up, then pulses with TMS and TDI changes and samples of TDO, as the player
// makes them; the accesses that reached the controller.
std::vector<RecordingBus::Access> record_pins(bool shadow, std::string &samples)
{
    sim::SimChain chain(sim::builtin_chain());
    auto bus = std::make_unique<RecordingBus>(chain);
    RecordingBus &recorded = *bus;
    port::Port board(port::PortSetup{4, 100, std::nullopt});
    board.attach(std::move(bus), std::make_unique<port::VirtualClock>());
    if (shadow)
        board.shadow_outputs();
    {
        port::PortBinding binding(board);
        set_up_jtag_pins();
        // Into Shift-DR, where IDCODE comes out.
        for (const int tms : {1, 1, 1, 1, 1, 0, 1, 0, 0}) {
            writePort(g_ucPinTMS, static_cast<unsigned char>(tms));
            sclock();
        }
        unsigned char field[2] = {0, 0};
        for (unsigned int i = 0; i < 16; ++i) {
            if (readPort())
                field[i / 8] = static_cast<unsigned char>(field[i / 8] | (0x80u >> (i % 8)));
            writePort(g_ucPinTDI, static_cast<unsigned char>(i & 1));
            sclock();
        }
        platform_board_samples(field, 16);
        for (const unsigned char byte : field)
            for (int b = 7; b >= 0; --b)
                samples += ((byte >> b) & 1) ? '1' : '0';
        platform_board_sync();
    }
    return recorded.accesses;
}

// The shadow reads the output register once, at the set-up, writes only what changes it, and
// leaves every other access, and the order of the set-up, as the driver makes them.
TEST(ShadowGpio, ReadsTheOutputRegisterOnceAndWritesOnlyChanges)
{
    std::string rmw_samples, shadow_samples;
    const auto rmw = record_pins(false, rmw_samples);
    const auto shadow = record_pins(true, shadow_samples);
    EXPECT_EQ(shadow_samples, rmw_samples);
    EXPECT_EQ(rmw_samples.substr(0, 16), "1000011101111111") << "IDCODE 0x0C0FFEE1, bit 0 first";

    const uint32_t out = GPIO1_BASE + GPIO_OR;
    const auto others = [&](const std::vector<RecordingBus::Access> &all) {
        std::vector<RecordingBus::Access> rest;
        for (const auto &a : all)
            if (a.address != out)
                rest.push_back(a);
        return rest;
    };
    EXPECT_EQ(others(shadow), others(rmw));
    size_t out_reads = 0;
    uint32_t held = 0;
    bool first = true;
    for (const auto &a : shadow) {
        if (a.address != out)
            continue;
        if (a.kind == 'r') {
            ++out_reads;
            continue;
        }
        EXPECT_TRUE(first || a.value != held) << "a write that changes nothing";
        held = a.value;
        first = false;
    }
    EXPECT_EQ(out_reads, 1u);
    // Before the driver enable of each pin, the output register holds what the driver's own
    // read-modify-write left there: the level is in place before the pin drives.
    const auto out_at_enables = [&](const std::vector<RecordingBus::Access> &all) {
        std::vector<uint32_t> values;
        uint32_t value = 0;
        for (const auto &a : all) {
            if (a.address == out && a.kind == 'w')
                value = a.value;
            if (a.address == GPIO1_BASE + GPIO_TCR && a.kind == 'w')
                values.push_back(value);
        }
        return values;
    };
    EXPECT_EQ(out_at_enables(shadow), out_at_enables(rmw));
}

}  // namespace
}  // namespace qxb::test
