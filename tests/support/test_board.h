// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_TEST_BOARD_H
#define QXB_TEST_BOARD_H

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <memory>

#include "port/clock.h"
#include "port/emulated_gpio.h"
#include "port/boards.h"
#include "port/port.h"
#include "sim/chain_config.h"
#include "sim/jtag_lines.h"
#include "sim/sim_chain.h"

namespace qxb::test {

// What the chain saw at one rising edge of TCK, and TDO just before it.
struct Edge {
    bool tms;
    bool tdi;
    bool tdo;
};

// Sits between the controller and the chain and writes down every rising edge.
class LineLog final : public sim::JtagLines {
public:
    explicit LineLog(sim::JtagLines &inner) : inner_(inner) {}

    void drive(bool tck, bool tms, bool tdi) override
    {
        if (tck && !tck_)
            edges.push_back({tms, tdi, inner_.tdo()});
        tck_ = tck;
        tms_ = tms;
        tdi_ = tdi;
        inner_.drive(tck, tms, tdi);
    }
    bool tdo() override { return inner_.tdo(); }

    bool tck() const { return tck_; }
    bool tms() const { return tms_; }
    bool tdi() const { return tdi_; }

    // Levels of the logged edges [from, to) as '0'/'1'.
    std::string tms_string(size_t from = 0, size_t to = SIZE_MAX) const;
    std::string tdi_string(size_t from = 0, size_t to = SIZE_MAX) const;
    std::string tdo_string(size_t from = 0, size_t to = SIZE_MAX) const;

    std::vector<Edge> edges;

private:
    sim::JtagLines &inner_;
    bool tck_ = true;
    bool tms_ = true;
    bool tdi_ = true;
};

// The scans of a logged session, decoded by following the TAP from Test-Logic-Reset:
// the TDI and TDO bits (first bit first) of every pass through Shift-DR or Shift-IR.
struct Scan {
    bool ir;
    std::string tdi;
    std::string tdo;
};
std::vector<Scan> decode_scans(const std::vector<Edge> &edges);
// Only the TDI bits of the data-register scans.
std::vector<std::string> dr_tdi(const std::vector<Edge> &edges);

// The program's virtual board with its lines logged, installed for the player; the pins
// are set up as at start-up and the player's registers hold their load-time values.
class TestBoard {
public:
    explicit TestBoard(const sim::ChainConfig &config = sim::builtin_chain());
    ~TestBoard();

    sim::SimChain chain;
    LineLog log;
    std::unique_ptr<port::Port> port;
    port::EmulatedGpio &gpio;
    port::Clock &clock;

private:
    port::PortBinding binding_;
};

// The four gpio_config calls of the player's start-up.
void set_up_jtag_pins();

// A chain from JSON text; the test fails on an error in it.
sim::ChainConfig chain_from_json(const std::string &json);

// Wire bytes of a register value written the JTAG way (bit 0 is shifted first).
std::vector<uint8_t> wire(uint64_t value, unsigned bits);

// LEB128 encoding of a number of the byte-code.
std::vector<uint8_t> num(uint32_t value);

// A byte-code file built up piece by piece.
class Stream {
public:
    Stream &operator<<(uint8_t byte);
    Stream &operator<<(const std::vector<uint8_t> &bytes);
    Stream &number(uint32_t value);
    Stream &text(const std::string &text);
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    operator const std::vector<uint8_t> &() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Version string of an uncompressed file without CRC, then the stream.
std::vector<uint8_t> plain_file(const std::vector<uint8_t> &stream, uint8_t first = 0xF2);

// Writes bytes to a fresh file in the test's temporary directory; returns its path.
std::string write_temp_file(const std::string &name, const std::vector<uint8_t> &bytes);

// The whole content of a file, byte for byte; empty when it cannot be read.
std::string file_text(const std::filesystem::path &path);

// A file that reads IDCODE with a 32-bit SDR and compares it with `idcode`.
std::vector<uint8_t> idcode_file(uint32_t idcode);

// One run of the program with these arguments (without the program's name), the
// player's registers at their load-time values as when the program starts.
struct PlayerRun {
    int status;
    std::string output;
};
PlayerRun run_player(std::vector<std::string> args);

// Plays a file's bytes through scanPlay on the installed board.
signed char play_bytes(const std::vector<uint8_t> &bytes);

}  // namespace qxb::test

#endif
