// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_FTDI_MPSSE_STREAM_H
#define QXB_FTDI_MPSSE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxb::ftdi {

// One TCK pulse as the chain sees it: TMS and TDI at the rising edge, and whether the
// TDO level before it is wanted (it is the level the engine samples at that edge).
struct Pulse {
    bool tms;
    bool tdi;
    bool read;
};

// Where a wanted TDO bit lands in the engine's answers.
struct AnswerBit {
    size_t byte;
    uint8_t bit;
};

// Turns pulses into MPSSE commands (JTAG's mode: TDI and TMS change on the falling edge,
// LSB first): runs with TMS at the level the engine holds become TDI byte and bit
// commands, pulses that move TMS become TMS commands of up to 7 pulses with TDI held. The
// answers of one batch never pass `answer_budget` bytes: a command that would is split, and
// the batch is full (full()) once the budget is reached.
class MpsseStream {
public:
    MpsseStream(bool tms, bool tdo_on_falling_edge, size_t answer_budget)
        : tms_(tms), read_neg_(tdo_on_falling_edge), budget_(answer_budget)
    {
    }

    // Encodes `pulses` from `from` on until they end or the batch is full; returns where it
    // stopped.
    size_t encode(const std::vector<Pulse> &pulses, size_t from);
    // A read of the low byte's pins now: TDO is bit 2 of the answer. False where the batch
    // has no room for its answer.
    bool read_pins(AnswerBit &where);
    // The same, its TDO bit among the wanted ones (after those of the pulses so far).
    bool read_pins_wanted()
    {
        AnswerBit where{};
        if (!read_pins(where))
            return false;
        wanted_.push_back(where);
        return true;
    }
    // Any other command, answered by `answers` bytes.
    void raw(std::initializer_list<uint8_t> bytes, size_t answers = 0);

    bool full() const { return answers_ >= budget_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    size_t answers() const { return answers_; }
    // The positions of the wanted bits, in pulse order.
    const std::vector<AnswerBit> &wanted() const { return wanted_; }
    // The bytes are sent; the answers they owe stay with the batch.
    void clear_bytes() { bytes_.clear(); }
    // A new batch; the engine keeps its TMS level.
    void clear()
    {
        bytes_.clear();
        wanted_.clear();
        answers_ = 0;
    }
    bool tms() const { return tms_; }

private:
    size_t room() const { return budget_ > answers_ ? budget_ - answers_ : 0; }
    // Pulses [from, to) with TMS at the held level; returns where it stopped.
    size_t data(const std::vector<Pulse> &pulses, size_t from, size_t to);
    size_t tms_command(const std::vector<Pulse> &pulses, size_t from);

    bool tms_;
    bool read_neg_;
    size_t budget_;
    std::vector<uint8_t> bytes_;
    std::vector<AnswerBit> wanted_;
    size_t answers_ = 0;
};

}  // namespace qxb::ftdi

#endif
