// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SIM_ANSWERING_LINES_H
#define QXB_SIM_ANSWERING_LINES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/jtag_lines.h"
#include "sim/sim_chain.h"

namespace qxb::sim {

// A simulated chain whose TDO answers each read as the file expects (the dry run): while a
// read runs, every bit it compares leaves TDO as the expected bit, every other bit as the
// chain gives it. The chain itself shifts, captures and logs as always; only what the player
// samples differs. Bit k of a read is the one on TDO after k falling TCK edges since it was
// announced, since the player samples with TCK low.
class AnsweringLines final : public JtagLines {
public:
    explicit AnsweringLines(std::unique_ptr<SimChain> chain);

    void drive(bool tck, bool tms, bool tdi) override
    {
        if (tck_ && !tck)
            ++position_;
        tck_ = tck;
        chain_->drive(tck, tms, tdi);
    }
    bool edges_only() const override { return true; }
    bool tdo() override
    {
        if (position_ < answers_.size() && answers_[position_] != kFromChain)
            return answers_[position_] != 0;
        return chain_->tdo();
    }

    // A read of `bits` bits starts with its first bit on TDO. `expected` and `mask` are
    // fields in the wire order; a null mask compares every bit, `compares` false none. With
    // `differ`, the first compared bit is answered inverted: the read does not match.
    void answer_as_expected(std::size_t bits, const uint8_t *expected, const uint8_t *mask, bool compares, bool differ);

    SimChain &chain() { return *chain_; }

private:
    static constexpr uint8_t kFromChain = 2;

    std::unique_ptr<SimChain> chain_;
    // Per bit of the read: 0 or 1 as answered, or kFromChain.
    std::vector<uint8_t> answers_;
    std::size_t position_ = 0;
    bool tck_ = true;
};

}  // namespace qxb::sim

#endif
