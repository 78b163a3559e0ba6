// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_PORT_BUS_H
#define QXB_PORT_BUS_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qxb::port {

// What the player's reads of TDO have cost: the reads of the input register that went to
// the lines behind the pins, the time they took, and the time of one read timed before any
// (none where it was not). Where a read costs nothing beyond its access (the board's own
// registers, a simulated chain) all are 0 and no read need be counted.
struct ReadCost {
    uint64_t reads = 0;
    uint64_t ns = 0;
    std::optional<uint64_t> sample_ns = 0;
};

// What lies under in_be32/out_be32: one 32-bit register access at a time, in order.
class Bus {
public:
    virtual ~Bus() = default;
    virtual uint32_t read32(uint32_t address) = 0;
    virtual void write32(uint32_t address, uint32_t value) = 0;
    // The level at the TDO pin where the bus knows it without another access (after a
    // change of the lines, or the last read of the input register); none where only the
    // input register tells it.
    virtual std::optional<bool> tdo_level() { return std::nullopt; }
    // Returns once every access so far has been carried out where the bus is behind a
    // link; a link that has gone away is found here.
    virtual void sync() {}
    // The run is over: whatever is behind the bus is told so.
    virtual void close() {}
    virtual ReadCost read_cost() const { return {}; }
    // Times one read of TDO where a read waits for a link, ahead of the player's reads.
    virtual void sample_read() {}

    // Reads answered late, where the bus is behind a link with latency: a read of the
    // input register then gives TDO's bit as 1, a placeholder, and answer_reads() gives,
    // oldest first, the true TDO bit of each read not answered yet (`bits`, 0 or 1, what
    // the driver would have handed the player) and the level at the TDO pin (`levels`);
    // `count` is always unanswered_reads(). Everything else is read and written at once.
    virtual bool reads_late() const { return false; }
    virtual size_t unanswered_reads() const { return 0; }
    virtual void answer_reads(uint8_t *bits, uint8_t *levels, size_t count)
    {
        (void)bits;
        (void)levels;
        (void)count;
    }
};

}  // namespace qxb::port

#endif
