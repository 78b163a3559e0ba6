// SPDX-License-Identifier: Apache-2.0
#include "sim/level_history.h"

#include "tap/tap.h"

namespace qxb::sim {

// Keeps the newest line changes and TDO samples in a fixed ring and follows the TAP state:
// record() updates levels and state, which sample() copies into its entries. A capacity of 0
// becomes 1, so the modulo in push() has no zero divisor.
LevelHistory::LevelHistory(std::size_t capacity) : ring_(capacity == 0 ? 1 : capacity) {}

void LevelHistory::push(const Entry &entry)
{
    ring_[next_] = entry;
    next_ = (next_ + 1) % ring_.size();
    if (count_ < ring_.size())
        ++count_;
    ++total_;
}

void LevelHistory::record(uint64_t ns, bool tck_level, bool tms_level, bool tdi_level, bool tdo_level)
{
    const uint8_t levels = static_cast<uint8_t>((tck_level ? tck : 0) | (tms_level ? tms : 0) |
                                                (tdi_level ? tdi : 0) | (tdo_level ? tdo : 0));
    uint8_t flags = levels;
    // levels_ still holds the previous levels here; it is replaced only after this test, or no
    // edge would be seen.
    if (tck_level && !(levels_ & tck)) {
        flags |= rising;
        // Five edges with TMS high reach Test-Logic-Reset from any state.
        tms_high_edges_ = tms_level ? tms_high_edges_ + 1 : 0;
        if (state_ != unknown_state)
            state_ = static_cast<uint8_t>(tap::next(static_cast<tap::State>(state_), tms_level));
        else if (tms_high_edges_ >= 5)
            state_ = static_cast<uint8_t>(tap::State::test_logic_reset);
    }
    levels_ = levels;
    push(Entry{ns, flags, state_});
}

void LevelHistory::sample(uint64_t ns)
{
    push(Entry{ns, static_cast<uint8_t>(levels_ | sampled), state_});
}

}  // namespace qxb::sim
