// SPDX-License-Identifier: Apache-2.0
#ifndef QXB_SIM_ANSWERING_LINES_H
#define QXB_SIM_ANSWERING_LINES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/jtag_lines.h"
#include "sim/sim_chain.h"

namespace qxb::sim {

// One register of a scan's path, as the chain has it.
struct PathPart {
    std::string device;
    std::string register_name;  // "IR" in an IR scan
    std::size_t length = 0;
    bool described = true;  // false: an opcode the chain file does not name selected it
    bool at_reset = true;   // Test-Logic-Reset selected it, no opcode
};

// The path of the scan in progress, from TDO (the last device first), and what has gone
// through it since Capture.
struct ScanPath {
    bool ir = false;
    std::vector<PathPart> parts;
    uint64_t shifted = 0;

    // Bits from TDO whose owner the chain knows: up to the first register it does not
    // describe, or every bit where it describes them all (past the path come the scan's own
    // bits back).
    bool all_described() const;
    uint64_t described_bits() const;
    uint64_t length() const;
};

// A simulated chain whose TDO answers each read as the file expects (the dry run): while a
// read runs, every bit it compares leaves TDO as the expected bit, every other bit as the
// chain gives it. The chain itself shifts, captures and logs as always; only what the player
// samples differs. Bit k of a read is the one on TDO after k falling TCK edges since it was
// announced, since the player samples with TCK low.
//
// Checked against the chain (check_chain()), the chain answers what it knows itself: every
// bit of a read that lies in registers the chain file describes, from TDO up to the first
// register it does not (of an IR capture, the two bits every device captures alike), and all
// of a read made outside Shift-IR and Shift-DR, where TDO floats; and every IR scan must be as
// long as the chain's IR path.
class AnsweringLines final : public JtagLines {
public:
    explicit AnsweringLines(std::unique_ptr<SimChain> chain);

    void drive(bool tck, bool tms, bool tdi) override
    {
        if (tck_ && !tck)
            ++position_;
        else if (!tck_ && tck && checking_)
            rising_edge(tms);
        tck_ = tck;
        chain_->drive(tck, tms, tdi);
    }
    bool edges_only() const override { return true; }
    bool tdo() override
    {
        if (position_ < answers_.size()) {
            if (answers_[position_] != kFromChain)
                return answers_[position_] != 0;
            const bool level = chain_->tdo();
            if (position_ < chain_read_.got.size())
                chain_read_.got[position_] = level ? 1 : 0;
            return level;
        }
        return chain_->tdo();
    }

    // A read of `bits` bits starts with its first bit on TDO. `expected` and `mask` are
    // fields in the wire order; a null mask compares every bit, `compares` false none. With
    // `differ`, the first compared bit that the chain does not answer is inverted (a USERCODE
    // that does not match); with `fail`, the first compared bit wherever it lies: the read
    // does not match. `by_chain` false: the chain answers none of its bits, even when checked.
    void answer(std::size_t bits, const uint8_t *expected, const uint8_t *mask, bool compares, bool differ,
                bool fail = false, bool by_chain = true);
    // The late reads' answer of every lines stays in sight beside this one (these lines
    // answer each read at once).
    using JtagLines::answer;

    // What an IR scan of another length than the chain's IR path comes to. The instructions
    // it latched are not the file's; that matters once a DR scan runs under them, and no
    // longer after Test-Logic-Reset or an IR scan of the right length.
    enum class Misfit {
        latched,    // at the Update of such an IR scan
        used,       // a DR scan begins under its instructions
        forgotten,  // Test-Logic-Reset or a right IR scan came first
    };
    // From now on the chain answers what it describes, and `on_misfit` hears of IR scans of
    // another length (DR scans shorter than a register are legal: they fill the field nearest
    // TDI; longer ones show in the bits they read back).
    void check_chain(std::function<void(Misfit, const ScanPath &)> on_misfit);
    // The last scan of the chain that reached Update.
    const ScanPath &last_completed_scan() const { return completed_; }

    // The bits of the last read that the chain answered and the read compared.
    struct ChainRead {
        bool in_shift = true;           // made in Shift-IR or Shift-DR, else where TDO floats
        ScanPath path;                  // as the read began
        std::vector<uint8_t> expected;  // per bit of the read: the file's expected bit
        std::vector<uint8_t> compared;  // 1 where the read compares a bit the chain answers
        std::vector<uint8_t> got;       // the chain's level at each bit it gave (2: none)
        // The first compared bit the chain answered otherwise, or npos.
        std::size_t first_difference() const;
        static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    };
    const ChainRead &last_chain_read() const { return chain_read_; }

    // IR scans as long as the chain's IR path, and DR scans of a path it describes whole.
    uint64_t checked_scans(bool ir) const { return ir ? checked_ir_ : checked_dr_; }

    SimChain &chain() { return *chain_; }

private:
    static constexpr uint8_t kFromChain = 2;

    void rising_edge(bool tms);

    std::unique_ptr<SimChain> chain_;
    // Per bit of the read: 0 or 1 as answered, or kFromChain.
    std::vector<uint8_t> answers_;
    std::size_t position_ = 0;
    bool tck_ = true;

    bool checking_ = false;
    std::function<void(Misfit, const ScanPath &)> on_misfit_;
    ScanPath path_;
    ScanPath completed_;
    bool latched_misfit_ = false;
    bool in_scan_ = false;
    ChainRead chain_read_;
    uint64_t checked_ir_ = 0;
    uint64_t checked_dr_ = 0;
};

}  // namespace qxb::sim

#endif
