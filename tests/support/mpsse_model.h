// SPDX-License-Identifier: Apache-2.0
// A model of the FTDI MPSSE engine in libftdi1's place at the port's seam: it executes the
// command stream as the engine does and drives a simulated chain with it.
#ifndef QXB_TESTS_SUPPORT_MPSSE_MODEL_H
#define QXB_TESTS_SUPPORT_MPSSE_MODEL_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ftdi/mpsse.h"
#include "ftdi/mpsse_link.h"
#include "sim/sim_chain.h"

namespace qxb::test {

// What the engine did, kept where the test reads it after the port has gone.
struct MpsseRecord {
    // TMS and TDI at each rising TCK edge, one character per edge: '0' + 2 × TMS + TDI.
    std::string edges;
    // Opcodes the engine did not take (answered 0xFA and the opcode), the port's own
    // check (0xAA) among them.
    std::vector<uint8_t> bad_opcodes;
    // Commands the engine takes but that break JTAG's timing or pins: TDI changed on the
    // rising edge, MSB first, TCK idle high, a TMS command of 8 bits, TDO driven.
    std::vector<std::string> faults;
    // The most answer bytes the engine held for the host at once, where the host was not
    // reading: a real chip's buffer (384 bytes on the FT2232D, 1 KiB on the FT232H)
    // stalls the engine beyond it.
    size_t most_held = 0;
    // Data commands that read TDO on the rising and on the falling edge.
    uint64_t rising_reads = 0;
    uint64_t falling_reads = 0;
    uint64_t bytes_written = 0;
    uint64_t bytes_read = 0;
    // Round trips: reads and transfers that took answers.
    uint64_t reads = 0;
    // The longest time the port gave a read to be answered.
    std::chrono::milliseconds longest_timeout{0};
    uint16_t divisor = 0;
    bool div5 = true;  // on at reset
    uint16_t low_value = 0;
    uint16_t low_direction = 0;
    uint16_t high_value = 0;
    uint16_t high_direction = 0;
    bool closed = false;
};

class MpsseModel final : public ftdi::MpsseLink {
public:
    MpsseModel(sim::SimChain &chain, MpsseRecord &record, ftdi::Chip chip = ftdi::Chip::ft2232h);

    ftdi::Chip chip() const override { return chip_; }
    bool write(const uint8_t *data, size_t size, std::string &error) override;
    // Only what a send-immediate (0x87) has released can be read.
    bool read(uint8_t *data, size_t size, std::chrono::milliseconds timeout, std::string &error) override;
    // The stream executed as written and the answers taken while the engine makes them:
    // within it the engine's answer buffer sets no limit, but what the transfer leaves
    // unread counts towards most_held; the end of the answers still needs a send-immediate.
    bool transfer(const uint8_t *out, size_t out_size, uint8_t *in, size_t in_size, std::chrono::milliseconds timeout,
                  std::string &error) override;
    void close() override { record_.closed = true; }

    // The cable goes away once this many bytes have been written: later writes and reads fail.
    void unplug_after(uint64_t bytes) { unplug_after_ = bytes; }

private:
    // The length of the command at the front of the input, 0 while it is incomplete.
    size_t command_length_at(size_t at) const;
    bool take(const uint8_t *data, size_t size, bool held, std::string &error);
    void execute(const uint8_t *command);
    void data_command(const uint8_t *command);
    void clock_bit(bool tms, bool tdi, bool read_neg, bool &sample);
    void set_low(uint8_t value, uint8_t direction);
    uint8_t low_pins() const;
    void fault(const std::string &what);
    void bad(uint8_t opcode);

    sim::SimChain &chain_;
    MpsseRecord &record_;
    ftdi::Chip chip_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;
    size_t released_ = 0;
    bool loopback_ = false;
    std::optional<uint64_t> unplug_after_;
};

}  // namespace qxb::test

#endif
