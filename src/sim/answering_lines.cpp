// SPDX-License-Identifier: Apache-2.0
#include "sim/answering_lines.h"

#include <algorithm>

#include "common/bits.h"

namespace qxb::sim {

bool ScanPath::all_described() const
{
    return std::all_of(parts.begin(), parts.end(), [](const PathPart &part) { return part.described; });
}

uint64_t ScanPath::described_bits() const
{
    uint64_t bits = 0;
    for (const PathPart &part : parts) {
        if (!part.described)
            return bits;
        bits += part.length;
    }
    return UINT64_MAX;
}

uint64_t ScanPath::length() const
{
    uint64_t bits = 0;
    for (const PathPart &part : parts)
        bits += part.length;
    return bits;
}

std::size_t AnsweringLines::ChainRead::first_difference() const
{
    for (std::size_t k = 0; k < expected.size() && k < got.size(); ++k) {
        if (compared[k] != 0 && got[k] != 2 && expected[k] != got[k])
            return k;
    }
    return npos;
}

AnsweringLines::AnsweringLines(std::unique_ptr<SimChain> chain) : chain_(std::move(chain)) {}

void AnsweringLines::check_chain(std::function<void(Misfit, const ScanPath &)> on_misfit)
{
    checking_ = true;
    on_misfit_ = std::move(on_misfit);
}

// Only the two lowest bits of a device's IR capture are the same in every device state
// (IEEE 1149.1 fixes them at 01); the others report the device's state, which a program
// changes, so a chain file holds them only as they were once seen.
constexpr std::size_t kFixedCaptureBits = 2;

void AnsweringLines::answer(std::size_t bits, const uint8_t *expected, const uint8_t *mask, bool compares, bool differ,
                            bool fail, bool by_chain_at_all)
{
    position_ = 0;
    answers_.assign(compares ? bits : 0, kFromChain);
    // Which bits the chain answers itself: only inside a scan, from the path's position the
    // read starts at (the header went before it), in registers the chain describes.
    const bool checked = checking_ && by_chain_at_all && chain_->device_count() > 0;
    const std::size_t n = checked ? answers_.size() : 0;
    const tap::State state = checked ? chain_->state(0) : tap::State::test_logic_reset;
    chain_read_.in_shift = state == tap::State::shift_dr || state == tap::State::shift_ir;
    chain_read_.path = path_;
    chain_read_.expected.assign(n, 0);
    chain_read_.compared.assign(n, 0);
    chain_read_.got.assign(n, 2);
    // Outside the shift states TDO floats, as on the board: the chain answers all of it.
    std::vector<uint8_t> by_chain(n, checked && !chain_read_.in_shift ? 1 : 0);
    if (checked && chain_read_.in_shift && in_scan_) {
        uint64_t start = 0;
        std::size_t k = 0;
        for (const PathPart &part : path_.parts) {
            if (!part.described)
                break;
            for (; k < n && path_.shifted + k < start + part.length; ++k) {
                if (path_.shifted + k >= start)
                    by_chain[k] = !path_.ir || path_.shifted + k - start < kFixedCaptureBits;
            }
            start += part.length;
        }
        // Past the path come the scan's own bits back, where the chain describes it whole.
        if (path_.all_described()) {
            for (; k < n; ++k)
                by_chain[k] = 1;
        }
    }
    bool flip = differ || fail;
    for (std::size_t k = 0; k < answers_.size(); ++k) {
        const bool bit = get_wire_bit(expected, k);
        if (k < n)
            chain_read_.expected[k] = bit ? 1 : 0;
        if (mask != nullptr && !get_wire_bit(mask, k))
            continue;
        if (k < n && by_chain[k]) {
            chain_read_.compared[k] = 1;
            if (fail && flip) {
                answers_[k] = bit ? 0 : 1;
                flip = false;
            }
            continue;
        }
        answers_[k] = (bit != flip) ? 1 : 0;
        flip = false;
    }
}

void AnsweringLines::rising_edge(bool tms)
{
    if (chain_->device_count() == 0)
        return;
    using S = tap::State;
    const S state = chain_->state(0);
    switch (state) {
    case S::test_logic_reset:
        if (latched_misfit_) {
            latched_misfit_ = false;
            on_misfit_(Misfit::forgotten, path_);
        }
        break;
    case S::capture_ir:
    case S::capture_dr: {

        path_.ir = state == S::capture_ir;
        path_.parts.clear();
        for (std::size_t d = chain_->device_count(); d-- > 0;) {
            const SimChain::PathRegister reg = chain_->path_register(d, path_.ir);
            path_.parts.push_back(
                {std::string(chain_->device_name(d)), std::string(reg.name), reg.length, reg.described, reg.at_reset});
        }
        path_.shifted = 0;
        in_scan_ = true;
        break;
    }
    case S::shift_dr:
        ++path_.shifted;
        break;
    case S::shift_ir:
        ++path_.shifted;
        break;
    case S::exit1_ir:
    case S::exit1_dr:
    case S::exit2_ir:
    case S::exit2_dr:
        // On to Update: the scan is over. A pass through Capture and Update with nothing
        // shifted changes no register's length and is no scan of the file's.
        if (tms && in_scan_) {
            in_scan_ = false;
            completed_ = path_;
            if (path_.shifted > 0 && path_.all_described()) {
                if (!path_.ir)
                    ++checked_dr_;
                if (path_.ir) {
                    const bool fits = path_.shifted == path_.length();
                    checked_ir_ += fits ? 1 : 0;
                    if (!fits || latched_misfit_)
                        on_misfit_(fits ? Misfit::forgotten : Misfit::latched, path_);
                    latched_misfit_ = !fits;
                }
            }
        }
        break;
    default:
        break;
    }
    // Into Shift-DR: the DR scan uses the instructions in effect, before its first bit is read.
    if (latched_misfit_ && !tms && (state == S::capture_dr || state == S::exit2_dr)) {
        latched_misfit_ = false;
        on_misfit_(Misfit::used, path_);
    }
}

}  // namespace qxb::sim
