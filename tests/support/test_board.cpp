// SPDX-License-Identifier: Apache-2.0
#include "test_board.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include <gtest/gtest.h>

#include "gpio/gpio.h"
#include "app/run.h"
#include "port/boards.h"
#include "scanplay_ui/scanplay_ui.h"

namespace qxb::test {

namespace {
// Clips the range [from, to) to the log, so the default SIZE_MAX reads to the end and a `from` at
// or past the end gives "". The member pointer picks which of the three levels is written, and the
// three LineLog string methods share this loop.
std::string levels(const std::vector<Edge> &edges, size_t from, size_t to, bool Edge::*member)
{
    std::string s;
    for (size_t i = from; i < edges.size() && i < to; ++i)
        s += (edges[i].*member) ? '1' : '0';
    return s;
}
}  // namespace

std::string LineLog::tms_string(size_t from, size_t to) const
{
    return levels(edges, from, to, &Edge::tms);
}
std::string LineLog::tdi_string(size_t from, size_t to) const
{
    return levels(edges, from, to, &Edge::tdi);
}
std::string LineLog::tdo_string(size_t from, size_t to) const
{
    return levels(edges, from, to, &Edge::tdo);
}

// Replays TMS through the TAP's state table. A bit belongs to a scan when the TAP was already in a
// shift state before the edge, so the edge that enters Shift-DR adds nothing and the one that
// leaves it with TMS high carries the last bit: TMS 0, 0, 0, 1 from Shift-DR is a scan of four
// bits. A scan that pauses and goes back to shifting comes out as two entries. The log has to
// begin in Test-Logic-Reset, or the states are followed wrongly.
std::vector<Scan> decode_scans(const std::vector<Edge> &edges)
{
    std::vector<Scan> scans;
    tap::State state = tap::State::test_logic_reset;
    bool open = false;
    for (const Edge &e : edges) {
        const bool shifting = state == tap::State::shift_dr || state == tap::State::shift_ir;
        if (shifting) {
            if (!open)
                scans.push_back({state == tap::State::shift_ir, "", ""});
            open = true;
            scans.back().tdi += e.tdi ? '1' : '0';
            scans.back().tdo += e.tdo ? '1' : '0';
        } else {
            open = false;
        }
        state = tap::next(state, e.tms);
        if (state != tap::State::shift_dr && state != tap::State::shift_ir)
            open = false;
    }
    return scans;
}

std::vector<std::string> dr_tdi(const std::vector<Edge> &edges)
{
    std::vector<std::string> out;
    for (const Scan &scan : decode_scans(edges))
        if (!scan.ir)
            out.push_back(scan.tdi);
    return out;
}

// Members are built in the order of their declaration, and each needs those before it: the log
// wraps the chain, the port drives the log, and `gpio` and `clock` refer into the port. The cast
// is unchecked and relies on emulated_port() giving an EmulatedGpio bus. The body runs last, with
// the binding in place, so that the pin calls have a port to go to.
TestBoard::TestBoard(const sim::ChainConfig &config)
    : chain(config), log(chain), port(port::emulated_port(log, {4u, config.bus_access_ns, std::nullopt})),
      gpio(static_cast<port::EmulatedGpio &>(port->bus())), clock(port->clock()), binding_(*port)
{
    scanPlayFreeMem();
    scanPlayRestoreLoadState();
    set_up_jtag_pins();
}

void set_up_jtag_pins()
{
    gpio_config(GPIO_PIN_TDI, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
    gpio_config(GPIO_PIN_TCK, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
    gpio_config(GPIO_PIN_TMS, GPIO_OUT, GPIO_SEL, GPIO_OUT_1);
    gpio_config(GPIO_PIN_TDO, GPIO_IN, GPIO_SEL, GPIO_OUT_1);
}

// The body runs before the members are destroyed, so the player is put back while its port is
// still bound. After it `binding_`, declared last, goes first and the port it refers to later.
TestBoard::~TestBoard()
{
    scanPlayFreeMem();
    scanPlayRestoreLoadState();
}

// A fault is recorded with EXPECT, since ASSERT cannot be used in a function that returns a value.
// The built-in chain then stands in, so that the failed test goes on with a usable configuration.
sim::ChainConfig chain_from_json(const std::string &json)
{
    sim::ChainLoad load = sim::parse_chain(json, "test-chain.json");
    EXPECT_TRUE(load.config.has_value()) << load.error;
    return load.config ? *load.config : sim::builtin_chain();
}

// Bit i of the value goes to byte i / 8, counted from that byte's top bit: wire(1, 8) is 80, and
// the low byte E1 of 0x0C0FFEE1 becomes a first byte of 87. Bits past 64 stay zero, as shifting a
// 64-bit value that far is undefined.
std::vector<uint8_t> wire(uint64_t value, unsigned bits)
{
    std::vector<uint8_t> bytes((bits + 7) / 8, 0);
    for (unsigned i = 0; i < bits && i < 64; ++i)
        if ((value >> i) & 1u)
            bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (0x80u >> (i % 8)));
    return bytes;
}

std::vector<uint8_t> num(uint32_t value)
{
    std::vector<uint8_t> out;
    // Seven bits a time, lowest first, with the top bit set while more follow: 300 becomes AC 02.
    // The test stands at the end of the loop so that 0 still gives one byte, 00.
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
    return out;
}

Stream &Stream::operator<<(uint8_t byte)
{
    bytes_.push_back(byte);
    return *this;
}

Stream &Stream::operator<<(const std::vector<uint8_t> &bytes)
{
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

// A number has to go through here or num(): the plain << for a byte would cut 300 down to 2C.
Stream &Stream::number(uint32_t value)
{
    return *this << num(value);
}

Stream &Stream::text(const std::string &text)
{
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}

std::vector<uint8_t> plain_file(const std::vector<uint8_t> &stream, uint8_t first)
{
    static const char version[] = "____12.1";
    std::vector<uint8_t> file(9 + stream.size());
    // Copies the eight characters without the string's closing zero; `first` then takes offset 8
    // and the stream starts at 9.
    std::copy(version, version + 8, file.begin());
    file[8] = first;
    std::copy(stream.begin(), stream.end(), file.begin() + 9);
    return file;
}

std::string write_temp_file(const std::string &name, const std::vector<uint8_t> &bytes)
{
    // Null outside a running test, so this works only from within one. The suite and test names
    // make the folder, and a second file of the same name in one test replaces the first.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Lower case: the player shows and first opens the lower-cased name.
    std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
    // Only the folder's name is lower-cased here; `name` is used as given.
    for (char &c : leaf)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // One folder per process: runs of the suite at the same time keep apart.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qxb-tests-" + std::to_string(::getpid())) / leaf;
    const std::filesystem::path path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

std::string file_text(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> idcode_file(uint32_t idcode)
{
    return plain_file(Stream() << MAXSIZE << num(32) << SDR << num(32) << TDI << std::vector<uint8_t>(4, 0) << TDO
                               << wire(idcode, 32) << ENDDATA << ENDFILE);
}

PlayerRun run_player(std::vector<std::string> args)
{
    args.insert(args.begin(), "qxb");
    // The player's registers outlive a run, so they are put back first and the result does not
    // depend on what was played before.
    scanPlayRestoreLoadState();
    ::testing::internal::CaptureStdout();
    const int status = app::run_qxb(args);
    // The items of a braced list are evaluated in order, and the program has already returned, so
    // the captured text is complete.
    return {status, ::testing::internal::GetCapturedStdout()};
}

// Unlike run_player(), this does not reset the registers first, and it needs a TestBoard in place.
signed char play_bytes(const std::vector<uint8_t> &bytes)
{
    const std::string path = write_temp_file("play.qxb", bytes);
    return scanPlay(path.c_str());
}

}  // namespace qxb::test
