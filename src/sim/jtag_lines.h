// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SIM_JTAG_LINES_H
#define QXB_SIM_JTAG_LINES_H

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qxb::sim {

// What the emulated GPIO controller sees of the JTAG chain behind its pins.
class JtagLines {
public:
    virtual ~JtagLines() = default;
    // Levels of the three lines into the chain after a register write; called on every
    // change of any of them, or only on changes of TCK where edges_only() (the
    // implementation detects TCK edges itself).
    virtual void drive(bool tck, bool tms, bool tdi) = 0;
    // True where the lines act only on TCK edges, so that a change of TMS or TDI alone need
    // not be passed on: it is seen with the next edge.
    virtual bool edges_only() const { return false; }
    // Level at the TDO pin as the chain drives it (1 when it floats).
    virtual bool tdo() = 0;

    // Reads answered late, for lines behind a link with latency (a socket, a USB cable).
    // Where reads_late(), a read of the player's is never tdo(): the controller calls
    // sample() at the moment of the read, which asks for TDO as it is after everything
    // driven so far and must not wait for the answer; answer() then gives the levels of
    // all the samples asked for since the last answer, oldest first, `count` of them (the
    // controller always asks for exactly as many as are outstanding), waiting for them if
    // need be. Lines may send and take answers earlier (their buffer is full, a wait, a
    // sync), keeping them until answer() is called. On a fault they answer 1 for every
    // sample and their owner learns of the fault as from any other call.
    virtual bool reads_late() const { return false; }
    virtual void sample() {}
    virtual void answer(uint8_t *levels, std::size_t count)
    {
        for (std::size_t k = 0; k < count; ++k)
            levels[k] = 1;
    }
    // Returns once everything driven so far has reached the chain (a server has carried it
    // out); where it cannot, the lines' owner learns of the fault here.
    virtual void sync() {}
    // The session ends; a server is told so. Nothing is driven afterwards.
    virtual void close() {}

    // What reads of TDO cost beyond their register access: the time the reads so far took
    // (sending what each needs and waiting for its answer), and that of one read timed
    // before the first (none where it was not timed). Lines that answer in place cost 0.
    virtual uint64_t read_ns() const { return 0; }
    virtual std::optional<uint64_t> read_sample_ns() const { return 0; }
    // Times one read where a read waits for an answer, for an estimate made before the
    // first; the answer itself is not used.
    virtual void sample_read() {}
};

}  // namespace qxb::sim

#endif
